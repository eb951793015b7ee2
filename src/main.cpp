#include "app/mainwindow.h"
#include "app/singleapplication.h"
#include "look/styleengine.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

int qMain(int argc, char** argv)
{
    SingleApplication app(argc, argv);
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());

    const bool smokeTest = QCoreApplication::arguments().contains(QStringLiteral("--smoke-test"));
    std::unique_ptr<QTemporaryDir> smokeDir;
    if (smokeTest) {
        smokeDir = std::make_unique<QTemporaryDir>();
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(smokeDir->path()));
    }
    // Another instance of this program runs: end quietly, before any setting is read or written.
    if (app.isRunning())
        return 0;

    QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon.ico")));

    auto settings = std::make_unique<Settings>();
    if (smokeTest) {
        settings->autoStart = false;
        settings->checkUpdate = false;
    }
    settings->saveGeneral();

    auto le = std::make_unique<languageEngine>(settings.get());
    if (!le->loadLanguage(settings->language))
        return 15;
    QObject::connect(settings.get(), &Settings::changeLanguage, le.get(),
                     &languageEngine::changeLanguage);

    // The theme is applied before any window exists, so every widget starts in its colours.
    auto se = std::make_unique<StyleEngine>();
    se->applyApplicationTheme(settings->theme);

    auto window = std::make_unique<MainWindow>(le.get(), se.get(), settings.get(), nullptr,
                                               QGuiApplication::clipboard());
    window->show();

    if (smokeTest)
        QTimer::singleShot(500, &app, &QCoreApplication::quit);
    const int code = QApplication::exec();
    settings->saveGeneral();
    window.reset();
    se.reset();
    le.reset();
    settings.reset();
    return code;
}

int main(int argc, char** argv)
{
    return qMain(argc, argv);
}
