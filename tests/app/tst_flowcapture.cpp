// Real clients through the capture proxy with the main window open (offscreen): what the client
// ran reaches the live flow, the session list and the TOP table.
#include "app/capturenotice.h"
#include "app/databasemonitorpage.h"
#include "app/flowpage.h"
#include "app/profilerstartwidget.h"
#include "app/proxywiring.h"
#include "app/sessionlistmodel.h"
#include "capture/capturebudget.h"
#include "capture/statementrecord.h"
#include "look/tablebuttondelegate.h"
#include "proxy/proxyserver.h"
#include "services/memorywatch.h"
#include "settings/languageengine.h"
#include "sqleditor/sqlwidget.h"
#include "support/livecapture.h"
#include "support/modaldriver.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <array>
#include <memory>

class tst_FlowCapture : public QObject, private LiveCapture
{
    Q_OBJECT

    template<class T = QWidget>
    [[nodiscard]] T* child(const char* name) const
    {
        return f.window->findChild<T*>(QLatin1String(name));
    }
    [[nodiscard]] QAbstractItemModel* sessions() const
    {
        return child<QTableView>("tableSessions")->model();
    }
    [[nodiscard]] FlowModel* flow() const { return f.window->flow()->model(); }
    [[nodiscard]] ProfilerStartWidget* startPage() const
    {
        return f.window->findChild<ProfilerStartWidget*>();
    }
    // The profiler tab shows the start page until the first statements are in the flow.
    [[nodiscard]] bool showsStartPage() const
    {
        return child<QStackedWidget>("profilerPageStack")->currentWidget() == startPage();
    }
    // The start page's notice on why a session could not be profiled.
    [[nodiscard]] QString startNotice() const
    {
        return startPage()->findChild<QLabel*>(QStringLiteral("profilerStartupNotice"))->text();
    }

    // Runs the mariadb client through the proxy; its exit code.
    [[nodiscard]] int mariadb(const QString& password, const QByteArray& script)
    {
        return run(QStringLiteral("mariadb"),
                   {QStringLiteral("--skip-ssl"), QStringLiteral("--protocol=tcp"),
                    QStringLiteral("-h127.0.0.1"),
                    QStringLiteral("-P%1").arg(proxy->listeningPort()),
                    QStringLiteral("-u%1").arg(server.user), QStringLiteral("-N"),
                    QStringLiteral("-B"), server.database},
                   script, TestServers::clientEnvironment(Engine::MariaDB, password));
    }

    // What the engine's command-line client printed for script run through the proxy, one
    // value a line; empty when it failed.
    [[nodiscard]] QByteArray client(Engine engine, const QByteArray& script)
    {
        QProcess process;
        setUpClient(engine, process);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start();
        process.write(script);
        process.closeWriteChannel();
        if (!finished.wait(kClientTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return {};
        return process.readAllStandardOutput();
    }

    // The engine's command-line client through the proxy, quiet, one value a line, not started.
    void setUpClient(Engine engine, QProcess& process) const
    {
        QProcessEnvironment env = TestServers::clientEnvironment(engine, server.password);
        if (engine == Engine::PostgreSQL) {
            env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
            process.setProgram(QStringLiteral("psql"));
            process.setArguments(
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                 QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                 QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3 sslmode=disable")
                     .arg(QString::number(proxy->listeningPort()), server.user, server.database)});
        } else {
            process.setProgram(QStringLiteral("mariadb"));
            process.setArguments({QStringLiteral("--skip-ssl"), QStringLiteral("--protocol=tcp"),
                                  QStringLiteral("-h127.0.0.1"),
                                  QStringLiteral("-P%1").arg(proxy->listeningPort()),
                                  QStringLiteral("-u%1").arg(server.user), QStringLiteral("-N"),
                                  QStringLiteral("-B"), server.database});
        }
        process.setProcessEnvironment(env);
    }

    // One row per engine of the test servers.
    static void engineRows()
    {
        QTest::addColumn<Engine>("engine");
        QTest::newRow("MariaDB") << Engine::MariaDB;
        QTest::newRow("PostgreSQL") << Engine::PostgreSQL;
    }

    // A memory watch whose readings the test sets: plenty of memory left until setShort().
    struct TestMemory
    {
        static constexpr qint64 kMiB = 1024 * 1024;
        static constexpr qint64 kGroup = 1536 * kMiB;
        MemoryReading now {300 * kMiB, kGroup, 1200 * kMiB};
        MemoryWatch watch {[this] { return now; }, [] { return qint64(0); }};

        void setShort()
        {
            now = {1400 * kMiB, kGroup, 100 * kMiB};
            watch.check();
        }
        void setPlenty()
        {
            now = {300 * kMiB, kGroup, 1200 * kMiB};
            watch.check();
        }
    };

    // start() with the window following `memory`, then memory short: new statements are not
    // kept.
    void startWithMemoryShort(Engine engine, TestMemory& memory)
    {
        f.memoryWatch = &memory.watch;
        start(engine);
        f.memoryWatch = nullptr;
        // As the program does: the relays read the watch's decision themselves.
        proxy->followKeeping(memory.watch.keepingFlag());
        memory.setShort();
    }

    // The window and the proxy on a profile for the engine's test server; profiling started.
    void start(Engine engine)
    {
        startCapture(engine, [](Settings& settings) {
            // The database monitor samples every second, so its pages fill within a test.
            settings.current()->statusCheck = true;
            settings.current()->statusPeriod = 1;
        });
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not)")));
    }

