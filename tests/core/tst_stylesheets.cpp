/*
 * Applies each listed style sheet to a widget of a fitting kind and fails when Qt reports that it
 * could not parse it. The sheets pass through a temporary message handler that gathers such
 * warnings in a list shared by the file. Further tests check which texts the number pattern
 * accepts, how far applyComboBoxStyle() reaches below a widget, and that the images are found in
 * the resources.
 */
#include "stylesheets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>

namespace {

// Outside the class because a Qt message handler is a plain function without a context pointer;
// the test clears it before each row.
QStringList parseWarnings;

// Takes the place of Qt's own output while installed: a message that is not a parse warning is
// dropped, neither kept nor printed.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("Could not parse")))
        parseWarnings.append(message);
}

} // namespace

class TestStyleSheets : public QObject
{
    Q_OBJECT

private slots:
    void parsesWithoutWarnings_data();
    void parsesWithoutWarnings();
    void numberPatternMatches_data();
    void numberPatternMatches();
    void comboBoxesBelowWidgetAreStyled();
    void widgetWithoutComboBoxesIsUnchanged();
    void arrowComesFromResources();
};

// The second column picks the widget in parsesWithoutWarnings(). A kind without a branch there,
// such as "plain", gets a bare QWidget, so a new kind needs a branch of its own or its sheet is
// tried on the wrong widget.
void TestStyleSheets::parsesWithoutWarnings_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("widgetKind");

    QTest::newRow("buttonStyle") << buttonStyle << "button";
    QTest::newRow("buttonActiveStyle") << buttonActiveStyle << "button";
    QTest::newRow("headerViewStyle") << headerViewStyle << "table";
    QTest::newRow("labelStyle") << labelStyle << "label";
    QTest::newRow("menuStyle") << menuStyle << "menu";
    QTest::newRow("menuBarStyle") << menuBarStyle << "menubar";
    QTest::newRow("hScrollBarStyle") << hScrollBarStyle << "hscroll";
    QTest::newRow("vScrollBarStyle") << vScrollBarStyle << "vscroll";
    QTest::newRow("headerSectionStyle") << headerSectionStyle << "table";
    QTest::newRow("darkTableStyle") << darkTableStyle << "table";
    QTest::newRow("spinButtonStyle") << spinButtonStyle << "spin";
    QTest::newRow("lineEditStyle") << lineEditStyle << "lineedit";
    QTest::newRow("pageBackgroundStyle") << pageBackgroundStyle << "plain";
    QTest::newRow("textEditStyle") << textEditStyle << "textedit";
    QTest::newRow("textBrowserStyle") << textBrowserStyle << "textbrowser";
    QTest::newRow("comboLineEditStyle") << comboLineEditStyle << "lineedit";
    QTest::newRow("comboBoxStyle") << comboBoxStyle << "combo";
    QTest::newRow("comboPopupStyle") << comboPopupStyle << "table";
}

void TestStyleSheets::parsesWithoutWarnings()
{
    QFETCH(QString, style);
    QFETCH(QString, widgetKind);

    // Owns the target as its child, so whichever widget is made goes away with it at the end of
    // the row.
    QWidget window;
    QWidget* target = nullptr;
    if (widgetKind == QLatin1String("button"))
        target = new QPushButton(QStringLiteral("x"), &window);
    else if (widgetKind == QLatin1String("table"))
        target = new QTableView(&window);
    else if (widgetKind == QLatin1String("label"))
        target = new QLabel(QStringLiteral("x"), &window);
    else if (widgetKind == QLatin1String("menu"))
        target = new QMenu(&window);
    else if (widgetKind == QLatin1String("menubar"))
        target = new QMenuBar(&window);
    else if (widgetKind == QLatin1String("hscroll"))
        target = new QScrollBar(Qt::Horizontal, &window);
    else if (widgetKind == QLatin1String("vscroll"))
        target = new QScrollBar(Qt::Vertical, &window);
    else if (widgetKind == QLatin1String("spin"))
        target = new QSpinBox(&window);
    else if (widgetKind == QLatin1String("lineedit"))
        target = new QLineEdit(&window);
    else if (widgetKind == QLatin1String("textedit"))
        target = new QTextEdit(&window);
    else if (widgetKind == QLatin1String("textbrowser"))
        target = new QTextBrowser(&window);
    else if (widgetKind == QLatin1String("combo"))
        target = new QComboBox(&window);
    else
        target = new QWidget(&window);

    parseWarnings.clear();
    // Installed before the sheet is set and kept until the widget is polished and events are
    // handled, since Qt may put off parsing until the style is needed.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    target->setStyleSheet(style);
    window.show();
    // A menu is a popup window and is not shown with its parent, so showing the window alone would
    // not polish it.
    target->ensurePolished();
    QCoreApplication::processEvents();
    // Must come before the check: QVERIFY2 returns from the function on failure, and the
    // collecting handler would then swallow the messages of later tests.
    qInstallMessageHandler(previous);

    QVERIFY2(parseWarnings.isEmpty(), qPrintable(parseWarnings.join(QLatin1Char('\n'))));
}

