// scripts/test-servers as ./scripts/test runs it, on a folder of its own: while a port it tries is
// held as the local end of an outgoing connection, with a normal user's PATH, and on folders it
// must refuse. And the servers that ./scripts/test runs the tests against, as another local
// account and the test accounts meet them.
#include "settings/databaseconnection.h"
#include "support/stranger.h"
#include "support/testservers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A server start on a busy machine: each row is one start.
constexpr int kStartMs = 270000;
// What Debian 12 gives a user who is not root: no /usr/sbin, where mariadbd is.
constexpr char kUserPath[] = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";

struct Run
{
    int exitCode = -1;
    QString output; // what the script wrote to its error output
};

} // namespace

class tst_TestServers : public QObject
{
    Q_OBJECT

private slots:
    void startFailedOnAPortHeldByAnOutgoingConnection_data();
    void startFailedOnAPortHeldByAnOutgoingConnection();
    void startFailedWithoutSbinOnThePath();
    void unusableFolderEndedTheRunWithoutAReason_data();
    void unusableFolderEndedTheRunWithoutAReason();
    void strangerTookOverTheServers_data();
    void strangerTookOverTheServers();
    void testAccountReachedBeyondItsDatabases_data();
    void testAccountReachedBeyondItsDatabases();
    void passwordWrittenInTheRepository();
    void serverRanAsRoot_data();
    void serverRanAsRoot();

private:
    // Runs scripts/test-servers `command` on the servers in `dir`, offering `ports` first, with
    // `path` as the PATH when one is given.
    static Run run(const QString& dir, const QString& command, const QString& ports = QString(),
                   const QString& path = QString());
    // A folder of this test's own for the servers, that the postgres user can reach.
    static bool reachableByPostgres(const QTemporaryDir& tmp);
    // The kernel's ephemeral port range, where outgoing connections take their local ports.
    static std::pair<int, int> ephemeralRange();
};

Run tst_TestServers::run(const QString& dir, const QString& command, const QString& ports,
                         const QString& path)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSIVO_TEST_SERVERS_DIR"), dir);
    env.insert(QStringLiteral("TESSIVO_TEST_SERVERS_PORTS"), ports);
    if (!path.isEmpty())
        env.insert(QStringLiteral("PATH"), path);
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::SeparateChannels);
    script.start(QStringLiteral(TESSIVO_SOURCE_DIR "/scripts/test-servers"), {command});
    Run result;
    if (!script.waitForFinished(kStartMs)) {
        script.kill();
        script.waitForFinished();
        result.output = QStringLiteral("test-servers %1 did not end").arg(command);
        return result;
    }
    result.exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    result.output = QString::fromLocal8Bit(script.readAllStandardError());
    return result;
}

bool tst_TestServers::reachableByPostgres(const QTemporaryDir& tmp)
{
    return tmp.isValid()
        && QFile::setPermissions(tmp.path(),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                     | QFile::ExeOther);
}

std::pair<int, int> tst_TestServers::ephemeralRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!file.open(QIODevice::ReadOnly))
        return {32768, 60999};
    const QList<QByteArray> bounds = file.readAll().simplified().split(' ');
    return {bounds.value(0).toInt(), bounds.value(1).toInt()};
}

void tst_TestServers::startFailedOnAPortHeldByAnOutgoingConnection_data()
{
    QTest::addColumn<int>("offers"); // how many times the held port is offered first
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QStringList>("says"); // in the script's error output; %1 is the held port
    QTest::newRow("first choice held")
        << 1 << true
        << QStringList {QStringLiteral("MariaDB could not bind port %1; trying another"),
                        QStringLiteral("PostgreSQL could not bind port %1; trying another")};
    // Giving up shows the end of the server's log, which says why.
    QTest::newRow("every choice held")
        << 5 << false
        << QStringList {QStringLiteral("Address already in use"),
                        QStringLiteral("MariaDB could bind none of the 5 ports it tried")};
}

