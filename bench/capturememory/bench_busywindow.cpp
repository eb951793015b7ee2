// The window's thread held busy while a load runs through the capture proxy, as when a user
// opens a session's tab under a load test: the window shown (offscreen) with its real services,
// the memory watch on its own thread, profiling on, the proxy in front of the MariaDB test server.
// CLIENTS mariadb command-line clients (plain traffic) each send their share of STATEMENTS
// statements, each with an 8 KiB literal of its own (SELECT LENGTH('...') + n), read from files;
// as they start, the window's thread is held busy for BUSY_SECONDS. At the end of that time the
// program's resident growth is read, less what the sessions had kept by then: what the hand-over
// to the window held meanwhile. Then the window runs until every client has ended and every
// statement is either kept or counted as not kept; those neither kept nor counted are lost.
//   bench_busywindow STATEMENTS CLIENTS BUSY_SECONDS
// Prints one line: busy_extra_mb=N busy_lost=N busy_rate=N busy_kept=N busy_not_kept=N
#include "../capturepath.h"
#include "app/mainwindow.h"
#include "app/proxywiring.h"
#include "capture/capturebudget.h"
#include "capture/session.h"
#include "look/styleengine.h"
#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "services/appservices.h"
#include "services/memorywatch.h"
#include "services/workerthread.h"
#include "services/workerthreads.h"
#include "sessions/capturedtext.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/statementhighlighter.h"
#include "support/testservers.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The whole run must end within this, however slow the machine.
constexpr int kStepTimeoutMs = 600000;
// Each statement's literal: as large as the load test's.
constexpr qsizetype kLiteralBytes = 8 * 1024;

