/*
 * Builds a panel for one message that either edits signals into eight data bytes or decodes
 * received frames into texts. In mode 0 each editor stores its raw value through setEditorRaw,
 * which rewrites the hex text in dataLabel; that text is the frame's only store, read back before
 * each edit. In mode 1 setFrameData keeps the latest bytes and passes them to the decoder, whose
 * rows share their index with the value labels. Multiplexor switches decide which editor rows are
 * written and enabled. setMessage must come before expanding, since it prepares the rows and the
 * expanded height.
 */
#include "kdbcsigwidget.h"

#include "candbc.h"
#include "cansignalcodec.h"
#include "exactdoublespinbox.h"
#include "hextext.h"
#include "signaleditorchoice.h"
#include "wideintspinbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The size of the data text, and of the buffer behind each call that reads or writes signal bits
// here.
constexpr int frameBytes = 8;
constexpr int rowHeight = 30;
constexpr int collapsedHeight = 30;
constexpr int headerHeight = 45;
// Each pass settles one level of switches selecting switches; more levels
// than the decoder follows are a loop in the file.
constexpr int maxSwitchPasses = 18;

QIcon drawIcon(bool isPlus)
{
    QPixmap pixmap(30, 30);
    pixmap.fill(QColor(0, 0, 0, 0));
    QPainter painter(&pixmap);
    painter.setPen(QPen(QColor(0, 0, 0), 2));
    painter.drawLine(10, 15, 20, 15);
    if (isPlus)
        painter.drawLine(15, 10, 15, 20);
    painter.end();
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    return icon;
}

QString formatName(CanBus::DataFormat format)
{
    switch (format) {
    case CanBus::DataFormat::UnsignedInteger:
        return QStringLiteral("unsigned integer");
    case CanBus::DataFormat::SignedInteger:
        return QStringLiteral("signed integer");
    case CanBus::DataFormat::Float:
        return QStringLiteral("float");
    default:
        return QStringLiteral("N");
    }
}

QString signalToolTip(const CanSignalDescription &sig)
{
    const QStringList lines = {
        QStringLiteral("数据类型：") + formatName(sig.dataFormat()),
        QStringLiteral("协议类型：")
                + (sig.dataEndian() == QSysInfo::LittleEndian ? QStringLiteral("Intel")
                                                              : QStringLiteral("Motorola")),
        QStringLiteral("起始位：") + QString::number(sig.startBit()),
        QStringLiteral("位长度：") + QString::number(sig.bitLength()),
        QStringLiteral("分辨率：") + QString::number(sig.factor(), 'g', 6),
        QStringLiteral("偏移量：") + QString::number(sig.offset(), 'g', 6),
        QStringLiteral("描述：") + sig.comment(),
    };
    return lines.join(QLatin1Char('\n'));
}

QString unitAndRange(const CanSignalDescription &sig)
{
    QString text;
    if (!sig.physicalUnit().isEmpty())
        text = QLatin1Char('(') + sig.physicalUnit() + QStringLiteral(") ");
    return text + QLatin1Char('[') + QString::number(sig.minimum(), 'g', 6) + QStringLiteral("...")
            + QString::number(sig.maximum(), 'g', 6) + QLatin1Char(']');
}

QLabel *rowLabel(const QString &text)
{
    auto *label = new QLabel(text);
    // Names, units and value texts come from the file.
    label->setTextFormat(Qt::PlainText);
    label->setMinimumHeight(rowHeight);
    return label;
}

} // namespace

KDbcSigWidget::KDbcSigWidget(int mode, QWidget *parent)
    : QWidget(parent)
    , mode(mode)
    , expandIcon(drawIcon(true))
    , collapseIcon(drawIcon(false))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(top);

    expandButton = new QPushButton(this);
    expandButton->setFixedSize(30, 30);
    expandButton->setIconSize(QSize(30, 30));
    expandButton->setStyleSheet(QStringLiteral("background-color:rgba(0,0,0,0)"));
    // Styles draw a bevel from the background colour, which its alpha does not reach; flat keeps it clear.
    expandButton->setFlat(true);
    expandButton->setIcon(expandIcon);
    top->addWidget(expandButton);

    dataLabel = new QLabel(QStringLiteral("00 00 00 00 00 00 00 00"), this);
    dataLabel->setMaximumHeight(30);
    top->addWidget(dataLabel);

    // These controls exist in mode 0 alone; other code must test the mode before it touches
    // autoRefreshCheckBox.
    if (mode == EditMode) {
        top->addStretch();
        autoRefreshCheckBox = new QCheckBox(this);
        top->addWidget(autoRefreshCheckBox);
        refreshButton = new QPushButton(QStringLiteral("刷新"), this);
        top->addWidget(refreshButton);
        connect(refreshButton, &QPushButton::clicked, this, &KDbcSigWidget::sigDataChange);
    }

    contentWidget = new QWidget(this);
    gridLayout = new QGridLayout(contentWidget);
    // Starts hidden, to agree with expanded being false and the plus icon.
    contentWidget->hide();
    outer->addWidget(contentWidget);

    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::MinimumExpanding);
    setSizePolicy(policy);
    setAttribute(Qt::WA_MouseTracking);

    connect(expandButton, &QPushButton::clicked, this, &KDbcSigWidget::onExpandClicked);
}

