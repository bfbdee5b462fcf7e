/*
 * Tests a serial-port page from the outside: a case builds the page over a pseudo-terminal, works
 * its widgets by object name, moves bytes at the pty's other end and compares them with the text
 * shown. PageFixture ties together the pty, the replaced port list and the page, and its helpers
 * fix when bytes arrive relative to the page's reads. That timing matters because 100 ms of
 * silence ends a burst, and a new burst gets its own header. Silent peers are made by filling the
 * line, failing system calls by arming a fault, and hang-ups by closing the pty's master side. The
 * port lister is shared by the whole process, so one fixture must be gone before the next is made.
 */
#include "iofault.h"
#include "kivserialport.h"
#include "logtext.h"
#include "modalwatcher.h"
#include "pacedtextfeed.h"
#include "ptyreads.h"
#include "serialportnativeeventfilter.h"
#include "serialwidget.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// Looks through the whole tree below the page for a widget with both this object name and this
// type. A renamed widget, or one of another class, ends the whole run through qFatal, so callers
// use the result without testing it for null.
template <typename T> T* child(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(name);
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Both headers are a stamp of 12 characters, such as 12:34:56:789, and a marker. They are anchored
// without the multiline option, so on a whole text they match only at its very start: removing one
// strips the first header and leaves a later, unwanted one to fail the comparison.
const QRegularExpression recvHeader(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d-接收-->"));
const QRegularExpression sendHeader(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d-发送-->"));

// Each line of the view matches its pattern, in order, after its time stamp.
bool linesMatch(const QString& text, const QStringList& patterns)
{
    const QStringList shown = text.split('\n');
    // The split keeps empty parts, so a trailing line break counts as one more line. Comparing the
    // sizes first also keeps patterns[i] within range below.
    if (shown.size() != patterns.size())
        return false;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QRegularExpression line("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d" + patterns[i] + "$");
        if (!line.match(shown[i]).hasMatch())
            return false;
    }
    return true;
}

// Names of this process's threads, as the system lists them.
QStringList threadNames()
{
    QStringList names;
    // Linux gives each thread of the process a directory here, whose comm file holds its name and
    // a line break, hence the trim. The kernel cuts such names to 15 characters; "KivSerialPort"
    // has 13 and fits. A thread that ends between the listing and the open is left out.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

} // namespace

// The page's port worker, which the page keeps to itself, found by the first
// queued call it gets (a timed send's write request); counts its skipped sends.
class WorkerWatch : public QObject
{
public:
    // A filter on the application object sees events for objects that live in the main thread. The
    // watch has to be made before the first queued call to the worker, or skips from before that
    // moment go uncounted.
    WorkerWatch() { qApp->installEventFilter(this); }
    ~WorkerWatch() override { qApp->removeEventFilter(this); }
    int skipped() const { return skips; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A queued signal or slot call arrives as a MetaCall event, and the filter runs before its
        // delivery. The connection below is therefore in place when the worker handles that first
        // request, and a skip caused by it is counted. The first worker found is kept; later
        // events pass without another look.
        if (!worker && event->type() == QEvent::MetaCall) {
            if (auto* found = qobject_cast<KivSerialPort*>(watched)) {
                worker = found;
                // Connected directly, so the count rises as the signal is emitted, with no further
                // pass of the event loop. The watch is the connection's context, so its
                // destruction ends the connection.
                connect(found, &KivSerialPort::sendSkipped, this, [this] { ++skips; }, Qt::DirectConnection);
            }
        }
        // False passes the event on; returning true would swallow the very write request being
        // watched.
        return false;
    }

private:
    // Set once and used only to tell that a worker has been found, so that its signal is not
    // connected twice.
    KivSerialPort* worker = nullptr;
    int skips = 0;
};

// A page whose port list is a pseudo-terminal (plus any names a case adds).
class PageFixture
{
public:
    explicit PageFixture(QStringList extra = {})
    {
        // The list has to be filled before the page is built, because the page shows it at once:
        // formDefaults finds both names in the combo box with no event loop run in between. The
        // lister reads `listed` through this fixture at each call, so a case changes the ports by
        // changing that member.
        listed = QStringList{pty.path()} + extra;
        // Cases change `listed` and call checkPorts themselves; the watched
        // folder stays empty, so no read of it runs on the worker meanwhile.
        SerialPortNativeEventFilter::getInstance()->setPortLister([this] { return listed; },
                                                                  {quietFolder.path()});
        page = std::make_unique<SerialWidget>();
    }
    ~PageFixture()
    {
        // The page goes while the pty and the lister still exist. The lister is then replaced by
        // an empty one, since it holds a pointer to this fixture and would outlive it in the
        // shared filter.
        page.reset();
        SerialPortNativeEventFilter::getInstance()->setPortLister({});
    }
    QTextBrowser* view() const { return child<QTextBrowser>(page.get(), "textB_recv"); }
    QPushButton* openButton() const { return child<QPushButton>(page.get(), "Btn_OpenPort"); }
    QString text() const { return view()->toPlainText(); }
    // Picks the port by its text, so a name that is not in the list works too, and reads the
    // result from the button as soon as the click returns: "关闭" means the port is open, "启动" that
    // it is not. Call it only with the port closed, because the same button closes an open one and
    // the result would then be false.
    bool open(const QString& name = {})
    {
        auto* combo = child<QComboBox>(page.get(), "cB_COM");
        combo->setCurrentText(name.isEmpty() ? pty.path() : name);
        openButton()->click();
        return openButton()->text() == QStringLiteral("关闭");
    }
    // Feeds the pty while the page keeps reading it.
    bool feed(const QByteArray& data)
    {
        // A write may take fewer bytes than offered, so the position moves by the count returned.
        // Zero means the pty is full: the wait then runs the event loop, in which the page reads
        // and makes room. Without it this loop would block the reader it waits for. A negative
        // count is a failure.
        for (qsizetype at = 0; at < data.size();) {
            const qint64 n = pty.writeSome(data.mid(at, 16384));
            if (n < 0)
                return false;
            at += n;
            if (n == 0)
                QTest::qWait(1);
        }
        return true;
    }
    // Writes `data` to the port and waits until the page has read all of it:
    // what it reads goes to the view's feed at once. Nothing else runs until
    // the line holds the bytes, so the read that empties it is the page's.
    bool writeAndWaitRead(const QByteArray& data)
    {
        if (!pty.write(data))
            return false;
        // This first wait sleeps without running the event loop, so the page cannot take part of
        // the data early. The line must hold nothing unread beforehand: leftovers would make the
        // count differ from data.size() and the call return false.
        const QDeadlineTimer deadline(30000);
        while (pty.unreadOnSlave() < data.size() && !deadline.hasExpired())
            QThread::usleep(200);
        if (pty.unreadOnSlave() != data.size())
            return false;
        // Looked at every millisecond, so that what the case writes next follows the read closely.
        QEventLoop loop;
        QTimer look;
        look.setTimerType(Qt::PreciseTimer);
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (pty.unreadOnSlave() == 0)
                loop.quit();
        });
        look.start(1);
        // Ends the loop should the page not empty the line within 30 s. Both ways out of the loop
        // look alike, so the return value asks the line again.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        return pty.unreadOnSlave() == 0;
    }
    // Switched off, a timed send ends: its thread goes, the writes it asked for
    // run, and what the page shows as sent comes, however late; nothing more.
    // `sent` is what came so far; each send wrote `text`. Returns the sends.
    qsizetype verifyTimedSendEnded(QByteArray sent, const QString& text)
    {
        // The sender thread has to be gone first. While it lives it can post another write request
        // after the next step has delivered the waiting ones, and the counts below would no longer
        // agree.
        if (!QTest::qWaitFor([] { return !threadNames().contains("KivSerialPort"); }, 30000))
            return -1;
        // Delivers the queued calls waiting for objects of this thread, among them write requests
        // the ended thread left behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // The lines the page has queued for its view go in now.
        page->findChild<PacedTextFeed*>()->flush();
        const QString echo = QStringLiteral("-发送-->") + text;
        // The echoes tell how many bytes must have arrived. With the text "tick" and 7 echoes that
        // is 28 bytes; if `sent` holds 24, at least 4 more are read. The drain then picks up any
        // surplus, and counting the echoes again catches one that appeared meanwhile. Bytes and
        // echoes must agree exactly, or the result is -1, which fails the callers' minimum.
        const qsizetype done = this->text().count(echo);
        const QByteArray bytes = text.toUtf8();
        sent += readAtLeast(pty, done * bytes.size() - sent.size());
        sent += drain(pty, 300);
        return sent == bytes.repeated(done) && this->text().count(echo) == done ? done : -1;
    }

    // Declared before the other members, so it exists when the constructor asks for its path and
    // is destroyed after them.
    PtyPair pty;
    QTemporaryDir quietFolder;
    QStringList listed;
    std::unique_ptr<SerialWidget> page;
};

