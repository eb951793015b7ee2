// The session view under load, offscreen.
//
//   bench_sessionview open N        opens a session of N statements twice (highlight cache cold,
//                                   then warm) and fills a bare QStandardItemModel with the same
//                                   rows; "open" is construction, full load and the first paint.
//   bench_sessionview append S      a view of 100,000 statements, shown, gets 50 new statements
//                                   every 100 ms for S seconds through the queued notice the
//                                   registry sends; a 10 ms probe timer measures how late the
//                                   event loop runs.
//   bench_sessionview twins N D     groups N statements with D distinct texts, against the scan
//                                   over the groups found so far (only where that ends in time).
//   bench_sessionview huge N        a tab of N statements, every text new (as pgbench -M simple
//                                   sends them), shown: the longest time the GUI thread did not
//                                   answer while it is sorted by each column in turn and until the
//                                   rows show the order, while it is filtered, and from the click
//                                   on Export to the written file (the dialog's Export pressed as
//                                   soon as it shows); the peak memory the export took beyond what
//                                   the tab held; and a profiler TOP of N distinct texts, shown,
//                                   sorted by its statement, user and count columns. Each beside
//                                   how long the result took to arrive.
//   bench_sessionview live S        a tab, shown, following a running session that receives
//                                   5,000 new statements of 8 KB a second (batches of 50 every
//                                   10 ms through the queued notice the registry sends) for S
//                                   seconds: the longest time the GUI thread did not answer (gaps
//                                   between the ticks of a 1 ms timer), and whether the tab still
//                                   shows the newest statement at the end.
//   bench_sessionview big           a session that sent a 2.6 MB statement without spaces twice:
//                                   the longest time the GUI thread did not answer (gaps between
//                                   the ticks of a 1 ms timer) while the Repeated view is built
//                                   and shown, and while a Compare cell of it is selected, against
//                                   the same with a statement of 100 characters.
//
// Each prints one line of key=value pairs.
#include "look/backgroundsortproxy.h"
#include "look/exportdialog.h"
#include "look/styleengine.h"
#include "registry/mngrsessions.h"
#include "registry/topqueriesmodel.h"
#include "sessions/sessiondata.h"
#include "sessionviews/comparewidget.h"
#include "sessionviews/plotter.h"
#include "sessionviews/sessionwidget.h"
#include "sessionviews/twinwidget.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include "../guiblock.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kAppendBatch = 50;
constexpr int kAppendEveryMs = 100;
constexpr double kProbeMs = 10;
constexpr int kAppendViewRows = 100000;

// Statement i of a session; `distinct` texts in turn (a salt keeps the runs' texts apart, so a
// cold run meets no text of an earlier one in the highlight cache).
QString statementText(int i, int distinct, int salt)
{
    return QStringLiteral("SELECT id, name, price FROM product_%1 WHERE id = %2 AND kind <> 'x'")
        .arg(salt)
        .arg(i % distinct);
}

std::unique_ptr<SessionData> makeSession(int count, int distinct, int salt)
{
    auto data = std::make_unique<SessionData>();
    data->id = 7;
    data->dbType = Engine::MariaDB;
    data->queries.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        auto q = std::make_unique<Query>();
        q->query = statementText(i, distinct, salt);
        q->elapsedMs = 0.1 + (i % 97) * 0.37;
        q->rows = quint32(i % 13);
        q->responseKb = float(i % 7) * 0.5f;
        q->requestKb = 0.1f;
        q->error = i % 101 == 0;
        q->db = QStringLiteral("shop");
        data->append(std::move(q));
    }
    return data;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

struct Services
{
    Settings settings;
    languageEngine le {&settings};
    StyleEngine se;
    AppServices all()
    {
        return AppServices {&le, &se, &settings, nullptr, nullptr, nullptr, nullptr};
    }
};

struct OpenTimes
{
    double construct = 0;
    double load = 0;
    double paint = 0;
    [[nodiscard]] double total() const { return construct + load + paint; }
};

