#include "support/testservers.h"

#include <QTcpSocket>

namespace TestServers {

TestServer server(Engine engine)
{
    const QString prefix
        = engine != Engine::PostgreSQL ? QStringLiteral("TEST_MYSQL_") : QStringLiteral("TEST_PG_");
    auto env = [&](const char* key) {
        return qEnvironmentVariable(qPrintable(prefix + QLatin1String(key)));
    };
    TestServer s;
    s.host = env("HOST");
    s.port = quint16(env("PORT").toUInt());
    s.user = env("USER");
    s.password = env("PASSWORD");
    s.database = env("DB");
    if (engine != Engine::PostgreSQL)
        s.socket = env("SOCKET");
    else
        s.sslCa = env("SSL_CA");
    return s;
}

TestServer admin(Engine engine)
{
    TestServer s = server(engine);
    const QString prefix
        = engine != Engine::PostgreSQL ? QStringLiteral("TEST_MYSQL_") : QStringLiteral("TEST_PG_");
    s.user = qEnvironmentVariable(qPrintable(prefix + QLatin1String("ADMIN_USER")));
    s.password = qEnvironmentVariable(qPrintable(prefix + QLatin1String("ADMIN_PASSWORD")));
    return s;
}

TestServer limited(Engine engine)
{
    TestServer s = server(engine);
    const QString prefix
        = engine != Engine::PostgreSQL ? QStringLiteral("TEST_MYSQL_") : QStringLiteral("TEST_PG_");
    s.user = qEnvironmentVariable(qPrintable(prefix + QLatin1String("LIMITED_USER")));
    s.password = qEnvironmentVariable(qPrintable(prefix + QLatin1String("LIMITED_PASSWORD")));
    return s;
}

Profile adminProfile(Engine engine)
{
    const TestServer s = admin(engine);
    Profile p = profile(engine);
    p.user = s.user;
    p.password = s.password;
    // MariaDB's root logs in on the socket alone.
    if (engine != Engine::PostgreSQL)
        p.connectionMethod = 1;
    return p;
}

QSqlDatabase openMysqlAdmin(const QString& name)
{
    const TestServer s = admin(Engine::MariaDB);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    db.setHostName(QStringLiteral("localhost"));
    db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + s.socket);
    db.setUserName(s.user);
    db.setPassword(s.password);
    db.setDatabaseName(s.database);
    (void)db.open();
    return db;
}

QSqlDatabase openMysql(const QString& name, const QString& host, quint16 port)
{
    const TestServer s = server(Engine::MariaDB);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    db.setHostName(host);
    db.setPort(port);
    db.setUserName(s.user);
    db.setPassword(s.password);
    db.setDatabaseName(s.database);
    (void)db.open();
    return db;
}

QProcessEnvironment clientEnvironment(Engine engine, const QString& password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(engine == Engine::PostgreSQL ? QStringLiteral("PGPASSWORD")
                                            : QStringLiteral("MYSQL_PWD"),
               password);
    return env;
}

Profile profile(Engine engine)
{
    const TestServer s = server(engine);
    Profile p;
    p.dbType = engine == Engine::PostgreSQL ? Engine::PostgreSQL : Engine::MariaDB;
    p.host = s.host;
    p.port = s.port;
    p.user = s.user;
    p.password = s.password;
    if (engine != Engine::PostgreSQL)
        p.socket = s.socket;
    else
        p.database = s.database;
    return p;
}

bool available(Engine engine, QString* reason)
{
    const TestServer s = server(engine);
    const QString name
        = engine != Engine::PostgreSQL ? QStringLiteral("MariaDB") : QStringLiteral("PostgreSQL");
    if (s.host.isEmpty() || s.port == 0) {
        *reason = QStringLiteral("no %1 test server configured (run scripts/test-servers start)")
                      .arg(name);
        return false;
    }
    QTcpSocket socket;
    socket.connectToHost(s.host, s.port);
    if (!socket.waitForConnected(3000)) {
        *reason = QStringLiteral("the %1 test server at %2:%3 is unreachable: %4")
                      .arg(name, s.host, QString::number(s.port), socket.errorString());
        return false;
    }
    return true;
}

} // namespace TestServers