// Qt Test runs the private slots in the order they are declared and takes a slot's rows from the
// one with the same name plus _data. A new case therefore needs a declaration here, ahead of
// quitStopsTimedSend, which has to stay last.
class TestSerialWidget : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, and after each row of one with data, also when a check failed
    // and returned early. A fault left armed would otherwise reach the next case.
    void cleanup() { iofault_disarm(); }
    void formDefaults();
    void receivedDisplay_data();
    void receivedDisplay();
    void splitCharacterStaysWhole();
    void hexSendWritesBytesEchoesText();
    void headersWithoutData();
    void openCloseAndFailure();
    void selectionSurvivesIncomingData();
    void paragraphCap_data();
    void paragraphCap();
    void timedSendUsesEditorAtSwitchOn();
    void badPeriodRefused_data();
    void badPeriodRefused();
    void clickAfterRefusalSends_data();
    void clickAfterRefusalSends();
    void lineBreakSplitAcrossReads_data();
    void lineBreakSplitAcrossReads();
    void lineBreakAtViewSliceEdge();
    void characterSplitAcrossReads_data();
    void characterSplitAcrossReads();
    void headerWaitsForText_data();
    void headerWaitsForText();
    void closeShowsAnUnfinishedCharacter();
    void ownLinesGoWithReceivedText();
    void ownLineAfterAFullView_data();
    void ownLineAfterAFullView();
    void receivedAfterOwnLineStartsItsOwn_data();
    void receivedAfterOwnLineStartsItsOwn();
    void unfinishedCharacterStaysWithReceived_data();
    void unfinishedCharacterStaysWithReceived();
    void typedPortNameOpens();
    void timedSendIntoUnreadPortStaysHonest();
    void hangUpWarnsOnceAndCloses();
    void portErrorsThatAreNoHangUp_data();
    void portErrorsThatAreNoHangUp();
    void closeUnticksTimedSend_data();
    void closeUnticksTimedSend();
    void tickWhileClosedSendsNothing_data();
    void tickWhileClosedSendsNothing();
    void sendOnceShownOnlyWhenTaken_data();
    void sendOnceShownOnlyWhenTaken();
    void partlyWrittenSendSaysHowMuch_data();
    void partlyWrittenSendSaysHowMuch();
    void portChanges_data();
    void portChanges();
    void quitStopsTimedSend();
};

void TestSerialWidget::formDefaults()
{
    // The extra name gives the combo box two entries, the pty at index 0 and ttyUSB7 at index 1,
    // which shows that the page keeps the lister's order. No port is opened, so the send button
    // has to be disabled.
    PageFixture f({"ttyUSB7"});
    QWidget* page = f.page.get();
    auto* baud = child<QComboBox>(page, "cB_Baud");
    QCOMPARE(baud->count(), 10);
    QCOMPARE(baud->itemText(9), QStringLiteral("460800"));
    QCOMPARE(baud->currentText(), QStringLiteral("9600"));
    QCOMPARE(child<QComboBox>(page, "cB_DataBit")->currentText(), QStringLiteral("8"));
    QCOMPARE(child<QComboBox>(page, "cB_StopBit")->currentText(), QStringLiteral("1"));
    QCOMPARE(child<QComboBox>(page, "cB_Parity")->currentText(), QStringLiteral("0"));
    auto* ports = child<QComboBox>(page, "cB_COM");
    QCOMPARE(ports->count(), 2);
    QCOMPARE(ports->itemText(1), QStringLiteral("ttyUSB7"));
    QVERIFY(child<QCheckBox>(page, "chB_recvData")->isChecked());
    QVERIFY(!child<QPushButton>(page, "Btn_sendOnce")->isEnabled());
    QCOMPARE(child<QLineEdit>(page, "LinE_SendTime")->text(), QStringLiteral("300"));
    QCOMPARE(f.openButton()->text(), QStringLiteral("启动"));
    // paragraphCap and ownLineAfterAFullView are built around this limit; changing it means
    // changing their line counts too.
    QCOMPARE(f.view()->document()->maximumBlockCount(), 1000);
}

// The hex view gives each byte two digits and a space, so 0a ff ends in a space and its 0a breaks
// no line. In the text view a lone line break leaves two empty lines once the header is removed.
// The byte ff cannot occur in UTF-8 and is shown as U+FFFD at once, with no wait for more.
void TestSerialWidget::receivedDisplay_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("hex") << true << QByteArray("\x0a\xff", 2) << QStringList{"0a ff "};
    QTest::newRow("text line break") << false << QByteArray("ab\ncd") << QStringList{"ab", "cd"};
    QTest::newRow("text lone break") << false << QByteArray("\x0a", 1) << QStringList{"", ""};
    QTest::newRow("text invalid byte") << false << QByteArray("a\xff", 2)
                                       << QStringList{QStringLiteral("a\uFFFD")};
}

void TestSerialWidget::receivedDisplay()
{
    QFETCH(bool, hex);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    PageFixture f;
    child<QCheckBox>(f.page.get(), "chB_recvHex")->setChecked(hex);
    QVERIFY(f.open());
    QVERIFY(f.pty.write(bytes));
    const QString headerLine = f.text();
    // The size test keeps the wait from ending too early, because an empty last line makes
    // endsWith true for any text. For the lone break the text must have two lines and more than 12
    // + 1 = 13 characters; the stamp, the 6-character marker and the break make 19.
    QTRY_VERIFY(f.text().split('\n').size() == lines.size() && f.text().endsWith(lines.last()) &&
                f.text().size() > 12 + lines.join('\n').size());
    QStringList shown = f.text().split('\n');
    QVERIFY2(recvHeader.match(shown.first()).hasMatch(), qPrintable(shown.first()));
    shown.first().remove(recvHeader);
    QCOMPARE(shown, lines);
    Q_UNUSED(headerLine);
}

void TestSerialWidget::splitCharacterStaysWhole()
{
    PageFixture f;
    QVERIFY(f.open());
    const QByteArray word = QStringLiteral("中文").toUtf8();
    // The first character is the three bytes e4 b8 ad, so the cut falls inside it and the second
    // write begins with ad. The first read must be over before that write, or the page could
    // receive both parts together and nothing would be split.
    QVERIFY(f.writeAndWaitRead(word.left(2)));
    QVERIFY(f.pty.write(word.mid(2)));
    QTRY_VERIFY(f.text().endsWith(QStringLiteral("中文")));
    // One header is expected whatever the machine's speed: if the second write comes after the
    // burst has ended, the first burst has shown no text and so has no header.
    QVERIFY2(linesMatch(f.text(), {QStringLiteral("-接收-->中文")}), qPrintable(f.text()));
}

void TestSerialWidget::hexSendWritesBytesEchoesText()
{
    PageFixture f;
    child<QCheckBox>(f.page.get(), "chB_sendHex")->setChecked(true);
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("01 02 ff");
    QVERIFY(f.open());
    child<QPushButton>(f.page.get(), "Btn_sendOnce")->click();
    // Three bytes are what the digits stand for; sent as plain text they would be eight. The drain
    // after the read makes such a surplus visible. The view, in contrast, repeats the text as it
    // was typed.
    QByteArray written = readAtLeast(f.pty, 3);
    written += drain(f.pty, 100);
    QCOMPARE(written, QByteArray("\x01\x02\xff", 3));
    QVERIFY(sendHeader.match(f.text()).hasMatch());
    QVERIFY(f.text().endsWith(QStringLiteral("-发送-->01 02 ff")));
}

