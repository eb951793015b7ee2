#include "sessionviews/sessionwidget.h"

#include "look/appicons.h"
#include "look/backgroundsortproxy.h"
#include "look/displayunits.h"
#include "look/exportdialog.h"
#include "look/failureline.h"
#include "look/filterdialog.h"
#include "look/sortfilterproxymodel.h"
#include "look/statementcount.h"
#include "look/statementtext.h"
#include "look/statisticlabel.h"
#include "look/statisticsline.h"
#include "look/statuslabel.h"
#include "look/styleengine.h"
#include "look/tablebuttondelegate.h"
#include "look/tablequerydelegate.h"
#include "look/tablestatusdelegate.h"
#include "sessions/sessiondata.h"
#include "sessionviews/sessionquerymodel.h"
#include "sessionviews/twinwidget.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/codeeditor.h"
#include "ui_sessionwidget.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <utility>

namespace {

constexpr int kColumns = SessionQueryModel::kColumns;
constexpr int kStatusColumn = SessionQueryModel::kStatusColumn;
constexpr int kQueryColumn = SessionQueryModel::kQueryColumn;
constexpr int kShareColumn = SessionQueryModel::kShareColumn;
constexpr int kSlowestColumn = SessionQueryModel::kSlowestColumn;
// Column widths follow the contents of at most this many rows.
constexpr int kResizePrecision = 64;
// The live append refreshes the two computed columns at most this often.
constexpr int kPercentRefreshMs = 100;
// While statements arrive, the statistics line, the time graph and the viewer (when it follows
// the newest statement) are brought up to date at most this often, however many batches came in
// between: a batch costs only its new rows, and the viewer lays out one statement a refresh.
constexpr int kLiveRefreshMs = 250;
// The newest statement of a followed session is shown again after this many times what showing
// it took.
constexpr qint64 kFollowCostShare = 4;
// Rows the full load puts in per pass of the event loop: a slice with its place in the sorted
// table takes some tens of milliseconds, so a session of 100,000 statements never holds the
// window for long, and a session of this size or less is shown whole at once.
constexpr int kLoadSlice = 10000;

// The width a cell of the table needs for any number of as many digits as `largest`: that many of
// the font's widest digit, with the style's margins around a cell's text.
int numberCellWidth(const QTableView& table, int largest)
{
    const QFontMetrics metrics(table.font());
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    }
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.font = table.font();
    option.fontMetrics = metrics;
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = QString(QString::number(largest).size(), widest);
    const int cell = table.style()
                         ->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &table)
                         .width();
    // A shown grid takes a pixel of each cell.
    return cell + (table.showGrid() ? 1 : 0);
}

QString paddedId(SessionId id)
{
    return QStringLiteral("%1").arg(id, 7, 10, QLatin1Char('0'));
}

} // namespace