OpenTimes openMs(Services& s, SessionData* data)
{
    OpenTimes t;
    QElapsedTimer clock;
    clock.start();
    SessionWidget view(s.all(), data);
    view.resize(1200, 800);
    t.construct = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    view.loadQueries();
    // A large session's rows go in over a few passes of the loop.
    while (view.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    t.load = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    view.show();
    (void)view.grab();
    t.paint = double(clock.nsecsElapsed()) / 1e6;
    return t;
}

double bareMs(const SessionData& data)
{
    QElapsedTimer clock;
    clock.start();
    QStandardItemModel model;
    model.setColumnCount(9);
    int n = 0;
    for (const auto& q : data.queries) {
        QList<QStandardItem*> row;
        row << new QStandardItem(QString::number(++n));
        row << new QStandardItem(q->error ? QStringLiteral("no") : QStringLiteral("yes"));
        row << new QStandardItem(q->query.toString());
        row << new QStandardItem(QString::number(q->elapsedMs, 'f', 3));
        row << new QStandardItem(QString::number(q->elapsedMs / data.totalElapsedMs * 100));
        row << new QStandardItem(QString::number(q->elapsedMs / data.maxElapsedMs * 100));
        row << new QStandardItem(QString::number(q->rows));
        row << new QStandardItem(QString::number(q->responseKb));
        row << new QStandardItem(QString::number(q->requestKb));
        model.appendRow(row);
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

int runOpen(Services& s, int count)
{
    const auto cold = makeSession(count, count, count);
    const OpenTimes coldRun = openMs(s, cold.get());
    const OpenTimes warmRun = openMs(s, cold.get());
    const double coldMs = coldRun.total();
    const double warmMs = warmRun.total();
    const double bare = bareMs(*cold);
    std::printf("open statements=%d cold_ms=%.1f warm_ms=%.1f bare_ms=%.1f cold_vs_bare=%.2f "
                "warm_vs_bare=%.2f cold_construct_ms=%.1f cold_load_ms=%.1f cold_paint_ms=%.1f\n",
                count, coldMs, warmMs, bare, coldMs / bare, warmMs / bare, coldRun.construct,
                coldRun.load, coldRun.paint);
    return 0;
}

// Sorting an open view by its statement column against sorting it by the time column: both go
// through the view's proxy, one comparing texts, the other numbers; each until the rows show the
// order.
int runSort(Services& s, int count)
{
    const auto data = makeSession(count, count, 3);
    SessionWidget view(s.all(), data.get());
    view.resize(1200, 800);
    view.loadQueries();
    while (view.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    auto* table = view.findChild<QTableView*>(QStringLiteral("tableQueries"));
    auto* proxy = qobject_cast<BackgroundSortProxy*>(table ? table->model() : nullptr);
    if (!proxy)
        return 2;
    const auto sortMs = [table, proxy](int column) {
        QElapsedTimer clock;
        clock.start();
        table->sortByColumn(column, Qt::AscendingOrder);
        while (proxy->isBusy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return double(clock.nsecsElapsed()) / 1e6;
    };
    const double timeMs = sortMs(3);
    const double textMs = sortMs(2);
    std::printf("sort statements=%d time_ms=%.1f text_ms=%.1f text_vs_time=%.2f\n", count, timeMs,
                textMs, textMs / timeMs);
    return 0;
}

int runAppend(Services& s, int seconds)
{
    auto data = makeSession(kAppendViewRows, kAppendViewRows, 1);
    SessionWidget view(s.all(), data.get());
    view.resize(1200, 800);
    view.loadQueries();
    while (view.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    view.show();
    QCoreApplication::processEvents();

    // The registry's notice reaches a view through a queued connection.
    QObject notifier;
    int next = kAppendViewRows;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    std::vector<double> appendMs;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        for (int i = 0; i < kAppendBatch; ++i) {
            auto q = std::make_unique<Query>();
            q->query = statementText(next + i, 1 << 30, 2);
            q->elapsedMs = 0.5 + i;
            data->append(std::move(q));
        }
        const auto first = unsigned(next);
        next += kAppendBatch;
        QMetaObject::invokeMethod(
            &view,
            [&view, &appendMs, first] {
                QElapsedTimer clock;
                clock.start();
                view.addQueries(7, first, kAppendBatch);
                appendMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            },
            Qt::QueuedConnection);
    });

    std::vector<double> lateness;
    QElapsedTimer probeClock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        lateness.push_back(std::max(0.0, double(probeClock.nsecsElapsed()) / 1e6 - kProbeMs));
        probeClock.restart();
    });
    probeClock.start();
    probe.start(int(kProbeMs));
    feed.start(kAppendEveryMs);
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    std::printf("append rows=%d batch=%d every_ms=%d seconds=%d probe_p99_ms=%.1f "
                "probe_max_ms=%.1f append_p99_ms=%.1f rows_after=%d\n",
                kAppendViewRows, kAppendBatch, kAppendEveryMs, seconds, percentile(lateness, 0.99),
                percentile(lateness, 1.0), percentile(appendMs, 0.99), int(data->queries.size()));
    return 0;
}

// The scan over the groups found so far, one after the other: the grouping's reference.
int scanGroups(const SessionData& data)
{
    QList<TwinElement> groups;
    int n = 0;
    for (const auto& q : data.queries) {
        ++n;
        bool found = false;
        for (TwinElement& g : groups) {
            if (g.query == q->query.toString()) {
                ++g.count;
                g.numbers += QStringLiteral(", ") + QString::number(n);
                found = true;
                break;
            }
        }
        if (!found)
            groups.append({q->query.toString(), QString::number(n), 1});
    }
    return int(groups.size());
}

int runTwins(int count, int distinct)
{
    const auto data = makeSession(count, distinct, 3);
    QElapsedTimer clock;
    clock.start();
    const QList<TwinElement> groups = groupTwins(*data);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // The scan is quadratic in the distinct texts: only run where it ends within seconds.
    double scanMs = -1;
    if (qint64(count) * distinct <= qint64(100000) * 1000) {
        clock.restart();
        if (scanGroups(*data) != groups.size())
            return 1;
        scanMs = double(clock.nsecsElapsed()) / 1e6;
    }
    std::printf("twins statements=%d distinct=%d groups=%d ms=%.1f scan_ms=%.1f\n", count, distinct,
                int(groups.size()), ms, scanMs);
    return 0;
}

// How long each dialog stays shown after it was opened: layout and painting happen in this time.
constexpr int kBlockWindowMs = 1000;

struct BigBlocks
{
    double twins = 0;
    double compare = 0;
};

// The Repeated view of a session that sent statement twice, shown, and a Compare of two such
// sessions with the cell of the first selected; each dialog shown as the session view shows it.
BigBlocks bigBlocks(Services& s, const QString& statement)
{
    BigBlocks blocks;
    auto data = std::make_unique<SessionData>();
    data->id = 7;
    for (int i = 0; i < 2; ++i) {
        auto q = std::make_unique<Query>();
        q->query = statement;
        data->append(std::move(q));
    }
    std::unique_ptr<TwinWidget> twin;
    blocks.twins = longestBlockMs(
        [&] {
            twin = std::make_unique<TwinWidget>(s.all(), data.get(), QStringLiteral("Repeated"),
                                                QStringLiteral("Query"), QStringLiteral("Times"),
                                                QStringLiteral("Numbers"));
            twin->resize(1200, 800);
            twin->show();
        },
        kBlockWindowMs);
    twin.reset();
    CompareWidget compare(s.all(),
                          {SessionQueries {QStringLiteral("0000001"), {statement}},
                           SessionQueries {QStringLiteral("0000002"), {statement}}},
                          QStringLiteral("Compare"));
    compare.resize(1200, 800);
    compare.show();
    QCoreApplication::processEvents();
    blocks.compare = longestBlockMs(
        [&] {
            compare.findChild<QTableWidget*>(QStringLiteral("tableCompare"))->setCurrentCell(0, 1);
        },
        kBlockWindowMs);
    return blocks;
}

int runBig(Services& s)
{
    const QString head = QStringLiteral("select length('");
    const QString tail = QStringLiteral("') as n;");
    const QString big = head + QString(2600000, QLatin1Char('a')) + tail;
    const QString small = head + QString(100 - head.size() - tail.size(), QLatin1Char('a')) + tail;
    const BigBlocks reference = bigBlocks(s, small);
    const BigBlocks ours = bigBlocks(s, big);
    std::printf("big statement_chars=%lld twins_block_ms=%.1f compare_block_ms=%.1f "
                "twins_small_block_ms=%.1f compare_small_block_ms=%.1f\n",
                static_cast<long long>(big.size()), ours.twins, ours.compare, reference.twins,
                reference.compare);
    return 0;
}

// Heap bytes allocated and not freed (glibc's count).
qint64 heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

// The process's resident memory in MiB (/proc/self/statm).
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// A statement of pgbench -M simple: every one new.
QString pgbenchText(int i)
{
    return QStringLiteral("UPDATE pgbench_accounts SET abalance = abalance + %1 WHERE aid = %2;")
        .arg((i * 7919) % 10000 - 5000)
        .arg((i * 104729) % 1000000);
}

constexpr int kHugeTimeoutMs = 600000;

int runHuge(Services& s, int count)
{
    auto data = std::make_unique<SessionData>();
    data->id = 7;
    data->dbType = Engine::PostgreSQL;
    for (int i = 0; i < count; ++i) {
        Query q;
        q.query = data->texts.text(pgbenchText(i));
        q.elapsedMs = 0.05 + (i % 997) * 0.013;
        q.rows = quint32(i % 3);
        q.responseKb = float(i % 13) * 0.1f;
        q.requestKb = 0.09f;
        q.error = i % 211 == 0;
        data->append(std::move(q));
    }
    const qint64 heapBeforeTab = heapBytes();
    SessionWidget view(s.all(), data.get());
    view.resize(1200, 800);
    view.show();
    view.loadQueries();
    while (view.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents();
    const double tabBytes = double(heapBytes() - heapBeforeTab) / count;
    auto* table = view.findChild<QTableView*>(QStringLiteral("tableQueries"));
    auto* proxy = qobject_cast<BackgroundSortProxy*>(table ? table->model() : nullptr);
    if (!proxy)
        return 2;
    const auto settled = [proxy] { return !proxy->isBusy(); };

    // Each column in turn, ascending, the way a header click sorts it.
    double sortBlock = 0;
    double sortWait = 0;
    for (int column = 0; column < 9; ++column) {
        double waited = 0;
        const double block = longestBlockUntilMs(
            [table, column] { table->sortByColumn(column, Qt::AscendingOrder); }, settled,
            kHugeTimeoutMs, {}, &waited);
        std::fprintf(stderr, "sort column %d: block_ms=%.1f wait_ms=%.1f\n", column, block, waited);
        sortBlock = std::max(sortBlock, block);
        sortWait = std::max(sortWait, waited);
    }
    // What the tab holds while it is sorted by its statements (the order and the texts' keys).
    (void)longestBlockUntilMs([table] { table->sortByColumn(2, Qt::AscendingOrder); }, settled,
                              kHugeTimeoutMs);
    const double sortedTabBytes = double(heapBytes() - heapBeforeTab) / count;
    table->sortByColumn(0, Qt::DescendingOrder);
    double filterWait = 0;
    const double filterBlock
        = longestBlockUntilMs([proxy] { proxy->setFilter(StatementFilter::ofType(2, QString())); },
                              settled, kHugeTimeoutMs, {}, &filterWait);
    const int filtered = proxy->rowCount();
    proxy->setFilter(StatementFilter());

    // Export as a user does it: the button, the dialog's Export as soon as it shows, until the
    // file has its name.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString path = home.filePath(QStringLiteral("0000007.csv"));
    auto* exportButton = view.findChild<QPushButton*>(QStringLiteral("btnExport"));
    const double before = residentMb();
    double peak = before;
    bool pressed = false;
    double exportWait = 0;
    const double exportBlock = longestBlockUntilMs(
        [exportButton] { exportButton->click(); },
        [&path] { return QFile::exists(path) && !QApplication::activeModalWidget(); },
        kHugeTimeoutMs,
        [&] {
            peak = std::max(peak, residentMb());
            if (pressed)
                return;
            if (auto* dialog = qobject_cast<ExportDialog*>(QApplication::activeModalWidget())) {
                pressed = true;
                dialog->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
            }
        },
        &exportWait);
    QFile written(path);
    qint64 lines = 0;
    if (written.open(QIODevice::ReadOnly)) {
        while (!written.atEnd()) {
            (void)written.readLine();
            ++lines;
        }
    }

    // The profiler TOP of as many distinct texts, as the window shows it.
    MngrSessions mngr(nullptr, nullptr, 10);
    for (int i = 0; i < count; ++i)
        mngr.queueTop(SqlText(pgbenchText(i)), SharedString(QStringLiteral("bench")),
                      QStringLiteral("app"));
    mngr.flushProfilerTop();
    BackgroundSortProxy topProxy(QStringLiteral("TOP sort"));
    topProxy.setSourceModel(mngr.topQueriesModel());
    QTableView top;
    top.setModel(&topProxy);
    top.setSortingEnabled(true);
    top.resize(1200, 800);
    top.show();
    QCoreApplication::processEvents();
    const auto topSettled = [&topProxy] { return !topProxy.isBusy(); };
    double topBlock = 0;
    double topWait = 0;
    for (const int column : {2, 1, 4}) {
        double waited = 0;
        topBlock = std::max(
            topBlock,
            longestBlockUntilMs([&top, column] { top.sortByColumn(column, Qt::AscendingOrder); },
                                topSettled, kHugeTimeoutMs, {}, &waited));
        topWait = std::max(topWait, waited);
    }

    std::printf(
        "huge statements=%d tab_bytes_per_statement=%.1f sorted_tab_bytes_per_statement=%.1f "
        "sort1m_block_ms=%.1f sort1m_wait_ms=%.1f filter1m_block_ms=%.1f "
        "filter1m_wait_ms=%.1f filtered=%d export1m_block_ms=%.1f export1m_wait_ms=%.1f "
        "export1m_extra_mb=%.1f export_lines=%lld top_sort1m_block_ms=%.1f "
        "top_sort1m_wait_ms=%.1f\n",
        count, tabBytes, sortedTabBytes, sortBlock, sortWait, filterBlock, filterWait, filtered,
        exportBlock, exportWait, peak - before, static_cast<long long>(lines), topBlock, topWait);
    return lines == qint64(count) + 1 ? 0 : 1;
}

constexpr int kLiveRate = 5000;
constexpr int kLiveEveryMs = 10;
constexpr int kLiveBatch = kLiveRate * kLiveEveryMs / 1000;
constexpr int kLiveTextChars = 8 * 1024;
// Time for the last batch to show once the feed stops.
constexpr int kLiveSettleMs = 1000;

// Statement i of the live feed: a new text of kLiveTextChars characters, a select list long
// enough to give the highlighter and the layout some work. Made as UTF-8 bytes, as the relays
// hand statements over.
QByteArray liveText(int i, const QByteArray& columns)
{
    return QByteArray("SELECT ") + QByteArray::number(i) + QByteArray(" AS n, ") + columns
        + QByteArray(" FROM events WHERE id = ") + QByteArray::number(i) + ';';
}

// The statements of the live feed made as the relays make them: on a thread of their own, ahead
// of the window, which only takes them in. At most kLiveAhead wait.
class LiveTexts
{
public:
    static constexpr std::size_t kLiveAhead = 4 * kLiveRate;

    explicit LiveTexts(QByteArray columns) : columns(std::move(columns))
    {
        maker = std::thread([this] { make(); });
    }
    ~LiveTexts()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        maker.join();
    }
    LiveTexts(const LiveTexts&) = delete;
    LiveTexts& operator=(const LiveTexts&) = delete;

    // The next statement's text, in order.
    QByteArray take()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !ready.empty(); });
        QByteArray text = std::move(ready.front());
        ready.pop_front();
        changed.notify_all();
        return text;
    }

