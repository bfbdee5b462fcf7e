/*
 * Loads DBC files and texts through CanDBC and checks what its queries then return: messages,
 * signals, attributes, periods, value tables, errors and warnings. A test sets the encoding first,
 * loads from a path or from bytes in memory, and then looks messages up by an index that follows
 * the identifiers. Many expectations rest on two rules checked here: a failed load leaves the
 * former content in place, and 20 is the number given for an attribute that is absent or no
 * number. Checks on outside test data are skipped when it is absent.
 */
#include "candbc.h"

#include <QFile>
#include <QTest>

class tst_CanDBC : public QObject
{
    Q_OBJECT

private:
    // The directory is joined to the slash as a string literal, so TEST_DATA_DIR must be defined
    // as a quoted string.
    static QString path(const char *name) { return QStringLiteral(TEST_DATA_DIR "/") + QLatin1String(name); }
    // A file of the outside test data; empty when that is absent.
    static QString corpusFile(const char *name)
    {
        const QString file = QStringLiteral(BREVANT_TESTDATA_DIR "/dbc/") + QLatin1String(name);
        return QFile::exists(file) ? file : QString();
    }
    // The names come in index order, which is by identifier and not by place in the file, so
    // expected lists must be written in that order.
    static QStringList messageNames(const CanDBC &db)
    {
        QStringList names;
        for (int i = 0; i < db.messageCount(); ++i)
            names << db.message(i).name();
        return names;
    }

private slots:
    // Qt Test runs a slot once for each row of the slot with the same name plus _data, so the two
    // names must be changed together.
    void loadFailsWithoutValidEncoding_data();
    void loadFailsWithoutValidEncoding();
    void failedLoadKeepsPreviousContent_data();
    void failedLoadKeepsPreviousContent();
    void attributesWhateverTheLineEnds_data();
    void attributesWhateverTheLineEnds();
    void messageIndexesFollowIdentifiers();
    void signalIndexesFollowNames();
    void messageAttributes_data();
    void messageAttributes();
    void signalAttributes();
    void periodFromTheFile_data();
    void periodFromTheFile();
    void attributeStatementsReadWithTheRest_data();
    void attributeStatementsReadWithTheRest();
    void defaultIsKeptOnce();
    void valueDescriptions();
    void extendedIdentifiers();
    void encodings_data();
    void encodings();
    void pseudoMessageStatementsStayOffRealMessages_data();
    void pseudoMessageStatementsStayOffRealMessages();
    void signalPastItsMessageWarns();
    void laterOfStandardAndExtendedIsKept();
};

void tst_CanDBC::loadFailsWithoutValidEncoding_data()
{
    QTest::addColumn<QString>("encoding");
    // A null string, unlike an empty one, tells the test not to call setEncoding() at all.
    QTest::newRow("never set") << QString();
    QTest::newRow("lower case utf-8") << "utf-8";
    QTest::newRow("UTF-8") << "UTF-8";
    QTest::newRow("ansi") << "ansi";
}

void tst_CanDBC::loadFailsWithoutValidEncoding()
{
    QFETCH(QString, encoding);
    CanDBC db;
    if (!encoding.isNull())
        db.setEncoding(encoding);
    // The same file loads with "Utf-8" in the tests below, so the encoding is what fails here. Its
    // spelling counts, case included: neither "utf-8" nor "UTF-8" will do.
    QVERIFY(!db.load(path("order.dbc")));
    QCOMPARE(db.messageCount(), 0);
}

void tst_CanDBC::failedLoadKeepsPreviousContent_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("reason"); // how the error starts
    QTest::newRow("missing file") << path("nosuch.dbc") << "Utf-8" << "The file cannot be opened: ";
    // The expected start stops before the verb, so the row holds whether opening or reading is the
    // step that the error names.
    QTest::newRow("a directory") << QStringLiteral(TEST_DATA_DIR) << "Utf-8" << "The file cannot be ";
    QTest::newRow("rejected text") << path("sg_before_bo.dbc") << "Utf-8"
                                   << "Line 3: SG_ line without a readable BO_ line before it";
    QTest::newRow("only an unreadable message") << path("only_bad_bo.dbc") << "Utf-8"
                                                << "Line 3: unreadable BO_ line; the text has no readable message";
    QTest::newRow("empty file") << path("empty.dbc") << "Utf-8" << "The text is empty";
    // The file is a good one, loaded with "Utf-8" in other tests; the lower-case name alone makes
    // this load fail.
    QTest::newRow("bad encoding") << path("realworld.dbc") << "utf-8" << "Unknown text encoding \"utf-8\"";
    // Read without a fault, but with nothing to use: a failed load as well.
    QTest::newRow("no messages") << path("nomessages.dbc") << "Utf-8" << "The file describes no message";
    QTest::newRow("plain text") << path("notadbc.dbc") << "ANSI" << "The file describes no message";
    // The path is empty when the outside data is absent, and the test skips the row by that.
    QTest::newRow("only independent signals") << corpusFile("issue_62.dbc") << "Utf-8"
                                              << "The file describes no message";
}

