/*
 * Holds the style sheet texts that pages put on their own widgets, and two helpers that walk a
 * widget's children and apply them. A widget has one style sheet, so setting one of these texts
 * replaces the one before; to combine two, join the strings first. Within a text, rules of equal
 * weight are settled by order and the later one wins, so the order of the state rules matters.
 */
#include "stylesheets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

// Lets through an optional minus and then any run of digits and dots, so half-typed input passes:
// "", "-" and "1.2.3" match, while "+5" and "1e5" do not. A match is therefore no proof that the
// text converts to a number.
const QString numberPattern = QStringLiteral("^(\\-)?[0-9\\.]*$");

// A pressed button is also hovered, so the pressed rule has to come after the hover rule to show.
// The state rules leave out the radius and padding, which carry over from the first rule.
const QString buttonStyle = QStringLiteral(
    "QPushButton {border: 1px solid #999999;border-radius: 8px;padding: 3px 7px;"
    "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f0f0f0, stop:1 #e5e5e5);}"
    "QPushButton:hover {"
    "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e1e1e1, stop:1 #d8d8d8);}"
    "QPushButton:pressed {"
    "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #dadbde, stop:1 #e4e4e4);"
    "border: 2px solid #4facfe;}"
    "QPushButton:disabled {color: gray;background-color: #f0f0f0;border-color: #d3d3d3;}");

// Takes the place of buttonStyle on a button as a whole. Nothing is carried over from there, so
// the border and padding set in buttonStyle are absent here.
const QString buttonActiveStyle = QStringLiteral(
    "QPushButton {border-radius: 5px;"
    "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #21f018, stop:1 #22fe22);}"
    "QPushButton:hover {"
    "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #21e018, stop:1 #22ee22);}"
    "QPushButton:pressed {"
    "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #51e048, stop:1 #12fe12);}"
    "QPushButton:disabled {color: gray;background-color: #f0f0f0;border-color: #d3d3d3;}");

// Styles the header widget itself; its sections are drawn by the ::section rule in
// headerSectionStyle. A header that needs both must get the two strings joined.
const QString headerViewStyle = QStringLiteral(
    "QHeaderView {color: black;font: bold 10pt;background-color: #c6c6c6;"
    "border-left-color: rgba(255, 255, 255, 0);border-top-color: rgba(255, 255, 255, 0);"
    "border-radius:0px;min-height:29px;}");

// The background is the same colour as pageBackgroundStyle and the bar in menuBarStyle, so labels
// blend into the page; change the three together.
const QString labelStyle =
    QStringLiteral("QLabel {font-family: 'Arial', sans-serif;font-size: 15px;color: #000000;"
                   "background-color: #ecf6f9;}");

const QString menuStyle =
    QStringLiteral("QMenu {   background-color: #f0f0f0;   margin: 5px;   padding: 2px;}"
                   "QMenu::item:selected { background-color: #3399FF; color: white; }");

// Repeats the rules of menuStyle because a style sheet also reaches child widgets: menus that are
// children of the bar take their look from here. Keep the two in step.
const QString menuBarStyle =
    QStringLiteral("QMenuBar {background-color: #ecf6f9;}"
                   "QMenu { background-color: #f0f0f0;margin: 5px;padding: 2px;}"
                   "QMenu::item:selected { background-color: #3399FF; color: white; }");

// The zero width of add-line and sub-line removes the arrow buttons at the ends. The minimum width
// keeps the handle large enough to grab when the content is very long.
const QString hScrollBarStyle = QStringLiteral(
    "QScrollBar:horizontal {height: 12px;background: #f0f0f0;padding: 0px;border: none;}"
    "QScrollBar::handle:horizontal {height: 10px;background: #ddd;border-radius: 5px;"
    "min-width: 20px;}"
    "QScrollBar::handle:horizontal:hover {background: rgb(150, 150, 150);height: 15px;}"
    "QScrollBar::handle:horizontal:pressed {background: #666666;height: 15px;}"
    "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {background: none;"
    "width: 0px;subcontrol-position: bottom;subcontrol-origin: margin;}");

const QString vScrollBarStyle = QStringLiteral(
    "QScrollBar:vertical {width: 12px;background: #f0f0f0;padding: 0px;border: none;}"
    "QScrollBar::handle:vertical {width: 10px;background: #ddd;border-radius: 5px;"
    "min-height: 20px;}"
    "QScrollBar::handle:vertical:hover {background: rgb(150, 150, 150);width: 5px;}"
    "QScrollBar::handle:vertical:pressed {background: #666666;width: 15px;}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {background: none;"
    "height: 0px;subcontrol-position: bottom;subcontrol-origin: margin;}");

const QString headerSectionStyle =
    QStringLiteral("QHeaderView::section {    background-color: #D9EBF9;    color: #303030;"
                   "    font-weight: bold;    border: 1px solid #808080;    padding: 4px;}");

// The alternate background shows only in a view that has alternating row colours switched on.
const QString darkTableStyle = QStringLiteral(
    "QTableView {color: white;gridline-color: yellow;background-color: rgb(108, 108, 108);"
    "alternate-background-color: rgb(64, 64, 64);selection-color: white;"
    "selection-background-color: rgb(77, 77, 77);border: 0px groove gray;border-radius: 0px;"
    "padding: 0px 0px;}");

