// The main window with its real services (settings on a temporary data directory, the shipped
// language file, the theme engine and a session registry) and a capture driver that feeds the
// registry through real collectors.
#pragma once

#include "app/mainwindow.h"
#include "look/styleengine.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/capturedriver.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <functional>
#include <memory>

struct WindowFixture
{
    std::unique_ptr<QTemporaryDir> dataDir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    std::unique_ptr<StyleEngine> se;
    std::unique_ptr<MngrSessions> mngr;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<CaptureDriver> capture;
    // The language folder (empty: the one beside the program) and the language loaded first.
    QString languagesDirectory;
    QString language = QStringLiteral("english");

    // Builds everything; `tweak` changes the settings before the window reads them.
    [[nodiscard]] bool build(const std::function<void(Settings&)>& tweak = {})
    {
        QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
        QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
        dataDir = std::make_unique<QTemporaryDir>();
        if (!dataDir->isValid())
            return false;
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir->path()));
        settings = std::make_unique<Settings>();
        if (tweak)
            tweak(*settings);
        le = std::make_unique<languageEngine>(settings.get(), nullptr, languagesDirectory);
        if (!le->loadLanguage(language))
            return false;
        se = std::make_unique<StyleEngine>();
        mngr = std::make_unique<MngrSessions>(settings.get(), nullptr, 10000);
        window = std::make_unique<MainWindow>(le.get(), se.get(), settings.get(), mngr.get(),
                                              QGuiApplication::clipboard());
        capture = std::make_unique<CaptureDriver>(*mngr);
        return true;
    }

    void reset()
    {
        capture.reset();
        window.reset();
        mngr.reset();
        se.reset();
        le.reset();
        settings.reset();
        dataDir.reset();
        qunsetenv("ORVO_PROFILE_DATA_DIR");
    }
};
