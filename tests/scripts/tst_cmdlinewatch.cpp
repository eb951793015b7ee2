// The watcher that ./scripts/test runs beside the tests (tests/support/cmdlinewatch.c): it names
// every process whose command line holds one of the passwords it was given, never showing the
// password, and fails; it ends with the run that started it.
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>

#include <sys/types.h>

namespace {

// A watcher's first look at every process, and its end, on a busy machine.
constexpr int kWatcherMs = 30000;
// The variable the watcher is given, holding the password.
constexpr char kVariable[] = "TST_CMDLINE_WATCH_PASSWORD";

// A password of the kind the test servers make: 32 hexadecimal digits.
QString newPassword()
{
    auto* random = QRandomGenerator::system();
    return QString::number(random->generate64(), 16).rightJustified(16, u'0')
        + QString::number(random->generate64(), 16).rightJustified(16, u'0');
}

// True when process `pid` has ended (a zombie that nobody reaped has too).
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

} // namespace

class tst_CmdlineWatch : public QObject
{
    Q_OBJECT

private slots:
    void passwordOnACommandLineWentUnseen_data();
    void passwordOnACommandLineWentUnseen();
    void nothingToWatchFor_data();
    void nothingToWatchFor();
    void watcherOutlivedTheRun();

private:
    // Starts the watcher with `password` in kVariable; false when it did not start watching.
    static bool startWatcher(QProcess& watcher, const QString& password);
};

bool tst_CmdlineWatch::startWatcher(QProcess& watcher, const QString& password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kVariable), password);
    watcher.setProcessEnvironment(env);
    // It speaks on its error output alone.
    watcher.setReadChannel(QProcess::StandardError);
    watcher.start(QStringLiteral(TESSIVO_CMDLINE_WATCH), {QLatin1String(kVariable)});
    return QTest::qWaitFor(
               [&] {
                   watcher.waitForReadyRead(100);
                   return watcher.peek(4096).contains("cmdline-watch: watching every command line")
                       || watcher.state() == QProcess::NotRunning;
               },
               kWatcherMs)
        && watcher.state() == QProcess::Running;
}

void tst_CmdlineWatch::passwordOnACommandLineWentUnseen_data()
{
    // A shell that waits on its input, with `arguments` after its name ("%1" is the password)
    // and `environment` (KEY=VALUE, "%1" the password) added to the test's own.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("caught");
    QTest::addColumn<QString>("shown"); // how the report shows the command line
    const QString masked = QStringLiteral("<") + QLatin1String(kVariable) + QStringLiteral(">");
    // The value is made for the test and opens nothing; the watcher looks for it anywhere in an
    // argument, so a client's flag around it changes nothing.
    QTest::newRow("alone") << QStringList {QStringLiteral("%1")} << QStringList() << true
                           << QStringLiteral("/bin/sh -c read line sh ") + masked;
    QTest::newRow("after a flag") << QStringList {QStringLiteral("-x%1")} << QStringList() << true
                                  << QStringLiteral("/bin/sh -c read line sh -x") + masked;
    QTest::newRow("inside an argument, among others")
        << QStringList {QStringLiteral("a"), QStringLiteral("k=v s=%1 d=x"), QStringLiteral("b")}
        << QStringList() << true
        << QStringLiteral("/bin/sh -c read line sh a k=v s=") + masked + QStringLiteral(" d=x b");
    QTest::newRow("twice in one argument")
        << QStringList {QStringLiteral("%1:%1")} << QStringList() << true
        << QStringLiteral("/bin/sh -c read line sh ") + masked + QLatin1Char(':') + masked;
    QTest::newRow("MYSQL_PWD in the environment")
        << QStringList {QStringLiteral("-uuser")} << QStringList {QStringLiteral("MYSQL_PWD=%1")}
        << false << QString();
    QTest::newRow("PGPASSWORD in the environment")
        << QStringList {QStringLiteral("host=127.0.0.1")}
        << QStringList {QStringLiteral("PGPASSWORD=%1")} << false << QString();
    QTest::newRow("another value")
        << QStringList {QStringLiteral("-xnot-the-value")} << QStringList() << false << QString();
}