void tst_CanDBC::failedLoadKeepsPreviousContent()
{
    QFETCH(QString, second);
    QFETCH(QString, encoding);
    QFETCH(QString, reason);
    if (second.isEmpty())
        QSKIP("outside test data absent; set BREVANT_TESTDATA_DIR to run this check");
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY(db.load(path("order.dbc")));
    // Kept to compare the address later: content that was rebuilt with equal values would still
    // leave callers holding a dangling pointer.
    const MessageInfo *before = db.messageInfo(1);
    // Changed after the good load, so the checks below also show that setting another encoding
    // leaves the loaded content alone.
    db.setEncoding(encoding);
    QVERIFY(!db.load(second));
    QVERIFY2(db.errorString().startsWith(reason), qPrintable(db.errorString()));
    QCOMPARE(messageNames(db), QStringList({"First", "Second", "Third"}));
    QCOMPARE(db.messageInfo(1), before); // pointers stay valid
    bool found = false;
    QCOMPARE(db.valueDescriptions(0x200, &found).value("Mode").value(2), QStringLiteral("Auto"));
    QVERIFY(found);
    // 100 is the file's own value. Had the attributes been lost, the answer would be 20.
    QCOMPARE(db.messageAttributeInt(0, "GenMsgCycleTime"), 100);
}

void tst_CanDBC::attributesWhateverTheLineEnds_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("CR") << QByteArray("\r");
}