SessionWidget::SessionWidget(const AppServices& services, SessionData* data, QWidget* parent)
    : QWidget(parent), sessionId(data->id), ui(std::make_unique<Ui_SessionWidget>()),
      sessionData(data), services(services), plotter(services.se), le(services.le)
{
    ui->setupUi(this);

    connect(data, &QObject::destroyed, this, &SessionWidget::onDataDestroyed);
    AppIcons::apply(this);
    ui->queryViewer->setReadOnlyStyle();
    ui->queryViewer->setStatementHighlighter(services.highlighter);

    connect(ui->btnTwin, &QAbstractButton::clicked, this, &SessionWidget::openTwin);
    connect(ui->tableQueries, &QAbstractItemView::doubleClicked, this,
            &SessionWidget::on_btnToSql_clicked);
    connect(&plotter, &Plotter::setIndexQuery, this, &SessionWidget::setCurrentQuery);
    plotter.setMaxY(5);
    plotter.setLabelGraph(le->session(QStringLiteral("time_ms_col")));

    connect(le, &languageEngine::languageChange, this, &SessionWidget::changeLanguage);
    auto* graphLayout = new QHBoxLayout(ui->frame);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    graphLayout->addWidget(&plotter);
    connect(ui->btnCopy, &QAbstractButton::clicked, this, &SessionWidget::onClickedCopy);
    connect(ui->tableQueries->horizontalHeader(), &QHeaderView::sortIndicatorChanged,
            ui->tableQueries, &QTableView::sortByColumn);

    queryModel = new SessionQueryModel(data, ui->queryViewer, this);
    percentRefresh.setInterval(kPercentRefreshMs);
    percentRefresh.setSingleShot(true);
    connect(&percentRefresh, &QTimer::timeout, this, &SessionWidget::refreshPercentages);
    loadTimer.setInterval(0);
    loadTimer.setSingleShot(true);
    connect(&loadTimer, &QTimer::timeout, this, &SessionWidget::loadSlice);
    liveRefresh.setInterval(kLiveRefreshMs);
    liveRefresh.setSingleShot(true);
    connect(&liveRefresh, &QTimer::timeout, this, &SessionWidget::refreshLive);

    // Sorting and filtering a session of millions of statements takes seconds: a thread of its
    // own does it, while the table keeps its order until the new one is ready.
    proxyModel = new BackgroundSortProxy(QStringLiteral("Session sort"), services.workers, this);
    proxyModel->setSourceModel(queryModel);
    ui->tableQueries->setModel(proxyModel);
    connect(proxyModel, &BackgroundSortProxy::busyChanged, ui->sortProgress, &QWidget::setVisible);
    // Rows a filter lets through come and go with appends and loads: the count follows them,
    // rows appended live at the next live refresh.
    connect(proxyModel, &QAbstractItemModel::rowsInserted, this, [this] {
        if (appending)
            scheduleLiveRefresh();
        else
            refreshQueryCount();
    });
    connect(proxyModel, &QAbstractItemModel::rowsRemoved, this, &SessionWidget::refreshQueryCount);
    connect(proxyModel, &QAbstractItemModel::modelReset, this, &SessionWidget::refreshQueryCount);
    // A sort or filter made on the scan thread arrives as one layout change.
    connect(proxyModel, &QAbstractItemModel::layoutChanged, this,
            &SessionWidget::refreshQueryCount);

    auto* bars = new TableButtonDelegate(services.se, this, true);
    bars->barColumn = kSlowestColumn;
    bars->barMax = 100.0;
    ui->tableQueries->setItemDelegateForColumn(kSlowestColumn, bars);
    ui->tableQueries->setItemDelegateForColumn(
        kQueryColumn, new TableQueryDelegate(ui->queryViewer->css(), this));
    ui->tableQueries->setItemDelegateForColumn(kStatusColumn, new TableStatusDelegate(this));

    connect(ui->tableQueries->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &SessionWidget::onSelectRowQuery);

    // Columns follow their contents, measured over at most 64 rows, after the full load and
    // with each refresh of the computed columns. Not through the header's own resize-to-contents
    // mode: that one re-measures on every change of the table, which with a hundred thousand
    // rows stalls each live append for tens of milliseconds.
    setColumnModes();
    connect(ui->tableQueries->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column) {
                if (column == kQueryColumn)
                    fitCellChars();
            });
    ui->tableQueries->installEventFilter(this);
    fitCellChars();
    ui->tableQueries->sortByColumn(0, Qt::DescendingOrder);
    setFocusProxy(ui->tableQueries);

    changeLanguage();

    if (data->dbType == Engine::PostgreSQL) {
        const bool enabled = enginesMatch() && !data->queries.empty();
        ui->btnToSql->setEnabled(enabled);
        ui->btnExplay->setEnabled(enabled);
        if (!data->captureStatus.isEmpty())
            showInViewer(SqlText(le->profiles(QStringLiteral("pg_capture_unavailable"))
                                 + QLatin1Char('\n') + data->captureStatus));
    } else {
        ui->btnToSql->setEnabled(true);
        ui->btnExplay->setEnabled(true);
    }

    const auto colour = [&services](const QString& key, const char* fallback) {
        QString text = QLatin1String(fallback);
        if (services.se)
            text = services.se->session_tab.value(key, text);
        const QColor c = QColor::fromString(text);
        return c.isValid() ? c : QColor::fromString(QLatin1String(fallback));
    };
    const struct
    {
        StatisticLabel* label;
        const char* key;
        const char* fallback;
    } labels[] = {{ui->statQuery, "queries_txt_clr", "#626262"},
                  {ui->statRecived, "received_txt_clr", "#74b67f"},
                  {ui->statSent, "send_txt_clr", "#5f89de"},
                  {ui->statElapsed, "elapsed_txt_clr", "#74b67f"},
                  {ui->statRows, "rows_txt_clr", "#5f89de"}};
    for (const auto& l : labels) {
        QPalette pal = l.label->palette();
        pal.setColor(QPalette::All, l.label->foregroundRole(),
                     colour(QLatin1String(l.key), l.fallback));
        l.label->setPalette(pal);
    }
    // Where the line is too narrow for all of them, the statement count (or "shown N of M") is
    // kept whole first, then the session's duration, then the rest.
    ui->statistics->setStatistics(
        {ui->statQuery, ui->statRecived, ui->statSent, ui->statElapsed, ui->statRows},
        {ui->statQuery, ui->statElapsed, ui->statRows, ui->statRecived, ui->statSent});
}

