#ifndef NETDISPLAY_H
#define NETDISPLAY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QTextEdit;

// Time, "-->" and the payload as text (UTF-8) or as hex.
QString dataLine(const QByteArray& payload, bool hex);

// Adds the line as plain text, one paragraph of its own: received bytes are
// never read as markup, and their line breaks stay inside the paragraph.
void appendDataLine(QTextEdit* view, const QString& line);
// The same for many lines, in one edit of the document.
void appendDataLines(QTextEdit* view, const QStringList& lines);

// A typed port: text that is no number reads as 0; above 65535 is refused
// rather than wrapped. With zeroAllowed false, 0 is refused too.
std::optional<quint16> portFromText(const QString& text, bool zeroAllowed);

// IPv4 addresses of the interfaces that are up, loopback last.
QStringList localIPv4Addresses();

#endif // NETDISPLAY_H
