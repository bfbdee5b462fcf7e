#ifndef NUMBEREDLINES_H
#define NUMBEREDLINES_H

#include "shownlines.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

// Short numbered lines, one stream per client: "client03 line 0003971 abcdefghij".
inline QByteArray numberedLine(int client, int number)
{
    return QByteArray("client") + QByteArray::number(client).rightJustified(2, '0') + " line "
           + QByteArray::number(number).rightJustified(7, '0') + " abcdefghij\n";
}

// Lines `from` to `from + count - 1` of a client's stream.
inline QByteArray numberedLines(int client, int from, int count)
{
    QByteArray lines;
    lines.reserve(qsizetype(count) * numberedLine(client, from).size());
    for (int number = from; number < from + count; ++number)
        lines += numberedLine(client, number);
    return lines;
}

// The numbered lines a view shows, checked as they come: each whole, each
// client's in order, and for each client the longest time it showed nothing.
class NumberedLinesShown
{
public:
    struct Client
    {
        int lastNumber = 0;
        int outOfOrder = 0;
        qint64 lastShownMs = 0;
        qint64 longestGapMs = 0;
    };

    NumberedLinesShown(QTextDocument* document, int clientCount)
        : clients(size_t(clientCount)), lines(document, [this](const QString& line) { take(line); })
    {
        clock.start();
    }
    // Gaps are counted from here, and from each client's last shown line.
    void restartClock()
    {
        clock.restart();
        for (Client& client : clients)
            client.lastShownMs = 0;
    }
    // The view's last line is complete only once nothing follows it.
    void finish() { lines.finish(); }
    qint64 outOfOrder() const
    {
        qint64 count = 0;
        for (const Client& client : clients)
            count += client.outOfOrder;
        return count;
    }

    std::vector<Client> clients;
    qint64 wholeLines = 0;
    // Lines that are no whole numbered line, the first few of them.
    qint64 cutCount = 0;
    QStringList cut;

private:
    void take(const QString& line)
    {
        static const QRegularExpression whole("^client(\\d\\d) line (\\d{7}) abcdefghij$");
        const QRegularExpressionMatch match = whole.match(line);
        const int index = match.hasMatch() ? match.captured(1).toInt() : -1;
        if (index < 0 || index >= int(clients.size())) {
            if (cut.size() < 4)
                cut << line;
            ++cutCount;
            return;
        }
        Client& client = clients[size_t(index)];
        const int number = match.captured(2).toInt();
        client.outOfOrder += number != client.lastNumber + 1;
        client.lastNumber = number;
        const qint64 now = clock.elapsed();
        client.longestGapMs = qMax(client.longestGapMs, now - client.lastShownMs);
        client.lastShownMs = now;
        ++wholeLines;
    }

    QElapsedTimer clock;
    ShownLines lines;
};

#endif // NUMBEREDLINES_H
