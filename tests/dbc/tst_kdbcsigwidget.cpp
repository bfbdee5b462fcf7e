/*
 * Builds KDbcSigWidget panels on small databases and on the outside DBC files, and checks their
 * rows, their data text and their change signal. In mode 0 the rows hold editors and the data text
 * is encoded from them; in mode 1 the rows show the values decoded from frames given to
 * setFrameData. The tests reach the inner widgets by grid position and type, and
 * frameAgainstEditors closes the circle by decoding the data text again with MessageSignalDecoder.
 * initTestCase loads the two shared databases, while those of the outside files are loaded on
 * first use.
 */
#include "candbc.h"
#include "cansignalcodec.h"
#include "hextext.h"
#include "exactdoublespinbox.h"
#include "dbcvectors.h"
#include "kdbcsigwidget.h"
#include "messagesignaldecoder.h"
#include "wideintspinbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Message indexes follow the identifiers: Three 0, Empty 1, Editors 2, Tip 3,
// Wide 4, Dup 5, Mux 6, Keyed 7.
const char *const fixture = R"(VERSION ""
BO_ 256 Three: 8 N
 SG_ A : 0|8@1+ (1,0) [0|255] "" N
 SG_ B : 8|16@1+ (0.1,0) [0|6553.5] "km/h" N
 SG_ C : 24|8@1- (1,0) [0|0] "" N
BO_ 257 Empty: 8 N
BO_ 258 Editors: 8 N
 SG_ Mode : 0|8@1+ (1,0) [0|2] "" N
 SG_ MinOne : 8|4@1+ (1,0) [1|10] "" N
 SG_ Fine : 16|16@1+ (0.05,0) [0|100] "" N
 SG_ Tiny : 32|16@1+ (1e-05,0) [0|0.6] "" N
 SG_ Neg : 48|8@1- (1,0) [0|0] "" N
BO_ 259 Tip: 8 N
 SG_ Speed : 8|16@1+ (0.1,0) [0|250] "km/h" N
BO_ 260 Wide: 8 N
 SG_ U64 : 0|64@1+ (1,0) [0|0] "" N
BO_ 261 Dup: 8 N
 SG_ X : 0|8@1+ (1,0) [0|3] "" N
BO_ 262 Mux: 8 N
 SG_ Sel M : 0|8@1+ (1,0) [0|255] "" N
 SG_ A1 m1 : 8|8@1+ (1,0) [0|255] "" N
 SG_ A2 m2 : 8|8@1+ (1,0) [0|255] "" N
BO_ 263 Keyed: 8 N
 SG_ K : 0|8@1+ (0.5,10) [10|20] "" N
VAL_ 258 Mode 2 "B" 0 "A" 1 "C" ;
VAL_ 263 K 0 "lo" 3 "mid" 20 "hi" ;
VAL_ 261 X 0 "same" 1 "same" 3 "other" ;
)";

// The first grid layout found in the panel holds the signal rows: column 0 the name, 1 the editor
// or value, 2 the unit and range. The helpers below address widgets by those positions, so a
// change of the panel's layout has to be followed here.
QGridLayout *grid(const KDbcSigWidget &panel)
{
    return panel.findChild<QGridLayout *>();
}

QWidget *cell(const KDbcSigWidget &panel, int row, int column)
{
    QLayoutItem *item = grid(panel)->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// An empty position, or one with another widget such as an editor, gives a marker text instead of
// a crash, so a failed comparison shows what was wrong and rowOf simply passes over that row.
QString cellText(const KDbcSigWidget &panel, int row, int column)
{
    auto *label = qobject_cast<QLabel *>(cell(panel, row, column));
    return label ? label->text() : QStringLiteral("<no label>");
}

int rowOf(const KDbcSigWidget &panel, const QString &signal)
{
    for (int row = 0; row < grid(panel)->rowCount(); ++row) {
        if (cellText(panel, row, 0) == signal)
            return row;
    }
    return -1;
}

// Finds a button by its exact text. The expand button shows only an icon, so the tests ask for it
// with a null QString; the other one they use is found by its caption.
QPushButton *button(const KDbcSigWidget &panel, const QString &text)
{
    const auto buttons = panel.findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

bool showsPlus(const KDbcSigWidget &panel)
{
    // The plus sign's upright stroke crosses (15, 12); the minus sign has none.
    const QImage image = button(panel, QString())->icon().pixmap(30, 30).toImage();
    return image.pixelColor(15, 12).alpha() > 128;
}

// Gives lower-case hex with a blank between bytes and none at the end, as the editor panel writes
// its data text. A text set by setFrameData ends in one more blank, which the callers add
// themselves.
QString spaced(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// Types text into a spin box as a user would: select all, type, Enter.
void typeInto(QWidget *editor, const QString &text)
{
    editor->setFocus();
    // The selection is what makes the typed text replace the old value; otherwise the digits would
    // be added to those already there. Enter then ends the edit.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Enter);
}

// Sends one wheel notch upwards, 120 in Qt's units, straight to the widget, whether or not it has
// focus. sendEvent returns after the event is handled, so callers can check the result at once.
void wheel(QWidget *w)
{
    QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

using Vector = DbcVector;


bool isLabel(const QString &value) { return value.startsWith('"'); }
QString labelText(const QString &value) { return value.mid(1, value.size() - 2); }

bool isMultiplexed(const CanMessageDescription &m)
{
    for (const CanSignalDescription &s : m.signalDescriptions()) {
        if (s.multiplexState() != CanBus::MultiplexState::None)
            return true;
    }
    return false;
}

// Sets a signal's editor: a combo box by its item text, a spin box by its value.
bool setEditor(KDbcSigWidget &panel, const QString &signal, const QString &value)
{
    // The result tells whether the value was taken, read back from the editor: a spin box clamps a
    // value outside its range and a double box rounds to its decimals, so 7.26 in a box with one
    // decimal would return false. A combo text that is not listed gives index -1, which clears the
    // selection, and false as well.
    QWidget *editor = cell(panel, rowOf(panel, signal), 1);
    if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        const int item = combo->findText(value);
        combo->setCurrentIndex(item);
        return item >= 0;
    }
    if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        spin->setValue(value.toInt());
        return spin->value() == value.toInt();
    }
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
        spin->setValue(value.toDouble());
        return spin->value() == value.toDouble();
    }
    return false;
}

// Decodes the panel's data text with the monitor's decoder: every signal it
// finds sent must have an enabled editor showing the decoded value, every
// other signal a disabled one. Empty when all agree.
QString frameAgainstEditors(const KDbcSigWidget &panel, const CanDBC &d, int index)
{
    const CanMessageDescription &msg = d.message(index);
    bool found = false;
    // The decoder gets the address of this local table set, so it has to be declared before the
    // decoder and live as long. For a message without value tables found stays false and the
    // decoder gets null.
    const auto tables = d.valueDescriptions(d.messageId(index), &found);
    MessageSignalDecoder decoder;
    decoder.setMessage(msg, found ? &tables : nullptr);
    const QByteArray bytes = hexTextToBytes(panel.dataText());
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    decoder.decode(data, int(bytes.size()));
    const QList<CanSignalDescription> &sigs = msg.signalDescriptions();
    for (int i = 0; i < sigs.size(); ++i) {
        const QString name = sigs[i].name();
        QWidget *editor = cell(panel, rowOf(panel, name), 1);
        if (!editor)
            return name + ": no editor";
        // isActive follows the switch values in the frame itself, so this compares what the
        // editors offer with what a receiver would see as sent.
        if (editor->isEnabled() != decoder.isActive(i))
            return name + QStringLiteral(": editor enabled %1, sent %2").arg(editor->isEnabled()).arg(decoder.isActive(i));
        if (!decoder.isActive(i))
            continue;
        // A combo box is compared by text, since the decoder shows the label of the raw value, or
        // the number when the table has no entry for it.
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            if (combo->currentText() != decoder.text(i))
                return name + ": shows " + combo->currentText() + ", decodes " + decoder.text(i);
            continue;
        }
        double shown = 0;
        if (auto *spin = qobject_cast<QSpinBox *>(editor))
            shown = spin->value();
        else if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor))
            shown = spin->value();
        else
            return name + ": unexpected editor";
        const double decoded = CanSignalCodec::decode(sigs[i], data, int(bytes.size()));
        // A 32-bit IEEE field holds the shown value as the nearest float.
        const bool isSame = sigs[i].dataFormat() == CanBus::DataFormat::Float
                ? float(decoded) == float(shown)
                : std::abs(decoded - shown) <= 1e-9 * std::max(1.0, std::abs(shown));
        if (!isSame)
            return name + QStringLiteral(": shows %1, decodes %2").arg(shown).arg(decoded);
    }
    return QString();
}

} // namespace