SessionWidget::~SessionWidget()
{
    if (sessionData)
        sessionData->disconnect(this);
    // The children go after this object: the proxy tells its views when the model goes first,
    // and none of that may reach the view being destroyed.
    proxyModel->disconnect(this);
}

bool SessionWidget::enginesMatch() const
{
    const SessionData* data = sessionData.data();
    if (!data)
        return false;
    const Profile* profile = services.settings ? services.settings->current() : nullptr;
    const bool profilePostgres = profile && profile->isPostgres();
    return (data->dbType == Engine::PostgreSQL) == profilePostgres;
}

void SessionWidget::updateEditorButtons()
{
    const bool enabled = enginesMatch();
    ui->btnToSql->setEnabled(enabled);
    ui->btnExplay->setEnabled(enabled);
}

void SessionWidget::showStatistic(StatisticLabel* label, const QString& key,
                                  const QString& value) const
{
    // A statistic that grows (millions of statements, "shown N of M" under a filter) never
    // widens the window: one that does not fit is left out, a tooltip holding it whole.
    label->setStatistic(le->session(key), value);
}

void SessionWidget::refreshStatistics()
{
    const SessionData* session = sessionData.data();
    if (!session)
        return;
    const SessionData& data = *session;
    refreshQueryCount();
    showStatistic(ui->statRecived, QStringLiteral("get_str"), kibSizeText(data.totalResponseKb));
    showStatistic(ui->statSent, QStringLiteral("sent_str"), kibSizeText(data.totalRequestKb));
    showStatistic(ui->statRows, QStringLiteral("rows_str"), QString::number(data.totalRows));
}

void SessionWidget::refreshQueryCount()
{
    const SessionData* data = sessionData.data();
    if (!data)
        return;
    // While a filter hides rows the count says so: the table shows N of the session's M. Statements
    // relayed but not kept go beside the count, as in the session list.
    const QString total = statementCountText(*le, data->queries.size(), data->notKept);
    const QString value = isFiltered()
        ? le->session(QStringLiteral("shown_of_str")).arg(proxyModel->rowCount()).arg(total)
        : total;
    showStatistic(ui->statQuery, QStringLiteral("queries_str"), value);
}

void SessionWidget::queriesNotKept(unsigned long id, unsigned int /*count*/)
{
    // Told with every batch while statements are not kept: the count follows at the next live
    // refresh.
    if (id == sessionId && sessionData)
        scheduleLiveRefresh();
}

bool SessionWidget::isFiltered() const
{
    return proxyModel && !proxyModel->filter().isEmpty();
}

void SessionWidget::setFlagActive(bool active)
{
    showStatistic(ui->statElapsed, QStringLiteral("elapsed_str"),
                  le->session(QStringLiteral("performed_str")));
    flagActive = active;
}

void SessionWidget::updateElapsedStat()
{
    const SessionData* data = sessionData.data();
    if (!data)
        return;
    showStatistic(ui->statElapsed, QStringLiteral("elapsed_str"),
                  data->duration.toString(QStringLiteral("hh:mm:ss.zzz")));
    flagActive = false;
}

