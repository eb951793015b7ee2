#include "capture/pgproxy.h"
#include "capture/relaypump.h"
#include "capture/session.h"
#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "sessions/sessiondata.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/pgevents.h"
#include "support/pgwire.h"
#include "support/rawpeer.h"
#include "support/testservers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kEncrypted
    = QStringLiteral("Encrypted connection: traffic forwarded; SQL profiling unavailable");
const QString kEncoding
    = QStringLiteral("Prototype observes UTF8 sessions only; traffic still forwarded");

// Stands in for the proxy server's listener: every accepted socket goes to the PostgreSQL relay.
class Listener : public QTcpServer
{
public:
    explicit Listener(PgProxy* pg) : pg(pg) { }
    PgProxy* pg;

protected:
    void incomingConnection(qintptr descriptor) override { pg->adoptConnection(descriptor); }
};

// A text field of one of the harness's JSON records.
QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// What a registry holds, a line per session and per statement, without clock readings.
QString describe(const MngrSessions& mngr)
{
    QStringList lines;
    for (const SessionData* d : mngr.history()) {
        lines << QStringLiteral("session %1 %2 %3 %4 auth=%5/%6 status=%7 closed=%8")
                     .arg(int(d->dbType))
                     .arg(d->userName, d->dbName, d->start.toString(Qt::ISODateWithMs))
                     .arg(d->authKnown)
                     .arg(d->auth)
                     .arg(d->captureStatus)
                     .arg(d->duration.isValid());
        for (const auto& q : d->queries)
            lines << QStringLiteral("  %1 | %2 %3 %4 rows=%5 kb=%6/%7 err=%8 ms=%9")
                         .arg(q->query.toString(), q->mode, q->sqlstate, q->db)
                         .arg(q->rows)
                         .arg(q->requestKb)
                         .arg(q->responseKb)
                         .arg(q->error)
                         .arg(q->elapsedMs);
    }
    return lines.join(QLatin1Char('\n'));
}

QString dump(const QList<PgEvent>& events)
{
    return PgEvents::describe(events).join(QLatin1Char('\n'));
}

const PgLogin& loginOf(const PgEvent& event)
{
    return std::get<PgLogin>(event.body);
}

const PgStatement& statementOf(const PgEvent& event)
{
    return std::get<PgStatement>(event.body);
}

QString sqlOf(const PgEvent& event)
{
    return QString::fromUtf8(statementOf(event).record.sql);
}

// The statements the server logged, per backend, from a byte offset of its log on, for one
// database: "statement: ..." of the simple protocol and "execute <name>: ..." of the extended.
QMap<QString, QStringList> loggedStatements(qint64 from, const QString& database)
{
    QMap<QString, QStringList> out;
    QFile log(qEnvironmentVariable("TEST_PG_LOG"));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(from))
        return out;
    static const QRegularExpression line(QStringLiteral(
        R"(^\S+ \S+ \S+ \[(\d+)\] [^@]*@(\S*) LOG:  (?:statement|execute [^:]+): (.*)$)"));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    for (const QString& l : lines) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch() && m.captured(2) == database)
            out[m.captured(1)].append(m.captured(3));
    }
    return out;
}

// A forwarder between two hops of a connection that hashes what passes each way, so the bytes a
// client exchanged before the relay can be compared with those the server exchanged after it.
class Tap : public QTcpServer
{
public:
    struct Hop
    {
        QCryptographicHash up {QCryptographicHash::Sha1}; // towards the server
        QCryptographicHash down {QCryptographicHash::Sha1}; // towards the client
        qint64 upBytes = 0;
        qint64 downBytes = 0;
        int open = 2;
    };

    explicit Tap(quint16 target) : target(target) { }
    quint16 target;
    std::vector<std::unique_ptr<Hop>> hops;

    bool allClosed() const
    {
        return std::all_of(hops.begin(), hops.end(), [](const auto& h) { return h->open == 0; });
    }

