// Real clients through the capture proxy into the main window: the window with its real services
// (WindowFixture) and a ProxyServer wired to it as main() wires them, on a profile for one of the
// test servers. A test class takes it as a second base after QObject and calls startCapture() from
// its test functions and stopCapture() from cleanup().
#pragma once

#include "app/proxywiring.h"
#include "proxy/proxyserver.h"
#include "settings/settings.h"
#include "support/testservers.h"
#include "support/windowfixture.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

class LiveCapture
{
protected:
    // A client run through the proxy ends within this.
    static constexpr int kClientTimeoutMs = 120000;

    TestServer server;
    WindowFixture f;
    std::unique_ptr<ProxyServer> proxy;

    // The window and the proxy on a profile for the engine's test server, the proxy on a port the
    // system chose (read back from proxy->listeningPort()); `tweak` changes the settings further
    // before the window reads them. Profiling is started.
    void startCapture(Engine engine, const std::function<void(Settings&)>& tweak = {})
    {
        server = TestServers::server(engine);
        QVERIFY(f.build([engine, &tweak](Settings& settings) {
            const Profile test = TestServers::profile(engine);
            Profile* profile = settings.current();
            profile->dbType = test.dbType;
            profile->host = test.host;
            profile->port = test.port;
            profile->user = test.user;
            profile->password = test.password;
            profile->profilerPort = 0;
            if (tweak)
                tweak(settings);
        }));
        proxy = std::make_unique<ProxyServer>(f.settings.get(), f.mngr.get(), f.le.get());
        connectProxyToWindow(*proxy, *f.window);
        f.window->show();
        f.window->onClickStartBtn();
        QVERIFY(proxy->isRunning());
        QVERIFY(proxy->listeningPort() != 0);
    }

    void stopCapture()
    {
        proxy.reset();
        f.reset();
    }

    // Runs a client without blocking the event loop (the proxy and the window live on it); its
    // exit code, or -1 when it crashed or did not end in time.
    static int run(const QString& program, const QStringList& args, const QByteArray& input,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(env);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(program, args);
        process.write(input);
        process.closeWriteChannel();
        if (!finished.wait(kClientTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};