class tst_KDbcSigWidget : public QObject
{
    Q_OBJECT

private:
    // Loaded once from the fixture text and shared by the tests, which address its messages by
    // index, so a new message has to get an id above the present ones to leave those indexes
    // alone.
    CanDBC db;
    CanDBC branchesDb; // Branches 0, Nested 1
    // Holds the fixture file, which panelOutlivesAReloadedDatabase loads a second time, and that
    // test's smaller file; Qt removes the directory with the test object.
    QTemporaryDir dir;
    // Databases of the outside files, kept after their first load because several tests and many
    // rows use the same file. The map owns them; panels and callers only borrow the pointers.
    std::map<QString, std::unique_ptr<CanDBC>> corpus;

    CanDBC *corpusDb(const QString &file);
    int corpusIndex(const Vector &v);
    // A QSKIP in a helper would only leave the helper: callers skip themselves.
    static bool hasCorpus() { return QFile::exists(dbcCorpusDir() + "/dbc-vectors.tsv"); }
    static QString noCorpusText();

private slots:
    void initTestCase();
    void expandAsksForRowHeight_data();
    void expandAsksForRowHeight();
    void editorsFollowTheirSignals();
    void everyInitialValueIsEncoded_data();
    void everyInitialValueIsEncoded();
    void editsNotifyOnlyWhenTicked();
    void comboSendsTheChosenItemsKey();
    void wideEditorTypesExactValues();
    void wheelChangesOnlyAFocusedEditor();
    void toolTipDescribesTheSignal();
    void unitAndRangeLabels();
    void decoderShowsValues_data();
    void decoderShowsValues();
    void shortFrameReadsMissingBytesAsZero();
    void closedRowsShowTheLatestFrameWhenOpened();
    void panelOutlivesAReloadedDatabase();
    void corpusVectorsShowLabelOrNumber_data();
    void corpusVectorsShowLabelOrNumber();
    void roundTripVectorsTypedIntoEditors_data();
    void roundTripVectorsTypedIntoEditors();
    void zeroRangeSignalsAreEditable();
    void everyCorpusMessageBuildsBothPanels();
    void factorPastAnIntStepsByItself_data();
    void factorPastAnIntStepsByItself();
    void framesHoldTheActiveBranch_data();
    void framesHoldTheActiveBranch();
    void onlyEditsThatChangeTheFrameNotify();
    void corpusSwitchesPickWhatIsSent();
    void finishedEditShowsWhatTheFrameCarries_data();
    void finishedEditShowsWhatTheFrameCarries();
};

void tst_KDbcSigWidget::initTestCase()
{
    QVERIFY(dir.isValid());
    QFile f(dir.filePath("panel.dbc"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(fixture);
    f.close();
    db.setEncoding("Utf-8");
    QVERIFY(db.load(f.fileName()));
    // The tests rely on fixed message indexes, so a fixture message that was not read is caught
    // here and not as a puzzling failure later.
    QCOMPARE(db.messageCount(), 8);
    branchesDb.setEncoding("Utf-8");
    QVERIFY(branchesDb.load(QStringLiteral(TEST_DATA_DIR "/mux_branches.dbc")));
    QCOMPARE(branchesDb.messageCount(), 2);
}

void tst_KDbcSigWidget::expandAsksForRowHeight_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("message");
    QTest::addColumn<int>("height");
    // A closed panel asks for height 30. Opened, it asks for 45 without signals and 135 with
    // three, and the same in both modes.
    QTest::newRow("no signals") << 1 << 1 << 45;
    QTest::newRow("no signals, editor") << 0 << 1 << 45;
    QTest::newRow("three signals") << 1 << 0 << 135;
    QTest::newRow("three signals, editor") << 0 << 0 << 135;
}

void tst_KDbcSigWidget::expandAsksForRowHeight()
{
    QFETCH(int, mode);
    QFETCH(int, message);
    QFETCH(int, height);
    KDbcSigWidget panel(mode);
    panel.setMessage(&db, message);
    QSignalSpy spy(&panel, &KDbcSigWidget::showHideBtnClick);
    QWidget *content = grid(panel)->parentWidget();
    QVERIFY(showsPlus(panel));
    // The panel is not shown in this test, so isVisible would be false throughout; isVisibleTo
    // tells whether the content would be seen if the panel were.
    QVERIFY(!content->isVisibleTo(&panel));

    button(panel, QString())->click();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.last().at(0).toInt(), height);
    QVERIFY(content->isVisibleTo(&panel));
    QVERIFY(!showsPlus(panel));

    button(panel, QString())->click();
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.last().at(0).toInt(), 30);
    QVERIFY(!content->isVisibleTo(&panel));
    QVERIFY(showsPlus(panel));
}

void tst_KDbcSigWidget::editorsFollowTheirSignals()
{
    KDbcSigWidget panel(0);
    panel.setMessage(&db, 2);
    // The value table {2: B, 0: A, 1: C} lists in key order.
    auto *combo = qobject_cast<QComboBox *>(cell(panel, rowOf(panel, "Mode"), 1));
    QVERIFY(combo);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, QStringList({"A", "C", "B"}));

    auto *minOne = qobject_cast<QSpinBox *>(cell(panel, rowOf(panel, "MinOne"), 1));
    QVERIFY(minOne);
    // Zero lies outside the stated range [1|10], so the editor starts at the minimum; the step is
    // the factor, 1.
    QCOMPARE(minOne->value(), 1);
    QCOMPARE(minOne->singleStep(), 1);

    auto *fine = qobject_cast<QDoubleSpinBox *>(cell(panel, rowOf(panel, "Fine"), 1));
    QVERIFY(fine);
    // The decimals have to cover the factor: 0.05 needs two, and 1e-05 needs five although its
    // text form has no decimal point.
    QCOMPARE(fine->decimals(), 2);
    QCOMPARE(fine->singleStep(), 0.05);

    auto *tiny = qobject_cast<QDoubleSpinBox *>(cell(panel, rowOf(panel, "Tiny"), 1));
    QVERIFY(tiny);
    QCOMPARE(tiny->decimals(), 5);

    auto *neg = qobject_cast<QSpinBox *>(cell(panel, rowOf(panel, "Neg"), 1));
    QVERIFY(neg);
    // A stated range [0|0] sets no limits, so the editor takes those of the field, here signed 8
    // bits. The label still repeats the range as the file states it.
    QCOMPARE(neg->minimum(), -128);
    QCOMPARE(neg->maximum(), 127);
    QCOMPARE(cellText(panel, rowOf(panel, "Neg"), 2), QStringLiteral("[0...0]"));

    KDbcSigWidget wide(0);
    wide.setMessage(&db, 4);
    auto *u64 = qobject_cast<WideIntSpinBox *>(cell(wide, 0, 1));
    QVERIFY(u64);
    // The largest unsigned 64-bit value is beyond int and is not exact in a double, hence the
    // separate spin box and the comparison as text.
    QCOMPARE(wideIntToText(u64->maximum()), QStringLiteral("18446744073709551615"));
}