    // "up-hash up-bytes down-hash down-bytes" of each connection, sorted.
    QStringList digests() const
    {
        QStringList out;
        for (const auto& h : hops) {
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(QString::fromLatin1(h->up.result().toHex()))
                       .arg(h->upBytes)
                       .arg(QString::fromLatin1(h->down.result().toHex()))
                       .arg(h->downBytes);
        }
        out.sort();
        return out;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* hop = hops.emplace_back(std::make_unique<Hop>()).get();
        auto* in = new QTcpSocket(this);
        auto* out = new QTcpSocket(this);
        (void)in->setSocketDescriptor(descriptor);
        out->connectToHost(QHostAddress::LocalHost, target);
        const auto pass
            = [](QTcpSocket* from, QTcpSocket* to, QCryptographicHash* hash, qint64* count) {
                  const QByteArray bytes = from->readAll();
                  hash->addData(bytes);
                  *count += bytes.size();
                  to->write(bytes);
              };
        connect(in, &QTcpSocket::readyRead, this, [=] { pass(in, out, &hop->up, &hop->upBytes); });
        connect(out, &QTcpSocket::readyRead, this,
                [=] { pass(out, in, &hop->down, &hop->downBytes); });
        const auto ended = [=](QTcpSocket* from, QTcpSocket* to) {
            if (from->property("ended").toBool())
                return;
            from->setProperty("ended", true);
            --hop->open;
            to->disconnectFromHost();
        };
        connect(in, &QTcpSocket::disconnected, this, [=] { ended(in, out); });
        connect(out, &QTcpSocket::disconnected, this, [=] { ended(out, in); });
    }
};

qint64 logSize()
{
    return QFileInfo(qEnvironmentVariable("TEST_PG_LOG")).size();
}

} // namespace

class tst_PgProxy : public QObject
{
    Q_OBJECT

    PgProxy* pg = nullptr;
    Listener* listener = nullptr;
    // Fed by the batches as the program feeds its own.
    MngrSessions* mngr = nullptr;
    // A second registry, fed the same events one at a time.
    MngrSessions* eventMngr = nullptr;
    QList<PgEvent> events; // what events() handed on, batches joined
    TestServer server;
    QString database; // made for this run, dropped at its end
    QTemporaryDir dataDir;

    // The program's own road: the proxy server with a PostgreSQL profile, its registry and the
    // capture events seen on their way to it.
    struct Program
    {
        std::unique_ptr<Settings> settings;
        std::unique_ptr<languageEngine> le;
        std::unique_ptr<MngrSessions> mngr;
        std::unique_ptr<ProxyServer> proxy;
    };

    [[nodiscard]] std::unique_ptr<Program> program(bool alwaysTunneling)
    {
        auto p = std::make_unique<Program>();
        p->settings = std::make_unique<Settings>();
        p->settings->alwaysTunneling = alwaysTunneling;
        Profile* profile = p->settings->current();
        profile->dbType = Engine::PostgreSQL;
        profile->host = server.host;
        profile->port = server.port;
        profile->profilerPort = 0;
        // No credentials here: the database monitor would only fail to log in.
        profile->statusCheck = false;
        p->le = std::make_unique<languageEngine>(p->settings.get());
        if (!p->le->loadLanguage(QStringLiteral("english")))
            return nullptr;
        p->mngr = std::make_unique<MngrSessions>(p->settings.get(), nullptr, 100);
        p->proxy = std::make_unique<ProxyServer>(p->settings.get(), p->mngr.get(), p->le.get());
        connect(p->proxy->networkSide()->postgresRelay(), &PgProxy::events, this,
                [this](const QList<PgEvent>& batch) { events.append(batch); });
        return p;
    }

    quint16 proxyPort() const { return listener->serverPort(); }

