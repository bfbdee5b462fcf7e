#include "netdisplay.h"

#include "hextext.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTime>

QString dataLine(const QByteArray& payload, bool hex)
{
    QString text = hex ? bytesToHexText(payload, int(payload.size())) : QString::fromUtf8(payload);
    return QTime::currentTime().toString(Qt::TextDate) + "-->" + text;
}

void appendDataLine(QTextEdit* view, const QString& line)
{
    appendDataLines(view, QStringList{line});
}

void appendDataLines(QTextEdit* view, const QStringList& lines)
{
    QScrollBar* bar = view->verticalScrollBar();
    bool atBottom = bar->value() == bar->maximum();
    QTextDocument* document = view->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (QString text : lines) {
        text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
        for (QChar breakChar : {QChar('\n'), QChar('\r'), QChar(QChar::ParagraphSeparator)})
            text.replace(breakChar, QChar::LineSeparator);
        if (!document->isEmpty())
            cursor.insertBlock();
        cursor.insertText(text);
    }
    cursor.endEditBlock();
    if (atBottom)
        bar->setValue(bar->maximum());
}

std::optional<quint16> portFromText(const QString& text, bool zeroAllowed)
{
    bool isNumber = false;
    uint port = text.toUInt(&isNumber);
    if (!isNumber)
        port = 0;
    if (port > 65535 || (port == 0 && !zeroAllowed))
        return std::nullopt;
    return quint16(port);
}

QStringList localIPv4Addresses()
{
    QStringList addresses;
    QStringList loopback;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        bool isLoopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                (isLoopback ? loopback : addresses) << entry.ip().toString();
        }
    }
    return addresses + loopback;
}