private:
    void make()
    {
        for (int i = 0;; ++i) {
            QByteArray text = liveText(i, columns);
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return stopping || ready.size() < kLiveAhead; });
            if (stopping)
                return;
            ready.push_back(std::move(text));
            changed.notify_all();
        }
    }

    const QByteArray columns;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> ready;
    bool stopping = false;
    std::thread maker;
};

int runLive(Services& s, int seconds)
{
    QByteArray columns;
    for (int c = 0; columns.size() < kLiveTextChars - 64; ++c)
        columns += QStringLiteral("payload_%1 + %2, ")
                       .arg(c, 4, 10, QLatin1Char('0'))
                       .arg(c % 97)
                       .toLatin1();
    columns += "0 AS last";
    LiveTexts texts(columns);
    auto data = std::make_unique<SessionData>();
    data->id = 7;
    data->dbType = Engine::PostgreSQL;
    int next = 0;
    // What the window's thread does with a batch of statements made elsewhere: each text goes
    // into the session's pool and each statement into the session.
    const auto appendStatements = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            Query q;
            q.query = data->texts.text(texts.take());
            q.elapsedMs = 0.05 + (next % 997) * 0.013;
            q.rows = 1;
            q.responseKb = 0.1f;
            q.requestKb = float(kLiveTextChars) / 1024.0f;
            data->append(std::move(q));
        }
    };
    appendStatements(kLiveBatch);
    SessionWidget view(s.all(), data.get());
    view.resize(1200, 800);
    view.show();
    view.loadQueries();
    view.setFlagActive(true);
    while (view.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents();

    // The feed keeps its rate while the window is busy: what fell due meanwhile arrives as that
    // many batches, each a queued call of its own that takes its statements in and tells the
    // view, as the collectors' batches pile up in the window's queue.
    QElapsedTimer fed;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    int due = kLiveBatch;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const qint64 now
            = std::min<qint64>(fed.elapsed(), seconds * 1000) * kLiveRate / 1000 + kLiveBatch;
        while (due + kLiveBatch <= now) {
            due += kLiveBatch;
            QMetaObject::invokeMethod(
                &view,
                [&] {
                    const auto first = unsigned(next);
                    appendStatements(kLiveBatch);
                    view.addQueries(7, first, kLiveBatch);
                },
                Qt::QueuedConnection);
        }
    });
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, &feed, &QTimer::stop);
    const double block = longestBlockMs(
        [&] {
            fed.start();
            feed.start(kLiveEveryMs);
            stop.start(seconds * 1000);
        },
        seconds * 1000 + kLiveSettleMs);
    auto* table = view.findChild<QTableView*>(QStringLiteral("tableQueries"));
    // Newest first: the newest statement's number in the table's current row.
    const int shown = table ? table->currentIndex().siblingAtColumn(0).data().toInt() : -1;
    std::printf("live statements=%d text_chars=%d rate=%d seconds=%d live8k_block_ms=%.1f "
                "follows_newest=%d\n",
                next, kLiveTextChars, kLiveRate, seconds, block, shown == next ? 1 : 0);
    return 0;
}

