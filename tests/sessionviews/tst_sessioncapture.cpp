// Real clients through the capture proxy with the session's tab open from its first moment: what
// the live appends built equals, row for row and value for value, a fresh full load of the same
// session.
#include "app/tabwidget.h"
#include "sessions/sessiondata.h"
#include "sessionviews/sessionwidget.h"
#include "support/livecapture.h"
#include "ui_sessionwidget.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class tst_SessionCapture : public QObject, private LiveCapture
{
    Q_OBJECT

    // The window (opening every new session's tab at once) and the proxy on the engine's test
    // server; profiling started.
    void start(Engine engine)
    {
        startCapture(engine, [](Settings& settings) { settings.autoOpenNewSession = true; });
    }

    // The one session's open view once it shows every captured statement, compared with a view
    // that loads the same data afresh.
    void compareWithAFullLoad(int atLeast)
    {
        QTRY_COMPARE(f.mngr->history.size(), std::size_t(1));
        SessionData* data = f.mngr->history.front();
        QTRY_VERIFY(int(data->queries.size()) >= atLeast);
        const int index = f.window->sessionTabIndex(data->id);
        QVERIFY(index >= 0);
        auto* tabs = f.window->findChild<TabWidget*>(QStringLiteral("tabWidget"));
        auto* live = qobject_cast<SessionWidget*>(tabs->widget(index));
        QTRY_COMPARE(live->queryModel->rowCount(), int(data->queries.size()));
        QTRY_VERIFY(!live->percentRefresh.isActive());

        SessionWidget fresh(f.windowServices(), data);
        fresh.loadQueries();
        const QAbstractItemModel* a = live->queryModel;
        const QAbstractItemModel* b = fresh.queryModel;
        QCOMPARE(a->rowCount(), b->rowCount());
        QCOMPARE(a->columnCount(), b->columnCount());
        // Tooltips are left out: the live append writes them in a form of its own.
        const QList<int> roles = {Qt::DisplayRole,       Qt::EditRole,       Qt::UserRole,
                                  Qt::TextAlignmentRole, Qt::ForegroundRole, Qt::BackgroundRole};
        for (int r = 0; r < a->rowCount(); ++r) {
            for (int c = 0; c < a->columnCount(); ++c) {
                for (const int role : roles) {
                    const QVariant x = a->index(r, c).data(role);
                    const QVariant y = b->index(r, c).data(role);
                    QVERIFY2(x == y,
                             qPrintable(QStringLiteral("row %1 column %2 role %3: %4 / %5")
                                            .arg(r)
                                            .arg(c)
                                            .arg(role)
                                            .arg(x.toString(), y.toString())));
                }
            }
        }
        QCOMPARE(live->plotter.points(), fresh.plotter.points());
        QCOMPARE(live->ui->statQuery->text(), fresh.ui->statQuery->text());
        QCOMPARE(live->ui->statRows->text(), fresh.ui->statRows->text());
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not)")));
    }

    void cleanup() { stopCapture(); }

    void mariadbSession()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        start(Engine::MariaDB);
        constexpr int kStatements = 200;
        QByteArray script;
        for (int i = 0; i < kStatements; ++i) {
            if (i == 50)
                script += "SELECT * FROM no_such_table_here;\n";
            else if (i % 7 == 0)
                script += "SELECT " + QByteArray::number(i) + ",\n  'a;b' AS \"x\";\n";
            else
                script += "SELECT " + QByteArray::number(i % 10) + ";\n";
        }
        // With --force the client goes on past the failing statement.
        const int code = run(QStringLiteral("mariadb"),
                             {QStringLiteral("--skip-ssl"), QStringLiteral("--protocol=tcp"),
                              QStringLiteral("--force"), QStringLiteral("-h127.0.0.1"),
                              QStringLiteral("-P%1").arg(proxy->listenPort),
                              QStringLiteral("-u%1").arg(server.user),
                              QStringLiteral("-p%1").arg(server.password), QStringLiteral("-N"),
                              QStringLiteral("-B"), server.database},
                             script);
        QVERIFY2(code == 0 || code == 1, qPrintable(QString::number(code)));
        compareWithAFullLoad(kStatements);
        const SessionData* data = f.mngr->history.front();
        QVERIFY(std::any_of(data->queries.cbegin(), data->queries.cend(),
                            [](const auto& q) { return q->error; }));
    }

    void postgresSession()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        start(Engine::PostgreSQL);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), server.password);
        env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
        env.insert(QStringLiteral("PGSSLMODE"), QStringLiteral("disable"));
        // Extended protocol: the first statement's Bind fails, the second runs.
        QCOMPARE(run(QCoreApplication::applicationDirPath() + QStringLiteral("/pgclient"),
                     {QStringLiteral("pipeline"),
                      QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3 sslmode=disable")
                          .arg(QString::number(proxy->listenPort), server.user, server.database)},
                     {}, env),
                 0);
        compareWithAFullLoad(2);
        const SessionData* data = f.mngr->history.front();
        QCOMPARE(data->queries.size(), std::size_t(2));
        QVERIFY(data->queries[0]->error);
        QVERIFY(!data->queries[0]->sqlstate.isEmpty());
        QVERIFY(!data->queries[1]->error);
    }
};

QTEST_MAIN(tst_SessionCapture)
#include "tst_sessioncapture.moc"
