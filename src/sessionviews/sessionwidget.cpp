#include "sessionviews/sessionwidget.h"

#include "look/appicons.h"
#include "look/displayunits.h"
#include "look/exportdialog.h"
#include "look/failureline.h"
#include "look/filterdialog.h"
#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"
#include "look/statuslabel.h"
#include "look/styleengine.h"
#include "look/tablebuttondelegate.h"
#include "look/tablequerydelegate.h"
#include "look/tablestatusdelegate.h"
#include "sessions/sessiondata.h"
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

#include <array>
#include <charconv>
#include <cmath>

namespace {

constexpr int kColumns = 9;
constexpr int kStatusColumn = 1;
constexpr int kQueryColumn = 2;
constexpr int kElapsedColumn = 3;
constexpr int kShareColumn = 4;
constexpr int kSlowestColumn = 5;
constexpr int kRowsColumn = 6;
constexpr int kReceivedColumn = 7;
constexpr int kSentColumn = 8;
// Column widths follow the contents of at most this many rows.
constexpr int kResizePrecision = 64;
// The live append refreshes the two computed columns at most this often.
constexpr int kPercentRefreshMs = 100;
// Rows the full load puts in per pass of the event loop: a slice with its place in the sorted
// table takes some tens of milliseconds, so a session of 100,000 statements never holds the
// window for long, and a session of this size or less is shown whole at once.
constexpr int kLoadSlice = 10000;

// A number rounded to `decimals` places the way the table shows it, kept as a number.
double rounded(double value, int decimals)
{
    // Written with the decimals and read back without a string: a sort reads this for each
    // comparison, millions of times for a large session. The exact halves (x.xxx5 held exactly)
    // are rounded up, as QString::number does, where std::to_chars rounds them to even.
    std::array<char, 352> digits {};
    char* const end = digits.data() + digits.size();
    const auto finer
        = std::to_chars(digits.data(), end, value, std::chars_format::fixed, decimals + 1);
    if (finer.ec == std::errc() && finer.ptr[-1] != '5') {
        const auto written
            = std::to_chars(digits.data(), end, value, std::chars_format::fixed, decimals);
        double read = 0;
        std::from_chars(digits.data(), written.ptr, read);
        return read;
    }
    return QString::number(value, 'f', decimals).toDouble();
}

// Sizes in KiB: three decimals, or none for nothing at all.
double roundedKb(double value)
{
    return rounded(value, value > 0 ? 3 : 0);
}

QString paddedId(SessionId id)
{
    return QStringLiteral("%1").arg(id, 7, 10, QLatin1Char('0'));
}

} // namespace

// ---- SessionQueryModel ----

SessionQueryModel::SessionQueryModel(SessionData* data, CodeEditor* highlighter, QObject* parent)
    : QStandardItemModel(parent), sessionData(data), highlighter(highlighter),
      link(StyleEngine::linkColor())
{ }

SessionQueryModel::~SessionQueryModel() = default;

double SessionQueryModel::timeShare(double elapsed, double total)
{
    const double d = total > 0 ? elapsed / total * 100 : 0;
    return rounded(d, d > 0 ? 3 : 0);
}

int SessionQueryModel::slowestShare(double elapsed, double slowest)
{
    return int(std::round(elapsed / slowest * 100));
}

