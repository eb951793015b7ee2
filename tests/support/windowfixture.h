// The main window with its real services (settings on a temporary data directory, the shipped
// language file, the theme engine, a session registry, the statement highlighter and a thread
// registry) and a capture driver that feeds the registry through real collectors.
#pragma once

#include "app/mainwindow.h"
#include "services/workerthreads.h"
#include "support/capturedriver.h"
#include "support/servicesfixture.h"

#include <functional>
#include <memory>

struct WindowFixture : ServicesFixture
{
    // What the window's views leave running is stopped and waited for when the window has gone,
    // as main() does.
    std::unique_ptr<WorkerThreads> workers;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<CaptureDriver> capture;
    // How long the window's archive waits for another connection's lock: a test of a lock that
    // is never let go makes these short rather than wait out the program's own.
    ArchiveTimeouts archiveTimeouts;
    // Statements the window's archive copies out of the registry per pass of the event loop: a
    // test of what happens between passes makes it small rather than capture many sessions' worth.
    qsizetype archiveCopySlice = kArchiveCopySlice;

    // Builds everything; `tweak` changes the settings before the window reads them.
    [[nodiscard]] bool build(const std::function<void(Settings&)>& tweak = {})
    {
        if (!buildServices(tweak))
            return false;
        buildWindow();
        capture = std::make_unique<CaptureDriver>(*mngr);
        return true;
    }

    // The window alone, over services already built (buildServices).
    void buildWindow()
    {
        workers = std::make_unique<WorkerThreads>();
        window = std::make_unique<MainWindow>(windowServices(), nullptr, archiveTimeouts,
                                              archiveCopySlice);
    }

    // The services the window was given, for views built beside it.
    [[nodiscard]] AppServices windowServices() const
    {
        AppServices all = services();
        all.workers = workers.get();
        return all;
    }

    void reset()
    {
        capture.reset();
        window.reset();
        workers.reset();
        resetServices();
    }
};