KDbcSigWidget::~KDbcSigWidget()
{
    // A focused editor ends its edit when it goes, after this panel's members.
    for (QWidget *editor : std::as_const(editors))
        disconnect(editor, nullptr, this, nullptr);
}

void KDbcSigWidget::setMessage(CanDBC *database, int index)
{
    dbc = database;
    messageIndex = index;
    // A null database leaves the panel without rows and at its default expanded height.
    if (!dbc)
        return;
    if (mode == DecodeMode)
        setUpDecoder();
    else
        buildEditorRows();
}

void KDbcSigWidget::onExpandClicked()
{
    if (!expanded) {
        expandButton->setIcon(collapseIcon);
        // The rows must exist before the latest frame can fill them. Frames that came while the
        // panel was closed were stored but not decoded.
        if (mode == DecodeMode) {
            buildDecoderRows();
            showLatestFrame();
        }
        contentWidget->show();
        // Set before the signal goes out, so a receiver that asks isExpanded gets the new state.
        expanded = true;
        emit showHideBtnClick(expandedHeight);
    } else {
        expandButton->setIcon(expandIcon);
        contentWidget->hide();
        expanded = false;
        emit showHideBtnClick(collapsedHeight);
    }
}

// The monitor gives a panel to every known identifier and most stay closed:
// their signal rows are built and filled when first shown.
// The panel keeps its own copy of the message, so a database loaded again
// later never leaves it reading an index that now means something else.
void KDbcSigWidget::setUpDecoder()
{
    message = dbc->message(messageIndex);
    bool found = false;
    const auto tables = dbc->valueDescriptions(dbc->messageId(messageIndex), &found);
    // The decoder copies the tables it needs, so a pointer to this local map need not outlive the
    // call.
    decoder.setMessage(message, found ? &tables : nullptr);
    const int count = int(message.signalDescriptions().size());
    contentWidget->setMinimumHeight(count * rowHeight);
    // Three signals give 3 * 30 + 45 = 135.
    expandedHeight = count * rowHeight + headerHeight;
}

void KDbcSigWidget::buildDecoderRows()
{
    // Collapsing only hides the rows, so opening again must not add a second set to the grid.
    if (hasDecoderRows)
        return;
    hasDecoderRows = true;
    const QList<CanSignalDescription> &sigs = message.signalDescriptions();
    rowLabels.reserve(sigs.size());
    for (int i = 0; i < sigs.size(); ++i) {
        const CanSignalDescription &sig = sigs[i];
        QLabel *name = rowLabel(sig.name());
        name->setToolTip(signalToolTip(sig));
        gridLayout->addWidget(name, i, 0);

        QLabel *value = rowLabel(QStringLiteral(" "));
        value->setStyleSheet(QStringLiteral(
                "QLabel {    border: 1px solid #aaaaaa;    border-radius: 5px;    padding: 5px;}"));
        gridLayout->addWidget(value, i, 1);
        valueLabels.insert(sig.name(), value);
        // Kept by row as well as by name: signals that share a name would share one map entry,
        // while the decoder's texts go by row.
        rowLabels.append(value);

        gridLayout->addWidget(rowLabel(unitAndRange(sig)), i, 2);
    }
}

