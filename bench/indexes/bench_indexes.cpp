// The index analyser under load, three parts, each beside a reference:
//
//   analyse: a generated schema of 1,000 tables with 6 indexes each (created once on the MariaDB
//            test server and kept) analysed by the worker as the page runs it; the reference is
//            the same catalog and performance_schema statements read with plain QSqlQuery. Our
//            rule time (index rows, overlaps, unused indexes) is timed apart on the reply's data.
//   fill:    10,000 overlap rows, in table order as the worker delivers them, filled into the
//            view (offscreen); every timer tick of the fill is timed, in wall time and in the GUI
//            thread's CPU time (the summary's figure: on a machine shared with builds, wall time
//            mostly measures the neighbours); the last tick sorts the table. The view's
//            construction and the longest event of any other kind during the fill (paints,
//            layouts) are timed too, and a click on a header that sorts every row by another
//            column. The reference fills all rows in one go and is sorted by the same click.
//   parse:   the statement scan over 1 MB of statement text and over 50,000 unclosed "/*"; the
//            reference is one global match of a single alternation pattern per token (the scan
//            written as one regular expression), on the 1 MB text and on 5,000 unclosed "/*".
//            Then the analyser's one parse of a statement (readQuery, as "Analyze query" runs it)
//            on hostile texts: 1 MB of blanks before LIMIT, a 1 MB unclosed literal, a 1 MB
//            unclosed back-quoted name, 100,000 nested parentheses, 40,000 conjunctions and
//            20,000 joins; the largest time is the summary's parse_hostile_1mb_ms (goal under
//            100 ms).
//
// Prints "part: key=value ..." lines; the last one is the summary.
#include "indexes/indexanalyzer.h"
#include "indexrules/indexanalysisworker.h"
#include "indexrules/indexrules.h"
#include "indexrules/queryparser.h"
#include "settings/databaseconnection.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kTables = 1000;
constexpr int kFillRows = 10000;
const QString kDatabase = QStringLiteral("tessivo_ixbench");

double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// CPU time of the calling thread: on a machine shared with other builds, wall time mostly
// measures the neighbours.
double threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Times every timer event delivered to a widget's fill timer on the GUI thread and, while
// watching, every other event too (paints, layouts, the view's reaction to the model's signals),
// so that work moved out of the ticks into some other event still shows.
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool fillTick = event->type() == QEvent::Timer && qobject_cast<QTimer*>(receiver)
            && qobject_cast<IndexAnalyzer*>(receiver->parent());
        if (!fillTick && (!watching || depth > 0))
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        QElapsedTimer clock;
        clock.start();
        const double cpu = threadCpuMs();
        ++depth;
        const bool done = QApplication::notify(receiver, event);
        --depth;
        const double spent = threadCpuMs() - cpu;
        if (spent > longestEventCpu) {
            longestEventCpu = spent;
            longestEventType = int(type);
        }
        if (!fillTick)
            return done;
        longestTick = std::max(longestTick, ms(clock));
        tickCpu.push_back(spent);
        longestTickCpu = std::max(longestTickCpu, tickCpu.back());
        ++ticks;
        return done;
    }

    double longestTick = 0;
    double longestTickCpu = 0;
    std::vector<double> tickCpu;
    int ticks = 0;
    bool watching = false;
    int depth = 0;
    double longestEventCpu = 0;
    int longestEventType = 0;
};

Profile serverProfile()
{
    Profile p;
    p.dbType = Engine::MariaDB;
    p.host = qEnvironmentVariable("TEST_MYSQL_HOST", QStringLiteral("127.0.0.1"));
    p.port = qEnvironmentVariable("TEST_MYSQL_PORT").toUInt();
    p.user = qEnvironmentVariable("TEST_MYSQL_USER");
    p.password = qEnvironmentVariable("TEST_MYSQL_PASSWORD");
    return p;
}

bool exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql.left(120)), qPrintable(q.lastError().text()));
    return false;
}

