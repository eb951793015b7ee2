// The TOP tables under load, each side by side with a reference in the same run.
//
//  flush: the profiler TOP holds N distinct statements (10k, 100k); each round 1,000 of them
//         (chosen at random, skewed towards the top) are counted again and the 100 ms flush
//         rewrites the model. Reference: std::stable_sort of the same N counts after the same
//         increments, with nothing written anywhere.
//  apply: MariaDB monitor snapshots with 200 processes (40 distinct statements) and 2,000 open
//         tables in 20 databases go through ProxyServer::applyMonitorSnapshot into the registry's
//         models, the tables in the same order every time and shuffled every time. Reference: the
//         counting written out literally on plain vectors (find the name, add one, stable sort,
//         renumber) for the same names.
//
// The shuffled apply runs once more with every table behind a dynamically sorting proxy, as the
// window shows them.
//
// Prints one line: "flush10k_ms=N flush100k_ms=N ref_flush10k_ms=N ref_flush100k_ms=N
// apply2000_ms=N apply2000_same_order_ms=N apply2000_views_ms=N ref_apply2000_ms=N" (medians
// over the rounds).
#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kDirtyKeys = 1000;
constexpr int kFlushRounds = 15;
constexpr int kProcesses = 200;
constexpr int kStatements = 40;
constexpr int kTables = 2000;
constexpr int kDatabases = 20;
constexpr int kApplyRounds = 15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double msSince(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

QString statement(int i)
{
    return QStringLiteral("SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON "
                          "c.id = o.customer WHERE o.state = 'open' AND o.shop = %1")
        .arg(i);
}

// A key from 0..n-1, more often near 0: popular statements get counted again more often.
int skewed(QRandomGenerator& random, int n)
{
    const double u = random.generateDouble();
    return std::min(n - 1, int(u * u * n));
}

struct FlushResult
{
    double ours = 0;
    double reference = 0;
    bool same = false;
};

FlushResult benchFlush(int rows)
{
    MngrSessions mngr(nullptr, nullptr, 10);
    QRandomGenerator random {quint32(rows)};
    std::vector<qint64> counts(std::size_t(rows), 0);
    for (int i = 0; i < rows; ++i) {
        const int times = 1 + int(random.bounded(3));
        for (int t = 0; t < times; ++t)
            mngr.queueTop(statement(i), QStringLiteral("shop"), QStringLiteral("app"));
        counts[std::size_t(i)] = times;
    }
    mngr.flushProfilerTop();
    // The reference keeps (count, key) in the order the model shows.
    struct Row
    {
        qint64 count;
        int key;
    };
    std::vector<Row> reference;
    reference.reserve(std::size_t(rows));
    for (int r = 0; r < rows; ++r) {
        const QString text = mngr.topQueriesModel()->index(r, 5).data().toString();
        const int key = text.mid(text.lastIndexOf(QLatin1Char(' ')) + 1).toInt();
        reference.push_back({counts[std::size_t(key)], key});
    }

    std::vector<double> ours, ref;
    for (int round = 0; round < kFlushRounds; ++round) {
        std::vector<int> dirty;
        for (int d = 0; d < kDirtyKeys; ++d)
            dirty.push_back(skewed(random, rows));
        for (const int key : dirty) {
            mngr.queueTop(statement(key), QStringLiteral("shop"), QStringLiteral("app"));
            ++counts[std::size_t(key)];
        }
        QElapsedTimer clock;
        clock.start();
        mngr.flushProfilerTop();
        ours.push_back(msSince(clock));

        clock.start();
        for (Row& row : reference)
            row.count = counts[std::size_t(row.key)];
        std::stable_sort(reference.begin(), reference.end(),
                         [](const Row& a, const Row& b) { return a.count > b.count; });
        ref.push_back(msSince(clock));
    }
    FlushResult result {median(ours), median(ref), true};
    for (int r = 0; r < rows && result.same; ++r)
        result.same = mngr.topQueriesModel()->index(r, 4).data().toLongLong()
                == reference[std::size_t(r)].count
            && mngr.topQueriesModel()->index(r, 5).data().toString()
                == statement(reference[std::size_t(r)].key);
    return result;
}

MonitorSnapshot snapshot(QRandomGenerator* shuffle)
{
    MysqlMonitorBody body;
    body.uptimeSeconds = 90061;
    body.rates = {1, 1, 0, 0, 0, 0};
    body.gauges = {1, 200, 0, 0};
    for (int p = 0; p < kProcesses; ++p) {
        const bool idle = p % 5 == 4;
        body.processes.append({1000 + p, QStringLiteral("user%1").arg(p % 10),
                               QStringLiteral("127.0.0.1:%1").arg(40000 + p),
                               QStringLiteral("db%1").arg(p % kDatabases),
                               idle ? QStringLiteral("Sleep") : QStringLiteral("Query"), p % 30,
                               QString(), idle ? QString() : statement(p % kStatements)});
    }
    std::vector<int> order(kTables);
    for (int t = 0; t < kTables; ++t)
        order[std::size_t(t)] = t;
    if (shuffle)
        std::shuffle(order.begin(), order.end(), *shuffle);
    // Each open table counts by the statements using it at the sample.
    for (const int t : order)
        body.tables.append({QStringLiteral("db%1").arg(t % kDatabases),
                            QStringLiteral("table_%1").arg(t), 1 + t % 3});
    MonitorSnapshot s;
    s.version = QStringLiteral("10.11.6-MariaDB");
    s.opened = true;
    s.connectionId = QStringLiteral("7");
    s.available = true;
    s.body = std::move(body);
    return s;
}

// The counting of the monitor TOPs exactly as written down, on plain vectors.
struct LiteralTop
{
    struct Row
    {
        QString name;
        qint64 count;
    };
    void add(const QString& name, qint64 count = 1)
    {
        auto it
            = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.name == name; });
        if (it != rows.end())
            it->count += count;
        else
            rows.push_back({name, count});
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return a.count > b.count; });
        ranks.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            ranks[i] = int(i + 1);
    }
    std::vector<Row> rows;
    std::vector<int> ranks;
};