void SessionWidget::changeLanguage()
{
    if (!sessionData)
        return;
    refreshStatistics();
    if (flagActive)
        setFlagActive(true);
    else
        updateElapsedStat();

    const char* headers[kColumns]
        = {"num_col",         "",         "query_col", "time_ms_col", "time_per_col",
           "longest_per_col", "rows_col", "get_col",   "sent_col"};
    for (int column = 0; column < kColumns; ++column) {
        const QString text
            = column == kStatusColumn ? QString() : le->session(QLatin1String(headers[column]));
        queryModel->setHeaderData(column, Qt::Horizontal, text, Qt::EditRole);
    }
    ui->btnExport->setText(le->session(QStringLiteral("export_btn")));
    ui->btnTwin->setText(le->session(QStringLiteral("twin_btn")));
    ui->label->setText(le->session(QStringLiteral("code_query_str")));
    ui->btnCopy->setToolTip(le->session(QStringLiteral("copy_btn")));
    ui->btnToSql->setText(le->session(QStringLiteral("to_sql_editor_btn")));
    ui->btnExplay->setText(le->session(QStringLiteral("explain_btn")));
    ui->btnFilter->setText(le->session(QStringLiteral("filter_btn")));
    plotter.setLabelGraph(le->session(QStringLiteral("time_ms_col")));
}

void SessionWidget::onDataDestroyed()
{
    sessionData.clear();
    percentRefresh.stop();
    liveRefresh.stop();
    following = false;
    loadTimer.stop();
    loading = false;
    pendingCurrent = -1;
    autoCurrent = -1;
    setEnabled(false);
    queryModel->clear();
    showInViewer(QString());
}

void SessionWidget::refreshPercentages()
{
    const int rows = queryModel->rowCount();
    if (rows < 1)
        return;
    emit queryModel->dataChanged(queryModel->index(0, kShareColumn),
                                 queryModel->index(rows - 1, kSlowestColumn), {Qt::DisplayRole});
    fitColumns();
}

void SessionWidget::setColumnModes()
{
    QHeaderView* header = ui->tableQueries->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setResizeContentsPrecision(kResizePrecision);
    header->setSectionResizeMode(kStatusColumn, QHeaderView::Fixed);
    header->resizeSection(kStatusColumn, 22);
    header->setSectionResizeMode(kQueryColumn, QHeaderView::Stretch);
}

void SessionWidget::fitColumns()
{
    for (int column = 0; column < kColumns; ++column) {
        if (column != kStatusColumn && column != kQueryColumn)
            ui->tableQueries->resizeColumnToContents(column);
    }
    // The number column measures the rows it has: while a large session's slices go in, its
    // widest number is still to come, and "790000" showed as "790…". It takes the width of the
    // full load's last number at once.
    QHeaderView* header = ui->tableQueries->horizontalHeader();
    const int last = std::max(queryModel->rowCount(), queryModel->fullRowCount());
    header->resizeSection(
        0, std::max(header->sectionSize(0), numberCellWidth(*ui->tableQueries, last)));
}

void SessionWidget::fitCellChars()
{
    const QTableView* table = ui->tableQueries;
    queryModel->setCellChars(
        cellCharsFitting(table->horizontalHeader()->sectionSize(kQueryColumn), table->font()));
}

bool SessionWidget::event(QEvent* event)
{
    if (event->type() == QEvent::Show && following)
        scheduleLiveRefresh();
    return QWidget::event(event);
}

bool SessionWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->tableQueries && event->type() == QEvent::FontChange)
        fitCellChars();
    return QWidget::eventFilter(watched, event);
}

void SessionWidget::fillRows(int from, int to, QList<double>* times)
{
    const SessionData* session = sessionData.data();
    if (to <= from || !session)
        return;
    const SessionData& data = *session;
    times->reserve(times->size() + (to - from));
    // A row holds nothing of its own: the model reads every value, text and tooltip from the
    // statement when asked (see SessionQueryModel::data).
    queryModel->appendRows(to - from);
    for (int row = from; row < to; ++row)
        times->append(data.queries[std::size_t(row)]->elapsedMs);
}

