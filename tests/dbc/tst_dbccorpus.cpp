/*
 * Checks CanDBC and CanSignalCodec against vectors and DBC files kept in an outside test data
 * directory. The data functions turn the vectors into test rows; decode and roundTrip rebuild a
 * DbcVector from a row and find its message through messageFor, which takes databases from the
 * m_databases cache. The two loading tests build their own CanDBC objects instead, so the cache
 * plays no part in them. Without the vector file, initTestCase skips the whole run.
 */
#include "dbcvectors.h"
#include "candbc.h"
#include "cansignalcodec.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>
#include <memory>

// Decode vectors taken from another DBC library's tests, over its DBC files.
class tst_DbcCorpus : public QObject
{
    Q_OBJECT

private:
    using Vector = DbcVector;

    static void addVectorColumns();
    const CanDBC *database(const QString &file);
    const CanMessageDescription *messageFor(const Vector &v);

    // Keeps a file's database for the later rows that use it. The map owns the databases, and the
    // pointers that database and messageFor return lead into them, so no entry may be removed
    // while one is in use.
    std::map<QString, std::unique_ptr<CanDBC>> m_databases;

private slots:
    void initTestCase();
    void everyFileLoadsSafely();
    void sameReadingWhateverTheLineEnds_data();
    void sameReadingWhateverTheLineEnds();
    void decode_data();
    void decode();
    void roundTrip_data();
    void roundTrip();
};

void tst_DbcCorpus::initTestCase()
{
    // A skip inside initTestCase makes Qt Test pass over all the test functions, so the tests
    // below need no check of their own.
    if (!QFile::exists(dbcCorpusDir() + "/dbc-vectors.tsv"))
        QSKIP(qPrintable("Outside DBC test data not found at " + dbcCorpusDir()
                         + "; set BREVANT_TESTDATA_DIR to run the corpus checks"));
}

const CanDBC *tst_DbcCorpus::database(const QString &file)
{
    auto &db = m_databases[file];
    if (!db) {
        db = std::make_unique<CanDBC>();
        db->setEncoding("Utf-8");
        if (!db->load(dbcCorpusDir() + "/dbc/" + file))
            return nullptr;
    }
    return db.get();
}

// Returns null unless the name and the frame format agree as well as the id, so a vector is not
// decoded with the layout of some other message.
const CanMessageDescription *tst_DbcCorpus::messageFor(const Vector &v)
{
    const CanDBC *db = database(v.file);
    if (!db || !db->hasMessage(v.id))
        return nullptr;
    const CanMessageDescription &m = db->message(db->indexOfMessageById(v.id));
    return m.name() == v.message && m.isExtended() == v.isExtended ? &m : nullptr;
}

// Files that another reader rejects on purpose are read without crashing;
// those that the vectors use must load.
void tst_DbcCorpus::everyFileLoadsSafely()
{
    QSet<QString> used;
    for (const Vector &v : readDbcVectors())
        used.insert(v.file);
    const QStringList files = QDir(dbcCorpusDir() + "/dbc").entryList({"*.dbc", "*.DBC"}, QDir::Files);
    // Guards against a missing or half-copied directory, where the loop would have little or
    // nothing to check and still pass.
    QVERIFY(files.size() > 50);
    QStringList rejected;
    for (const QString &file : files) {
        for (const char *encoding : {"ANSI", "Utf-8"}) {
            CanDBC db;
            db.setEncoding(encoding);
            const bool ok = db.load(dbcCorpusDir() + "/dbc/" + file);
            if (!ok && !rejected.contains(file))
                rejected << file;
            if (used.contains(file))
                QVERIFY2(ok, qPrintable(file));
        }
    }
    qInfo("%lld files read, rejected: %s", qlonglong(files.size()), qPrintable(rejected.join(", ")));
}

