#include "app/mainwindow.h"
#include "app/proxywiring.h"
#include "app/shutdownsignals.h"
#include "app/singleapplication.h"
#include "look/exportdialog.h"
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
#include "settings/version.h"
#include "sqleditor/statementhighlighter.h"
#include "sqlrun/exportwriter.h"
#include "sqlrun/spillarea.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// No compatible language file beside the program: nothing can be shown.
constexpr int kExitNoLanguage = 15;
// A smoke run without its temporary data directory would touch the user's own data.
constexpr int kExitNoSmokeDirectory = 16;
// Sessions the registry keeps before the oldest leave the session list.
constexpr int kMaxSessionHistory = 10000;

const QString kSmokeTestSwitch = QStringLiteral("--smoke-test");

} // namespace

// Every long-lived object is an automatic object here: they end in reverse order of creation,
// so the proxy goes before the window and the registry it reports to, and the window before the
// registry whose session data its views still point at.
int qMain(int argc, char** argv)
{
    // Before any thread allocates: a large statement's blocks go back to the system once freed.
    keepLargeBlocksApart();
    SingleApplication app(argc, argv);

    // The program directory first, exactly once, ahead of Qt's own plugin paths.
    QStringList paths = QCoreApplication::libraryPaths();
    paths.removeAll(QCoreApplication::applicationDirPath());
    paths.prepend(QCoreApplication::applicationDirPath());
    QCoreApplication::setLibraryPaths(paths);

    const bool smokeTest = QCoreApplication::arguments().contains(kSmokeTestSwitch);

    // Only a smoke run has a temporary data directory; it is removed with its contents at the end.
    std::optional<QTemporaryDir> smokeDir;
    if (smokeTest) {
        smokeDir.emplace();
        if (!smokeDir->isValid()) {
            std::fprintf(stderr, "Cannot create a temporary data directory: %s\n",
                         qUtf8Printable(smokeDir->errorString()));
            return kExitNoSmokeDirectory;
        }
        qputenv("ORVO_PROFILE_DATA_DIR", smokeDir->path().toUtf8());
    }

    // Another instance runs: end, before any setting is read or written.
    if (app.isRunning()) {
        const qint64 pid = app.runningPid();
        std::fprintf(stderr, "Tessivo is already running for this user%s; this start ends.\n",
                     pid > 0 ? qPrintable(QStringLiteral(" (process %1)").arg(pid)) : "");
        return 0;
    }

    // From here on a logout, a service manager or Ctrl+C ends the program through the same
    // shut-down as closing its window, at any moment: also while a box of the start-up runs its
    // own event loop (the archive's while the window is being built, the profiles dialog). exit
    // ends every loop that runs, and every loop started after it returns at once.
    ShutdownSignals shutdownSignals;
    QPointer<MainWindow> shownWindow;
    QObject::connect(&shutdownSignals, &ShutdownSignals::shutdownRequested, &app, [&shownWindow] {
        if (shownWindow)
            shownWindow->close();
        QCoreApplication::exit(0);
    });

    // Result files of earlier runs that were killed before they could remove them.
    removeAbandonedSpillFolders(spillBase());

    QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon.ico")));

    Settings settings;
    if (smokeTest) {
        settings.autoStart = false;
        settings.checkUpdate = false;
    }
    // A failure is kept in writeError: the profiles dialog of this start tells it.
    (void)settings.saveGeneral();

    languageEngine le(&settings);
    if (!le.loadLanguage(settings.language)) {
        std::fprintf(stderr, "Tessivo cannot start: %s\n", qUtf8Printable(le.noLanguageReason()));
        return kExitNoLanguage;
    }
    QObject::connect(&settings, &Settings::changeLanguage, &le, &languageEngine::changeLanguage);

    MngrSessions mngr(&settings, nullptr, kMaxSessionHistory);

    // The theme is applied before any window exists, so every widget starts in its colours.
    StyleEngine se;
    se.applyApplicationTheme(settings.theme);
    // Takes the theme's highlight colours, so it comes after the theme.
    StatementHighlighter highlighter;
    // Made before the window: it stops and waits for the editor, index and scan threads that
    // the window's views leave behind.
    WorkerThreads workers;
    // Reads the process's and the machine's memory every second on a thread of its own, so that
    // a window busy for seconds cannot stop it; its thread starts once the window listens to it.
    // Made before the window, it ends after it: the window's connections go with the window.
    WorkerThread memoryThread(QStringLiteral("Memory watch"), &workers);
    auto* memoryWatch = new MemoryWatch([] { return readMemory(); });
    const std::shared_ptr<const std::atomic<bool>> keepingFlag = memoryWatch->keepingFlag();

    MainWindow window(AppServices {&le, &se, &settings, &mngr, QGuiApplication::clipboard(),
                                   &highlighter, &workers, memoryWatch});
    if (settings.stayOnTop)
        window.setWindowFlags(window.windowFlags() | Qt::WindowStaysOnTopHint);
    shownWindow = &window;
    // Asked to end while the window was being built: it closes as a shown one would have.
    if (ShutdownSignals::requested())
        window.close();
    else
        window.show();

    // Files that were being written in place when the program was killed: the user learns where
    // each one's earlier content is.
    if (!smokeTest) {
        if (const QList<AbandonedExport> abandoned = takeAbandonedExports(); !abandoned.isEmpty())
            QMessageBox::warning(
                &window, languageEngine::text(le.errorTexts, QStringLiteral("warning_title")),
                ExportDialog::abandonedText(&le, abandoned));
    }

    // The profiles dialog opens on every start, after the general settings on the very first one.
    // Nothing opens in a smoke run.
    bool profileAccepted = false;
    if (!smokeTest) {
        if (!settings.existsFile())
            window.onClickSettingsBtn();
        profileAccepted = window.showConnectionsDialog();
    }
    window.settingsUpdate();
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));

    // The proxy starts its network and monitor threads, and relays at once without capture when
    // the settings keep relaying while profiling is stopped.
    ProxyServer proxy(&settings, &mngr, &le);
    connectProxyToWindow(proxy, window);
    // The relays stop handing statements over as soon as the watch says so, wherever the window is.
    proxy.followKeeping(keepingFlag);
    if (!memoryThread.start(memoryWatch))
        qWarning("The memory watch could not start: memory is not watched");

    if (profileAccepted && settings.autoStart)
        window.onClickStartBtn();
    if (settings.checkUpdate)
        window.checkUpdates(false);

    if (smokeTest)
        QTimer::singleShot(500, &app, &QCoreApplication::quit);
    // With the event loop gone, no thread can delete itself: each is stopped and waited for
    // before the window, the services and the static objects it may touch go.
    return runEventLoop(workers, [] { return QApplication::exec(); });
}

int main(int argc, char** argv)
{
    return qMain(argc, argv);
}