void TestSerialWidget::headersWithoutData()
{
    PageFixture f;
    child<QCheckBox>(f.page.get(), "chB_recvData")->setChecked(false);
    QVERIFY(f.open());
    QVERIFY(f.pty.write("hidden"));
    QTRY_VERIFY(recvHeader.match(f.text()).hasMatch());
    // Well past the 100 ms of silence that end a burst, so "again" starts a second one. With the
    // data hidden, the two bursts have to leave exactly two paragraphs, each a bare header.
    QTest::qWait(300);
    QVERIFY(f.pty.write("again"));
    QTRY_COMPARE(f.view()->document()->blockCount(), 2);
    QVERIFY(!f.text().contains("hidden"));
    QVERIFY(!f.text().contains("again"));
    for (const QString& line : f.text().split('\n'))
        QVERIFY(recvHeader.match(line).hasMatch() && line.endsWith("-->"));
}

void TestSerialWidget::openCloseAndFailure()
{
    PageFixture f({"/dev/brevant-no-such-port"});
    ModalWatcher watcher;
    auto* sendOnce = child<QPushButton>(f.page.get(), "Btn_sendOnce");
    QVERIFY(f.open());
    QVERIFY(sendOnce->isEnabled());
    f.openButton()->click();
    QCOMPARE(f.openButton()->text(), QStringLiteral("启动"));
    QVERIFY(!sendOnce->isEnabled());
    QVERIFY(watcher.warnings.isEmpty());

    // The second name is in the list but has no device behind it, so opening it fails. The warning
    // must carry something after its fixed prefix, the send button stays disabled, and the open at
    // the end shows that the failure leaves the page usable.
    QVERIFY(!f.open("/dev/brevant-no-such-port"));
    QCOMPARE(watcher.warnings.size(), 1);
    QVERIFY(watcher.warnings.first().startsWith(QStringLiteral("警告|串口打开失败：")));
    QVERIFY(watcher.warnings.first().size() > QStringLiteral("警告|串口打开失败：").size());
    QVERIFY(!sendOnce->isEnabled());
    QVERIFY(f.open());
}

void TestSerialWidget::selectionSurvivesIncomingData()
{
    PageFixture f;
    QVERIFY(f.open());
    QVERIFY(f.pty.write("first line\nsecond"));
    QTRY_VERIFY(f.text().endsWith("second"));
    // Selects the five characters of "first" through a cursor of its own and then hands it to the
    // view. Text inserted at the view's cursor would replace this selection, so the page has to
    // add incoming data at the end by other means.
    QTextCursor selection(f.view()->document());
    selection.setPosition(f.text().indexOf("first"));
    selection.setPosition(f.text().indexOf("first") + 5, QTextCursor::KeepAnchor);
    f.view()->setTextCursor(selection);
    QVERIFY(f.pty.write(" more"));
    QTRY_VERIFY(f.text().endsWith(" more"));
    QCOMPARE(f.view()->textCursor().selectedText(), QStringLiteral("first"));
    // At the end, not at the selection: right after "second" within the burst,
    // or, after a pause (a busy machine), in a paragraph of its own under a header.
    const QString before = QStringLiteral("first line\nsecond");
    QVERIFY2(f.text().contains(before), qPrintable(f.text()));
    const QString after = f.text().mid(f.text().indexOf(before) + before.size());
    QVERIFY2(after == " more"
                 || (after.startsWith('\n') && recvHeader.match(after.mid(1)).hasMatch() && after.endsWith("--> more")),
             qPrintable(f.text()));
}

// One row passes the cap with short lines. The other holds no line break for the view: in hex a 0a
// is only two more digits, and 1 MiB becomes 3,145,728 characters, so the view has to break the
// text itself. The stream is halved under AddressSanitizer, which makes the run slower and larger.
void TestSerialWidget::paragraphCap_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("lineFreeBytes");
    QTest::newRow("5000 lines") << false << 5000 << 0;
#if defined(__SANITIZE_ADDRESS__)
    QTest::newRow("line-free hex stream") << true << 0 << 512 * 1024;
#else
    QTest::newRow("line-free hex stream") << true << 0 << 1024 * 1024;
#endif
}

void TestSerialWidget::paragraphCap()
{
    QFETCH(bool, hex);
    QFETCH(int, lineCount);
    QFETCH(int, lineFreeBytes);
    PageFixture f;
    child<QCheckBox>(f.page.get(), "chB_recvHex")->setChecked(hex);
    QVERIFY(f.open());
    QByteArray data;
    for (int i = 0; i < lineCount; ++i)
        data += "line " + QByteArray::number(i) + "\n";
    // The pattern repeats every 251 bytes, which does not divide block sizes such as 16384 (the
    // remainder is 69). A lost or doubled block therefore shifts the bytes after it, and the
    // comparison with the stream's end notices.
    for (int i = 0; i < lineFreeBytes; ++i)
        data += char(i % 251);
    const QByteArray tail = data.right(300);
    QVERIFY(f.feed(data));
    // The expected end in the form the view gives it: 300 bytes make 900 characters in hex,
    // counting the space after the last byte. As text the final line break is cut off, because
    // shownEnd below leaves it out as well.
    const QString expectedEnd = hex ? QString(tail.toHex(' ')) + ' ' : QString::fromUtf8(tail.chopped(1));
    // The last paragraphs, joined without the breaks the view added on its own.
    const auto shownEnd = [&f, hex, &expectedEnd] {
        QString end;
        for (QTextBlock block = f.view()->document()->lastBlock();
             block.isValid() && end.size() <= expectedEnd.size(); block = block.previous())
            end.prepend(block.text() + (hex || end.isEmpty() ? "" : "\n"));
        return end.endsWith(expectedEnd);
    };
    QTRY_VERIFY_WITH_TIMEOUT(shownEnd(), 60000);
    QTextDocument* document = f.view()->document();
    QVERIFY2(document->blockCount() <= 1000, qPrintable(QString::number(document->blockCount())));
    // A block's length counts its paragraph separator, hence the minus one. The view may go past
    // the nominal paragraph length by the slack when it picks a place to break.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        QVERIFY(block.length() - 1 <= logParagraphLength + logBreakSlack);
    if (hex) {
        // What is kept is one unbroken run of the stream's bytes.
        QString kept = f.text();
        kept.remove(recvHeader);
        kept.remove('\n');
        // Each byte takes three characters, but the kept text may start inside such a group.
        // Counting whole groups back from the end and giving up one more removes the damaged
        // start: of 3002 characters the last 2997 are used, which is 999 bytes.
        const QByteArray keptBytes = QByteArray::fromHex(kept.right(kept.size() / 3 * 3 - 3).toLatin1());
        // An almost empty view would also pass as the end of the stream, so a minimum is asked
        // for.
        QVERIFY(keptBytes.size() > 300000);
        QVERIFY(data.endsWith(keptBytes));
    } else {
        QVERIFY(f.text().endsWith("line 4999\n"));
        QCOMPARE(document->lastBlock().text(), QString());
    }
}

void TestSerialWidget::timedSendUsesEditorAtSwitchOn()
{
    PageFixture f;
    QWidget* page = f.page.get();
    auto* editor = child<QTextEdit>(page, "textE_send");
    // The timed send has to take its text at the tick: the editor is changed right after it, and
    // neither the port nor the view may show the new text.
    editor->setPlainText("tick");
    child<QLineEdit>(page, "LinE_SendTime")->setText("50");
    QVERIFY(f.open());
    auto* timed = child<QCheckBox>(page, "chB_sendTC");
    timed->setChecked(true);
    editor->setPlainText("changed");
    QByteArray during = readAtLeast(f.pty, 4);
    QVERIFY(during.size() >= 4);
    // Five more, at the pace asked for.
    const std::vector<pid_t> senders = threadIdsNamed("KivSerialPort");
    QCOMPARE(senders.size(), size_t(1));
    const PacedRead more = readAtLeastPaced(f.pty, 5 * 4, {currentThreadId(), senders.front()});
    during += more.bytes;
    QVERIFY2(more.bytes.size() >= 5 * 4 && isOnPace(more, 5, 50), qPrintable(paceText(more, 5, 50)));
    QCOMPARE(QString(during).remove("tick"), QString());
    QVERIFY(f.text().contains(QStringLiteral("-发送-->tick")));
    QVERIFY(!f.text().contains("changed"));

    timed->setChecked(false);
    // The 4 bytes read first and the 20 read for the pace are six sends, so at least six echoes
    // are due.
    QVERIFY2(f.verifyTimedSendEnded(during, "tick") >= 6, qPrintable(f.text()));
}

void TestSerialWidget::badPeriodRefused_data()
{
    QTest::addColumn<QString>("period");
    QTest::newRow("0") << "0";
    QTest::newRow("-5") << "-5";
    QTest::newRow("abc") << "abc";
    QTest::newRow("empty") << "";
}