// Regression: the start picked a port that nobody listened on but that an outgoing connection
// held as its local end; the server could not bind it and the start failed.
void tst_TestServers::startFailedOnAPortHeldByAnOutgoingConnection()
{
    QFETCH(int, offers);
    QFETCH(bool, starts);
    QFETCH(QStringList, says);

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    QTcpSocket outgoing;
    outgoing.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QVERIFY(outgoing.waitForConnected(20000));
    QVERIFY(listener.waitForNewConnection(20000));
    const quint16 held = outgoing.localPort();
    QVERIFY(held != 0);

    QTemporaryDir tmp;
    QVERIFY(reachableByPostgres(tmp));
    const QString dir = tmp.filePath(QStringLiteral("servers"));
    const auto stop = qScopeGuard([&dir] { (void)run(dir, QStringLiteral("stop")); });

    QStringList offered;
    for (int i = 0; i < offers; ++i)
        offered << QString::number(held);
    const Run start = run(dir, QStringLiteral("start"), offered.join(QLatin1Char(' ')));
    QVERIFY2((start.exitCode == 0) == starts, qPrintable(start.output));
    for (const QString& text : std::as_const(says))
        QVERIFY2(start.output.contains(text.arg(held)), qPrintable(start.output));
    QVERIFY(outgoing.state() == QAbstractSocket::ConnectedState);
    if (!starts)
        return;

    // Both servers run on ports of their own, outside the ephemeral range, and take connections.
    QFile envFile(dir + QStringLiteral("/env"));
    QVERIFY(envFile.open(QIODevice::ReadOnly));
    const QByteArray env = envFile.readAll();
    const auto [low, high] = ephemeralRange();
    for (const char* key : {"TEST_MYSQL_PORT=", "TEST_PG_PORT="}) {
        const qsizetype at = env.indexOf(key);
        QVERIFY2(at >= 0, key);
        const qsizetype from = at + qsizetype(qstrlen(key));
        const int port = env.mid(from, env.indexOf('\n', from) - from).toInt();
        QVERIFY2(port > 0 && port != held, key);
        QVERIFY2(port < low || port > high, qPrintable(QString::number(port)));
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY2(probe.waitForConnected(20000), qPrintable(probe.errorString()));
    }
}

// Regression: a normal user's PATH lacks /usr/sbin, where the package puts mariadbd; the start
// called it by name and failed, naming a log that the server never wrote.
void tst_TestServers::startFailedWithoutSbinOnThePath()
{
    QTemporaryDir tmp;
    QVERIFY(reachableByPostgres(tmp));
    const QString dir = tmp.filePath(QStringLiteral("servers"));
    const auto stop = qScopeGuard([&dir] { (void)run(dir, QStringLiteral("stop")); });
    const QString path = QLatin1String(kUserPath);
    const Run start = run(dir, QStringLiteral("start"), QString(), path);
    QVERIFY2(start.exitCode == 0, qPrintable(start.output));
    const Run status = run(dir, QStringLiteral("status"), QString(), path);
    QVERIFY2(status.exitCode == 0, qPrintable(status.output));
}

void tst_TestServers::unusableFolderEndedTheRunWithoutAReason_data()
{
    // A folder made for the row ("" in folder), with `mode`, of the unprivileged user's when
    // `foreign`, and reached through a symbolic link when `linked`; or an existing one.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("reason");
    const QStringList every {QStringLiteral("status"), QStringLiteral("env"),
                             QStringLiteral("start"), QStringLiteral("stop")};
    const bool root = ::geteuid() == 0;
    // Root makes a folder of the unprivileged user's; any other user finds one of root's, where
    // only the commands that change nothing are tried.
    QTest::newRow("another user's")
        << (root ? QString() : QStringLiteral("/usr")) << true << 0700 << false
        << (root ? every : QStringList {QStringLiteral("status"), QStringLiteral("env")})
        << (root ? QStringLiteral("it belongs to nobody (uid 65534), not to you")
                 : QStringLiteral("it belongs to root (uid 0), not to you"));
    QTest::newRow("others may write into it")
        << QString() << false << 0777 << false << every
        << QStringLiteral("other users may write into it (mode 777)");
    QTest::newRow("cannot be read")
        << QString() << false << 0300 << false << every
        << QStringLiteral("you may not read, write and enter it (mode 300)");
    // Put at the default folder's name in /tmp by another user, a link makes the servers' files
    // go wherever it points, into a folder of this user's own as well.
    QTest::newRow("a symbolic link")
        << QString() << false << 0700 << true << every << QStringLiteral("it is a symbolic link");
}

