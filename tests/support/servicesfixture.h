// The program's services without a window: settings on a temporary data directory, the shipped
// language file, the theme engine, a session registry and a statement highlighter, built and torn
// down in the order the program uses. Pages and controllers under test take services() as the
// window would hand them on.
#pragma once

#include "look/styleengine.h"
#include "registry/mngrsessions.h"
#include "services/appservices.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/statementhighlighter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <functional>
#include <memory>

struct ServicesFixture
{
    std::unique_ptr<QTemporaryDir> dataDir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    std::unique_ptr<StyleEngine> se;
    std::unique_ptr<MngrSessions> mngr;
    std::unique_ptr<StatementHighlighter> highlighter;
    // The memory watch handed on, when a test gives one (it outlives what is built here).
    MemoryWatch* memoryWatch = nullptr;
    // The language folder (empty: the one beside the program) and the language loaded first.
    QString languagesDirectory;
    QString language = QStringLiteral("english");

    // `tweak` changes the settings before anything reads them.
    [[nodiscard]] bool buildServices(const std::function<void(Settings&)>& tweak = {})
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
        highlighter = std::make_unique<StatementHighlighter>();
        return true;
    }

    // No thread registry: what a test starts, it ends.
    [[nodiscard]] AppServices services() const
    {
        return AppServices {
            le.get(),          se.get(), settings.get(), mngr.get(), QGuiApplication::clipboard(),
            highlighter.get(), nullptr,  memoryWatch};
    }

    void resetServices()
    {
        highlighter.reset();
        mngr.reset();
        se.reset();
        le.reset();
        settings.reset();
        dataDir.reset();
        qunsetenv("ORVO_PROFILE_DATA_DIR");
    }
};
