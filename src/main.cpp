#include "app/mainwindow.h"
#include "app/proxywiring.h"
#include "app/singleapplication.h"
#include "look/styleengine.h"
#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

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
    SingleApplication app(argc, argv);

    // The program directory first, exactly once, ahead of Qt's own plugin paths.
    QStringList paths = QCoreApplication::libraryPaths();
    paths.removeAll(QCoreApplication::applicationDirPath());
    paths.prepend(QCoreApplication::applicationDirPath());
    QCoreApplication::setLibraryPaths(paths);

    const bool smokeTest = QCoreApplication::arguments().contains(kSmokeTestSwitch);

    QTemporaryDir smokeDir;
    if (smokeTest) {
        if (!smokeDir.isValid()) {
            std::fprintf(stderr, "Cannot create a temporary data directory: %s\n",
                         qUtf8Printable(smokeDir.errorString()));
            return kExitNoSmokeDirectory;
        }
        qputenv("ORVO_PROFILE_DATA_DIR", smokeDir.path().toUtf8());
    }

    // Another instance runs: end quietly, before any setting is read or written.
    if (app.isRunning())
        return 0;

    QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon.ico")));

    Settings settings;
    if (smokeTest) {
        settings.autoStart = false;
        settings.checkUpdate = false;
    }
    settings.saveGeneral();

    languageEngine le(&settings);
    if (!le.loadLanguage(settings.language))
        return kExitNoLanguage;
    QObject::connect(&settings, &Settings::changeLanguage, &le, &languageEngine::changeLanguage);

    MngrSessions mngr(&settings, nullptr, kMaxSessionHistory);

    // The theme is applied before any window exists, so every widget starts in its colours.
    StyleEngine se;
    se.applyApplicationTheme(settings.theme);

    MainWindow window(&le, &se, &settings, &mngr, QGuiApplication::clipboard());
    if (settings.stayOnTop)
        window.setWindowFlags(window.windowFlags() | Qt::WindowStaysOnTopHint);
    window.show();

    // The profiles dialog opens on every start, after the general settings on the very first one.
    // Nothing opens in a smoke run.
    bool profileAccepted = false;
    if (!smokeTest) {
        if (!settings.existsFile())
            window.onClickSettingsBtn();
        profileAccepted = window.showConnectionsDialog();
    }
    window.settingsUpdate();
    QCoreApplication::setApplicationVersion(MainWindow::_version);

    // The proxy starts its network and monitor threads, and relays at once without capture when
    // the settings keep relaying while profiling is stopped.
    ProxyServer proxy(&settings, &mngr, &le);
    connectProxyToWindow(proxy, window);

    if (profileAccepted && settings.autoStart)
        window.onClickStartBtn();
    if (settings.checkUpdate)
        window.checkUpdates(false);

    if (smokeTest)
        QTimer::singleShot(500, &app, &QCoreApplication::quit);
    return QApplication::exec();
}

int main(int argc, char** argv)
{
    return qMain(argc, argv);
}