void KDbcSigWidget::buildEditorRows()
{
    const CanMessageDescription &msg = dbc->message(messageIndex);
    bool found = false;
    const auto tables = dbc->valueDescriptions(dbc->messageId(messageIndex), &found);
    // Needed before the first followSwitches call, which asks this decoder which rows are sent.
    switchReader.setMessage(msg, found ? &tables : nullptr);

    // A copy, because the edit handlers look up bit positions and scaling here long after this
    // call.
    editedSignals = msg.signalDescriptions();
    const QList<CanSignalDescription> &sigs = editedSignals;
    editorRaws.fill(0, sigs.size());
    editors.fill(nullptr, sigs.size());
    // While this is set, setEditorRaw stores the raw value and stops. Going further would reach
    // followSwitches, which enables every editor, while later entries are still null.
    isBuildingEditors = true;
    for (int i = 0; i < sigs.size(); ++i) {
        const CanSignalDescription &sig = sigs[i];
        QLabel *name = rowLabel(sig.name());
        name->setToolTip(signalToolTip(sig));
        gridLayout->addWidget(name, i, 0);

        const auto table = found ? tables.constFind(sig.name()) : tables.cend();
        const SignalEditorChoice choice =
                SignalEditorChoice::forSignal(sig, table != tables.cend() ? &table.value() : nullptr);
        editors[i] = makeEditor(i, sig, choice);
        gridLayout->addWidget(editors[i], i, 1);

        gridLayout->addWidget(rowLabel(unitAndRange(sig)), i, 2);
    }
    isBuildingEditors = false;
    // Every editor's first value goes in at once, in signal order, where
    // the switches select it: the data text holds what the editors show.
    QByteArray bytes = dataBytes();
    // No row counts as written yet, so each selected row gets written. Suppose the switch editor
    // starts at 1 and signal A needs 1: the zero bytes first select the switch alone, its 1 is
    // written, and the next pass finds A selected and writes it.
    followSwitches(bytes, QVector<bool>(sigs.size(), false));
    dataLabel->setText(bytesToHexText(bytes, frameBytes).chopped(1));

    contentWidget->setMinimumHeight(int(sigs.size()) * rowHeight);
    expandedHeight = int(sigs.size()) * rowHeight + headerHeight;
    // Comes after the loop because it searches the child widgets, and adding an editor to the grid
    // is what makes it a child.
    installWheelGuard();
}

// Each editor starts at its first value; the handlers hand on the raw value it shows.
QWidget *KDbcSigWidget::makeEditor(int row, const CanSignalDescription &sig,
                                   const SignalEditorChoice &choice)
{
    switch (choice.kind) {
    case SignalEditorChoice::Kind::Combo: {
        auto *box = new QComboBox;
        box->setMinimumHeight(30);
        // The handler outlives the choice it was built from, so it holds its own copy of the keys.
        const QList<quint32> keys = choice.keys;
        // The chosen item's own key, so texts that repeat still send their own value.
        connect(box, &QComboBox::currentIndexChanged, this, [this, row, sig, keys](int index) {
            // A combo box reports -1 when nothing is selected.
            if (index < 0 || index >= keys.size())
                return;
            setEditorRaw(row, SignalEditorChoice::keyRaw(sig, keys[index]));
        });
        // Filled after connecting: the first item added to an empty box becomes current, and that
        // signal stores the first key's raw value.
        box->addItems(choice.texts);
        return box;
    }
    case SignalEditorChoice::Kind::Spin: {
        auto *box = new QSpinBox;
        box->setRange(int(choice.minimum), int(choice.maximum));
        box->setSingleStep(int(choice.step));
        {
            const QSignalBlocker blocker(box);
            box->setValue(int(choice.initial));
        }
        auto encode = [this, row, sig](int value) {
            setEditorRaw(row, SignalEditorChoice::wideRaw(sig, value));
        };
        connect(box, &QSpinBox::valueChanged, this, encode);
        connect(box, &QAbstractSpinBox::editingFinished, this, [this, row] { showFieldValue(row); });
        // Called by hand because setting the initial value emitted nothing; without it the row's
        // raw value would stay 0 whatever the box shows.
        encode(box->value());
        return box;
    }
    case SignalEditorChoice::Kind::WideSpin: {
        auto *box = new WideIntSpinBox;
        box->setRange(choice.wideMinimum, choice.wideMaximum);
        box->setSingleStep(WideInt(choice.step));
        {
            const QSignalBlocker blocker(box);
            // Set before the encode call below, which reads the value from the box instead of
            // taking it as an argument.
            box->setValue(choice.wideInitial);
        }
        auto encode = [this, row, sig, box] {
            setEditorRaw(row, SignalEditorChoice::wideRaw(sig, box->value()));
        };
        connect(box, &WideIntSpinBox::valueChanged, this, encode);
        // After the box's own handler, which takes in what was typed.
        connect(box, &QAbstractSpinBox::editingFinished, this, [this, row] { showFieldValue(row); });
        encode();
        return box;
    }
    // Leaves the switch for the code below, which builds the floating-point editors.
    case SignalEditorChoice::Kind::DoubleSpin:
        break;
    }
    QDoubleSpinBox *box = nullptr;
    // Exact text is for values that a fixed number of decimals would round. Both boxes are handled
    // through the QDoubleSpinBox base from here on, including in showFieldValue.
    if (choice.isExactText) {
        box = new ExactDoubleSpinBox(sig.dataFormat() == CanBus::DataFormat::Float);
    } else {
        box = new QDoubleSpinBox;
        box->setDecimals(choice.decimals);
    }
    box->setRange(choice.minimum, choice.maximum);
    box->setSingleStep(choice.step);
    {
        const QSignalBlocker blocker(box);
        box->setValue(choice.initial);
    }
    auto encode = [this, row, sig](double value) {
        // The codec turns the physical value into field bits, and showFieldValue makes the
        // opposite conversion when the edit ends.
        setEditorRaw(row, CanSignalCodec::rawFromPhysical(sig, value));
    };
    connect(box, &QDoubleSpinBox::valueChanged, this, encode);
    connect(box, &QAbstractSpinBox::editingFinished, this, [this, row] { showFieldValue(row); });
    encode(box->value());
    return box;
}

