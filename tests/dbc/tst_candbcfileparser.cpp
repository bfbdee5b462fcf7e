/*
 * These tests feed DBC text to CanDbcFileParser, from fixture files or from strings built in
 * place, and compare what it read, what it warned about and why it refused. Data slots hold tables
 * of texts with their expected results, and the slot of the same name without _data runs once for
 * each row. Many rows flatten the result with describe() into sorted text lines and compare these
 * and the warning texts word for word, so a change of wording or line counting in the parser shows
 * up here. Several tables repeat their rows with LF, CR LF and lone CR line ends.
 */
#include "candbcfileparser.h"

#include <QFile>
#include <QTest>

using MuxRange = CanSignalDescription::MultiplexValueRange;

// Static helpers come first, then the test slots in the order QtTest runs them. The helpers that
// take part in a table agree with its slots through column names, which are looked up as strings
// when the test runs, so a renamed column must be renamed in its QFETCH as well.
class tst_CanDbcFileParser : public QObject
{
    Q_OBJECT

private:
    // Gives the whole text of a fixture. A file that can't be opened ends the test program through
    // qFatal instead of failing one test, so no test goes on with an empty text that it could
    // mistake for a parser result.
    static QString fixture(const QString &name)
    {
        // TEST_DATA_DIR must be a string literal set by the build, since it is joined with "/" at
        // compile time inside QStringLiteral.
        QFile f(QStringLiteral(TEST_DATA_DIR "/") + name);
        // Opened without QIODevice::Text, so the line ends reach the parser as they stand in the
        // fixture.
        if (!f.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", qPrintable(name));
        // The bytes are decoded as UTF-8, so a fixture in another encoding would lose its
        // characters beyond ASCII here, before the parser sees them.
        return QString::fromUtf8(f.readAll());
    }
    // Gives the first message of that name in list order, or null when there is none. The result
    // points at the element in the list, not at a copy.
    static const CanMessageDescription *find(const QList<CanMessageDescription> &list,
                                             const QString &name)
    {
        for (const auto &m : list) {
            if (m.name() == name)
                return &m;
        }
        return nullptr;
    }
    // What a load gave, one line per fact, sorted: messages with their
    // identifier, size and signals; comments, units, value texts and switches.
    static QStringList describe(const CanDbcFileParser &p)
    {
        // An empty comment, unit or table adds no line. A test that compares the whole list
        // therefore also proves that nothing turned up where it does not belong.
        QStringList facts;
        // Nested by message identifier, then signal name, then raw value, with the text innermost.
        const auto values = p.messageValueDescriptions();
        for (const CanMessageDescription &m : p.messageDescriptions()) {
            // Names are gathered in the order the message holds its signals and joined into one BO
            // line, so signal order is still compared although the lines themselves are sorted.
            QStringList names;
            for (const CanSignalDescription &s : m.signalDescriptions()) {
                names << s.name();
                const QString where = m.name() + '.' + s.name() + ": ";
                if (!s.comment().isEmpty())
                    facts << "CM " + where + s.comment();
                if (!s.physicalUnit().isEmpty())
                    facts << "UNIT " + where + s.physicalUnit();
                const auto mux = s.multiplexSignals();
                // The map goes from the switch's name to the ranges that select the signal, and
                // each range gets a line of its own. Ranges 4 to 6 and 9 to 9 under one switch
                // give two lines ending in 4-6 and 9-9.
                for (auto it = mux.cbegin(); it != mux.cend(); ++it) {
                    for (const MuxRange &r : it.value())
                        facts << QStringLiteral("MUX %1%2 %3-%4").arg(where, it.key()).arg(r.minimum).arg(r.maximum);
                }
                // Both lookups give an empty table when the key is missing, so a signal without
                // value texts adds nothing. The lookup goes by identifier and name, so messages
                // that share an identifier would show the same table for signals of one name.
                const auto table = values.value(m.uniqueId()).value(s.name());
                for (auto it = table.cbegin(); it != table.cend(); ++it)
                    facts << QStringLiteral("VAL %1.%2 %3: %4").arg(m.name(), s.name()).arg(it.key()).arg(it.value());
            }
            facts << QStringLiteral("BO %1 %2 %3: %4").arg(m.uniqueId()).arg(m.name()).arg(m.size()).arg(names.join(' '));
            if (!m.comment().isEmpty())
                facts << "CM " + m.name() + ": " + m.comment();
        }
        // Sorting makes the comparison independent of file order, and expected lists need the same
        // sort before they are compared. The order of messages goes unchecked here and is tested
        // in realWorldFile().
        facts.sort();
        return facts;
    }
    // Must match the parser's wording exactly, as the lists of warnings are compared as whole
    // strings. Lines count from 1.
    static QString quoteWarning(int line)
    {
        return QStringLiteral("Line %1: a quote opened here is not closed; read up to the end of the line").arg(line);
    }
    // Declares the columns that compareReading() fetches. A data slot calls this before it adds
    // its first row, and each row then streams text, facts and warnings in this order.
    static void addReadingColumns()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("facts");
        QTest::addColumn<QStringList>("warnings"); // all of them, in order
    }
    // The row with LF, CR LF and lone CR line ends; texts that span lines keep theirs.
    static void addLineEndRows(const char *name, const QString &text, QStringList facts, const QStringList &warnings)
    {
        // Sorted on this function's own copy, so callers may list facts in the order that reads
        // best.
        facts.sort();
        for (const char *end : {"\n", "\r\n", "\r"}) {
            // The label comes from the characters of the line end. In "\r\n" the second one is a
            // line feed, which gives CR LF; in "\n" and "\r" it is the terminating zero, so the
            // first one decides between LF and CR. Text and facts are copied before the
            // replacement, because replace() and replaceInStrings() change their object and the
            // next round needs the LF form again.
            QTest::addRow("%s, %s", name, end[1] == '\n' ? "CR LF" : end[0] == '\n' ? "LF" : "CR")
                << QString(text).replace("\n", end) << QStringList(facts).replaceInStrings("\n", end) << warnings;
        }
    }
    // Reads the row's text and compares what it gave and what it warned about.
    static void compareReading()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, facts);
        QFETCH(QStringList, warnings);
        CanDbcFileParser p;
        QVERIFY2(p.parseData(text), qPrintable(p.errorString()));
        // Needed for rows added directly with newRow(), and after the line ends were replaced, as
        // that can change how two texts compare.
        facts.sort();
        QCOMPARE(describe(p), facts);
        QCOMPARE(p.warnings(), warnings);
    }

private slots:
    // QtTest finds these slots by name: one ending in _data fills the table for the slot without
    // that ending, and a slot without a partner runs once.
    void realWorldFile();
    void multiplexing();
    void rejects_data();
    void rejects();
    void rejectionForgetsEarlierResult();
    void acceptsMessageAfterCommentsAndValues();
    void skipsUnreadableSignals_data();
    void skipsUnreadableSignals();
    void missingSemicolonCostsOneStatement();
    void unterminatedStatementKeepsNextMessage_data();
    void unterminatedStatementKeepsNextMessage();
    void valueKeys();
    void unreadableValueKeyCostsOnlyItsEntry_data();
    void unreadableValueKeyCostsOnlyItsEntry();
    void everyPrefixParses();
    void byteOrderMark();
    void duplicatesLeaveStatementsToTheLaterOne();
    void pseudoMessageIsSkipped_data();
    void pseudoMessageIsSkipped();
    void bareMuxMarkerKeepsPlainSignal_data();
    void bareMuxMarkerKeepsPlainSignal();
    void switchNamedByMuxValuesIsNotMissing();
    void doubtfulLayoutWarnsAndKeeps_data();
    void doubtfulLayoutWarnsAndKeeps();
    void unclosedQuoteCostsOnlyItsLine_data();
    void unclosedQuoteCostsOnlyItsLine();
    void quoteIsJudgedByItsStatement_data();
    void quoteIsJudgedByItsStatement();
    void silentLossIsTold_data();
    void silentLossIsTold();
    void refusalNamesItsLine_data();
    void refusalNamesItsLine();
    void openQuoteEndsWithItsLine_data();
    // Defined in place because the comparison is the entire test; what differs between this and
    // the other compareReading() slots is their data.
    void openQuoteEndsWithItsLine() { compareReading(); }
    void everyOpenUnitCostsOnlyItsLine();
    void backslashIsText_data();
    void backslashIsText() { compareReading(); }
    void unreadableMessageCostsOnlyItself_data();
    void unreadableMessageCostsOnlyItself() { compareReading(); }
};

