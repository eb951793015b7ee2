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
//   bench_sessionview big           a session that sent a 2.6 MB statement without spaces twice:
//                                   the longest time the GUI thread did not answer (gaps between
//                                   the ticks of a 1 ms timer) while the Repeated view is built
//                                   and shown, and while a Compare cell of it is selected, against
//                                   the same with a statement of 100 characters.
//
// Each prints one line of key=value pairs.
#include "look/styleengine.h"
#include "sessions/sessiondata.h"
#include "sessionviews/comparewidget.h"
#include "sessionviews/plotter.h"
#include "sessionviews/sessionwidget.h"
#include "sessionviews/twinwidget.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include "../guiblock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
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
// through the view's proxy, one comparing texts, the other numbers.
int runSort(Services& s, int count)
{
    const auto data = makeSession(count, count, 3);
    SessionWidget view(s.all(), data.get());
    view.resize(1200, 800);
    view.loadQueries();
    while (view.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    auto* table = view.findChild<QTableView*>(QStringLiteral("tableQueries"));
    if (!table)
        return 2;
    const auto sortMs = [table](int column) {
        QElapsedTimer clock;
        clock.start();
        table->sortByColumn(column, Qt::AscendingOrder);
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
    return 2;
}
