// Real clients through the capture proxy with the session's tab open from its first moment: what
// the live appends built equals, row for row and value for value, a fresh full load of the same
// session.
#include "app/tabwidget.h"
#include "look/statisticlabel.h"
#include "sessions/sessiondata.h"
#include "sessionviews/plotter.h"
#include "sessionviews/sessionquerymodel.h"
#include "sessionviews/sessionwidget.h"
#include "support/livecapture.h"

#include <QAbstractProxyModel>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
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

    // The statement rows of a session view, as its table shows them before sorting.
    static const QAbstractItemModel* rowsOf(const SessionWidget* view)
    {
        const QAbstractItemModel* shown
            = view->findChild<QTableView*>(QStringLiteral("tableQueries"))->model();
        while (auto* proxy = qobject_cast<const QAbstractProxyModel*>(shown))
            shown = proxy->sourceModel();
        return shown;
    }

    // Every cell of the rows in each role, row by row. Tooltips are left out: the live append
    // writes them in a form of its own.
    static QVariantList cells(const QAbstractItemModel* model)
    {
        const QList<int> roles = {Qt::DisplayRole,       Qt::EditRole,       Qt::UserRole,
                                  Qt::TextAlignmentRole, Qt::ForegroundRole, Qt::BackgroundRole};
        QVariantList out;
        for (int r = 0; r < model->rowCount(); ++r) {
            for (int c = 0; c < model->columnCount(); ++c) {
                for (const int role : roles)
                    out << model->index(r, c).data(role);
            }
        }
        return out;
    }

    // The one session's open view once it shows every captured statement, compared with a view
    // that loads the same data afresh.
    void compareWithAFullLoad(int atLeast)
    {
        QTRY_COMPARE(f.mngr->history().size(), std::size_t(1));
        SessionData* data = f.mngr->history().front();
        QTRY_VERIFY(int(data->queries.size()) >= atLeast);
        const int index = f.window->sessionTabIndex(data->id);
        QVERIFY(index >= 0);
        auto* tabs = f.window->findChild<TabWidget*>(QStringLiteral("tabWidget"));
        auto* live = qobject_cast<SessionWidget*>(tabs->widget(index));
        QTRY_COMPARE(rowsOf(live)->rowCount(), int(data->queries.size()));

        SessionWidget fresh(f.windowServices(), data);
        fresh.loadQueries();
        // What a statement cell shows depends on the width its column has.
        auto* freshRows
            = qobject_cast<SessionQueryModel*>(const_cast<QAbstractItemModel*>(rowsOf(&fresh)));
        const auto* liveRows = qobject_cast<const SessionQueryModel*>(rowsOf(live));
        QVERIFY(freshRows && liveRows);
        freshRows->setCellChars(liveRows->cellChars());
        QCOMPARE(rowsOf(live)->columnCount(), rowsOf(&fresh)->columnCount());
        // The live view's shares of the total time settle on a timer of their own, and so do its
        // graph and statistics.
        QTRY_COMPARE(cells(rowsOf(live)), cells(rowsOf(&fresh)));
        QTRY_COMPARE(live->findChild<Plotter*>()->points(), fresh.findChild<Plotter*>()->points());
        // The whole statistic: what a line shows of it depends on the width the tab has.
        for (const char* line : {"statQuery", "statRows"})
            QTRY_COMPARE(live->findChild<StatisticLabel*>(QLatin1String(line))->statistic(),
                         fresh.findChild<StatisticLabel*>(QLatin1String(line))->statistic());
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
        const int code
            = run(QStringLiteral("mariadb"),
                  {QStringLiteral("--skip-ssl"), QStringLiteral("--protocol=tcp"),
                   QStringLiteral("--force"), QStringLiteral("-h127.0.0.1"),
                   QStringLiteral("-P%1").arg(proxy->listeningPort()),
                   QStringLiteral("-u%1").arg(server.user), QStringLiteral("-N"),
                   QStringLiteral("-B"), server.database},
                  script, TestServers::clientEnvironment(Engine::MariaDB, server.password));
        QVERIFY2(code == 0 || code == 1, qPrintable(QString::number(code)));
        compareWithAFullLoad(kStatements);
        const SessionData* data = f.mngr->history().front();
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
        QCOMPARE(
            run(QCoreApplication::applicationDirPath() + QStringLiteral("/pgclient"),
                {QStringLiteral("pipeline"),
                 QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3 sslmode=disable")
                     .arg(QString::number(proxy->listeningPort()), server.user, server.database)},
                {}, env),
            0);
        compareWithAFullLoad(2);
        const SessionData* data = f.mngr->history().front();
        QCOMPARE(data->queries.size(), std::size_t(2));
        QVERIFY(data->queries[0]->error);
        QVERIFY(!data->queries[0]->sqlstate.isEmpty());
        QVERIFY(!data->queries[1]->error);
    }
};

QTEST_MAIN(tst_SessionCapture)
#include "tst_sessioncapture.moc"
