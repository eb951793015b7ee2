#pragma once

#include "app/flowmodel.h"
#include "look/filterdialog.h"
#include "services/appservices.h"
#include "sqleditor/editorcommand.h"

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QTableView;
class SortFilterProxyModel;
class StatementHighlighter;
class Ui_FlowPage;

// The live flow (the window's Flow tab): every statement the registry announces while profiling,
// one row each, newest selected and previewed below the table. Statements are counted into the
// totals at once, queued, and flushed into the table at most once per flow timer interval, a large
// flush in slices over a few event-loop passes, keeping at most Settings::maxLinesFlow rows. The
// page freezes, clears, filters and exports its rows; what belongs to the window (a session's tab,
// an SQL editor tab, the profiler's labels) it asks for through its signals. GUI thread only.
class FlowPage : public QWidget
{
    Q_OBJECT

public:
    // Counted since construction or the last reset(), for every announced statement, also those
    // the cap kept out of the table. Totals are doubles and counts 64-bit: a float total stops
    // growing past 16 GiB and a 32-bit count wraps within days at 10k/s.
    struct Totals
    {
        quint64 queries = 0;
        quint64 rows = 0;
        double receivedKb = 0;
        double sentKb = 0;
        quint64 failedQueries = 0;
        // Statements relayed but not kept while memory was short: never in the table, nor in
        // the counts above.
        quint64 notKept = 0;
    };

    // A page given no highlighter makes its own.
    explicit FlowPage(const AppServices& services, QWidget* parent = nullptr);
    ~FlowPage() override;

    [[nodiscard]] const Totals& totals() const { return counted; }
    // The totals with what was relayed but not kept (memory short, or the window too far behind)
    // added: what the live rates count, or a load would read as no traffic while keeping is off.
    [[nodiscard]] Totals relayedTotals() const;
    // The live rows, oldest first; the table shows them through proxy() unless frozen.
    [[nodiscard]] FlowModel* model() const { return flowModel; }
    // The rows as shown: filtered, sorted, the frozen copy while frozen. Every action reads these.
    [[nodiscard]] SortFilterProxyModel* proxy() const { return flowProxy; }
    [[nodiscard]] QTableView* table() const;
    // Statements counted and waiting for a flush, oldest first.
    [[nodiscard]] const QList<FlowQuery>& pending() const { return pendingFlow; }
    // Single-shot: started by the first statement queued after a flush, it starts the next one.
    [[nodiscard]] QTimer& flushTimer() { return flowTimer; }
    [[nodiscard]] bool isFrozen() const { return frozenFlowModel != nullptr; }
    // The filter dialog's last choice; it outlives the filter.
    [[nodiscard]] const FilterChoice& filterChoice() const { return flowFilter; }
    // The rows as shown, one text per exported field.
    [[nodiscard]] QList<QList<QString>> flowExportRows() const;