void tst_KDbcSigWidget::everyInitialValueIsEncoded_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<QString>("data");
    // Mode key 0; MinOne 1 although the editor never moved; Neg, [0|0], 0.
    QTest::newRow("editors") << 2 << "00 01 00 00 00 00 00 00";
    QTest::newRow("three") << 0 << "00 00 00 00 00 00 00 00";
    // Key 0 is the raw value 0, physically 10 with factor 0.5 and offset 10. The frame has to hold
    // the key and not the scaled value.
    QTest::newRow("scaled combo, smallest key") << 7 << "00 00 00 00 00 00 00 00";
    QTest::newRow("no signals") << 1 << "00 00 00 00 00 00 00 00";
    QTest::newRow("dup texts, first key") << 5 << "00 00 00 00 00 00 00 00";
}

void tst_KDbcSigWidget::everyInitialValueIsEncoded()
{
    QFETCH(int, message);
    QFETCH(QString, data);
    KDbcSigWidget panel(0);
    // The spy is set up before setMessage, so a notification sent while the editors are being
    // filled would be counted.
    QSignalSpy spy(&panel, &KDbcSigWidget::sigDataChange);
    panel.setMessage(&db, message);
    QCOMPARE(panel.dataText(), data);
    QCOMPARE(spy.size(), 0);
}

void tst_KDbcSigWidget::editsNotifyOnlyWhenTicked()
{
    KDbcSigWidget panel(0);
    panel.setMessage(&db, 0);
    QSignalSpy spy(&panel, &KDbcSigWidget::sigDataChange);
    auto *a = qobject_cast<QSpinBox *>(cell(panel, 0, 1));
    auto *b = qobject_cast<QDoubleSpinBox *>(cell(panel, 1, 1));
    QVERIFY(a && b);

    // Without the tick an edit still updates the data text at once; only the signal is held back.
    a->setValue(5);
    QCOMPARE(panel.dataText(), QStringLiteral("05 00 00 00 00 00 00 00"));
    QCOMPARE(spy.size(), 0);
    // The button sends the signal whether or not the box is ticked, and, as its second use below
    // shows, also when nothing has changed since the last one.
    button(panel, QStringLiteral("刷新"))->click();
    QCOMPARE(spy.size(), 1);

    // Ticking the box is not a notification by itself: the count goes from 1 to 2 only with the
    // edit that follows.
    panel.findChild<QCheckBox *>()->setChecked(true);
    a->setValue(6);
    QCOMPARE(spy.size(), 2);
    b->setValue(1.5);
    QCOMPARE(spy.size(), 3);
    QCOMPARE(panel.dataText(), QStringLiteral("06 0f 00 00 00 00 00 00"));
    button(panel, QStringLiteral("刷新"))->click();
    QCOMPARE(spy.size(), 4);

    // A frame handed in replaces the text, with its trailing blank, and is taken over too.
    panel.setFrameData(QByteArray::fromHex("0102030405060708"));
    QCOMPARE(panel.dataText(), QStringLiteral("01 02 03 04 05 06 07 08 "));
    QCOMPARE(spy.size(), 5);
}

void tst_KDbcSigWidget::comboSendsTheChosenItemsKey()
{
    KDbcSigWidget panel(0);
    panel.setMessage(&db, 2);
    auto *combo = qobject_cast<QComboBox *>(cell(panel, 0, 1));
    // In this table item and key happen to be equal: A, C and B are items 0, 1 and 2 with keys 0,
    // 1 and 2. The Dup message below, with keys 0, 1 and 3, is what tells an index from a key.
    combo->setCurrentIndex(combo->findText("B"));
    QCOMPARE(panel.dataText().left(2), QStringLiteral("02"));

    // Two entries share a text: each item still sends its own key.
    KDbcSigWidget dup(0);
    dup.setMessage(&db, 5);
    auto *x = qobject_cast<QComboBox *>(cell(dup, 0, 1));
    QCOMPARE(x->count(), 3);
    // Chosen by index, because findText would return the first of the two items with this text.
    x->setCurrentIndex(1);
    QCOMPARE(dup.dataText().left(2), QStringLiteral("01"));
    x->setCurrentIndex(2);
    QCOMPARE(dup.dataText().left(2), QStringLiteral("03"));
    x->setCurrentIndex(0);
    QCOMPARE(dup.dataText().left(2), QStringLiteral("00"));

    // Keys are raw values: with factor 0.5 and offset 10, "mid" (key 3, physical 11.5) stores 3.
    KDbcSigWidget keyed(0);
    keyed.setMessage(&db, 7);
    auto *k = qobject_cast<QComboBox *>(cell(keyed, 0, 1));
    QVERIFY(k);
    k->setCurrentIndex(k->findText("mid"));
    QCOMPARE(keyed.dataText().left(2), QStringLiteral("03"));
    k->setCurrentIndex(k->findText("hi"));
    // Key 20 is 14 in hex. Its physical value is also 20 (20 times 0.5 plus 10), so it is the mid
    // item that shows the scaling is left out.
    QCOMPARE(keyed.dataText().left(2), QStringLiteral("14"));
}

void tst_KDbcSigWidget::wideEditorTypesExactValues()
{
    KDbcSigWidget panel(0);
    panel.setMessage(&db, 4);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QWidget *editor = cell(panel, 0, 1);
    // This number needs more than 53 significant bits, so a path through a double would change the
    // low bytes. The data text lists the bytes lowest first.
    typeInto(editor, "15131656618252109394");
    QCOMPARE(panel.dataText(), QStringLiteral("52 06 1b fa 85 71 fe d1"));
    typeInto(editor, "18446744073709551615");
    QCOMPARE(panel.dataText(), QStringLiteral("ff ff ff ff ff ff ff ff"));
    // Past the range the editor keeps its largest value.
    typeInto(editor, "18446744073709551616");
    QCOMPARE(panel.dataText(), QStringLiteral("ff ff ff ff ff ff ff ff"));
    auto *spin = qobject_cast<WideIntSpinBox *>(editor);
    // From 18446744073709551615 one step down changes only the lowest byte, ff to fe.
    spin->stepBy(-1);
    QCOMPARE(panel.dataText(), QStringLiteral("fe ff ff ff ff ff ff ff"));
}