double literalApply(const MonitorSnapshot& s, LiteralTop& queries, LiteralTop& databases,
                    LiteralTop& tables)
{
    QElapsedTimer clock;
    clock.start();
    const auto& body = std::get<MysqlMonitorBody>(s.body);
    for (const MysqlProcess& p : body.processes) {
        if (!p.info.isEmpty())
            queries.add(p.info);
    }
    for (const MysqlOpenTable& t : body.tables) {
        databases.add(t.database, t.inUse);
        tables.add(t.table, t.inUse);
    }
    return msSince(clock);
}

struct ApplyResult
{
    double ours = 0;
    double reference = 0;
    bool same = false;
};

ApplyResult benchApply(Settings& settings, languageEngine& le, bool shuffled, bool views)
{
    MngrSessions mngr(&settings, nullptr, 10);
    ProxyServer proxy(&settings, &mngr, &le);
    // As the window shows them: each table through a dynamically sorting proxy, by rank.
    std::vector<std::unique_ptr<QSortFilterProxyModel>> proxies;
    if (views) {
        for (QStandardItemModel* model :
             {mngr.monitorQueriesModel(), mngr.monitorTablesModel(), mngr.monitorDatabasesModel(),
              mngr.monitorProcessesModel(), mngr.monitorCommandsModel()}) {
            auto sorted = std::make_unique<QSortFilterProxyModel>();
            sorted->setDynamicSortFilter(true);
            sorted->setSourceModel(model);
            sorted->sort(0, Qt::AscendingOrder);
            proxies.push_back(std::move(sorted));
        }
    }
    // Profiling on, its monitor off: the monitor's one snapshot of this start ("disabled") goes
    // by before the measured ones, which carry the start's generation.
    int shown = 0;
    QObject::connect(&proxy, &ProxyServer::monitorStatistics, [&shown] { ++shown; });
    proxy.startProxy();
    QDeadlineTimer deadline(30000);
    while (shown < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const quint64 generation = proxy.monitorGenerationNow();
    QRandomGenerator random(42);
    LiteralTop queries, databases, tables;
    std::vector<double> ours, ref;
    for (int round = 0; round <= kApplyRounds; ++round) {
        const MonitorSnapshot s = snapshot(shuffled ? &random : nullptr);
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(&proxy, "applyMonitorSnapshot", Qt::DirectConnection,
                                  Q_ARG(quint64, generation), Q_ARG(MonitorSnapshot, s));
        const double ms = msSince(clock);
        const double literal = literalApply(s, queries, databases, tables);
        if (round > 0) { // the first sample only appends rows
            ours.push_back(ms);
            ref.push_back(literal);
        }
    }
    ApplyResult result {median(ours), median(ref), true};
    for (std::size_t r = 0; r < tables.rows.size() && result.same; ++r)
        result.same
            = mngr.monitorTablesModel()->index(int(r), 1).data().toString() == tables.rows[r].name
            && mngr.monitorTablesModel()->index(int(r), 2).data().toLongLong()
                == tables.rows[r].count;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dataDir;
    if (!dataDir.isValid())
        return 2;
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
    QApplication app(argc, argv);
    Settings settings;
    settings.current()->statusCheck = false; // snapshots come from here, not from a server
    settings.current()->profilerPort = 0;
    languageEngine le(&settings);
    if (!le.loadLanguage(QStringLiteral("english")))
        return 2;

    const FlushResult flush10k = benchFlush(10000);
    const FlushResult flush100k = benchFlush(100000);
    const ApplyResult same = benchApply(settings, le, false, false);
    const ApplyResult shuffled = benchApply(settings, le, true, false);
    const ApplyResult viewed = benchApply(settings, le, true, true);
    if (!flush10k.same || !flush100k.same || !same.same || !shuffled.same || !viewed.same) {
        std::fprintf(stderr, "the TOP differs from its reference\n");
        return 1;
    }
    std::printf("flush10k_ms=%.2f flush100k_ms=%.2f ref_flush10k_ms=%.2f ref_flush100k_ms=%.2f "
                "apply2000_ms=%.2f apply2000_same_order_ms=%.2f apply2000_views_ms=%.2f "
                "ref_apply2000_ms=%.2f\n",
                flush10k.ours, flush100k.ours, flush10k.reference, flush100k.reference,
                shuffled.ours, same.ours, viewed.ours, shuffled.reference);
    return 0;
}