// A typed value between two steps goes out as the nearest step; once the
// edit ends the editor shows that step, the value the field carries. The
// field already holds it, so nothing is encoded again.
void KDbcSigWidget::showFieldValue(int row)
{
    const CanSignalDescription &sig = editedSignals[row];
    const int length = qBound(0, int(sig.bitLength()), 64);
    // Keeps just the bits the field can hold, as a stored raw value may have more. With 8 bits the
    // mask is 255, so a raw value with all 64 bits set becomes 255. Length 64 is handled apart
    // because shifting a 64-bit value by 64 is undefined.
    const quint64 raw = length >= 64 ? editorRaws[row] : editorRaws[row] & ((quint64(1) << length) - 1);
    QWidget *editor = editors[row];
    const QSignalBlocker blocker(editor);
    if (auto *box = qobject_cast<WideIntSpinBox *>(editor))
        box->setValue(SignalEditorChoice::wideValue(sig, raw));
    else if (auto *box = qobject_cast<QSpinBox *>(editor))
        box->setValue(int(SignalEditorChoice::wideValue(sig, raw)));
    else if (auto *box = qobject_cast<QDoubleSpinBox *>(editor))
        box->setValue(CanSignalCodec::physicalFromRaw(sig, raw));
}

void KDbcSigWidget::setEditorRaw(int row, quint64 raw)
{
    // Stored before any return, so a row that is not sent now still has its value when its switch
    // selects it later.
    editorRaws[row] = raw;
    if (isBuildingEditors)
        return;
    QByteArray bytes = dataBytes();
    // Without switches no other row can be affected, so writing the one field is enough.
    if (!switchReader.isMultiplexed()) {
        writeField(bytes, row, raw);
    } else {
        // Taken before the write: it describes the bytes as they were, which followSwitches needs
        // to tell newly selected rows from those already there.
        const QVector<bool> sent = sentRows(bytes);
        // Kept until its switch selects it.
        if (!sent[row])
            return;
        writeField(bytes, row, raw);
        // If this row is a switch going from 0 to 1, a signal selected by 0 is cleared, one
        // selected by 1 gets its editor's value, and their editors are disabled and enabled to
        // match.
        followSwitches(bytes, sent);
    }
    applyEdit(bytesToHexText(bytes, frameBytes).chopped(1));
}

void KDbcSigWidget::writeField(QByteArray &bytes, int row, quint64 raw) const
{
    const CanSignalDescription &sig = editedSignals[row];
    CanSignalCodec::insertBits(reinterpret_cast<uchar *>(bytes.data()), frameBytes, sig.startBit(),
                               sig.bitLength(), sig.dataEndian(), raw);
}

// `written` names the rows whose values the bytes hold. Rows the switches
// no longer select are cleared, rows they now select get their editor's
// value, until the switches stand still; then the editors of rows not sent
// are disabled.
void KDbcSigWidget::followSwitches(QByteArray &bytes, QVector<bool> written)
{
    // When the selection already equals the written rows, the loop does nothing and the bytes stay
    // as they are, but the editors' enabled state is still refreshed.
    QVector<bool> sent = sentRows(bytes);
    for (int pass = 0; pass < maxSwitchPasses && sent != written; ++pass) {
        // Clearing comes before writing because signals under different switch values may share
        // bits. In the other order, zeroing the deselected signal would wipe the value just
        // written for the selected one.
        for (int i = 0; i < sent.size(); ++i) {
            if (written[i] && !sent[i])
                writeField(bytes, i, 0);
        }
        for (int i = 0; i < sent.size(); ++i) {
            if (!written[i] && sent[i])
                writeField(bytes, i, editorRaws[i]);
        }
        written = sent;
        // The writes may have changed a switch that is itself multiplexed, so the selection is
        // worked out again. Switches that keep selecting each other in turn are stopped by the
        // pass limit.
        sent = sentRows(bytes);
    }
    for (int i = 0; i < sent.size(); ++i)
        editors[i]->setEnabled(sent[i]);
}