void TestSerialWidget::badPeriodRefused()
{
    QFETCH(QString, period);
    PageFixture f;
    ModalWatcher watcher;
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("never");
    child<QLineEdit>(f.page.get(), "LinE_SendTime")->setText(period);
    QVERIFY(f.open());
    auto* timed = child<QCheckBox>(f.page.get(), "chB_sendTC");
    // The refusal happens within this call: when it returns, one warning has been given and the
    // box is unticked again.
    timed->setChecked(true);
    QCOMPARE(watcher.warnings.size(), 1);
    QVERIFY(watcher.warnings.first().startsWith(QStringLiteral("警告|")));
    QVERIFY(!timed->isChecked());
    QCOMPARE(drain(f.pty, 300), QByteArray());
}

void TestSerialWidget::clickAfterRefusalSends_data()
{
    badPeriodRefused_data();
}

// Real clicks: the refusal happens in the middle of the box's own state change.
void TestSerialWidget::clickAfterRefusalSends()
{
    QFETCH(QString, period);
    PageFixture f;
    ModalWatcher watcher;
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("Z");
    auto* periodEdit = child<QLineEdit>(f.page.get(), "LinE_SendTime");
    periodEdit->setText(period);
    QVERIFY(f.open());
    auto* timed = child<QCheckBox>(f.page.get(), "chB_sendTC");
    // A real click toggles the box itself, while the page takes the tick back from inside that
    // change. If box and page then disagreed about the state, the next click would untick instead
    // of tick, or would start nothing; the second half checks both.
    QTest::mouseClick(timed, Qt::LeftButton);
    QTRY_COMPARE(watcher.warnings.size(), 1);
    QVERIFY(!timed->isChecked());
    QCOMPARE(drain(f.pty, 200), QByteArray());

    periodEdit->setText("40");
    QTest::mouseClick(timed, Qt::LeftButton);
    QVERIFY(timed->isChecked());
    const QByteArray sent = readAtLeast(f.pty, 3);
    QVERIFY(sent.size() >= 3);
    QCOMPARE(QString(sent).remove('Z'), QString());
    QCOMPARE(watcher.warnings.size(), 1);

    QTest::mouseClick(timed, Qt::LeftButton);
    QVERIFY(!timed->isChecked());
    QVERIFY2(f.verifyTimedSendEnded(sent, "Z") >= 3, qPrintable(f.text()));
}

void TestSerialWidget::lineBreakSplitAcrossReads_data()
{
    // CR LF is one break even when the reads part it, while CR or LF alone is one break each. So
    // CR then LF LF gives an empty line between M1 and M2, as does LF then CR, which is no pair. A
    // page that forgot the CR at the end of a read would show an empty line in the first row.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR | LF") << QByteArray("M1\r") << QByteArray("\nM2") << QStringList{"M1", "M2"};
    QTest::newRow("CR | LF LF") << QByteArray("M1\r") << QByteArray("\n\nM2")
                                << QStringList{"M1", "", "M2"};
    QTest::newRow("CR | text") << QByteArray("M1\r") << QByteArray("M2") << QStringList{"M1", "M2"};
    QTest::newRow("LF | CR") << QByteArray("M1\n") << QByteArray("\rM2") << QStringList{"M1", "", "M2"};
    QTest::newRow("CR LF | LF") << QByteArray("M1\r\n") << QByteArray("\nM2")
                                << QStringList{"M1", "", "M2"};
}

// The same bytes give the same lines in one read and in two.
void TestSerialWidget::lineBreakSplitAcrossReads()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, lines);
    const auto shownLines = [](PageFixture& f) {
        QStringList shown = f.text().split('\n');
        shown.first().remove(recvHeader);
        return shown;
    };
    {
        // The inner block destroys this fixture before the next one sets its lister; otherwise its
        // destructor would clear the lister the second page uses.
        PageFixture f;
        QVERIFY(f.open());
        QVERIFY(f.pty.write(first + second));
        QTRY_VERIFY(f.text().endsWith(lines.last()));
        QCOMPARE(shownLines(f), lines);
    }
    PageFixture f;
    QVERIFY(f.open());
    // The second part follows the read that took the first at once, well
    // inside the burst's 100 ms.
    QVERIFY(f.writeAndWaitRead(first));
    QVERIFY(f.pty.write(second));
    QTRY_VERIFY(f.text().endsWith(lines.last()));
    QCOMPARE(shownLines(f), lines);
}

// A long read reaches the view in slices; a CR LF pair on a slice's edge is
// still one line break.
void TestSerialWidget::lineBreakAtViewSliceEdge()
{
    PageFixture f;
    QVERIFY(f.open());
    // With 16383 letters in front, the CR is byte 16384 and the LF the first one after it. A break
    // taken twice would leave an empty paragraph, so the one before "M2" must end in x and no two
    // breaks may stand together.
    QVERIFY(f.feed(QByteArray(16383, 'x') + "\r\nM2"));
    QTRY_VERIFY(f.text().endsWith("M2"));
    QTextDocument* document = f.view()->document();
    QCOMPARE(document->lastBlock().text(), QStringLiteral("M2"));
    QVERIFY(document->lastBlock().previous().text().endsWith('x'));
    QVERIFY(!f.text().contains("\n\n"));
}

// e4 b8 begins a three-byte character that Z cannot continue: both bytes become a single U+FFFD
// and Z is kept. A second e4 likewise ends the one before it and begins a character of its own. f0
// 9f 98 needs just the 80 from the next read to become U+1F600.
void TestSerialWidget::characterSplitAcrossReads_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("shown");
    QTest::newRow("unfinished | ASCII") << QByteArray("Y<\xE4\xB8") << QByteArray("Z>")
                                        << QStringLiteral("Y<\uFFFDZ>");
    QTest::newRow("unfinished | CJK") << QByteArray("a\xE4") << QStringLiteral("中b").toUtf8()
                                      << QStringLiteral("a\uFFFD中b");
    QTest::newRow("4-byte 3 | 1") << QByteArray("\xF0\x9F\x98") << QByteArray("\x80!")
                                  << QStringLiteral("\U0001F600!");
}

// The same bytes give the same text in one read and in two, 50 ms apart.
void TestSerialWidget::characterSplitAcrossReads()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, shown);
    const auto shownData = [](PageFixture& f) {
        QString text = f.text();
        return text.remove(recvHeader);
    };
    {
        PageFixture f;
        QVERIFY(f.open());
        QVERIFY(f.pty.write(first + second));
        QTRY_COMPARE(shownData(f), shown);
    }
    PageFixture f;
    QVERIFY(f.open());
    QVERIFY(f.writeAndWaitRead(first));
    // Half of the 100 ms that end a burst, so the two reads should still belong together while the
    // decoder has to hold its bytes across a real pause.
    QTest::qWait(50);
    QVERIFY(f.pty.write(second));
    QTRY_COMPARE(shownData(f), shown);
}

void TestSerialWidget::headerWaitsForText_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("a character begun alone") << false << QByteArray("\xF0\x9F\x98") << QByteArray("\x80!")
                                             << QStringList{QStringLiteral("-接收-->\U0001F600!")};
    // The first burst shows "a" at once and holds back e4 b8; the second brings ad, so the
    // finished character and the b stand under the second header. The literal is written in two
    // pieces because \xADb would be read as one escape with three digits.
    QTest::newRow("text, then a character begun")
        << false << QByteArray("a\xE4\xB8") << QByteArray("\xAD" "b")
        << QStringList{QStringLiteral("-接收-->a"), QStringLiteral("-接收-->中b")};
    // The hex view shows bytes and not characters, so nothing is held back and each burst has its
    // own header.
    QTest::newRow("a character begun alone, hex view")
        << true << QByteArray("\xE4") << QByteArray("\xB8\xAD")
        << QStringList{QStringLiteral("-接收-->e4 "), QStringLiteral("-接收-->b8 ad ")};
}

