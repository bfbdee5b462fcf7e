#ifndef DBCVECTORS_H
#define DBCVECTORS_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

// One row of the outside test data's dbc-vectors.tsv: a frame of a file's
// message and the value an independent decoder read for one of its signals.
struct DbcVector
{
    QString file, message, signal, value, kind;
    quint32 id = 0;
    bool isExtended = false;
    QByteArray data;
};

inline QString dbcCorpusDir()
{
    return QStringLiteral(BREVANT_TESTDATA_DIR);
}

// Empty when the test data is absent; callers skip with a message then.
inline QList<DbcVector> readDbcVectors()
{
    QFile f(dbcCorpusDir() + "/dbc-vectors.tsv");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<DbcVector> out;
    f.readLine(); // header
    while (!f.atEnd()) {
        const QStringList c = QString::fromUtf8(f.readLine()).trimmed().split('\t');
        if (c.size() != 8)
            continue;
        DbcVector v;
        v.file = c[0];
        v.message = c[1];
        v.id = c[2].toUInt(nullptr, 16);
        v.isExtended = c[3] == "1";
        v.data = QByteArray::fromHex(c[4].toLatin1());
        v.signal = c[5];
        v.value = c[6];
        v.kind = c[7];
        out.append(v);
    }
    return out;
}

#endif // DBCVECTORS_H
