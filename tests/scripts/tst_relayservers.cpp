// The relay benchmarks' own servers and reference relays (bench/relay/lib.sh), started as the
// benchmarks start them and with a normal user's PATH: each program is found where its package
// put it or named with its package, and another local account logs in to none of them.
#include "support/stranger.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// A server's start on a busy machine.
constexpr int kStartMs = 270000;
constexpr char kLibrary[] = TESSIVO_SOURCE_DIR "/bench/relay/lib.sh";

// Runs `body` in bash with bench/relay/lib.sh sourced, a work folder of its own and a normal
// user's PATH, as a benchmark script named `name` would; relay_cleanup runs when it ends.
// `environment` (KEY=VALUE) is added to the test's own.
void startBenchScript(QProcess& bash, const QString& name, const QString& body,
                      const QStringList& environment = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QString::fromLatin1(Stranger::kUserPath));
    for (const QString& pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    bash.setProcessEnvironment(env);
    bash.start(QStringLiteral("/bin/bash"),
               {QStringLiteral("-c"),
                QStringLiteral("set -euo pipefail\n"
                               "work=$(mktemp -d)\n"
                               "chmod 711 \"$work\"\n"
                               "source \"$1\"\n"
                               "trap relay_cleanup EXIT\n")
                    + body,
                name, QString::fromLatin1(kLibrary)});
}

} // namespace

