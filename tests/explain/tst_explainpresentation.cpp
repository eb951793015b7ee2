#include "explain/explainfixture.h"
#include "explain/responseexplainwidget.h"
#include "explain/responsevexplainwidget.h"
#include "services/workerthreads.h"
#include "settings/settings.h"
#include "sqleditor/sqlwidget.h"

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

// Explain from an editor tab against the test servers: the MySQL/MariaDB plan tab with its Visual,
// Table and JSON pages, and the PostgreSQL plan tree.
class tst_ExplainPresentation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
        settings = std::make_unique<Settings>();
    }

    void mysqlPlans_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("visual");

        QTest::newRow("two-table join") << "SELECT a.v FROM explain_pres_a a JOIN explain_pres_b b "
                                           "ON b.id = a.v"
                                        << true;
        QTest::newRow("no tables") << "SELECT 1" << false;
    }

    void mysqlPlans()
    {
        QFETCH(QString, sql);
        QFETCH(bool, visual);
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        {
            LiveConnection c(Engine::MariaDB);
            QVERIFY(c.db().isOpen());
            for (const char* t : {"explain_pres_a", "explain_pres_b"}) {
                QVERIFY(c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INT PRIMARY KEY, "
                                              "v INT) ENGINE=MyISAM")
                                   .arg(QLatin1String(t))));
                QVERIFY(c.exec(QStringLiteral("REPLACE INTO %1 SELECT seq, seq FROM seq_1_to_20")
                                   .arg(QLatin1String(t))));
            }
        }
        QTabWidget* results = explain(Engine::MariaDB, sql);
        QVERIFY(results);
        QCOMPARE(results->count(), 1);
        auto* plan = qobject_cast<QTabWidget*>(results->widget(0));
        QVERIFY(plan);
        QCOMPARE(plan->count(), 3);
        QCOMPARE(plan->tabText(0), QStringLiteral("Visual"));
        QCOMPARE(plan->tabText(1), QStringLiteral("Table"));
        QCOMPARE(plan->tabText(2), QStringLiteral("JSON"));
        QCOMPARE(plan->isTabEnabled(0), visual);
        QCOMPARE(plan->currentIndex(), visual ? 0 : 1);
        QCOMPARE(plan->tabToolTip(0).isEmpty(), visual);
        QVERIFY(qobject_cast<ResponseExplainWidget*>(plan->widget(1)));
        auto* json = qobject_cast<QPlainTextEdit*>(plan->widget(2));
        QVERIFY(json);
        QVERIFY(json->toPlainText().contains(QStringLiteral("\"query_block\"")));
    }

    void postgresPlan()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        QTabWidget* results = explain(Engine::PostgreSQL, QStringLiteral("SELECT 1"));
        QVERIFY(results);
        QCOMPARE(results->count(), 1);
        auto* tree = qobject_cast<ResponseVExplainWidget*>(results->widget(0));
        QVERIFY(tree);
        QVERIFY(tree->tree()->topLevelItemCount() == 1);
    }

    void cleanup() { tab.reset(); }

    void cleanupTestCase()
    {
        if (!TestServers::server(Engine::MariaDB).host.isEmpty()) {
            LiveConnection c(Engine::MariaDB);
            if (c.db().isOpen())
                (void)c.exec(QStringLiteral("DROP TABLE IF EXISTS explain_pres_a, explain_pres_b"));
        }
        tab.reset();
        settings.reset();
        (void)services.workers->stopAll(WorkerThreads::kShutdownWaitMs);
    }

private:
    // A new editor tab on the engine's test server explains sql; the result area once it holds
    // a tab, or null.
    QTabWidget* explain(Engine engine, const QString& sql)
    {
        auto* profile = new Profile(TestServers::profile(engine));
        settings->profiles.append(profile);
        settings->currentProfile = int(settings->profiles.size() - 1);
        AppServices s = services.services();
        s.settings = settings.get();
        tab = std::make_unique<SqlWidget>(s, 1, sql, nullptr);
        if (engine == Engine::MariaDB)
            tab->setDbName(TestServers::server(engine).database);
        tab->on_btnExplain_clicked();
        auto* results = tab->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        if (!results)
            return nullptr;
        return QTest::qWaitFor([results] { return results->count() > 0; }, 20000) ? results
                                                                                  : nullptr;
    }

    QTemporaryDir dataDir;
    std::unique_ptr<Settings> settings;
    ExplainServices services;
    std::unique_ptr<SqlWidget> tab;
};

QTEST_MAIN(tst_ExplainPresentation)
#include "tst_explainpresentation.moc"