    void cleanup() { stopCapture(); }

    // A start that cannot open the listeners shows the listener's error over the window, and the
    // window returns to stopped.
    void failedStartIsShownAndTheWindowStops()
    {
        QTcpServer occupier;
        QVERIFY(occupier.listen(QHostAddress::LocalHost));
        QVERIFY(f.build([&occupier](Settings& settings) {
            settings.current()->profilerPort = occupier.serverPort();
        }));
        proxy = std::make_unique<ProxyServer>(f.settings.get(), f.mngr.get(), f.le.get());
        connectProxyToWindow(*proxy, *f.window);
        f.window->show();
        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, QStringLiteral("Error"),
                         QRegularExpression(QStringLiteral(".*address 127\\.0\\.0\\.1:%1 .*proxy "
                                                           "port in the connection profile.*")
                                                .arg(occupier.serverPort())));
        f.window->onClickStartBtn();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(!proxy->isRunning());
        QVERIFY(!child<QToolButton>("startBtn")->isChecked());
        QCOMPARE(child<QToolButton>("startBtn")->text(), QStringLiteral("Start"));
    }

    void encryptedPostgresSessionIsUnavailable()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        start(Engine::PostgreSQL);
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), server.password);
        env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
        psql.setProcessEnvironment(env);
        psql.setProgram(QStringLiteral("psql"));
        psql.setArguments(
            {QStringLiteral("-X"), QStringLiteral("-q"),
             QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3 sslmode=require")
                 .arg(QString::number(proxy->listeningPort()), server.user, server.database)});
        QSignalSpy finished(&psql, &QProcess::finished);
        psql.start();
        psql.write("SELECT 40 + 2;\n");
        psql.closeWriteChannel();
        QVERIFY(finished.wait(120000));
        QCOMPARE(psql.exitCode(), 0);

        QAbstractItemModel* sessions = this->sessions();
        QTRY_COMPARE(sessions->rowCount(), 1);
        QTRY_COMPARE(sessions->index(0, 1).data().toString(), QStringLiteral("unavailable"));
        const QString notice = f.le->profiles(QStringLiteral("pg_capture_unavailable"));
        QVERIFY(sessions->index(0, 4).data(Qt::ToolTipRole).toString().startsWith(notice));
        // Nothing was captured, so the start page stays and tells why.
        QCOMPARE(flow()->rowCount(), 0);
        const QString status = f.mngr->history().front()->captureStatus;
        QVERIFY(!status.isEmpty());
        QCOMPARE(startNotice(), captureNotice(*f.le, status));
        QVERIFY(showsStartPage());
    }

    // The stock mariadb client negotiates TLS with the test server: its session is listed as
    // unavailable with the reason, and the start page tells how to connect so it is profiled.
    void encryptedMysqlSessionIsUnavailable()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        start(Engine::MariaDB);
        QProcess client;
        client.setProgram(QStringLiteral("mariadb"));
        client.setArguments({QStringLiteral("--protocol=tcp"), QStringLiteral("-h127.0.0.1"),
                             QStringLiteral("-P%1").arg(proxy->listeningPort()),
                             QStringLiteral("-u%1").arg(server.user), QStringLiteral("-N"),
                             QStringLiteral("-B"), QStringLiteral("-e"),
                             QStringLiteral("SELECT 40 + 2"), server.database});
        client.setProcessEnvironment(
            TestServers::clientEnvironment(Engine::MariaDB, server.password));
        QSignalSpy finished(&client, &QProcess::finished);
        client.start();
        QVERIFY(finished.wait(120000));
        QCOMPARE(client.exitCode(), 0);
        QCOMPARE(client.readAllStandardOutput(), QByteArray("42\n"));

        QAbstractItemModel* sessions = this->sessions();
        QTRY_COMPARE(sessions->rowCount(), 1);
        QTRY_COMPARE(sessions->index(0, 1).data().toString(), QStringLiteral("unavailable"));
        const QString heading = f.le->profiles(QStringLiteral("mysql_capture_unavailable"));
        const QString reason = f.le->profiles(QStringLiteral("capture_stop_mysql_tls"));
        const QString tip = sessions->index(0, 4).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.startsWith(heading) && tip.contains(reason), qPrintable(tip));
        QCOMPARE(flow()->rowCount(), 0);
        QCOMPARE(f.mngr->history().front()->captureStatus, QStringLiteral("mysql-tls"));
        QVERIFY(showsStartPage());
        // The start page's notice: the heading, the reason and what to do.
        const QString notice = startNotice();
        QCOMPARE(notice, captureNotice(*f.le, QStringLiteral("mysql-tls")));
        QVERIFY2(notice.startsWith(heading) && notice.contains(reason)
                     && notice.contains(QLatin1String("--skip-ssl")),
                 qPrintable(notice));
    }

    // Every reason the MySQL analyser stops for has its text in the shipped language file.
    void everyStopReasonHasAText()
    {
        QVERIFY(f.build([](Settings&) {}));
        for (const CaptureStop stop :
             {CaptureStop::Tls, CaptureStop::LoginFailed, CaptureStop::Zstd,
              CaptureStop::BadCompressedFrame, CaptureStop::UnreadableHandshake,
              CaptureStop::OversizedLogin, CaptureStop::Replication, CaptureStop::TooMuchAhead}) {
            const QString key = captureStopKey(stop);
            QVERIFY2(f.le->profiles(key) != QLatin1String("no_translate"), qPrintable(key));
        }
        for (const char* key :
             {"mysql_capture_unavailable", "mysql_capture_advice", "pg_capture_advice"})
            QVERIFY2(f.le->profiles(QLatin1String(key)) != QLatin1String("no_translate"), key);
    }

    // The profile's proxy port is 0, so the system chose one: the start page shows the port the
    // proxy's listeners really opened on, and nothing once they are closed again.
    void startPageShowsTheProxysOwnPort()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        start(Engine::MariaDB);
        ProfilerStartWidget* page = startPage();
        auto* address = page->findChild<QLineEdit*>(QStringLiteral("profilerStartupAddress"));
        auto* copy = page->findChild<QPushButton*>(QStringLiteral("profilerStartupCopy"));
        auto* state = page->findChild<QLabel*>(QStringLiteral("profilerStartupState"));
        QCOMPARE(address->text(),
                 QStringLiteral("127.0.0.1:%1").arg(QString::number(proxy->listeningPort())));
        QVERIFY(copy->isEnabled());
        QVERIFY(state->text().endsWith(QLatin1String("Profiler running")));
        QCOMPARE(child<QStackedWidget>("profilerPageStack")->currentWidget(), page);

        f.window->onClickStartBtn(); // stop
        QCOMPARE(address->text(), QStringLiteral("Assigned when Profiler starts"));
        QVERIFY(!copy->isEnabled());
        QVERIFY(state->text().endsWith(QLatin1String("Profiler stopped")));
    }

    void wrongPasswordGivesAGreyFailedRow()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        start(Engine::MariaDB);
        QVERIFY(mariadb(QStringLiteral("not-the-password"), "SELECT 1;\n") != 0);
        QAbstractItemModel* sessions = this->sessions();
        QTRY_COMPARE(sessions->rowCount(), 1);
        QCOMPARE(sessions->index(0, 1).data().toString(), QStringLiteral("no"));
        // Finished once the connection has ended: every cell grey, one connection error.
        QTRY_COMPARE(child<QLabel>("erCon")->text(), QStringLiteral("1"));
        for (int column = 0; column < sessions->columnCount(); ++column)
            QCOMPARE(sessions->index(0, column).data(Qt::BackgroundRole).value<QBrush>().color(),
                     QColor(0xeeeeee));
        QVERIFY(sessions->index(0, 6).data().toString()
                != f.le->sessions(QStringLiteral("sess_performed_str")));
        QCOMPARE(flow()->rowCount(), 0);
    }

    void statementsOfAClientReachEveryTable()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        start(Engine::MariaDB);
        constexpr int kStatements = 200;
        QByteArray script;
        for (int i = 0; i < kStatements; ++i)
            script += "SELECT " + QByteArray::number(i % 10) + ";\n";
        QCOMPARE(mariadb(server.password, script), 0);

        QAbstractItemModel* sessions = this->sessions();
        QTRY_COMPARE(sessions->rowCount(), 1);
        QTRY_COMPARE(flow()->rowCount(), kStatements);
        // With statements in the flow the profiler tab shows its statistics.
        QCOMPARE(child<QStackedWidget>("profilerPageStack")->currentWidget(),
                 child("profilerStatisticsPage"));
        QCOMPARE(f.window->flow()->totals().queries, quint64(kStatements));
        QCOMPARE(child<QLabel>("queries")->text(), QString::number(kStatements));
        QCOMPARE(sessions->index(0, 1).data().toString(), QStringLiteral("yes"));
        QCOMPARE(sessions->index(0, 5).data().toString(), QString::number(kStatements));
        QCOMPARE(sessions->index(0, 7).data().toString(), QString::number(kStatements));
        QCOMPARE(sessions->index(0, 3).data().toString(), server.database);
        QCOMPARE(sessions->index(0, 4).data().toString(), server.user);
        // Every flow row is one statement of that session, in the order the client ran them.
        for (int r = 0; r < kStatements; ++r) {
            QCOMPARE(flow()->index(r, 0).data().toULongLong(), qulonglong(r + 1));
            QCOMPARE(flow()->index(r, 1).data().toString(),
                     sessions->index(0, 0).data().toString());
            QCOMPARE(flow()->index(r, 3).data(Qt::UserRole).toString(),
                     QStringLiteral("SELECT %1").arg(r % 10));
        }
        QTRY_VERIFY(sessions->index(0, 6).data().toString()
                    != f.le->sessions(QStringLiteral("sess_performed_str")));

        // The TOP: ten texts, twenty times each, all of the client's statements.
        // It is refreshed on its own beat, which may come between the statements of a text.
        QAbstractItemModel* top = child<QTableView>("tableTopQueries")->model();
        const auto topTotal = [top] {
            qint64 total = 0;
            for (int r = 0; r < top->rowCount(); ++r)
                total += top->index(r, 4).data().toLongLong();
            return total;
        };
        QTRY_COMPARE(top->rowCount(), 10);
        QTRY_COMPARE(topTotal(), qint64(kStatements));
        for (int r = 0; r < top->rowCount(); ++r) {
            QCOMPARE(top->index(r, 4).data().toLongLong(), kStatements / 10);
            QCOMPARE(top->index(r, 1).data().toString(), server.user);
            QCOMPARE(top->index(r, 3).data().toString(), server.database);
        }
        const auto* bars = qobject_cast<TableButtonDelegate*>(
            child<QTableView>("tableTopQueries")->itemDelegateForColumn(4));
        QTRY_COMPARE(bars->barMax, double(kStatements));
    }

    // Under a load test the kernel ended the program, the captured sessions and the clients
    // with it, once memory ran out. With the memory watch reading little left, real clients'
    // statements are relayed as ever (every answer comes back) but not kept: the session list and
    // the flow say how many; with memory given back they are kept again.
    void memoryShortRelaysWithoutKeeping_data() { engineRows(); }

    void memoryShortRelaysWithoutKeeping()
    {
        QFETCH(Engine, engine);
        TESSIVO_REQUIRE_SERVER(engine);
        TestMemory memory;
        startWithMemoryShort(engine, memory);
        QVERIFY(!f.mngr->keepsStatements());

        constexpr int kStatements = 50;
        QByteArray script;
        QByteArray expected;
        for (int i = 1; i <= kStatements; ++i) {
            script += "SELECT " + QByteArray::number(i) + " * 2;\n";
            expected += QByteArray::number(i * 2) + '\n';
        }
        QCOMPARE(client(engine, script), expected);
        QAbstractItemModel* sessions = this->sessions();
        QTRY_COMPARE(sessions->rowCount(), 1);
        const SessionId first = f.mngr->history().front()->id;
        QTRY_VERIFY(f.mngr->notKeptCount(first) >= quint64(kStatements));
        const quint64 notKept = f.mngr->notKeptCount(first);
        QCOMPARE(f.mngr->history().front()->queries.size(), std::size_t(0));
        QTRY_COMPARE(sessions->index(0, 5).data().toString(),
                     QStringLiteral("0 (+%1 not kept)").arg(notKept));
        auto* line = f.window->flow()->findChild<QLabel*>(QStringLiteral("lbFlowNotKept"));
        QTRY_COMPARE(
            line->text(),
            QStringLiteral("%1 statements relayed but not kept: memory was short").arg(notKept));
        QCOMPARE(flow()->rowCount(), 0);

        // Memory given back: the next client's statements are kept.
        memory.setPlenty();
        QVERIFY(f.mngr->keepsStatements());
        QCOMPARE(client(engine, script), expected);
        QTRY_COMPARE(sessions->rowCount(), 2);
        QTRY_VERIFY(flow()->rowCount() >= kStatements);
        const SessionData* second = f.mngr->history().back();
        QVERIFY(second->queries.size() >= std::size_t(kStatements));
        QCOMPARE(f.mngr->notKeptCount(second->id), 0u);
    }

    // Under a load test the window's thread was held busy for seconds (a session's tab opened)
    // while the relays went on queuing every statement to it, where no guard saw them, until the
    // kernel ended the program. With the window's thread held on purpose while a real client runs
    // three times the relays' budget through the proxy, every statement is relayed and answered;
    // no more than the budget waits for the window, the rest is counted as not kept, and the
    // window shows both once it answers again.
    void windowHeldBusyCountsStatementsNotKept_data() { engineRows(); }
    void windowHeldBusyCountsStatementsNotKept()
    {
        QFETCH(Engine, engine);
        TESSIVO_REQUIRE_SERVER(engine);
        start(engine);
        const QByteArray filler(64 * 1024, 'x');
        const int statements = int(3 * CaptureBudget::kMaxInFlightBytes / filler.size());
        QByteArray script;
        QByteArray expected;
        for (int i = 1; i <= statements; ++i) {
            script += "SELECT LENGTH('" + filler + "') + " + QByteArray::number(i) + ";\n";
            expected += QByteArray::number(filler.size() + i) + '\n';
        }
        QProcess process;
        setUpClient(engine, process);
        process.start();
        QVERIFY(process.waitForStarted());
        process.write(script);
        process.closeWriteChannel();
        // The window's thread is held here: nothing that lives on it runs until the client ended.
        QVERIFY(process.waitForFinished(kClientTimeoutMs));
        // What waits for the window: the budget, and at most one batch taken just below it.
        const qint64 waiting = proxy->networkSide()->captureBudget().inFlightBytes();
        QVERIFY2(waiting <= 2 * CaptureBudget::kMaxInFlightBytes,
                 qPrintable(QString::number(waiting)));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), expected);

        // The window answers again: every statement is kept or counted as not kept.
        QAbstractItemModel* sessions = this->sessions();
        QTRY_COMPARE(sessions->rowCount(), 1);
        const SessionId id = f.mngr->history().front()->id;
        const auto marked = [this] {
            qsizetype count = 0;
            for (const auto& query : f.mngr->history().front()->queries)
                count += query->query.utf8().contains(QByteArrayView("xxxxxxxx")) ? 1 : 0;
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(marked() + qsizetype(f.mngr->notKeptCount(id)),
                                  qsizetype(statements), 60000);
        QVERIFY(f.mngr->notKeptCount(id) > 0);
        QVERIFY(marked() > 0);
        QTRY_COMPARE(proxy->networkSide()->captureBudget().inFlightBytes(), qint64(0));
    }

    // Under a load test (two clients connected through the proxy, then one more that came and
    // went) "Clear all" went grey within two seconds and stayed so while the load ran, with
    // keeping stopped: the memory notice's advice to clear the list could not be followed. Real
    // clients now: the button stays on, the notice offers "Clear all", and that empties the list
    // while the clients still connected carry on and come back with their next statements.
    void clearAllWorksUnderALoad_data() { engineRows(); }
    void clearAllWorksUnderALoad()
    {
        QFETCH(Engine, engine);
        TESSIVO_REQUIRE_SERVER(engine);
        TestMemory memory;
        startWithMemoryShort(engine, memory);
        QVERIFY(!f.mngr->keepsStatements());

        // The load: two clients that stay connected, each having run a statement.
        std::array<QProcess, 2> load;
        for (QProcess& client : load) {
            setUpClient(engine, client);
            client.start();
            QVERIFY(client.waitForStarted());
            client.write("SELECT 1;\n");
        }
        // A check that fails leaves no client behind.
        const auto endLoad = qScopeGuard([&load] {
            for (QProcess& client : load) {
                if (client.state() != QProcess::NotRunning) {
                    client.kill();
                    client.waitForFinished();
                }
            }
        });
        QAbstractItemModel* sessions = this->sessions();
        QTRY_COMPARE(sessions->rowCount(), 2);
        auto* clear = child<QPushButton>("clearSessionsBtn");
        QVERIFY(clear->isEnabled());
        // One more comes and goes.
        QCOMPARE(client(engine, "SELECT 1;\n"), QByteArray("1\n"));
        QTRY_COMPARE(sessions->rowCount(), 3);
        const auto ended = [sessions] {
            int count = 0;
            for (int r = 0; r < sessions->rowCount(); ++r)
                count += sessions->index(r, SessionListModel::kElapsedColumn)
                             .data(SessionListModel::kSessionStateRole)
                             .toBool()
                    ? 0
                    : 1;
            return count;
        };
        QTRY_COMPARE(ended(), 1);
        QVERIFY(clear->isEnabled());

        // The notice names saving (the one that ended) and clearing, and offers both.
        memory.watch.check();
        auto* notice = child<QWidget>("memoryNotice");
        QVERIFY(notice->isVisible());
        const auto noticeText
            = [notice] { return notice->findChild<QLabel*>(QStringLiteral("noticeText"))->text(); };
        const QString advice
            = languageEngine::text(f.le->errorTexts, QStringLiteral("memory_save_clear_str"));
        QVERIFY2(noticeText().endsWith(advice), qPrintable(noticeText()));
        auto* clearFromNotice = notice->findChild<QPushButton*>(QStringLiteral("noticeClearAll"));
        QVERIFY(clearFromNotice && clearFromNotice->isVisible());
        clearFromNotice->click();
        QCOMPARE(sessions->rowCount(), 0);
        QVERIFY(!clear->isEnabled());

        // The clients still connected carry on: every answer comes back, and their sessions come
        // back to the list under their ids, to be cleared again.
        for (QProcess& client : load)
            client.write("SELECT 2;\n");
        QTRY_COMPARE(sessions->rowCount(), 2);
        QVERIFY(clear->isEnabled());
        memory.watch.check();
        const QString clearOnly
            = languageEngine::text(f.le->errorTexts, QStringLiteral("memory_clear_str"));
        QVERIFY2(noticeText().endsWith(clearOnly), qPrintable(noticeText()));
        QVERIFY(!notice->findChild<QPushButton*>(QStringLiteral("noticeShowSessions")));
        // The proxy runs on this thread: the clients end while the event loop runs.
        for (QProcess& client : load) {
            QSignalSpy finished(&client, &QProcess::finished);
            client.closeWriteChannel();
            QVERIFY(finished.wait(kClientTimeoutMs));
            QCOMPARE(client.exitCode(), 0);
            QCOMPARE(client.readAllStandardOutput(), QByteArray("1\n2\n"));
        }
    }

    // A double click on a statement TOP row opens a new SQL editor tab that runs the row's
    // statement at once in the row's database; each double click opens a tab of its own.
    void doubleClickOnATopRowRunsItInTheEditor_data()
    {
        QTest::addColumn<bool>("monitor");
        QTest::newRow("profiler TOP") << false;
        QTest::newRow("monitor TOP") << true;
    }
    void doubleClickOnATopRowRunsItInTheEditor()
    {
        QFETCH(bool, monitor);
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        start(Engine::MariaDB);
        const QString sql = monitor ? QStringLiteral("SELECT 'from the monitor', DATABASE()")
                                    : QStringLiteral("SELECT 'from the top', DATABASE()");
        QTableView* view = child<QTableView>(monitor ? "tableTopQueriesDb" : "tableTopQueries");
        if (monitor) {
            // A row as the monitor writes it: rank, user, highlighted text, database, count, text.
            QList<QStandardItem*> row;
            for (const QString& cell :
                 {QStringLiteral("1"), server.user, f.window->toHighlightText(sql), server.database,
                  QStringLiteral("1"), sql})
                row << new QStandardItem(cell);
            f.mngr->monitorQueriesModel()->appendRow(row);
        } else {
            QCOMPARE(mariadb(server.password, sql.toUtf8() + ";\n"), 0);
            QTRY_COMPARE(view->model()->rowCount(), 1);
            QCOMPARE(view->model()->index(0, 3).data().toString(), server.database);
        }
        // The monitor's samples go on re-ranking its TOP meanwhile: the row is looked up anew
        // before each click.
        const auto rowOfSql = [&] {
            for (int r = 0; r < view->model()->rowCount(); ++r) {
                if (view->model()->index(r, 5).data().toString() == sql)
                    return r;
            }
            return -1;
        };

        auto* tabs = child<QTabWidget>("tabWidget");
        for (int click = 1; click <= 2; ++click) {
            const int row = rowOfSql();
            QVERIFY(row >= 0);
            const int before = tabs->count();
            emit view->doubleClicked(view->model()->index(row, 2));
            QCOMPARE(tabs->count(), before + 1);
            auto* editor = qobject_cast<SqlWidget*>(tabs->currentWidget());
            QVERIFY(editor);
            QSignalSpy finished(editor, &SqlWidget::operationFinished);
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
            auto* log = editor->findChild<QTableWidget*>(QStringLiteral("tableLog"));
            QVERIFY(log && log->item(0, 1) && log->item(0, 2));
            QCOMPARE(log->item(0, 1)->text(), QStringLiteral("yes"));
            QCOMPARE(log->item(0, 2)->text(), sql);
            QWidget* page = editor->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->widget(0);
            QVERIFY(page);
            auto* result = qobject_cast<QTableView*>(page);
            if (!result)
                result = page->findChild<QTableView*>();
            QVERIFY(result && result->model());
            QCOMPARE(result->model()->index(0, 0).data().toString(),
                     sql.section(QLatin1Char('\''), 1, 1));
            QCOMPARE(result->model()->index(0, 1).data().toString(), server.database);
        }
    }

    // The monitor samples the MariaDB server while profiling runs: the monitor page shows its
    // uptime, the average rate and the server's version.
    void monitorFillsTheMariadbStatistics()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        start(Engine::MariaDB);
        const QLabel* upFor = child<QLabel>("statUptime");
        const QLabel* average = child<QLabel>("statAvg");
        const QLabel* version = child<QLabel>("lbDbVersion");
        const QRegularExpression uptime(QStringLiteral("^\\d+d \\d\\d:\\d\\d:\\d\\d$"));
        QTRY_VERIFY_WITH_TIMEOUT(uptime.match(upFor->text()).hasMatch(), 20000);
        bool number = false;
        QLocale::system().toDouble(average->text(), &number);
        QVERIFY2(number, qPrintable(average->text()));
        QVERIFY2(version->toolTip().contains(QLatin1String("MariaDB")),
                 qPrintable(version->toolTip()));
        QVERIFY(version->text() != f.le->statistics(QStringLiteral("stat_nodata_str")));
    }

    // A PostgreSQL client busy in pg_sleep shows in the monitor page's process list.
    void postgresSleepShowsInTheProcesses()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        start(Engine::PostgreSQL);
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), server.password);
        psql.setProcessEnvironment(env);
        psql.start(
            QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"),
             QStringLiteral("host=%1 port=%2 user=%3 dbname=%4")
                 .arg(server.host, QString::number(server.port), server.user, server.database),
             QStringLiteral("-c"), QStringLiteral("SELECT pg_sleep(6) AS tessivo_nap")});
        QVERIFY(psql.waitForStarted());
        QStandardItemModel* processes
            = f.window->findChild<DatabaseMonitorPage*>()->processesModel();
        const auto sleeping = [processes] {
            for (int r = 0; r < processes->rowCount(); ++r) {
                if (processes->index(r, processes->columnCount() - 1)
                        .data(Qt::ToolTipRole)
                        .toString()
                        .contains(QLatin1String("tessivo_nap")))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sleeping(), 15000);
        QVERIFY(psql.waitForFinished(30000));
        QCOMPARE(psql.exitCode(), 0);
    }
};

QTEST_MAIN(tst_FlowCapture)
#include "tst_flowcapture.moc"