void TestStyleSheets::numberPatternMatches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");

    QTest::newRow("integer") << "42" << true;
    QTest::newRow("negative fraction") << "-3.5" << true;
    // Empty text, a lone minus and several points are accepted, so a match does not mean that the
    // text converts to a number.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("lone minus") << "-" << true;
    QTest::newRow("several points") << "1.2.3" << true;
    QTest::newRow("letters") << "1e5" << false;
    QTest::newRow("plus sign") << "+1" << false;
    QTest::newRow("minus inside") << "1-2" << false;
}

void TestStyleSheets::numberPatternMatches()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    // hasMatch() is also true for a match inside the text, so the false rows hold only if the
    // pattern itself is tied to both ends: "1e5" contains a 1.
    QCOMPARE(QRegularExpression(numberPattern).match(text).hasMatch(), matches);
}

void TestStyleSheets::comboBoxesBelowWidgetAreStyled()
{
    QWidget page;
    auto* fixed = new QComboBox(&page);
    // Puts the second combo box one level deeper, so a search among direct children alone would
    // miss it.
    auto* inner = new QWidget(&page);
    auto* editable = new QComboBox(inner);
    // Gives the box a line edit, which needs a sheet of its own; the fixed box has none, so the
    // call must cope with a null lineEdit().
    editable->setEditable(true);

    applyComboBoxStyle(&page);
    auto* later = new QComboBox(&page);

    for (QComboBox* box : {fixed, editable}) {
        QCOMPARE(box->styleSheet(), comboBoxStyle);
        // The popup's view and its scroll bar carry their own sheets, beside the one on the box.
        QCOMPARE(box->view()->styleSheet(), comboPopupStyle);
        QCOMPARE(box->view()->verticalScrollBar()->styleSheet(), vScrollBarStyle);
    }
    QCOMPARE(editable->lineEdit()->styleSheet(), comboLineEditStyle);
    QVERIFY(fixed->lineEdit() == nullptr);
    // Created after the call: keeps Qt's own look.
    QVERIFY(later->styleSheet().isEmpty());
}

void TestStyleSheets::widgetWithoutComboBoxesIsUnchanged()
{
    QWidget page;
    auto* edit = new QLineEdit(&page);
    applyComboBoxStyle(&page);
    QVERIFY(page.styleSheet().isEmpty());
    QVERIFY(edit->styleSheet().isEmpty());
}

void TestStyleSheets::arrowComesFromResources()
{
    // The arrow must show whatever the process's current directory is.
    QVERIFY(comboBoxStyle.contains(QLatin1String("url(:/image/downarrow.png)")));
    // A path starting with ":" is looked up in the program's resources, so this fails when an
    // image is left out of them, which a style sheet check alone would not show.
    QVERIFY(QFile::exists(QStringLiteral(":/image/downarrow.png")));
    QVERIFY(QFile::exists(QStringLiteral(":/logo.png")));
    QVERIFY(QFile::exists(QStringLiteral(":/image/cameraClose.png")));
}

// Widgets need a QApplication, which this macro creates when the GUI and widget modules are in
// use.
QTEST_MAIN(TestStyleSheets)
#include "tst_stylesheets.moc"