namespace {

// Everything a load gives, with line ends inside texts written as LF.
QStringList describe(const CanDBC &db)
{
    // Flattens a database into lines of text, so that two loads can be compared as plain lists.
    // Lists compare by position, so the sort at the end keeps the order of the containers out of
    // the result.
    QStringList facts;
    const auto defaults = db.messageAttributeDefaults();
    for (auto d = defaults.cbegin(); d != defaults.cend(); ++d)
        facts << "BA_DEF_DEF_ " + d.key() + "=" + d.value();
    for (int i = 0; i < db.messageCount(); ++i) {
        const MessageInfo *info = db.messageInfo(i);
        const CanMessageDescription &m = info->desc;
        // These texts go in through a single arg call, which replaces the markers in one pass.
        // With chained calls, a comment holding something like %2 would have that replaced by a
        // later argument.
        facts << QStringLiteral("BO %1 %2 %3 %4 %5 [%6]")
                     .arg(QString::number(info->id), m.name(), QString::number(m.size()),
                          QString::number(m.isExtended()), m.transmitter(), m.comment());
        for (auto a = info->attributes.cbegin(); a != info->attributes.cend(); ++a)
            facts << "BA " + a.key() + "=" + a.value();
        for (const CanSignalDescription &s : m.signalDescriptions()) {
            // Each range becomes one entry: 2 to 3 under the key Sub gives Sub:2-3. Sorting before
            // the join keeps the map's order from having an effect.
            QStringList mux;
            const auto signalsOf = s.multiplexSignals();
            for (auto it = signalsOf.cbegin(); it != signalsOf.cend(); ++it) {
                for (const auto &r : it.value())
                    mux << QStringLiteral("%1:%2-%3").arg(it.key()).arg(r.minimum).arg(r.maximum);
            }
            mux.sort();
            // Seventeen significant digits tell any two different doubles apart, so a factor or
            // limit that changes in its last bit shows up as a different line.
            facts << QStringLiteral(" SG %1 %2|%3 %4 %5 (%6,%7) [%8|%9]")
                         .arg(s.name())
                         .arg(s.startBit())
                         .arg(s.bitLength())
                         .arg(int(s.dataEndian()))
                         .arg(int(s.dataFormat()))
                         .arg(s.factor(), 0, 'g', 17)
                         .arg(s.offset(), 0, 'g', 17)
                         .arg(s.minimum(), 0, 'g', 17)
                         .arg(s.maximum(), 0, 'g', 17)
                  + QStringLiteral(" [%1] %2 [%3] %4 %5")
                        .arg(s.physicalUnit(), s.receiver(), s.comment(), QString::number(int(s.multiplexState())),
                             mux.join(','));
        }
        for (auto it = info->signalMap.cbegin(); it != info->signalMap.cend(); ++it) {
            for (auto a = it->attributes.cbegin(); a != it->attributes.cend(); ++a)
                facts << " SA " + it.key() + " " + a.key() + "=" + a.value();
        }
        const auto tables = db.valueDescriptions(info->id, nullptr);
        for (auto t = tables.cbegin(); t != tables.cend(); ++t) {
            for (auto v = t->cbegin(); v != t->cend(); ++v)
                facts << QStringLiteral(" VAL %1 %2=%3").arg(t.key()).arg(v.key()).arg(v.value());
        }
    }
    facts += db.warnings();
    // The pair must go before the lone CR. In the other order a CR LF would first become two line
    // feeds, and one line break in a comment would read as two.
    facts.replaceInStrings("\r\n", "\n");
    facts.replaceInStrings("\r", "\n");
    facts.sort();
    return facts;
}

} // namespace

void tst_DbcCorpus::sameReadingWhateverTheLineEnds_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("lineEnd");
    const QStringList files = QDir(dbcCorpusDir() + "/dbc").entryList({"*.dbc", "*.DBC"}, QDir::Files);
    for (const QString &file : files) {
        QTest::addRow("%s, LF", qPrintable(file)) << file << QByteArray("\n");
        QTest::addRow("%s, CR LF", qPrintable(file)) << file << QByteArray("\r\n");
        QTest::addRow("%s, CR", qPrintable(file)) << file << QByteArray("\r");
    }
}

// A real file reads the same with LF, CR LF or lone CR line ends, and none of
// its strings, all closed, is taken for a quote left open.
void tst_DbcCorpus::sameReadingWhateverTheLineEnds()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, lineEnd);
    QFile f(dbcCorpusDir() + "/dbc/" + file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    QByteArray converted = original;
    // Line ends are brought to LF first, then to the wanted form. Going straight from LF to CR LF
    // would turn an existing CR LF into CR CR LF.
    converted.replace("\r\n", "\n").replace('\n', lineEnd);
    CanDBC asIs;
    asIs.setEncoding("Utf-8");
    CanDBC db;
    db.setEncoding("Utf-8");
    const bool isLoaded = asIs.loadData(original);
    QCOMPARE(db.loadData(converted), isLoaded);
    if (!isLoaded)
        return;
    QCOMPARE(asIs.warnings().filter("a quote opened here is not closed"), QStringList());
    QCOMPARE(describe(db), describe(asIs));
}

void tst_DbcCorpus::addVectorColumns()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("isExtended");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("values");
}

void tst_DbcCorpus::decode_data()
{
    addVectorColumns();
    const QList<Vector> vectors = readDbcVectors();
    for (const Vector &v : vectors) {
        QTest::addRow("%s %s %s %s", qPrintable(v.file), qPrintable(v.message),
                      v.data.toHex().left(16).constData(), qPrintable(v.signal))
            << v.file << v.message << uint(v.id) << v.isExtended << v.data
            << QStringList{v.signal} << QStringList{v.value};
    }
}

namespace {

const CanSignalDescription *signalIn(const CanMessageDescription &m, const QString &name)
{
    for (const CanSignalDescription &s : m.signalDescriptions()) {
        if (s.name() == name)
            return &s;
    }
    return nullptr;
}

// A vector's value comes in three forms: a label in double quotes, a raw value written with 0x, or
// a plain number. labelText drops the first and last character unseen, so isLabel has to be asked
// first.
bool isLabel(const QString &value) { return value.startsWith('"'); }
QString labelText(const QString &value) { return value.mid(1, value.size() - 2); }

} // namespace