// Creates the 1,000-table schema unless it is already complete.
bool ensureSchema(QSqlDatabase& db)
{
    QSqlQuery count(db);
    if (count.exec(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                  "TABLE_SCHEMA = '%1'")
                       .arg(kDatabase))
        && count.next() && count.value(0).toInt() == kTables)
        return true;
    if (!exec(db, QStringLiteral("DROP DATABASE IF EXISTS ") + kDatabase)
        || !exec(db,
                 QStringLiteral("CREATE DATABASE ") + kDatabase
                     + QStringLiteral(" CHARACTER SET utf8mb4"))
        || !exec(db, QStringLiteral("USE ") + kDatabase))
        return false;
    for (int i = 0; i < kTables; ++i) {
        const QString sql = QStringLiteral("CREATE TABLE t%1 (id INT NOT NULL PRIMARY KEY, a INT, "
                                           "b INT, c INT, d VARCHAR(20), "
                                           "KEY k_a (a), KEY k_ab (a, b), KEY k_ab2 (a, b), KEY "
                                           "k_c (c), KEY k_cd (c, d(10))) "
                                           "ENGINE=InnoDB")
                                .arg(i, 4, 10, QLatin1Char('0'));
        if (!exec(db, sql))
            return false;
    }
    return true;
}

// The statements the worker sends for an analysis, read with plain queries.
double referenceRead(QSqlDatabase& db)
{
    const QStringList statements {
        QStringLiteral(
            "SELECT COUNT(*), COUNT(DATA_LENGTH), COUNT(INDEX_LENGTH), "
            "COALESCE(SUM(DATA_LENGTH), 0), COALESCE(SUM(INDEX_LENGTH), 0) FROM "
            "information_schema.TABLES WHERE TABLE_SCHEMA = '%1' AND TABLE_TYPE IN ('BASE "
            "TABLE', 'SYSTEM VERSIONED')"),
        QStringLiteral("SELECT * FROM information_schema.STATISTICS LIMIT 0"),
        QStringLiteral("SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, "
                       "SUB_PART, COLLATION, IGNORED FROM information_schema.STATISTICS WHERE "
                       "TABLE_SCHEMA = '%1' ORDER BY SEQ_IN_INDEX"),
        QStringLiteral("SELECT @@performance_schema"),
        QStringLiteral("SELECT ENABLED FROM performance_schema.setup_instruments WHERE NAME = "
                       "'wait/io/table/sql/handler'"),
        QStringLiteral("SELECT COUNT(*) FROM performance_schema.setup_consumers WHERE NAME IN "
                       "('global_instrumentation', 'thread_instrumentation') AND ENABLED = 'YES'"),
        QStringLiteral("SELECT OBJECT_NAME, INDEX_NAME, COUNT_READ FROM "
                       "performance_schema.table_io_waits_summary_by_index_usage WHERE "
                       "OBJECT_SCHEMA = '%1'"),
        QStringLiteral(
            "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, REFERENCED_TABLE_SCHEMA, "
            "REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME FROM "
            "information_schema.KEY_COLUMN_USAGE WHERE REFERENCED_TABLE_NAME IS NOT NULL "
            "AND (TABLE_SCHEMA = '%1' OR REFERENCED_TABLE_SCHEMA = '%1')")};
    QElapsedTimer clock;
    clock.start();
    for (const QString& s : statements) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(s.contains(QLatin1String("%1")) ? s.arg(kDatabase) : s))
            return -1;
        const int columns = q.record().count();
        while (q.next()) {
            for (int c = 0; c < columns; ++c)
                (void)q.value(c);
        }
    }
    return ms(clock) / 1000.0;
}