void tst_KDbcSigWidget::wheelChangesOnlyAFocusedEditor()
{
    KDbcSigWidget panel(0);
    panel.setMessage(&db, 2);
    button(panel, QString())->click();
    panel.show();
    // Qt gives keyboard focus only inside the active window, so hasFocus below would stay false
    // without this and the wait.
    QApplication::setActiveWindow(&panel);
    QVERIFY(QTest::qWaitForWindowActive(&panel));

    auto *spin = qobject_cast<QSpinBox *>(cell(panel, rowOf(panel, "MinOne"), 1));
    auto *combo = qobject_cast<QComboBox *>(cell(panel, rowOf(panel, "Mode"), 1));
    // StrongFocus is click and tab focus without the wheel; with a spin box's usual WheelFocus,
    // turning the wheel over it would focus it first and then change it.
    QCOMPARE(spin->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(combo->focusPolicy(), Qt::StrongFocus);
    const QString before = panel.dataText();
    wheel(spin);
    wheel(combo);
    QCOMPARE(spin->value(), 1);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(panel.dataText(), before);

    spin->setFocus();
    QTRY_VERIFY(spin->hasFocus());
    wheel(spin);
    QCOMPARE(spin->value(), 2);
    QCOMPARE(panel.dataText(), QStringLiteral("00 02 00 00 00 00 00 00"));
}

void tst_KDbcSigWidget::toolTipDescribesTheSignal()
{
    KDbcSigWidget panel(1);
    panel.setMessage(&db, 3);
    button(panel, QString())->click();
    // The lines follow from the SG_ entry 8|16@1+ (0.1,0): start bit 8, 16 bits, @1 for Intel byte
    // order, + for unsigned. The fixture has no comment for the signal, so the last line ends
    // after its caption.
    const QStringList lines = cell(panel, 0, 0)->toolTip().split('\n');
    QCOMPARE(lines, QStringList({"数据类型：unsigned integer", "协议类型：Intel", "起始位：8",
                                 "位长度：16", "分辨率：0.1", "偏移量：0", "描述："}));
}

void tst_KDbcSigWidget::unitAndRangeLabels()
{
    KDbcSigWidget panel(1);
    panel.setMessage(&db, 3);
    button(panel, QString())->click();
    QCOMPARE(cellText(panel, 0, 2), QStringLiteral("(km/h) [0...250]"));
    QCOMPARE(cellText(panel, 0, 1), QStringLiteral(" "));
}

void tst_KDbcSigWidget::decoderShowsValues_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("values");
    // Byte 0 is 255; bytes 1 and 2 are raw 10, times 0.1 is 1.0, shown with the factor's one
    // decimal; byte 3, fe, is -2 as a signed value.
    QTest::newRow("three") << 0 << QByteArray::fromHex("ff0a00fe00000000") << QStringList{"255", "1.0", "-2"};
    // Raw 2 has the label B; 204e read low byte first is 20000, times 0.05 is 1000.00; 3930 is
    // 12345, times 1e-05 is 0.12345.
    QTest::newRow("value table text") << 2 << QByteArray::fromHex("0203204e3930ff00")
                                      << QStringList{"B", "3", "1000.00", "0.12345", "-1"};
    // MinOne reads 0 although its stated range starts at 1: the range limits an editor, not what a
    // decoder shows.
    QTest::newRow("raw past the table is a number") << 2 << QByteArray::fromHex("0700000000000000")
                                      << QStringList{"7", "0", "0.00", "0.00000", "0"};
    QTest::newRow("64-bit exact") << 4 << QByteArray::fromHex("52061bfa8571fed1")
                                  << QStringList{"15131656618252109394"};
    // A1 and A2 share byte 1, so the same 07 must appear in one row and the inactive text in the
    // other, depending on the switch in byte 0.
    QTest::newRow("mux selects A1") << 6 << QByteArray::fromHex("0107000000000000")
                                    << QStringList{"1", "7", MessageSignalDecoder::inactiveText()};
    QTest::newRow("mux selects A2") << 6 << QByteArray::fromHex("0207000000000000")
                                    << QStringList{"2", MessageSignalDecoder::inactiveText(), "7"};
    QTest::newRow("mux selects neither") << 6 << QByteArray::fromHex("0307000000000000")
                                    << QStringList{"3", MessageSignalDecoder::inactiveText(),
                                                   MessageSignalDecoder::inactiveText()};
}

void tst_KDbcSigWidget::decoderShowsValues()
{
    QFETCH(int, message);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, values);
    KDbcSigWidget panel(1);
    panel.setMessage(&db, message);
    button(panel, QString())->click();
    QSignalSpy spy(&panel, &KDbcSigWidget::sigDataChange);
    // A frame before it, so the texts shown are this frame's and not left over.
    panel.setFrameData(QByteArray(8, '\x55'));
    panel.setFrameData(data);
    QCOMPARE(panel.dataText(), spaced(data) + ' ');
    QStringList shown;
    for (int row = 0; row < values.size(); ++row)
        shown << cellText(panel, row, 1);
    QCOMPARE(shown, values);
    QCOMPARE(spy.size(), 0);
}

void tst_KDbcSigWidget::shortFrameReadsMissingBytesAsZero()
{
    KDbcSigWidget panel(1);
    panel.setMessage(&db, 0);
    button(panel, QString())->click();
    panel.setFrameData(QByteArray::fromHex("ffffffffffffffff"));
    // The frame before it was all ff, so the 0 shown for C, in byte 3, proves that the missing
    // bytes are filled with zeros and do not keep old content.
    panel.setFrameData(QByteArray::fromHex("0102"));
    QCOMPARE(panel.dataText(), QStringLiteral("01 02 00 00 00 00 00 00 "));
    QCOMPARE(cellText(panel, 2, 1), QStringLiteral("0"));
}

void tst_KDbcSigWidget::closedRowsShowTheLatestFrameWhenOpened()
{
    KDbcSigWidget panel(1);
    panel.setMessage(&db, 0);
    panel.setFrameData(QByteArray::fromHex("0100000000000000"));
    // Only this second frame may appear after opening: 02 is 2, 14 is 20 times 0.1 or 2.0, and 03
    // is 3.
    panel.setFrameData(QByteArray::fromHex("0214000300000000"));
    // The data text follows every frame, open or closed.
    QCOMPARE(panel.dataText(), QStringLiteral("02 14 00 03 00 00 00 00 "));
    button(panel, QString())->click();
    QCOMPARE(cellText(panel, 0, 1), QStringLiteral("2"));
    QCOMPARE(cellText(panel, 1, 1), QStringLiteral("2.0"));
    QCOMPARE(cellText(panel, 2, 1), QStringLiteral("3"));

    button(panel, QString())->click();
    panel.setFrameData(QByteArray::fromHex("0900000000000000"));
    QCOMPARE(panel.dataText(), QStringLiteral("09 00 00 00 00 00 00 00 "));
    button(panel, QString())->click();
    QCOMPARE(cellText(panel, 0, 1), QStringLiteral("9"));
    QCOMPARE(cellText(panel, 1, 1), QStringLiteral("0.0"));
    QCOMPARE(cellText(panel, 2, 1), QStringLiteral("0"));

    // Opened before any frame, the values stay blank until one comes.
    KDbcSigWidget fresh(1);
    fresh.setMessage(&db, 0);
    button(fresh, QString())->click();
    QCOMPARE(cellText(fresh, 0, 1), QStringLiteral(" "));
    fresh.setFrameData(QByteArray::fromHex("0700000000000000"));
    QCOMPARE(cellText(fresh, 0, 1), QStringLiteral("7"));
}