// Two bursts, the first ending inside a character: a burst that shows no
// text yet gets no header of its own; the text it began is shown under the
// header of the burst that finishes it.
void TestSerialWidget::headerWaitsForText()
{
    QFETCH(bool, hex);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, lines);
    PageFixture f;
    child<QCheckBox>(f.page.get(), "chB_recvHex")->setChecked(hex);
    QVERIFY(f.open());
    QVERIFY(f.writeAndWaitRead(first));
    // The read started the port's 100 ms silence timer on this thread; any
    // pass of the event loop after that long ends the burst.
    QTest::qWait(300);
    QCoreApplication::processEvents();
    QVERIFY(f.pty.write(second));
    QTRY_VERIFY2(linesMatch(f.text(), lines), qPrintable(f.text()));
    // Looks once more after a pause, since a stray header or a repeated character could still
    // arrive after the text first matched.
    QTest::qWait(100);
    QVERIFY2(linesMatch(f.text(), lines), qPrintable(f.text()));
}

// The stream ends with the port: bytes that only began a character are not
// dropped silently, and the next session starts afresh.
void TestSerialWidget::closeShowsAnUnfinishedCharacter()
{
    PageFixture f;
    QVERIFY(f.open());
    QVERIFY(f.pty.write("ok\xE4\xB8"));
    // The view shows "ok" while two bytes wait for the rest of their character. Closing turns them
    // into one U+FFFD.
    QTRY_VERIFY(f.text().endsWith("ok"));
    f.openButton()->click();
    QCOMPARE(f.openButton()->text(), QStringLiteral("启动"));
    QTRY_VERIFY(f.text().endsWith(QStringLiteral("ok\uFFFD")));
    QVERIFY(f.open());
    // The byte ad alone would finish the character left open before the close. A decoder carried
    // over would show that character; a fresh one makes ad a U+FFFD of its own, which brings the
    // count to two.
    QVERIFY(f.pty.write("\xAD!"));
    QTRY_VERIFY(f.text().endsWith(QStringLiteral("\uFFFD!")));
    QCOMPARE(f.text().count(QChar(0xFFFD)), 2);
}

// Lines of the page's own take the received text's way into the view: a
// run of them is one insert, and they stand in order with what came before.
void TestSerialWidget::ownLinesGoWithReceivedText()
{
    PageFixture f;
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("E");
    QVERIFY(f.open());
    QVERIFY(f.pty.write("ok"));
    QTRY_VERIFY(f.text().endsWith("ok"));
    int inserts = 0;
    // Counts the changes that add text, so that removals by the paragraph limit do not matter. The
    // clicks below follow one another without a return to the event loop, so their 50 lines can be
    // gathered before the view is updated; the limit of two allows for one split.
    connect(f.view()->document(), &QTextDocument::contentsChange, this,
            [&inserts](int, int, int added) { inserts += added > 0; });
    auto* sendOnce = child<QPushButton>(f.page.get(), "Btn_sendOnce");
    const int sends = 50;
    for (int i = 0; i < sends; ++i)
        sendOnce->click();
    QTRY_COMPARE(f.text().count(QStringLiteral("-发送-->E")), qsizetype(sends));
    QVERIFY2(inserts <= 2, qPrintable(QString("%1 inserts for %2 lines").arg(inserts).arg(sends)));
    QStringList lines{QStringLiteral("-接收-->ok")};
    for (int i = 0; i < sends; ++i)
        lines << QStringLiteral("-发送-->E");
    QVERIFY2(linesMatch(f.text(), lines), qPrintable(f.text().left(300)));
    QCOMPARE(readAtLeast(f.pty, sends), QByteArray(sends, 'E'));
}

// In the second row the view already shows "tail" while the byte e4 is held back. Its U+FFFD comes
// only with the close, after the page's own line was added, and still has to be put behind "tail".
void TestSerialWidget::ownLineAfterAFullView_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("shownTail"); // once the port closed
    QTest::newRow("received text last") << QByteArray("tail") << QStringLiteral("tail");
    QTest::newRow("received text ends inside a character") << QByteArray("tail\xE4") << QStringLiteral("tail\uFFFD");
}

// The view holds its 1000 paragraphs, the oldest long, when a line of the
// page's own follows received text: the oldest one goes, quietly, and the
// received text keeps its place before the line.
void TestSerialWidget::ownLineAfterAFullView()
{
    QFETCH(QByteArray, tail);
    QFETCH(QString, shownTail);
    PageFixture f;
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("ONCE");
    QVERIFY(f.open());
    QByteArray lines;
    // The 1100 lines and the tail are more than 1000 paragraphs, so the limit has already dropped
    // the oldest when the send is clicked. Those that remain have over 200 characters each, so
    // dropping another one moves the positions after it by a long way.
    for (int i = 0; i < 1100; ++i)
        lines += "line " + QByteArray::number(i) + ' ' + QByteArray(200, 'x') + '\n';
    QVERIFY(f.feed(lines + tail));
    QTRY_VERIFY_WITH_TIMEOUT(f.text().endsWith("tail"), 30000);
    QCOMPARE(f.view()->document()->blockCount(), 1000);

    // Qt prints a QTextCursor warning when a cursor is set to a position outside the document, as
    // a position remembered from before the oldest paragraph went could be. From here on such a
    // warning fails the test.
    QTest::failOnWarning(QRegularExpression("QTextCursor"));
    child<QPushButton>(f.page.get(), "Btn_sendOnce")->click();
    QTRY_VERIFY(f.text().endsWith(QStringLiteral("-发送-->ONCE")));
    f.openButton()->click();
    QTRY_VERIFY(f.text().contains(shownTail + "\n"));
    const QStringList shown = f.text().split('\n');
    QCOMPARE(shown.size(), 1000);
    QCOMPARE(shown.at(shown.size() - 2), shownTail);
    QVERIFY(sendHeader.match(shown.last()).hasMatch());
    QVERIFY(shown.first().startsWith("line "));
}

// Without the third header the peer's "more" would look like part of the page's own line. The hex
// row spells "ok" as 6f 6b and "more" as 6d 6f 72 65, while the echo stays as typed. The last row
// matches any number of skipped sends, since it depends on timing.
void TestSerialWidget::receivedAfterOwnLineStartsItsOwn_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("isTimedIntoFullLine");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("send echo") << false << false
                               << QStringList{"-接收-->ok", "-发送-->ONCE", "-接收-->more"};
    QTest::newRow("send echo, hex view")
        << true << false << QStringList{"-接收-->6f 6b ", "-发送-->ONCE", "-接收-->6d 6f 72 65 "};
    QTest::newRow("skipped timed sends")
        << false << true
        << QStringList{"-接收-->ok", "-未发送-->定时发送跳过\\d+次：串口尚未写完之前的数据",
                       "-接收-->more"};
}

// The peer's bytes come well inside one burst, with a line of the page's own
// between them: what follows that line is the peer's again, under its header.
void TestSerialWidget::receivedAfterOwnLineStartsItsOwn()
{
    QFETCH(bool, hex);
    QFETCH(bool, isTimedIntoFullLine);
    QFETCH(QStringList, lines);
    PageFixture f;
    child<QCheckBox>(f.page.get(), "chB_recvHex")->setChecked(hex);
    auto* editor = child<QTextEdit>(f.page.get(), "textE_send");
    auto* timed = child<QCheckBox>(f.page.get(), "chB_sendTC");
    if (isTimedIntoFullLine) {
        QVERIFY(f.pty.openSlaveWriter());
        editor->setPlainText(QString(5000, 'T'));
        child<QLineEdit>(f.page.get(), "LinE_SendTime")->setText("1");
    } else {
        editor->setPlainText("ONCE");
    }
    QVERIFY(f.open());
    // The line is filled only in the row that needs it, because the left side ends the expression
    // in the others. A fill that takes nothing fails the test, as the line would not have been
    // full.
    QVERIFY(!isTimedIntoFullLine || f.pty.fillSlave('f') > 0);

    QVERIFY(f.writeAndWaitRead("ok"));
    if (isTimedIntoFullLine) {
        // The first send fills what the port may hold back; the page counts
        // the ones after it as skipped while the box is ticked.
        const WorkerWatch watch;
        timed->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(watch.skipped() >= 1, 30000);
        timed->setChecked(false);
    } else {
        child<QPushButton>(f.page.get(), "Btn_sendOnce")->click();
    }
    QVERIFY(f.pty.write("more"));
    QTRY_VERIFY(f.text().endsWith(hex ? "6d 6f 72 65 " : "more"));
    QVERIFY2(linesMatch(f.text(), lines), qPrintable(f.text()));
}