const QString spinButtonStyle =
    QStringLiteral("QDateTimeEdit::up-button,QTimeEdit::up-button,QDoubleSpinBox::up-button,"
                   "QSpinBox::up-button {width: 20px;height: 20px;}"
                   "QDateTimeEdit::down-button,QTimeEdit::down-button,QDoubleSpinBox::down-button,"
                   "QSpinBox::down-button {width: 20px;height: 20px;}");

// The notes inside the literal are part of the text that Qt parses, so they must keep their
// closing marks: the pieces join without line breaks, and an open note would swallow the rules
// after it. Hover follows focus, so a focused field under the pointer gets the hover border.
const QString lineEditStyle =
    QStringLiteral("QLineEdit {"
                   "border: 1px solid #999999; /* 边框 */"
                   "border-radius: 5px; /* 圆角 */"
                   "padding: 5px; /* 内边距 */"
                   "background-color: #ffffff; /* 背景颜色 */"
                   "color: #333333; /* 文字颜色 */"
                   "font-size: 17px; /* 字体大小 */"
                   "font-family: 'Arial', sans-serif; /* 字体 */"
                   "selection-background-color: #b3d4fc; /* 选中背景颜色 */"
                   "selection-color: #000000; /* 选中文字颜色 */"
                   "}"
                   "QLineEdit:focus {border: 1px solid #4d90fe; /* 获得焦点时的边框 */}"
                   "QLineEdit:error {border: 1px solid #ff0000; /* 错误时的边框 */"
                   "background-color: #ffeeee; /* 错误时的背景 */}"
                   "QLineEdit:hover {border: 1px solid #7eb4ea; /* 悬停时的边框 */}"
                   "QLineEdit:disabled {color: #999999; /* 禁用时的文字颜色 */"
                   "background-color: #f0f0f0; /* 禁用时的背景 */}");

// Bare declaration without a selector: Qt applies it to the widget and, through the cascade, to
// its children. It cannot be joined to the other strings, which are full rules, without a selector
// and braces of its own.
const QString pageBackgroundStyle = QStringLiteral("background-color:#ecf6f9");

// QTextBrowser derives from QTextEdit, so set on a parent this rule matches browsers below it too.
const QString textEditStyle = QStringLiteral(
    "QTextEdit { background-color: #ffffff; border: 1px solid #ccc; padding: 0; margin: 0; }");

const QString textBrowserStyle = QStringLiteral(
    "QTextBrowser { background-color: #f0f0f0; border: 1px solid #ccc; padding: 0; margin: 0; }");

// No border or radius: the field sits inside the combo box, whose own frame would otherwise be
// doubled.
const QString comboLineEditStyle = QStringLiteral(
    "QLineEdit {border: none;border-radius: 0px;padding: 0px;background-color: #ffffff;"
    "color: #333333;font-size: 17px;font-family: 'Arial', sans-serif;"
    "selection-background-color: #b3d4fc;selection-color: #000000;}");

// The arrow comes from the resources, so it shows whatever the current directory is.
const QString comboBoxStyle = QStringLiteral(
    "QComboBox {border: 1px solid #cccccc;border-radius: 5px;padding: 2px;"
    "background-color: #ffffff;color: #111111;font-size: 17px;"
    "font-family: 'Arial', sans-serif;selection-background-color: #ddd;}"
    "QComboBox::disabled {color: #999999;background-color: #f0f0f0;}"
    "QComboBox::drop-down {width: 20px;border: none;}"
    "QComboBox::down-arrow {image: url(:/image/downarrow.png);width: 20px;height: 20px;"
    "padding-right: 5px;}");

const QString comboPopupStyle = QStringLiteral(
    "QAbstractItemView { border: 1px solid #ccc; background-color: #D9E9F1; color: #111111}"
    "QAbstractItemView::item { padding: 2px; }"
    "QAbstractItemView::item:selected { background-color: #00E4FF; }");

void applyComboBoxStyle(QWidget* widget)
{
    // The search goes through all levels below the widget but leaves out the widget itself.
    const auto boxes = widget->findChildren<QComboBox*>();
    for (QComboBox* box : boxes) {
        // A box that is not editable has no line edit, and lineEdit() is null there.
        if (box->isEditable() && box->lineEdit())
            box->lineEdit()->setStyleSheet(comboLineEditStyle);
        box->setStyleSheet(comboBoxStyle);
        // The popup's scroll bar and list get sheets of their own, which Qt prefers over whatever
        // they inherit from the box.
        box->view()->verticalScrollBar()->setStyleSheet(vScrollBarStyle);
        box->view()->setStyleSheet(comboPopupStyle);
    }
}

void applyButtonStyle(QWidget* widget)
{
    for (QPushButton* button : widget->findChildren<QPushButton*>()) {
        // Replaces any sheet the button had, so a button meant to show buttonActiveStyle must be
        // given it after this call.
        button->setStyleSheet(buttonStyle);
        button->setMinimumHeight(30);
    }
}