class tst_RelayServers : public QObject
{
    Q_OBJECT

public:
    ~tst_RelayServers() override { stopServers(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void missingProgramWasNotNamed_data();
    void missingProgramWasNotNamed();
    void strangerLoggedIn_data();
    void strangerLoggedIn();

private:
    // The benchmarks' two servers, each behind the reference relay that only it has: MariaDB
    // behind haproxy, PostgreSQL behind pgbouncer. Each runs until its standard input closes.
    QProcess mariadb_;
    QProcess postgres_;
    // Their ports: the server's, then its relay's.
    QStringList mariadbPorts_;
    QStringList postgresPorts_;
    // The benchmarks' account's password, which a benchmark makes at each run.
    QString password_;

    // Starts `bash` running `body`, which ends by printing "ports SERVER RELAY" and then waits
    // for its standard input to close; returns those two ports, or nothing (with `error`).
    QStringList startServer(QProcess& bash, const QString& name, const QString& body,
                            QString* error);
    // Closes the servers' scripts' standard input: each stops its server and relay and removes
    // its work folder (killed, they would leave the servers running).
    void stopServers();
};

QStringList tst_RelayServers::startServer(QProcess& bash, const QString& name, const QString& body,
                                          QString* error)
{
    startBenchScript(
        bash, name,
        body + QStringLiteral("\necho \"ports $db_port $relay_port\"\nread -r _ || true\n"),
        {QStringLiteral("BENCH_PASSWORD=") + password_});
    QByteArray output;
    while (!output.contains('\n')) {
        if (!bash.waitForReadyRead(kStartMs)) {
            *error = name + QStringLiteral(" did not start: ")
                + QString::fromLocal8Bit(bash.readAllStandardError());
            return {};
        }
        output += bash.readAllStandardOutput();
    }
    const QStringList words = QString::fromLatin1(output).simplified().split(QLatin1Char(' '));
    if (words.size() != 3 || words.first() != QLatin1String("ports")) {
        *error = name + QStringLiteral(" said: ") + QString::fromLocal8Bit(output);
        return {};
    }
    return words.mid(1);
}

void tst_RelayServers::initTestCase()
{
    password_ = QString::number(QRandomGenerator::system()->generate64(), 16);
    QString error;
    mariadbPorts_ = startServer(mariadb_, QStringLiteral("mysql-relay"),
                                QStringLiteral("db_port=$(relay_free_port)\n"
                                               "relay_start_mariadb \"$db_port\" bench "
                                               "\"$BENCH_PASSWORD\" sbtest\n"
                                               "relay_port=$(relay_free_port)\n"
                                               "relay_haproxy haproxy \"$relay_port\" "
                                               "\"$db_port\" 0"),
                                &error);
    QVERIFY2(!mariadbPorts_.isEmpty(), qPrintable(error));
    postgresPorts_ = startServer(postgres_, QStringLiteral("pg-relay"),
                                 QStringLiteral("db_port=$(relay_free_port)\n"
                                                "relay_start_postgres \"$db_port\" bench "
                                                "\"$BENCH_PASSWORD\" bench\n"
                                                "relay_port=$(relay_free_port)\n"
                                                "relay_pgbouncer \"$relay_port\" \"$db_port\" "
                                                "bench \"$BENCH_PASSWORD\" bench"),
                                 &error);
    QVERIFY2(!postgresPorts_.isEmpty(), qPrintable(error));
}

void tst_RelayServers::cleanupTestCase()
{
    stopServers();
}

void tst_RelayServers::stopServers()
{
    for (QProcess* bash : {&mariadb_, &postgres_}) {
        if (bash->state() == QProcess::NotRunning)
            continue;
        bash->closeWriteChannel();
        if (!bash->waitForFinished(kStartMs))
            bash->kill();
    }
}

void tst_RelayServers::missingProgramWasNotNamed_data()
{
    // A helper called where none of the packages' folders holds its program (and the PATH is a
    // normal user's, which lacks /usr/sbin): the benchmark stops, naming program and package.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("says");
    struct Case
    {
        const char* program;
        const char* call;
        const char* package;
    };
    for (const Case& c :
         {Case {"mariadbd", "relay_start_mariadb 1 bench pw sbtest", "mariadb-server"},
          Case {"initdb", "relay_start_postgres 1 bench pw bench", "postgresql-15"},
          Case {"haproxy", "relay_haproxy haproxy 1 2 0", "haproxy"},
          Case {"pgbouncer", "relay_pgbouncer 1 2 bench pw bench", "pgbouncer"}}) {
        QTest::newRow(c.program)
            << QString::fromLatin1(c.call)
            << QStringLiteral("mysql-relay: %1 is not installed: found neither on the PATH nor in "
                              "/nonexistent (it comes with the package %2)")
                   .arg(QLatin1String(c.program), QLatin1String(c.package));
    }
}

// Regression: the relay benchmarks called mariadbd, haproxy and pgbouncer by name, which a
// normal user's PATH does not find; the benchmark failed later, saying that the server did not
// come up or that nothing listened on a port.
void tst_RelayServers::missingProgramWasNotNamed()
{
    QFETCH(QString, call);
    QFETCH(QString, says);
    QProcess bash;
    startBenchScript(bash, QStringLiteral("mysql-relay"),
                     QStringLiteral("PROGRAM_DIRS=(/nonexistent)\nPG_BIN=/nonexistent\n") + call);
    QVERIFY(bash.waitForFinished(kStartMs));
    const QString output = QString::fromLocal8Bit(bash.readAllStandardError());
    QVERIFY2(bash.exitCode() != 0, qPrintable(output));
    QVERIFY2(output.contains(says), qPrintable(output));
}

void tst_RelayServers::strangerLoggedIn_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("port"); // 0: the server's, 1: its relay's
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("withPassword"); // the benchmark's, else none
    QTest::addColumn<bool>("allowed");
    // Each server, where it is reached (its own port, then its relay's), and its administrator.
    struct Server
    {
        const char* engine;
        const char* at[2];
        const char* administrator;
    };
    for (const Server& server :
         {Server {"mariadb", {"MariaDB", "MariaDB through haproxy"}, "root"},
          Server {"postgres", {"PostgreSQL", "PostgreSQL through pgbouncer"}, "postgres"}}) {
        const QString engine = QString::fromLatin1(server.engine);
        const QString administrator = QString::fromLatin1(server.administrator);
        for (int port : {0, 1}) {
            // The clients work: the benchmark's own password lets one in.
            QTest::addRow("%s: bench with the benchmark's password", server.at[port])
                << engine << port << QStringLiteral("bench") << true << true;
            QTest::addRow("%s: %s without a password", server.at[port], server.administrator)
                << engine << port << administrator << false << false;
            QTest::addRow("%s: bench without a password", server.at[port])
                << engine << port << QStringLiteral("bench") << false << false;
        }
    }
}

// Regression: while a relay benchmark ran, another local account logged in to its servers:
// MariaDB's root had no password, PostgreSQL and pgbouncer trusted every client on 127.0.0.1,
// and the benchmark account's password was written in the script.
void tst_RelayServers::strangerLoggedIn()
{
    QFETCH(QString, engine);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(bool, withPassword);
    QFETCH(bool, allowed);
    const QString password = withPassword ? password_ : QString();
    const Stranger::Run r = engine == QLatin1String("mariadb")
        ? Stranger::mariadbLogin(mariadbPorts_.value(port), user, password)
        : Stranger::postgresLogin(QStringLiteral("127.0.0.1"), postgresPorts_.value(port), user,
                                  password, QStringLiteral("bench"));
    QVERIFY2(r.ran, qPrintable(r.output));
    QVERIFY2((r.exitCode == 0) == allowed, qPrintable(r.output));
}

QTEST_GUILESS_MAIN(tst_RelayServers)
#include "tst_relayservers.moc"
