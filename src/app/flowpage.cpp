// The live flow page: statements announced by the registry are counted at once, queued, and
// flushed into the table at most once per flowTimer interval, a large flush in slices over a few
// event-loop passes; freezing, clearing, the statement preview and the page's actions (a double
// click, copy, open in an editor, filter, export). The actions act on the rows as shown
// (filtered, sorted, or the frozen copy), read through flowProxy.
#include "app/flowpage.h"

#include "app/flowproxymodel.h"
#include "app/mainwindowcells.h"
#include "look/appicons.h"
#include "look/exportdialog.h"
#include "look/failureline.h"
#include "look/statementtext.h"
#include "look/tablequerydelegate.h"
#include "look/tablestatusdelegate.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/codeeditor.h"
#include "sqleditor/statementhighlighter.h"
#include "ui_flowpage.h"

#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>

namespace {

// At most this many rows go into the flow in one event-loop pass: a flush of thousands is spread
// over passes of a few milliseconds each, so that input, timers and painting get their turn.
constexpr qsizetype kFlowSliceRows = 2000;

// Resizing to contents measures this many rows, so a long flow does not cost a full scan.
constexpr int kResizePrecision = 64;

// The column holding a statement's failure marker (SortFilterProxyModel::kFailedRole).
constexpr int kFlowStatusColumn = 2;

// The capture mode of a prepared statement whose text never arrived whole: it cannot run again.
const QLatin1String kIncompletePrepared("mysql-prepared-incomplete");

} // namespace

FlowPage::FlowPage(const AppServices& services, QWidget* parent)
    : QWidget(parent), services(services), ui(std::make_unique<Ui_FlowPage>())
{
    if (!this->services.highlighter) {
        ownHighlighter = std::make_unique<StatementHighlighter>();
        this->services.highlighter = ownHighlighter.get();
    }
    flowTimer.setSingleShot(true);
    flowTimer.setInterval(100);
    connect(&flowTimer, &QTimer::timeout, this, &FlowPage::startFlowFlush);
    notKeptTimer.setSingleShot(true);
    notKeptTimer.setInterval(100);
    connect(&notKeptTimer, &QTimer::timeout, this, &FlowPage::showNotKept);

    ui->setupUi(this);
    AppIcons::apply(this);
    createTable();
    createToolbar();
    bindTranslation(this->services.le, this, [this] { retranslate(); });
}

FlowPage::~FlowPage() = default;

QTableView* FlowPage::table() const
{
    return ui->flowTable;
}

qsizetype FlowPage::flowCap() const
{
    // A cap below 1 from a hand-edited settings file counts as 1.
    return std::max<qsizetype>(services.settings->maxLinesFlow, 1);
}

void FlowPage::createTable()
{
    flowModel
        = new FlowModel([highlighter = services.highlighter](
                            const QString& text) { return highlighter->toHighlightText(text); },
                        this);
    flowProxy = new FlowProxyModel(this);
    flowProxy->setDynamicSortFilter(true);
    flowProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    flowProxy->setSourceModel(flowModel);
    QTableView* table = ui->flowTable;
    table->setModel(flowProxy);

    table->setItemDelegateForColumn(kFlowStatusColumn, new TableStatusDelegate(this));
    table->setItemDelegateForColumn(1, new SessionColorDelegate(table));
    table->setItemDelegateForColumn(3, new TableQueryDelegate(services.highlighter->css(), this));
    connect(table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &FlowPage::onFlowSelectRow);
    connect(table, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { onFlowSelectRow(index, QModelIndex()); });

    table->sortByColumn(
        0, services.settings->flowNewestFirst ? Qt::DescendingOrder : Qt::AscendingOrder);
    // The order button sorts the flow; its header does not.
    QHeaderView* header = table->horizontalHeader();
    header->setSectionsClickable(false);
    // A flow of thousands of rows is measured on a sample, as the session list and the TOP are.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    header->setResizeContentsPrecision(kResizePrecision);
    header->setSectionResizeMode(kFlowStatusColumn, QHeaderView::Fixed);
    header->resizeSection(kFlowStatusColumn, 22);
    table->hideColumn(7);
    table->hideColumn(8);

    ui->queryViewer->setReadOnlyStyle();
    ui->queryViewer->setStatementHighlighter(services.highlighter);
}