// The attribute lines are found at every kind of line end, as the reader finds the statements.
void tst_CanDBC::attributesWhateverTheLineEnds()
{
    QFETCH(QByteArray, lineEnd);
    QFile f(path("order.dbc"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file is rewritten in memory with the row's line end, so one file serves the three rows;
    // for LF the text stays as it is.
    const QByteArray text = f.readAll().replace('\n', lineEnd);
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY2(db.loadData(text), qPrintable(db.errorString()));
    QCOMPARE(messageNames(db), QStringList({"First", "Second", "Third"}));
    QCOMPARE(db.messageAttributeInt(0, "GenMsgCycleTime"), 100);
    // Text values keep their quotes as part of the value, so whoever shows them must strip these.
    QCOMPARE(db.messageInfo(1)->attributes.value("GenMsgSendType"), QStringLiteral("\"Cyclic if active\""));
    QCOMPARE(db.messageAttributeInt(2, "GenMsgCycleTime"), 55);
    QCOMPARE(db.messageInfo(2)->signalMap.value("A").attributes.value("GenSigStartValue"), QStringLiteral("7"));
}

void tst_CanDBC::messageIndexesFollowIdentifiers()
{
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY(db.load(path("order.dbc")));
    QCOMPARE(db.messageCount(), 3);
    // Indexes rise with the identifier, so 0x100, 0x200 and 0x300 get 0, 1 and 2.
    QCOMPARE(db.messageId(0), 0x100u);
    QCOMPARE(db.messageId(1), 0x200u);
    QCOMPARE(db.messageId(2), 0x300u);
    QCOMPARE(db.messageInfo(2)->id, 0x300u);
    QCOMPARE(db.messageInfo(2)->desc.name(), QStringLiteral("Third"));
    QCOMPARE(db.indexOfMessageById(0x300), 2);
    QCOMPARE(db.indexOfMessageById(0x200), 1);
    // An unknown identifier gives 0, which is also the index of the first message. The result
    // alone cannot tell the two apart, so hasMessage() has to be asked first.
    QCOMPARE(db.indexOfMessageById(0x400), 0);
    QVERIFY(db.hasMessage(0x300));
    QVERIFY(!db.hasMessage(0x400));
    QCOMPARE(db.indexOfMessage("Second"), 1);
    // Names are compared with case, and an unknown name gives 0 just as an unknown identifier
    // does.
    QCOMPARE(db.indexOfMessage("second"), 0);
    QCOMPARE(db.message(0).transmitter(), QStringLiteral("ECU"));
    QCOMPARE(db.message(1).size(), quint8(4));
}

void tst_CanDBC::signalIndexesFollowNames()
{
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY(db.load(path("order.dbc")));
    const int third = db.indexOfMessageById(0x300);
    QCOMPARE(db.signalCount(third), 3);
    // Signals are sorted by name with upper case first, as in the character codes: "A" is 65, "a"
    // 97 and "b" 98. Two names that differ in case alone are two signals.
    QCOMPARE(db.signal(third, 0).name(), QStringLiteral("A"));
    QCOMPARE(db.signal(third, 1).name(), QStringLiteral("a"));
    QCOMPARE(db.signal(third, 2).name(), QStringLiteral("b"));
    // Ties the index to the right signal and not just to the right name.
    QCOMPARE(db.signal(third, 0).startBit(), quint16(8));
    // The description keeps file order for the panel's rows.
    QCOMPARE(db.message(third).signalDescriptions().first().name(), QStringLiteral("b"));
}

void tst_CanDBC::messageAttributes_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("text");
    QTest::newRow("integer") << 0x100u << "GenMsgCycleTime" << 100 << "100";
    // The text is no number, so the integer query falls back to 20 while the stored value stays
    // readable, quotes included.
    QTest::newRow("quoted text gives 20") << 0x200u << "GenMsgCycleTime" << 20 << "\"fast\"";
    QTest::newRow("blank before ; keeps the last digit") << 0x300u << "GenMsgCycleTime" << 55 << "55";
    QTest::newRow("quoted text with blanks stays whole") << 0x200u << "GenMsgSendType" << 20
                                                         << "\"Cyclic if active\"";
    // An attribute that is not there gives the same 20, so the integer cannot show whether the
    // file had a value; the stored text can.
    QTest::newRow("absent attribute") << 0x100u << "GenMsgSendType" << 20 << QString();
}

void tst_CanDBC::messageAttributes()
{
    QFETCH(uint, id);
    QFETCH(QString, name);
    QFETCH(int, expected);
    QFETCH(QString, text);
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY(db.load(path("order.dbc")));
    const int index = db.indexOfMessageById(id);
    QCOMPARE(db.messageAttributeInt(index, name), expected);
    QCOMPARE(db.messageInfo(index)->attributes.value(name), text);
    // The four-field line and the line with an unreadable identifier add nothing.
    QCOMPARE(db.messageInfo(index)->attributes.size(), id == 0x200u ? 2 : 1);
}

void tst_CanDBC::signalAttributes()
{
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY(db.load(path("order.dbc")));
    const MessageInfo *info = db.messageInfo(db.indexOfMessageById(0x300));
    QCOMPARE(info->signalMap.size(), 3); // "Nope" is not added
    QCOMPARE(info->signalMap.value("A").attributes.value("GenSigStartValue"), QStringLiteral("7"));
    // The value given to "A" must not reach "a": signal names in attribute statements are matched
    // with case too.
    QVERIFY(info->signalMap.value("a").attributes.isEmpty());

    // A second good load replaces the content, so info, which points into the first one, is not
    // used after this line.
    QVERIFY(db.load(path("realworld.dbc")));
    QCOMPARE(db.messageAttributeInt(db.indexOfMessageById(0x18FEF100), "GenMsgCycleTime"), 10);
    QCOMPARE(db.messageAttributeInt(db.indexOfMessageById(0x123), "GenMsgCycleTime"), 50);
}

void tst_CanDBC::periodFromTheFile_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<int>("own");   // message 0x100
    QTest::addColumn<int>("other"); // message 0x200, never given a value of its own
    // Tells the reader that the attribute belongs to messages. The last row says SG_ instead, and
    // the same default then no longer counts for a message.
    const QByteArray def = "BA_DEF_ BO_  \"GenMsgCycleTime\" INT 0 10000;\n";
    const QByteArray own = "BA_ \"GenMsgCycleTime\" BO_ 256 50;\n";
    QTest::newRow("default and a value of its own")
            << def + "BA_DEF_DEF_  \"GenMsgCycleTime\" 100;\n" + own << 50 << 100;
    QTest::newRow("default only") << def + "BA_DEF_DEF_  \"GenMsgCycleTime\" 100;\n" << 100 << 100;
    // The order in the file does not matter: a default read after the value 50 does not replace
    // it, and message 0x200 still gets 100.
    QTest::newRow("default after the values") << def + own + "BA_DEF_DEF_ \"GenMsgCycleTime\" 100 ;\n" << 50 << 100;
    QTest::newRow("nothing in the file") << QByteArray() << 20 << 20;
    QTest::newRow("definition without default") << def + own << 50 << 20;
    // Most tools write 0 for messages that are not sent cyclically.
    QTest::newRow("default 0 is no period") << def + "BA_DEF_DEF_  \"GenMsgCycleTime\" 0;\n" + own << 50 << 20;
    QTest::newRow("default of a signal attribute")
            << "BA_DEF_ SG_  \"GenMsgCycleTime\" INT 0 10000;\nBA_DEF_DEF_  \"GenMsgCycleTime\" 100;\n" + own
            << 50 << 20;
}