// Rebuilds of the time graph's layer for a view of 100,000 statements, one push each.
int runGraph(int pushes)
{
    Plotter graph;
    graph.resize(1200, 120);
    QList<double> values;
    for (int i = 0; i < kAppendViewRows; ++i)
        values.append(0.1 + (i % 97) * 0.37);
    graph.addPoints(values);
    graph.show();
    (void)graph.grab();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < pushes; ++i) {
        graph.addPoint(1.0);
        (void)graph.grab();
    }
    std::printf("graph points=%d rebuild_ms=%.2f\n", kAppendViewRows,
                double(clock.nsecsElapsed()) / 1e6 / pushes);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dataDir;
    if (!dataDir.isValid())
        return 2;
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    const QString mode = args.at(1);
    if (mode == QLatin1String("graph"))
        return runGraph(args.at(2).toInt());
    if (mode == QLatin1String("twins") && args.size() >= 4)
        return runTwins(args.at(2).toInt(), args.at(3).toInt());
    Services s;
    if (!s.le.loadLanguage(QStringLiteral("english")))
        return 2;
    if (mode == QLatin1String("open"))
        return runOpen(s, args.at(2).toInt());
    if (mode == QLatin1String("sort"))
        return runSort(s, args.at(2).toInt());
    if (mode == QLatin1String("append"))
        return runAppend(s, args.at(2).toInt());
    if (mode == QLatin1String("big"))
        return runBig(s);
    if (mode == QLatin1String("live"))
        return runLive(s, args.at(2).toInt());
    if (mode == QLatin1String("huge"))
        return runHuge(s, args.at(2).toInt());
    return 2;
}