void tst_CanDbcFileParser::realWorldFile()
{
    CanDbcFileParser p;
    // With QVERIFY2 a refusal prints the parser's own message, which names the line it stumbled
    // over.
    QVERIFY2(p.parseData(fixture("realworld.dbc")), qPrintable(p.errorString()));
    const auto msgs = p.messageDescriptions();
    QCOMPARE(msgs.size(), 3);
    // File order, not identifier order.
    QCOMPARE(msgs[0].name(), QStringLiteral("Extended"));
    QCOMPARE(msgs[1].name(), QStringLiteral("Short"));
    QCOMPARE(msgs[2].name(), QStringLiteral("Empty"));

    const CanMessageDescription &ext = msgs[0];
    // The identifier is given without the top bit that marks an extended frame in DBC text;
    // isExtended() carries that part. The same split turns 2147483657, which is 0x80000009, into 9
    // in duplicatesLeaveStatementsToTheLaterOne().
    QCOMPARE(ext.uniqueId(), 0x18FEF100u);
    QVERIFY(ext.isExtended());
    QCOMPARE(ext.size(), quint8(8));
    QCOMPARE(ext.transmitter(), QStringLiteral("Engine"));
    // Checks both ends of a comment that spans lines. The end also shows that escaped quotes
    // arrive as plain ones.
    QVERIFY(ext.comment().startsWith(QStringLiteral("Extended frame")));
    QVERIFY(ext.comment().endsWith(QStringLiteral("spanning \"two\" lines")));
    QStringList names;
    for (const auto &s : ext.signalDescriptions())
        names << s.name();
    // Signals keep the order of their lines. The multiplexing test looks the same signals up by
    // name.
    QCOMPARE(names, QStringList({"Mux", "X", "Y", "Z", "W"}));

    const CanSignalDescription x = ext.signalDescriptionForName("X");
    QCOMPARE(x.startBit(), quint16(8));
    QCOMPARE(x.bitLength(), quint16(16));
    QCOMPARE(x.dataEndian(), QSysInfo::LittleEndian);
    QCOMPARE(x.dataFormat(), CanBus::DataFormat::SignedInteger);
    // Factor and offset turn a raw value into a physical one as raw * 0.5 - 10. Raw 40 stands for
    // 10 deg, and the limits -100 and 100 belong to raw -180 and 220, which fit the 16 signed
    // bits.
    QCOMPARE(x.factor(), 0.5);
    QCOMPARE(x.offset(), -10.0);
    QCOMPARE(x.minimum(), -100.0);
    QCOMPARE(x.maximum(), 100.0);
    QCOMPARE(x.physicalUnit(), QStringLiteral("deg"));
    // Several receivers come back as one string, joined by commas without spaces.
    QCOMPARE(x.receiver(), QStringLiteral("Gateway,Engine"));
    QCOMPARE(ext.signalDescriptionForName("Y").dataEndian(), QSysInfo::BigEndian);

    const CanMessageDescription &shortMsg = msgs[1];
    QVERIFY(!shortMsg.isExtended());
    QCOMPARE(shortMsg.uniqueId(), 0x123u);
    QCOMPARE(shortMsg.signalDescriptions().size(), 3); // the first SG_ shares the BO_ line
    const CanSignalDescription s = shortMsg.signalDescriptionForName("s");
    QCOMPARE(s.startBit(), quint16(7));
    QCOMPARE(s.bitLength(), quint16(1));
    QCOMPARE(s.dataEndian(), QSysInfo::BigEndian);
    QCOMPARE(s.comment(), QStringLiteral("one-letter"));
    QCOMPARE(shortMsg.signalDescriptionForName("F").dataFormat(), CanBus::DataFormat::Float);
    QCOMPARE(shortMsg.signalDescriptionForName("D").dataFormat(), CanBus::DataFormat::Double);

    QCOMPARE(msgs[2].uniqueId(), 1u);
    // A message of size 0 without signals is valid and must stay in the list.
    QCOMPARE(msgs[2].size(), quint8(0));
    QVERIFY(msgs[2].signalDescriptions().isEmpty());

    const auto values = p.messageValueDescriptions();
    // Goes down the three levels of the value map: identifier, signal name, raw value.
    QCOMPARE(values.value(0x18FEF100u).value("Mux").value(2), QStringLiteral("TWO"));
}

// Runs on the same fixture as realWorldFile() and looks only at how signals depend on their
// switches.
void tst_CanDbcFileParser::multiplexing()
{
    CanDbcFileParser p;
    QVERIFY(p.parseData(fixture("realworld.dbc")));
    const CanMessageDescription ext = p.messageDescriptions().at(0);
    QCOMPARE(ext.signalDescriptionForName("Mux").multiplexState(), CanBus::MultiplexState::MultiplexorSwitch);
    const auto x = ext.signalDescriptionForName("X");
    QCOMPARE(x.multiplexState(), CanBus::MultiplexState::MultiplexedSignal);
    // A single multiplexor value is stored as a range whose ends are equal, so value 1 becomes {1,
    // 1}.
    QCOMPARE(x.multiplexSignals().value("Mux"), QList<MuxRange>({{1, 1}}));
    QCOMPARE(ext.signalDescriptionForName("Y").multiplexSignals().value("Mux"), QList<MuxRange>({{2, 2}}));
    const auto z = ext.signalDescriptionForName("Z");
    // This signal is selected by one switch and is itself a switch for another signal. It has to
    // keep its own entry under Mux while it also serves as the key in the other signal's map.
    QCOMPARE(z.multiplexState(), CanBus::MultiplexState::SwitchAndSignal);
    QCOMPARE(z.multiplexSignals().keys(), QStringList({"Mux"}));
    QCOMPARE(z.multiplexSignals().value("Mux"), QList<MuxRange>({{1, 1}}));
    // SG_MUL_VAL_ replaces what "m3" implied.
    const auto w = ext.signalDescriptionForName("W");
    // The key Mux must be gone, not joined by a second one: both switches in the map would mean
    // that the signal depends on both.
    QCOMPARE(w.multiplexSignals().keys(), QStringList({"Z"}));
    // Several ranges for one switch stay apart and in order, and the single value 9 has equal ends
    // here too.
    QCOMPARE(w.multiplexSignals().value("Z"), QList<MuxRange>({{4, 6}, {9, 9}}));
}

// Texts that must be refused as a whole. Signals without a message to belong to count among them,
// as do texts that hold no message at all.
void tst_CanDbcFileParser::rejects_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("empty") << "empty.dbc";
    QTest::newRow("only white space") << "blank.dbc";
    QTest::newRow("SG_ before any BO_") << "sg_before_bo.dbc";
    QTest::newRow("SG_ after a comment closed the message") << "sg_after_comment.dbc";
}

void tst_CanDbcFileParser::rejects()
{
    QFETCH(QString, file);
    CanDbcFileParser p;
    QVERIFY(!p.parseData(fixture(file)));
    // A refusal must show in three places: the kind of error, a text for the user, and an empty
    // list of messages, so that a caller who ignores the return value finds no half-read file.
    QCOMPARE(p.error(), CanDbcFileParser::Error::Parsing);
    QVERIFY(!p.errorString().isEmpty());
    QVERIFY(p.messageDescriptions().isEmpty());
}

// Uses one parser for a good, a bad and again a good text. Neither messages nor value texts of the
// first load may outlive the refusal, and the last load must clear the error that the refusal set.
void tst_CanDbcFileParser::rejectionForgetsEarlierResult()
{
    CanDbcFileParser p;
    QVERIFY(p.parseData(fixture("order.dbc")));
    QCOMPARE(p.messageDescriptions().size(), 3);
    QVERIFY(!p.parseData(fixture("sg_before_bo.dbc")));
    QVERIFY(p.messageDescriptions().isEmpty());
    QVERIFY(p.messageValueDescriptions().isEmpty());
    QVERIFY(p.parseData(fixture("order.dbc")));
    QCOMPARE(p.error(), CanDbcFileParser::Error::None);
}

void tst_CanDbcFileParser::acceptsMessageAfterCommentsAndValues()
{
    CanDbcFileParser p;
    // The comment for message 11 stands before the message itself, so it can't be dropped as a
    // statement for an unknown message when it is met. The comment and value lines must also not
    // prevent a later BO_ from starting a new message, while an SG_ directly after such a line is
    // refused, as rejects_data() shows.
    QVERIFY(p.parseData(QStringLiteral(
        "BO_ 10 A: 8 N\n SG_ a : 0|8@1+ (1,0) [0|0] \"\" N\n"
        "CM_ SG_ 11 b \"before its message\";\nVAL_ 10 a 1 \"one\";\n"
        "BO_ 11 B: 8 N\n SG_ b : 0|8@1+ (1,0) [0|0] \"\" N\n")));
    const auto msgs = p.messageDescriptions();
    QCOMPARE(msgs.size(), 2);
    QCOMPARE(msgs[1].signalDescriptionForName("b").comment(), QStringLiteral("before its message"));
    QCOMPARE(p.messageValueDescriptions().value(10).value("a").value(1), QStringLiteral("one"));
}

// Each line is wrong in one respect. Lengths 0 and 65 lie just outside the 1 to 64 bits a signal
// may have, and start bit 70000 is past 65535, the largest number the 16-bit start bit can hold.
void tst_CanDbcFileParser::skipsUnreadableSignals_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("length 0") << " SG_ bad : 0|0@1+ (1,0) [0|0] \"\" N";
    QTest::newRow("length 65") << " SG_ bad : 0|65@1+ (1,0) [0|0] \"\" N";
    QTest::newRow("byte order 2") << " SG_ bad : 0|8@2+ (1,0) [0|0] \"\" N";
    QTest::newRow("no factor") << " SG_ bad : 0|8@1+ [0|0] \"\" N";
    QTest::newRow("start bit too large") << " SG_ bad : 70000|8@1+ (1,0) [0|0] \"\" N";
    // A marker with something other than a number after m makes the line unreadable. A bare m is
    // treated more gently, see bareMuxMarkerKeepsPlainSignal().
    QTest::newRow("bad mux marker") << " SG_ bad mX : 0|8@1+ (1,0) [0|0] \"\" N";
    QTest::newRow("name only") << " SG_ bad";
}

void tst_CanDbcFileParser::skipsUnreadableSignals()
{
    QFETCH(QString, line);
    CanDbcFileParser p;
    // The sound signal comes after the bad line, which shows that the message stays open and that
    // reading goes on with the next line.
    QVERIFY(p.parseData("BO_ 5 M: 8 N\n" + line + "\n SG_ ok : 8|8@1+ (1,0) [0|0] \"\" N\n"));
    const auto sigs = p.messageDescriptions().at(0).signalDescriptions();
    QCOMPARE(sigs.size(), 1);
    QCOMPARE(sigs[0].name(), QStringLiteral("ok"));
    // Checks just that something was said; silentLossIsTold() compares exact wording, for instance
    // for numbers that can't be read.
    QVERIFY(!p.warnings().isEmpty());
}