void tst_CanDBC::periodFromTheFile()
{
    QFETCH(QByteArray, attributes);
    QFETCH(int, own);
    QFETCH(int, other);
    // The statements use decimal identifiers: 256 is 0x100 and 512 is 0x200, by which the messages
    // are looked up below.
    const QByteArray text = "VERSION \"\"\n\nBU_: N\n\n"
                            "BO_ 256 Own: 8 N\n SG_ A : 0|8@1+ (1,0) [0|255] \"\" N\n\n"
                            "BO_ 512 Other: 8 N\n SG_ B : 0|8@1+ (1,0) [0|255] \"\" N\n\n"
            + attributes;
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY(db.loadData(text));
    QCOMPARE(db.messagePeriodMs(db.indexOfMessageById(0x100)), own);
    QCOMPARE(db.messagePeriodMs(db.indexOfMessageById(0x200)), other);
}

void tst_CanDBC::attributeStatementsReadWithTheRest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("facts");

    // Messages A (100) and B (200), then the statements under test from line 9.
    const QByteArray head = "VERSION \"\"\nBU_: ECU\n"
                            "BO_ 100 A: 8 ECU\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" ECU\n"
                            "BO_ 200 B: 8 ECU\n SG_ T : 0|8@1+ (1,0) [0|255] \"\" ECU\n"
                            "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\nBA_DEF_ SG_ \"SigDesc\" STRING;\n";
    // Stands after the statements under test, so a quote they left open or a statement read too
    // far would swallow this comment.
    const QByteArray tail = "\nCM_ SG_ 200 T \"after\";\n";
    // What the test reports when the statements set nothing: no attribute lines, and the fallback
    // period for both messages.
    const QStringList none{"period A=20", "period B=20"};

    struct Row { const char *name; QByteArray statements; QStringList facts; };
    // The facts are spelled as the test builds them: "A Desc=..." for a message, "A.S SigDesc=..."
    // for a signal, "period A=..." for the period. Attribute lines inside a quoted text have their
    // name in parentheses, since a quote there would end the text. In the row without a value, the
    // broken statement for 100 is dropped and the one for 200 right after it still counts.
    const Row rows[] = {
        // What a line-by-line reading cuts, misses or makes up.
        {"message text over two lines", "BA_ \"Desc\" BO_ 100 \"two\nlines\";",
         none + QStringList{"A Desc=\"two\nlines\""}},
        {"signal text over two lines", "BA_ \"SigDesc\" SG_ 100 S \"two\nlines\";",
         none + QStringList{"A.S SigDesc=\"two\nlines\""}},
        {"default text over two lines", "BA_DEF_DEF_ \"Desc\" \"two\nlines\";",
         none + QStringList{"A Desc=\"two\nlines\"", "B Desc=\"two\nlines\""}},
        {"message text holding an attribute line",
         "BA_ \"Desc\" BO_ 100 \"Note:\nBA_ (GenMsgCycleTime) BO_ 100 7;\nend\";",
         none + QStringList{"A Desc=\"Note:\nBA_ (GenMsgCycleTime) BO_ 100 7;\nend\""}},
        {"statement over two lines", "BA_ \"GenMsgCycleTime\" BO_ 100\n  10;",
         {"A GenMsgCycleTime=10", "period A=10", "period B=20"}},
        {"statement over four lines", "BA_ \"GenMsgCycleTime\" BO_\n 100\n 10\n;",
         {"A GenMsgCycleTime=10", "period A=10", "period B=20"}},
        {"signal statement over two lines", "BA_ \"SigDesc\" SG_ 100\n S \"x\";",
         none + QStringList{"A.S SigDesc=\"x\""}},
        {"default over two lines", "BA_DEF_DEF_ \"GenMsgCycleTime\"\n 50;",
         {"A GenMsgCycleTime=50", "B GenMsgCycleTime=50", "period A=50", "period B=50"}},
        {"after a comment on its line", "CM_ BO_ 100 \"x\"; BA_ \"GenMsgCycleTime\" BO_ 100 5;",
         {"A GenMsgCycleTime=5", "period A=5", "period B=20"}},
        {"two on one line", "BA_ \"GenMsgCycleTime\" BO_ 100 5; BA_ \"GenMsgCycleTime\" BO_ 200 6;",
         {"A GenMsgCycleTime=5", "B GenMsgCycleTime=6", "period A=5", "period B=6"}},
        {"definition and default on one line", "BA_DEF_ BO_ \"Mode\" STRING; BA_DEF_DEF_ \"Mode\" \"auto\";",
         none + QStringList{"A Mode=\"auto\"", "B Mode=\"auto\""}},
        {"attribute line inside a comment", "CM_ BO_ 100 \"Sent every\nBA_ (GenMsgCycleTime) BO_ 100 7;\nms\";",
         none},
        {"default line inside a comment", "CM_ BO_ 100 \"Defaults:\nBA_DEF_DEF_ (GenMsgCycleTime) 7;\nend\";",
         none},
        {"attribute line inside a value text", "VAL_ 100 S 0 \"off,\nBA_ (GenMsgCycleTime) BO_ 100 7;\" 1 \"on\";",
         none},
        // Their plain neighbours.
        {"number", "BA_ \"GenMsgCycleTime\" BO_ 100 10;", {"A GenMsgCycleTime=10", "period A=10", "period B=20"}},
        {"blank before ; and tabs", "BA_\t\"GenMsgCycleTime\"\tBO_\t100\t10 ;",
         {"A GenMsgCycleTime=10", "period A=10", "period B=20"}},
        {"one-line text", "BA_ \"Desc\" BO_ 100 \"one line\";", none + QStringList{"A Desc=\"one line\""}},
        {"text with escaped quotes, as written", "BA_ \"Desc\" BO_ 100 \"say \\\"hi\\\"\";",
         none + QStringList{"A Desc=\"say \\\"hi\\\"\""}},
        {"signal number", "BA_ \"SigDesc\" SG_ 100 S 3;", none + QStringList{"A.S SigDesc=3"}},
        {"default and an own value", "BA_DEF_DEF_ \"GenMsgCycleTime\" 50;\nBA_ \"GenMsgCycleTime\" BO_ 100 10;",
         {"A GenMsgCycleTime=10", "B GenMsgCycleTime=50", "period A=10", "period B=50"}},
        {"later value replaces", "BA_ \"GenMsgCycleTime\" BO_ 100 10;\nBA_ \"GenMsgCycleTime\" BO_ 100 30;",
         {"A GenMsgCycleTime=30", "period A=30", "period B=20"}},
        {"default of a signal attribute", "BA_DEF_DEF_ \"SigDesc\" \"s\";", none},
        {"default of a network attribute", "BA_DEF_ \"BusType\" STRING;\nBA_DEF_DEF_ \"BusType\" \"CAN\";", none},
        {"network, node and variable values",
         "BA_ \"BusType\" \"two\nlines\";\nBA_ \"N\" BU_ ECU 3;\nBA_ \"V\" EV_ X 3;", none},
        {"statement without its value", "BA_ \"GenMsgCycleTime\" BO_ 100\nBA_ \"GenMsgCycleTime\" BO_ 200 6;",
         {"B GenMsgCycleTime=6", "period A=20", "period B=6"}},
        {"unknown message and signal", "BA_ \"GenMsgCycleTime\" BO_ 300 6;\nBA_ \"SigDesc\" SG_ 100 Nope 3;", none},
        {"unquoted name", "BA_ GenMsgCycleTime BO_ 100 6;", none},
    };
    const struct { const char *name; QByteArray end; } lineEnds[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};
    for (const auto &lineEnd : lineEnds) {
        for (const Row &row : rows) {
            // A copy, because the expected texts are rewritten for each kind of line end.
            QStringList facts = row.facts;
            // Line ends inside a quoted text are kept as the file has them: with CR LF the value
            // expected for "two\nlines" is "two\r\nlines".
            facts.replaceInStrings("\n", QString::fromLatin1(lineEnd.end));
            // The test sorts what it finds as well, so the rows may list their facts in any order.
            // Sorting comes after the replacement, which can change the order.
            facts.sort();
            QTest::addRow("%s, %s", row.name, lineEnd.name)
                << QByteArray(head + row.statements + tail).replace("\n", lineEnd.end) << facts;
        }
    }
}

