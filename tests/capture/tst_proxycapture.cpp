// Real clients through the capture proxy against the test MariaDB server: what the registry
// receives is compared with what the server itself logged for that connection (its general log,
// kept in the table mysql.general_log by the test servers, which only the administrator reads: it
// holds every account's statements).

#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "sessions/sessiondata.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/testservers.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

struct Captured
{
    QString sql;
    QString mode;
    QString sqlstate;
    bool error = false;
    quint32 rows = 0;
};

struct ClientRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Lines of a server's general log for one connection: command type and argument.
using LogLines = QList<QPair<QString, QString>>;

// The general log's argument column is a MEDIUMTEXT.
constexpr qsizetype kLogColumnBytes = 16 * 1024 * 1024 - 1;

} // namespace

class tst_ProxyCapture : public QObject
{
    Q_OBJECT

    TestServer server;
    QTemporaryDir dataDir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    std::unique_ptr<MngrSessions> mngr;
    std::unique_ptr<ProxyServer> proxy;
    QList<unsigned long> added;
    QList<unsigned long> closed;

    // The administrator's connection, on the server's socket: switches the general log on and
    // reads it.
    [[nodiscard]] static QSqlDatabase admin()
    {
        const QString name = QStringLiteral("admin");
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name);
        QSqlDatabase db = TestServers::openMysqlAdmin(name);
        if (!db.isOpen())
            qWarning("administrator's connection: %s", qPrintable(db.lastError().text()));
        return db;
    }

    // A direct connection to the server (not through the proxy) for set-up.
    [[nodiscard]] QSqlDatabase direct()
    {
        const QString name = QStringLiteral("direct");
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name);
        QSqlDatabase db = TestServers::openMysql(name, server.host, server.port);
        if (!db.isOpen())
            qWarning("direct connection: %s", qPrintable(db.lastError().text()));
        return db;
    }

    [[nodiscard]] bool exec(const QString& sql)
    {
        QSqlQuery query(direct());
        if (!query.exec(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            return false;
        }
        return true;
    }

    [[nodiscard]] LogLines generalLog(qint64 threadId)
    {
        LogLines lines;
        QSqlQuery query(admin());
        query.prepare(QStringLiteral("SELECT command_type, CONVERT(argument USING utf8mb4) FROM "
                                     "mysql.general_log WHERE thread_id = ?"));
        query.addBindValue(threadId);
        if (!query.exec())
            qWarning("general log: %s", qPrintable(query.lastError().text()));
        while (query.next())
            lines.append({query.value(0).toString(), query.value(1).toString()});
        return lines;
    }

    // Runs a client program to its end without blocking the event loop; a MariaDB client (the
    // mariadb program, sysbench, mariadbclient) logs in with `password` (the test account's when
    // null), which it finds in its environment.
    [[nodiscard]] ClientRun run(const QString& program, const QStringList& arguments,
                                const QByteArray& input = QByteArray(),
                                const QString& password = QString())
    {
        QProcess process;
        process.setProcessEnvironment(TestServers::clientEnvironment(
            Engine::MariaDB, password.isNull() ? server.password : password));
        process.setProgram(program);
        process.setArguments(arguments);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start();
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
        ClientRun result;
        if (!finished.wait(120000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    [[nodiscard]] QStringList cliArguments(const QStringList& extra) const
    {
        return QStringList {QStringLiteral("--skip-ssl"),
                            QStringLiteral("--protocol=tcp"),
                            QStringLiteral("-h127.0.0.1"),
                            QStringLiteral("-P%1").arg(proxy->listeningPort()),
                            QStringLiteral("-u%1").arg(server.user),
                            QStringLiteral("-N"),
                            QStringLiteral("-B"),
                            server.database}
        + extra;
    }

    // Waits until every session announced since `from` has closed; their ids.
    [[nodiscard]] QList<unsigned long> closedSince(qsizetype from, qsizetype expected)
    {
        if (!QTest::qWaitFor([&] { return added.size() - from >= expected; }, 30000))
            return {};
        const QList<unsigned long> ids = added.mid(from);
        if (!QTest::qWaitFor(
                [&] {
                    return std::all_of(ids.begin(), ids.end(),
                                       [&](unsigned long id) { return closed.contains(id); });
                },
                30000))
            return {};
        return ids;
    }

    [[nodiscard]] QList<Captured> capturedOf(unsigned long id) const
    {
        QList<Captured> out;
        const SessionData* data = mngr->sessionById(id);
        if (!data)
            return out;
        for (const auto& q : data->queries)
            out.append({q->query.toString(), q->mode, q->sqlstate, q->error, q->rows});
        return out;
    }

    // The statements the server logged for a connection, as it received them.
    [[nodiscard]] static QStringList statementsOf(const LogLines& log)
    {
        QStringList out;
        for (const auto& [type, argument] : log)
            if (type == QLatin1String("Query") || type == QLatin1String("Execute"))
                out.append(argument);
        return out;
    }

    [[nodiscard]] static QStringList texts(const QList<Captured>& captured)
    {
        QStringList out;
        for (const Captured& c : captured)
            out.append(c.sql);
        return out;
    }

private slots:
    void initTestCase()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        server = TestServers::server(Engine::MariaDB);
        QVERIFY(dataDir.isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
        QVERIFY(direct().isOpen());
        QVERIFY(admin().isOpen());
        QSqlQuery on(admin());
        QVERIFY2(on.exec(QStringLiteral("SET GLOBAL general_log = 1")),
                 qPrintable(on.lastError().text()));

        settings = std::make_unique<Settings>();
        Profile* profile = settings->current();
        profile->dbType = Engine::MariaDB;
        profile->host = server.host;
        profile->port = server.port;
        profile->profilerPort = 0;
        // No credentials here: the database monitor would only fail to log in.
        profile->statusCheck = false;
        le = std::make_unique<languageEngine>(settings.get());
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
        mngr = std::make_unique<MngrSessions>(settings.get(), nullptr, 100000);
        connect(mngr.get(), &MngrSessions::addSession, this,
                [this](unsigned long id) { added.append(id); });
        connect(mngr.get(), &MngrSessions::closeSession, this,
                [this](unsigned long id) { closed.append(id); });
        proxy = std::make_unique<ProxyServer>(settings.get(), mngr.get(), le.get());
        proxy->startProxy();
        QVERIFY(proxy->isRunning());
        // The per-type counters are read by the tests, not by the activity ticks.
        proxy->findChild<QTimer*>(QStringLiteral("activityTimer"))->stop();
    }

    void cleanupTestCase()
    {
        proxy.reset();
        mngr.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("direct"));
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    }

    void cliStatementsMatchTheServerLog_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("failures");
        const QByteArray basic = "SELECT 1;\n"
                                 "SELECT 'two', 2.5, NULL;\n"
                                 "SELECT seq FROM seq_1_to_1000;\n"
                                 "SELECT * FROM no_such_table_here;\n"
                                 "SELECT 'after the error';\n";
        QTest::newRow("plain") << QStringList() << basic << 1;
        QTest::newRow("compressed") << QStringList {QStringLiteral("--compress")} << basic << 1;
        QTest::newRow("call with two result sets")
            << QStringList() << QByteArray("CALL tessivo_proxy_two_results();\nSELECT 'next';\n")
            << 0;
        QTest::newRow("20 MiB statement")
            << QStringList {QStringLiteral("--max-allowed-packet=64M")}
            << QByteArray("SELECT LENGTH('" + QByteArray(20 * 1024 * 1024, 'x') + "');\n") << 0;
        QTest::newRow("20 MiB statement, compressed")
            << QStringList {QStringLiteral("--max-allowed-packet=64M"),
                            QStringLiteral("--compress")}
            << QByteArray("SELECT LENGTH('" + QByteArray(20 * 1024 * 1024, 'y') + "');\n") << 0;
    }

    void cliStatementsMatchTheServerLog()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, script);
        QFETCH(int, failures);
        QVERIFY(exec(QStringLiteral("DROP PROCEDURE IF EXISTS tessivo_proxy_two_results")));
        QVERIFY(exec(QStringLiteral("CREATE PROCEDURE tessivo_proxy_two_results() BEGIN "
                                    "SELECT 1; SELECT 2, 3; END")));

        const qsizetype from = added.size();
        // The connection's id comes first, so the server's log for it can be found.
        const ClientRun client = run(QStringLiteral("mariadb"),
                                     cliArguments(options + QStringList {QStringLiteral("-f")}),
                                     "SELECT CONNECTION_ID();\n" + script);
        QVERIFY2(client.exitCode >= 0, client.err.constData());
        const qint64 threadId = client.out.split('\n').value(0).toLongLong();
        QVERIFY2(threadId > 0, client.out.left(200).constData());

        const QList<unsigned long> ids = closedSince(from, 1);
        QCOMPARE(ids.size(), 1);
        const SessionData* data = mngr->sessionById(ids.first());
        QVERIFY(data);
        QVERIFY(data->auth);
        QCOMPARE(data->userName, server.user);
        QCOMPARE(data->dbName, server.database);
        QVERIFY(data->duration.isValid());
        const QList<Captured> captured = capturedOf(ids.first());
        const QStringList logged = statementsOf(generalLog(threadId));
        // The log's column holds at most 16 MiB of a statement; the capture holds all of it.
        QCOMPARE(captured.size(), logged.size());
        for (qsizetype i = 0; i < logged.size(); ++i) {
            if (logged.at(i).toUtf8().size() == kLogColumnBytes)
                QVERIFY(captured.at(i).sql.startsWith(logged.at(i)));
            else
                QCOMPARE(captured.at(i).sql, logged.at(i));
        }
        // The last statement whole, however long.
        const QByteArray body = script.chopped(2);
        const qsizetype cut = body.lastIndexOf(";\n");
        QCOMPARE(captured.last().sql.toUtf8(), cut < 0 ? body : body.mid(cut + 2));
        int errors = 0;
        for (const Captured& c : captured) {
            QCOMPARE(c.mode, QStringLiteral("simple"));
            errors += c.error;
            if (c.error)
                QCOMPARE(c.sqlstate, QStringLiteral("42S02"));
        }
        QCOMPARE(errors, failures);
        if (script.startsWith("SELECT 1;"))
            QCOMPARE(captured.value(3).rows, 1000u);
    }

    // Statement bytes are decoded by the character set the client chose at login until it sends
    // SET NAMES.
    void statementTextFollowsTheLoginCharacterSet_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QString>("text");
        QTest::newRow("latin1") << QStringLiteral("latin1") << QByteArray("SELECT 'caf\xe9'")
                                << QStringLiteral("SELECT 'caf\u00e9'");
        QTest::newRow("cp1251") << QStringLiteral("cp1251") << QByteArray("SELECT '\xe4\xe0'")
                                << QStringLiteral("SELECT '\u0434\u0430'");
        QTest::newRow("utf8mb4") << QStringLiteral("utf8mb4") << QByteArray("SELECT 'caf\xc3\xa9'")
                                 << QStringLiteral("SELECT 'caf\u00e9'");
    }

    void statementTextFollowsTheLoginCharacterSet()
    {
        QFETCH(QString, charset);
        QFETCH(QByteArray, statement);
        QFETCH(QString, text);
        const qsizetype from = added.size();
        const ClientRun client
            = run(QStringLiteral("mariadb"),
                  cliArguments({QStringLiteral("--default-character-set=%1").arg(charset)}),
                  statement + ";\n");
        QVERIFY2(client.exitCode == 0, client.err.constData());
        const QList<unsigned long> ids = closedSince(from, 1);
        QCOMPARE(ids.size(), 1);
        const QList<Captured> captured = capturedOf(ids.first());
        QVERIFY(!captured.isEmpty());
        QCOMPARE(captured.last().sql, text);
    }

    void wrongPasswordIsAFailedLogin()
    {
        const qsizetype from = added.size();
        const ClientRun client
            = run(QStringLiteral("mariadb"),
                  cliArguments({QStringLiteral("-e"), QStringLiteral("SELECT 1")}), QByteArray(),
                  QStringLiteral("not-the-password"));
        QCOMPARE(client.exitCode, 1);
        QVERIFY2(client.err.contains("28000"), client.err.constData());
        const QList<unsigned long> ids = closedSince(from, 1);
        QCOMPARE(ids.size(), 1);
        const SessionData* data = mngr->sessionById(ids.first());
        QVERIFY(data);
        QVERIFY(!data->auth);
        QCOMPARE(data->userName, server.user);
        QCOMPARE(data->queries.size(), 0u);
    }

    void cClientStatementsMatchTheServerLog_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("cursor") << QStringLiteral("cursor")
                                << QStringList {QStringLiteral("SELECT seq FROM seq_1_to_100")};
        QTest::newRow("long data") << QStringLiteral("longdata") << QStringList();
        QTest::newRow("change user") << QStringLiteral("changeuser")
                                     << QStringList {QStringLiteral("SELECT 'before change'"),
                                                     QStringLiteral("SELECT 'after change'")};
        QTest::newRow("execute direct")
            << QStringLiteral("direct") << QStringList {QStringLiteral("SELECT 41 + 1")};
    }

    void cClientStatementsMatchTheServerLog()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, expected);
        const qsizetype from = added.size();
        const ClientRun client
            = run(QStringLiteral(TESSIVO_MARIADB_CLIENT),
                  {QStringLiteral("127.0.0.1"), QString::number(proxy->listeningPort()),
                   server.user, server.database, scenario});
        QVERIFY2(client.exitCode == 0, client.err.constData());
        const qint64 threadId = client.out.split('\n').value(0).mid(7).toLongLong();
        QVERIFY(threadId > 0);
        const QList<unsigned long> ids = closedSince(from, 1);
        QCOMPARE(ids.size(), 1);
        const QList<Captured> captured = capturedOf(ids.first());
        const QStringList logged = statementsOf(generalLog(threadId));
        QCOMPARE(captured.size(), logged.size());
        if (!expected.isEmpty())
            QCOMPARE(texts(captured), expected);
        for (const Captured& c : captured)
            QVERIFY2(!c.error, qPrintable(c.sql));
        if (scenario == QLatin1String("cursor")) {
            QCOMPARE(captured.first().mode, QStringLiteral("mysql-prepared"));
            QCOMPARE(captured.first().rows, 100u);
        }
        if (scenario == QLatin1String("longdata")) {
            QCOMPARE(captured.size(), 1);
            QVERIFY(captured.first().mode.startsWith(QStringLiteral("mysql-prepared")));
        }
    }

    // Prepares the server refuses are recorded with their text, error and SQLSTATE, though the
    // server never runs them; an accepted prepare records once per execute, as before.
    void refusedPreparesAreRecorded()
    {
        const qsizetype from = added.size();
        const ClientRun client
            = run(QStringLiteral(TESSIVO_MARIADB_CLIENT),
                  {QStringLiteral("127.0.0.1"), QString::number(proxy->listeningPort()),
                   server.user, server.database, QStringLiteral("refusedprepare")});
        QVERIFY2(client.exitCode == 0, client.err.constData());
        QVERIFY2(client.out.contains("refused 42S02\nrefused 42000\n"), client.out.constData());
        const QList<unsigned long> ids = closedSince(from, 1);
        QCOMPARE(ids.size(), 1);
        const QList<Captured> captured = capturedOf(ids.first());
        QCOMPARE(texts(captured),
                 (QStringList {QStringLiteral("SELECT * FROM tessivo_no_such_table WHERE id = ?"),
                               QStringLiteral("SELEC ?"), QStringLiteral("SELECT 1"),
                               QStringLiteral("SELECT 2")}));
        const QStringList states {QStringLiteral("42S02"), QStringLiteral("42000"), QString(),
                                  QString()};
        for (qsizetype i = 0; i < captured.size(); ++i) {
            QCOMPARE(captured.at(i).error, i < 2);
            QCOMPARE(captured.at(i).sqlstate, states.at(i));
            QCOMPARE(captured.at(i).mode, QStringLiteral("mysql-prepared"));
        }
        QCOMPARE(captured.at(0).rows, 0u);
    }

    // QMYSQL's prepared query the server refuses is recorded the same way.
    void qmysqlRefusedPrepareIsRecorded()
    {
        const qsizetype from = added.size();
        {
            QSqlDatabase db = TestServers::openMysql(
                QStringLiteral("refused"), QStringLiteral("127.0.0.1"), proxy->listeningPort());
            QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            QVERIFY(!query.prepare(
                QStringLiteral("SELECT * FROM tessivo_missing_table_too WHERE id = ?")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("refused"));
        const QList<unsigned long> ids = closedSince(from, 1);
        QCOMPARE(ids.size(), 1);
        // The driver sets its character set first; the prepare is the connection's last statement.
        const QList<Captured> captured = capturedOf(ids.first());
        QVERIFY(!captured.isEmpty());
        QCOMPARE(captured.last().sql,
                 QStringLiteral("SELECT * FROM tessivo_missing_table_too WHERE id = ?"));
        QVERIFY(captured.last().error);
        QCOMPARE(captured.last().sqlstate, QStringLiteral("42S02"));
        QCOMPARE(captured.last().mode, QStringLiteral("mysql-prepared"));
    }

    // The stock client asks for TLS by default: such a session is listed as unavailable, with
    // its traffic relayed (the client gets its result); with --skip-ssl it is captured as ever.
    void defaultClientIsListedAsUnavailable_data()
    {
        QTest::addColumn<bool>("skipSsl");
        QTest::newRow("default (tls)") << false;
        QTest::newRow("--skip-ssl") << true;
    }
    void defaultClientIsListedAsUnavailable()
    {
        QFETCH(bool, skipSsl);
        const qsizetype from = added.size();
        QStringList arguments {QStringLiteral("--protocol=tcp"),
                               QStringLiteral("-h127.0.0.1"),
                               QStringLiteral("-P%1").arg(proxy->listeningPort()),
                               QStringLiteral("-u%1").arg(server.user),
                               QStringLiteral("-N"),
                               QStringLiteral("-B"),
                               QStringLiteral("-e"),
                               QStringLiteral("SHOW STATUS LIKE 'Ssl_cipher'"),
                               server.database};
        if (skipSsl)
            arguments.prepend(QStringLiteral("--skip-ssl"));
        const ClientRun client = run(QStringLiteral("mariadb"), arguments);
        QVERIFY2(client.exitCode == 0, client.err.constData());
        const QByteArray cipher
            = client.out.trimmed().mid(QByteArray("Ssl_cipher").size()).trimmed();
        QCOMPARE(cipher.isEmpty(), skipSsl);
        const QList<unsigned long> ids = closedSince(from, 1);
        QCOMPARE(ids.size(), 1);
        const SessionData* data = mngr->sessionById(ids.first());
        QVERIFY(data);
        QCOMPARE(data->captureStatus, skipSsl ? QString() : QStringLiteral("mysql-tls"));
        QCOMPARE(data->userName, skipSsl ? server.user : QString());
        QCOMPARE(data->queries.size(), skipSsl ? 1u : 0u);
    }

    void qmysqlPreparedStatementsBindEveryType()
    {
        QVERIFY(exec(QStringLiteral("DROP TABLE IF EXISTS tessivo_proxy_types")));
        QVERIFY(exec(QStringLiteral(
            "CREATE TABLE tessivo_proxy_types (i INT, b BIGINT, d DOUBLE, s VARCHAR(50), "
            "bl BLOB, dt DATE, tm TIME, ts DATETIME, n INT NULL, f BOOL)")));
        const qsizetype from = added.size();
        qint64 threadId = 0;
        {
            QSqlDatabase db
                = TestServers::openMysql(QStringLiteral("through-proxy"),
                                         QStringLiteral("127.0.0.1"), proxy->listeningPort());
            QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
            QSqlQuery id(db);
            QVERIFY(id.exec(QStringLiteral("SELECT CONNECTION_ID()")) && id.next());
            threadId = id.value(0).toLongLong();
            QSqlQuery query(db);
            QVERIFY(query.prepare(QStringLiteral(
                "INSERT INTO tessivo_proxy_types VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")));
            query.addBindValue(42);
            query.addBindValue(qint64(-9000000000));
            query.addBindValue(2.5);
            query.addBindValue(QStringLiteral("it's text"));
            query.addBindValue(QByteArray("\x00\x01\xff", 3));
            query.addBindValue(QDate(2024, 2, 29));
            query.addBindValue(QTime(13, 14, 15));
            query.addBindValue(QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15)));
            query.addBindValue(QVariant(QMetaType::fromType<int>()));
            query.addBindValue(true);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            QSqlQuery select(db);
            QVERIFY(
                select.prepare(QStringLiteral("SELECT s, b FROM tessivo_proxy_types WHERE i = ?")));
            select.addBindValue(42);
            QVERIFY2(select.exec(), qPrintable(select.lastError().text()));
            QVERIFY2(select.next(), qPrintable(select.lastError().text()));
            QCOMPARE(select.value(0).toString(), QStringLiteral("it's text"));
            QCOMPARE(select.value(1).toLongLong(), qint64(-9000000000));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("through-proxy"));
        const QList<unsigned long> ids = closedSince(from, 1);
        QCOMPARE(ids.size(), 1);
        const QList<Captured> captured = capturedOf(ids.first());
        const QStringList logged = statementsOf(generalLog(threadId));
        QCOMPARE(captured.size(), logged.size());
        QVERIFY(captured.size() >= 3);
        // The server logs an execute with literals of its own making; the rest word for word.
        for (qsizetype i = 0; i < captured.size(); ++i)
            if (i != captured.size() - 2)
                QCOMPARE(captured.at(i).sql, logged.at(i));
        const Captured& insert = captured.at(captured.size() - 2);
        QCOMPARE(insert.mode, QStringLiteral("mysql-prepared"));
        QCOMPARE(insert.rows, 0u); // rows counts result rows, not affected ones
        QVERIFY2(insert.sql.startsWith(
                     QStringLiteral("INSERT INTO tessivo_proxy_types VALUES (42, -9000000000, ")),
                 qPrintable(insert.sql));
        QVERIFY2(insert.sql.contains(QStringLiteral("NULL")), qPrintable(insert.sql));
        const Captured& select = captured.last();
        QCOMPARE(select.mode, QStringLiteral("mysql-prepared"));
        QCOMPARE(select.sql, QStringLiteral("SELECT s, b FROM tessivo_proxy_types WHERE i = 42"));
        QCOMPARE(select.rows, 1u);
        QVERIFY(exec(QStringLiteral("DROP TABLE tessivo_proxy_types")));
    }

    void sysbenchPreparedEveryStatementCaptured()
    {
        const QString db = QStringLiteral("tessivo_proxy_sysbench");
        QVERIFY(exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS %1").arg(db)));
        // sysbench reads its password from an option file that only this user may read.
        QTemporaryFile options;
        QVERIFY(options.open());
        QCOMPARE(options.permissions(), QFile::ReadOwner | QFile::WriteOwner);
        options.write("mysql-password=" + server.password.toUtf8() + '\n');
        options.close();
        const QStringList common {QStringLiteral("oltp_read_write"),
                                  QStringLiteral("--config-file=") + options.fileName(),
                                  QStringLiteral("--mysql-host=127.0.0.1"),
                                  QStringLiteral("--mysql-user=%1").arg(server.user),
                                  QStringLiteral("--mysql-db=%1").arg(db),
                                  QStringLiteral("--tables=1"),
                                  QStringLiteral("--table-size=1000")};
        const QString directPort = QStringLiteral("--mysql-port=%1").arg(server.port);
        (void)run(QStringLiteral("sysbench"),
                  common + QStringList {directPort, QStringLiteral("cleanup")});
        const ClientRun prepare = run(QStringLiteral("sysbench"),
                                      common + QStringList {directPort, QStringLiteral("prepare")});
        QVERIFY2(prepare.exitCode == 0, prepare.err.constData());

        (void)mngr->countQueriesGroup();
        const qsizetype from = added.size();
        const qsizetype recordsBefore = [&] {
            qsizetype n = 0;
            for (unsigned long id : added)
                if (const SessionData* d = mngr->sessionById(id))
                    n += qsizetype(d->queries.size());
            return n;
        }();
        Q_UNUSED(recordsBefore);
        const ClientRun bench
            = run(QStringLiteral("sysbench"),
                  common
                      + QStringList {QStringLiteral("--mysql-port=%1").arg(proxy->listeningPort()),
                                     QStringLiteral("--db-ps-mode=auto"),
                                     QStringLiteral("--threads=4"), QStringLiteral("--events=200"),
                                     QStringLiteral("--time=0"), QStringLiteral("run")});
        QVERIFY2(bench.exitCode == 0, bench.err.constData());
        const auto number = [&](const char* name) {
            const QRegularExpression re(QStringLiteral("%1:\\s+(\\d+)").arg(QLatin1String(name)));
            return re.match(QString::fromLatin1(bench.out)).captured(1).toLongLong();
        };
        const qint64 read = number("read");
        const qint64 write = number("write");
        const qint64 other = number("other");
        const qint64 total = number("total");
        QVERIFY2(total > 0, bench.out.constData());

        const QList<unsigned long> ids = closedSince(from, 4);
        QCOMPARE(ids.size(), 4);
        qint64 records = 0;
        QStringList failed;
        for (unsigned long id : ids) {
            for (const Captured& c : capturedOf(id)) {
                ++records;
                QCOMPARE(c.mode, QStringLiteral("mysql-prepared"));
                if (c.error)
                    failed.append(c.sqlstate + QLatin1Char(' ') + c.sql);
            }
        }
        const qint64 ignored = number("ignored errors");
        // A statement that failed with an error sysbench ignores (a deadlock) is not in its
        // counts, but it was sent and answered: it is a failed record here.
        QCOMPARE(qint64(failed.size()), ignored);
        QVERIFY2(
            records == total + ignored,
            qPrintable(QStringLiteral("%1 records, sysbench: %2\nfailed: %3")
                           .arg(records)
                           .arg(QString::fromLatin1(bench.out), failed.join(QLatin1Char('\n')))));
        const QList<qint32> counts = mngr->countQueriesGroup();
        QCOMPARE(qint64(counts.at(0)), records);
        const qint64 readDiff = qint64(counts.at(1)) - read;
        const qint64 writeDiff = qint64(counts.at(2) + counts.at(3) + counts.at(4)) - write;
        const qint64 otherDiff = qint64(counts.at(5)) - other;
        QVERIFY(readDiff >= 0 && writeDiff >= 0 && otherDiff >= 0);
        QCOMPARE(readDiff + writeDiff + otherDiff, ignored);
        (void)run(QStringLiteral("sysbench"),
                  common + QStringList {directPort, QStringLiteral("cleanup")});
    }
};

QTEST_MAIN(tst_ProxyCapture)
#include "tst_proxycapture.moc"
