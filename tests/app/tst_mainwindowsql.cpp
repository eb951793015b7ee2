// Captured statements opened in an SQL editor tab from the flow, a session tab and the two TOP
// tables, against the real test servers. One click on a captured UPDATE ran it again and changed
// the stored row: a statement that only reads still runs at once, one that may change data opens
// without running and the tab says so, until the user's own click on Execute.
#include "app/mainwindow.h"
#include "capture/pgevent.h"
#include "sessionviews/sessionwidget.h"
#include "settings/databaseconnection.h"
#include "sqleditor/sqlwidget.h"
#include "support/modaldriver.h"
#include "support/testservers.h"
#include "support/windowfixture.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QUuid>

namespace {

// Replies of the test servers come within this.
constexpr int kReplyTimeoutMs = 20000;

const QString kEmail = QStringLiteral("ann@example.org");
const QString kUpdate
    = QStringLiteral("UPDATE held_customers SET email=CONCAT(email,'x') WHERE id=3");
const QString kSelect = QStringLiteral("SELECT email FROM held_customers WHERE id=3");

// Where the statement is opened from.
enum class Path {
    FlowExecute, // the flow page's "Open in SQL editor"
    FlowExplain, // the flow page's "Explain"
    SessionButton, // a session tab's "Open in SQL editor"
    SessionRow, // a double click on a statement of a session tab
    SessionExplain, // a session tab's "Explain"
    Top, // a double click on the profiler's TOP
    MonitorTop, // a double click on the database monitor's statement TOP
};

// A connection of the test's own to the test server, for the fixture table.
class Direct
{
public:
    explicit Direct(Engine server)
        : name(QStringLiteral("direct-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        const Profile profile = TestServers::profile(server);
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        QString error;
        const bool configured = configureDatabase(db, profile, &error);
        // A MySQL/MariaDB profile names no database; the editor sends "USE" for its own.
        db.setDatabaseName(TestServers::server(server).database);
        if (!configured || !db.open())
            qWarning("cannot open the test server: %s %s", qPrintable(error),
                     qPrintable(db.lastError().text()));
    }
    ~Direct() { QSqlDatabase::removeDatabase(name); }

    [[nodiscard]] bool exec(const QString& sql) const
    {
        QSqlQuery q(QSqlDatabase::database(name));
        if (q.exec(sql))
            return true;
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }
    [[nodiscard]] QString email() const
    {
        QSqlQuery q(QSqlDatabase::database(name));
        if (!q.exec(kSelect) || !q.next())
            return QStringLiteral("<none>");
        return q.value(0).toString();
    }

private:
    QString name;
};

template<typename T>
T* child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

} // namespace

class tst_MainWindowSql : public QObject
{
    Q_OBJECT

    WindowFixture f;

    // One connection of the profile's engine with one captured statement, in the test database.
    void capture(Engine server, const QString& sql)
    {
        const QString db = TestServers::server(server).database;
        if (server == Engine::MariaDB) {
            f.capture->open(QStringLiteral("a"), QStringLiteral("app"), db);
            CapturedStatement statement;
            statement.sql = sql;
            f.capture->query(QStringLiteral("a"), statement);
            return;
        }
        const QDateTime started
            = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.250Z"), Qt::ISODateWithMs);
        f.mngr->postgresEvent({7, started, PgLogin {QStringLiteral("app"), db, {}, true, {}}});
        PgStatement statement;
        statement.record.sql = sql.toUtf8();
        statement.record.mode = QStringLiteral("simple-batch");
        f.mngr->postgresEvent({7, started, statement});
    }

    [[nodiscard]] QTableView* view(const char* name) const
    {
        return child<QTableView>(f.window.get(), name);
    }

    // The flow's only row made current.
    void selectFlowRow()
    {
        QTableView* flow = view("flowTable");
        QTRY_COMPARE(flow->model()->rowCount(), 1);
        flow->selectionModel()->setCurrentIndex(flow->model()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect
                                                    | QItemSelectionModel::Rows);
    }

    // The session tab of the captured connection, opened from the flow, with its row current.
    SessionWidget* openSessionTab()
    {
        selectFlowRow();
        QTableView* flow = view("flowTable");
        emit flow->doubleClicked(flow->model()->index(0, 3));
        auto* session = f.window->findChild<SessionWidget*>();
        if (!session)
            return nullptr;
        auto* rows = child<QTableView>(session, "tableQueries");
        rows->selectionModel()->setCurrentIndex(rows->model()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect
                                                    | QItemSelectionModel::Rows);
        return session;
    }

