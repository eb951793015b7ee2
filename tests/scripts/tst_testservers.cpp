// scripts/test-servers as ./scripts/test runs it, on a folder of its own, while a port it tries is
// held as the local end of an outgoing connection.
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A server start on a busy machine: each row is one start.
constexpr int kStartMs = 270000;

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

private:
    // Runs scripts/test-servers `command` on the servers in `dir`, offering `ports` first.
    static Run run(const QString& dir, const QString& command, const QString& ports = QString());
    // The kernel's ephemeral port range, where outgoing connections take their local ports.
    static std::pair<int, int> ephemeralRange();
};

Run tst_TestServers::run(const QString& dir, const QString& command, const QString& ports)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSIVO_TEST_SERVERS_DIR"), dir);
    env.insert(QStringLiteral("TESSIVO_TEST_SERVERS_PORTS"), ports);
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

    // The servers' folder must be reachable for the postgres user.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QFile::setPermissions(tmp.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther));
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

QTEST_GUILESS_MAIN(tst_TestServers)
#include "tst_testservers.moc"