bool analyse(double& analyseSeconds)
{
    const Profile profile = serverProfile();
    if (profile.port == 0) {
        std::fprintf(stderr, "no MariaDB test server (source scripts/test-servers env)\n");
        return false;
    }
    const QString name
        = QStringLiteral("bench-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        QString error;
        if (!configureDatabase(db, profile, &error) || !db.open() || !ensureSchema(db)) {
            std::fprintf(stderr, "set-up failed: %s %s\n", qPrintable(error),
                         qPrintable(db.lastError().text()));
            return false;
        }
        // Every table read once, so the unused-index rule has counters to walk.
        for (int i = 0; i < kTables; i += 10) {
            const QString table
                = QStringLiteral("%1.t%2").arg(kDatabase).arg(i, 4, 10, QLatin1Char('0'));
            (void)exec(db,
                       QStringLiteral("INSERT IGNORE INTO %1 VALUES (1, 1, 1, 1, 'x')").arg(table));
            (void)exec(db, QStringLiteral("SELECT * FROM %1 WHERE a = 1").arg(table));
        }

        const auto generation = std::make_shared<std::atomic<quint64>>(0);
        IndexAnalysisWorker worker(profile, generation);
        IndexAnalysisReply reply;
        QObject::connect(&worker, &IndexAnalysisWorker::finished,
                         [&](const IndexAnalysisReply& r) { reply = r; });
        const auto run = [&] {
            IndexAnalysisRequest request;
            request.id = generation->fetch_add(1) + 1;
            request.job = IndexJob::AnalyzeDatabase;
            request.database = kDatabase;
            QElapsedTimer clock;
            clock.start();
            worker.run(request);
            return ms(clock) / 1000.0;
        };
        (void)run(); // warm the connection and the server's caches
        double ours = 1e9;
        double reference = 1e9;
        for (int round = 0; round < 3; ++round) {
            ours = std::min(ours, run());
            reference = std::min(reference, referenceRead(db));
        }
        if (!reply.data.error.isEmpty() || reply.data.unusedState != UnusedComplete) {
            std::fprintf(stderr, "analysis failed: %s %s\n", qPrintable(reply.data.error),
                         qPrintable(reply.data.unusedError));
            return false;
        }

        // Our rules alone, on the reply's own data: index rows rebuilt from the map, overlaps,
        // unused indexes with every index unread.
        QSqlRecord record;
        for (const char* field : {"TABLE_NAME", "INDEX_NAME", "NON_UNIQUE", "INDEX_TYPE",
                                  "COLUMN_NAME", "SUB_PART", "COLLATION", "IGNORED"})
            record.append(QSqlField(QString::fromUtf8(field), QMetaType(QMetaType::QString)));
        QList<QList<QVariant>> rows;
        IndexUsage usage;
        for (auto t = reply.data.indexes.cbegin(); t != reply.data.indexes.cend(); ++t) {
            usage.readsByTable.insert(t.key(), 10);
            for (auto i = t->cbegin(); i != t->cend(); ++i) {
                usage.readsByIndex[t.key()].insert(i.key(), 0);
                for (const AnalyzerKeyPart& p : i->parts)
                    rows.append({t.key(), i.key(), i->unique ? 0 : 1, i->type, p.column,
                                 p.subPart ? QVariant(p.subPart) : QVariant(), p.collation,
                                 QStringLiteral("NO")});
            }
        }
        QElapsedTimer clock;
        clock.start();
        AnalyzerIndexMap map;
        addIndexRows(map, record, rows, {});
        const QList<IndexOverlap> overlaps = findIndexOverlaps(map, {});
        bool complete = false;
        const QList<IndexUnused> unused = findUnusedIndexes(map, usage, {}, complete);
        const double rules = ms(clock) / 1000.0;

        std::printf("analyse: tables=%lld index_rows=%lld overlaps=%lld unused=%lld "
                    "analyse1000_s=%.3f reference_s=%.3f ours_vs_reference=%.2f rules_s=%.4f "
                    "rules_pct=%.1f\n",
                    qlonglong(reply.data.indexes.size()), qlonglong(rows.size()),
                    qlonglong(overlaps.size()), qlonglong(unused.size()), ours, reference,
                    ours / reference, rules, rules / ours * 100.0);
        analyseSeconds = ours;
        worker.close();
    }
    QSqlDatabase::removeDatabase(name);
    return true;
}