    // The table the captured statements read and change, with its one row as it starts.
    static void fillTable(const Direct& direct)
    {
        QVERIFY(direct.exec(QStringLiteral("DROP TABLE IF EXISTS held_customers")));
        QVERIFY(direct.exec(QStringLiteral(
            "CREATE TABLE held_customers (id INT PRIMARY KEY, email VARCHAR(100))")));
        QVERIFY(
            direct.exec(QStringLiteral("INSERT INTO held_customers VALUES (3, '%1')").arg(kEmail)));
    }

    // Opens the captured statement in an editor tab along path.
    void open(Path path)
    {
        switch (path) {
        case Path::FlowExecute:
        case Path::FlowExplain:
            selectFlowRow();
            child<QPushButton>(f.window.get(),
                               path == Path::FlowExecute ? "btnExecute" : "btnExplay")
                ->click();
            break;
        case Path::SessionButton:
        case Path::SessionRow:
        case Path::SessionExplain: {
            SessionWidget* session = openSessionTab();
            QVERIFY(session);
            if (path == Path::SessionRow) {
                auto* rows = child<QTableView>(session, "tableQueries");
                emit rows->doubleClicked(rows->currentIndex());
            } else {
                child<QPushButton>(session, path == Path::SessionButton ? "btnToSql" : "btnExplay")
                    ->click();
            }
            break;
        }
        case Path::Top:
        case Path::MonitorTop: {
            QTableView* top = view(path == Path::Top ? "tableTopQueries" : "tableTopQueriesDb");
            QTRY_COMPARE(top->model()->rowCount(), 1);
            emit top->doubleClicked(top->model()->index(0, 2));
            break;
        }
        }
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QMetaObject::connectSlotsByName")));
    }

    void cleanup() { f.reset(); }

    void capturedStatementRunsOnlyWhenItReads_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("path");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("runs");
        const auto row
            = [](const char* name, Engine server, Path path, const QString& sql, bool runs) {
                  QTest::newRow(name) << int(server) << int(path) << sql << runs;
              };
        const QString analyze = QStringLiteral("ANALYZE ") + kUpdate;
        const QString explainAnalyze = QStringLiteral("EXPLAIN ANALYZE ") + kUpdate;
        row("MariaDB, flow, update", Engine::MariaDB, Path::FlowExecute, kUpdate, false);
        row("MariaDB, flow, select", Engine::MariaDB, Path::FlowExecute, kSelect, true);
        row("MariaDB, flow, analyze update", Engine::MariaDB, Path::FlowExecute, analyze, false);
        row("MariaDB, flow explain, update", Engine::MariaDB, Path::FlowExplain, kUpdate, true);
        row("MariaDB, flow explain, analyze update", Engine::MariaDB, Path::FlowExplain, analyze,
            false);
        row("MariaDB, session tab, update", Engine::MariaDB, Path::SessionButton, kUpdate, false);
        row("MariaDB, session tab, select", Engine::MariaDB, Path::SessionButton, kSelect, true);
        row("MariaDB, session row, update", Engine::MariaDB, Path::SessionRow, kUpdate, false);
        row("MariaDB, session explain, analyze update", Engine::MariaDB, Path::SessionExplain,
            analyze, false);
        row("MariaDB, TOP, update", Engine::MariaDB, Path::Top, kUpdate, false);
        row("MariaDB, TOP, select", Engine::MariaDB, Path::Top, kSelect, true);
        row("MariaDB, monitor TOP, update", Engine::MariaDB, Path::MonitorTop, kUpdate, false);
        row("MariaDB, monitor TOP, select", Engine::MariaDB, Path::MonitorTop, kSelect, true);
        row("PostgreSQL, flow, update", Engine::PostgreSQL, Path::FlowExecute, kUpdate, false);
        row("PostgreSQL, flow, select", Engine::PostgreSQL, Path::FlowExecute, kSelect, true);
        row("PostgreSQL, flow, explain analyze update", Engine::PostgreSQL, Path::FlowExecute,
            explainAnalyze, false);
        row("PostgreSQL, flow explain, update", Engine::PostgreSQL, Path::FlowExplain, kUpdate,
            true);
        row("PostgreSQL, session tab, update", Engine::PostgreSQL, Path::SessionButton, kUpdate,
            false);
        row("PostgreSQL, TOP, update", Engine::PostgreSQL, Path::Top, kUpdate, false);
    }