void FlowPage::createToolbar()
{
    btnClearFlow = new QPushButton(this);
    btnClearFlow->setObjectName(QStringLiteral("btnClearFlow"));
    btnFreezeFlow = new QPushButton(this);
    btnFreezeFlow->setObjectName(QStringLiteral("btnFreezeFlow"));
    btnFreezeFlow->setCheckable(true);
    btnFlowOrder = new QPushButton(this);
    btnFlowOrder->setObjectName(QStringLiteral("btnFlowOrder"));
    btnFlowOrder->setCheckable(true);
    // Set before the connection exists: the stored order is shown, not written back.
    btnFlowOrder->setChecked(services.settings->flowNewestFirst);
    lbFlowNotKept = new QLabel(this);
    lbFlowNotKept->setObjectName(QStringLiteral("lbFlowNotKept"));
    lbFlowNotKept->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbFlowNotKept->hide();
    ui->horizontalLayout_13->insertWidget(0, lbFlowNotKept);
    ui->horizontalLayout_13->insertWidget(0, btnFlowOrder);
    ui->horizontalLayout_13->insertWidget(0, btnFreezeFlow);
    ui->horizontalLayout_13->insertWidget(0, btnClearFlow);
    connect(btnClearFlow, &QAbstractButton::clicked, this, &FlowPage::clearFlow);
    connect(btnFreezeFlow, &QAbstractButton::toggled, this, &FlowPage::freezeFlow);
    connect(btnFlowOrder, &QAbstractButton::toggled, this, &FlowPage::setFlowOrder);

    btnClosePreview = new QPushButton(this);
    btnClosePreview->setObjectName(QStringLiteral("btnClosePreview"));
    btnClosePreview->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    ui->horizontalLayout_3->addWidget(btnClosePreview);
    connect(btnClosePreview, &QAbstractButton::clicked, ui->frame_3, &QWidget::hide);
    connect(ui->flowTable, &QAbstractItemView::clicked, ui->frame_3, &QWidget::show);
}

void FlowPage::retranslate()
{
    languageEngine* le = services.le;
    const auto flow = [le](const char* key) { return le->flow(QLatin1String(key)); };
    btnClearFlow->setText(flow("clear_btn"));
    btnFreezeFlow->setText(flow("freeze_btn"));
    btnFlowOrder->setText(services.settings->flowNewestFirst ? flow("newest_first")
                                                             : flow("oldest_first"));
    btnClosePreview->setToolTip(flow("close_preview"));
    ui->btnExplay->setText(flow("explain_btn"));
    ui->btnExecute->setText(flow("to_sql_editor_btn"));
    ui->lbCodeTitle->setText(flow("code_query_str"));
    ui->btnCopy->setToolTip(flow("copy_btn"));
    ui->btnExport->setText(flow("export_btn"));
    ui->btnFilter->setText(flow("filter_btn"));
    const QList<std::pair<int, QString>> headers
        = {{0, flow("num_col")},   {1, flow("session_col")}, {2, QString()},
           {3, flow("query_col")}, {4, flow("time_ms_col")}, {5, flow("get_col")},
           {6, flow("rows_col")}};
    for (const auto& [column, text] : headers)
        flowModel->setHeaderData(column, Qt::Horizontal, text, Qt::EditRole);
    showNotKept();
}

void FlowPage::queriesNotKept(unsigned long /*id*/, unsigned int count)
{
    counted.notKept += count;
    if (!notKeptTimer.isActive())
        notKeptTimer.start();
}

void FlowPage::showNotKept()
{
    notKeptTimer.stop();
    lbFlowNotKept->setVisible(counted.notKept > 0);
    if (counted.notKept > 0)
        lbFlowNotKept->setText(services.le->flow(QStringLiteral("not_kept_str"))
                                   .arg(QString::number(counted.notKept)));
}

void FlowPage::setFlowOrder(bool newestFirst)
{
    services.settings->flowNewestFirst = newestFirst;
    // Only the order of the rows: a failed save says so on stderr, the order applies all the same.
    (void)services.settings->saveGeneral();
    ui->flowTable->sortByColumn(0, newestFirst ? Qt::DescendingOrder : Qt::AscendingOrder);
    btnFlowOrder->setText(newestFirst ? services.le->flow(QStringLiteral("newest_first"))
                                      : services.le->flow(QStringLiteral("oldest_first")));
}