double fill(BenchApplication& app, languageEngine* le)
{
    IndexAnalysisData data;
    for (int i = 0; i < kFillRows; ++i) {
        const QString table = QStringLiteral("table_%1").arg(i, 5, 10, QLatin1Char('0'));
        data.overlaps.append({table, QStringLiteral("k_a"), QStringLiteral("k_ab"), i % 3 == 0});
        AnalyzerIndex a;
        a.parts = {{QStringLiteral("a"), 0, QStringLiteral("A")}};
        AnalyzerIndex ab = a;
        ab.parts.append({QStringLiteral("b"), 10, QStringLiteral("D")});
        data.indexes[table].insert(QStringLiteral("k_a"), a);
        data.indexes[table].insert(QStringLiteral("k_ab"), ab);
    }
    AppServices services;
    services.le = le;

    // The views go into a window that is already on screen, as the page puts them into its tab.
    // The program's first window pays for fonts, style and backing store once: a small view
    // shown and filled first keeps that out of the figures, as in the running program.
    QWidget host;
    auto* hostLayout = new QVBoxLayout(&host);
    host.resize(1200, 800);
    host.show();
    // Builds a view of rows in the host and waits for its fill and for the events its last tick
    // leaves behind; returns the CPU time of the construction.
    const auto fillInHost
        = [&](const IndexAnalysisData& rows, std::unique_ptr<IndexAnalyzer>& view) {
              const double start = threadCpuMs();
              view = std::make_unique<IndexAnalyzer>(services, rows, QStringLiteral("bench"),
                                                     QString(), IndexAnalyzer::Overlaps, &host);
              const double construct = threadCpuMs() - start;
              hostLayout->addWidget(view.get());
              view->show();
              bool done = false;
              QObject::connect(view.get(), &IndexAnalyzer::rendered, [&] { done = true; });
              while (!done)
                  app.processEvents(QEventLoop::AllEvents, 50);
              app.processEvents();
              return construct;
          };
    std::unique_ptr<IndexAnalyzer> view;
    IndexAnalysisData few;
    few.overlaps = data.overlaps.mid(0, 3);
    (void)fillInHost(few, view);
    view.reset();
    app.ticks = 0;
    app.tickCpu.clear();
    app.longestTick = app.longestTickCpu = 0;

    QElapsedTimer clock;
    clock.start();
    app.watching = true;
    const double construct = fillInHost(data, view);
    app.watching = false;
    const double total = ms(clock);

    // Reference: the same rows created in one go into a plain table.
    QTableWidget reference(kFillRows, 6);
    reference.resize(1200, 800);
    reference.show();
    QElapsedTimer once;
    once.start();
    reference.setUpdatesEnabled(false);
    for (int row = 0; row < kFillRows; ++row) {
        const IndexOverlap& o = data.overlaps.at(row);
        reference.setItem(row, 0, new QTableWidgetItem(o.table));
        reference.setItem(row, 1,
                          new QTableWidgetItem(o.duplicate
                                                   ? QStringLiteral("Duplicate")
                                                   : QStringLiteral("Left-prefix overlap")));
        reference.setItem(row, 2, new QTableWidgetItem(o.index));
        reference.setItem(row, 3, new QTableWidgetItem(keyParts(data.indexes[o.table][o.index])));
        reference.setItem(row, 4, new QTableWidgetItem(o.matchingIndex));
        reference.setItem(row, 5,
                          new QTableWidgetItem(keyParts(data.indexes[o.table][o.matchingIndex])));
    }
    reference.setSortingEnabled(true);
    reference.sortByColumn(0, Qt::AscendingOrder);
    reference.setUpdatesEnabled(true);
    app.processEvents();
    const double oneShot = ms(once);
    // A click on the "Index" header of the filled view and of the reference: every row sorted by
    // another column, with the events that follow.
    const auto clickSort = [&app](QTableView* table) {
        const double start = threadCpuMs();
        table->horizontalHeader()->setSortIndicator(2, Qt::DescendingOrder);
        app.processEvents();
        return threadCpuMs() - start;
    };
    const double click = clickSort(view->findChild<QTableView*>());
    const double referenceClick = clickSort(&reference);
    // The last tick ends the fill: it sorts the whole table by "Table" and sizes the columns.
    const double lastTick = app.tickCpu.empty() ? 0 : app.tickCpu.back();
    const double rowTicks = app.tickCpu.size() < 2
        ? 0
        : *std::max_element(app.tickCpu.begin(), app.tickCpu.end() - 1);
    std::printf(
        "fill: rows=%d ticks=%d fill_tick_ms_max=%.2f fill_tick_cpu_ms_max=%.2f "
        "row_tick_cpu_ms_max=%.2f sort_tick_cpu_ms=%.2f construct_cpu_ms=%.2f "
        "event_cpu_ms_max=%.2f event_type=%d fill_total_ms=%.1f "
        "reference_one_go_ms=%.1f click_sort_cpu_ms=%.2f reference_click_sort_cpu_ms=%.2f\n",
        kFillRows, app.ticks, app.longestTick, app.longestTickCpu, rowTicks, lastTick, construct,
        app.longestEventCpu, app.longestEventType, total, oneShot, click, referenceClick);
    return app.longestTickCpu;
}