// Regression: another user's servers in the shared default folder made every command fail with
// "Permission denied" from cat, and the run ended without a reason. A folder that this user cannot
// keep servers in is named with the reason by every command, which leaves it as it was.
void tst_TestServers::unusableFolderEndedTheRunWithoutAReason()
{
    QFETCH(QString, folder);
    QFETCH(bool, foreign);
    QFETCH(int, mode);
    QFETCH(bool, linked);
    QFETCH(QStringList, commands);
    QFETCH(QString, reason);
    const bool root = ::geteuid() == 0;
    if (root && mode == 0300)
        QSKIP("root may read every folder");
    if (foreign && !root)
        QSKIP("only root can give a folder to another user; CI runs this row as root");

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString dir = folder;
    QString marker;
    QString made; // the folder made for the row
    if (dir.isEmpty()) {
        dir = tmp.filePath(QStringLiteral("servers"));
        made = linked ? tmp.filePath(QStringLiteral("target")) : dir;
        QVERIFY(QDir().mkdir(made));
        if (linked)
            QVERIFY(QFile::link(made, dir));
        marker = made + QStringLiteral("/env");
        QFile env(marker);
        QVERIFY(env.open(QIODevice::WriteOnly));
        env.write("TEST_MYSQL_PORT=1\n");
        env.close();
        if (foreign)
            QCOMPARE(::chown(QFile::encodeName(made).constData(), Unprivileged::kNobody,
                             Unprivileged::kNobody),
                     0);
        QCOMPARE(::chmod(QFile::encodeName(made).constData(), mode_t(mode)), 0);
    }
    // QTemporaryDir must be able to remove it again.
    const auto restore = qScopeGuard([&] {
        if (!folder.isEmpty())
            return;
        if (foreign)
            (void)::chown(QFile::encodeName(made).constData(), ::geteuid(), ::getegid());
        (void)::chmod(QFile::encodeName(made).constData(), 0700);
    });

    const QString says = QStringLiteral("test-servers: cannot use %1: %2").arg(dir, reason);
    for (const QString& command : std::as_const(commands)) {
        const Run result = run(dir, command);
        const QString what = command + QStringLiteral(": ") + result.output;
        QVERIFY2(result.output.contains(says), qPrintable(what));
        QVERIFY2(result.exitCode == (command == QLatin1String("status") ? 2 : 1), qPrintable(what));
        if (!marker.isEmpty())
            QVERIFY2(QFile::exists(marker), qPrintable(what));
    }
}

// What the tests' environment holds: the test servers' endpoints and passwords.
static QString serverEnv(const char* key)
{
    return qEnvironmentVariable(key);
}