// The first statement lacks its semicolon and the last one lacks both semicolon and closing quote.
// Reading up to the next semicolon would take the message with it, yet message and signal must
// survive.
void tst_CanDbcFileParser::missingSemicolonCostsOneStatement()
{
    CanDbcFileParser p;
    QVERIFY(p.parseData(QStringLiteral(
        "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 100\n"
        "BO_ 7 M: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] \"\" N\n"
        "CM_ BO_ 7 \"unterminated\n")));
    QCOMPARE(p.messageDescriptions().size(), 1);
    QCOMPARE(p.messageDescriptions().at(0).signalDescriptions().size(), 1);
}

// Statements cut at different depths: two complete but for the semicolon, and two that end right
// after the identifier, where the parser still expects a name. In that place the BO_ of the
// following line could be taken for the missing name.
void tst_CanDbcFileParser::unterminatedStatementKeepsNextMessage_data()
{
    QTest::addColumn<QString>("statement");
    QTest::newRow("VAL_ without ;") << "VAL_ 7 s 1 \"one\" 0 \"zero\"";
    QTest::newRow("SG_MUL_VAL_ without ;") << "SG_MUL_VAL_ 7 s s 1-1";
    QTest::newRow("CM_ SG_ cut after the id") << "CM_ SG_ 7";
    QTest::newRow("VAL_ cut after the id") << "VAL_ 7";
}

// A statement cut short must not take the next line's BO_ with it: its
// signals would then have no message and the whole file would be refused.
void tst_CanDbcFileParser::unterminatedStatementKeepsNextMessage()
{
    QFETCH(QString, statement);
    CanDbcFileParser p;
    // The cut statement stands between two messages, so whatever it takes too much of comes out of
    // the second one. The parse would then fail, or the checks on Next would.
    QVERIFY2(p.parseData("BO_ 7 M: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] \"\" N\n" + statement
                         + "\nBO_ 8 Next: 8 N\n SG_ t : 0|8@1+ (1,0) [0|0] \"\" N\n"),
             qPrintable(p.errorString()));
    const auto msgs = p.messageDescriptions();
    QCOMPARE(msgs.size(), 2);
    QCOMPARE(msgs[1].name(), QStringLiteral("Next"));
    QCOMPARE(msgs[1].signalDescriptions().size(), 1);
}

void tst_CanDbcFileParser::valueKeys()
{
    CanDbcFileParser p;
    // The key -1 is stored modulo 2^32 as 4294967295, so the first two texts meet under one key.
    // The last three statements name an unknown signal, an unknown message and something that is
    // no message at all.
    QVERIFY(p.parseData(QStringLiteral(
        "BO_ 7 M: 8 N\n SG_ s : 0|8@1- (1,0) [0|0] \"\" N\n"
        "VAL_ 7 s -1 \"minus one\" 4294967295 \"top\" 3 \"three\" ;\n"
        "VAL_ 7 nosuch 1 \"x\";\nVAL_ 8 s 1 \"y\";\nVAL_ EnvVar 1 \"z\";\n")));
    const auto all = p.messageValueDescriptions();
    // One message has a table: a statement that finds no target must not leave an empty entry
    // behind.
    QCOMPARE(all.size(), 1);
    const auto table = all.value(7).value("s");
    QCOMPARE(table.size(), 2); // -1 and 4294967295 share a key; the later text wins
    QCOMPARE(table.value(0xFFFFFFFFu), QStringLiteral("top"));
    QCOMPARE(table.value(3), QStringLiteral("three"));
}

// Keys that don't fit the 32-bit key or aren't whole numbers. -2147483649 is one below the
// smallest signed 32-bit value, and 18446744073709551615 is 2^64 - 1, which would turn into
// 4294967295 if it were merely cut to 32 bits.
void tst_CanDbcFileParser::unreadableValueKeyCostsOnlyItsEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("key past 32 bits") << "18446744073709551615 \"Not available\"";
    QTest::newRow("fractional key") << "1.5 \"Half\"";
    QTest::newRow("key below -2^31") << "-2147483649 \"Low\"";
}

void tst_CanDbcFileParser::unreadableValueKeyCostsOnlyItsEntry()
{
    QFETCH(QString, entry);
    CanDbcFileParser p;
    // The bad entry stands between two good ones, so the parser has to step over its text as well
    // as its key to find the entry for 1.
    QVERIFY(p.parseData("BO_ 7 M: 8 N\n SG_ s : 0|64@1+ (1,0) [0|0] \"\" N\n"
                        "VAL_ 7 s 0 \"Off\" " + entry + " 1 \"On\" ;\n"));
    const auto table = p.messageValueDescriptions().value(7).value("s");
    // A size of 2 also rules out that the bad key was kept in a shortened or rounded form, such as
    // 1.5 as 1 or 2.
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.value(0), QStringLiteral("Off"));
    QCOMPARE(table.value(1), QStringLiteral("On"));
    QVERIFY(!p.warnings().isEmpty());
}

// Cut anywhere, the text is still read without crashing or hanging.
void tst_CanDbcFileParser::everyPrefixParses()
{
    const QString text = fixture("realworld.dbc");
    int accepted = 0;
    // Starts at 1, as the empty text has its own row in rejects_data(). A new parser for each
    // length keeps one prefix from influencing the next.
    for (qsizetype n = 1; n <= text.size(); ++n) {
        CanDbcFileParser p;
        if (p.parseData(QStringView(text).left(n)))
            ++accepted;
        else
            QCOMPARE(p.error(), CanDbcFileParser::Error::Parsing);
    }
    // Without this check, a parser that refused everything would pass the loop.
    QVERIFY(accepted > 0);
}

void tst_CanDbcFileParser::byteOrderMark()
{
    CanDbcFileParser p;
    // The mark stands directly before BO_. Taken as part of the first word, it would hide the only
    // message, and the text would be refused for its SG_ line.
    QVERIFY(p.parseData(QString(QChar(0xFEFF)) + "BO_ 3 M: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] \"\" N\n"));
    QCOMPARE(p.messageDescriptions().size(), 1);
}

void tst_CanDbcFileParser::duplicatesLeaveStatementsToTheLaterOne()
{
    CanDbcFileParser p;
    // 2147483657 is 2147483648 + 9, the extended frame 9, so both messages come out with
    // identifier 9. New also has two signals named s, which repeats the question one level down.
    QVERIFY(p.parseData(QStringLiteral(
        "BO_ 9 Old: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] \"\" N\n"
        "BO_ 2147483657 New: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ s : 8|8@1+ (1,0) [0|0] \"\" N\n"
        "CM_ BO_ 9 \"msg\";\nCM_ SG_ 9 s \"sig\";\n")));
    const auto msgs = p.messageDescriptions();
    QCOMPARE(msgs.size(), 2);
    // Both messages are kept with one identifier. The comments written for 9 go to the later
    // message, and the one for s to the later signal, even though 9 without the top bit is how Old
    // was written.
    QCOMPARE(msgs[0].uniqueId(), msgs[1].uniqueId());
    QVERIFY(msgs[0].comment().isEmpty());
    QCOMPARE(msgs[1].comment(), QStringLiteral("msg"));
    QVERIFY(msgs[1].signalDescriptions().at(0).comment().isEmpty());
    QCOMPARE(msgs[1].signalDescriptions().at(1).comment(), QStringLiteral("sig"));
}

// The column rawId repeats the identifier as the statements further down write it. 3221225472 is
// 0xC0000000, the extended bit and the one below it, while 1073741824 is 0x40000000, the lower of
// the two alone.
void tst_CanDbcFileParser::pseudoMessageIsSkipped_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("rawId");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("by name") << "BO_ 5 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX" << "5" << QStringList();
    // Skipped by its identifier alone, under a name of its own: the user is told.
    QTest::newRow("extended 0xC0000000")
        << "BO_ 3221225472 Independent: 0 Vector__XXX" << "3221225472"
        << QStringList{"Line 3: message Independent is skipped with its signals: its identifier 0xc0000000 marks "
                       "signals that belong to no frame"};
    QTest::newRow("standard 0x40000000")
        << "BO_ 1073741824 Independent: 0 Vector__XXX" << "1073741824"
        << QStringList{"Line 3: message Independent is skipped with its signals: its identifier 0x40000000 marks "
                       "signals that belong to no frame"};
}

void tst_CanDbcFileParser::pseudoMessageIsSkipped()
{
    QFETCH(QString, header);
    QFETCH(QString, rawId);
    QFETCH(QStringList, warnings);
    CanDbcFileParser p;
    // Real has identifier 0 because that is what remains of both marker identifiers without their
    // top two bits. Statements for the skipped message must not end up there. After shows that
    // skipping stops at the next BO_.
    QVERIFY(p.parseData(
        "BO_ 0 Real: 8 N\n SG_ r : 0|8@1+ (1,0) [0|0] \"\" N\n"
        + header + "\n SG_ p : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ q : 8|8@1+ (1,0) [0|0] \"\" N\n"
        "BO_ 6 After: 8 N\n SG_ a : 0|8@1+ (1,0) [0|0] \"\" N\n"
        "CM_ SG_ 0 r \"real\";\nCM_ SG_ " + rawId + " p \"pseudo\";\nVAL_ " + rawId
        + " p 1 \"one\";\nSIG_VALTYPE_ " + rawId + " q : 1;\n"));
    const auto msgs = p.messageDescriptions();
    QCOMPARE(msgs.size(), 2);
    QCOMPARE(msgs[0].name(), QStringLiteral("Real"));
    QCOMPARE(msgs[0].signalDescriptions().size(), 1);
    QCOMPARE(msgs[0].signalDescriptions().at(0).comment(), QStringLiteral("real"));
    QCOMPARE(msgs[1].name(), QStringLiteral("After"));
    QCOMPARE(msgs[1].signalDescriptions().size(), 1);
    // The value text for the skipped signal must not be filed under 0 either.
    QVERIFY(p.messageValueDescriptions().value(0).isEmpty());
    // Its signals and statements are nobody's: nothing to warn about them.
    QCOMPARE(p.warnings(), warnings);
}