void FlowPage::newQueries(unsigned long id, unsigned int indexQuery, unsigned int count)
{
    SessionData* data = services.mngr ? services.mngr->sessionById(id) : nullptr;
    if (!data)
        return;
    const std::size_t size = data->queries.size();
    const std::size_t end = std::min<std::size_t>(std::size_t(indexQuery) + count, size);
    const std::size_t begin = std::min<std::size_t>(indexQuery, end);
    // Only the newest `cap` statements of a batch can reach the table: the older ones are counted
    // but never copied.
    const auto cap = std::size_t(flowCap());
    const std::size_t firstKept = end - std::min(end - begin, cap);
    bool failed = false;
    for (std::size_t i = begin; i < end; ++i) {
        const Query& q = *data->queries[i];
        ++counted.queries;
        counted.rows += q.rows;
        counted.receivedKb += double(q.responseKb);
        counted.sentKb += double(q.requestKb);
        if (q.error) {
            ++counted.failedQueries;
            failed = true;
        }
        if (i >= firstKept)
            pendingFlow.append({q, counted.queries, data->id, int(i), data->dbType});
    }
    emit statementsCounted(id, qsizetype(end - begin), failed);

    trimPendingFlow(flowCap());
    if (!pendingFlow.isEmpty() && !flowTimer.isActive())
        flowTimer.start();
}

void FlowPage::trimPendingFlow(qsizetype cap)
{
    if (pendingFlow.size() <= cap)
        return;
    // The oldest go first; those of a flush under way are among them.
    const qsizetype dropped = pendingFlow.size() - cap;
    pendingFlow.erase(pendingFlow.begin(), pendingFlow.begin() + dropped);
    flowFlushDue = std::max<qsizetype>(flowFlushDue - dropped, 0);
}

void FlowPage::flushFlow()
{
    flowTimer.stop();
    appendFlow(pendingFlow.size());
}

void FlowPage::startFlowFlush()
{
    // Everything queued by now is due; the slices take it from the next event-loop pass on, so
    // none of them shares a pass with the registry's TOP flush, whose timer the same batches
    // started and which runs out with this one.
    flowFlushDue = pendingFlow.size();
    postFlowSlice();
}

void FlowPage::postFlowSlice()
{
    if (flowFlushDue <= 0 || flowSlicePosted)
        return;
    flowSlicePosted = true;
    QMetaObject::invokeMethod(this, &FlowPage::flushFlowSlice, Qt::QueuedConnection);
}

void FlowPage::flushFlowSlice()
{
    flowSlicePosted = false;
    appendFlow(std::min(flowFlushDue, kFlowSliceRows));
    postFlowSlice();
}

void FlowPage::appendFlow(qsizetype count)
{
    const qsizetype cap = flowCap();
    trimPendingFlow(cap);
    count = std::clamp<qsizetype>(count, 0, pendingFlow.size());
    flowFlushDue = std::max<qsizetype>(flowFlushDue - count, 0);
    if (count == 0 && !flowTableHeld)
        return;

    const bool frozen = isFrozen();
    QItemSelectionModel* selection = ui->flowTable->selectionModel();
    const bool wasBlocked = selection->blockSignals(true);
    if (count > 0) {
        // The table neither repaints nor follows the selection until the flush is complete.
        if (!flowTableHeld) {
            ui->flowTable->setUpdatesEnabled(false);
            flowTableHeld = true;
        }
        // The oldest rows make room in one removal, before the new rows go in. The proxy keeps
        // sorting while they do: the new rows are numbered after every shown one, so it places
        // them as one block at one end, where pausing it would make it sort the whole table
        // afterwards.
        const qsizetype excess = count + flowModel->rowCount() - cap;
        if (excess > 0)
            flowModel->removeRows(0, int(std::min<qsizetype>(excess, flowModel->rowCount())));
        flowModel->append(pendingFlow, count);
        pendingFlow.remove(0, count);
    }
    if (flowFlushDue > 0) {
        selection->blockSignals(wasBlocked);
        return;
    }

    if (!frozen)
        selectNewestFlowRow();
    selection->blockSignals(wasBlocked);
    flowTableHeld = false;
    ui->flowTable->setUpdatesEnabled(true);

    const bool hasRows = flowModel->rowCount() > 0;
    ui->btnFilter->setEnabled(hasRows);
    ui->btnExport->setEnabled(hasRows);
    if (!frozen)
        followPreview();
    emit flowShown();
}