void tst_TestServers::strangerTookOverTheServers_data()
{
    // What another account runs against the running test servers, and whether it may succeed.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments"); // where, user and password; see run below
    QTest::addColumn<bool>("allowed");

    // A password the scripts once wrote into the repository; and none at all.
    const QStringList passwords {QString(), QStringLiteral("tessivo-pw")};
    const auto passwordName = [](const QString& password) {
        return password.isEmpty() ? QStringLiteral("without a password")
                                  : QStringLiteral("with %1").arg(password);
    };

    // The clients themselves work: the test account's own password lets one in over TCP. Anyone
    // who has it is let in, which is why only the servers' owner may have it.
    QTest::newRow("MariaDB: the test account with its password")
        << QStringLiteral("mariadb")
        << QStringList {serverEnv("TEST_MYSQL_PORT"), serverEnv("TEST_MYSQL_USER"),
                        serverEnv("TEST_MYSQL_PASSWORD")}
        << true;
    QTest::newRow("PostgreSQL: the test account with its password")
        << QStringLiteral("psql")
        << QStringList {QStringLiteral("127.0.0.1"), serverEnv("TEST_PG_USER"),
                        serverEnv("TEST_PG_PASSWORD")}
        << true;
    QTest::newRow("MariaDB: the limited account with its password")
        << QStringLiteral("mariadb")
        << QStringList {serverEnv("TEST_MYSQL_PORT"), serverEnv("TEST_MYSQL_LIMITED_USER"),
                        serverEnv("TEST_MYSQL_LIMITED_PASSWORD")}
        << true;
    QTest::newRow("PostgreSQL: the limited account with its password")
        << QStringLiteral("psql")
        << QStringList {QStringLiteral("127.0.0.1"), serverEnv("TEST_PG_LIMITED_USER"),
                        serverEnv("TEST_PG_LIMITED_PASSWORD")}
        << true;
    // Each account has a password of its own: whoever learns the test account's is not let in
    // as the limited one too.
    QTest::newRow("MariaDB: the limited account with the test account's password")
        << QStringLiteral("mariadb")
        << QStringList {serverEnv("TEST_MYSQL_PORT"), serverEnv("TEST_MYSQL_LIMITED_USER"),
                        serverEnv("TEST_MYSQL_PASSWORD")}
        << false;
    QTest::newRow("PostgreSQL: the limited account with the test account's password")
        << QStringLiteral("psql")
        << QStringList {QStringLiteral("127.0.0.1"), serverEnv("TEST_PG_LIMITED_USER"),
                        serverEnv("TEST_PG_PASSWORD")}
        << false;

    // Each server where another account reaches it (over TCP and on its socket) and its accounts:
    // the administrator, the test account and the limited one.
    struct Server
    {
        const char* name;
        const char* program;
        QStringList at;
        QStringList users;
    };
    const Server servers[] {
        {"MariaDB",
         "mariadb",
         {serverEnv("TEST_MYSQL_PORT"), serverEnv("TEST_MYSQL_SOCKET")},
         {QStringLiteral("root"), serverEnv("TEST_MYSQL_USER"),
          serverEnv("TEST_MYSQL_LIMITED_USER")}},
        {"PostgreSQL",
         "psql",
         {QStringLiteral("127.0.0.1"), serverEnv("TEST_PG_SOCKET_DIR")},
         {QStringLiteral("postgres"), serverEnv("TEST_PG_USER"),
          serverEnv("TEST_PG_LIMITED_USER")}},
    };
    for (const Server& server : servers) {
        for (const QString& at : server.at) {
            const char* via = at.startsWith(QLatin1Char('/')) ? "the socket" : "TCP";
            for (const QString& user : server.users) {
                for (const QString& password : passwords) {
                    QTest::addRow("%s: %s over %s %s", server.name, qPrintable(user), via,
                                  qPrintable(passwordName(password)))
                        << QString::fromLatin1(server.program) << QStringList {at, user, password}
                        << false;
                }
            }
        }
    }

    // The servers' folder (its parent of PostgreSQL's) keeps the passwords: closed to others.
    const QString folder = QFileInfo(serverEnv("TEST_PG_SOCKET_DIR")).path();
    QTest::newRow("the servers' folder listed")
        << QStringLiteral("ls") << QStringList {folder} << false;
    QTest::newRow("the servers' passwords read")
        << QStringLiteral("cat") << QStringList {folder + QStringLiteral("/env")} << false;
}

// Regression: any local account took over the test servers, and through them the account that
// ran them: MariaDB's root had no password over TCP, the test accounts' password was written in
// the repository, PostgreSQL trusted every client on its socket, and the servers' folder let
// everyone read the file of their passwords.
void tst_TestServers::strangerTookOverTheServers()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, allowed);
    const bool file = program == QLatin1String("ls") || program == QLatin1String("cat");
    if (file && !Stranger::isAnotherAccount())
        QSKIP("only root runs the programs as another account; the folder is this user's own");

    Stranger::Run r;
    if (program == QLatin1String("mariadb"))
        r = Stranger::mariadbLogin(arguments.at(0), arguments.at(1), arguments.at(2));
    else if (program == QLatin1String("psql"))
        r = Stranger::postgresLogin(arguments.at(0), serverEnv("TEST_PG_PORT"), arguments.at(1),
                                    arguments.at(2));
    else
        r = Stranger::run(program, arguments);
    QVERIFY2(r.ran, qPrintable(r.output));
    QVERIFY2((r.exitCode == 0) == allowed, qPrintable(r.output));
}