void tst_CanDbcFileParser::bareMuxMarkerKeepsPlainSignal_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("startBit");
    QTest::addColumn<int>("length");
    QTest::addColumn<double>("maximum");
    // The maxima are the largest values the lengths hold, 3 in 2 bits and 15 in 4 bits. They come
    // after the marker on the line, so a wrong value would show that reading went astray there.
    QTest::newRow("m") << "Sel" << 6 << 2 << 3.0;
    QTest::newRow("mM") << "Both" << 0 << 4 << 15.0;
}

// A marker without its multiplexor value is read as no marker at all.
void tst_CanDbcFileParser::bareMuxMarkerKeepsPlainSignal()
{
    QFETCH(QString, name);
    QFETCH(int, startBit);
    QFETCH(int, length);
    QFETCH(double, maximum);
    CanDbcFileParser p;
    QVERIFY(p.parseData(fixture("bare_mux_markers.dbc")));
    const CanMessageDescription msg = p.messageDescriptions().at(0);
    QCOMPARE(msg.signalDescriptions().size(), 3);
    const CanSignalDescription sig = msg.signalDescriptionForName(name);
    QCOMPARE(sig.name(), name);
    // With no multiplexor value, neither half of the marker counts: mM does not make the signal a
    // switch either.
    QCOMPARE(sig.multiplexState(), CanBus::MultiplexState::None);
    QVERIFY(sig.multiplexSignals().isEmpty());
    QCOMPARE(sig.startBit(), quint16(startBit));
    QCOMPARE(sig.bitLength(), quint16(length));
    QCOMPARE(sig.maximum(), maximum);
    // One warning per doubtful marker. The filter picks those that contain the signal's name, so
    // the warning for the other marker in the fixture is left aside.
    QCOMPARE(p.warnings().filter(name).size(), 1);
}

// SG_MUL_VAL_ names a switch that carries no M: only the signal that no line
// gives a switch is warned about.
void tst_CanDbcFileParser::switchNamedByMuxValuesIsNotMissing()
{
    CanDbcFileParser p;
    QVERIFY(p.parseData(fixture("mux_by_values.dbc")));
    const CanMessageDescription msg = p.messageDescriptions().at(0);
    QCOMPARE(msg.signalDescriptionForName("PageA").multiplexSignals().value("Page"), QList<MuxRange>({{1, 1}}));
    QCOMPARE(msg.signalDescriptionForName("PageB").multiplexSignals().value("Page"), QList<MuxRange>({{2, 2}}));
    // A size of 1 shows that the switch named by SG_MUL_VAL_ is the sole one and no guessed entry
    // stands beside it.
    QCOMPARE(msg.signalDescriptionForName("PageB").multiplexSignals().size(), 1);
    QVERIFY(msg.signalDescriptionForName("Lost").multiplexSignals().isEmpty());
    // Compares the complete list, which proves that PageA and PageB raise no warning.
    QCOMPARE(p.warnings(), QStringList({"Line 9: no multiplexor for Lost in Paged"}));
}

// Pairs of rows on both sides of a limit, one that warns and a neighbour that just fits. The
// second column is a piece of text that the single warning must contain.
void tst_CanDbcFileParser::doubtfulLayoutWarnsAndKeeps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("warnedAbout"); // empty: no warning
    const QString sig = QStringLiteral("\"\" N\n");
    // One byte holds bits 0 to 7, so bit 8 is the first one outside.
    QTest::newRow("Intel signal past the size") << "BO_ 1 M: 1 N\n SG_ s : 8|1@1+ (1,0) [0|0] " + sig << "s";
    QTest::newRow("Intel signal filling 8 bytes") << "BO_ 1 M: 8 N\n SG_ s : 0|64@1+ (1,0) [0|0] " + sig << "";
    // A Motorola signal runs from its start bit down to bit 0 of the byte and goes on at bit 7 of
    // the next byte. From bit 7, 24 bits fill bytes 0, 1 and 2, one more than the message has.
    // Start plus length, 7 + 24 = 31, would not give the right end.
    QTest::newRow("Motorola signal past the size") << "BO_ 1 M: 2 N\n SG_ s : 7|24@0+ (1,0) [0|0] " + sig << "s";
    QTest::newRow("Motorola signal filling 8 bytes") << "BO_ 1 M: 8 N\n SG_ s : 7|64@0+ (1,0) [0|0] " + sig << "";
    // Bit 56 is bit 0 of byte 7. The second bit would be bit 7 of byte 8, past the end, although
    // 56 + 2 is below 64 and the same numbers would fit an Intel signal.
    QTest::newRow("Motorola signal from the last byte's bit 0")
        << "BO_ 1 M: 8 N\n SG_ s : 56|2@0+ (1,0) [0|0] " + sig << "s";
    QTest::newRow("signal in a message of size 0") << "BO_ 1 M: 0 N\n SG_ s : 0|1@1+ (1,0) [0|0] " + sig << "s";
    // 504 + 8 is 512, exactly the bits of 64 bytes, so the limit follows the message size and is
    // not fixed at 8 bytes.
    QTest::newRow("64-byte message") << "BO_ 1 M: 64 N\n SG_ s : 504|8@1+ (1,0) [0|0] " + sig << "";
    // 2048 is 0x800, one above the largest 11-bit identifier. Such a message is kept as written.
    QTest::newRow("standard 0x800") << "BO_ 2048 Wide: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] " + sig << "Wide";
    QTest::newRow("standard 0x7FF") << "BO_ 2047 M: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] " + sig << "";
    // 2147485696 is 2147483648 + 2048. The same number 0x800 is fine for an extended frame, so the
    // check must look at the kind of identifier first.
    QTest::newRow("extended 0x800") << "BO_ 2147485696 M: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] " + sig << "";
    // The frame kind does not keep the two apart here, since both messages end up under identifier
    // 9. The following row turns the order round to show that position decides which is kept, not
    // the kind.
    QTest::newRow("standard and extended 9")
        << "BO_ 9 Std: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] " + sig
               + "BO_ 2147483657 Ext: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] " + sig << "Ext is kept";
    QTest::newRow("extended and standard 9")
        << "BO_ 2147483657 Ext: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] " + sig
               + "BO_ 9 Std: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] " + sig << "Std is kept";
    QTest::newRow("standard 9 twice") << "BO_ 9 A: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] " + sig
                                             + "BO_ 9 B: 8 N\n SG_ s : 0|8@1+ (1,0) [0|0] " + sig << "B is kept";
}

void tst_CanDbcFileParser::doubtfulLayoutWarnsAndKeeps()
{
    QFETCH(QString, text);
    QFETCH(QString, warnedAbout);
    CanDbcFileParser p;
    QVERIFY(p.parseData(text));
    const QStringList warnings = p.warnings();
    // For sound rows the lists are compared directly, so a failure prints what was warned about.
    if (warnedAbout.isEmpty()) {
        QCOMPARE(warnings, QStringList());
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(warnedAbout), qPrintable(warnings[0]));
    }
    // Nothing is dropped: every message and signal is as written.
    for (const CanMessageDescription &msg : p.messageDescriptions())
        QCOMPARE(msg.signalDescriptions().size(), 1);
    // The expected number of messages is the number of headers in the text. This works as long as
    // no row has "BO_ " in a comment or a quoted text.
    QCOMPARE(p.messageDescriptions().size(), int(text.count(QStringLiteral("BO_ "))));
}

void tst_CanDbcFileParser::unclosedQuoteCostsOnlyItsLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("unit");    // of A's signal S
    QTest::addColumn<QString>("comment"); // of A
    QTest::addColumn<QList<int>>("quoteLines"); // lines warned about, nothing else warned

    const QString a = QStringLiteral("BO_ 1 A: 8 N\n SG_ S : 0|8@1+ (1,0) [0|255] ");
    // Has no quotes at all, so a string left open before it finds no closing quote up to the end
    // of the text. The variant with units below offers quotes on which such a string could wrongly
    // close.
    const QString bc = QStringLiteral("BO_ 2 B: 8 N\n SG_ T : 0|8@1+ (1,0) [0|255] N\n"
                                      "BO_ 3 C: 8 N\n SG_ U : 0|8@1+ (1,0) [0|255] N\n");
    const QString bcWithUnits = QStringLiteral("BO_ 2 B: 8 N\n SG_ T : 0|8@1+ (1,0) [0|255] \"\" N\n"
                                               "BO_ 3 C: 8 N\n SG_ U : 0|8@1+ (1,0) [0|255] \"V\" N\n");
    const QStringList abc{"A", "B", "C"};
    // The open string takes the rest of its line, so the receiver's name becomes part of the unit:
    // "unclosed ECU".
    QTest::newRow("open to the end of the file") << a + "\"unclosed ECU\n" + bc << abc << "unclosed ECU" << ""
                                                 << QList<int>{2};
    QTest::newRow("open into later statements with quotes")
        << a + "\"unclosed ECU\n" + bcWithUnits << abc << "unclosed ECU" << "" << QList<int>{2};
    QString crlf = a + "\"unclosed ECU\n" + bc;
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF line ends") << crlf << abc << "unclosed ECU" << "" << QList<int>{2};
    QTest::newRow("on the last line, without a line break")
        << a + "\"km/h\" N\n" + bc + "CM_ BO_ 1 \"cut" << abc << "km/h" << "cut" << QList<int>{7};
    // The comment closes on a later line, so it is read whole even though words such as SG_ and
    // BO_ and an empty line stand in it.
    QTest::newRow("comment over several lines")
        << a + "\"km/h\" N\n" + bc + "CM_ BO_ 1 \"first line\nsecond: SG_ and BO_ inside\n\nlast\";\n"
        << abc << "km/h" << "first line\nsecond: SG_ and BO_ inside\n\nlast" << QList<int>();
    QTest::newRow("comment with escaped quotes over lines")
        << a + "\"km/h\" N\nCM_ BO_ 1 \"say \\\"hi\\\"\n  twice\";\n" + bc << abc << "km/h"
        << "say \"hi\"\n  twice" << QList<int>();
    QTest::newRow("comment left open before a statement")
        << a + "\"km/h\" N\nCM_ BO_ 1 \"never closed\nmore words\n" + bcWithUnits << abc << "km/h"
        << "never closed" << QList<int>{3};
    // Every quote after the first one left open is escaped in its reading: each starts a string of its own.
    QTest::newRow("escaped quotes after an open one")
        << a + "\"\" N\nx\\\"\nx\\\"\nx\\\"\n" + bc << abc << "" << "" << QList<int>{3, 4, 5};
}