void FlowPage::followPreview()
{
    if (isFrozen())
        return;
    // Out of sight: another tab of a window on screen is current.
    if (window()->isVisible() && !isVisible()) {
        previewStale = true;
        return;
    }
    previewStale = false;
    onFlowSelectRow(ui->flowTable->currentIndex(), QModelIndex());
}

bool FlowPage::event(QEvent* event)
{
    if (event->type() == QEvent::Show && previewStale)
        QMetaObject::invokeMethod(this, &FlowPage::followPreview, Qt::QueuedConnection);
    return QWidget::event(event);
}

void FlowPage::selectNewestFlowRow()
{
    const int rows = flowProxy->rowCount();
    if (rows == 0)
        return;
    const QModelIndex newest
        = flowProxy->index(services.settings->flowNewestFirst ? 0 : rows - 1, 0);
    ui->flowTable->selectionModel()->setCurrentIndex(
        newest, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FlowPage::freezeFlow(bool frozen)
{
    flushFlow();
    if (frozen) {
        if (frozenFlowModel)
            return;
        auto* copy = new FlowModel(*flowModel, this);
        const int currentRow = ui->flowTable->currentIndex().row();
        frozenFlowModel = copy;
        flowProxy->setSourceModel(frozenFlowModel);
        if (currentRow >= 0)
            ui->flowTable->selectionModel()->setCurrentIndex(flowProxy->index(currentRow, 0),
                                                             QItemSelectionModel::ClearAndSelect
                                                                 | QItemSelectionModel::Rows);
        return;
    }
    if (!frozenFlowModel)
        return;
    flowProxy->setSourceModel(flowModel);
    delete frozenFlowModel;
    frozenFlowModel = nullptr;
    selectNewestFlowRow();
}

void FlowPage::clearFlow()
{
    flowTimer.stop();
    pendingFlow.clear();
    flowFlushDue = 0;
    if (flowTableHeld) {
        flowTableHeld = false;
        ui->flowTable->setUpdatesEnabled(true);
    }
    emit flowShown();
    ui->flowTable->clearSelection();
    ui->flowTable->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    flowModel->removeRows(0, flowModel->rowCount());
    if (frozenFlowModel)
        frozenFlowModel->removeRows(0, frozenFlowModel->rowCount());
    showPreview(SqlText());
    showFailureLine(ui->flowError, QString());
    ui->btnExecute->setEnabled(false);
    ui->btnExplay->setEnabled(false);
}

void FlowPage::reset()
{
    counted = Totals();
    showNotKept();
    clearFlow();
    ui->btnFilter->setEnabled(false);
    ui->btnExport->setEnabled(false);
}

void FlowPage::trimToCap()
{
    const int keep = int(std::min<qsizetype>(flowCap(), std::numeric_limits<int>::max()));
    if (flowModel->rowCount() > keep)
        flowModel->removeRows(0, flowModel->rowCount() - keep);
}

void FlowPage::onFlowSelectRow(const QModelIndex& current, const QModelIndex& /*previous*/)
{
    const QModelIndex cell = flowProxy->index(current.row(), 3);
    if (!cell.isValid()) {
        ui->btnExecute->setEnabled(false);
        ui->btnExplay->setEnabled(false);
        showPreview(SqlText());
        showFailureLine(ui->flowError, QString());
        return;
    }
    // An incomplete prepared statement has no text that could run again.
    const bool runnable = cell.data(FlowModel::kFlowModeRole).toString() != kIncompletePrepared;
    ui->btnExecute->setEnabled(runnable);
    ui->btnExplay->setEnabled(runnable);
    // The row's own text, not its decoded copy: a flush re-selects the newest row ten times a
    // second, and a statement of hundreds of MiB would be decoded each time.
    const auto* rows = static_cast<const FlowModel*>(flowProxy->sourceModel());
    showPreview(rows->statement(flowProxy->mapToSource(cell).row()));
    showFailureLine(ui->flowError, cell.data(FlowModel::kFlowErrorRole).toString());
}

void FlowPage::showPreview(const SqlText& statement)
{
    // The same statement again (a flush re-selecting the newest row) is not laid out again.
    if (statement == previewStatement && !ui->queryViewer->document()->isEmpty())
        return;
    // Of a statement longer than the viewer shows, only the beginning is decoded, and its length
    // is counted on its bytes.
    const QString head = statement.trimmedLeft(kMaxViewerChars);
    if (head.isEmpty()) {
        previewStatement = SqlText();
        ui->queryViewer->clear();
        return;
    }
    previewStatement = statement;
    ui->queryViewer->setPlainText(viewerText(head, statement.trimmedLength()));
}

void FlowPage::on_flowTable_doubleClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const unsigned long id = flowProxy->index(index.row(), 1).data().toString().toULong();
    emit sessionStatementRequested(id, flowProxy->index(index.row(), 8).data().toInt());
}

void FlowPage::on_btnCopy_clicked()
{
    if (services.clipboard)
        services.clipboard->setText(previewStatement.decodedTrimmed(), QClipboard::Clipboard);
}

void FlowPage::openFlowStatementInEditor(EditorCommand command)
{
    const QModelIndex cell = flowProxy->index(ui->flowTable->currentIndex().row(), 3);
    if (!cell.isValid())
        return;
    if (cell.data(FlowModel::kFlowModeRole).toString() == kIncompletePrepared)
        return;
    // A statement opens only in an editor of its own engine family.
    const Profile* profile = services.settings->current();
    const bool profilePostgres = profile && profile->isPostgres();
    if ((Engine(cell.data(FlowModel::kFlowDbTypeRole).toInt()) == Engine::PostgreSQL)
        != profilePostgres)
        return;
    emit sqlTabRequested(cell.data(FlowModel::kFlowTextRole).toString(), command,
                         cell.data(FlowModel::kFlowDbRole).toString());
}

void FlowPage::on_btnExecute_clicked()
{
    openFlowStatementInEditor(EditorCommand::Execute);
}

void FlowPage::on_btnExplay_clicked()
{
    openFlowStatementInEditor(EditorCommand::Explain);
}

void FlowPage::toggleFilter(const FilterAsk& ask)
{
    toggleStatementFilter(ui->btnFilter, flowFilter, flowProxy, kFlowStatusColumn, ask);
}

void FlowPage::on_btnFilter_clicked()
{
    toggleFilter(filterDialogAsk(services.le, this));
}

QList<QList<QString>> FlowPage::flowExportRows() const
{
    // Numbers as the table shows them, every digit of them.
    const QLocale locale = ui->flowTable->locale();
    QList<QList<QString>> rows;
    rows.reserve(flowProxy->rowCount());
    for (int row = 0; row < flowProxy->rowCount(); ++row) {
        const auto value = [&](int column, int role = Qt::DisplayRole) {
            return flowProxy->index(row, column).data(role);
        };
        rows << QList<QString> {
            value(0).toString(),
            value(1).toString(),
            // As captured: the export dialog escapes it for the chosen format.
            value(3, FlowModel::kFlowTextRole).toString(),
            ExportDialog::numberText(value(4).toDouble(), locale),
            ExportDialog::numberText(value(5).toDouble(), locale),
            value(6).toString(),
        };
    }
    return rows;
}

void FlowPage::on_btnExport_clicked()
{
    flushFlow();
    QList<QString> fields;
    for (const int column : {0, 1, 3, 4, 5, 6})
        fields << flowModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    const QList<QString> keys
        = {QStringLiteral("Number"),  QStringLiteral("Number_session"), QStringLiteral("Sql_query"),
           QStringLiteral("Time_ms"), QStringLiteral("Get_Kb"),         QStringLiteral("Rows")};
    // The rows are taken when Export is pressed, and a long flow is written on the dialog's
    // thread.
    ExportDialog dialog(
        services.le, this, fields, keys,
        [page = QPointer<const FlowPage>(this)]() -> std::shared_ptr<ExportRows> {
            if (!page)
                return {};
            return std::make_shared<ExportTextRows>(page->flowExportRows());
        },
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
            + QStringLiteral("/flow.csv"),
        QStringLiteral("Flow"), services.workers);
    dialog.exec();
    // An export cancelled while writing says so: the line of an earlier export would pass for it.
    if (const QString ended = dialog.endText(); !ended.isEmpty()) {
        ui->lbFlowExport->setText(ended);
        ui->lbFlowExport->setToolTip(ended);
    }
}

FlowPage::Totals FlowPage::relayedTotals() const
{
    Totals relayed = counted;
    if (services.mngr) {
        const MngrSessions::NotKeptTotals& notKept = services.mngr->notKeptTotals();
        relayed.queries += notKept.statements;
        relayed.receivedKb += notKept.responseKb;
        relayed.sentKb += notKept.requestKb;
    }
    return relayed;
}