// Attribute statements are read by the one reader of every statement: their
// texts may span lines, a statement may span lines or share one, and what
// only looks like an attribute inside another statement's text sets nothing.
void tst_CanDBC::attributeStatementsReadWithTheRest()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, facts);
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY2(db.loadData(text), qPrintable(db.errorString()));
    QCOMPARE(messageNames(db), QStringList({"A", "B"}));
    QStringList got;
    for (int i = 0; i < db.messageCount(); ++i) {
        const MessageInfo *info = db.messageInfo(i);
        // Own values and defaults together, with duplicates removed, so an attribute that has both
        // gives one line. messageAttribute() then picks the own value: with a default of 50 and 10
        // for A, the lines are A=10 and B=50.
        QStringList names = info->attributes.keys() + db.messageAttributeDefaults().keys();
        names.removeDuplicates();
        for (const QString &name : names)
            got << info->desc.name() + " " + name + "=" + db.messageAttribute(i, name);
        // Signals are listed with the values stored on them alone, so a signal default adds no
        // line.
        for (auto sig = info->signalMap.cbegin(); sig != info->signalMap.cend(); ++sig) {
            for (auto a = sig->attributes.cbegin(); a != sig->attributes.cend(); ++a)
                got << info->desc.name() + "." + sig.key() + " " + a.key() + "=" + a.value();
        }
        got << QStringLiteral("period %1=%2").arg(info->desc.name()).arg(db.messagePeriodMs(i));
    }
    got.sort();
    QCOMPARE(got, facts);
    // The statement after them is read as well, and nothing was a quote left open.
    QCOMPARE(db.signal(db.indexOfMessageById(200), 0).comment(), QStringLiteral("after"));
    // Holds for every row, also those whose statement is dropped for an unknown message, a missing
    // value or an unquoted name: dropping them raises no warning.
    QCOMPARE(db.warnings(), QStringList());
}