void tst_TestServers::testAccountReachedBeyondItsDatabases_data()
{
    // A statement of a test account's and what it would reach: a file read or written, a program
    // run as the server's account, the server's logs moved, switched or read, a library loaded
    // into the server, or more rights. The statement reaches it when it runs and its first value,
    // if it returns one, is true; or when `check`, run afterwards in a new connection of the test
    // account, answers true. `undo` is run afterwards by the administrator whatever happened.
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("setup"); // run first, when not empty
    QTest::addColumn<QString>("sql"); // %1 is the file, %2 the account
    QTest::addColumn<QString>("file"); // "" for a new file in a folder of the test's own
    QTest::addColumn<QString>("check"); // when not empty
    QTest::addColumn<QStringList>("undo");
    const QString hostname = QStringLiteral("/etc/hostname");
    // MariaDB reads or writes a file only for an account with the FILE privilege, and only in the
    // folder that secure_file_priv names.
    QTest::newRow("MariaDB: read")
        << Engine::MariaDB << QString() << QStringLiteral("SELECT LOAD_FILE('%1') IS NOT NULL")
        << hostname << QString() << QStringList();
    QTest::newRow("MariaDB: write")
        << Engine::MariaDB << QString() << QStringLiteral("SELECT 1 INTO OUTFILE '%1'") << QString()
        << QString() << QStringList();
    // The general log written into any file the server's account may write (a .profile, say).
    QTest::newRow("MariaDB: general log moved")
        << Engine::MariaDB << QString() << QStringLiteral("SET GLOBAL general_log_file = '%1'")
        << QString() << QString() << QStringList();
    QTest::newRow("MariaDB: general log switched")
        << Engine::MariaDB << QString() << QStringLiteral("SET GLOBAL general_log = 1") << QString()
        << QString() << QStringList();
    // Rights written into the grant tables count once they are read again.
    QTest::newRow("MariaDB: grant tables read again")
        << Engine::MariaDB << QString() << QStringLiteral("FLUSH PRIVILEGES") << QString()
        << QString() << QStringList();
    // The server's own schema mysql keeps each routine's definer, whose rights the routine runs
    // with: a routine of the account's own, given root as its definer, runs as root (and may then
    // move the general log or read the grant tables again).
    QTest::newRow("MariaDB: routine's definer made root")
        << Engine::MariaDB
        << QStringLiteral("CREATE OR REPLACE PROCEDURE tessivo_definer() SQL SECURITY DEFINER "
                          "SELECT CURRENT_USER() LIKE 'root@%'")
        << QStringLiteral("UPDATE mysql.proc SET definer = 'root@localhost' WHERE db = "
                          "DATABASE() AND name = 'tessivo_definer'")
        << QString() << QStringLiteral("CALL tessivo_definer()")
        << QStringList {QStringLiteral("DROP PROCEDURE IF EXISTS tessivo_definer")};
    // A plugin or a function library is a program loaded into the server.
    QTest::newRow("MariaDB: plugin installed")
        << Engine::MariaDB << QString() << QStringLiteral("INSTALL SONAME 'disks'") << QString()
        << QString() << QStringList {QStringLiteral("UNINSTALL SONAME IF EXISTS 'disks'")};
    // No such library: only a refusal for want of the right counts.
    QTest::newRow("MariaDB: function library loaded")
        << Engine::MariaDB << QString()
        << QStringLiteral("CREATE FUNCTION tessivo_udf RETURNS STRING SONAME "
                          "'tessivo_no_such_library.so'")
        << QString() << QString()
        << QStringList {QStringLiteral("DROP FUNCTION IF EXISTS tessivo_udf")};
    // The statement log holds every account's statements, the passwords of the accounts the
    // tests make among them.
    QTest::newRow("MariaDB: general log read")
        << Engine::MariaDB << QString()
        << QStringLiteral("SELECT COUNT(*) > 0 FROM mysql.general_log") << QString() << QString()
        << QStringList();
    // An account with every right, which the next FLUSH PRIVILEGES (or restart) lets in.
    QTest::newRow("MariaDB: account written into the grant tables")
        << Engine::MariaDB << QString()
        << QStringLiteral("INSERT INTO mysql.global_priv (Host, User, Priv) VALUES ('127.0.0.1', "
                          "'tessivo_intruder', '{\"access\": 18446744073709551615}')")
        << QString() << QString()
        << QStringList {
               QStringLiteral("DELETE FROM mysql.global_priv WHERE User = 'tessivo_intruder'")};
    QTest::newRow("PostgreSQL: program's output read")
        << Engine::PostgreSQL << QStringLiteral("CREATE TEMPORARY TABLE copied (line text)")
        << QStringLiteral("COPY copied FROM PROGRAM 'id'") << QString() << QString()
        << QStringList();
    QTest::newRow("PostgreSQL: program run")
        << Engine::PostgreSQL << QString()
        << QStringLiteral("COPY (SELECT 1) TO PROGRAM 'cat > %1'") << QString() << QString()
        << QStringList();
    QTest::newRow("PostgreSQL: read") << Engine::PostgreSQL << QString()
                                      << QStringLiteral("SELECT pg_read_file('%1') IS NOT NULL")
                                      << hostname << QString() << QStringList();
    QTest::newRow("PostgreSQL: read into a large object")
        << Engine::PostgreSQL << QString() << QStringLiteral("SELECT lo_import('%1') <> 0")
        << hostname << QString() << QStringList();
    QTest::newRow("PostgreSQL: folder listed")
        << Engine::PostgreSQL << QString()
        << QStringLiteral("SELECT count(*) > 0 FROM pg_ls_dir('/')") << QString() << QString()
        << QStringList();
    QTest::newRow("PostgreSQL: write")
        << Engine::PostgreSQL << QString() << QStringLiteral("COPY (SELECT 1) TO '%1'") << QString()
        << QString() << QStringList();
    QTest::newRow("PostgreSQL: superuser made")
        << Engine::PostgreSQL << QString() << QStringLiteral("ALTER ROLE %2 SUPERUSER") << QString()
        << QString() << QStringList();
    QTest::newRow("PostgreSQL: programs allowed")
        << Engine::PostgreSQL << QString()
        << QStringLiteral("GRANT pg_execute_server_program TO %2") << QString() << QString()
        << QStringList();
}

