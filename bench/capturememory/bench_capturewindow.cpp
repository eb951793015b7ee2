// One large MySQL statement through the capture proxy into the main window, as a user runs the
// program: the window shown (offscreen) with its real services, profiling on, the proxy in front of
// the MariaDB test server, and the mariadb command-line client (plain traffic) sending
// SELECT LENGTH('aaa...') of BIG_MIB MiB through it. Each of the views that shows the statement
// (the profiler's TOP, the flow with its preview, the session list) is shown and painted, then the
// window idles. The program's resident size is read before the statement and, as the system sees
// it, over the second half of the idle time: what is kept is the least read there (the database
// monitor's sample that caught the statement under way may still be reading it for a few seconds
// on a busy machine). Nothing here asks the allocator to give memory back.
//   bench_capturewindow BIG_MIB IDLE_SECONDS
// Prints one line: window_kept_vs_size=R window_peak_vs_size=R
#include "../capturepath.h"
#include "app/flowpage.h"
#include "app/mainwindow.h"
#include "app/proxywiring.h"
#include "look/styleengine.h"
#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "services/appservices.h"
#include "services/memorywatch.h"
#include "services/workerthreads.h"
#include "sessions/capturedtext.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/statementhighlighter.h"
#include "support/testservers.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <functional>

namespace {

using capturebench::statusKb;

// The whole run must end within this, however slow the machine.
constexpr int kStepTimeoutMs = 600000;

// Runs the event loop (the window and the registry live on this thread) until `done` holds.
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

// Lets the window run for `ms` (timers, flushes, paints).
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Shows each tab that shows the statement, as a user looks at them, and paints it.
void lookAtViews(MainWindow& window)
{
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    for (const int tab : {MainWindow::kProfilerTab, 2, 1}) {
        tabs->setCurrentIndex(tab);
        window.repaint();
        idle(300);
    }
}

int fail(const char* what)
{
    std::fprintf(stderr, "bench_capturewindow: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // As the program starts.
    keepLargeBlocksApart();
    QTemporaryDir dataDir;
    if (!dataDir.isValid())
        return fail("no temporary directory");
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int idleSeconds = argc > 2 ? QByteArray(argv[2]).toInt() : 10;
    const qint64 size = mib * 1024 * 1024;

    const TestServer server = TestServers::server(Engine::MariaDB);
    if (server.port == 0)
        return fail("no MariaDB test server (scripts/test-servers env)");

    // The statement as the client reads it, from a file: nothing of it passes through this process
    // on its way there.
    const QString script = dataDir.filePath(QStringLiteral("big.sql"));
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return fail("cannot write the statement");
        const QByteArray head = "SELECT LENGTH('";
        const QByteArray tail = "')";
        file.write(head);
        const QByteArray chunk(1024 * 1024, 'a');
        qint64 left = size - head.size() - tail.size();
        while (left > 0) {
            const qint64 n = qMin<qint64>(left, chunk.size());
            file.write(chunk.constData(), n);
            left -= n;
        }
        file.write(tail + ";\n");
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
    MemoryWatch memoryWatch([] { return readMemory(); });
    {
        MainWindow window(AppServices {&le, &se, &settings, &mngr, QGuiApplication::clipboard(),
                                       &highlighter, &workers, &memoryWatch});
        window.show();
        ProxyServer proxy(&settings, &mngr, &le);
        connectProxyToWindow(proxy, window);
        window.onClickStartBtn();
        if (!proxy.isRunning() || proxy.listeningPort() == 0)
            return fail("the proxy did not start");

        lookAtViews(window);
        idle(1000);
        const qint64 base = capturebench::residentBytes();
        capturebench::resetPeak();

        QProcess client;
        client.setStandardInputFile(script);
        // The password through the environment: a command line is visible to every local account.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MYSQL_PWD"), server.password);
        client.setProcessEnvironment(env);
        client.start(QStringLiteral("mariadb"),
                     {QStringLiteral("--no-defaults"), QStringLiteral("--skip-ssl"),
                      QStringLiteral("--max-allowed-packet=1G"), QStringLiteral("-h127.0.0.1"),
                      QStringLiteral("-P%1").arg(proxy.listeningPort()),
                      QStringLiteral("-u%1").arg(server.user), QStringLiteral("-N"),
                      QStringLiteral("-B"), server.database});
        if (!waitFor([&] { return client.state() == QProcess::NotRunning; }))
            return fail("the client did not end");
        const QByteArray answer = client.readAllStandardOutput().trimmed();
        if (client.exitCode() != 0 || answer.toLongLong() != size - 17)
            return fail(("the client failed: " + answer.left(200) + ' '
                         + client.readAllStandardError().left(400))
                            .constData());
        FlowModel* flow = window.flow()->model();
        if (!waitFor(
                [&] { return flow->rowCount() >= 1 && mngr.topQueriesModel()->rowCount() >= 1; }))
            return fail("the statement did not reach the flow and the TOP");

        lookAtViews(window);
        idle(idleSeconds * 500);
        qint64 least = statusKb("VmRSS:");
        for (int read = 0; read < idleSeconds * 4; ++read) {
            idle(125);
            least = std::min(least, statusKb("VmRSS:"));
        }
        const qint64 kept = least * 1024 - base;
        const qint64 peak = statusKb("VmHWM:") * 1024 - base;
        std::printf("window_kept_vs_size=%.2f window_peak_vs_size=%.2f\n",
                    double(kept) / double(size), double(peak) / double(size));
        std::fflush(stdout);
        if (auto dump = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "bigalloc_dump")))
            dump();
        window.onClickStartBtn();
    }
    return 0;
}