// A default is kept once, for every message without a value of its own,
// not copied into each of them.
void tst_CanDBC::defaultIsKeptOnce()
{
    QByteArray text = "BU_: N\n";
    // Messages count from 1 and attributes from 0, so identifier 3 sits at index 2 and the loop
    // below has to compare identifiers, not indexes.
    for (int i = 1; i <= 50; ++i)
        text += "BO_ " + QByteArray::number(i) + " M" + QByteArray::number(i) + ": 8 N\n";
    for (int i = 0; i < 50; ++i)
        text += "BA_DEF_DEF_ \"Attr" + QByteArray::number(i) + "\" " + QByteArray::number(i) + ";\n";
    text += "BA_ \"Attr7\" BO_ 3 70;\n";
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY(db.loadData(text));
    QCOMPARE(db.messageCount(), 50);
    QCOMPARE(db.messageAttributeDefaults().size(), 50);
    for (int i = 0; i < db.messageCount(); ++i) {
        const bool isOwn = db.messageId(i) == 3;
        // The stored attributes hold own values alone. Copied defaults would show here as 50 keys
        // in each message.
        QCOMPARE(db.messageInfo(i)->attributes.keys(), isOwn ? QStringList{"Attr7"} : QStringList());
        QCOMPARE(db.messageAttributeInt(i, "Attr7"), isOwn ? 70 : 7);
        // The last default in the text reaches each message through the lookup, without being
        // stored on it.
        QCOMPARE(db.messageAttribute(i, "Attr49"), QStringLiteral("49"));
    }
}

