// The main window with its real services (settings on a temporary data directory, the shipped
// language file, the theme engine and a session registry) and a capture driver that feeds the
// registry through real collectors.
#pragma once

#include "app/mainwindow.h"
#include "support/capturedriver.h"
#include "support/servicesfixture.h"

#include <QGuiApplication>

#include <functional>
#include <memory>

struct WindowFixture : ServicesFixture
{
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<CaptureDriver> capture;

    // Builds everything; `tweak` changes the settings before the window reads them. The window
    // makes its own highlighter and thread registry, as one given none does.
    [[nodiscard]] bool build(const std::function<void(Settings&)>& tweak = {})
    {
        if (!buildServices(tweak))
            return false;
        window = std::make_unique<MainWindow>(le.get(), se.get(), settings.get(), mngr.get(),
                                              QGuiApplication::clipboard());
        capture = std::make_unique<CaptureDriver>(*mngr);
        return true;
    }

    void reset()
    {
        capture.reset();
        window.reset();
        resetServices();
    }
};
