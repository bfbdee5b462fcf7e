#ifndef NETDISPLAY_H
#define NETDISPLAY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Time, "-->" and the payload as text (UTF-8) or as hex: one paragraph of a
// view, in which the payload's line breaks stay as line separators.
QString dataLine(const QByteArray& payload, bool hex);

// A typed port: text that is no number reads as 0; above 65535 is refused
// rather than wrapped. With zeroAllowed false, 0 is refused too.
std::optional<quint16> portFromText(const QString& text, bool zeroAllowed);

// IPv4 addresses of the interfaces that are up, loopback last.
QStringList localIPv4Addresses();

#endif // NETDISPLAY_H