void tst_CanDBC::valueDescriptions()
{
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY(db.load(path("order.dbc")));
    // Starts as true, so that the false below must have been written by the call.
    bool found = true;
    QVERIFY(db.valueDescriptions(0x100, &found).isEmpty());
    QVERIFY(!found);
    const auto tables = db.valueDescriptions(0x200, &found);
    QVERIFY(found);
    QCOMPARE(tables.value("Mode").value(1), QStringLiteral("On"));
    // The flag is optional: a caller that needs just the tables may pass null.
    QVERIFY(db.valueDescriptions(0x200, nullptr).contains("Mode"));
}

void tst_CanDBC::extendedIdentifiers()
{
    CanDBC db;
    db.setEncoding("Utf-8");
    QVERIFY(db.load(path("realworld.dbc")));
    QCOMPARE(db.messageCount(), 3);
    QVERIFY(db.hasMessage(0x18FEF100));
    // 0x98FEF100 is 0x18FEF100 with bit 31 set, the mark of an extended identifier in a DBC file.
    // Lookups take the plain 29-bit identifier, and isExtended() carries the mark.
    QVERIFY(!db.hasMessage(0x98FEF100));
    const int index = db.indexOfMessageById(0x18FEF100);
    QCOMPARE(index, 2);
    QVERIFY(db.message(index).isExtended());
    QVERIFY(!db.message(db.indexOfMessageById(0x123)).isExtended());
}

void tst_CanDBC::encodings_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<bool>("isReadable");
    QTest::newRow("ANSI reads the GBK file") << "ANSI" << true;
    QTest::newRow("Utf-8 garbles it") << "Utf-8" << false;
}

