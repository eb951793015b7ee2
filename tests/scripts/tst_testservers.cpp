// scripts/test-servers as ./scripts/test runs it, on a folder of its own: while a port it tries is
// held as the local end of an outgoing connection, with a normal user's PATH, and on folders it
// must refuse.
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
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
    // `foreign`; or an existing one.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("reason");
    const QStringList every {QStringLiteral("status"), QStringLiteral("env"),
                             QStringLiteral("start"), QStringLiteral("stop")};
    const bool root = ::geteuid() == 0;
    // Root makes a folder of the unprivileged user's; any other user finds one of root's, where
    // only the commands that change nothing are tried.
    QTest::newRow("another user's")
        << (root ? QString() : QStringLiteral("/usr")) << true << 0700
        << (root ? every : QStringList {QStringLiteral("status"), QStringLiteral("env")})
        << (root ? QStringLiteral("it belongs to nobody (uid 65534), not to you")
                 : QStringLiteral("it belongs to root (uid 0), not to you"));
    QTest::newRow("others may write into it")
        << QString() << false << 0777 << every
        << QStringLiteral("other users may write into it (mode 777)");
    QTest::newRow("cannot be read")
        << QString() << false << 0300 << every
        << QStringLiteral("you may not read, write and enter it (mode 300)");
}

// Regression: another user's servers in the shared default folder made every command fail with
// "Permission denied" from cat, and the run ended without a reason. A folder that this user cannot
// keep servers in is named with the reason by every command, which leaves it as it was.
void tst_TestServers::unusableFolderEndedTheRunWithoutAReason()
{
    QFETCH(QString, folder);
    QFETCH(bool, foreign);
    QFETCH(int, mode);
    QFETCH(QStringList, commands);
    QFETCH(QString, reason);
    const bool root = ::geteuid() == 0;
    if (root && mode == 0300)
        QSKIP("root may read every folder");

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString dir = folder;
    QString marker;
    if (dir.isEmpty()) {
        dir = tmp.filePath(QStringLiteral("servers"));
        QVERIFY(QDir().mkdir(dir));
        marker = dir + QStringLiteral("/env");
        QFile env(marker);
        QVERIFY(env.open(QIODevice::WriteOnly));
        env.write("TEST_MYSQL_PORT=1\n");
        env.close();
        if (foreign)
            QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(mode)), 0);
    }
    // QTemporaryDir must be able to remove it again.
    const auto restore = qScopeGuard([&] {
        if (!folder.isEmpty())
            return;
        if (foreign)
            (void)::chown(QFile::encodeName(dir).constData(), ::geteuid(), ::getegid());
        (void)::chmod(QFile::encodeName(dir).constData(), 0700);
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

QTEST_GUILESS_MAIN(tst_TestServers)
#include "tst_testservers.moc"
