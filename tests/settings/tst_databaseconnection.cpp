#include "settings/databaseconnection.h"
#include "settings/settings.h"
#include "support/testservers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

// Opens a uniquely named connection for the profile and removes it again, whatever happens.
struct ScopedConnection
{
    explicit ScopedConnection(const Profile& profile)
        : name(QStringLiteral("profile-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        configured = configureDatabase(db, profile, &error);
        if (configured && !db.open())
            error = db.lastError().text();
        opened = configured && db.isOpen();
    }
    ~ScopedConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    QVariant scalar(const QString& sql) const
    {
        QSqlQuery q(QSqlDatabase::database(name, false));
        if (!q.exec(sql) || !q.next())
            return QVariant();
        return q.value(q.record().count() - 1);
    }

    QString name;
    QString error;
    bool configured = false;
    bool opened = false;
};

Profile mysqlProfile()
{
    return TestServers::profile(Engine::MariaDB);
}

Profile pgProfile()
{
    return TestServers::profile(Engine::PostgreSQL);
}

} // namespace

class tst_DatabaseConnection : public QObject
{
    Q_OBJECT

private slots:
    void options_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("database");

        const QString mysqlBase
            = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_READ_TIMEOUT=5;MYSQL_OPT_WRITE_"
                             "TIMEOUT=5;MYSQL_OPT_RECONNECT=0;");
        Profile p;
        p.dbType = Engine::PostgreSQL;
        p.sslMode = QStringLiteral("verify-full");
        p.database = QStringLiteral("shop");
        QTest::newRow("pg verify-full")
            << p << true << "QPSQL"
            << "connect_timeout=5;client_encoding=UTF8;sslmode=verify-full;"
            << "shop";
        p.sslRootCert = QStringLiteral("C:\\certs\\it's.pem");
        QTest::newRow("pg cert escaped") << p << true << "QPSQL"
                                         << "connect_timeout=5;client_encoding=UTF8;sslmode=verify-"
                                            "full;sslrootcert='C:\\\\certs\\\\it\\'s.pem';"
                                         << "shop";
        p.sslRootCert = QStringLiteral("/a;sslmode=disable");
        QTest::newRow("pg cert injects an option") << p << false << "QPSQL"
                                                   << ""
                                                   << "shop";
        p.sslRootCert.clear();
        p.sslMode = QStringLiteral("Require");
        QTest::newRow("pg ssl mode case") << p << false << "QPSQL"
                                          << ""
                                          << "";

        Profile m;
        m.dbType = Engine::MariaDB;
        m.connectionMethod = 1;
        m.socket = QStringLiteral("/run/mysqld/mysqld.sock");
        m.compression = true;
        QTest::newRow("mariadb socket compressed")
            << m << true << "QMYSQL"
            << mysqlBase + "UNIX_SOCKET=/run/mysqld/mysqld.sock;CLIENT_COMPRESS=1;"
            << "";
        m.socket = QStringLiteral("/tmp/s.sock;MYSQL_OPT_SSL_MODE=DISABLED");
        QTest::newRow("socket injects an option") << m << false << "QMYSQL"
                                                  << ""
                                                  << "";
        Profile tcp;
        tcp.socket = QStringLiteral("ignored");
        QTest::newRow("mysql tcp ignores socket") << tcp << true << "QMYSQL" << mysqlBase << "";
        Profile percona;
        percona.dbType = Engine::Percona;
        QTest::newRow("percona uses QMYSQL") << percona << true << "QMYSQL" << mysqlBase << "";
        Profile wide;
        wide.port = 65536;
        QTest::newRow("port past 16 bits") << wide << false << "QMYSQL"
                                           << ""
                                           << "";
        wide.port = 65535;
        QTest::newRow("port at 16 bits") << wide << true << "QMYSQL" << mysqlBase << "";
        // A port that settings.ini held out of range reads as 0: the driver made it its
        // default port, a server the user never chose.
        Profile unset;
        unset.port = 0;
        QTest::newRow("port 0 over TCP") << unset << false << "QMYSQL"
                                         << ""
                                         << "";
        unset.dbType = Engine::PostgreSQL;
        QTest::newRow("port 0 to PostgreSQL") << unset << false << "QPSQL"
                                              << ""
                                              << "";
        m.socket = QStringLiteral("/run/mysqld/mysqld.sock");
        m.port = 0;
        QTest::newRow("port 0 over a local socket")
            << m << true << "QMYSQL"
            << mysqlBase + "UNIX_SOCKET=/run/mysqld/mysqld.sock;CLIENT_COMPRESS=1;"
            << "";
    }

    void options()
    {
        QFETCH(Profile, profile);
        QFETCH(bool, ok);
        QTEST(databaseDriver(profile), "driver");
        // A connection that is configured but never opened.
        const QString name = QUuid::createUuid().toString();
        auto removeLater = qScopeGuard([&] { QSqlDatabase::removeDatabase(name); });
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        QString error = QStringLiteral("untouched");
        QCOMPARE(configureDatabase(db, profile, &error), ok);
        QCOMPARE(db.hostName(),
                 ok && !profile.isPostgres() && profile.connectionMethod == 1
                     ? QStringLiteral("localhost")
                     : profile.host);
        QCOMPARE(db.userName(), profile.user);
        if (ok) {
            QCOMPARE(error, QStringLiteral("untouched"));
            QTEST(db.connectOptions(), "options");
            QTEST(db.databaseName(), "database");
        } else {
            QVERIFY(!error.isEmpty() && error != QStringLiteral("untouched"));
            QCOMPARE(db.connectOptions(), QString());
        }
        db = QSqlDatabase();
    }

    void mariadbOverTcpSocketAndCompression_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("compression");
        QTest::newRow("tcp") << 0 << false;
        QTest::newRow("socket") << 1 << false;
        QTest::newRow("tcp compressed") << 0 << true;
    }

    void mariadbOverTcpSocketAndCompression()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        QFETCH(int, method);
        QFETCH(bool, compression);
        Profile p = mysqlProfile();
        p.connectionMethod = method;
        p.compression = compression;
        ScopedConnection c(p);
        QVERIFY2(c.opened, qPrintable(c.error));
        QCOMPARE(c.scalar(QStringLiteral("SELECT 1")).toInt(), 1);
        QCOMPARE(c.scalar(QStringLiteral("SHOW SESSION STATUS LIKE 'Compression'")).toString(),
                 compression ? QStringLiteral("ON") : QStringLiteral("OFF"));
        // Over the socket the server sees a local connection, over TCP a loopback address.
        const QString host
            = c.scalar(QStringLiteral("SELECT host FROM information_schema.processlist "
                                      "WHERE id = CONNECTION_ID()"))
                  .toString();
        QCOMPARE(host == QStringLiteral("localhost"), method == 1);
    }

    void mariadbWrongPassword()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        Profile p = mysqlProfile();
        p.password = QStringLiteral("wrong");
        ScopedConnection c(p);
        QVERIFY(!c.opened);
        QVERIFY2(c.error.contains(QStringLiteral("Access denied")), qPrintable(c.error));
    }

    void postgresSsl_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("withCa");
        QTest::newRow("require") << "require" << false;
        QTest::newRow("verify-ca, awkward CA path") << "verify-ca" << true;
    }

    void postgresSsl()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        QFETCH(QString, mode);
        QFETCH(bool, withCa);
        QTemporaryDir dir;
        Profile p = pgProfile();
        p.sslMode = mode;
        if (withCa) {
            // A path holding a space and an apostrophe must survive the option escaping.
            const QString caDir = dir.filePath(QStringLiteral("o'brien certs"));
            QVERIFY(QDir().mkpath(caDir));
            p.sslRootCert = caDir + QStringLiteral("/ca.crt");
            QVERIFY(QFile::copy(TestServers::server(Engine::PostgreSQL).sslCa, p.sslRootCert));
        }
        ScopedConnection c(p);
        QVERIFY2(c.opened, qPrintable(c.error));
        QCOMPARE(
            c.scalar(QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"))
                .toBool(),
            true);
    }

    void postgresVerifyCaRejectsWrongCa()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        QTemporaryDir dir;
        Profile p = pgProfile();
        p.sslMode = QStringLiteral("verify-ca");
        p.sslRootCert = dir.filePath(QStringLiteral("missing.crt"));
        ScopedConnection c(p);
        QVERIFY(!c.opened);
        QVERIFY(!c.error.isEmpty());
    }

    void silentListenerTimesOut_data()
    {
        QTest::addColumn<Engine>("dbType");
        QTest::newRow("mariadb") << Engine::MariaDB;
        QTest::newRow("postgresql") << Engine::PostgreSQL;
    }

    // A listener that accepts at the TCP level but never speaks: open() must give up.
    void silentListenerTimesOut()
    {
        QFETCH(Engine, dbType);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        Profile p;
        p.dbType = dbType;
        p.port = silent.serverPort();
        p.password = QStringLiteral("x");
        QElapsedTimer timer;
        timer.start();
        ScopedConnection c(p);
        QVERIFY(!c.opened);
        // The configured time-out is 5 s; allow for a slow machine, but not for a hang.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    }

    void cleanup() { QCOMPARE(QSqlDatabase::connectionNames(), QStringList()); }
};

QTEST_GUILESS_MAIN(tst_DatabaseConnection)
#include "tst_databaseconnection.moc"
