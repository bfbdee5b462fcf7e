/*
 * Dialog that edits two identifier lists it does not own. Typed text is parsed to a number, which
 * goes into the list and its view together; each view item carries that number, and removal goes
 * by it rather than by the text. A list must be set before its side accepts entries, and must
 * outlive its use here.
 */
#include "kcanfilterwidget.h"
#include "ui_kcanfilterwidget.h"

#include "stylesheets.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// Largest 29-bit identifier, the width used by extended CAN frames.
constexpr uint maxIdentifier = 0x1FFFFFFF;

QString itemText(uint id)
{
    return QStringLiteral("0x") + QString::number(id, 16);
}

} // namespace

KCanFilterWidget::KCanFilterWidget(QWidget* parent)
    : QDialog(parent), ui(new Ui::KCanFilterWidget)
{
    // Comes first because the connects and findChildren below need the widgets it creates. It also
    // connects the on_..._clicked slots by name.
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("过滤器"));
    setFocusPolicy(Qt::StrongFocus);
    connect(ui->lineEdit_black, &QLineEdit::returnPressed, this, &KCanFilterWidget::addBlackId);
    connect(ui->lineEdit_white, &QLineEdit::returnPressed, this, &KCanFilterWidget::addWhiteId);
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setStyleSheet(buttonStyle);
        button->setMinimumHeight(30);
        // The return key in a line edit adds; it must not also press a button.
        button->setAutoDefault(false);
    }
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setStyleSheet(lineEditStyle);
    resize(300, 300);
}

KCanFilterWidget::~KCanFilterWidget()
{
    delete ui;
}

bool KCanFilterWidget::parseIdentifier(const QString& text, uint* id)
{
    bool ok = false;
    // Base 16 also accepts a 0x prefix: "7FF" and "0x7ff" both give 2047. Empty text fails, and
    // "20000000" parses but exceeds the limit; *id is then left untouched.
    const uint value = text.trimmed().toUInt(&ok, 16);
    if (!ok || value > maxIdentifier)
        return false;
    *id = value;
    return true;
}

void KCanFilterWidget::setBlackList(QList<uint>* list)
{
    blackList = list;
    showList(ui->lineEdit_black, ui->listW_blacklist, list);
}

void KCanFilterWidget::setWhiteList(QList<uint>* list)
{
    whiteList = list;
    showList(ui->lineEdit_white, ui->listW_whitelist, list);
}

void KCanFilterWidget::showList(QLineEdit* edit, QListWidget* view, const QList<uint>* list)
{
    view->clear();
    edit->clear();
    if (!list)
        return;
    for (uint id : *list) {
        // Passing the view as parent appends the item and gives the view ownership.
        auto* item = new QListWidgetItem(itemText(id), view);
        item->setData(Qt::UserRole, id);
    }
}

void KCanFilterWidget::addId(QLineEdit* edit, QListWidget* view, QList<uint>* list)
{
    uint id = 0;
    // Refused text stays in the line edit so that the user can correct it.
    if (!list || !parseIdentifier(edit->text(), &id) || list->contains(id))
        return;
    list->append(id);
    auto* item = new QListWidgetItem(itemText(id), view);
    item->setData(Qt::UserRole, id);
    edit->clear();
}

void KCanFilterWidget::removeSelected(QListWidget* view, QList<uint>* list)
{
    const QList<QListWidgetItem*> selected = view->selectedItems();
    for (QListWidgetItem* item : selected) {
        // One removal is enough, since addId refuses duplicates.
        if (list)
            list->removeOne(item->data(Qt::UserRole).toUInt());
        // Deleting an item also takes it out of the view; the loop runs over a copy of the
        // selection.
        delete item;
    }
}

void KCanFilterWidget::addBlackId()
{
    addId(ui->lineEdit_black, ui->listW_blacklist, blackList);
}

void KCanFilterWidget::addWhiteId()
{
    addId(ui->lineEdit_white, ui->listW_whitelist, whiteList);
}

void KCanFilterWidget::on_btn_addblack_clicked()
{
    addBlackId();
}

void KCanFilterWidget::on_btn_addwhite_clicked()
{
    addWhiteId();
}

void KCanFilterWidget::on_btn_removeBlack_clicked()
{
    removeSelected(ui->listW_blacklist, blackList);
}

void KCanFilterWidget::on_btn_removeWhite_clicked()
{
    removeSelected(ui->listW_whitelist, whiteList);
}
