#ifndef SOLVECANWIDGET_H
#define SOLVECANWIDGET_H

#include "canframes.h"
#include "compiledrule.h"
#include "rulefile.h"

#include <QList>
#include <QTimer>
#include <QWidget>

#include <vector>

class CanDataSolve;
class DataPlotWidget;

namespace Ui {
class SolveCanWidget;
}

// The decoding window "Vostrel": decodes typed radar messages, and applies
// user rules to every frame handed to onFrameData, logging the values in
// the info table and sending them to the plot window.
class SolveCanWidget : public QWidget
{
    Q_OBJECT

public:
    // The info table keeps the newest rows, at most rowCap of them and at most
    // cellCap cells: a row has a cell for every rule, matched or not. A filled
    // cell takes about 440 bytes, so a full table stays under 100 MB, and up
    // to 18 rules still get all rowCap rows.
    static constexpr int rowCap = 10000;
    static constexpr int cellCap = 200000;
    static constexpr int refreshMs = 25;
    static int rowLimit(int columns);
    // The oldest rows go in blocks: each removal moves every cell after them.
    static int trimBlock(int columns);

    explicit SolveCanWidget(QWidget* parent = nullptr);
    ~SolveCanWidget() override;

    // Brings the info table up to date with every frame handled so far.
    void applyPendingRows();

signals:
    void sigRuleData(QStringList datas);
    void sigRuleName(QStringList names);

public slots:
    void onFrameData(VCI_CAN_OBJ frame, bool isSendFlag);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_btn_add_clicked();
    void on_btn_remove_clicked();
    void on_btn_refresh_clicked();
    void on_cBox_sensor_currentIndexChanged(int index);
    void on_btn_solve_clicked();
    void on_textB_info_customContextMenuRequested(QPoint pos);
    void on_btn_save_clicked();
    void on_btn_load_clicked();
    void on_btn_plot_clicked();

private:
    // A frame that matched a rule, waiting for the info table.
    struct PendingRow
    {
        quint32 id;
        uchar length;
        uchar data[8];
        bool isSent;
        QStringList values;
    };

    void rebuildRules();
    void rebuildInfoColumns();
    void fillRuleTable();
    void compileRules();
    QStringList ruleNames() const;

    Ui::SolveCanWidget* ui;
    QList<Rule> rules;
    std::vector<CompiledRule> compiled; // one per rule, parsed when the rules change
    bool live = false;
    CanDataSolve* solver;
    DataPlotWidget* plotWindow = nullptr;
    QList<PendingRow> pendingRows;
    bool hasDroppedRows = false; // since the last batch
    QTimer rowTimer;
};

#endif // SOLVECANWIDGET_H