// Regression: the tests put the servers' passwords on the command lines of their clients, where
// every local account read them, and nothing in the run noticed. The watcher names each such
// process, with the password masked, and fails; a password in the environment is no finding.
void tst_CmdlineWatch::passwordOnACommandLineWentUnseen()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, caught);
    QFETCH(QString, shown);
    const QString password = newPassword();

    QProcess watcher;
    const auto stopWatcher = qScopeGuard([&] {
        watcher.kill();
        watcher.waitForFinished();
    });
    QVERIFY2(startWatcher(watcher, password), watcher.readAllStandardError().constData());

    QProcess suspect;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : std::as_const(environment))
        env.insert(pair.section(QLatin1Char('='), 0, 0),
                   pair.section(QLatin1Char('='), 1).arg(password));
    suspect.setProcessEnvironment(env);
    QStringList shell {QStringLiteral("-c"), QStringLiteral("read line"), QStringLiteral("sh")};
    for (const QString& argument : std::as_const(arguments))
        shell << QString(argument).replace(QStringLiteral("%1"), password);
    suspect.start(QStringLiteral("/bin/sh"), shell);
    QVERIFY(suspect.waitForStarted(kWatcherMs));
    const auto endSuspect = qScopeGuard([&] {
        suspect.closeWriteChannel();
        if (!suspect.waitForFinished(kWatcherMs))
            suspect.kill();
        suspect.waitForFinished();
    });

    // Told to stop, the watcher looks once more: the suspect runs still.
    QCOMPARE(::kill(pid_t(watcher.processId()), SIGTERM), 0);
    QVERIFY(watcher.waitForFinished(kWatcherMs));
    const QString output = QString::fromLocal8Bit(watcher.readAllStandardError());
    QVERIFY2(!output.contains(password), "the watcher showed the password");
    QCOMPARE(watcher.exitStatus(), QProcess::NormalExit);
    QVERIFY2(watcher.exitCode() == (caught ? 1 : 0), qPrintable(output));
    const QString report
        = QStringLiteral("cmdline-watch: the password in %1 on the command line of process %2: ")
              .arg(QLatin1String(kVariable))
              .arg(suspect.processId());
    QVERIFY2(output.contains(report) == caught, qPrintable(output));
    if (caught) {
        QVERIFY2(output.contains(report + shown + QStringLiteral(" (started by process ")),
                 qPrintable(output));
        // Named once as it was seen and once more in the summary at the end.
        QCOMPARE(output.count(report), 2);
        QVERIFY2(
            output.contains(QStringLiteral("cmdline-watch: a password was on 1 command lines")),
            qPrintable(output));
    }
}

void tst_CmdlineWatch::nothingToWatchFor_data()
{
    QTest::addColumn<QString>("value"); // of the variable; null leaves it unset
    QTest::newRow("unset") << QString();
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("one character short") << QStringLiteral("1234567");
}

// A watcher given a variable without a password would match everything or nothing: it refuses
// to watch, so that the run cannot pass unwatched.
void tst_CmdlineWatch::nothingToWatchFor()
{
    QFETCH(QString, value);
    QProcess watcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QLatin1String(kVariable));
    if (!value.isNull())
        env.insert(QLatin1String(kVariable), value);
    watcher.setProcessEnvironment(env);
    watcher.start(QStringLiteral(TESSIVO_CMDLINE_WATCH), {QLatin1String(kVariable)});
    QVERIFY(watcher.waitForFinished(kWatcherMs));
    QCOMPARE(watcher.exitCode(), 2);
    QVERIFY(watcher.readAllStandardError().contains(
        QByteArray(kVariable) + " holds no password of 8 characters or more"));
}

// The run that started the watcher can end any way, killed included, and before the watcher got
// going: the watcher ends with it rather than watching on for nobody.
void tst_CmdlineWatch::watcherOutlivedTheRun()
{
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kVariable), newPassword());
    env.insert(QStringLiteral("WATCHER"), QStringLiteral(TESSIVO_CMDLINE_WATCH));
    run.setProcessEnvironment(env);
    run.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("CMDLINE_WATCH_RUN=$$ \"$WATCHER\" %1 2>/dev/null & echo $!; read line")
             .arg(QLatin1String(kVariable))});
    QVERIFY(run.waitForStarted(kWatcherMs));
    QVERIFY(QTest::qWaitFor(
        [&] {
            run.waitForReadyRead(100);
            return run.canReadLine();
        },
        kWatcherMs));
    const qint64 watcher = run.readLine().trimmed().toLongLong();
    QVERIFY(watcher > 0);
    QVERIFY(!ended(watcher));
    run.kill();
    QVERIFY(run.waitForFinished(kWatcherMs));
    QTRY_VERIFY_WITH_TIMEOUT(ended(watcher), kWatcherMs);
}

QTEST_GUILESS_MAIN(tst_CmdlineWatch)
#include "tst_cmdlinewatch.moc"