QVariant SessionQueryModel::data(const QModelIndex& index, int role) const
{
    const SessionData* session = sessionData.data();
    if (!session || !index.isValid() || index.row() >= int(session->queries.size()))
        return QStandardItemModel::data(index, role);
    const int row = index.row();
    const Query& query = *session->queries[std::size_t(row)];
    const int column = index.column();
    // A row's values are read from its statement, which never changes once captured: storing
    // them again in items would only cost the time and memory of a copy per cell.
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (column) {
        case 0:
            return row + 1;
        case kStatusColumn:
            return query.error ? QStringLiteral("no") : QStringLiteral("yes");
        case kQueryColumn:
            // Highlighting is the costly part of a row: it is done for the rows that are shown,
            // when they are shown (the editor caches the results by text).
            // A bounded line: the whole statement stays in the data and the user role.
            if (!highlighter)
                return cellText(query.query.trimmedHead(kMaxCellChars));
            return highlighter->toHighlightText(cellText(query.query.trimmedHead(kMaxCellChars)));
        case kElapsedColumn:
            return rounded(query.elapsedMs, 3);
        case kShareColumn:
            if (role == Qt::DisplayRole)
                return timeShare(query.elapsedMs, session->totalElapsedMs);
            break;
        case kSlowestColumn:
            if (role == Qt::DisplayRole)
                return slowestShare(query.elapsedMs, session->maxElapsedMs);
            break;
        case kRowsColumn:
            return query.rows;
        case kReceivedColumn:
            return roundedKb(double(query.responseKb));
        case kSentColumn:
            return roundedKb(double(query.requestKb));
        default:
            break;
        }
    } else if (column == kStatusColumn && role == SortFilterProxyModel::kFailedRole) {
        return query.error;
    } else if (column == kRowsColumn && role == Qt::TextAlignmentRole) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    } else if (column == kRowsColumn && role == Qt::ForegroundRole) {
        return link;
    } else if (column == kQueryColumn && role == PlainTextSortProxyModel::kPlainTextRole) {
        return cellText(query.query.trimmedHead(kMaxCellChars));
    } else if (column == kQueryColumn && role == Qt::UserRole) {
        // One line, trimmed, blanks folded: line breaks are blanks like any other. What the
        // filter and the export read; made on read like the rest, as a copy per row would cost
        // as much as the session's own texts.
        return query.query.decodedSimplified();
    } else if (role == Qt::ToolTipRole && column == kQueryColumn) {
        if (row >= fullRows) // appended live: the bare SQLSTATE
            return query.sqlstate.isEmpty() ? QVariant() : QVariant(QString(query.sqlstate));
        QString tip;
        if (!query.sqlstate.isEmpty())
            tip = QStringLiteral("SQLSTATE: ") + query.sqlstate + QStringLiteral("<br/>");
        return tip + toTooltipStr(query.query.toString());
    } else if (role == Qt::ToolTipRole && column == kStatusColumn && row >= fullRows) {
        return toTooltipStr(query.query.toString());
    }
    return QStandardItemModel::data(index, role);
}

// ---- SessionWidget ----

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

    proxyModel = new SortFilterProxyModel(this);
    proxyModel->setSourceModel(queryModel);
    proxyModel->setDynamicSortFilter(true);
    proxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxyModel->setFilterRole(Qt::UserRole);
    proxyModel->statusColumn = kStatusColumn;
    ui->tableQueries->setModel(proxyModel);
    // Rows a filter lets through come and go with appends and loads: the count follows them.
    connect(proxyModel, &QAbstractItemModel::rowsInserted, this, &SessionWidget::refreshQueryCount);
    connect(proxyModel, &QAbstractItemModel::rowsRemoved, this, &SessionWidget::refreshQueryCount);
    connect(proxyModel, &QAbstractItemModel::modelReset, this, &SessionWidget::refreshQueryCount);

    auto* bars = new TableButtonDelegate(services.se, this, true);
    bars->barColumn = kSlowestColumn;
    bars->barMax = 100.0;
    ui->tableQueries->setItemDelegateForColumn(kSlowestColumn, bars);
    ui->tableQueries->setItemDelegateForColumn(
        kQueryColumn, new TableQueryDelegate(ui->queryViewer->css(), this));
    ui->tableQueries->setItemDelegateForColumn(kStatusColumn, new TableStatusDelegate(this));

    connect(ui->tableQueries->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &SessionWidget::onSelectRowQuery);

    queryModel->setColumnCount(kColumns);
    // Columns follow their contents, measured over at most 64 rows, after the full load and
    // with each refresh of the computed columns. Not through the header's own resize-to-contents
    // mode: that one re-measures on every change of the table, which with a hundred thousand
    // rows stalls each live append for tens of milliseconds.
    setColumnModes();
    ui->tableQueries->sortByColumn(0, Qt::DescendingOrder);
    setFocusProxy(ui->tableQueries);

    changeLanguage();

    if (data->dbType == Engine::PostgreSQL) {
        const bool enabled = enginesMatch() && !data->queries.empty();
        ui->btnToSql->setEnabled(enabled);
        ui->btnExplay->setEnabled(enabled);
        if (!data->captureStatus.isEmpty())
            showInViewer(le->profiles(QStringLiteral("pg_capture_unavailable")) + QLatin1Char('\n')
                         + data->captureStatus);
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
        QLabel* label;
        const char* key;
        const char* fallback;
    } labels[] = {{ui->statQuery, "queries_txt_clr", "#626262"},
                  {ui->statRecived, "received_txt_clr", "#74b67f"},
                  {ui->statSent, "send_txt_clr", "#5f89de"},
                  {ui->statElapsed, "elapsed_txt_clr", "#74b67f"},
                  {ui->statRows, "rows_txt_clr", "#5f89de"}};
    for (const auto& l : labels) {
        // A statistic that grows (millions of statements, "shown N of M" under a filter) never
        // widens the window: past the least width the line is cut at its right.
        l.label->setMinimumWidth(1);
        QPalette pal = l.label->palette();
        pal.setColor(QPalette::All, l.label->foregroundRole(),
                     colour(QLatin1String(l.key), l.fallback));
        l.label->setPalette(pal);
    }
}

