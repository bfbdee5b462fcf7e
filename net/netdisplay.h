#ifndef NETDISPLAY_H
#define NETDISPLAY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Time, "-->" and the text of a payload (see ReceivedText): a view's data
// line, whose line breaks start paragraphs.
QString dataLine(const QString& text);
// The longest line a data line shows unbroken: with the time prefix it fits the
// view's paragraph length, so the view never breaks it where a read happened to end.
qsizetype dataLineChars();

// A typed port: text that is no number reads as 0; above 65535 is refused
// rather than wrapped. With zeroAllowed false, 0 is refused too.
std::optional<quint16> portFromText(const QString& text, bool zeroAllowed);

// IPv4 addresses of the interfaces that are up, loopback last.
QStringList localIPv4Addresses();

#endif // NETDISPLAY_H