void tst_CanDbcFileParser::unclosedQuoteCostsOnlyItsLine()
{
    QFETCH(QString, text);
    QFETCH(QStringList, messages);
    QFETCH(QString, unit);
    QFETCH(QString, comment);
    QFETCH(QList<int>, quoteLines);
    CanDbcFileParser p;
    QVERIFY(p.parseData(text));
    // Comparing the names in order shows that no message was lost, added or moved.
    QStringList names;
    for (const CanMessageDescription &m : p.messageDescriptions())
        names << m.name();
    QCOMPARE(names, messages);
    const CanMessageDescription *msg = find(p.messageDescriptions(), "A");
    QCOMPARE(msg->signalDescriptionForName("S").physicalUnit(), unit);
    QCOMPARE(msg->comment(), comment);
    QCOMPARE(find(p.messageDescriptions(), "C")->signalDescriptions().size(), 1);
    QStringList expected;
    for (int line : quoteLines)
        expected << QStringLiteral("Line %1: a quote opened here is not closed; read up to the end of the line").arg(line);
    QCOMPARE(p.warnings(), expected);
}

// Each row puts one statement between the same two blocks of text. The facts of these blocks must
// appear in every row, so a row lists just what its statement adds.
void tst_CanDbcFileParser::quoteIsJudgedByItsStatement_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<QList<int>>("quoteLines"); // lines warned about
    QTest::addColumn<QStringList>("others");     // what else is warned about

    // Seven lines, the statement under test from line 8, then statements with
    // quotes of their own that a string read too far would swallow.
    const QString head = QStringLiteral("VERSION \"\"\nBU_: ECU GW\n"
                                        "BO_ 100 A: 8 ECU\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" GW\n"
                                        " SG_ U : 8|8@1+ (1,0) [0|255] \"\" GW\n"
                                        "BO_ 101 B: 8 ECU\n SG_ T : 0|8@1+ (1,0) [0|255] \"V\" GW\n");
    const QString tail = QStringLiteral("\nCM_ SG_ 101 T \"after\";\nVAL_ 101 T 1 \"one\" ;\n"
                                        "BO_ 102 C: 8 ECU\n SG_ W : 0|8@1+ (1,0) [0|255] \"\" GW\n");
    const QStringList kept{"BO 100 A 8: S U", "BO 101 B 8: T", "BO 102 C 8: W", "UNIT B.T: V", "CM B.T: after",
                           "VAL B.T 1: one"};
    const QString d = QStringLiteral("BO_ 103 D: 8 ECU\n SG_ X : 0|8@1+ (1,0) [0|255] ");
    // A sound signal with a unit for the line after the open one. It shows that the message was
    // still open and that its quotes were not used to close the earlier string.
    const QString y = QStringLiteral("\n SG_ Y : 0|8@1+ (1,0) [0|255] \"rpm\" ECU");
    const QStringList dKept{"BO 103 D 8: X Y", "UNIT D.Y: rpm"};

    // The last member has a default, so a row without further warnings can leave it out.
    struct Row { const char *name; QString statement; QStringList facts; QList<int> quoteLines; QStringList others = {}; };
    const Row rows[] = {
        // Strings that close further on and read whole with their statement.
        {"comment with an SG_ line", "CM_ BO_ 100 \"Layout:\n  SG_ S is byte 0\";",
         {"CM A: Layout:\n  SG_ S is byte 0"}, {}},
        {"signal comment with a BO_ line", "CM_ SG_ 100 S \"Set by the gateway.\nBO_ 101 (B) echoes it.\";",
         {"CM A.S: Set by the gateway.\nBO_ 101 (B) echoes it."}, {}},
        {"comment with a VERSION line", "CM_ SG_ 100 S \"Meaning changed in\nVERSION 2 of the layout.\";",
         {"CM A.S: Meaning changed in\nVERSION 2 of the layout."}, {}},
        {"comment with a blank and a FILTER line", "CM_ SG_ 100 S \"Firmware notes:\n\nFILTER applies to U\";",
         {"CM A.S: Firmware notes:\n\nFILTER applies to U"}, {}},
        {"value text with a CM_ line", "VAL_ 100 S 0 \"off, see\nCM_ of U\" 1 \"on\" ;",
         {"VAL A.S 0: off, see\nCM_ of U", "VAL A.S 1: on"}, {}},
        {"value text as the last entry", "VAL_ 100 S 1 \"on\" 0 \"off,\nBO_ see\";",
         {"VAL A.S 0: off,\nBO_ see", "VAL A.S 1: on"}, {}},
        {"network comment", "CM_ \"Bus notes:\nBA_ values are in ms\";", {}, {}},
        {"node comment", "CM_ BU_ ECU \"Sends A.\nSG_ S first\";", {}, {}},
        {"variable comment", "CM_ EV_ Env \"x\nEV_ y\";", {}, {}},
        {"comment without its ; before a statement", "CM_ BO_ 100 \"first\nBO_ inside\"",
         {"CM A: first\nBO_ inside"}, {}},
        {"comment with escaped quotes", "CM_ BO_ 100 \"say \\\"hi\nBO_\\\" twice\";",
         {"CM A: say \"hi\nBO_\" twice"}, {}},
        {"attribute value", "BA_ \"Note\" BO_ 100 \"a\nBO_ b\";", {}, {}},
        {"attribute default", "BA_DEF_DEF_ \"Note\" \"a\nBO_ b\";", {}, {}},
        {"enumeration entry", "BA_DEF_ BO_ \"Mode\" ENUM \"a\nBO_ x\",\"b\";", {}, {}},
        {"value table text", "VAL_TABLE_ Tab 0 \"zero\nCM_ z\" 1 \"one\";", {}, {}},
        {"attribute name", "BA_DEF_ BO_ \"Long\nBO_ name\" INT 0 1;", {}, {}},
        // Quotes left open: the string ends with its line, the rest is read.
        // A unit and the version are one line by nature: a quote there that its line does not close was
        // left open, whatever follows; the next line is read as statements, here a BO_ line that is unreadable.
        {"version", "VERSION \"1.0\nBU_ build\"", {}, {8, 9}},
        {"unit before its receivers", d + "\"k\nBO_ m\" ECU" + y, {"BO 103 D 8: X", "UNIT D.X: k"}, {9, 10},
         {"Line 10: unreadable BO_ line skipped with the 1 SG_ line of its message"}},
        {"variable unit", "EV_ Env: 0 [0|1] \"k\nBO_ m\" 0 1 DUMMY_NODE_VECTOR0 ECU;", {}, {8, 9},
         {"Line 9: unreadable BO_ line skipped"}},
        {"unit ending in a backslash", d + "\"km/h\\" + y, dKept + QStringList{"UNIT D.X: km/h\\"}, {9}},
        {"unit left open", d + "\"km/h" + y, dKept + QStringList{"UNIT D.X: km/h"}, {9}},
        {"comment ending in a backslash", "CM_ BO_ 100 \"open\\\nCM_ SG_ 100 S \"text\";",
         {"CM A: open\\", "CM A.S: text"}, {8}},
        {"comment", "CM_ BO_ 100 \"open\nCM_ SG_ 100 S \"text\";", {"CM A: open", "CM A.S: text"}, {8}},
        {"signal comment", "CM_ SG_ 100 S \"open", {"CM A.S: open"}, {8}},
        {"network comment left open", "CM_ \"open", {}, {8}},
        {"node comment left open", "CM_ BU_ ECU \"open", {}, {8}},
        {"variable comment left open", "CM_ EV_ Env \"open", {}, {8}},
        {"value text", "VAL_ 100 S 0 \"off ;", {"VAL A.S 0: off ;"}, {8}},
        {"attribute value left open", "BA_ \"Note\" BO_ 100 \"open;", {}, {8}},
        {"attribute name left open", "BA_ \"Note BO_ 100 1;", {}, {8}},
        {"attribute default left open", "BA_DEF_DEF_ \"Mode\" \"a;", {}, {8}},
        {"enumeration entry left open", "BA_DEF_ BO_ \"Mode\" ENUM \"a\",\"b;", {}, {8}},
        {"value table text left open", "VAL_TABLE_ Tab 0 \"zero;", {}, {8}},
        {"variable unit left open", "EV_ Env: 0 [0|1] \"open 0 1 DUMMY_NODE_VECTOR0 ECU;", {}, {8}},
        {"version left open", "VERSION \"1.0", {}, {8}},
        {"one over lines read whole, then one left open", "CM_ BO_ 100 \"two\nlines\";\nCM_ SG_ 100 S \"open",
         {"CM A: two\nlines", "CM A.S: open"}, {10}},
        // The second quote was escaped in the first string's reading; its own string closes where that one did.
        {"one left open, then one read whole from inside it",
         "BO_ 103 D: 8 ECU\n SG_ X : 0|8@1+ (1,0) [0|255] \"k\nCM_ BO_ 103 \\\"c\nd\";\nCM_ SG_ 100 S \"open",
         {"BO 103 D 8: X", "UNIT D.X: k", "CM A.S: open"}, {9, 12}},
        {"no statement", "", {}, {}},
    };
    const struct { const char *name; QString end; } lineEnds[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};
    for (const auto &lineEnd : lineEnds) {
        // Each row is used once per line end. The line numbers stay the same, so CR LF must count
        // as one line end and a lone CR as one too.
        for (const Row &row : rows) {
            QStringList facts = kept + row.facts;
            // Line ends are replaced before sorting, because the test compares this list without
            // sorting it again and a CR need not sort where an LF would.
            facts.replaceInStrings("\n", lineEnd.end);
            facts.sort();
            QTest::addRow("%s, %s", row.name, lineEnd.name)
                << QString(head + row.statement + tail).replace("\n", lineEnd.end) << facts << row.quoteLines
                << row.others;
        }
    }
}

