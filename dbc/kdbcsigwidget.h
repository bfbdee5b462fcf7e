#ifndef KDBCSIGWIDGET_H
#define KDBCSIGWIDGET_H

#include "messagesignaldecoder.h"

#include <QByteArray>
#include <QIcon>
#include <QMap>
#include <QString>
#include <QVector>
#include <QWidget>

class CanDBC;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
struct SignalEditorChoice;

// One DBC message in a table cell: the 8 data bytes and, expanded, a row per
// signal. Mode 0 edits the signals into the data text; mode 1 decodes frames.
class KDbcSigWidget : public QWidget
{
    Q_OBJECT

public:
    enum Mode { EditMode = 0, DecodeMode = 1 };

    explicit KDbcSigWidget(int mode = 0, QWidget *parent = nullptr);
    ~KDbcSigWidget() override;

    // Called once, right after construction; the index must be valid in dbc.
    void setMessage(CanDBC *dbc, int messageIndex);
    // Shows the first 8 bytes (missing ones as 0) and, in mode 1, decodes them.
    void setFrameData(const QByteArray &data);
    // Always 8 bytes of blank-separated hex.
    QString dataText() const;

    int panelMode() const { return mode; }
    bool isExpanded() const { return expanded; }
    int expandedRowHeight() const { return expandedHeight; }

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void showHideBtnClick(int maxH);
    void sigDataChange();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void onExpandClicked();
    void setUpDecoder();
    void buildDecoderRows();
    void showLatestFrame();
    void buildEditorRows();
    QWidget *makeEditor(int row, const CanSignalDescription &sig, const SignalEditorChoice &choice);
    void setEditorRaw(int row, quint64 raw);
    void showFieldValue(int row);
    void writeField(QByteArray &bytes, int row, quint64 raw) const;
    void followSwitches(QByteArray &bytes, QVector<bool> written);
    QVector<bool> sentRows(const QByteArray &bytes);
    QByteArray dataBytes() const;
    void applyEdit(const QString &newText);
    void installWheelGuard();

    int mode;
    QPushButton *expandButton = nullptr;
    QLabel *dataLabel = nullptr;
    QCheckBox *autoRefreshCheckBox = nullptr;
    QPushButton *refreshButton = nullptr;
    QWidget *contentWidget = nullptr;
    QGridLayout *gridLayout = nullptr;
    QIcon expandIcon;
    QIcon collapseIcon;
    bool expanded = false;
    int expandedHeight = 30;
    CanDBC *dbc = nullptr;
    int messageIndex = 0;
    QMap<QString, QLabel *> valueLabels;

    CanMessageDescription message;    // mode 1, as it was when set
    MessageSignalDecoder decoder;     // mode 1
    bool hasDecoderRows = false;      // mode 1, built on first expanding
    QVector<QLabel *> rowLabels;      // mode 1, the value label of each decoder row
    QByteArray latestFrame;           // mode 1, the last frame's 8 bytes

    // Mode 0, per signal row: the raw value its editor shows, and the editor.
    // A multiplexed signal's value goes into the frame only while its switch
    // selects it; until then its editor is disabled and keeps the value.
    QList<CanSignalDescription> editedSignals;
    QVector<quint64> editorRaws;
    QVector<QWidget *> editors;
    MessageSignalDecoder switchReader; // which rows the data text sends
    bool isBuildingEditors = false;
};

#endif // KDBCSIGWIDGET_H