void SessionWidget::loadQueries()
{
    // The session's totals are its registry's: kept as statements are appended, and set by the
    // archive read for a session read back. The view only reads them.
    const SessionData* session = sessionData.data();
    if (!session)
        return;
    const SessionData& data = *session;

    // A second load starts from nothing: no row or point of the first one stays. Exporting waits
    // for the last slice, so that a file never holds only part of the session.
    ui->btnExport->setEnabled(false);
    loadTimer.stop();
    pendingCurrent = -1;
    autoCurrent = -1;
    plotter.clearGraph();
    const int count = int(data.queries.size());
    const int first = std::min(count, kLoadSlice);
    QList<double> times;
    // Each slice is appended to the model; the proxy shows it in the table's order (the newest
    // first at once, any other order by its scan thread).
    queryModel->startFullLoad(count);
    fillRows(0, first, &times);
    // The header forgets its sections' modes when the model is reset: without them again the
    // statement column would keep a default width while the table's right half stays empty.
    setColumnModes();
    connect(ui->tableQueries->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &SessionWidget::onSelectRowQuery, Qt::UniqueConnection);
    plotter.addPoints(times);
    fitColumns();
    selectTop();

    loading = true;
    if (first < count)
        loadTimer.start();
    else
        finishLoad();
}

void SessionWidget::loadSlice()
{
    const SessionData* session = sessionData.data();
    if (!loading || !session)
        return;
    const int from = queryModel->rowCount();
    const int to = std::min(queryModel->fullRowCount(), from + kLoadSlice);
    QList<double> times;
    fillRows(from, to, &times);
    plotter.addPoints(times);
    // The newest statement stays current while no one chose another.
    if (pendingCurrent < 0 && currentStatement() == autoCurrent)
        selectTop();
    if (to < queryModel->fullRowCount())
        loadTimer.start();
    else
        finishLoad();
}

void SessionWidget::finishLoad()
{
    SessionData* session = sessionData.data();
    loading = false;
    if (!session)
        return;
    const SessionData& data = *session;
    if (pendingCurrent >= 0)
        setCurrentQuery(pendingCurrent);
    else if (const int current = currentStatement(); current < 0 || current == autoCurrent)
        selectTop();
    pendingCurrent = -1;
    autoCurrent = -1;
    fitColumns();
    if (queryModel->rowCount() > 0) {
        ui->btnExport->setEnabled(true);
        ui->btnTwin->setEnabled(true);
        ui->btnFilter->setEnabled(true);
    }
    // Statements that arrived while the slices went in are appended as the live ones are.
    const auto held = data.queries.size();
    const auto rows = std::size_t(queryModel->rowCount());
    if (held > rows)
        addQueries(sessionId, unsigned(rows), unsigned(held - rows));
    emit loaded();
}

int SessionWidget::currentStatement() const
{
    const QModelIndex current = ui->tableQueries->currentIndex();
    return current.isValid() ? proxyModel->mapToSource(current).row() : -1;
}