bool waitFor(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(kStepTimeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int fail(const char* what)
{
    std::fprintf(stderr, "bench_busywindow: %s\n", what);
    return 1;
}

// Lines (answers) in a client's output file so far.
qint64 answers(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

} // namespace

int main(int argc, char** argv)
{
    keepLargeBlocksApart();
    QTemporaryDir dataDir;
    if (!dataDir.isValid())
        return fail("no temporary directory");
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
    const int statements = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    const int clients = std::max(1, argc > 2 ? QByteArray(argv[2]).toInt() : 4);
    const int busySeconds = argc > 3 ? QByteArray(argv[3]).toInt() : 10;

    const TestServer server = TestServers::server(Engine::MariaDB);
    if (server.port == 0)
        return fail("no MariaDB test server (scripts/test-servers env)");

    // Each client's statements, every literal a text of its own.
    std::vector<QString> scripts;
    std::vector<QString> outputs;
    std::vector<int> counts;
    for (int c = 0; c < clients; ++c) {
        scripts.push_back(dataDir.filePath(QStringLiteral("load%1.sql").arg(c)));
        outputs.push_back(dataDir.filePath(QStringLiteral("load%1.out").arg(c)));
        QFile file(scripts.back());
        if (!file.open(QIODevice::WriteOnly))
            return fail("cannot write a script");
        const int count = statements / clients + (c < statements % clients ? 1 : 0);
        counts.push_back(count);
        QByteArray literal(kLiteralBytes, 'a');
        for (int i = 0; i < count; ++i) {
            const QByteArray n = QByteArray::number(c) + '-' + QByteArray::number(i);
            literal.replace(0, n.size(), n);
            file.write("SELECT LENGTH('" + literal + "') + " + QByteArray::number(i) + ";\n");
        }
    }

    Settings settings;
    settings.checkUpdate = false;
    Profile* profile = settings.current();
    const Profile test = TestServers::profile(Engine::MariaDB);
    profile->dbType = test.dbType;
    profile->host = server.host;
    profile->port = server.port;
    profile->user = test.user;
    profile->password = test.password;
    profile->profilerPort = 0;
    languageEngine le(&settings);
    if (!le.loadLanguage(QStringLiteral("english")))
        return fail("no language file");
    MngrSessions mngr(&settings, nullptr, 10000);
    StyleEngine se;
    se.applyApplicationTheme(settings.theme);
    StatementHighlighter highlighter;
    WorkerThreads workers;
    // As the program runs it: the watch on a thread of its own, the relays reading its flag.
    WorkerThread memoryThread(QStringLiteral("Memory watch"), &workers);
    auto* memoryWatch = new MemoryWatch([] { return readMemory(); });
    {
        MainWindow window(AppServices {&le, &se, &settings, &mngr, QGuiApplication::clipboard(),
                                       &highlighter, &workers, memoryWatch});
        window.show();
        ProxyServer proxy(&settings, &mngr, &le);
        connectProxyToWindow(proxy, window);
        proxy.followKeeping(memoryWatch->keepingFlag());
        if (!memoryThread.start(memoryWatch))
            return fail("the memory watch did not start");
        window.onClickStartBtn();
        if (!proxy.isRunning() || proxy.listeningPort() == 0)
            return fail("the proxy did not start");
        idle(1000);
        const qint64 base = capturebench::residentBytes();

        std::vector<std::unique_ptr<QProcess>> load;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MYSQL_PWD"), server.password);
        for (int c = 0; c < clients; ++c) {
            auto client = std::make_unique<QProcess>();
            client->setStandardInputFile(scripts[std::size_t(c)]);
            client->setStandardOutputFile(outputs[std::size_t(c)]);
            client->setProcessEnvironment(env);
            client->start(QStringLiteral("mariadb"),
                          {QStringLiteral("--no-defaults"), QStringLiteral("--skip-ssl"),
                           QStringLiteral("-h127.0.0.1"),
                           QStringLiteral("-P%1").arg(proxy.listeningPort()),
                           QStringLiteral("-u%1").arg(server.user), QStringLiteral("-N"),
                           QStringLiteral("-B"), server.database});
            load.push_back(std::move(client));
        }
        // The window's thread is held: nothing that lives on it runs meanwhile.
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < qint64(busySeconds) * 1000) { }
        const qint64 held = capturebench::residentBytes() - base;
        qint64 keptBytes = 0;
        for (const SessionData* data : mngr.history()) {
            for (const Query* query : data->queries)
                keptBytes += query->query.utf8().size();
        }
        qint64 relayed = 0;
        for (const QString& output : outputs)
            relayed += answers(output);
        const double rate = double(relayed) / double(busySeconds);

        if (!waitFor([&] {
                for (const auto& client : load) {
                    if (client->state() != QProcess::NotRunning)
                        return false;
                }
                return true;
            }))
            return fail("the clients did not end");
        for (int c = 0; c < clients; ++c) {
            if (load[std::size_t(c)]->exitCode() != 0
                || answers(outputs[std::size_t(c)]) != counts[std::size_t(c)])
                return fail("a client failed: not every statement was answered");
        }
        // Every statement is taken: kept, or counted as not kept.
        const auto taken = [&] {
            quint64 kept = 0;
            quint64 notKept = 0;
            for (const SessionData* data : mngr.history()) {
                for (const Query* query : data->queries)
                    kept += query->query.utf8().size() > kLiteralBytes ? 1 : 0;
                notKept += mngr.notKeptCount(data->id);
            }
            return std::pair {kept, notKept};
        };
        // Every connection closed (its last tally goes before its end), nothing on its way.
        if (!waitFor([&] {
                for (const QPointer<Session>& session : mngr.liveSessions()) {
                    if (session)
                        return false;
                }
                return proxy.networkSide()->captureBudget().inFlightBytes() == 0;
            }))
            return fail("the sessions did not end");
        idle(500);
        const auto [kept, notKept] = taken();
        const qint64 lost = qint64(statements) - qint64(kept + notKept);
        std::printf("busy_extra_mb=%lld busy_lost=%lld busy_rate=%.0f busy_kept=%llu "
                    "busy_not_kept=%llu\n",
                    (held - keptBytes) / (1024 * 1024), lost, rate,
                    static_cast<unsigned long long>(kept),
                    static_cast<unsigned long long>(notKept));
        std::fflush(stdout);
        window.onClickStartBtn();
    }
    return 0;
}