QVector<bool> KDbcSigWidget::sentRows(const QByteArray &bytes)
{
    // For a message without switches every row is sent, and no decoding is needed.
    QVector<bool> sent(editedSignals.size(), true);
    if (!switchReader.isMultiplexed())
        return sent;
    // The return value tells of changed texts, which do not matter here; the activity of each row
    // is what counts.
    switchReader.decode(reinterpret_cast<const uchar *>(bytes.constData()), frameBytes);
    for (int i = 0; i < sent.size(); ++i)
        sent[i] = switchReader.isActive(i);
    return sent;
}

QByteArray KDbcSigWidget::dataBytes() const
{
    QByteArray bytes = hexTextToBytes(dataLabel->text());
    // Writers pass frameBytes as the buffer size, so the array must have exactly that many bytes
    // whatever the label held.
    bytes.resize(frameBytes, '\0');
    return bytes;
}

void KDbcSigWidget::applyEdit(const QString &newText)
{
    dataLabel->setText(newText);
    // The mode test comes first because the check box is null in mode 1.
    if (mode == EditMode && autoRefreshCheckBox->isChecked())
        emit sigDataChange();
}

void KDbcSigWidget::setFrameData(const QByteArray &data)
{
    QByteArray bytes = data.left(frameBytes);
    // Three bytes, for example, are followed by five zero bytes.
    if (bytes.size() < frameBytes)
        bytes.append(frameBytes - bytes.size(), '\0');
    dataLabel->setText(bytesToHexText(bytes, frameBytes));
    // In mode 0 the bytes go into the text, and the next edit starts from them through dataBytes.
    if (mode == EditMode) {
        if (autoRefreshCheckBox->isChecked())
            emit sigDataChange();
        return;
    }
    // Stored ahead of the expanded test, so a closed panel has the newest frame ready when it
    // opens.
    latestFrame = bytes;
    // Closed rows are brought up to date when they open.
    if (!expanded)
        return;
    // False means that no text differs from the last decode, so no label needs touching.
    if (!decoder.decode(reinterpret_cast<const uchar *>(bytes.constData()), frameBytes))
        return;
    for (int i = 0; i < rowLabels.size(); ++i) {
        if (decoder.hasChanged(i))
            rowLabels[i]->setText(decoder.text(i));
    }
}

void KDbcSigWidget::showLatestFrame()
{
    // Before the first frame the value labels keep their blank text.
    if (latestFrame.isEmpty())
        return;
    decoder.decode(reinterpret_cast<const uchar *>(latestFrame.constData()), frameBytes);
    // Sets every label regardless of hasChanged, so the rows match the decoder's texts whenever
    // the panel opens.
    for (int i = 0; i < rowLabels.size(); ++i)
        rowLabels[i]->setText(decoder.text(i));
}

QString KDbcSigWidget::dataText() const
{
    return dataLabel->text();
}

void KDbcSigWidget::installWheelGuard()
{
    const auto editors = findChildren<QWidget *>();
    for (QWidget *w : editors) {
        if (qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w)) {
            w->installEventFilter(this);
            // Spin boxes take focus from the wheel by default, which would defeat the focus test
            // in eventFilter. Strong focus leaves clicking and tabbing.
            w->setFocusPolicy(Qt::StrongFocus);
        }
    }
}

bool KDbcSigWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel
        && (qobject_cast<QAbstractSpinBox *>(watched) || qobject_cast<QComboBox *>(watched))) {
        auto *w = static_cast<QWidget *>(watched);
        if (!w->hasFocus()) {
            // Returning true keeps the wheel from changing an editor the user is only scrolling
            // past. The ignored event then goes on to the parent widgets, so a surrounding scroll
            // area can still move.
            event->ignore();
            return true;
        }
        // A focused editor gets the event through the normal path and steps its value.
        event->accept();
    }
    return QWidget::eventFilter(watched, event);
}

// Without the base class call, which would ignore the event, a mouse move counts as handled here
// and does not go on to the parent.
void KDbcSigWidget::mouseMoveEvent(QMouseEvent *)
{
}

void KDbcSigWidget::enterEvent(QEnterEvent *)
{
}

void KDbcSigWidget::leaveEvent(QEvent *)
{
}