SessionWidget::~SessionWidget()
{
    if (sessionData)
        sessionData->disconnect(this);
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

void SessionWidget::showStatistic(QLabel* label, const QString& key, const QString& value) const
{
    const QString name = le->session(key);
    label->setText(name + QStringLiteral(" <span style=\"font: bold\">") + value.toHtmlEscaped()
                   + QStringLiteral("</span>"));
    // The line may be cut at its right (see the constructor); the tooltip holds it whole.
    label->setToolTip(name + QLatin1Char(' ') + value);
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
    // While a filter hides rows the count says so: the table shows N of the session's M.
    const QString total = QString::number(data->queries.size());
    const QString value = isFiltered()
        ? le->session(QStringLiteral("shown_of_str")).arg(proxyModel->rowCount()).arg(total)
        : total;
    showStatistic(ui->statQuery, QStringLiteral("queries_str"), value);
}

bool SessionWidget::isFiltered() const
{
    return proxyModel
        && (!proxyModel->keyword.isEmpty() || proxyModel->errorsOnly
            || !proxyModel->filterRegularExpression().pattern().isEmpty());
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
    loadTimer.stop();
    loading = false;
    pendingCurrent = -1;
    autoCurrent = -1;
    setEnabled(false);
    queryModel->clear();
    queryModel->fullRows = 0;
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
    queryModel->insertRows(from, to - from);
    for (int row = from; row < to; ++row)
        times->append(data.queries[std::size_t(row)]->elapsedMs);
}

void SessionWidget::loadQueries()
{
    SessionData* session = sessionData.data();
    if (!session)
        return;
    SessionData& data = *session;
    double total = 0;
    double slowest = 1.0;
    for (const auto& query : data.queries) {
        total += query->elapsedMs;
        slowest = std::max(slowest, query->elapsedMs);
    }
    data.totalElapsedMs = total;
    data.maxElapsedMs = slowest;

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
    // The proxy lets go of the model while the first slice goes in, then sorts it once: following
    // every inserted row through a sorting proxy costs far more than filling the model. Later
    // slices go in with the proxy attached, which places each one by binary search.
    proxyModel->setSourceModel(nullptr);
    queryModel->setRowCount(0);
    queryModel->fullRows = count;
    fillRows(0, first, &times);
    proxyModel->setSourceModel(queryModel);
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
    const int to = std::min(queryModel->fullRows, from + kLoadSlice);
    QList<double> times;
    fillRows(from, to, &times);
    plotter.addPoints(times);
    // The newest statement stays current while no one chose another.
    if (pendingCurrent < 0 && currentStatement() == autoCurrent)
        selectTop();
    if (to < queryModel->fullRows)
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
        refreshStatistics();
        return;
    }
    const SessionData& data = *session;
    const auto held = data.queries.size();
    if (indexQuery >= held)
        return;
    const auto n = std::min<std::size_t>(count, held - indexQuery);
    const int end = int(indexQuery + n);

    const QModelIndex current = ui->tableQueries->currentIndex();
    const bool follow = !current.isValid()
        || proxyModel->mapToSource(current).row() == queryModel->rowCount() - 1;

    refreshStatistics();

    // Rows are only ever added, from the table's own count on: a view that missed a notice
    // (or never had a full load) fills the gap from the data instead of leaving blank rows, and
    // a notice for rows it already has changes none of them.
    const int from = queryModel->rowCount();
    QList<double> times;
    if (end > from)
        fillRows(from, end, &times);

    if (!percentRefresh.isActive())
        percentRefresh.start();
    plotter.addPoints(times);
    updateEditorButtons();
    if (follow && end > from)
        setCurrentQuery(end - 1);
    if (!ui->btnExport->isEnabled() && queryModel->rowCount() > 0) {
        ui->btnExport->setEnabled(true);
        ui->btnTwin->setEnabled(true);
        ui->btnFilter->setEnabled(true);
    }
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
    showInViewer(query.query.toString(), statementErrorText(query.sqlstate, query.errorMessage));
}

