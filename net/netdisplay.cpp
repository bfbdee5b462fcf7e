/*
 * Stamps received text with the time, checks typed ports and lists the machine's IPv4 addresses
 * for the pages that offer them.
 */
#include "netdisplay.h"

#include "logtext.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTime>

QString dataLine(const QString& text)
{
    return QTime::currentTime().toString(Qt::TextDate) + "-->" + text;
}

qsizetype dataLineChars()
{
    // Empty text leaves just the prefix, eight characters of time and three of arrow, so 11 are
    // kept free. That length is constant, so one measurement serves later calls.
    static const qsizetype chars = logParagraphLength - dataLine(QString()).size();
    return chars;
}

std::optional<quint16> portFromText(const QString& text, bool zeroAllowed)
{
    bool isNumber = false;
    uint port = text.toUInt(&isNumber);
    // A negative number fails to parse too, so "-5" reads as 0.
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