// The scan written as the one alternation pattern, matched globally: the reference tokenizer.
qsizetype regexTokens(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(\s+|--(?=\s)[^\r\n]*|\#[^\r\n]*|/\*[\s\S]*?\*/|'(?:''|\\[\s\S]|[^'\\])*'|"(?:""|\\[\s\S]|[^"\\])*"|\x60(?:\x60\x60|[^\x60])*\x60|[A-Za-z_][A-Za-z0-9_$]*|.)"));
    qsizetype count = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

struct ParseTimes
{
    double unclosed = 0; // the scan over 50,000 unclosed "/*"
    double hostile = 0; // the slowest parse of a hostile statement
};

ParseTimes parse()
{
    QString big = QStringLiteral("SELECT a.id, b.x, 'FROM x' /* FROM y */ FROM a JOIN b ON b.aid = "
                                 "a.id WHERE a.n = 1");
    while (big.size() < 1024 * 1024)
        big += QStringLiteral(" AND a.c = 'abc''def' AND b.y >= 12.5");
    QElapsedTimer clock;
    clock.start();
    const QStringList tables = indexQueryTables(big, QStringLiteral("db"));
    const double ours1mb = ms(clock);
    clock.restart();
    const QList<QueryTable> sources = findQuerySources(big, QStringLiteral("db"));
    const double scan1mb = ms(clock);
    clock.restart();
    const qsizetype referenceTokens = regexTokens(big);
    const double reference1mb = ms(clock);

    const QString unclosed
        = QStringLiteral("SELECT * FROM t ") + QStringLiteral("/*").repeated(50000);
    clock.restart();
    const QList<QueryTable> unclosedSources = findQuerySources(unclosed, QStringLiteral("db"));
    const double oursUnclosed = ms(clock);
    const QString unclosedSmall
        = QStringLiteral("SELECT * FROM t ") + QStringLiteral("/*").repeated(5000);
    clock.restart();
    (void)regexTokens(unclosedSmall);
    const double referenceUnclosed5000 = ms(clock);
    clock.restart();
    (void)findQuerySources(unclosedSmall, QStringLiteral("db"));
    const double oursUnclosed5000 = ms(clock);

    const int mb = 1 << 20;
    const QString where = QStringLiteral("SELECT id FROM t WHERE a = 1");
    QString conjunctions = QStringLiteral("SELECT * FROM t WHERE a = 1");
    for (int i = 1; i <= 40000; ++i)
        conjunctions += QStringLiteral(" AND c%1 = 1").arg(i);
    QString joins = QStringLiteral("SELECT * FROM t0");
    for (int i = 1; i <= 20000; ++i)
        joins += QStringLiteral(" JOIN t%1 ON t%1.id = t%2.id").arg(i).arg(i - 1);
    const struct
    {
        const char* key;
        QString sql;
    } hostile[] = {
        {"blanks", where + QString(mb, u' ') + QStringLiteral("LIMIT 10")},
        {"literal", QStringLiteral("SELECT id FROM t WHERE a = '") + QString(mb, u'x')},
        {"name", QStringLiteral("SELECT id FROM `") + QString(mb, u'x')},
        {"parentheses",
         where + QStringLiteral(" AND b = ") + QString(100000, u'(') + QStringLiteral("1")
             + QString(100000, u')')},
        {"conjunctions", conjunctions},
        {"joins", joins},
    };
    ParseTimes times;
    times.unclosed = oursUnclosed;
    QString hostileLine;
    for (const auto& h : hostile) {
        clock.restart();
        const ParsedQuery query = readQuery(h.sql, QStringLiteral("db"));
        const double took = ms(clock);
        times.hostile = std::max(times.hostile, took);
        hostileLine += QStringLiteral(" hostile_%1_ms=%2 hostile_%1_tables=%3")
                           .arg(QLatin1String(h.key))
                           .arg(took, 0, 'f', 2)
                           .arg(query.tables.size());
    }

    std::printf("parse: text_bytes=%lld tables=%lld sources=%lld parse1mb_ms=%.2f "
                "scan1mb_ms=%.2f reference_tokens1mb_ms=%.2f reference_tokens=%lld "
                "parse_unclosed_ms=%.2f unclosed_sources=%lld unclosed5000_ms=%.3f "
                "reference_unclosed5000_ms=%.1f%s\n",
                qlonglong(big.size() * 2), qlonglong(tables.size()), qlonglong(sources.size()),
                ours1mb, scan1mb, reference1mb, qlonglong(referenceTokens), oursUnclosed,
                qlonglong(unclosedSources.size()), oursUnclosed5000, referenceUnclosed5000,
                qPrintable(hostileLine));
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication app(argc, argv);
    QTemporaryDir dataDir;
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
    Settings settings;
    languageEngine le(&settings);
    (void)le.loadLanguage(QStringLiteral("english"));

    double analyseSeconds = -1;
    if (!analyse(analyseSeconds))
        return 1;
    const double tick = fill(app, &le);
    const ParseTimes parsed = parse();
    std::printf("indexes: analyse1000_s=%.3f fill_tick_ms_max=%.2f parse_unclosed_ms=%.2f "
                "parse_hostile_1mb_ms=%.2f\n",
                analyseSeconds, tick, parsed.unclosed, parsed.hostile);
    return 0;
}