void tst_DbcCorpus::decode()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(uint, id);
    QFETCH(bool, isExtended);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    // The three empty members are the signal, the value and the kind, which messageFor does not
    // read.
    const Vector v{file, message, {}, {}, {}, id, isExtended, data};
    const CanMessageDescription *m = messageFor(v);
    QVERIFY2(m, "message not found with that id, name and frame format");
    QCOMPARE(int(m->size()), int(data.size()));
    const CanSignalDescription *sig = signalIn(*m, names[0]);
    QVERIFY(sig);
    const QString &value = values[0];
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const quint64 raw = CanSignalCodec::rawBits(*sig, bytes, int(data.size()));
    if (isLabel(value)) {
        const auto tables = database(file)->valueDescriptions(id, nullptr);
        const auto table = tables.value(sig->name());
        QCOMPARE(CanSignalCodec::valueText(*sig, bytes, int(data.size()), &table, 0), labelText(value));
    } else if (value.startsWith("0x")) {
        QCOMPARE(raw, value.mid(2).toULongLong(nullptr, 16)); // exact, past double precision
        // With factor 1 and offset 0 the raw bits are the physical value itself, so comparing them
        // as integers is a full check.
        QCOMPARE(sig->factor(), 1.0);
        QCOMPARE(sig->offset(), 0.0);
    } else {
        const double expected = value.toDouble();
        const double got = CanSignalCodec::decode(*sig, bytes, int(data.size()));
        // The tolerance is relative for large values and fixed for small ones: 1e-9 for an
        // expected 0.5, 0.005 for an expected 5000000.
        QVERIFY2(std::fabs(got - expected) <= 1e-9 * std::max(1.0, std::fabs(expected)),
                 qPrintable(QStringLiteral("%1 decoded as %2").arg(value).arg(got, 0, 'g', 17)));
    }
}

void tst_DbcCorpus::roundTrip_data()
{
    addVectorColumns();
    QMap<QString, int> rowOf;
    QList<Vector> groups;
    QList<QStringList> names, values;
    for (const Vector &v : readDbcVectors()) {
        if (v.kind != "roundtrip")
            continue;
        // A message's value set is spread over several vectors; those with the same file, message
        // and data belong together. rowOf maps this key to the index that groups, names and values
        // share.
        const QString key = v.file + ' ' + v.message + ' ' + QString::fromLatin1(v.data.toHex());
        if (!rowOf.contains(key)) {
            rowOf.insert(key, int(groups.size()));
            groups.append(v);
            names.append(QStringList());
            values.append(QStringList());
        }
        names[rowOf[key]] << v.signal;
        values[rowOf[key]] << v.value;
    }
    for (int i = 0; i < groups.size(); ++i) {
        const Vector &g = groups[i];
        QTest::addRow("%s %s %s", qPrintable(g.file), qPrintable(g.message), g.data.toHex().constData())
            << g.file << g.message << uint(g.id) << g.isExtended << g.data << names[i] << values[i];
    }
}

// Encoding the test's complete value set into zeros gives its data.
void tst_DbcCorpus::roundTrip()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(uint, id);
    QFETCH(bool, isExtended);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    const Vector v{file, message, {}, {}, {}, id, isExtended, data};
    const CanMessageDescription *m = messageFor(v);
    QVERIFY(m);
    // Bits that no listed signal covers stay zero, so a group that leaves out a signal with set
    // bits fails the final comparison.
    QByteArray out(data.size(), '\0');
    auto *bytes = reinterpret_cast<uchar *>(out.data());
    const auto tables = database(file)->valueDescriptions(id, nullptr);
    for (int i = 0; i < names.size(); ++i) {
        const CanSignalDescription *sig = signalIn(*m, names[i]);
        QVERIFY(sig);
        const QString &value = values[i];
        if (isLabel(value)) {
            const auto table = tables.value(sig->name());
            // Finds the key from its label. The default only marks a miss: contains then fails,
            // unless the table really has that key. The key is a raw value, so it goes in as bits
            // and not through encode, which takes physical values.
            const quint32 key = table.key(labelText(value), 0xFFFFFFFFu);
            QVERIFY(table.contains(key));
            CanSignalCodec::insertBits(bytes, int(out.size()), sig->startBit(), sig->bitLength(),
                                       sig->dataEndian(), key);
        } else if (value.startsWith("0x")) {
            // A raw 64-bit value goes in as bits, since a double on the way would lose digits past
            // 53 bits.
            CanSignalCodec::insertBits(bytes, int(out.size()), sig->startBit(), sig->bitLength(),
                                       sig->dataEndian(), value.mid(2).toULongLong(nullptr, 16));
        } else {
            CanSignalCodec::encode(*sig, value.toDouble(), bytes, int(out.size()));
        }
    }
    QCOMPARE(out.toHex(), data.toHex());
}

QTEST_GUILESS_MAIN(tst_DbcCorpus)
#include "tst_dbccorpus.moc"
