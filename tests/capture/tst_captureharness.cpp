// The headless capture harness that benchmarks and tests drive: flags, the listening line, one
// JSON line per statement, and a clean stop on SIGTERM that still writes the statements of the
// connections it closes.

#include "support/testservers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

class tst_CaptureHarness : public QObject
{
    Q_OBJECT

    TestServer server;
    QTemporaryDir dir;

    [[nodiscard]] QString recordsPath() const { return dir.filePath(QStringLiteral("records")); }

    // Starts the harness and waits for its listening line; its port, 0 when it did not start.
    [[nodiscard]] quint16 startHarness(QProcess& harness, const QString& capture)
    {
        harness.setProgram(QStringLiteral(TESSIVO_CAPTURE_HARNESS));
        harness.setArguments(
            {QStringLiteral("--engine"), QStringLiteral("mariadb"), QStringLiteral("--server-host"),
             server.host, QStringLiteral("--server-port"), QString::number(server.port),
             QStringLiteral("--listen-port"), QStringLiteral("0"), QStringLiteral("--capture"),
             capture, QStringLiteral("--records"), recordsPath()});
        harness.start();
        if (!QTest::qWaitFor(
                [&] { return harness.canReadLine() || harness.state() == QProcess::NotRunning; },
                30000))
            return 0;
        const QByteArray line = harness.readLine().trimmed();
        if (!line.startsWith("listening "))
            return 0;
        return quint16(line.mid(10).toUInt());
    }

    [[nodiscard]] static bool stopHarness(QProcess& harness)
    {
        ::kill(pid_t(harness.processId()), SIGTERM);
        QSignalSpy finished(&harness, &QProcess::finished);
        return (harness.state() == QProcess::NotRunning || finished.wait(30000))
            && harness.exitStatus() == QProcess::NormalExit && harness.exitCode() == 0;
    }

    [[nodiscard]] QStringList cli(quint16 port, const QString& sql) const
    {
        return {QStringLiteral("--skip-ssl"),
                QStringLiteral("-h127.0.0.1"),
                QStringLiteral("-P%1").arg(port),
                QStringLiteral("-u%1").arg(server.user),
                QStringLiteral("-N"),
                QStringLiteral("-B"),
                QStringLiteral("-e"),
                sql,
                server.database};
    }

    [[nodiscard]] QList<QJsonObject> records() const
    {
        QList<QJsonObject> out;
        QFile file(recordsPath());
        if (!file.open(QIODevice::ReadOnly))
            return out;
        while (!file.atEnd()) {
            const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
            if (!line.contains(QLatin1String("event")))
                out.append(line);
        }
        return out;
    }

    // The session lines: one when the registry lists a session, one when it ends.
    [[nodiscard]] QList<QJsonObject> sessionLines() const
    {
        QList<QJsonObject> out;
        QFile file(recordsPath());
        if (!file.open(QIODevice::ReadOnly))
            return out;
        while (!file.atEnd()) {
            const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
            if (line.value(QLatin1String("event")) == QLatin1String("session"))
                out.append(line);
        }
        return out;
    }