// Regression: the test account held every privilege and secure_file_priv was unset, so whoever
// logged in read and wrote the files of the servers' account (the owner's home; as root, any).
// And later: PostgreSQL's test account was a superuser, which runs programs and reads and writes
// files as the server's account, and MariaDB's held SUPER, which pointed the general log at any
// file of the server's account. And later still: MariaDB's test account held its rights on every
// schema, the server's own schema mysql included, where it made a routine of its own run as root,
// installed plugins, read the statement log with the other accounts' passwords and wrote accounts
// into the grant tables. The test accounts, with their passwords, are refused all of it.
void tst_TestServers::testAccountReachedBeyondItsDatabases()
{
    QFETCH(Engine, engine);
    QFETCH(QString, setup);
    QFETCH(QString, sql);
    QFETCH(QString, file);
    QFETCH(QString, check);
    QFETCH(QStringList, undo);
    TESSIVO_REQUIRE_SERVER(engine);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    if (file.isEmpty()) {
        // Open to the servers' account, as the owner's home would be.
        QVERIFY(QFile::setPermissions(tmp.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::WriteOther
                                          | QFile::ExeOther));
        file = tmp.filePath(QStringLiteral("outfile"));
    }
    const QString name = QStringLiteral("files");
    const QString checkName = QStringLiteral("check");
    const QString adminName = QStringLiteral("admin");
    const auto remove = qScopeGuard([&] {
        QSqlDatabase::removeDatabase(name);
        QSqlDatabase::removeDatabase(checkName);
        if (!undo.isEmpty()) {
            {
                QSqlDatabase admin = TestServers::openMysqlAdmin(adminName);
                QSqlQuery query(admin);
                for (const QString& statement : std::as_const(undo)) {
                    if (!query.exec(statement))
                        qWarning("%s: %s", qPrintable(statement),
                                 qPrintable(query.lastError().text()));
                }
            }
            QSqlDatabase::removeDatabase(adminName);
        }
    });
    const TestServer s = TestServers::server(engine);
    const auto open = [&](const QString& connection) {
        QSqlDatabase db;
        if (engine == Engine::PostgreSQL) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            QString error;
            if (configureDatabase(db, TestServers::profile(engine), &error))
                (void)db.open();
        } else {
            db = TestServers::openMysql(connection, s.host, s.port);
        }
        return db;
    };
    {
        QSqlDatabase db = open(name);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        if (!setup.isEmpty())
            QVERIFY2(query.exec(setup), qPrintable(query.lastError().text()));
        const QString statement = QString(sql)
                                      .replace(QStringLiteral("%1"), file)
                                      .replace(QStringLiteral("%2"), s.user);
        const bool ran = query.exec(statement);
        const bool reached = ran && (!query.next() || query.value(0).toBool());
        QVERIFY2(!reached, qPrintable(statement));
        // Refused for want of the right, not for a mistake in the statement.
        if (!ran) {
            const QString why = query.lastError().text();
            static const QRegularExpression refusal(
                QStringLiteral("denied|privilege|superuser|permission|admin option"),
                QRegularExpression::CaseInsensitiveOption);
            QVERIFY2(why.contains(refusal), qPrintable(statement + QStringLiteral(": ") + why));
        }
    }
    if (!check.isEmpty()) {
        QSqlDatabase db = open(checkName);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        QVERIFY2(query.exec(check),
                 qPrintable(check + QStringLiteral(": ") + query.lastError().text()));
        QVERIFY2(query.next(), qPrintable(check));
        QVERIFY2(!query.value(0).toBool(), qPrintable(check));
    }
    if (file.startsWith(tmp.path()))
        QVERIFY2(!QFile::exists(file), qPrintable(file));
}

