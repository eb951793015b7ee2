// End to end with the real test servers: real clients run through the capture proxy, including a
// failing statement and a prepared (MariaDB) or extended-protocol (PostgreSQL) one; the session is
// saved from the session list, reopened from the archive panel, and every field of every
// statement equals what was captured.
#include "app/archivecontroller.h"
#include "app/sessionlistmodel.h"
#include "registry/mngrsessions.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/sessionwidget.h"
#include "support/archivefixture.h"
#include "support/archivepanel.h"
#include "support/livecapture.h"
#include "support/modaldriver.h"

#include <QAbstractButton>
#include <QProcess>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <memory>

class tst_ArchiveCapture : public QObject, private LiveCapture
{
    Q_OBJECT

    template<typename T>
    [[nodiscard]] T* child(const char* name) const
    {
        return f.window->findChild<T*>(QLatin1String(name));
    }

    void start(Engine engine)
    {
        startCapture(engine, [](Settings& settings) { settings.current()->statusCheck = false; });
    }

    // MariaDB through the proxy with Qt's own driver: a server-side prepared statement, a
    // statement that fails, a plain one.
    void runMariaDb()
    {
        const QString name = QStringLiteral("archive-capture");
        {
            QSqlDatabase db
                = TestServers::openMysql(name, QStringLiteral("127.0.0.1"), proxy->listeningPort());
            QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
            QSqlQuery prepared(db);
            QVERIFY(prepared.prepare(QStringLiteral("SELECT ? + 1 AS answer, 'é' AS accent")));
            prepared.addBindValue(41);
            QVERIFY2(prepared.exec(), qPrintable(prepared.lastError().text()));
            QVERIFY(prepared.next());
            QCOMPARE(prepared.value(0).toInt(), 42);
            QSqlQuery failing(db);
            QVERIFY(!failing.exec(QStringLiteral("SELECT * FROM no_such_table_for_archive")));
            QSqlQuery plain(db);
            QVERIFY(plain.exec(QStringLiteral("SELECT 'it''s', \"quoted\" FROM DUAL")));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    void runPostgres()
    {
        QProcess client;
        client.setProgram(QStringLiteral(TESSIVO_PG_CLIENT));
        client.setArguments(
            {QStringLiteral("pipeline"),
             QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3 "
                            "sslmode=disable")
                 .arg(QString::number(proxy->listeningPort()), server.user, server.database)});
        client.setProcessEnvironment(
            TestServers::clientEnvironment(Engine::PostgreSQL, server.password));
        QSignalSpy finished(&client, &QProcess::finished);
        client.start();
        QVERIFY(finished.wait(120000));
        QVERIFY2(client.exitCode() == 0, client.readAllStandardError().constData());
    }

    // Saves the one captured session once it ended, reopens it and compares.
    void saveReopenCompare(const QString& errorState, const QString& specialMode)
    {
        auto* table = child<QTableView>("tableSessions");
        auto* sessions = qobject_cast<SessionListModel*>(
            qobject_cast<QSortFilterProxyModel*>(table->model())->sourceModel());
        QTRY_COMPARE(sessions->rowCount(), 1);
        const auto id
            = SessionId(sessions->index(0, 0).data(SessionListModel::kSessionIdRole).toULongLong());
        QTRY_VERIFY(!f.mngr->checkActiveSession(id));
        QTRY_VERIFY(!sessions->index(0, 6).data(SessionListModel::kSessionStateRole).toBool());
        const SessionData* captured = f.mngr->sessionById(id);
        QVERIFY(captured);
        bool failed = false;
        bool special = false;
        for (const auto& q : captured->queries) {
            failed = failed || (q->error && q->sqlstate == errorState);
            special = special || q->mode == specialMode;
        }
        QVERIFY2(failed, "the failing statement was not captured");
        QVERIFY2(special, qPrintable(QStringLiteral("no statement captured as ") + specialMode));

        table->selectRow(0);
        QSignalSpy saved(f.window->archive(), &ArchiveController::sessionsSaved);
        child<QAbstractButton>("saveBtn")->click();
        QTRY_COMPARE(saved.count(), 1);
        QVERIFY(sessions->index(0, 9).data(SessionListModel::kSessionStateRole).toBool());
        child<QAbstractButton>("btnArhive")->click();
        ArchiveWidget* panel = f.window->archive()->panel();
        QVERIFY(panel);
        // The panel lists what the archive's reader answers, once it answers.
        QTRY_COMPARE(savedTable(panel)->rowCount(), 1);
        savedTable(panel)->selectRow(0);
        // No tab shows the captured session, so the archived copy opens in one.
        QSignalSpy opened(f.window->archive(), &ArchiveController::savedSessionsOpened);
        emit panel->clickOpenTab();
        QTRY_COMPARE(opened.count(), 1);
        auto* view = qobject_cast<SessionWidget*>(child<QTabWidget>("tabWidget")->currentWidget());
        QVERIFY(view);
        QCOMPARE(view->sessionId, id);
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(1));
        const SessionData* reopened = f.mngr->archivedData().begin()->first;
        QCOMPARE(reopened->queries.size(), captured->queries.size());
        QCOMPARE(archivetest::statementDifference(*captured, *reopened), QString());
        QCOMPARE(reopened->dbType, captured->dbType);
        QCOMPARE(reopened->captureStatus, captured->captureStatus);
        QCOMPARE(reopened->auth, captured->auth);
        QCOMPARE(reopened->authKnown, captured->authKnown);
        QCOMPARE(reopened->dbName, captured->dbName);
        QCOMPARE(reopened->totalRows, captured->totalRows);
        QCOMPARE(reopened->duration, captured->duration);

        // Reopening while the tab exists only brings it forward.
        child<QTabWidget>("tabWidget")->setCurrentWidget(panel);
        const int tabs = child<QTabWidget>("tabWidget")->count();
        emit panel->clickOpenTab();
        QCOMPARE(opened.count(), 2);
        QCOMPARE(child<QTabWidget>("tabWidget")->count(), tabs);
        QCOMPARE(child<QTabWidget>("tabWidget")->currentWidget(), view);
    }

private slots:
    void init() { failOnUnexpectedWarnings(); }

    void cleanup() { stopCapture(); }

    void mariaDb()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        start(Engine::MariaDB);
        runMariaDb();
        saveReopenCompare(QStringLiteral("42S02"), QStringLiteral("mysql-prepared"));
    }

    void postgres()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        start(Engine::PostgreSQL);
        runPostgres();
        saveReopenCompare(QStringLiteral("22P02"), QStringLiteral("extended"));
    }
};

QTEST_MAIN(tst_ArchiveCapture)
#include "tst_archivecapture.moc"