// A panel whose database loads a smaller file keeps showing its own message.
void tst_KDbcSigWidget::panelOutlivesAReloadedDatabase()
{
    CanDBC reloaded;
    reloaded.setEncoding("Utf-8");
    QVERIFY(reloaded.load(dir.filePath("panel.dbc")));
    KDbcSigWidget panel(1);
    panel.setMessage(&reloaded, 7);

    QFile f(dir.filePath("small.dbc"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("VERSION \"\"\nBO_ 1 Only: 8 N\n SG_ Z : 0|8@1+ (1,0) [0|255] \"\" N\n");
    f.close();
    // After this load the database has one message, so index 7 no longer exists there. The panel
    // has to work from what it took over in setMessage.
    QVERIFY(reloaded.load(f.fileName()));
    QCOMPARE(reloaded.messageCount(), 1);

    panel.setFrameData(QByteArray::fromHex("1400000000000000"));
    button(panel, QString())->click();
    QCOMPARE(cellText(panel, 0, 0), QStringLiteral("K"));
    QCOMPARE(cellText(panel, 0, 1), QStringLiteral("hi"));
}

QString tst_KDbcSigWidget::noCorpusText()
{
    return "Outside DBC test data not found at " + dbcCorpusDir()
           + "; set BREVANT_TESTDATA_DIR to run the vector checks";
}

CanDBC *tst_KDbcSigWidget::corpusDb(const QString &file)
{
    auto &slot = corpus[file];
    if (!slot) {
        slot = std::make_unique<CanDBC>();
        slot->setEncoding("Utf-8");
        if (!slot->load(dbcCorpusDir() + "/dbc/" + file))
            return nullptr;
    }
    return slot.get();
}

// Returns -1 both for an id the database lacks and for an id whose message has another name. The
// frame format is not compared here, so callers may pass any value for it.
int tst_KDbcSigWidget::corpusIndex(const Vector &v)
{
    CanDBC *d = corpusDb(v.file);
    if (!d || !d->hasMessage(v.id))
        return -1;
    const int index = d->indexOfMessageById(v.id);
    return d->message(index).name() == v.message ? index : -1;
}

void tst_KDbcSigWidget::corpusVectorsShowLabelOrNumber_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<uint>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("value");
    for (const Vector &v : readDbcVectors()) {
        // The panel's data text covers eight bytes, so vectors with other frame lengths do not fit
        // it.
        if (v.data.size() != 8)
            continue;
        QTest::addRow("%s %s %s %s", qPrintable(v.file), qPrintable(v.message),
                      v.data.toHex().constData(), qPrintable(v.signal))
            << v.file << v.message << uint(v.id) << v.data << v.signal << v.value;
    }
}

void tst_KDbcSigWidget::corpusVectorsShowLabelOrNumber()
{
    if (!hasCorpus())
        QSKIP(qPrintable(noCorpusText()));
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(uint, id);
    QFETCH(QByteArray, data);
    QFETCH(QString, signal);
    QFETCH(QString, value);
    const int index = corpusIndex(Vector{file, message, signal, value, {}, id, false, data});
    QVERIFY2(index >= 0, "message not found");
    CanDBC *d = corpusDb(file);
    KDbcSigWidget panel(1);
    panel.setMessage(d, index);
    panel.setFrameData(data);
    button(panel, QString())->click(); // rows opened after the frame show it
    const int row = rowOf(panel, signal);
    QVERIFY(row >= 0);
    const QString shown = cellText(panel, row, 1);
    const CanSignalDescription sig = d->message(index).signalDescriptionForName(signal);

    if (isLabel(value)) {
        QCOMPARE(shown, labelText(value));
    } else if (value.startsWith("0x")) {
        QCOMPARE(shown, QString::number(value.mid(2).toULongLong(nullptr, 16)));
    } else {
        // A number whose raw value has a label shows the label.
        const double physical = value.toDouble();
        // Turns the physical value back into the raw one to look for a label. With the factor 0.5
        // and offset 10 of the fixture's Keyed message, 11.5 would give 3; round removes the small
        // error of the division.
        const double raw = std::round((physical - sig.offset()) / sig.factor());
        const auto table = d->valueDescriptions(id, nullptr).value(signal);
        // Negative keys are stored as their 32-bit two's complement.
        const bool isKey = raw >= -2147483648.0 && raw <= 4294967295.0;
        const quint32 key = quint32(qint64(raw));
        if (isKey && table.contains(key)) {
            QCOMPARE(shown, table.value(key));
        } else {
            bool ok = false;
            const double got = shown.toDouble(&ok);
            QVERIFY2(ok, qPrintable(shown));
            // The text is rounded to a fixed number of decimals, so up to half a step of
            // difference is accepted, 0.05 for factor 0.1, plus a relative part for large values.
            const double tolerance = std::fabs(sig.factor()) / 2 + 1e-9 * std::fabs(physical);
            QVERIFY2(std::fabs(got - physical) <= tolerance,
                     qPrintable(QStringLiteral("%1 shown as %2").arg(value, shown)));
        }
    }
}

void tst_KDbcSigWidget::roundTripVectorsTypedIntoEditors_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<uint>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("values");
    // The rows of one file, message and data make up the whole value set.
    QList<Vector> groups;
    QList<QStringList> names, values;
    for (const Vector &v : readDbcVectors()) {
        if (v.kind != "roundtrip" || v.data.size() != 8)
            continue;
        qsizetype g = 0;
        while (g < groups.size() && !(groups[g].file == v.file && groups[g].message == v.message
                                      && groups[g].data == v.data))
            ++g;
        if (g == groups.size()) {
            groups.append(v);
            names.append(QStringList());
            values.append(QStringList());
        }
        names[g] << v.signal;
        values[g] << v.value;
    }
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const Vector &v = groups[g];
        QTest::addRow("%s %s %s", qPrintable(v.file), qPrintable(v.message), v.data.toHex().constData())
            << v.file << v.message << uint(v.id) << v.data << names[g] << values[g];
    }
}

void tst_KDbcSigWidget::roundTripVectorsTypedIntoEditors()
{
    if (!hasCorpus())
        QSKIP(qPrintable(noCorpusText()));
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(uint, id);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    const int index = corpusIndex(Vector{file, message, {}, {}, {}, id, false, data});
    QVERIFY2(index >= 0, "message not found");
    CanDBC *d = corpusDb(file);
    if (isMultiplexed(d->message(index)))
        QSKIP("multiplexed signals share bits; their editors are not a value set");

    KDbcSigWidget panel(0);
    panel.setMessage(d, index);
    button(panel, QString())->click();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const auto tables = d->valueDescriptions(id, nullptr);
    for (int i = 0; i < names.size(); ++i) {
        const int row = rowOf(panel, names[i]);
        QVERIFY2(row >= 0, qPrintable(names[i]));
        QWidget *editor = cell(panel, row, 1);
        const QString &value = values[i];
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            int item = -1;
            if (isLabel(value)) {
                item = combo->findText(labelText(value));
            } else {
                // The items are the table's keys in ascending order.
                QList<quint32> keys = tables.value(names[i]).keys();
                std::sort(keys.begin(), keys.end());
                // An item's index is the place of its key in the sorted list: with keys 0, 1 and
                // 3, the value 3 is item 2. A value that has no key gives -1 and fails the check
                // below.
                item = int(keys.indexOf(quint32(value.toDouble())));
            }
            QVERIFY2(item >= 0, qPrintable(value));
            combo->setCurrentIndex(item);
        } else {
            // The editors are typed into in decimal, so a raw value written in hex is converted
            // first.
            const QString typed = value.startsWith("0x")
                    ? QString::number(value.mid(2).toULongLong(nullptr, 16)) : value;
            typeInto(editor, typed);
        }
    }
    QCOMPARE(panel.dataText(), spaced(data));
}

