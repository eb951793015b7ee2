#include "app/shutdownsignals.h"
#include "services/workerthreads.h"
#include "sqlrun/spillarea.h"
#include "sqlrun/sqlresultstore.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include <csignal>
#include <cstdio>

#include <sys/types.h>

// Started with one of these the test is its own helper: it writes a result spill file, prints its
// path and runs an event loop with the shut-down signals handled.
// "--spill": a shut-down request ends the loop and the process normally.
static const char* const kSpill = "--spill";
// "--stubborn": a shut-down request is only printed; the process goes on.
static const char* const kStubborn = "--stubborn";

// SIGTERM (a logout, a service manager), SIGHUP and SIGINT killed the program on the spot and
// left its spill files of result rows on disk. They now end it through its normal shut-down.
class tst_ShutdownSignals : public QObject
{
    Q_OBJECT

    struct Helper
    {
        QProcess process;
        QString spillFile;
    };

    static bool start(Helper& helper, const char* mode, const QString& tempDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tempDir);
        helper.process.setProcessEnvironment(env);
        helper.process.start(QCoreApplication::applicationFilePath(), {QLatin1String(mode)});
        if (!helper.process.waitForReadyRead(30000))
            return false;
        helper.spillFile = QString::fromLocal8Bit(helper.process.readLine().trimmed());
        return QFileInfo::exists(helper.spillFile);
    }

    // Whether the helper sleeps, which after it printed its line is in its event loop's wait.
    // The signals are sent only then: under ThreadSanitizer a signal that arrives while the
    // process runs code it does not instrument (Qt's) is put off, and may never reach the
    // handler.
    static bool waiting(const Helper& helper)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(helper.process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // "pid (name) state ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(") ");
        return end >= 0 && line.mid(end + 2, 1) == "S";
    }

private slots:
    void endsNormally_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void endsNormally()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir tempDir;
        QVERIFY(tempDir.isValid());
        Helper helper;
        QVERIFY(start(helper, kSpill, tempDir.path()));
        const QString folder = QFileInfo(helper.spillFile).absolutePath();
        QVERIFY(QFileInfo(folder).fileName().startsWith(QLatin1String(kSpillFolderPrefix)));

        QTRY_VERIFY_WITH_TIMEOUT(waiting(helper), 30000);
        QCOMPARE(::kill(pid_t(helper.process.processId()), signalNumber), 0);
        QVERIFY(helper.process.waitForFinished(30000));
        QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.process.exitCode(), 0);
        QCOMPARE(helper.process.readAllStandardOutput().trimmed(),
                 QByteArray("shut-down ") + QByteArray::number(signalNumber));
        QVERIFY(!QFileInfo::exists(helper.spillFile));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(
            QDir(tempDir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    // A second signal while the first is being handled ends the process the way the signal
    // always did, for a shut-down that hangs.
    void secondSignalEndsAtOnce()
    {
        QTemporaryDir tempDir;
        QVERIFY(tempDir.isValid());
        Helper helper;
        QVERIFY(start(helper, kStubborn, tempDir.path()));
        const auto pid = pid_t(helper.process.processId());
        QTRY_VERIFY_WITH_TIMEOUT(waiting(helper), 30000);
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QVERIFY(helper.process.waitForReadyRead(30000));
        QCOMPARE(helper.process.readLine().trimmed(), QByteArray("shut-down 15"));
        QCOMPARE(helper.process.state(), QProcess::Running);
        QTRY_VERIFY_WITH_TIMEOUT(waiting(helper), 30000);
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QVERIFY(helper.process.waitForFinished(30000));
        QCOMPARE(helper.process.exitStatus(), QProcess::CrashExit);
        // The files of a process that died so are removed at the program's next start.
        QVERIFY(QFileInfo::exists(helper.spillFile));
        QCOMPARE(removeAbandonedSpillFolders(tempDir.path()), 1);
        QVERIFY(!QFileInfo::exists(helper.spillFile));
    }

    void workersStopHoweverTheLoopEnds_data()
    {
        QTest::addColumn<bool>("signalled");
        QTest::newRow("window closed") << false;
        QTest::newRow("signal during start-up") << true;
    }

    // A shut-down signal during start-up ended the program before its worker threads were
    // stopped and waited for: they ran on while the window and the services they use went away.
    // The program also hears of that signal once, with its number.
    void workersStopHoweverTheLoopEnds()
    {
        QFETCH(bool, signalled);
        ShutdownSignals handled;
        QVERIFY(handled.isInstalled());
        QSignalSpy heard(&handled, &ShutdownSignals::shutdownRequested);
        if (signalled) {
            QCOMPARE(std::raise(SIGTERM), 0);
            QVERIFY(ShutdownSignals::requested());
            QTRY_COMPARE(heard.count(), 1);
            QCOMPARE(heard.at(0).at(0).toInt(), int(SIGTERM));
        }
        WorkerThreads workers;
        auto* thread = new QThread;
        std::atomic<bool> stopped {false};
        workers.add(thread, [&stopped] { stopped = true; });
        thread->start();
        const QPointer<QThread> alive(thread);
        bool ran = false;
        const int exitCode = runEventLoop(workers, [&ran] {
            ran = true;
            return 7;
        });
        QCOMPARE(ran, !signalled);
        QCOMPARE(exitCode, signalled ? 0 : 7);
        QVERIFY(stopped);
        QVERIFY(alive.isNull());
        QCOMPARE(workers.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(heard.count(), signalled ? 1 : 0);
    }

    // Destroyed, it gives the signals back to whoever handled them before.
    void previousHandlersComeBack()
    {
        static volatile std::sig_atomic_t seen = 0;
        const auto previous = std::signal(SIGHUP, [](int) { seen = 1; });
        {
            ShutdownSignals handled;
            QVERIFY(handled.isInstalled());
        }
        QCOMPARE(std::raise(SIGHUP), 0);
        QCOMPARE(int(seen), 1);
        std::signal(SIGHUP, previous);
    }
};

namespace {

int helper(const char* mode)
{
    ShutdownSignals shutdownSignals;
    if (!shutdownSignals.isInstalled())
        return 2;
    const bool stubborn = qstrcmp(mode, kStubborn) == 0;
    QObject::connect(&shutdownSignals, &ShutdownSignals::shutdownRequested, &shutdownSignals,
                     [stubborn](int signalNumber) {
                         std::printf("shut-down %d\n", signalNumber);
                         std::fflush(stdout);
                         if (!stubborn)
                             QCoreApplication::exit(0);
                     });
    std::shared_ptr<SqlResultStore> store;
    {
        SqlResultWriter writer;
        for (int i = 0; i < 300; ++i) {
            if (!writer.append({QVariant(i), QVariant(QStringLiteral("row %1").arg(i))}))
                return 3;
        }
        store = writer.finish();
    }
    if (!store)
        return 4;
    std::printf("%s\n", QFile::encodeName(store->filePath).constData());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (qstrcmp(argv[1], kSpill) == 0 || qstrcmp(argv[1], kStubborn) == 0)) {
        QCoreApplication app(argc, argv);
        return helper(argv[1]);
    }
    QCoreApplication app(argc, argv);
    tst_ShutdownSignals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdownsignals.moc"