    // Frozen, the table shows a copy of the rows that only a clear changes; flushes go on into the
    // live rows, shown again at once when unfrozen.
    void freezeFlow(bool frozen);
    // Empties the table, the queue and the preview; the totals stay.
    void clearFlow();
    // Starts over as after a clear of the session list: totals back to 0, the flow cleared, its
    // filter and export buttons off until statements arrive.
    void reset();
    // Drops the oldest rows beyond the cap at once (the settings may have lowered it).
    void trimToCap();
    // Sorts the flow by statement number, newest first or oldest first, and stores the order.
    void setFlowOrder(bool newestFirst);
    // The current row's statement in a new SQL editor tab (sqlTabRequested), to execute or explain.
    // Nothing for an incomplete prepared statement or a statement of the other
    // engine family than the current profile's.
    void openFlowStatementInEditor(EditorCommand command);
    // The filter button's action once a click toggled it, with `ask` for the dialog.
    void toggleFilter(const FilterAsk& ask);
    // Every text of the page in the language engine's current language.
    void retranslate();

public slots:
    // Counts the statements [indexQuery, indexQuery + count) of session id (clipped to its list)
    // and queues the newest of them for the next flush.
    void newQueries(unsigned long id, unsigned int indexQuery, unsigned int count);
    // count statements of session id were relayed but not kept: counted, and said above the
    // table (at most once per flow timer interval).
    void queriesNotKept(unsigned long id, unsigned int count);
    // Appends every queued statement at once (freezing, stopping, exporting).
    void flushFlow();
    // The flow timer's flush: what is queued when it runs out goes in over the following
    // event-loop passes, a slice per pass.
    void startFlowFlush();
    void flushFlowSlice();

signals:
    // newQueries counted `count` statements of session id (possibly none); `failed` when one of
    // them failed.
    void statementsCounted(unsigned long id, qsizetype count, bool failed);
    // The totals are shown anew: a flush is complete, or the flow was cleared.
    void flowShown();
    // A double click on a statement: index `statement` of session id's list, in the session's tab.
    void sessionStatementRequested(unsigned long id, int statement);
    // A statement for a new SQL editor tab, as MainWindow::addSqlTab takes it.
    void sqlTabRequested(QString query, EditorCommand command, QString dbName);

protected:
    bool event(QEvent* event) override;

private slots:
    void onFlowSelectRow(const QModelIndex& current, const QModelIndex& previous);
    void on_flowTable_doubleClicked(const QModelIndex& index);
    void on_btnCopy_clicked();
    void on_btnExecute_clicked();
    void on_btnExplay_clicked();
    void on_btnFilter_clicked();
    void on_btnExport_clicked();

private:
    void createTable();
    void createToolbar();
    void selectNewestFlowRow();
    // Drops the oldest queued statements beyond `cap`.
    void trimPendingFlow(qsizetype cap);
    // Queues the next slice of the flush under way, unless one is queued or nothing is due.
    void postFlowSlice();
    // Moves the oldest `count` queued statements into the flow; the flush under way is complete
    // when none of its statements is left, and only then are the table's repaint, selection,
    // preview and totals brought up to date.
    void appendFlow(qsizetype count);
    // The statement in the preview, trimmed: its start only when it is huge, so that selecting a
    // row of megabytes neither decodes nor lays them all out; a null text clears it.
    void showPreview(const SqlText& statement);
    [[nodiscard]] qsizetype flowCap() const;
    // After a flush, the newest row's statement in the preview (the whole statement laid out,
    // the costliest part of a flush); a page out of sight shows it once shown again.
    void followPreview();
    // The line above the table that says how many statements were not kept; hidden while none.
    void showNotKept();

    AppServices services;
    std::unique_ptr<StatementHighlighter> ownHighlighter;
    std::unique_ptr<Ui_FlowPage> ui;
    QPushButton* btnClearFlow = nullptr;
    QPushButton* btnFreezeFlow = nullptr;
    QPushButton* btnFlowOrder = nullptr;
    QPushButton* btnClosePreview = nullptr;
    QLabel* lbFlowNotKept = nullptr;

    Totals counted;
    FlowModel* flowModel = nullptr;
    SortFilterProxyModel* flowProxy = nullptr;
    FlowModel* frozenFlowModel = nullptr; // the frozen copy, a child of the page; null when live
    QTimer flowTimer;
    QTimer notKeptTimer; // single-shot: brings lbFlowNotKept up to date
    QList<FlowQuery> pendingFlow;
    // Statements at the front of pendingFlow that the flush under way has still to append.
    qsizetype flowFlushDue = 0;
    bool flowSlicePosted = false; // a flushFlowSlice call is queued
    bool flowTableHeld = false; // the flow table's updates are off until the flush completes
    FilterChoice flowFilter;
    // The statement the preview shows (a part of, when it is huge), shared with its row and its
    // session: decoded whole only when copied.
    SqlText previewStatement;
    bool previewStale = false; // a flush came while the page was out of sight
};