// A string that closes on a later line is one string when its statement
// reads whole with it; otherwise its quote was left open and costs only its line.
void tst_CanDbcFileParser::quoteIsJudgedByItsStatement()
{
    QFETCH(QString, text);
    QFETCH(QStringList, facts);
    QFETCH(QList<int>, quoteLines);
    QFETCH(QStringList, others);
    CanDbcFileParser p;
    QVERIFY2(p.parseData(text), qPrintable(p.errorString()));
    QCOMPARE(describe(p), facts);
    QStringList expected;
    for (int line : quoteLines)
        expected << quoteWarning(line);
    QCOMPARE(p.warnings(), expected + others);
}

void tst_CanDbcFileParser::silentLossIsTold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<QStringList>("warnings");

    // Everything of an SG_ line after the name, so rows can vary the name alone.
    const QString u8 = QStringLiteral(": 0|8@1+ (1,0) [0|255] \"\" N\n");
    const QString ok = " SG_ ok " + QStringLiteral(": 8|8@1+ (1,0) [0|255] \"\" N\n");
    QTest::newRow("one identifier twice")
        << "BO_ 9 A: 8 N\n SG_ a " + u8 + "BO_ 9 B: 8 N\n SG_ b " + u8
        << QStringList{"BO 9 A 8: a", "BO 9 B 8: b"}
        << QStringList{"Line 3: message B has the identifier 0x9 again (also on line 1, message A); B is kept"};
    QTest::newRow("two identifiers")
        << "BO_ 9 A: 8 N\n SG_ a " + u8 + "BO_ 10 B: 8 N\n SG_ b " + u8
        << QStringList{"BO 10 B 8: b", "BO 9 A 8: a"} << QStringList();
    QTest::newRow("one signal name twice")
        << "BO_ 9 A: 8 N\n SG_ s " + u8 + ok + " SG_ s : 16|8@1+ (1,0) [0|255] \"\" N\n"
        << QStringList{"BO 9 A 8: s ok s"}
        << QStringList{"Line 4: message A has the signal s again (also on line 2); the later one is kept"};
    QTest::newRow("one signal name in two messages")
        << "BO_ 9 A: 8 N\n SG_ s " + u8 + "BO_ 10 B: 8 N\n SG_ s " + u8
        << QStringList{"BO 10 B 8: s", "BO 9 A 8: s"} << QStringList();
    // A size above 64 is cut to 64 and told, not refused. The largest size treated this way is
    // 255, as refusalNamesItsLine_data() has 256 as unreadable.
    QTest::newRow("size 65") << "BO_ 9 A: 65 N\n SG_ s " + u8 << QStringList{"BO 9 A 64: s"}
                             << QStringList{"Line 1: message A has the size 65, past the 64 bytes of a frame; read as 64"};
    // Bit 512 is the first bit of byte 64. The signal is measured against the size after the cut:
    // compared with 255 bytes it would seem to fit. It is kept, and both warnings come in line
    // order.
    QTest::newRow("size 255, a signal past byte 63")
        << "BO_ 9 A: 255 N\n SG_ s : 512|8@1+ (1,0) [0|255] \"\" N\n" << QStringList{"BO 9 A 64: s"}
        << QStringList{"Line 1: message A has the size 255, past the 64 bytes of a frame; read as 64",
                       "Line 2: signal s runs past the 64 bytes of message A"};
    QTest::newRow("size 64, a signal in byte 63")
        << "BO_ 9 A: 64 N\n SG_ s : 504|8@1+ (1,0) [0|255] \"\" N\n" << QStringList{"BO 9 A 64: s"}
        << QStringList();
    // Numbers that are not finite, in different spellings and in each of the four places. 1e400
    // looks like a normal number but is beyond the range of a double, about 1.8e308, so it can't
    // be kept as written.
    const char *const unreadable[] = {"(nan,0) [0|255]", "(1,inf) [0|255]", "(1,0) [-inf|255]",
                                      "(1,0) [0|NaN]", "(1,0) [0|+INF]", "(1e400,0) [0|255]"};
    for (const char *numbers : unreadable) {
        QTest::addRow("%s", numbers)
            << "BO_ 9 A: 8 N\n SG_ s : 0|8@1+ " + QString(numbers) + " \"\" N\n" + ok << QStringList{"BO 9 A 8: ok"}
            << QStringList{"Line 2: unreadable SG_ line skipped in message A"};
    }
    // Large but within the range of a double, so it is the sound counterpart of 1e400.
    QTest::newRow("factor 1e300") << "BO_ 9 A: 8 N\n SG_ s : 0|8@1+ (1e300,-1e300) [-1e300|1e300] \"\" N\n"
                                  << QStringList{"BO 9 A 8: s"} << QStringList();
    const QString switches = QStringLiteral("BO_ 9 A: 8 N\n SG_ Sw1 M : 0|4@1+ (1,0) [0|15] \"\" N\n"
                                            " SG_ Sw2 M : 4|4@1+ (1,0) [0|15] \"\" N\n"
                                            " SG_ x m1 : 8|8@1+ (1,0) [0|255] \"\" N\n");
    // A plain m1 does not say which switch it means. With two switches the first in the message is
    // taken, and the warning stands on the line of the second one.
    QTest::newRow("two plain switches")
        << switches << QStringList{"BO 9 A 8: Sw1 Sw2 x", "MUX A.x: Sw1 1-1"}
        << QStringList{"Line 3: message A has a second multiplexor Sw2; the m<n> signals that no SG_MUL_VAL_ "
                       "line places follow Sw1"};
    // The extra statement gives x its switch, so nothing was guessed and there is nothing to warn
    // about. The warning can therefore be decided only once the SG_MUL_VAL_ lines are known.
    QTest::newRow("two plain switches, each signal placed")
        << switches + "SG_MUL_VAL_ 9 x Sw2 1-1;\n" << QStringList{"BO 9 A 8: Sw1 Sw2 x", "MUX A.x: Sw2 1-1"}
        << QStringList();
    // A switch that is itself selected does not compete with the plain one, so both signals follow
    // Sw1 without a warning.
    QTest::newRow("a plain switch and a multiplexed one")
        << "BO_ 9 A: 8 N\n SG_ Sw1 M : 0|4@1+ (1,0) [0|15] \"\" N\n SG_ Sw2 m1M : 4|4@1+ (1,0) [0|15] \"\" N\n"
           " SG_ x m1 : 8|8@1+ (1,0) [0|255] \"\" N\n"
        << QStringList{"BO 9 A 8: Sw1 Sw2 x", "MUX A.Sw2: Sw1 1-1", "MUX A.x: Sw1 1-1"} << QStringList();

    // Read as today, and now told with the line and what was kept.
    const QString a = "BO_ 9 A: 8 N\n SG_ a " + u8;
    // 4026531840 is 0xF0000000. Without the extended bit that is 0x70000000, and its low 29 bits
    // are 0x10000000, or 268435456. Bit 30 is set as well, yet the message is read, so the test
    // for signals without a frame must compare the whole identifier and not that bit.
    QTest::newRow("extended identifier past 29 bits")
        << "BO_ 4026531840 A: 8 N\n SG_ a " + u8 << QStringList{"BO 268435456 A 8: a"}
        << QStringList{"Line 1: message A has the extended identifier 0x70000000, past 29 bits; read as 0x10000000"};
    // 2684354559 is 0x9FFFFFFF, the extended bit plus the largest 29-bit identifier, so nothing is
    // cut off.
    QTest::newRow("extended identifier 0x1FFFFFFF")
        << "BO_ 2684354559 A: 8 N\n SG_ a " + u8 << QStringList{"BO 536870911 A 8: a"} << QStringList();
    // The second statement replaces the whole table and is not merged into it: the text for 1 is
    // gone.
    QTest::newRow("two VAL_ for one signal")
        << a + "VAL_ 9 a 1 \"one\";\nVAL_ 9 a 2 \"two\";\n" << QStringList{"BO 9 A 8: a", "VAL A.a 2: two"}
        << QStringList{"Line 4: signal a of message A has a second VAL_ (also on line 3); the later one is kept"};
    QTest::newRow("VAL_ for one signal name in two messages")
        << a + "BO_ 10 B: 8 N\n SG_ a " + u8 + "VAL_ 9 a 1 \"one\";\nVAL_ 10 a 1 \"uno\";\n"
        << QStringList{"BO 9 A 8: a", "BO 10 B 8: a", "VAL A.a 1: one", "VAL B.a 1: uno"} << QStringList();
    // Within one statement the entries do share a table, and the later text for a value wins.
    QTest::newRow("one value twice in a VAL_")
        << a + "VAL_ 9 a 1 \"one\" 1 \"uno\" ;\n" << QStringList{"BO 9 A 8: a", "VAL A.a 1: uno"}
        << QStringList{"Line 3: VAL_ for a gives the value 1 a second text; the later one is kept"};
    // The warning names the key as it is stored, so -1 appears as 4294967295.
    QTest::newRow("-1 and 4294967295 in a VAL_")
        << a + "VAL_ 9 a -1 \"minus one\" 4294967295 \"top\" ;\n" << QStringList{"BO 9 A 8: a", "VAL A.a 4294967295: top"}
        << QStringList{"Line 3: VAL_ for a gives the value 4294967295 a second text; the later one is kept"};
    QTest::newRow("two comments for a message")
        << a + "CM_ BO_ 9 \"first\";\nCM_ BO_ 9 \"second\";\n" << QStringList{"BO 9 A 8: a", "CM A: second"}
        << QStringList{"Line 4: message A has a second comment (also on line 3); the later one is kept"};
    QTest::newRow("two comments for a signal")
        << a + "CM_ SG_ 9 a \"first\";\nCM_ SG_ 9 a \"second\";\n" << QStringList{"BO 9 A 8: a", "CM A.a: second"}
        << QStringList{"Line 4: signal a of message A has a second comment (also on line 3); the later one is kept"};
    // Comments for a message and for its signal are separate targets, so the second one here is no
    // repetition.
    QTest::newRow("comments for a message and its signal")
        << a + "CM_ BO_ 9 \"m\";\nCM_ SG_ 9 a \"s\";\n" << QStringList{"BO 9 A 8: a", "CM A: m", "CM A.a: s"}
        << QStringList();
    const QString mux = QStringLiteral("BO_ 9 A: 8 N\n SG_ Sw M : 0|4@1+ (1,0) [0|15] \"\" N\n"
                                       " SG_ x m1 : 8|8@1+ (1,0) [0|255] \"\" N\n");
    // The skipped statement must leave the switch implied by m1 in place, so the signal still has
    // 1-1 under Sw.
    QTest::newRow("SG_MUL_VAL_ naming a switch the message lacks")
        << mux + "SG_MUL_VAL_ 9 x NoSuch 1-1;\n" << QStringList{"BO 9 A 8: Sw x", "MUX A.x: Sw 1-1"}
        << QStringList{"Line 4: SG_MUL_VAL_ for x names the switch NoSuch, which message A does not have; skipped"};
    // When the switch exists, the range 2-3 replaces the implied 1-1 although both belong to the
    // same switch.
    QTest::newRow("SG_MUL_VAL_ naming the switch")
        << mux + "SG_MUL_VAL_ 9 x Sw 2-3;\n" << QStringList{"BO 9 A 8: Sw x", "MUX A.x: Sw 2-3"} << QStringList();
    // Each warning names its line.
    QTest::newRow("standard 0x800") << "BO_ 2048 A: 8 N\n SG_ a " + u8 << QStringList{"BO 2048 A 8: a"}
                                    << QStringList{"Line 1: standard message A has the identifier 0x800, above 0x7FF"};
    QTest::newRow("statement for an unknown message")
        << a + "CM_ BO_ 77 \"c\";\n" << QStringList{"BO 9 A 8: a"}
        << QStringList{"Line 3: statement for unknown message 77 skipped"};
    QTest::newRow("statement for an unknown signal")
        << a + "VAL_ 9 nosuch 1 \"x\";\n" << QStringList{"BO 9 A 8: a"}
        << QStringList{"Line 3: statement for unknown signal nosuch of message A skipped"};
    QTest::newRow("unreadable VAL_ entry")
        << a + "VAL_ 9 a 1.5 \"half\" 1 \"one\" ;\n" << QStringList{"BO 9 A 8: a", "VAL A.a 1: one"}
        << QStringList{"Line 3: unreadable VAL_ entry for a skipped"};
    // Type 1 means a 32-bit float in DBC, which an 8-bit signal can't hold. The type in the row
    // below is not a known one, so that statement is unreadable instead of unfitting.
    QTest::newRow("SIG_VALTYPE_ that does not fit")
        << a + "SIG_VALTYPE_ 9 a : 1;\n" << QStringList{"BO 9 A 8: a"}
        << QStringList{"Line 3: SIG_VALTYPE_ of a does not fit its length; read as an integer"};
    QTest::newRow("unreadable SIG_VALTYPE_")
        << a + "SIG_VALTYPE_ 9 a : 7;\n" << QStringList{"BO 9 A 8: a"}
        << QStringList{"Line 3: unreadable SIG_VALTYPE_ line skipped"};
    // A range whose first number is above its second is skipped, and the implied 1-1 stays.
    QTest::newRow("unreadable SG_MUL_VAL_ range")
        << mux + "SG_MUL_VAL_ 9 x Sw 3-1;\n" << QStringList{"BO 9 A 8: Sw x", "MUX A.x: Sw 1-1"}
        << QStringList{"Line 4: unreadable SG_MUL_VAL_ range for x skipped"};
    QTest::newRow("no multiplexor")
        << "BO_ 9 A: 8 N\n SG_ y : 0|8@1+ (1,0) [0|255] \"\" N\n SG_ x m1 : 8|8@1+ (1,0) [0|255] \"\" N\n"
        << QStringList{"BO 9 A 8: y x"} << QStringList{"Line 3: no multiplexor for x in A"};
    QTest::newRow("marker m without a value")
        << "BO_ 9 A: 8 N\n SG_ s m : 0|8@1+ (1,0) [0|255] \"\" N\n" << QStringList{"BO 9 A 8: s"}
        << QStringList{"Line 2: signal s has the marker m without a value; read as a plain signal"};
    // When the frame kinds differ, the warning says so. Compare the first row, where two standard
    // messages share an identifier and the text is shorter.
    QTest::newRow("one identifier as standard and extended")
        << "BO_ 9 Std: 8 N\n SG_ a " + u8 + "BO_ 2147483657 Ext: 8 N\n SG_ b " + u8
        << QStringList{"BO 9 Std 8: a", "BO 9 Ext 8: b"}
        << QStringList{"Line 3: message Ext has the identifier 0x9 as extended (also on line 1 as standard, "
                       "message Std); Ext is kept"};
}

