// Statements pushed through the session registry into the open main window (offscreen), as the
// capture would deliver them: a feeder thread hands each of 20 connections' collectors one batch
// every 100 ms. A 10 ms probe timer on the GUI thread measures how late the event loop runs, and
// every 100 ms single-shot flush (flow, session selection, TOP) is timed, and so is every slice of
// the flow's flush, which runs as posted calls after its timer. With --window off the same load
// goes into the registry alone, as the reference.
//
//   bench_flow --rate N --cap N --filter on|off --texts repeated|unique --window on|off
//              --seconds S
//
// Prints one line: "rate=N cap=N filter=F texts=T window=W probe_p99_ms=N probe_max_ms=N
// flush_ms_max=N flushes=N statements=N rows=N".
#include "app/mainwindow.h"
#include "capture/session.h"
#include "capture/statementrecord.h"
#include "capture/threadsession.h"
#include "look/styleengine.h"
#include "registry/mngrsessions.h"
#include "services/appservices.h"
#include "services/workerthreads.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/statementhighlighter.h"

#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kConnections = 20;
constexpr int kBatchMs = 100;
constexpr int kProbeMs = 10;

// Times the dispatch of every 100 ms single-shot timer of the GUI thread (the window's and the
// registry's flushes) and of every call posted to the window (the slices of the flow's flush).
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        auto* timer = event->type() == QEvent::Timer ? qobject_cast<QTimer*>(receiver) : nullptr;
        const bool timed = timer
            ? timer->isSingleShot() && timer->interval() == kBatchMs
            : event->type() == QEvent::MetaCall && qobject_cast<MainWindow*>(receiver);
        if (!timed || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        flushMsMax = std::max(flushMsMax, double(clock.nsecsElapsed()) / 1e6);
        ++flushes;
        return result;
    }

    double flushMsMax = 0;
    qint64 flushes = 0;
};

// Builds and hands over the batches on its own thread, as the network thread does.
class Feeder : public QObject
{
public:
    Feeder(QList<ThreadSession*> relays, int rate, bool unique)
        : relays(std::move(relays)), perBatch(std::max(rate * kBatchMs / 1000, 1)), unique(unique)
    { }

    void start()
    {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this] { tick(); });
        timer->start(kBatchMs);
    }

    void stop()
    {
        delete timer;
        timer = nullptr;
    }

    std::atomic<qint64> sent {0};