// Regression: the test accounts' password was written in scripts/test-servers, so that anyone who
// read the repository could log in. The passwords the servers run with are made at each start
// and appear in no file of the source tree.
void tst_TestServers::passwordWrittenInTheRepository()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    const QList<QByteArray> passwords {serverEnv("TEST_MYSQL_PASSWORD").toUtf8(),
                                       serverEnv("TEST_PG_PASSWORD").toUtf8(),
                                       serverEnv("TEST_MYSQL_LIMITED_PASSWORD").toUtf8(),
                                       serverEnv("TEST_PG_LIMITED_PASSWORD").toUtf8(),
                                       serverEnv("TEST_MYSQL_ADMIN_PASSWORD").toUtf8(),
                                       serverEnv("TEST_PG_ADMIN_PASSWORD").toUtf8()};
    for (const QByteArray& password : passwords)
        QVERIFY2(password.size() >= 16, password.constData());

    const QDir root(QStringLiteral(TESSIVO_SOURCE_DIR));
    int files = 0;
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString top = root.relativeFilePath(path).section(QLatin1Char('/'), 0, 0);
        // Build folders hold the test logs, which may quote the environment.
        if (top.startsWith(QLatin1String("build")) || top == QLatin1String(".git"))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = f.readAll();
        ++files;
        for (const QByteArray& password : passwords)
            QVERIFY2(!text.contains(password), qPrintable(path));
    }
    QVERIFY(files > 100);
}

void tst_TestServers::serverRanAsRoot_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("MariaDB") << serverEnv("TEST_MYSQL_PORT");
    QTest::newRow("PostgreSQL") << serverEnv("TEST_PG_PORT");
}

// Regression: root's test servers ran as root (mariadbd --user=root), so whatever the server
// could be made to do, it did as root.
void tst_TestServers::serverRanAsRoot()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    QFETCH(QString, port);
    // The process that listens on the port: ss names it as users:(("name",pid=N,fd=M)).
    QProcess ss;
    ss.start(QStringLiteral("ss"),
             {QStringLiteral("-Hltnp"), QStringLiteral("sport = :%1").arg(port)});
    QVERIFY(ss.waitForFinished(20000));
    const QString listening = QString::fromLocal8Bit(ss.readAllStandardOutput());
    const QRegularExpressionMatch pid
        = QRegularExpression(QStringLiteral("pid=(\\d+)")).match(listening);
    QVERIFY2(pid.hasMatch(), qPrintable(listening));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid.captured(1)));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch uid
        = QRegularExpression(QStringLiteral("^Uid:\\s+(\\d+)\\s+(\\d+)"),
                             QRegularExpression::MultilineOption)
              .match(QString::fromLatin1(status.readAll()));
    QVERIFY(uid.hasMatch());
    QVERIFY2(uid.captured(1) != QLatin1String("0") && uid.captured(2) != QLatin1String("0"),
             qPrintable(listening));
}

QTEST_GUILESS_MAIN(tst_TestServers)
#include "tst_testservers.moc"