// The [0|0] range is the field's: the signed 8-bit signals take -128 to 127.
void tst_KDbcSigWidget::zeroRangeSignalsAreEditable()
{
    if (!hasCorpus())
        QSKIP(qPrintable(noCorpusText()));
    CanDBC *d = corpusDb("fd_test.dbc");
    QVERIFY(d);
    QVERIFY(d->messageCount() > 0);
    for (int index = 0; index < d->messageCount(); ++index) {
        KDbcSigWidget panel(0);
        panel.setMessage(d, index);
        button(panel, QString())->click();
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto *spin = qobject_cast<QSpinBox *>(cell(panel, 0, 1));
        QVERIFY2(spin, qPrintable(d->message(index).name()));
        QCOMPARE(spin->minimum(), -128);
        QCOMPARE(spin->maximum(), 127);
        QCOMPARE(cellText(panel, 0, 2), QStringLiteral("[0...0]"));
        typeInto(spin, "5");
        QCOMPARE(panel.dataText(), QStringLiteral("05 00 00 00 00 00 00 00"));
        // Minus one in a signed 8-bit field is ff, so the sign has to survive typing, range and
        // encoding while the other bytes stay zero.
        typeInto(spin, "-1");
        QCOMPARE(panel.dataText(), QStringLiteral("ff 00 00 00 00 00 00 00"));
        typeInto(spin, "127");
        QCOMPARE(panel.dataText(), QStringLiteral("7f 00 00 00 00 00 00 00"));
    }
}

// Odd factors, lengths and ranges of real files: both panels build, edit and decode.
void tst_KDbcSigWidget::everyCorpusMessageBuildsBothPanels()
{
    if (!hasCorpus())
        QSKIP(qPrintable(noCorpusText()));
    const QStringList files = QDir(dbcCorpusDir() + "/dbc").entryList({"*.dbc", "*.DBC"}, QDir::Files);
    QVERIFY(!files.isEmpty());
    // The fixed seed gives the same frames on each run, so a failure can be repeated.
    QRandomGenerator rng(11);
    int messages = 0;
    for (const QString &file : files) {
        CanDBC *d = corpusDb(file);
        if (!d)
            continue; // files the reader rejects are its own tests' business
        for (int index = 0; index < d->messageCount(); ++index, ++messages) {
            KDbcSigWidget editor(0);
            editor.setMessage(d, index);
            QCOMPARE(hexTextToBytes(editor.dataText()).size(), 8);
            const auto spins = editor.findChildren<QAbstractSpinBox *>();
            // Drives each kind of spin box through one edit with the factors and ranges of real
            // files; the test is that the panel gets through it, as no value is compared.
            for (QAbstractSpinBox *spin : spins)
                spin->stepBy(1);

            KDbcSigWidget decoder(1);
            decoder.setMessage(d, index);
            button(decoder, QString())->click();
            for (int k = 0; k < 4; ++k) {
                QByteArray frame(8, Qt::Uninitialized);
                for (char &b : frame)
                    b = char(rng.bounded(256));
                decoder.setFrameData(frame);
                QCOMPARE(decoder.dataText(), spaced(frame) + ' ');
            }
            const int rows = int(d->message(index).signalDescriptions().size());
            for (int row = 0; row < rows; ++row)
                QVERIFY(!cellText(decoder, row, 1).isEmpty());
        }
    }
    qInfo("%d messages of %lld files", messages, qlonglong(files.size()));
}

void tst_KDbcSigWidget::factorPastAnIntStepsByItself_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("before"); // the signal's byte
    QTest::addColumn<QString>("after");
    // Factor -2147483648: one step is one raw value, and both ends are reached.
    QTest::newRow("1 bit, field range") << "Flag" << -2147483648.0 << 0.0 << -1 << -2147483648.0 << "00" << "01";
    // Pair starts at its minimum, raw 1, so a step up clears the bit, the reverse of Flag, which
    // starts at 0, raw 0, and steps down.
    QTest::newRow("1 bit, stated range") << "Pair" << -2147483648.0 << 0.0 << 1 << 0.0 << "01" << "00";
    // A negative factor swaps the ends: raw 127 gives the minimum and raw -128 the maximum. One
    // step up from 0 is raw -1, stored as ff.
    QTest::newRow("signed 8 bits") << "Wide" << -272730423296.0 << 274877906944.0 << 1 << 2147483648.0 << "00" << "ff";
}

void tst_KDbcSigWidget::factorPastAnIntStepsByItself()
{
    QFETCH(QString, signal);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(int, steps);
    QFETCH(double, value);
    QFETCH(QString, before);
    QFETCH(QString, after);
    CanDBC huge;
    huge.setEncoding("Utf-8");
    QVERIFY(huge.load(QStringLiteral(TEST_DATA_DIR "/hugefactor.dbc")));
    KDbcSigWidget panel(0);
    panel.setMessage(&huge, 0);
    const int row = rowOf(panel, signal);
    const CanSignalDescription sig = huge.message(0).signalDescriptionForName(signal);
    const int byte = sig.startBit() / 8;
    auto *editor = qobject_cast<QDoubleSpinBox *>(cell(panel, row, 1));
    QVERIFY(editor);
    // The step is one more than the largest int, so it needs a QDoubleSpinBox although the values
    // are whole numbers.
    QCOMPARE(editor->singleStep(), 2147483648.0);
    QCOMPARE(editor->decimals(), 0);
    QCOMPARE(editor->minimum(), minimum);
    QCOMPARE(editor->maximum(), maximum);
    // A byte takes three characters in the data text, two digits and a blank, so byte 2 starts at
    // character 6.
    QCOMPARE(panel.dataText().mid(3 * byte, 2), before);
    editor->stepBy(steps);
    QCOMPARE(editor->value(), value);
    QCOMPARE(panel.dataText().mid(3 * byte, 2), after);
}

void tst_KDbcSigWidget::framesHoldTheActiveBranch_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QString>("data");
    // SigA (m0), SigB (m1) and SigC (m2) share byte 1; StateB (m1) has byte 3.
    const QStringList everyBranch = {"SigA=3.3", "SigB=7.5", "StateB=On", "SigC=-5", "Level=66"};
    QTest::newRow("as built, first branch") << 0 << QStringList() << "00 00 00 00 00 00 00 00";
    QTest::newRow("other branches' editors stay off the frame")
            << 0 << QStringList{"SigB=7.5", "StateB=On", "SigC=-5"} << "00 00 00 00 00 00 00 00";
    // Here the switch is set before SigB, so the edit itself reaches the frame. In the rows below
    // the branch editors are filled first, and their values enter the frame when the switch
    // selects them.
    QTest::newRow("edit inside the chosen branch")
            << 0 << QStringList{"Mode=Amp", "SigB=7.5"} << "01 8f 00 00 00 00 00 00";
    QTest::newRow("Volt, chosen again")
            << 0 << everyBranch + QStringList{"Mode=Amp", "Mode=Volt"} << "00 21 00 00 00 00 00 42";
    // A branch editor keeps its value while it is off, so choosing Amp brings back 8f for SigB and
    // 01 for StateB. Level belongs to no branch: its 66, 42 in hex, is in the last byte in all
    // three rows.
    QTest::newRow("Amp") << 0 << everyBranch + QStringList{"Mode=Raw", "Mode=Amp"} << "01 8f 00 01 00 00 00 42";
    QTest::newRow("Raw") << 0 << everyBranch + QStringList{"Mode=Amp", "Mode=Raw"} << "02 fb 00 00 00 00 00 42";
    // Top picks Sub (1) or Alt (0); Sub, itself a switch, picks Deep (2 to 3).
    const QStringList nested = {"Alt=17", "Sub=2", "Deep=51"};
    QTest::newRow("nested, as built") << 1 << QStringList() << "00 00 00 00 00 00 00 00";
    QTest::newRow("nested, inner branch kept until chosen")
            << 1 << nested << "00 11 00 00 00 00 00 00";
    // Byte 0 holds both switches, Top=1 in the low digit and Sub=2 in the high one, hence 21.
    // Deep=51 is 33 in byte 1, where Alt's 17, hex 11, stands while Top is 0.
    QTest::newRow("nested, both levels chosen") << 1 << nested + QStringList{"Top=1"} << "21 33 00 00 00 00 00 00";
    // Sub=4 is outside the range 2 to 3 that selects Deep, so Deep's bits go back to zero; the
    // next row shows that its value returns with Sub=3.
    QTest::newRow("nested, inner switch moves on")
            << 1 << nested + QStringList{"Top=1", "Sub=4"} << "41 00 00 00 00 00 00 00";
    QTest::newRow("nested, inner range's other end")
            << 1 << nested + QStringList{"Top=1", "Sub=4", "Sub=3"} << "31 33 00 00 00 00 00 00";
    QTest::newRow("nested, outer switch back")
            << 1 << nested + QStringList{"Top=1", "Top=0"} << "00 11 00 00 00 00 00 00";
}