// The U+FFFD is known only at the close, yet it is expected on the received line, ahead of the
// echo or of the report that "ONCE" was not written. A full line is what keeps that text from
// going out.
void TestSerialWidget::unfinishedCharacterStaysWithReceived_data()
{
    QTest::addColumn<bool>("isLineFull");
    QTest::addColumn<bool>("isHangUp");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("send echo, closed by the button")
        << false << false << QStringList{"-接收-->ok\uFFFD", "-发送-->ONCE"};
    QTest::newRow("not sent, closed by the button")
        << true << false << QStringList{"-接收-->ok\uFFFD", "-未发送-->串口关闭前未写出：ONCE"};
    QTest::newRow("not sent, hung up")
        << true << true << QStringList{"-接收-->ok\uFFFD", "-未发送-->串口关闭前未写出：ONCE"};
}

// The U+FFFD that ends the stream belongs to the bytes that began its
// character, not to the lines the page wrote after them.
void TestSerialWidget::unfinishedCharacterStaysWithReceived()
{
    QFETCH(bool, isLineFull);
    QFETCH(bool, isHangUp);
    QFETCH(QStringList, lines);
    PageFixture f;
    ModalWatcher watcher;
    QVERIFY(f.pty.openSlaveWriter());
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("ONCE");
    QVERIFY(f.open());
    QVERIFY(!isLineFull || f.pty.fillSlave('f') > 0);
    QVERIFY(f.pty.write("ok\xE4"));
    QTRY_VERIFY(f.text().endsWith("ok"));
    child<QPushButton>(f.page.get(), "Btn_sendOnce")->click();
    QTest::qWait(50);
    if (isHangUp) {
        // Closing the master side is the hang-up. The page notices it while the event loop runs
        // and closes the port by itself, hence the wait for the button instead of a click.
        f.pty.closeMaster();
        QTRY_COMPARE_WITH_TIMEOUT(f.openButton()->text(), QStringLiteral("启动"), 10000);
    } else {
        f.openButton()->click();
    }
    QTRY_VERIFY2(linesMatch(f.text(), lines), qPrintable(f.text()));
    QTest::qWait(100);
    QVERIFY2(linesMatch(f.text(), lines), qPrintable(f.text()));
}

void TestSerialWidget::typedPortNameOpens()
{
    PageFixture f({"ttyUSB7"});
    ModalWatcher watcher;
    PtyPair unlisted;
    QVERIFY(unlisted.isValid());
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    auto* combo = child<QComboBox>(f.page.get(), "cB_COM");
    QVERIFY(combo->lineEdit());
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), unlisted.path());
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    // Ports that come and go meanwhile, the selected item too, leave the typed name alone.
    QCOMPARE(combo->currentIndex(), 0);
    f.listed = QStringList{"ttyACM3"};
    SerialPortNativeEventFilter::getInstance()->checkPorts();
    QTRY_COMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QStringLiteral("ttyACM3"));
    QCOMPARE(combo->currentText(), unlisted.path());
    // For a moment the list has no item at all, so nothing could be current, and the typed name
    // has to last through that as well.
    f.listed.clear();
    SerialPortNativeEventFilter::getInstance()->checkPorts();
    f.listed << "ttyACM4";
    SerialPortNativeEventFilter::getInstance()->checkPorts();
    QTRY_COMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QStringLiteral("ttyACM4"));
    QCOMPARE(combo->currentText(), unlisted.path());

    QTest::mouseClick(f.openButton(), Qt::LeftButton);
    QCOMPARE(f.openButton()->text(), QStringLiteral("关闭"));
    QVERIFY(watcher.warnings.isEmpty());
    QVERIFY(unlisted.write("typed"));
    QTRY_VERIFY(f.text().endsWith("typed"));
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("back");
    child<QPushButton>(f.page.get(), "Btn_sendOnce")->click();
    QByteArray reply;
    // The expression is evaluated again at each retry, so it appends what has arrived since the
    // last one. "back" may come in several pieces and still add up.
    QTRY_COMPARE((reply += unlisted.readAvailable()), QByteArray("back"));
}

// A pty nobody reads takes a few KiB; a send is shown as sent only once the
// system has taken it, and what was skipped is said.
void TestSerialWidget::timedSendIntoUnreadPortStaysHonest()
{
    PageFixture f;
    // At 1000 bytes each, a few sends fill the pty. With a period of 1 ms the wait below leaves
    // room for some 1500 of them, so skipped sends are certain to occur.
    const QByteArray payload(1000, 'u');
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText(payload);
    child<QLineEdit>(f.page.get(), "LinE_SendTime")->setText("1");
    QVERIFY(f.open());
    auto* timed = child<QCheckBox>(f.page.get(), "chB_sendTC");
    // The dash right before 发送 keeps this from matching the page's "-未发送-->" lines, where another
    // character stands between them.
    const QRegularExpression echo(QStringLiteral("-发送-->u+$"),
                                  QRegularExpression::MultilineOption);
    timed->setChecked(true);
    QTest::qWait(1500);
    // Nothing runs between the count and the read: every echo must be in the pty.
    const qsizetype echoedEarly = f.text().count(echo);
    QByteArray received = f.pty.readAvailable();
    // An echo stands for 1000 bytes the system has taken, so 4 echoes need at least 4000 bytes in
    // the pty. There may be more, because a send can be partly written and is then not echoed yet.
    QVERIFY2(echoedEarly * payload.size() <= received.size(),
             qPrintable(QString("%1 echoes, %2 bytes in the pty").arg(echoedEarly).arg(received.size())));
    QVERIFY(echoedEarly >= 1);

    timed->setChecked(false);
    const QRegularExpression skipped(QStringLiteral("-未发送-->定时发送跳过(\\d+)次"));
    QTRY_VERIFY(skipped.match(f.text()).hasMatch());
    QVERIFY(skipped.match(f.text()).captured(1).toInt() > 0);
    // Drained, the queue goes out: everything that arrives is echoed, once.
    received += drain(f.pty, 1000);
    // Both sides still grow while the queue empties, so the count and the bytes are taken afresh
    // at each retry until they agree.
    QTRY_COMPARE(f.text().count(echo) * payload.size(), (received += f.pty.readAvailable()).size());
    QCOMPARE(QString(received).remove('u'), QString());
}

void TestSerialWidget::hangUpWarnsOnceAndCloses()
{
    PageFixture f;
    ModalWatcher watcher;
    QVERIFY(f.open());
    const QString path = f.pty.path();
    f.pty.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(f.openButton()->text(), QStringLiteral("启动"), 10000);
    // Compared with the whole list, so a second warning fails here as well as a wrong one.
    QTRY_COMPARE(watcher.warnings, QStringList{QStringLiteral("警告|串口断开")});
    QVERIFY(!child<QPushButton>(f.page.get(), "Btn_sendOnce")->isEnabled());

    // The list's report for the same port comes later and changes nothing more.
    f.listed.clear();
    SerialPortNativeEventFilter::getInstance()->checkPorts();
    QTest::qWait(100);
    QCOMPARE(watcher.warnings.size(), 1);
    QCOMPARE(child<QComboBox>(f.page.get(), "cB_COM")->count(), 0);

    PtyPair next;
    QVERIFY(next.isValid());
    f.listed << next.path();
    SerialPortNativeEventFilter::getInstance()->checkPorts();
    QVERIFY(f.open(next.path()));
    QVERIFY(next.write("back"));
    QTRY_VERIFY(f.text().endsWith("back"));
}

// The reads fail once and must be survived with the data intact; the writes fail without end and
// must lead to a close. EAGAIN with nothing returned stands for a read that merely found no data.
void TestSerialWidget::portErrorsThatAreNoHangUp_data()
{
    QTest::addColumn<bool>("isWrite");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("returnsNothing");
    QTest::addColumn<int>("times"); // -1: for ever
    QTest::newRow("a read fails once") << false << EIO << false << 1;
    QTest::newRow("a read finds nothing once, EAGAIN left") << false << EAGAIN << true << 1;
    QTest::newRow("writes fail for ever under a 1 ms timed send") << true << EIO << false << -1;
}