// What loaded before loads the same; where something is dropped or changed,
// a warning names the line and what was kept.
void tst_CanDbcFileParser::silentLossIsTold()
{
    QFETCH(QString, text);
    QFETCH(QStringList, facts);
    QFETCH(QStringList, warnings);
    CanDbcFileParser p;
    QVERIFY2(p.parseData(text), qPrintable(p.errorString()));
    // Rows list their facts in reading order, while describe() gives them sorted.
    facts.sort();
    QCOMPARE(describe(p), facts);
    QCOMPARE(p.warnings(), warnings);
}

// The exact refusal texts. A line number alone would not tell whether the parser stopped at the
// bad header or at one of the signals after it.
void tst_CanDbcFileParser::refusalNamesItsLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // Starts with a line end to finish the header line it is added to.
    const QString sig = QStringLiteral("\n SG_ s : 0|8@1+ (1,0) [0|255] \"\" N\n");
    // Its SG_ lines go with the unreadable message; with no other message nothing is left to load.
    const QString afterBadMessage = QStringLiteral("Line 2: unreadable BO_ line; the text has no readable message");
    QTest::newRow("hex identifier") << "VERSION \"\"\nBO_ 0x100 A: 8 N" + sig << afterBadMessage;
    // A size of 256 does not fit the 8 bits of a size, so the line can't be read. 255 still fits
    // and is cut to 64 with a warning in silentLossIsTold_data().
    QTest::newRow("size 256") << "VERSION \"\"\nBO_ 256 A: 256 N" + sig << afterBadMessage;
    QTest::newRow("identifier 2^32") << "VERSION \"\"\nBO_ 4294967296 A: 8 N" + sig << afterBadMessage;
    QTest::newRow("quoted message name") << "VERSION \"\"\nBO_ 256 \"A\": 8 N" + sig << afterBadMessage;
    // With no BO_ line at all, readable or not, the first SG_ line is what gets reported.
    QTest::newRow("SG_ before any BO_") << "VERSION \"\"\nBU_: N" + sig
                                        << "Line 3: SG_ line without a readable BO_ line before it";
    QTest::newRow("SG_ after a comment") << "BO_ 1 A: 8 N\nCM_ BO_ 1 \"c\";" + sig
                                         << "Line 3: SG_ line without a readable BO_ line before it";
}

void tst_CanDbcFileParser::refusalNamesItsLine()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    CanDbcFileParser p;
    QVERIFY(!p.parseData(text));
    QCOMPARE(p.errorString(), error);
}