    [[nodiscard]] QByteArray runClient(const QStringList& arguments, int* exitCode) const
    {
        QProcess client;
        client.setProcessEnvironment(
            TestServers::clientEnvironment(Engine::MariaDB, server.password));
        client.start(QStringLiteral("mariadb"), arguments);
        QSignalSpy finished(&client, &QProcess::finished);
        if (!finished.wait(60000))
            return {};
        *exitCode = client.exitCode();
        return client.readAllStandardOutput();
    }

private slots:
    void initTestCase()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        server = TestServers::server(Engine::MariaDB);
        QVERIFY(dir.isValid());
    }

    void writesOneLinePerStatement()
    {
        QProcess harness;
        const quint16 port = startHarness(harness, QStringLiteral("on"));
        QVERIFY(port != 0);
        int code = -1;
        const QByteArray out = runClient(
            cli(port, QStringLiteral("SELECT 7; SELECT * FROM no_such_table_here")), &code);
        QCOMPARE(code, 1);
        QCOMPARE(out, QByteArray("7\n"));
        QVERIFY(stopHarness(harness));
        const QList<QJsonObject> lines = records();
        QCOMPARE(lines.size(), 2);
        const QJsonObject first = lines.at(0);
        QCOMPARE(first.value(QStringLiteral("sql")).toString(), QStringLiteral("SELECT 7"));
        QCOMPARE(first.value(QStringLiteral("user")).toString(), server.user);
        QCOMPARE(first.value(QStringLiteral("database")).toString(), server.database);
        QCOMPARE(first.value(QStringLiteral("rows")).toInt(), 1);
        QCOMPARE(first.value(QStringLiteral("error")).toBool(), false);
        QCOMPARE(first.value(QStringLiteral("mode")).toString(), QStringLiteral("simple"));
        QCOMPARE(first.value(QStringLiteral("requestBytes")).toInt(), 8);
        QVERIFY(first.value(QStringLiteral("responseBytes")).toInt() > 0);
        QVERIFY(first.value(QStringLiteral("session")).toInt() >= 1);
        const QJsonObject second = lines.at(1);
        QCOMPARE(second.value(QStringLiteral("error")).toBool(), true);
        QCOMPARE(second.value(QStringLiteral("sqlstate")).toString(), QStringLiteral("42S02"));
    }

    void stopWritesTheStatementsOfClosingConnections()
    {
        QProcess harness;
        const quint16 port = startHarness(harness, QStringLiteral("on"));
        QVERIFY(port != 0);
        QProcess client;
        client.setProcessEnvironment(
            TestServers::clientEnvironment(Engine::MariaDB, server.password));
        client.start(QStringLiteral("mariadb"), cli(port, QStringLiteral("SELECT SLEEP(60)")));
        // The statement is on its way once the server runs it.
        QSqlDatabase db = TestServers::openMysql(QStringLiteral("watch"), server.host, server.port);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        {
            QSqlQuery watch(db);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return watch.exec(
                               QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist "
                                              "WHERE info = 'SELECT SLEEP(60)'"))
                        && watch.next() && watch.value(0).toInt() > 0;
                },
                30000));
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("watch"));
        QVERIFY(stopHarness(harness));
        QSignalSpy finished(&client, &QProcess::finished);
        QVERIFY(client.state() == QProcess::NotRunning || finished.wait(30000));
        const QList<QJsonObject> lines = records();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).value(QStringLiteral("sql")).toString(),
                 QStringLiteral("SELECT SLEEP(60)"));
        QCOMPARE(lines.at(0).value(QStringLiteral("error")).toBool(), true);
        QCOMPARE(lines.at(0).value(QStringLiteral("sqlstate")).toString(), QStringLiteral("08006"));
    }

    // Every session gets a line when it is listed and one when it ends, statements or not: a
    // plain client with its login, a client that negotiates TLS (the stock client's default)
    // with the reason and no login, since the login went encrypted.
    void writesSessionLines_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("tls") << true;
    }
    void writesSessionLines()
    {
        QFETCH(bool, tls);
        QProcess harness;
        const quint16 port = startHarness(harness, QStringLiteral("on"));
        QVERIFY(port != 0);
        QStringList arguments = cli(port, QStringLiteral("SELECT 9"));
        if (tls)
            arguments.removeOne(QStringLiteral("--skip-ssl"));
        int code = -1;
        QCOMPARE(runClient(arguments, &code), QByteArray("9\n"));
        QCOMPARE(code, 0);
        QVERIFY(stopHarness(harness));
        const QList<QJsonObject> lines = sessionLines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).value(QStringLiteral("ended")).toBool(true), false);
        QCOMPARE(lines.at(1).value(QStringLiteral("ended")).toBool(false), true);
        for (const QJsonObject& line : lines) {
            QVERIFY(line.value(QStringLiteral("session")).toInt() >= 1);
            QCOMPARE(line.value(QStringLiteral("user")).toString(), tls ? QString() : server.user);
            QCOMPARE(line.value(QStringLiteral("captureStatus")).toString(),
                     tls ? QStringLiteral("mysql-tls") : QString());
        }
        QCOMPARE(records().size(), tls ? 0 : 1);
    }

    void relayOnlyWritesNothing()
    {
        QProcess harness;
        const quint16 port = startHarness(harness, QStringLiteral("off"));
        QVERIFY(port != 0);
        int code = -1;
        QCOMPARE(runClient(cli(port, QStringLiteral("SELECT 8")), &code), QByteArray("8\n"));
        QCOMPARE(code, 0);
        QVERIFY(stopHarness(harness));
        QCOMPARE(records().size(), 0);
    }

    void refusesWhatItCannotDo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown engine")
            << QStringList {QStringLiteral("--engine"), QStringLiteral("oracle"),
                            QStringLiteral("--server-port"), QStringLiteral("3306")}
            << QByteArray("unknown engine oracle");
        QTest::newRow("no server port")
            << QStringList() << QByteArray("--server-port needs a port");
        QTest::newRow("server port past 16 bits")
            << QStringList {QStringLiteral("--server-port"), QStringLiteral("65536")}
            << QByteArray("--server-port needs a port");
        QTest::newRow("capture neither on nor off")
            << QStringList {QStringLiteral("--server-port"), QStringLiteral("3306"),
                            QStringLiteral("--capture"), QStringLiteral("maybe")}
            << QByteArray("--capture is on or off");
    }

    void refusesWhatItCannotDo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QProcess harness;
        harness.start(QStringLiteral(TESSIVO_CAPTURE_HARNESS), arguments);
        QSignalSpy finished(&harness, &QProcess::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(harness.exitCode(), 2);
        QVERIFY2(harness.readAllStandardError().contains(message), message.constData());
    }

    void portInUseIsReported()
    {
        QTcpServer occupier;
        QVERIFY(occupier.listen(QHostAddress::LocalHost));
        QProcess harness;
        harness.start(QStringLiteral(TESSIVO_CAPTURE_HARNESS),
                      {QStringLiteral("--server-port"), QString::number(server.port),
                       QStringLiteral("--listen-port"), QString::number(occupier.serverPort())});
        QSignalSpy finished(&harness, &QProcess::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(harness.exitCode(), 2);
        QVERIFY(harness.readAllStandardError().contains("cannot listen"));
    }
};

QTEST_GUILESS_MAIN(tst_CaptureHarness)
#include "tst_captureharness.moc"