void tst_CanDBC::encodings()
{
    QFETCH(QString, encoding);
    QFETCH(bool, isReadable);
    CanDBC db;
    db.setEncoding(encoding);
    // The load succeeds in both rows: a wrong encoding garbles the texts but is no error, so a
    // caller cannot learn of it from the result.
    QVERIFY(db.load(path("gbk.dbc")));
    QCOMPARE(db.messageCount(), 1);
    const CanMessageDescription &msg = db.message(0);
    // Compared with the flag and not just required, so the Utf-8 row fails if the text should come
    // out right after all.
    QCOMPARE(msg.name() == QString::fromUtf8("车速信息"), isReadable);
    QCOMPARE(msg.transmitter() == QString::fromUtf8("整车控制器"), isReadable);
    QCOMPARE(msg.comment() == QString::fromUtf8("车速报文，周期十毫秒"), isReadable);
    QCOMPARE(db.signal(0, 0).physicalUnit() == QString::fromUtf8("公里/时"), isReadable);
    // Here the identifier is decimal, and the table is found in both rows because signal names and
    // numbers are plain ASCII.
    const auto tables = db.valueDescriptions(801, nullptr);
    QCOMPARE(tables.value("VehSpeed").value(65535) == QString::fromUtf8("无效"), isReadable);
    // Binds the readable row alone: its comment must hold no replacement character, while the
    // garbled one may or may not.
    QVERIFY(!msg.comment().contains(QChar::ReplacementCharacter) || !isReadable);

    // The bytes in memory decode the same way as the file.
    QFile file(path("gbk.dbc"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A second object, so that nothing from the load by path can stand in for what the bytes gave.
    CanDBC fromBytes;
    fromBytes.setEncoding(encoding);
    QVERIFY(fromBytes.loadData(file.readAll()));
    QCOMPARE(fromBytes.message(0).name(), msg.name());
    QCOMPARE(fromBytes.message(0).comment(), msg.comment());
}

void tst_CanDBC::pseudoMessageStatementsStayOffRealMessages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<uint>("id");
    // 0xC0000000 masked to 29 bits is 0, the identifier of a real message.
    QTest::newRow("pseudo-message 0xC0000000 beside message 0") << "pseudo_masked.dbc" << 0u;
    QTest::newRow("pseudo-message by name with a real message's identifier") << "pseudo_shared.dbc" << 5u;
}

// Independent signals belong to no frame: what the file says about them
// must not land on a message that is sent.
void tst_CanDBC::pseudoMessageStatementsStayOffRealMessages()
{
    QFETCH(QString, file);
    QFETCH(uint, id);
    CanDBC db;
    db.setEncoding("Utf-8");
    // The temporary behind qPrintable() lives until the end of the whole statement, long enough
    // for path() to copy the name.
    QVERIFY(db.load(path(qPrintable(file))));
    QCOMPARE(messageNames(db), QStringList({"Real"}));
    QCOMPARE(db.messageId(0), id);
    QCOMPARE(db.message(0).comment(), QStringLiteral("real"));
    // 20 is the fallback for an absent attribute; a cycle time taken over from the pseudo-message
    // would show as its own number.
    QCOMPARE(db.messageAttributeInt(0, "GenMsgCycleTime"), 20);
    // Signals of the pseudo-message are not merged in either: one signal stays, with its own start
    // bit and comment.
    QCOMPARE(db.signalCount(0), 1);
    QCOMPARE(db.signal(0, 0).name(), QStringLiteral("Level"));
    QCOMPARE(db.signal(0, 0).startBit(), quint16(0));
    QCOMPARE(db.signal(0, 0).comment(), QStringLiteral("real level"));
    QCOMPARE(db.messageInfo(0)->signalMap.value("Level").attributes.value("GenSigStartValue"), QStringLiteral("3"));
    bool found = false;
    const auto tables = db.valueDescriptions(id, &found);
    QVERIFY(found);
    // The list of keys is compared as a whole, so a table of an independent signal under the same
    // identifier would be noticed.
    QCOMPARE(tables.keys(), QStringList({"Level"}));
    QCOMPARE(tables.value("Level").value(1), QStringLiteral("on"));
    // What belongs to the pseudo-message is nobody's: nothing to warn about.
    QCOMPARE(db.warnings(), QStringList());
}

void tst_CanDBC::signalPastItsMessageWarns()
{
    const QString file = corpusFile("bad_message_length.dbc");
    if (file.isEmpty())
        QSKIP("outside test data absent; set BREVANT_TESTDATA_DIR to run this check");
    CanDBC db;
    db.setEncoding("Utf-8");
    // A signal that does not fit its message is no reason to refuse the file: it stays in the
    // content, and one warning names it.
    QVERIFY(db.load(file));
    QCOMPARE(db.messageCount(), 1);
    QCOMPARE(db.signalCount(0), 1);
    QCOMPARE(db.signal(0, 0).startBit(), quint16(8));
    QCOMPARE(db.warnings().size(), 1);
    QVERIFY(db.warnings().at(0).contains("Signal1"));

    // A clean load forgets the warnings; a failed one keeps them with the content.
    QVERIFY(!db.loadData(QByteArray()));
    QCOMPARE(db.warnings().size(), 1);
    QVERIFY(db.load(path("order.dbc")));
    QCOMPARE(db.warnings(), QStringList());
}

void tst_CanDBC::laterOfStandardAndExtendedIsKept()
{
    CanDBC db;
    db.setEncoding("Utf-8");
    // 2147483657 is 0x80000009: bit 31 marks the frame as extended and leaves identifier 9, the
    // same as the standard message before it.
    QVERIFY(db.loadData("BO_ 9 Std: 8 N\n SG_ a : 0|8@1+ (1,0) [0|0] \"\" N\n"
                        "BO_ 2147483657 Ext: 4 N\n SG_ b : 0|8@1+ (1,0) [0|0] \"\" N\n"));
    // One entry per identifier, whether standard or extended, so the later message takes the place
    // of the earlier one and a warning tells of it.
    QCOMPARE(db.messageCount(), 1);
    QCOMPARE(db.message(0).name(), QStringLiteral("Ext"));
    QVERIFY(db.message(0).isExtended());
    // The message is replaced as a whole: signal "a" of the standard one is not merged into it.
    QCOMPARE(db.signal(0, 0).name(), QStringLiteral("b"));
    QCOMPARE(db.warnings().size(), 1);
}

QTEST_GUILESS_MAIN(tst_CanDBC)
#include "tst_candbc.moc"