void SessionWidget::selectTop()
{
    const SessionData* data = sessionData.data();
    if (!data || proxyModel->rowCount() < 1)
        return;
    const QModelIndex top = proxyModel->index(0, 0);
    ui->tableQueries->selectionModel()->setCurrentIndex(
        top, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const int row = proxyModel->mapToSource(top).row();
    showStatement(*data->queries[std::size_t(row)]);
    plotter.setSelectedPoint(row);
    autoCurrent = row;
}

void SessionWidget::addQueries(unsigned long id, unsigned int indexQuery, unsigned int count)
{
    SessionData* session = sessionData.data();
    if (!session || id != sessionId || count == 0)
        return;
    if (loading) {
        // The load's last slice appends these once the rows before them are in.
        scheduleLiveRefresh();
        return;
    }
    const SessionData& data = *session;
    const auto held = data.queries.size();
    if (indexQuery >= held)
        return;
    const auto n = std::min<std::size_t>(count, held - indexQuery);
    const int end = int(indexQuery + n);

    // The view follows the newest statement while it is current (or no row is), and goes on
    // following from a row it has still to move on from. Following from no row, whatever row
    // is current now was made so by the table (shown or focused for the first time, it makes
    // one current by itself), not chosen.
    const int current = currentStatement();
    const bool follow = current < 0 || current == queryModel->rowCount() - 1
        || (following && (current == followedFrom || followedFrom < 0));

    // Rows are only ever added, from the table's own count on: a view that missed a notice
    // (or never had a full load) fills the gap from the data instead of leaving blank rows, and
    // a notice for rows it already has changes none of them. Only the rows are added here; what
    // shows all of them (statistics, graph, viewer) follows at the next live refresh.
    const int from = queryModel->rowCount();
    if (end > from) {
        appending = true;
        queryModel->appendRows(end - from);
        appending = false;
    }

    if (!percentRefresh.isActive())
        percentRefresh.start();
    updateEditorButtons();
    if (follow && end > from && !following) {
        following = true;
        followedFrom = current;
    }
    if (!ui->btnExport->isEnabled() && queryModel->rowCount() > 0) {
        ui->btnExport->setEnabled(true);
        ui->btnTwin->setEnabled(true);
        ui->btnFilter->setEnabled(true);
    }
    scheduleLiveRefresh();
}

void SessionWidget::scheduleLiveRefresh()
{
    if (!liveRefresh.isActive())
        liveRefresh.start();
}

void SessionWidget::refreshLive()
{
    if (!sessionData)
        return;
    refreshStatistics();
    // The graph has a point for every row but those appended since the last refresh (a load
    // puts in rows and points together).
    const SessionData& data = *sessionData;
    const int rows = std::min(queryModel->rowCount(), int(data.queries.size()));
    const int points = int(plotter.points().size());
    if (points < rows) {
        QList<double> times;
        times.reserve(rows - points);
        for (int row = points; row < rows; ++row)
            times.append(data.queries[std::size_t(row)]->elapsedMs);
        plotter.addPoints(std::move(times));
    }
    // The newest statement becomes current unless the user chose another row meanwhile. Showing
    // it is the costliest part of a refresh, the more so the larger the statements and the busier
    // the machine: it leaves the window at least three quarters of its time.
    if (!following)
        return;
    if (followedFrom >= 0 && currentStatement() != followedFrom) {
        following = false;
        return;
    }
    // Out of sight (another tab current in a window on screen): it follows once shown again.
    if (window()->isVisible() && !isVisible())
        return;
    if (followedAt.isValid() && followedAt.elapsed() < followGapMs) {
        scheduleLiveRefresh();
        return;
    }
    following = false;
    QElapsedTimer showing;
    showing.start();
    setCurrentQuery(queryModel->rowCount() - 1);
    followGapMs = std::max<qint64>(kLiveRefreshMs, kFollowCostShare * showing.elapsed());
    followedAt.start();
}

void SessionWidget::setCurrentQuery(int index)
{
    if (!sessionData)
        return;
    if (loading && index >= queryModel->rowCount()) {
        pendingCurrent = index;
        return;
    }
    const QModelIndex target = proxyModel->mapFromSource(queryModel->index(index, 0));
    if (!target.isValid())
        return;
    ui->tableQueries->scrollTo(target, QAbstractItemView::EnsureVisible);
    ui->tableQueries->selectionModel()->setCurrentIndex(
        target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    plotter.setSelectedPoint(index);
}

void SessionWidget::onSelectRowQuery(const QModelIndex& cur, const QModelIndex& prev)
{
    const SessionData* data = sessionData.data();
    if (!data || cur.row() == prev.row())
        return;
    if (cur.row() < 0) {
        showInViewer(QString());
        plotter.setSelectedPoint(-1);
        return;
    }
    const int row = proxyModel->mapToSource(cur).row();
    if (row < 0 || row >= int(data->queries.size()))
        return;
    showStatement(*data->queries[std::size_t(row)]);
    plotter.setSelectedPoint(row);
}

void SessionWidget::showStatement(const Query& query)
{
    showInViewer(query.query, statementErrorText(query.sqlstate, query.errorMessage));
}

void SessionWidget::showInViewer(const SqlText& text, const QString& failure)
{
    // Opening a tab makes its newest statement current more than once (the load, the table's
    // current row, the load's end): a statement already shown is not laid out again.
    if (!text.isEmpty() && text.sharesWith(viewerStatement) && failure == viewerFailure)
        return;
    viewerStatement = text;
    viewerFailure = failure;
    if (text.isEmpty())
        ui->queryViewer->clear();
    else
        ui->queryViewer->setPlainText(viewerText(text));
    showFailureLine(ui->sessionError, failure);
}

// ---- Actions ----

void SessionWidget::onClickedCopy()
{
    emit clickedCopy(viewerStatement.toString());
    setFocus();
}

bool SessionWidget::statementForEditor(QString* text, QString* dbName) const
{
    const SessionData* data = sessionData.data();
    if (!data || !enginesMatch())
        return false;
    const int row = proxyModel->mapToSource(ui->tableQueries->currentIndex()).row();
    if (row < 0 || row >= int(data->queries.size()))
        return false;
    const Query& query = *data->queries[std::size_t(row)];
    // A prepared statement whose text was never seen whole cannot run again.
    if (query.mode == QLatin1String("mysql-prepared-incomplete"))
        return false;
    *text = viewerStatement.toString();
    *dbName = query.db;
    return true;
}

void SessionWidget::openInEditor(EditorCommand command)
{
    QString text;
    QString db;
    if (statementForEditor(&text, &db))
        emit sqlTabRequested(text, command, db);
}

void SessionWidget::on_btnToSql_clicked()
{
    openInEditor(EditorCommand::Execute);
}

void SessionWidget::on_btnExplay_clicked()
{
    openInEditor(EditorCommand::Explain);
}

void SessionWidget::openTwin()
{
    if (!sessionData)
        return;
    {
        TwinWidget twin(services, sessionData, le->session(QStringLiteral("title_str")),
                        le->session(QStringLiteral("sql_col")),
                        le->session(QStringLiteral("replays_col")),
                        le->session(QStringLiteral("rows_col")), this);
        if (twin.count() < 1)
            QMessageBox::information(this, le->session(QStringLiteral("twin_btn")),
                                     le->session(QStringLiteral("not_found")), QMessageBox::Ok);
        else
            twin.exec();
    }
    setFocus();
}

QList<QString> SessionWidget::exportFieldNames() const
{
    QList<QString> names;
    for (const int column : {0, 2, 3, 4, 5, 6, 7, 8})
        names << queryModel->headerData(column, Qt::Horizontal).toString();
    return names;
}

QList<QString> SessionWidget::exportXmlKeys()
{
    return {QStringLiteral("Number"),    QStringLiteral("Sql_query"),    QStringLiteral("Time_ms"),
            QStringLiteral("Time_proc"), QStringLiteral("Longest_proc"), QStringLiteral("Rows"),
            QStringLiteral("Get_Kb"),    QStringLiteral("Sent_Kb")};
}

namespace {

// A session's rows as an export writes them: a copy of each shown statement's values, in the order
// shown, with the totals its computed columns are shares of, so that the export's thread reads
// nothing of the session. 32 bytes a row: the statement is a handle to its shared text. The rows
// are copied a slice at a time (gather), on the GUI thread.
class SessionExportRows : public ExportRows
{
public:
    struct Row
    {
        SqlText query;
        double elapsedMs = 0;
        quint32 number = 0;
        quint32 rows = 0;
        float responseKb = 0;
        float requestKb = 0;
    };

    SessionExportRows(const SessionData* data, std::vector<quint32> shown, const QLocale& locale)
        : data(data), shown(std::move(shown)), total(data ? data->totalElapsedMs : 0),
          slowest(data ? data->maxElapsedMs : 1.0), locale(locale)
    { }

    [[nodiscard]] qsizetype count() const override
    {
        return qsizetype(complete ? rows.size() : shown.size());
    }

    [[nodiscard]] bool gather(qsizetype more) override
    {
        const SessionData* session = data.data();
        // A session that went away meanwhile gives the rows taken so far.
        if (complete || !session) {
            complete = true;
            return true;
        }
        const std::size_t end = std::min(shown.size(), taken + std::size_t(more));
        rows.reserve(shown.size());
        for (; taken < end; ++taken) {
            const quint32 item = shown[taken];
            if (item >= session->queries.size())
                continue;
            const Query& query = *session->queries[item];
            rows.push_back({query.query, query.elapsedMs, item + 1, query.rows, query.responseKb,
                            query.requestKb});
        }
        complete = taken >= shown.size();
        if (complete) {
            shown = {};
            data.clear();
        }
        return complete;
    }

    void texts(qsizetype index, QList<QString>& out) const override
    {
        const Row& row = rows[std::size_t(index)];
        const auto number
            = [this](double value) { return ExportDialog::numberText(value, locale); };
        // Numbers as the table shows them, every digit of them; the statement as its one-line
        // filter text, which the writer escapes for the chosen format.
        out = {QString::number(row.number),
               row.query.decodedSimplified(),
               number(SessionQueryModel::elapsedCell(row.elapsedMs)),
               number(SessionQueryModel::timeShare(row.elapsedMs, total)),
               QString::number(SessionQueryModel::slowestShare(row.elapsedMs, slowest)),
               QString::number(row.rows),
               number(SessionQueryModel::kibCell(row.responseKb)),
               number(SessionQueryModel::kibCell(row.requestKb))};
    }

private:
    // Read on the GUI thread only, while rows are gathered.
    QPointer<const SessionData> data;
    std::vector<quint32> shown;
    std::size_t taken = 0;
    bool complete = false;
    std::vector<Row> rows;
    double total;
    double slowest;
    QLocale locale;
};

} // namespace

std::shared_ptr<ExportRows> SessionWidget::exportSnapshot() const
{
    const SessionData* data = sessionData.data();
    return std::make_shared<SessionExportRows>(
        data, data ? proxyModel->shownItems() : std::vector<quint32>(), ui->tableQueries->locale());
}

QList<QList<QString>> SessionWidget::exportRows() const
{
    QList<QList<QString>> rows;
    if (!sessionData)
        return rows;
    const std::shared_ptr<ExportRows> snapshot = exportSnapshot();
    while (!snapshot->gather(ExportDialog::kGatherSlice)) { }
    rows.reserve(snapshot->count());
    for (qsizetype r = 0; r < snapshot->count(); ++r) {
        QList<QString> texts;
        snapshot->texts(r, texts);
        rows.append(texts);
    }
    return rows;
}

QString SessionWidget::exportPath() const
{
    return QDir::homePath() + QLatin1Char('/') + paddedId(sessionId) + QStringLiteral(".csv");
}

void SessionWidget::on_btnExport_clicked()
{
    if (!sessionData)
        return;
    // The rows are taken when the user presses Export: the dialog opens at once and costs nothing
    // while it is open, and a large table is written on the dialog's thread.
    ExportDialog dialog(
        le, window(), exportFieldNames(), exportXmlKeys(),
        [view = QPointer<const SessionWidget>(this)]() -> std::shared_ptr<ExportRows> {
            if (!view)
                return {};
            return view->exportSnapshot();
        },
        exportPath(), QStringLiteral("Session"), services.workers);
    dialog.exec();
    // A line of its own, as wide as the tab: beside the statistics and buttons it was cut to its
    // first word. An export cancelled while writing says so: the line of an earlier export would
    // pass for it.
    if (const QString ended = dialog.endText(); !ended.isEmpty()) {
        ui->lbExport->setStatus(ended, QDir::toNativeSeparators(dialog.filePath()));
        ui->lbExport->show();
    }
}

void SessionWidget::on_btnFilter_clicked()
{
    if (toggleStatementFilter(
            ui->btnFilter, filter, filterDialogAsk(le, this), [this](const FilterChoice* choice) {
                proxyModel->setFilter(choice
                                          ? StatementFilter::ofType(choice->type, choice->keyword)
                                          : StatementFilter());
            }))
        refreshQueryCount();
}

void SessionWidget::applyFilter(int mode, const QString& keyword)
{
    filter = {mode, keyword};
    proxyModel->setFilter(StatementFilter::ofType(mode, keyword));
    refreshQueryCount();
}

void SessionWidget::clearFilter()
{
    proxyModel->setFilter(StatementFilter());
    refreshQueryCount();
}