// Failed calls on a line that has not hung up: once, what comes later is
// shown and the port stays open; for ever, the port is closed once with the
// warning an unplugged adapter gives, the timed send ends and what it could not
// write is said.
void TestSerialWidget::portErrorsThatAreNoHangUp()
{
    QFETCH(bool, isWrite);
    QFETCH(int, error);
    QFETCH(bool, returnsNothing);
    QFETCH(int, times);
    PageFixture f;
    ModalWatcher watcher;
    auto* timed = child<QCheckBox>(f.page.get(), "chB_sendTC");
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("T");
    child<QLineEdit>(f.page.get(), "LinE_SendTime")->setText("1");
    QVERIFY(f.open());
    // The fault is tied to one descriptor, which exists only once the page has opened the port, so
    // it cannot be armed earlier.
    const int fd = f.pty.openedSlave();
    QVERIFY(fd >= 0);
    const IoFaultDirection direction = isWrite ? IoFaultWrite : IoFaultRead;
    const ArmedFault fault(fd, direction, error, times, returnsNothing);

    if (!isWrite) {
        QVERIFY(f.pty.write("first"));
        QTRY_VERIFY_WITH_TIMEOUT(f.text().endsWith("first"), 30000);
        QVERIFY(f.pty.write(" more"));
        QTRY_VERIFY_WITH_TIMEOUT(f.text().endsWith(" more"), 30000);
        // Shows that the fault really struck. Without this check the row would also pass if the
        // page's reads had gone past it.
        QCOMPARE(fault.failures(), 1L);
        QCOMPARE(f.openButton()->text(), QStringLiteral("关闭"));
        QVERIFY(watcher.warnings.isEmpty());
        return;
    }
    timed->setChecked(true);
    // Also stops waiting when failed calls pile up in a tight loop, so a page that retries without
    // pause is reported with its count and time instead of running into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.warnings.isEmpty() || fault.isSpinning(), 30000);
    QVERIFY2(!fault.isSpinning(),
             qPrintable(QString("%1 failed writes in %2 ms").arg(fault.failures()).arg(fault.elapsedMs())));
    QCOMPARE(watcher.warnings, QStringList{QStringLiteral("警告|串口断开")});
    QCOMPARE(f.openButton()->text(), QStringLiteral("启动"));
    QVERIFY(!timed->isChecked());
    const QRegularExpression unsent(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d-未发送-->.*T$"),
                                    QRegularExpression::MultilineOption);
    QTRY_VERIFY2(f.text().contains(unsent), qPrintable(f.text()));
    QVERIFY(!f.text().contains(QStringLiteral("-发送-->T")));
    // Gives a second warning time to appear, for instance from a write request that was still
    // queued at the close.
    QTest::qWait(300);
    QCOMPARE(watcher.warnings.size(), 1);
}

void TestSerialWidget::closeUnticksTimedSend_data()
{
    QTest::addColumn<bool>("isHangUp");
    QTest::newRow("closed by the button") << false;
    QTest::newRow("hung up") << true;
}

// The box shows whether a timed send runs: a closed port sends nothing, and
// once open again a tick starts the send.
void TestSerialWidget::closeUnticksTimedSend()
{
    QFETCH(bool, isHangUp);
    PageFixture f;
    ModalWatcher watcher;
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("T");
    child<QLineEdit>(f.page.get(), "LinE_SendTime")->setText("30");
    QVERIFY(f.open());
    auto* timed = child<QCheckBox>(f.page.get(), "chB_sendTC");
    timed->setChecked(true);
    const QByteArray sent = readAtLeast(f.pty, 1);
    QVERIFY(!sent.isEmpty());

    // Set up after the tick, so it records only the change made by the close. That must be a
    // single one, to unticked: a box that flickered through several states would fail the count.
    QSignalSpy states(timed, &QCheckBox::stateChanged);
    PtyPair next;
    QVERIFY(next.isValid());
    // After a hang-up the fixture's pty has lost its master side and cannot be used again, so a
    // second one takes its place. After a close by the button the same pty is opened once more.
    PtyPair* reopened = &f.pty;
    if (isHangUp) {
        f.pty.closeMaster();
        QTRY_COMPARE_WITH_TIMEOUT(f.openButton()->text(), QStringLiteral("启动"), 10000);
        QTRY_COMPARE(watcher.warnings.size(), 1);
        reopened = &next;
    } else {
        f.openButton()->click();
        QCOMPARE(f.openButton()->text(), QStringLiteral("启动"));
        QVERIFY2(f.verifyTimedSendEnded(sent, "T") >= 1, qPrintable(f.text()));
    }
    QVERIFY(!timed->isChecked());
    QCOMPARE(states.count(), 1);
    QCOMPARE(states.first().at(0).toInt(), int(Qt::Unchecked));

    QVERIFY(f.open(reopened->path()));
    // With a period of 30 ms, a send started by the opening alone would have written about six
    // times by now.
    QTest::qWait(200);
    QCOMPARE(reopened->readAvailable(), QByteArray());
    timed->setChecked(true);
    QByteArray again;
    QTRY_VERIFY_WITH_TIMEOUT((again += reopened->readAvailable()).size() >= 3, 30000);
    QCOMPARE(QString(again).remove('T'), QString());
    timed->setChecked(false);
}

void TestSerialWidget::tickWhileClosedSendsNothing_data()
{
    QTest::addColumn<bool>("wasOpen");
    QTest::newRow("never opened") << false;
    QTest::newRow("opened and closed") << true;
}

// Real clicks: a tick on a closed port would promise sends that never come,
// and opening the port starts none by itself.
void TestSerialWidget::tickWhileClosedSendsNothing()
{
    QFETCH(bool, wasOpen);
    PageFixture f;
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("TICK");
    child<QLineEdit>(f.page.get(), "LinE_SendTime")->setText("100");
    auto* timed = child<QCheckBox>(f.page.get(), "chB_sendTC");
    if (wasOpen) {
        QVERIFY(f.open());
        f.openButton()->click();
        QCOMPARE(f.openButton()->text(), QStringLiteral("启动"));
    }
    // The port is closed here in both rows, so the page must take the tick back at once. If it
    // stayed, the box would claim a running send, and the click further down would switch it off
    // instead of on.
    QTest::mouseClick(timed, Qt::LeftButton);
    QVERIFY(!timed->isChecked());

    QVERIFY(f.open());
    QVERIFY(!timed->isChecked());
    QCOMPARE(drain(f.pty, 400), QByteArray());

    QTest::mouseClick(timed, Qt::LeftButton);
    QVERIFY(timed->isChecked());
    QByteArray sent;
    // Eight bytes are two whole sends, which shows that the send repeats.
    QTRY_VERIFY_WITH_TIMEOUT((sent += f.pty.readAvailable()).size() >= 2 * 4, 10000);
    QCOMPARE(QString(sent).remove("TICK"), QString());
    QTest::mouseClick(timed, Qt::LeftButton);
    QVERIFY(!timed->isChecked());
}

void TestSerialWidget::sendOnceShownOnlyWhenTaken_data()
{
    QTest::addColumn<bool>("isLineFull");
    QTest::addColumn<bool>("isHangUp");
    QTest::addColumn<bool>("isSent");
    QTest::newRow("read, closed by the button") << false << false << true;
    QTest::newRow("full, closed by the button") << true << false << false;
    QTest::newRow("full, hung up") << true << true << false;
}

// A peer that never reads fills the line; "发送数据" is then shown as sent
// only if the system took the bytes, and otherwise said not to be when the port closes.
void TestSerialWidget::sendOnceShownOnlyWhenTaken()
{
    QFETCH(bool, isLineFull);
    QFETCH(bool, isHangUp);
    QFETCH(bool, isSent);
    PageFixture f;
    ModalWatcher watcher;
    QVERIFY(f.pty.openSlaveWriter());
    QVERIFY(f.open());
    // The number of filler bytes is kept for the last check, which needs to know exactly what
    // stood in the line before "ONCE".
    const qint64 filled = isLineFull ? f.pty.fillSlave('f') : 0;
    QVERIFY(!isLineFull || filled > 0);
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("ONCE");
    child<QPushButton>(f.page.get(), "Btn_sendOnce")->click();
    QTest::qWait(300);

    const QRegularExpression sentLine(QStringLiteral("-发送-->ONCE$"), QRegularExpression::MultilineOption);
    const QRegularExpression unsentLine(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d-未发送-->.*ONCE$"),
                                        QRegularExpression::MultilineOption);
    // Looked at before the close and again after it: a send to a full line must not be echoed
    // early, nor turn into a sent line when the port goes.
    QCOMPARE(f.text().count(sentLine), isSent ? 1 : 0);
    if (isHangUp) {
        f.pty.closeMaster();
        QTRY_COMPARE_WITH_TIMEOUT(f.openButton()->text(), QStringLiteral("启动"), 10000);
    } else {
        f.openButton()->click();
    }
    if (isSent) {
        QTest::qWait(200);
        QCOMPARE(f.text().count(unsentLine), 0);
    } else {
        QTRY_COMPARE(f.text().count(unsentLine), 1);
    }
    QCOMPARE(f.text().count(sentLine), isSent ? 1 : 0);
    // The pty still holds what was written after a close by the button. With a full line that is
    // the filler and nothing else, so not even a part of "ONCE" went out. After a hang-up there is
    // no master side left to read from.
    if (!isHangUp)
        QCOMPARE(f.pty.readAvailable(), QByteArray(filled, 'f') + (isSent ? "ONCE" : ""));
}