void tst_CanDbcFileParser::openQuoteEndsWithItsLine_data()
{
    addReadingColumns();
    const QString a = QStringLiteral("BO_ 100 A: 8 ECU\n");
    // Ends before the unit; the rows below decide whether its quote is closed.
    const QString s = QStringLiteral(" SG_ S : 0|8@1+ (1,0) [0|255] ");
    const QString comment = QStringLiteral("CM_ BO_ 100 \"Sent by the gateway\nevery 10 ms\";\n");
    const QString commentFact = QStringLiteral("CM A: Sent by the gateway\nevery 10 ms");
    const QString m = QStringLiteral(" SG_ M : 8|8@1+ (1,0) [0|255] \"in\" ECU\n");

    // A unit is one line by nature: its quote, not closed there, was left open whatever follows.
    addLineEndRows("two open units in one message",
                   a + s + "\"km/h ECU\n SG_ T : 8|8@1+ (1,0) [0|255] \"rpm ECU\n"
                       "BO_ 101 B: 8 ECU\n SG_ U : 0|8@1+ (1,0) [0|255] \"V\" ECU\n",
                   {"BO 100 A 8: S T", "UNIT A.S: km/h ECU", "UNIT A.T: rpm ECU", "BO 101 B 8: U", "UNIT B.U: V"},
                   {quoteWarning(2), quoteWarning(3)});
    addLineEndRows("open units in two messages with one between",
                   a + s + "\"km/h ECU\nBO_ 101 B: 8 ECU\n SG_ U : 0|8@1+ (1,0) [0|255] ECU\n"
                       "BO_ 102 C: 8 ECU\n SG_ T : 0|8@1+ (1,0) [0|255] \"rpm ECU\n",
                   {"BO 100 A 8: S", "UNIT A.S: km/h ECU", "BO 101 B 8: U", "BO 102 C 8: T", "UNIT C.T: rpm ECU"},
                   {quoteWarning(2), quoteWarning(6)});
    // The comment has to span two lines right after an open string. Ending a string at its line is
    // decided for each quote and does not carry over to the next one.
    addLineEndRows("open unit, then a comment over two lines", a + s + "\"km/h ECU\n" + comment,
                   {"BO 100 A 8: S", "UNIT A.S: km/h ECU", commentFact}, {quoteWarning(2)});
    addLineEndRows("open unit, then a value text over two lines",
                   a + s + "\"km/h ECU\nVAL_ 100 S 1 \"on,\nfull\" 0 \"off\" ;\n",
                   {"BO 100 A 8: S", "UNIT A.S: km/h ECU", "VAL A.S 0: off", "VAL A.S 1: on,\nfull"},
                   {quoteWarning(2)});
    // The quote sits in a statement the parser does not know, so no grammar tells how far its text
    // goes. It still costs one line, and the comment after it is read whole.
    addLineEndRows("unknown statement left open, then a comment over two lines",
                   a + s + "\"\" ECU\nXX_ \"note\n" + comment, {"BO 100 A 8: S", commentFact}, {quoteWarning(3)});
    addLineEndRows("inch unit written as a lone quote",
                   a + m + " SG_ L : 0|8@1+ (1,0) [0|255] \"\"\" ECU\n" + comment,
                   {"BO 100 A 8: M L", "UNIT A.M: in", commentFact}, {quoteWarning(3)});
    // The unit ends at its second quote and reads 5. The third quote, after ft, opens a string
    // that the line does not close, and the signal stays.
    addLineEndRows("unit holding an unescaped quote",
                   a + m + " SG_ L : 0|8@1+ (1,0) [0|255] \"5\" ft\" ECU\n" + comment,
                   {"BO 100 A 8: M L", "UNIT A.L: 5", "UNIT A.M: in", commentFact}, {quoteWarning(3)});
    // Sound neighbours.
    addLineEndRows("unit with an escaped quote",
                   a + m + " SG_ L : 0|8@1+ (1,0) [0|255] \"in\\\"\" ECU\n" + comment,
                   {"BO 100 A 8: M L", "UNIT A.L: in\"", "UNIT A.M: in", commentFact}, {});
    addLineEndRows("closed unit, then a comment over two lines", a + s + "\"km/h\" ECU\n" + comment,
                   {"BO 100 A 8: S", "UNIT A.S: km/h", commentFact}, {});
    addLineEndRows("unknown statement with a closed quote, then a comment over two lines",
                   a + s + "\"\" ECU\nXX_ \"note\" x\n" + comment, {"BO 100 A 8: S", commentFact}, {});
}

// Open units neither pair up nor halve the file.
void tst_CanDbcFileParser::everyOpenUnitCostsOnlyItsLine()
{
    QString text;
    QStringList expected;
    // An even number, so quotes matched across lines would pair up completely and no open one
    // would be left to notice. The identifiers end at 1999, below 2048, where warnings for
    // standard identifiers above 0x7FF would join the expected list.
    for (int i = 0; i < 2000; ++i) {
        // arg() fills both places of %1 in the name and identifier as well as the one in the
        // signal, so one number makes a message unique.
        text += QStringLiteral("BO_ %1 M%1: 8 ECU\n SG_ S%1 : 0|8@1+ (1,0) [0|255] \"km/h ECU\n").arg(i);
        expected << quoteWarning(2 * i + 2);
    }
    CanDbcFileParser p;
    QVERIFY(p.parseData(text));
    const auto msgs = p.messageDescriptions();
    QCOMPARE(msgs.size(), 2000);
    for (const CanMessageDescription &msg : msgs) {
        QCOMPARE(msg.signalDescriptions().size(), 1);
        QCOMPARE(msg.signalDescriptions().at(0).physicalUnit(), QStringLiteral("km/h ECU"));
    }
    QCOMPARE(p.warnings(), expected);
}

void tst_CanDbcFileParser::backslashIsText_data()
{
    addReadingColumns();
    const QString a = QStringLiteral("BO_ 100 A: 8 ECU\n SG_ S : 0|8@1+ (1,0) [0|255] ");
    const QStringList plain{"BO 100 A 8: S"};
    // The text holds a backslash followed by t and by n, as in a path. They must not turn into a
    // tab and a line break.
    addLineEndRows("path in a comment", a + "\"\" ECU\nCM_ BO_ 100 \"see C:\\temp\\new\";\n",
                   plain + QStringList{"CM A: see C:\\temp\\new"}, {});
    // Two backslashes stay two: a backslash does not escape another one.
    addLineEndRows("two backslashes in a comment", a + "\"\" ECU\nCM_ BO_ 100 \"a\\\\b\";\n",
                   plain + QStringList{"CM A: a\\\\b"}, {});
    // A backslash at the end of a line does not join the lines; both it and the line break belong
    // to the comment.
    addLineEndRows("backslash before the line break of a comment over two lines",
                   a + "\"\" ECU\nCM_ SG_ 100 S \"first \\\nsecond\";\n",
                   plain + QStringList{"CM A.S: first \\\nsecond"}, {});
    addLineEndRows("escaped quotes beside backslashes", a + "\"\" ECU\nCM_ BO_ 100 \"copy \\\"a\\\" to C:\\temp \\\nnow\";\n",
                   plain + QStringList{"CM A: copy \"a\" to C:\\temp \\\nnow"}, {});
    // A writer that escapes quotes only: the text a\"b is written "a\\"b".
    addLineEndRows("backslash before an escaped quote", a + "\"\" ECU\nCM_ BO_ 100 \"a\\\\\"b\";\n",
                   plain + QStringList{"CM A: a\\\"b"}, {});
    addLineEndRows("backslash in a unit", a + "\"m\\s\" ECU\n", plain + QStringList{"UNIT A.S: m\\s"}, {});
    addLineEndRows("backslash in a value text", a + "\"\" ECU\nVAL_ 100 S 1 \"on\\off\" ;\n",
                   plain + QStringList{"VAL A.S 1: on\\off"}, {});
    // Sound neighbour: an escaped quote stands for a quote, over lines as well.
    addLineEndRows("escaped quotes", a + "\"\" ECU\nCM_ BO_ 100 \"say \\\"hi\\\"\nand \\\"bye\\\"\";\n",
                   plain + QStringList{"CM A: say \"hi\"\nand \"bye\""}, {});
}

void tst_CanDbcFileParser::unreadableMessageCostsOnlyItself_data()
{
    addReadingColumns();
    const QString good = QStringLiteral("VERSION \"\"\nBO_ 100 Good: 8 ECU\n SG_ G : 0|8@1+ (1,0) [0|255] \"\" ECU\n");
    // Both signals are well formed, so they are lost because of their header and not for a fault
    // of their own.
    const QString its = QStringLiteral(" SG_ B1 : 0|8@1+ (1,0) [0|255] \"\" ECU\n SG_ B2 : 8|8@1+ (1,0) [0|255] \"\" ECU\n");
    const QString after = QStringLiteral("BO_ 102 After: 8 ECU\n SG_ A : 0|8@1+ (1,0) [0|255] \"\" ECU\n");
    const QStringList kept{"BO 100 Good 8: G", "BO 102 After 8: A"};
    const QStringList warned{"Line 4: unreadable BO_ line skipped with the 2 SG_ lines of its message"};
    QTest::newRow("size 256") << good + "BO_ 101 Bad: 256 ECU\n" + its + after << kept << warned;
    QTest::newRow("identifier 2^32") << good + "BO_ 4294967296 Bad: 8 ECU\n" + its + after << kept << warned;
    QTest::newRow("hex identifier") << good + "BO_ 0x65 Bad: 8 ECU\n" + its + after << kept << warned;
    QTest::newRow("quoted name") << good + "BO_ 101 \"Bad\": 8 ECU\n" + its + after << kept << warned;
    QTest::newRow("no colon") << good + "BO_ 101 Bad 8 ECU\n" + its + after << kept << warned;
    // Nothing readable stands before it, yet the text is accepted because a message follows. The
    // warning uses the singular for one line.
    QTest::newRow("first in the file, one SG_ line")
        << "BO_ 101 Bad: 256 ECU\n SG_ B : 0|8@1+ (1,0) [0|255] \"\" ECU\n" + after << QStringList{"BO 102 After 8: A"}
        << QStringList{"Line 1: unreadable BO_ line skipped with the 1 SG_ line of its message"};
    QTest::newRow("statements about it")
        << good + "BO_ 101 Bad: 256 ECU\n" + its + after + "CM_ SG_ 101 B1 \"lost\";\n" << kept
        << warned + QStringList{"Line 9: statement for unknown message 101 skipped"};
    // Sound neighbours.
    QTest::newRow("without SG_ lines") << good + "BO_ 101 Bad: 256 ECU\n" + after << kept
                                       << QStringList{"Line 4: unreadable BO_ line skipped"};
    // The same signals under a readable header load in full, which shows that the rows above fail
    // for the header alone.
    QTest::newRow("readable between them")
        << good + "BO_ 101 Mid: 64 ECU\n" + its + after << kept + QStringList{"BO 101 Mid 64: B1 B2"} << QStringList();
}

// The parser needs no window, so a core application without a GUI is enough. The moc output is
// included after the class because Q_OBJECT stands in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CanDbcFileParser)
#include "tst_candbcfileparser.moc"