// Whatever was edited in which order, the data text decodes to what the
// enabled editors show, and only the chosen branches' editors are enabled.
void tst_KDbcSigWidget::framesHoldTheActiveBranch()
{
    QFETCH(int, message);
    QFETCH(QStringList, edits);
    QFETCH(QString, data);
    KDbcSigWidget panel(0);
    panel.setMessage(&branchesDb, message);
    QCOMPARE(frameAgainstEditors(panel, branchesDb, message), QString());
    for (const QString &edit : std::as_const(edits)) {
        const QStringList parts = edit.split('=');
        QVERIFY2(setEditor(panel, parts[0], parts[1]), qPrintable(edit));
        // Checked after each edit and not only at the end, so a failure names the edit that broke
        // the agreement.
        const QString mismatch = frameAgainstEditors(panel, branchesDb, message);
        QVERIFY2(mismatch.isEmpty(), qPrintable(edit + " -> " + mismatch));
    }
    QCOMPARE(panel.dataText(), data);
}

void tst_KDbcSigWidget::onlyEditsThatChangeTheFrameNotify()
{
    KDbcSigWidget panel(0);
    panel.setMessage(&branchesDb, 0);
    panel.findChild<QCheckBox *>()->setChecked(true);
    QSignalSpy spy(&panel, &KDbcSigWidget::sigDataChange);
    // The Amp branch is not chosen yet, so these editors take the values but the frame stays as it
    // was, and an unchanged frame sends no signal even with the box ticked.
    QVERIFY(setEditor(panel, "SigB", "7.5"));
    QVERIFY(setEditor(panel, "StateB", "Err"));
    QCOMPARE(spy.size(), 0);
    QCOMPARE(panel.dataText(), QStringLiteral("00 00 00 00 00 00 00 00"));
    // A new branch rewrites several fields but is one change of the frame.
    QVERIFY(setEditor(panel, "Mode", "Amp"));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(panel.dataText(), QStringLiteral("01 8f 00 03 00 00 00 00"));
    QVERIFY(setEditor(panel, "Level", "1"));
    QCOMPARE(spy.size(), 2);
}

// Every multiplexed message of the corpus that fits 8 bytes, through the
// values its switches' editors offer: the frame always holds what the
// enabled editors show.
void tst_KDbcSigWidget::corpusSwitchesPickWhatIsSent()
{
    if (!hasCorpus())
        QSKIP(qPrintable(noCorpusText()));
    const QStringList files = QDir(dbcCorpusDir() + "/dbc").entryList({"*.dbc", "*.DBC"}, QDir::Files);
    int messages = 0;
    for (const QString &file : files) {
        CanDBC *d = corpusDb(file);
        if (!d)
            continue;
        for (int index = 0; index < d->messageCount(); ++index) {
            const CanMessageDescription &msg = d->message(index);
            if (!isMultiplexed(msg) || msg.size() > 8)
                continue;
            ++messages;
            KDbcSigWidget panel(0);
            panel.setMessage(d, index);
            const QString where = file + " " + msg.name();
            QString mismatch = frameAgainstEditors(panel, *d, index);
            QVERIFY2(mismatch.isEmpty(), qPrintable(where + ": " + mismatch));
            for (const CanSignalDescription &sig : msg.signalDescriptions()) {
                // Only the editors that choose a branch are moved: the plain switch and the nested
                // one, which is itself sent only for some values of another switch.
                if (sig.multiplexState() != CanBus::MultiplexState::MultiplexorSwitch
                    && sig.multiplexState() != CanBus::MultiplexState::SwitchAndSignal)
                    continue;
                QWidget *editor = cell(panel, rowOf(panel, sig.name()), 1);
                for (int step = 0; step < 4; ++step) {
                    // The remainder makes a combo box start over after its last item: with three
                    // items, the four steps from item 0 choose 1, 2, 0 and 1.
                    if (auto *combo = qobject_cast<QComboBox *>(editor))
                        combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
                    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(editor))
                        spin->stepBy(1);
                    mismatch = frameAgainstEditors(panel, *d, index);
                    QVERIFY2(mismatch.isEmpty(), qPrintable(where + " " + sig.name() + ": " + mismatch));
                }
            }
        }
    }
    qInfo("%d multiplexed messages", messages);
}