    void capturedStatementRunsOnlyWhenItReads()
    {
        QFETCH(int, server);
        QFETCH(int, path);
        QFETCH(QString, sql);
        QFETCH(bool, runs);
        const auto engine = Engine(server);
        const auto from = Path(path);
        TESSIVO_REQUIRE_SERVER(engine);
        const Direct direct(engine);
        fillTable(direct);

        QVERIFY(f.build([engine](Settings& settings) {
            if (settings.current())
                *settings.current() = TestServers::profile(engine);
        }));
        f.window->onClickStartBtn();
        if (from == Path::MonitorTop)
            f.mngr->addTopQueryDb(sql, TestServers::server(engine).database, QStringLiteral("app"));
        else
            capture(engine, sql);

        open(from);
        auto* editor = f.window->findChild<SqlWidget*>();
        QVERIFY(editor);
        QSignalSpy finished(editor, &SqlWidget::operationFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        auto* notice = child<QLabel>(editor, "sqlHeldNotice");
        QVERIFY(notice);
        auto* log = child<QTableWidget>(editor, "tableLog");
        auto* results = child<QTabWidget>(editor, "tabWidget");
        QCOMPARE(direct.email(), kEmail);
        const bool explain = from == Path::FlowExplain || from == Path::SessionExplain;
        if (runs) {
            QVERIFY(notice->isHidden());
            QVERIFY(results->count() > 0);
            if (!explain)
                QCOMPARE(log->item(0, 1)->text(), QStringLiteral("yes"));
            return;
        }
        // Nothing was sent: no log row, no result, and the line says why and what runs it.
        QVERIFY(notice->isVisibleTo(editor));
        QCOMPARE(log->rowCount(), 0);
        QCOMPARE(results->count(), 0);
        QVERIFY2(notice->text().contains(QLatin1String("may change data")),
                 qPrintable(notice->text()));
        QVERIFY2(notice->text().contains(explain ? QLatin1String("Explain")
                                                 : QLatin1String("Execute runs it")),
                 qPrintable(notice->text()));
        if (explain)
            return;

        // The user's own Execute runs it.
        child<QPushButton>(editor, "btnExecute")->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kReplyTimeoutMs);
        QVERIFY(notice->isHidden());
        QCOMPARE(log->item(0, 1)->text(), QStringLiteral("yes"));
        QCOMPARE(direct.email(), kEmail + QLatin1Char('x'));
    }

    // A captured UPDATE explained from the flow ran nothing, and then the tab's EXPLAIN ANALYZE
    // ran it without a word. The button asks first now, and "No" leaves the row as it was.
    void analyzeAfterTheFlowsExplainAsksFirst()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        const Direct direct(Engine::PostgreSQL);
        fillTable(direct);
        QVERIFY(f.build([](Settings& settings) {
            if (settings.current())
                *settings.current() = TestServers::profile(Engine::PostgreSQL);
        }));
        f.window->onClickStartBtn();
        capture(Engine::PostgreSQL, kUpdate);
        open(Path::FlowExplain);
        auto* editor = f.window->findChild<SqlWidget*>();
        QVERIFY(editor);
        QSignalSpy finished(editor, &SqlWidget::operationFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReplyTimeoutMs);
        QCOMPARE(direct.email(), kEmail);

        auto* analyze = child<QPushButton>(editor, "btnAnalyze");
        ModalDriver driver;
        driver.expectBox(QMessageBox::Question, analyze->text(),
                         QRegularExpression(QStringLiteral(".* may change data\\. .*")),
                         QMessageBox::No);
        analyze->click();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(analyze->isEnabled()); // nothing was sent
        QCOMPARE(direct.email(), kEmail);
    }

    void cleanupTestCase()
    {
        for (const Engine server : {Engine::MariaDB, Engine::PostgreSQL}) {
            QString reason;
            if (TestServers::available(server, &reason))
                (void)Direct(server).exec(QStringLiteral("DROP TABLE IF EXISTS held_customers"));
        }
    }
};

QTEST_MAIN(tst_MainWindowSql)
#include "tst_mainwindowsql.moc"
