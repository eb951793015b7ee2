#pragma once

#include "settings/settings.h"

#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QString>

// The endpoints of the test servers started by scripts/test-servers, read from the environment.
struct TestServer
{
    QString host;
    quint16 port = 0;
    QString socket; // MariaDB only
    QString user;
    QString password;
    QString database;
    QString sslCa; // PostgreSQL only: the CA that signed the server certificate
};

namespace TestServers {

// The test servers are one MariaDB, serving every MySQL-family engine, and one PostgreSQL.

// The endpoint of the engine's test server, or nullopt-like (port 0) when none is configured.
[[nodiscard]] TestServer server(Engine engine);

// True when the server's variables are set and its port accepts a TCP connection. When it does not,
// the calling test is skipped outside CI and fails in CI (CI=true), where the servers must run.
[[nodiscard]] bool available(Engine engine, QString* reason);

// A connection profile for the engine's test server: MariaDB with its socket, or PostgreSQL with
// its database; the test user and password.
[[nodiscard]] Profile profile(Engine engine);

// The test accounts reach nothing beyond the servers' data. What takes more (the server's global
// settings, other accounts, the catalog's rights) a test does as the server's administrator:
// MariaDB's root, only on the server's socket, or PostgreSQL's postgres over TCP. Its endpoint
// (user and password from TEST_*_ADMIN_USER and TEST_*_ADMIN_PASSWORD), and a profile for it.
[[nodiscard]] TestServer admin(Engine engine);
[[nodiscard]] Profile adminProfile(Engine engine);

// The engine's limited account (TEST_*_LIMITED_USER, with a password of its own in
// TEST_*_LIMITED_PASSWORD): MariaDB's without PROCESS, and both may only read the test database.
[[nodiscard]] TestServer limited(Engine engine);

// Adds the QMYSQL connection `name` with the MariaDB test server's account and database, to host
// and port (the server itself, or a proxy in front of it), and opens it. The caller checks
// isOpen() (lastError() says why not) and removes the connection when done.
[[nodiscard]] QSqlDatabase openMysql(const QString& name, const QString& host, quint16 port);

// The environment for a command-line client of the engine (mariadb, sysbench's driver, psql,
// libpq programs) that logs in with `password`: this process's own with MYSQL_PWD or PGPASSWORD
// set. A password never goes on a command line, which every local account reads in /proc.
[[nodiscard]] QProcessEnvironment clientEnvironment(Engine engine, const QString& password);

// Adds the QMYSQL connection `name` as MariaDB's administrator, on the server's socket, to the
// test database, and opens it; as openMysql.
[[nodiscard]] QSqlDatabase openMysqlAdmin(const QString& name);

} // namespace TestServers

// Use at the start of a test function (or initTestCase) that needs a server.
#define TESSIVO_REQUIRE_SERVER(engine)                                                             \
    do {                                                                                           \
        QString reason_;                                                                           \
        if (!TestServers::available(engine, &reason_)) {                                           \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                               \
                QFAIL(qPrintable(reason_));                                                        \
            QSKIP(qPrintable(reason_));                                                            \
        }                                                                                          \
    } while (false)