void tst_KDbcSigWidget::finishedEditShowsWhatTheFrameCarries_data()
{
    QTest::addColumn<QString>("signalLines"); // SG_ lines of one message, the last one edited
    QTest::addColumn<QStringList>("before");  // edits made first, as Name=value
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("upKeys");          // arrow-up presses after typing
    QTest::addColumn<bool>("byTab");          // the edit ends by leaving the editor, not by Return
    QTest::addColumn<QString>("shown");       // the editor's value afterwards
    QTest::addColumn<QString>("data");

    // Raw is 100.3 / 0.5 = 200.6, rounded to 201, which is c9 and decodes to 100.5. The Tab row
    // expects the same, as leaving the editor must settle the value just as Return does.
    const QString half = R"( SG_ S : 0|16@1+ (0.5,0) [0|1000] "" N)";
    QTest::newRow("0.5, between steps") << half << QStringList() << "100.3" << 0 << false << "100.5" << "c9 00 00 00 00 00 00 00";
    QTest::newRow("0.5, between steps, left by Tab") << half << QStringList() << "100.3" << 0 << true << "100.5" << "c9 00 00 00 00 00 00 00";
    QTest::newRow("0.5, on a step") << half << QStringList() << "100.5" << 0 << false << "100.5" << "c9 00 00 00 00 00 00 00";
    const QString two = R"( SG_ S : 0|8@1+ (2,0) [0|400] "" N)";
    // 41 / 2 = 20.5 is halfway; it goes up to 21, hex 15, shown as 42.
    QTest::newRow("2, between steps") << two << QStringList() << "41" << 0 << false << "42" << "15 00 00 00 00 00 00 00";
    QTest::newRow("2, between steps, left by Tab") << two << QStringList() << "41" << 0 << true << "42" << "15 00 00 00 00 00 00 00";
    QTest::newRow("2, on a step") << two << QStringList() << "42" << 0 << false << "42" << "15 00 00 00 00 00 00 00";
    const QString quarter = R"( SG_ S : 0|16@1+ (0.25,-10) [-10|100] "" N)";
    // The offset comes off first: (12.1 + 10) / 0.25 = 88.4, so raw 88, hex 58, and the value 12.
    QTest::newRow("0.25 offset -10, between steps") << quarter << QStringList() << "12.1" << 0 << false << "12" << "58 00 00 00 00 00 00 00";
    QTest::newRow("0.25 offset -10, on a step") << quarter << QStringList() << "12.25" << 0 << false << "12.25" << "59 00 00 00 00 00 00 00";
    // -3.3 / 0.5 = -6.6 rounds to -7, stored in 16 bits as fff9 with the low byte first.
    QTest::newRow("signed, between steps") << R"( SG_ S : 0|16@1- (0.5,0) [-100|100] "" N)" << QStringList() << "-3.3" << 0 << false << "-3.5" << "f9 ff 00 00 00 00 00 00";
    // The steps lie on the offset's decimals, not only the factor's.
    QTest::newRow("offset finer than the factor") << R"( SG_ S : 0|16@1+ (0.5,0.25) [0|0] "" N)" << QStringList() << "100.3" << 0 << false << "100.25" << "c8 00 00 00 00 00 00 00";
    // (3 - 0.5) / 1 = 2.5 rounds to 3, which reads 3.5. The factor is whole, but the editor still
    // needs a decimal for the offset.
    QTest::newRow("whole factor, half offset") << R"( SG_ S : 0|8@1+ (1,0.5) [0|100] "" N)" << QStringList() << "3" << 0 << false << "3.5" << "03 00 00 00 00 00 00 00";
    // Ends of the range: the editor stops at the last value the frame can carry.
    QTest::newRow("stated maximum between steps") << R"( SG_ S : 0|8@1+ (2,0) [0|41] "" N)" << QStringList() << "40" << 1 << false << "40" << "14 00 00 00 00 00 00 00";
    // A stated maximum above what the field holds must not let the editor go further: 8 bits end
    // at 255, so the arrow key has no effect there.
    QTest::newRow("stated maximum past the field") << R"( SG_ S : 0|8@1+ (1,0) [0|300] "" N)" << QStringList() << "255" << 1 << false << "255" << "ff 00 00 00 00 00 00 00";
    const QString wide = R"( SG_ S : 0|64@1+ (2,0) [0|0] "" N)";
    QTest::newRow("wide, between steps") << R"( SG_ S : 0|40@1+ (2,0) [0|0] "" N)" << QStringList() << "41" << 0 << false << "42" << "15 00 00 00 00 00 00 00";
    // The typed number is 2 to the power 53 plus 1, the first whole number a double cannot hold.
    // Half of it rounds up to 2 to the power 52 plus 1, so the result is the even number above.
    QTest::newRow("wide, past a double's digits") << wide << QStringList() << "9007199254740993" << 0 << false << "9007199254740994" << "01 00 00 00 00 00 10 00";
    // The field's largest raw value, 18446744073709551615, times 2 is the limit the typed number
    // is cut to.
    QTest::newRow("wide, past the field, clamped") << wide << QStringList() << "99999999999999999999999" << 0 << false << "36893488147419103230" << "ff ff ff ff ff ff ff ff";
    QTest::newRow("wide, on a step") << R"( SG_ S : 0|40@1+ (2,0) [0|0] "" N)" << QStringList() << "42" << 0 << false << "42" << "15 00 00 00 00 00 00 00";
    QTest::newRow("wide, the top step") << wide << QStringList() << "36893488147419103228" << 0 << false << "36893488147419103228" << "fe ff ff ff ff ff ff ff";
    const QString mux = R"( SG_ Mode M : 0|8@1+ (1,0) [0|2] "" N
 SG_ SigB m1 : 8|16@1+ (0.5,-64) [0|100] "" N)";
    // Mode=1 is set first because SigB's editor is disabled until then. (7.3 + 64) / 0.5 = 142.6
    // rounds to 143, hex 8f, which reads 7.5.
    QTest::newRow("multiplexed, between steps") << mux << QStringList{"Mode=1"} << "7.3" << 0 << false << "7.5" << "01 8f 00 00 00 00 00 00";
}

// Whatever the user typed, once the edit ends the editor shows the value
// the data text decodes to: what the window shows is what the bus gets.
void tst_KDbcSigWidget::finishedEditShowsWhatTheFrameCarries()
{
    QFETCH(QString, signalLines);
    QFETCH(QStringList, before);
    QFETCH(QString, typed);
    QFETCH(int, upKeys);
    QFETCH(bool, byTab);
    QFETCH(QString, shown);
    QFETCH(QString, data);
    CanDBC d;
    d.setEncoding("Utf-8");
    QVERIFY(d.loadData("VERSION \"\"\nBO_ 300 Grid: 8 N\n" + signalLines.toUtf8() + "\n"));
    const QList<CanSignalDescription> sigs = d.message(0).signalDescriptions();
    const CanSignalDescription sig = sigs.last();

    KDbcSigWidget panel(0);
    panel.setMessage(&d, 0);
    button(panel, QString())->click();
    panel.show();
    QApplication::setActiveWindow(&panel);
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    for (const QString &edit : std::as_const(before)) {
        const QStringList parts = edit.split('=');
        QVERIFY2(setEditor(panel, parts[0], parts[1]), qPrintable(edit));
    }

    QWidget *editor = cell(panel, rowOf(panel, sig.name()), 1);
    QVERIFY(editor);
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, typed);
    for (int i = 0; i < upKeys; ++i)
        QTest::keyClick(editor, Qt::Key_Up);
    if (byTab) {
        QTest::keyClick(editor, Qt::Key_Tab);
        QTRY_VERIFY(!editor->hasFocus());
    } else {
        QTest::keyClick(editor, Qt::Key_Return);
    }
    const QByteArray bytes = hexTextToBytes(panel.dataText());
    const auto *frame = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 raw = CanSignalCodec::rawBits(sig, frame, int(bytes.size()));
    QString value;
    // The expected value is worked out afresh from the frame's raw bits in each branch, so the
    // editor is held against what is sent and not against the panel's own idea of it. The WideInt
    // sum works with whole factors and offsets, as in the wide rows, where they are 2 and 0.
    if (auto *wideBox = qobject_cast<WideIntSpinBox *>(editor)) {
        // Decoded exactly: a double would lose the low digits of a 64-bit field.
        const WideInt decoded = WideInt(raw) * WideInt(sig.factor()) + WideInt(sig.offset());
        value = wideIntToText(wideBox->value());
        QCOMPARE(value, wideIntToText(decoded));
    } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        value = QString::number(spin->value());
        QCOMPARE(double(spin->value()), CanSignalCodec::physicalFromRaw(sig, raw));
    } else if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
        // QString::number gives up to six significant digits here, enough for the expected texts
        // such as 100.25.
        value = QString::number(spin->value());
        // The box holds its values at its number of decimals.
        const double decoded = CanSignalCodec::physicalFromRaw(sig, raw);
        QCOMPARE(spin->value(), QString::number(decoded, 'f', spin->decimals()).toDouble());
    } else {
        QFAIL("not a spin box");
    }
    QCOMPARE(value, shown);
    QCOMPARE(panel.dataText(), data);
}

QTEST_MAIN(tst_KDbcSigWidget)
#include "tst_kdbcsigwidget.moc"