    // Runs a client to its end without blocking the relay, which shares this thread.
    int run(const QString& program, const QStringList& args, const QByteArray& input = {},
            QByteArray* output = nullptr, const QString& encoding = QStringLiteral("UTF8"))
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), server.password);
        env.insert(QStringLiteral("PGCLIENTENCODING"), encoding);
        env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("20"));
        // Plain text unless the connection string asks otherwise: encrypted traffic is not read.
        env.insert(QStringLiteral("PGSSLMODE"), QStringLiteral("disable"));
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForStarted(10000))
            return -1;
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 120000)) {
            p.kill();
            p.waitForFinished();
            return -2;
        }
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        if (output)
            *output = out;
        if (p.exitCode() != 0)
            qWarning().noquote() << program << args.join(QLatin1Char(' ')) << err;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }

    QStringList psqlArgs(quint16 port, const QString& sslmode = QStringLiteral("disable")) const
    {
        return {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=0"),
                QStringLiteral("host=%1 port=%2 user=%3 dbname=%4 sslmode=%5")
                    .arg(server.host, QString::number(port), server.user, database, sslmode)};
    }

    int psql(const QByteArray& script, QByteArray* output = nullptr,
             const QString& sslmode = QStringLiteral("disable"),
             const QString& encoding = QStringLiteral("UTF8"))
    {
        return run(QStringLiteral("psql"), psqlArgs(proxyPort(), sslmode), script, output,
                   encoding);
    }

    // Straight to the server, around the relay.
    int psqlDirect(const QByteArray& script, const QString& db)
    {
        QStringList args = psqlArgs(server.port);
        args.last().replace(QStringLiteral("dbname=") + database, QStringLiteral("dbname=") + db);
        args << QStringLiteral("-v") << QStringLiteral("ON_ERROR_STOP=1");
        return run(QStringLiteral("psql"), args, script);
    }

    // Events of one connection, in order.
    QList<PgEvent> of(quint64 connection) const { return PgEvents::of(events, connection); }

    QStringList kinds(quint64 connection) const { return PgEvents::kinds(of(connection)); }

    // Connections that reported, in the order of their first event.
    QList<quint64> connections() const { return PgEvents::connections(events); }

    // Every connection that reported has ended: the relay's gathered events are handed on first,
    // and at least one connection must have reported.
    bool allDisconnected()
    {
        if (pg)
            pg->flushEvents();
        const QList<quint64> ids = connections();
        return !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [&](quint64 id) {
            return kinds(id).contains(QLatin1String("disconnected"));
        });
    }

    // Every event the relay in this thread gathered, handed on now.
    const QList<PgEvent>& allEvents()
    {
        pg->flushEvents();
        return events;
    }

    // The statements each connection reported, compared with what the server logged for the
    // connections of this run's database: the same statements, in the same order, per backend.
    void compareWithServerLog(qint64 logFrom)
    {
        QTRY_VERIFY(allDisconnected());
        QList<QStringList> captured;
        for (const quint64 id : connections()) {
            QStringList sql;
            for (const PgEvent& e : of(id)) {
                if (std::holds_alternative<PgStatement>(e.body))
                    sql.append(sqlOf(e));
            }
            if (!sql.isEmpty())
                captured.append(sql);
        }
        QList<QStringList> logged = loggedStatements(logFrom, database).values();
        logged.removeIf([](const QStringList& l) { return l.isEmpty(); });
        std::sort(captured.begin(), captured.end());
        std::sort(logged.begin(), logged.end());
        QCOMPARE(captured, logged);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        server = TestServers::server(Engine::PostgreSQL);
        database = QStringLiteral("tst_pgproxy_%1").arg(QCoreApplication::applicationPid());
        QCOMPARE(psqlDirect("DROP DATABASE IF EXISTS " + database.toUtf8() + ";\nCREATE DATABASE "
                                + database.toUtf8() + ";\n",
                            server.database),
                 0);
        QCOMPARE(run(QStringLiteral("pgbench"),
                     {QStringLiteral("-i"), QStringLiteral("-q"), QStringLiteral("-s"),
                      QStringLiteral("1"), QStringLiteral("-h"), server.host, QStringLiteral("-p"),
                      QString::number(server.port), QStringLiteral("-U"), server.user, database}),
                 0);
    }

    void cleanupTestCase()
    {
        if (!database.isEmpty() && server.port != 0)
            (void)psqlDirect("DROP DATABASE IF EXISTS " + database.toUtf8() + " WITH (FORCE);\n",
                             server.database);
    }

    void init()
    {
        events.clear();
        pg = new PgProxy(server.host, server.port, this);
        listener = new Listener(pg);
        QVERIFY(listener->listen(QHostAddress::LocalHost));
        connect(pg, &PgProxy::events, this, [this](const QList<PgEvent>& batch) {
            QVERIFY(!batch.isEmpty());
            events.append(batch);
        });
        // The registries sit on the receiving side of a queued connection, as in the program.
        mngr = new MngrSessions(nullptr, nullptr, 100);
        connect(pg, &PgProxy::events, mngr, &MngrSessions::postgresEvents, Qt::QueuedConnection);
        eventMngr = new MngrSessions(nullptr, nullptr, 100);
        connect(
            pg, &PgProxy::events, eventMngr,
            [this](const QList<PgEvent>& batch) {
                for (const PgEvent& e : batch)
                    eventMngr->postgresEvent(e);
            },
            Qt::QueuedConnection);
        connect(mngr, &MngrSessions::stopPostgresConnection, pg, &PgProxy::stop,
                Qt::QueuedConnection);
    }

    void cleanup()
    {
        // A batch's statements reach their sessions together: the registry ends up the same as
        // the one fed event by event.
        if (!QTest::currentTestFailed()) {
            pg->flushEvents();
            QTRY_COMPARE(describe(*eventMngr), describe(*mngr));
        }
        delete listener;
        listener = nullptr;
        delete mngr;
        mngr = nullptr;
        delete eventMngr;
        eventMngr = nullptr;
        delete pg;
        pg = nullptr;
    }

    void psqlStatementsMatchServerLog()
    {
        const qint64 from = logSize();
        QByteArray out;
        QCOMPARE(psql("CREATE TABLE t (id int, name text);\n"
                      "INSERT INTO t VALUES (1, 'żółw'), (2, 'kot');\n"
                      "SELECT name FROM t ORDER BY id;\n"
                      "SELECT nope FROM t;\n"
                      "SELECT 1; SELECT 2;\n"
                      "\\copy t FROM STDIN\n3\tpies\n4\tkoń\n\\.\n"
                      "SELECT count(*) FROM t;\n"
                      "DROP TABLE t;\n",
                      &out),
                 0);
        QVERIFY2(out.contains(" żółw\n kot\n") && out.contains("     4\n"), out.constData());
        compareWithServerLog(from);

        const QList<PgEvent> mine = of(1);
        QCOMPARE(kinds(1).first(), QStringLiteral("session"));
        QCOMPARE(kinds(1).last(), QStringLiteral("disconnected"));
        const PgLogin& session = loginOf(mine.first());
        QCOMPARE(session.user, server.user);
        QCOMPARE(session.database, database);
        QCOMPARE(session.applicationName, QStringLiteral("psql"));
        QVERIFY(session.authenticated);
        QHash<QString, PgStatement> bySql;
        for (const PgEvent& e : mine) {
            if (std::holds_alternative<PgStatement>(e.body))
                bySql.insert(sqlOf(e), statementOf(e));
        }
        const PgStatement select = bySql.value(QStringLiteral("SELECT name FROM t ORDER BY id;"));
        QCOMPARE(select.record.rows, 2u);
        QCOMPARE(select.record.mode, QStringLiteral("simple-batch"));
        const PgStatement failed = bySql.value(QStringLiteral("SELECT nope FROM t;"));
        QCOMPARE(failed.record.sqlstate, QStringLiteral("42703"));
        QVERIFY(failed.record.error);
        // The copied rows travel as CopyData after the Query: they count as sent by it.
        const PgStatement copy = bySql.value(QStringLiteral("COPY  t FROM STDIN "));
        const qint64 copyBytes = QByteArray("3\tpies\n4\tkoń\n").size();
        QVERIFY2(qint64(double(copy.record.requestKb) * 1024.0)
                     >= PgWire::query("COPY  t FROM STDIN ").size() + copyBytes,
                 qPrintable(dump({PgEvent {1, {}, copy}})));

        // The registry made one session of it, with the statements in order.
        QTRY_COMPARE(mngr->history().size(), std::size_t(1));
        const SessionData* data = mngr->history().front();
        QCOMPARE(data->dbType, Engine::PostgreSQL);
        QCOMPARE(data->dbName, database);
        // The statements follow the session in batches of their own.
        QTRY_COMPARE_WITH_TIMEOUT(data->queries.size(), std::size_t(mine.size() - 2), 20000);
        QCOMPARE(data->queries[1]->query,
                 QStringLiteral("INSERT INTO t VALUES (1, 'żółw'), (2, 'kot');"));
        QTRY_VERIFY(data->duration.isValid());
    }

    void pgbenchModes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("simple") << QStringLiteral("simple");
        QTest::newRow("extended") << QStringLiteral("extended");
        QTest::newRow("prepared") << QStringLiteral("prepared");
    }

    // Every transaction's statement is reported once, in every protocol mode, and so is every
    // statement pgbench sends to set itself up.
    void pgbenchModes()
    {
        QFETCH(QString, mode);
        const qint64 from = logSize();
        const int clients = 2;
        const int transactions = 50;
        QCOMPARE(run(QStringLiteral("pgbench"),
                     {QStringLiteral("-n"), QStringLiteral("-S"), QStringLiteral("-M"), mode,
                      QStringLiteral("-c"), QString::number(clients), QStringLiteral("-t"),
                      QString::number(transactions), QStringLiteral("-h"), server.host,
                      QStringLiteral("-p"), QString::number(proxyPort()), QStringLiteral("-U"),
                      server.user, database}),
                 0);
        compareWithServerLog(from);
        if (QTest::currentTestFailed())
            qWarning().noquote() << dump(events);
        int selects = 0;
        for (const PgEvent& e : std::as_const(events)) {
            if (std::holds_alternative<PgStatement>(e.body)
                && sqlOf(e).startsWith(QLatin1String("SELECT abalance"))) {
                ++selects;
                QCOMPARE(statementOf(e).record.mode,
                         mode == QLatin1String("simple") ? QStringLiteral("simple-batch")
                                                         : QStringLiteral("extended"));
                QCOMPARE(statementOf(e).record.rows, 1u);
            }
        }
        QCOMPARE(selects, clients * transactions);
    }

    // A pipeline whose first Bind fails: the failure is reported with its phase, and the second
    // group, sent before any answer, is still followed.
    void pipelineFirstBindFails()
    {
        QByteArray out;
        QCOMPARE(run(QCoreApplication::applicationDirPath() + QStringLiteral("/pgclient"),
                     {QStringLiteral("pipeline"),
                      QStringLiteral("host=%1 port=%2 user=%3 dbname=%4 sslmode=disable")
                          .arg(server.host, QString::number(proxyPort()), server.user, database)},
                     {}, &out),
                 0);
        QTRY_VERIFY(allDisconnected());
        QList<PgEvent> queries;
        for (const PgEvent& e : of(1)) {
            if (std::holds_alternative<PgStatement>(e.body))
                queries.append(e);
        }
        QCOMPARE(queries.size(), 2);
        QCOMPARE(sqlOf(queries[0]), QStringLiteral("SELECT $1::int AS first"));
        QVERIFY(statementOf(queries[0]).phase == PgProtocol::Frontend::Bind);
        QCOMPARE(statementOf(queries[0]).record.sqlstate, QStringLiteral("22P02"));
        QCOMPARE(sqlOf(queries[1]), QStringLiteral("SELECT 2 AS second"));
        QVERIFY(statementOf(queries[1]).phase == PgProtocol::Frontend::Execute);
        QCOMPARE(statementOf(queries[1]).record.rows, 1u);
    }

    // psql cancels its statement on SIGINT through a second connection carrying a CancelRequest:
    // that connection never becomes a session, and the statement ends with 57014.
    void psqlCancelDuringSleep()
    {
        const qint64 from = logSize();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), server.password);
        env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("psql"),
                psqlArgs(proxyPort())
                    << QStringLiteral("-c") << QStringLiteral("SELECT pg_sleep(60)"));
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!loggedStatements(from, database).isEmpty(), 20000);
        ::kill(pid_t(p.processId()), SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 30000);
        QTRY_VERIFY(connections().size() == 2 && allDisconnected());
        const QList<PgEvent> first = of(1);
        QCOMPARE(kinds(1), (QStringList {"session", "query", "disconnected"}));
        QCOMPARE(sqlOf(first[1]), QStringLiteral("SELECT pg_sleep(60)"));
        QCOMPARE(statementOf(first[1]).record.sqlstate, QStringLiteral("57014"));
        QCOMPARE(kinds(2), (QStringList {"unavailable", "disconnected"}));
        QCOMPARE(PgEvents::describe(of(2).first()),
                 QStringLiteral("2 unavailable pg-cancel-request"));
        QTRY_COMPARE(mngr->history().size(), std::size_t(1));
        QTRY_VERIFY(mngr->history().front()->duration.isValid());
        QCOMPARE(mngr->history().front()->queries.size(), std::size_t(1));
        QCOMPARE(mngr->history().front()->queries[0]->sqlstate, QStringLiteral("57014"));
    }

    void encryptedAndForeignEncodings_data()
    {
        QTest::addColumn<QString>("sslmode");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("reason");
        QTest::newRow("sslmode-require")
            << QStringLiteral("require") << QStringLiteral("UTF8") << QByteArray("SELECT 40 + 2;\n")
            << QStringList {"unavailable", "disconnected"} << kEncrypted;
        QTest::newRow("latin1-at-login")
            << QStringLiteral("disable") << QStringLiteral("LATIN1")
            << QByteArray("SELECT 40 + 2;\n") << QStringList {"unavailable", "disconnected"}
            << kEncoding;
        QTest::newRow("set-client-encoding-later")
            << QStringLiteral("disable") << QStringLiteral("UTF8")
            << QByteArray("SELECT 1;\nSET client_encoding TO 'LATIN1';\nSELECT 40 + 2;\n")
            << QStringList {"session", "query", "unavailable", "disconnected"} << kEncoding;
    }

    // Connections the observer cannot follow still work; the session shows why it is empty.
    void encryptedAndForeignEncodings()
    {
        QFETCH(QString, sslmode);
        QFETCH(QString, encoding);
        QFETCH(QByteArray, script);
        QFETCH(QStringList, kinds);
        QFETCH(QString, reason);
        QByteArray out;
        QCOMPARE(psql(script, &out, sslmode, encoding), 0);
        QVERIFY2(out.contains("42"), out.constData());
        QTRY_VERIFY(allDisconnected());
        QCOMPARE(this->kinds(1), kinds);
        QCOMPARE(pgCaptureStopText(std::get<PgUnavailable>(of(1)[kinds.size() - 2].body).reason),
                 reason);
        QTRY_COMPARE(mngr->history().size(), std::size_t(1));
        QCOMPARE(mngr->history().front()->captureStatus, reason);
    }

    // Two clients at once are two connections and two sessions; ids count on across capture
    // changes and destinations, relay-only connections included.
    void concurrentClientsAndIds()
    {
        QProcess a;
        QProcess b;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), server.password);
        for (QProcess* p : {&a, &b}) {
            p->setProcessEnvironment(env);
            p->start(QStringLiteral("psql"), psqlArgs(proxyPort()));
            QVERIFY(p->waitForStarted());
            p->write("SELECT pg_sleep(0.2);\n");
            p->closeWriteChannel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            a.state() == QProcess::NotRunning && b.state() == QProcess::NotRunning, 30000);
        QTRY_VERIFY(connections().size() == 2 && allDisconnected());
        QTRY_COMPARE(mngr->history().size(), std::size_t(2));

        pg->setCapture(false);
        QCOMPARE(psql("SELECT 1;\n"), 0);
        pg->setCapture(true);
        QCOMPARE(psql("SELECT 1;\n"), 0);
        QTRY_VERIFY(allDisconnected());
        // The two concurrent clients report first in either order.
        QList<quint64> ids = connections();
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (QList<quint64> {1, 2, 4}));
        QCOMPARE(pg->lastConnectionId(), quint64(4));
    }

    // Relay only: byte for byte, and not one event, even while capture is switched on later.
    void relayOnlyReportsNothing()
    {
        pg->setCapture(false);
        QByteArray out;
        QCOMPARE(psql("SELECT 'only relayed';\n", &out), 0);
        QVERIFY(out.contains("only relayed"));
        QVERIFY(allEvents().isEmpty());
        QCOMPARE(mngr->history().size(), std::size_t(0));
    }

    void serverDown_data()
    {
        QTest::addColumn<bool>("capture");
        QTest::newRow("capture") << true;
        QTest::newRow("relay only") << false;
    }

    // Nobody listens at the destination: the client is accepted, then its connection closes
    // with "transport-error" and "disconnected" (captured), or silently.
    void serverDown()
    {
        QFETCH(bool, capture);
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        const quint16 port = gone.serverPort();
        gone.close();
        pg->setDestination(QStringLiteral("127.0.0.1"), port);
        pg->setCapture(capture);
        RawPeer app(RawPeer::connectTo(proxyPort()));
        QTRY_VERIFY(app.peerClosed());
        if (!capture) {
            QVERIFY(allEvents().isEmpty());
            return;
        }
        QTRY_COMPARE(kinds(1), (QStringList {"transport-error", "disconnected"}));
        QCOMPARE(std::get<PgTransportError>(events[0].body).message,
                 QStringLiteral("Connection refused"));
        QTRY_COMPARE(mngr->history().size(), std::size_t(1));
        QTRY_VERIFY(mngr->history().front()->duration.isValid());
        QCOMPARE(mngr->history().front()->captureStatus, QStringLiteral("Connection refused"));
    }

    void stopClosesEveryConnection()
    {
        RawPeerServer fake;
        QVERIFY(fake.listen(QHostAddress::LocalHost));
        pg->setDestination(QStringLiteral("127.0.0.1"), fake.serverPort());
        RawPeer captured(RawPeer::connectTo(proxyPort()));
        QTRY_VERIFY(fake.peer);
        fake.peer = nullptr;
        pg->setCapture(false);
        RawPeer relayed(RawPeer::connectTo(proxyPort()));
        QTRY_VERIFY(fake.peer);
        pg->stop(0);
        QTRY_VERIFY(captured.peerClosed() && relayed.peerClosed());
        QTRY_COMPARE(kinds(1), (QStringList {"disconnected"}));
        pg->flushEvents();
        QCOMPARE(connections(), (QList<quint64> {1}));
    }

    // Through the proxy server: connection numbers and session ids go on across a stop and a
    // start of profiling, and each run's statements land in its own session.
    void proxyServerCapturesAcrossRestarts()
    {
        const auto p = program(false);
        QVERIFY(p);
        for (int round = 1; round <= 2; ++round) {
            p->proxy->startProxy();
            QVERIFY(p->proxy->isRunning());
            QCOMPARE(run(QStringLiteral("psql"), psqlArgs(p->proxy->listeningPort()),
                         QStringLiteral("SELECT %1;\n").arg(round).toUtf8()),
                     0);
            QTRY_COMPARE(p->mngr->history().size(), std::size_t(round));
            const SessionData* data = p->mngr->history().back();
            QTRY_VERIFY(data->duration.isValid());
            QCOMPARE(data->id, quint32(round));
            QCOMPARE(data->queries.size(), std::size_t(1));
            QCOMPARE(data->queries[0]->query, QStringLiteral("SELECT %1;").arg(round));
            p->proxy->stopProxy();
        }
        QTRY_COMPARE(connections(), (QList<quint64> {1, 2}));
    }

    // Stopping profiling closes every PostgreSQL connection, relayed only or captured; only the
    // captured one reports, and a connection relayed before profiling started never does.
    void proxyServerStopClosesConnections()
    {
        const auto p = program(true);
        QVERIFY(p);
        QVERIFY(p->proxy->listeningPort() != 0);
        const QByteArray hello
            = PgWire::startup({{"user", server.user.toUtf8()}, {"database", database.toUtf8()}});
        RawPeer early(RawPeer::connectTo(p->proxy->listeningPort()));
        early.send(hello);
        // The server's authentication request came back: the relay is up.
        QTRY_VERIFY(early.received() > 0);
        p->proxy->startProxy();
        RawPeer captured(RawPeer::connectTo(p->proxy->listeningPort()));
        captured.send(hello);
        QTRY_VERIFY(captured.received() > 0);
        p->proxy->stopProxy();
        QTRY_VERIFY(early.peerClosed() && captured.peerClosed());
        QTRY_COMPARE(kinds(2), (QStringList {"disconnected"}));
        QCOMPARE(connections(), (QList<quint64> {2}));
        // Relaying goes on without capture.
        RawPeer late(RawPeer::connectTo(p->proxy->listeningPort()));
        late.send(hello);
        QTRY_VERIFY(late.received() > 0);
        QCOMPARE(p->proxy->networkSide()->postgresRelay()->lastConnectionId(), quint64(3));
        QCOMPARE(p->mngr->history().size(), std::size_t(0));
    }

    // The headless harness relays and captures a PostgreSQL profile too.
    void harnessCapturesPostgresql()
    {
        QTemporaryDir dir;
        const QString records = dir.filePath(QStringLiteral("records.jsonl"));
        QProcess harness;
        harness.start(QCoreApplication::applicationDirPath() + QStringLiteral("/capture-harness"),
                      {QStringLiteral("--engine"), QStringLiteral("postgresql"),
                       QStringLiteral("--server-host"), server.host,
                       QStringLiteral("--server-port"), QString::number(server.port),
                       QStringLiteral("--capture"), QStringLiteral("on"),
                       QStringLiteral("--records"), records});
        QVERIFY(harness.waitForStarted());
        // A program of its own under the sanitizers: its start can take seconds on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(harness.canReadLine(), 60000);
        const QByteArray line = harness.readLine().trimmed();
        QVERIFY2(line.startsWith("listening "), line.constData());
        const quint16 port = quint16(line.mid(10).toUInt());
        QCOMPARE(run(QStringLiteral("psql"), psqlArgs(port),
                     "SELECT 'żółw';\nSELECT g FROM generate_series(1, 3) g;\nSELECT 1/0;\n"),
                 0);
        harness.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(harness.state() == QProcess::NotRunning, 20000);
        QCOMPARE(harness.exitCode(), 0);
        QFile file(records);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList lines;
        for (const QByteArray& l : file.readAll().split('\n')) {
            if (l.isEmpty())
                continue;
            const QJsonObject r = QJsonDocument::fromJson(l).object();
            if (r.contains(QLatin1String("event")))
                continue; // a session line
            lines << QStringLiteral("%1|%2|%3|%4")
                         .arg(str(r, "sql"),
                              QString::number(r.value(QLatin1String("rows")).toInt()),
                              str(r, "sqlstate"), str(r, "mode"));
        }
        QCOMPARE(lines,
                 (QStringList {"SELECT 'żółw';|1||simple-batch",
                               "SELECT g FROM generate_series(1, 3) g;|3||simple-batch",
                               "SELECT 1/0;|0|22012|simple-batch"}));
    }

    void tapIsByteExact_data()
    {
        QTest::addColumn<bool>("capture");
        QTest::newRow("capture") << true;
        QTest::newRow("relay only") << false;
    }

    // Real PostgreSQL traffic (psql with COPY both ways, pgbench in the extended protocol)
    // passes a tap before and after the relay: both hops see exactly the same bytes.
    void tapIsByteExact()
    {
        QFETCH(bool, capture);
        Tap beforeServer(server.port);
        QVERIFY(beforeServer.listen(QHostAddress::LocalHost));
        pg->setDestination(QStringLiteral("127.0.0.1"), beforeServer.serverPort());
        pg->setCapture(capture);
        Tap beforeRelay(proxyPort());
        QVERIFY(beforeRelay.listen(QHostAddress::LocalHost));
        const QStringList args = psqlArgs(beforeRelay.serverPort());
        QCOMPARE(run(QStringLiteral("psql"), args,
                     "CREATE TEMP TABLE t (a int, b text);\n"
                     "\\copy t FROM STDIN\n1\tżółw\n2\tkot\n\\.\n"
                     "COPY (SELECT g, repeat('x', g % 100) FROM generate_series(1, 20000) g) TO "
                     "STDOUT;\n"
                     "SELECT 1/0;\n"),
                 0);
        QCOMPARE(run(QStringLiteral("pgbench"),
                     {QStringLiteral("-n"), QStringLiteral("-S"), QStringLiteral("-M"),
                      QStringLiteral("extended"), QStringLiteral("-c"), QStringLiteral("2"),
                      QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("-h"), server.host,
                      QStringLiteral("-p"), QString::number(beforeRelay.serverPort()),
                      QStringLiteral("-U"), server.user, database}),
                 0);
        QTRY_VERIFY(beforeRelay.allClosed() && beforeServer.allClosed());
        QCOMPARE(beforeRelay.hops.size(), std::size_t(4));
        QCOMPARE(beforeServer.digests(), beforeRelay.digests());
        QCOMPARE(allEvents().isEmpty(), !capture);
    }

    // A server that never completes the TCP handshake: after the connect limit the connection
    // reports "Upstream connection timed out" and closes.
    void serverNeverAnswers()
    {
        // A listener with a full accept queue that never accepts: the kernel drops further SYNs.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd != -1);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0);
        QVERIFY(::listen(fd, 0) == 0);
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        const quint16 port = ntohs(address.sin_port);
        QList<qintptr> fillers;
        for (int i = 0; i < 4; ++i) {
            const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(f, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers << f;
        }
        pg->setDestination(QStringLiteral("127.0.0.1"), port);
        RawPeer app(RawPeer::connectTo(proxyPort()));
        QTRY_VERIFY_WITH_TIMEOUT(app.peerClosed(), RelayPump::kConnectTimeoutMs + 5000);
        QTRY_COMPARE(kinds(1), (QStringList {"transport-error", "disconnected"}));
        QCOMPARE(std::get<PgTransportError>(events[0].body).message,
                 QStringLiteral("Upstream connection timed out"));
        QVERIFY(std::get<PgDisconnected>(events[1].body).durationMs
                >= RelayPump::kConnectTimeoutMs);
        for (qintptr f : fillers)
            ::close(int(f));
        ::close(fd);
    }

    void bytesArriveUnchanged_data()
    {
        QTest::addColumn<bool>("capture");
        QTest::newRow("capture") << true;
        QTest::newRow("relay only") << false;
    }

    // Any bytes, both ways at once, arrive unchanged and in order; the observer gives up on
    // what is no PostgreSQL protocol and says so once.
    void bytesArriveUnchanged()
    {
        QFETCH(bool, capture);
        RawPeerServer fake;
        QVERIFY(fake.listen(QHostAddress::LocalHost));
        pg->setDestination(QStringLiteral("127.0.0.1"), fake.serverPort());
        pg->setCapture(capture);
        RawPeer app(RawPeer::connectTo(proxyPort()));
        QTRY_VERIFY(fake.peer);
        RawPeer* db = fake.peer;
        const qint64 bytes = 48 * kMiB;
        app.sendStream(bytes, 3);
        db->sendStream(bytes, 4, 64 * 1024);
        QTRY_VERIFY_WITH_TIMEOUT(app.received() == bytes && db->received() == bytes, 60000);
        QCOMPARE(db->receivedHash(), app.sentHash());
        QCOMPARE(app.receivedHash(), db->sentHash());
        app.closeNow();
        QTRY_VERIFY(db->peerClosed());
        if (capture)
            QTRY_COMPARE(kinds(1), (QStringList {"unavailable", "disconnected"}));
        else
            QVERIFY(allEvents().isEmpty());
    }

    // The application stops reading during a large answer: the relay holds at most its bound,
    // the server is held back, and everything arrives once reading resumes, even though the
    // server closed right after its last byte.
    void stalledReaderThenServerCloses()
    {
        RawPeerServer fake;
        QVERIFY(fake.listen(QHostAddress::LocalHost));
        pg->setDestination(QStringLiteral("127.0.0.1"), fake.serverPort());
        RawPeer app(RawPeer::connectTo(proxyPort()));
        QTRY_VERIFY(fake.peer);
        RawPeer* db = fake.peer;
        const qint64 total = 100 * kMiB;
        const qint64 heapBefore = heapInUse();
        app.setReading(false);
        db->sendStream(total, 9);
        db->closeWhenSent();
        QTRY_VERIFY_WITH_TIMEOUT(db->blocked(), 20000);
        QVERIFY(db->sent() < total);
        const qint64 growth = heapInUse() - heapBefore;
        QVERIFY2(growth <= 3 * kMiB, qPrintable(QString::number(growth)));
        app.setReading(true);
        QTRY_COMPARE_WITH_TIMEOUT(app.received(), total, 60000);
        QCOMPARE(app.receivedHash(), db->sentHash());
        QTRY_VERIFY(app.peerClosed());
    }
};

QTEST_MAIN(tst_PgProxy)
#include "tst_pgproxy.moc"