void TestSerialWidget::partlyWrittenSendSaysHowMuch_data()
{
    QTest::addColumn<bool>("isHangUp");
    QTest::addColumn<bool>("isFollowedByAnother");
    QTest::newRow("closed by the button") << false << false;
    QTest::newRow("another behind it, closed by the button") << false << true;
    QTest::newRow("hung up") << true << false;
}

// A peer that never reads takes a few KiB of a larger send: the close says how
// much of it went out, and that is what the peer holds.
void TestSerialWidget::partlyWrittenSendSaysHowMuch()
{
    QFETCH(bool, isHangUp);
    QFETCH(bool, isFollowedByAnother);
    PageFixture f;
    ModalWatcher watcher;
    // Long lines: the view's paragraph cap must not drop the line's own start.
    QString big;
    // A line has 11 + 900 + 1 = 912 characters, so the loop stops after 72 lines with 65664, far
    // below the limit of 1000 paragraphs. The text is pure ASCII, which makes its length in
    // characters equal to the byte count the page reports.
    for (int line = 0; big.size() < 64 * 1024; ++line)
        big += QStringLiteral("line %1 ").arg(line, 5, 10, QChar('0')) +
               QString(900, QChar('a' + line % 26)) + '\n';
    auto* editor = child<QTextEdit>(f.page.get(), "textE_send");
    auto* sendOnce = child<QPushButton>(f.page.get(), "Btn_sendOnce");
    QVERIFY(f.open());
    editor->setPlainText(big);
    sendOnce->click();
    if (isFollowedByAnother) {
        // The second send waits behind the unfinished one, so none of it can have gone out. It has
        // to be reported as not written at all, on a line apart from the partly written one.
        editor->setPlainText("ONCE");
        sendOnce->click();
    }
    QTest::qWait(300);
    QVERIFY(!f.text().contains(QStringLiteral("-发送-->")));
    if (isHangUp) {
        f.pty.closeMaster();
        QTRY_COMPARE_WITH_TIMEOUT(f.openButton()->text(), QStringLiteral("启动"), 10000);
    } else {
        f.openButton()->click();
    }

    // Captures the bytes written and the total. The numbered first line at the end proves that the
    // report shows the text from its beginning.
    const QRegularExpression cutLine(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d-未写完-->串口关闭前只写出(\\d+)/(\\d+)字节：line 00000 "),
        QRegularExpression::MultilineOption);
    QTRY_VERIFY2(cutLine.match(f.text()).hasMatch(), qPrintable(f.text().left(300)));
    const QRegularExpressionMatch cut = cutLine.match(f.text());
    const qint64 written = cut.captured(1).toLongLong();
    QCOMPARE(cut.captured(2).toLongLong(), qint64(big.size()));
    QVERIFY2(written > 0 && written < big.size(), qPrintable(cut.captured(0)));
    const QRegularExpression unsentLine(QStringLiteral("-未发送-->串口关闭前未写出：ONCE$"),
                                        QRegularExpression::MultilineOption);
    QCOMPARE(f.text().count(unsentLine), isFollowedByAnother ? 1 : 0);
    // The reported count has to be the truth on the other side: the pty holds exactly that many
    // bytes, taken from the start of the text.
    if (!isHangUp)
        QCOMPARE(f.pty.readAvailable(), big.toUtf8().left(written));
}

// The port that was opened is the pty, whatever the combo box has selected later. The rows part
// the two: losing the selected port leaves the open one alone, losing the open one closes it with
// one warning even if another is selected, and with no port open a loss gives no warning.
void TestSerialWidget::portChanges_data()
{
    QTest::addColumn<QStringList>("after");    // "pty" is the open pseudo-terminal
    QTest::addColumn<bool>("isOpen");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<bool>("staysOpen");
    // Before: pty, ttyUSB9.
    QTest::newRow("arrival") << QStringList{"pty", "ttyUSB9", "ttyACM0"} << true << "pty"
                             << QStringList{"pty", "ttyUSB9", "ttyACM0"} << 0 << true;
    QTest::newRow("other pulled") << QStringList{"pty"} << true << "pty" << QStringList{"pty"} << 0
                                  << true;
    QTest::newRow("selected other, other pulled")
        << QStringList{"pty"} << true << "ttyUSB9" << QStringList{"pty"} << 0 << true;
    QTest::newRow("selected other, open pulled")
        << QStringList{"ttyUSB9"} << true << "ttyUSB9" << QStringList{"ttyUSB9"} << 1 << false;
    QTest::newRow("open pulled") << QStringList{"ttyUSB9"} << true << "pty"
                                 << QStringList{"ttyUSB9"} << 1 << false;
    QTest::newRow("pulled while closed") << QStringList{"ttyUSB9"} << false << "pty"
                                         << QStringList{"ttyUSB9"} << 0 << false;
}

void TestSerialWidget::portChanges()
{
    QFETCH(QStringList, after);
    QFETCH(bool, isOpen);
    QFETCH(QString, selected);
    QFETCH(QStringList, items);
    QFETCH(int, warnings);
    QFETCH(bool, staysOpen);
    PageFixture f({"ttyUSB9"});
    ModalWatcher watcher;
    auto* combo = child<QComboBox>(f.page.get(), "cB_COM");
    if (isOpen)
        QVERIFY(f.open());
    // The pty's path is known only at run time, so the rows call it "pty" and this puts the real
    // name in its place.
    const auto real = [&f](QString name) { return name == "pty" ? f.pty.path() : name; };
    combo->setCurrentText(real(selected));
    f.listed.clear();
    for (const QString& name : after)
        f.listed << real(name);

    SerialPortNativeEventFilter* filter = SerialPortNativeEventFilter::getInstance();
    filter->checkPorts();
    QTest::qWait(100);
    // Repeated reports, as several windows may receive one broadcast.
    for (const QString& name : after)
        f.page->onSerialChanged(1, real(name));
    f.page->onSerialChanged(0, "ttyUSB9-never-listed");
    filter->checkPorts();
    QTest::qWait(100);

    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    QStringList expected;
    for (const QString& name : items)
        expected << real(name);
    QCOMPARE(shown, expected);
    QCOMPARE(watcher.warnings.size(), warnings);
    if (warnings)
        QCOMPARE(watcher.warnings.first(), QStringLiteral("警告|串口断开"));
    QCOMPARE(f.openButton()->text(), staysOpen ? QStringLiteral("关闭") : QStringLiteral("启动"));
    if (staysOpen) {
        QVERIFY(f.pty.write("still"));
        QTRY_VERIFY(f.text().endsWith("still"));
    }
}

// Last: it runs the application's own quit.
void TestSerialWidget::quitStopsTimedSend()
{
    PageFixture f;
    child<QTextEdit>(f.page.get(), "textE_send")->setPlainText("q");
    child<QLineEdit>(f.page.get(), "LinE_SendTime")->setText("30");
    QVERIFY(f.open());
    child<QCheckBox>(f.page.get(), "chB_sendTC")->setChecked(true);
    const QByteArray sent = readAtLeast(f.pty, 1);
    QVERIFY(!sent.isEmpty());
    // Without this the later check for the thread's absence would also pass if it had not started.
    QVERIFY(threadNames().contains("KivSerialPort"));

    // quit() has no effect before the event loop runs, so it is queued here and takes effect
    // inside exec(). The page is still alive then and has to end its sender thread on the
    // application's quit, not through its own destructor.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QTRY_VERIFY(!threadNames().contains("KivSerialPort"));
    QVERIFY2(f.verifyTimedSendEnded(sent, "q") >= 1, qPrintable(f.text()));
}

// Creates the QApplication the widgets need and runs the slots. The moc output is included after
// it because a class with Q_OBJECT defined in a source file needs its generated code in the same
// file.
QTEST_MAIN(TestSerialWidget)
#include "tst_serialwidget.moc"