private:
    void tick()
    {
        // Finish times as the analysers make them: with the UTC offset of their second, so that
        // no record costs a time-zone lookup to file.
        const QDateTime now = clock.now();
        for (int c = 0; c < relays.size(); ++c) {
            const int count
                = perBatch / int(relays.size()) + (c < perBatch % int(relays.size()) ? 1 : 0);
            QList<StatementRecord> records;
            records.reserve(count);
            for (int i = 0; i < count; ++i) {
                const qint64 n = next++;
                const QByteArray sql = unique
                    ? "SELECT id, name, price FROM products WHERE id = " + QByteArray::number(n)
                    : "SELECT id, name, price FROM products WHERE category = "
                        + QByteArray::number(n % 20);
                StatementRecord& record = records.emplace_back();
                record.finishedAt = now;
                record.elapsedMs = 0.25;
                record.sql = sql;
                record.requestKb = 0.1f;
                record.responseKb = 0.5f;
                record.rows = 3;
                record.error = n % 50 == 0;
                record.mode = QStringLiteral("simple");
            }
            if (!records.isEmpty())
                emit relays.at(c)->newQueries(records);
            sent += count;
        }
    }

    QList<ThreadSession*> relays;
    int perBatch;
    bool unique;
    qint64 next = 0;
    QTimer* timer = nullptr;
    LocalClock clock;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(p * double(values.size() - 1));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dataDir;
    if (!dataDir.isValid())
        return 2;
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
    BenchApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));

    QCommandLineParser parser;
    const QCommandLineOption rateOption(QStringLiteral("rate"), QStringLiteral("per second"),
                                        QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption capOption(QStringLiteral("cap"), QStringLiteral("flow rows"),
                                       QStringLiteral("n"), QStringLiteral("300"));
    const QCommandLineOption filterOption(QStringLiteral("filter"), QStringLiteral("on|off"),
                                          QStringLiteral("f"), QStringLiteral("off"));
    const QCommandLineOption textsOption(QStringLiteral("texts"), QStringLiteral("repeated|unique"),
                                         QStringLiteral("t"), QStringLiteral("repeated"));
    const QCommandLineOption windowOption(QStringLiteral("window"), QStringLiteral("on|off"),
                                          QStringLiteral("w"), QStringLiteral("on"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("run time"),
                                           QStringLiteral("s"), QStringLiteral("10"));
    parser.addOptions(
        {rateOption, capOption, filterOption, textsOption, windowOption, secondsOption});
    parser.process(app);
    const int rate = parser.value(rateOption).toInt();
    const int cap = parser.value(capOption).toInt();
    const bool filter = parser.value(filterOption) == QLatin1String("on");
    const bool unique = parser.value(textsOption) == QLatin1String("unique");
    const bool withWindow = parser.value(windowOption) == QLatin1String("on");
    const int seconds = parser.value(secondsOption).toInt();

    Settings settings;
    settings.maxLinesFlow = cap;
    languageEngine le(&settings);
    if (!le.loadLanguage(QStringLiteral("english")))
        return 2;
    StyleEngine se;
    MngrSessions mngr(&settings, nullptr, 10000);
    // The window's services as the program makes them; the thread registry outlives the window.
    StatementHighlighter highlighter;
    WorkerThreads workers;
    std::unique_ptr<MainWindow> window;
    if (withWindow) {
        window = std::make_unique<MainWindow>(AppServices {
            &le, &se, &settings, &mngr, QGuiApplication::clipboard(), &highlighter, &workers});
        window->show();
        window->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
        if (filter) {
            auto* flow = window->findChild<QTableView*>(QStringLiteral("flowTable"));
            static_cast<QSortFilterProxyModel*>(flow->model())
                ->setFilterRegularExpression(QStringLiteral("(SELECT|SHOW|DESCRIBE)\\s+"));
        }
        window->onClickStartBtn();
    }

    QList<ThreadSession*> relays;
    for (int c = 0; c < kConnections; ++c) {
        auto* relay = new ThreadSession(-1, QStringLiteral("127.0.0.1"), 1, true);
        relays.append(relay);
        mngr.adoptSession(new Session(relay, Engine::MariaDB));
        emit relay->startSession(QDateTime::currentDateTime(), QStringLiteral("app"),
                                 QStringLiteral("shop"), true);
    }
    QCoreApplication::processEvents();

    QThread feederThread;
    Feeder feeder(relays, rate, unique);
    feeder.moveToThread(&feederThread);
    feederThread.start();

    std::vector<double> lateness;
    QElapsedTimer probeClock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        lateness.push_back(std::max(0.0, double(probeClock.nsecsElapsed()) / 1e6 - kProbeMs));
        probeClock.restart();
    });

    QTimer::singleShot(200, [&] {
        app.flushMsMax = 0;
        app.flushes = 0;
        QMetaObject::invokeMethod(&feeder, [&feeder] { feeder.start(); });
        probeClock.start();
        probe.start(kProbeMs);
    });
    QTimer::singleShot(200 + seconds * 1000, [&] {
        probe.stop();
        QMetaObject::invokeMethod(
            &feeder, [&feeder] { feeder.stop(); }, Qt::BlockingQueuedConnection);
        feederThread.quit();
        feederThread.wait();
        // What is still queued is delivered before the numbers are read.
        QTimer::singleShot(3 * kBatchMs, &app, &QCoreApplication::quit);
    });
    app.exec();

    const qint64 rows = window
        ? window->findChild<QTableView*>(QStringLiteral("flowTable"))->model()->rowCount()
        : 0;
    std::printf("rate=%d cap=%d filter=%s texts=%s window=%s probe_p99_ms=%.1f probe_max_ms=%.1f "
                "flush_ms_max=%.1f flushes=%lld statements=%lld rows=%lld\n",
                rate, cap, filter ? "on" : "off", unique ? "unique" : "repeated",
                withWindow ? "on" : "off", percentile(lateness, 0.99), percentile(lateness, 1.0),
                app.flushMsMax, static_cast<long long>(app.flushes),
                static_cast<long long>(feeder.sent.load()), static_cast<long long>(rows));
    window.reset();
    for (ThreadSession* relay : std::as_const(relays))
        delete relay;
    return 0;
}