void SessionWidget::showInViewer(const QString& text, const QString& failure)
{
    viewerStatement = text;
    if (text.isEmpty())
        ui->queryViewer->clear();
    else
        ui->queryViewer->setPlainText(viewerText(text));
    showFailureLine(ui->sessionError, failure);
}

// ---- Actions ----

void SessionWidget::onClickedCopy()
{
    emit clickedCopy(viewerStatement);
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
    *text = viewerStatement;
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

QList<QList<QString>> SessionWidget::exportRows() const
{
    QList<QList<QString>> rows;
    if (!sessionData)
        return rows;
    // Numbers as the table shows them, every digit of them.
    const QLocale locale = ui->tableQueries->locale();
    const int count = proxyModel->rowCount();
    rows.reserve(count);
    for (int r = 0; r < count; ++r) {
        const auto cell = [this, r](int column, int role = Qt::DisplayRole) {
            return proxyModel->index(r, column).data(role);
        };
        const auto number
            = [&](int column) { return ExportDialog::numberText(cell(column).toDouble(), locale); };
        // The statement goes out as it is: the export dialog escapes it for the chosen format.
        rows.append({cell(0).toString(), cell(kQueryColumn, Qt::UserRole).toString(),
                     number(kElapsedColumn), number(kShareColumn), cell(kSlowestColumn).toString(),
                     cell(kRowsColumn).toString(), number(kReceivedColumn), number(kSentColumn)});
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
    const QList<QList<QString>> rows = exportRows();
    ExportDialog dialog(le, window(), exportFieldNames(), exportXmlKeys(), rows, exportPath(),
                        QStringLiteral("Session"));
    if (dialog.exec() == QDialog::Accepted) {
        // A line of its own, as wide as the tab: beside the statistics and buttons it was cut to
        // its first word.
        ui->lbExport->setStatus(dialog.writtenText(rows.size()),
                                QDir::toNativeSeparators(dialog.filePath()));
        ui->lbExport->show();
    }
}

void SessionWidget::on_btnFilter_clicked()
{
    if (toggleStatementFilter(ui->btnFilter, filter, proxyModel, kStatusColumn,
                              filterDialogAsk(le, this)))
        refreshQueryCount();
}

void SessionWidget::applyFilter(int mode, const QString& keyword)
{
    filter = {mode, keyword};
    proxyModel->applyFilter(filter.type, filter.keyword, kStatusColumn);
    refreshQueryCount();
}

void SessionWidget::clearFilter()
{
    proxyModel->clearFilter(kStatusColumn);
    refreshQueryCount();
}
