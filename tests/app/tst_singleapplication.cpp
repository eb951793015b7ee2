#include "app/singleapplication.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

// The test is its own probe: started with "--probe" it builds the application object, prints
// whether another instance runs and ends.
static const char* const kProbe = "--probe";
// Started with "--hold" it takes the lock, says "held" and waits until it is killed.
static const char* const kHold = "--hold";

class tst_SingleApplication : public QObject
{
    Q_OBJECT

    const QString ownRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");

    struct ProbeResult
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    static ProbeResult probe(const QProcessEnvironment& env)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {QLatin1String(kProbe)});
        if (!p.waitForFinished(30000))
            return {};
        return {p.exitCode(), p.readAllStandardOutput().trimmed(), p.readAllStandardError()};
    }

    static QProcessEnvironment envWithRuntime(const QString& runtimeDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (runtimeDir.isNull())
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        return env;
    }

private slots:
    void thisInstanceHoldsTheLock()
    {
        auto* app = qobject_cast<SingleApplication*>(QCoreApplication::instance());
        QVERIFY(app);
        QVERIFY(!app->isRunning());
        const QString path
            = SingleApplication::lockFilePath(QCoreApplication::applicationFilePath());
        QVERIFY(path.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/')));
        QVERIFY(QFile::exists(path));
    }

    void secondInstanceSeesItRunning()
    {
        const ProbeResult r = probe(QProcessEnvironment::systemEnvironment());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("running=1"));
    }

    void lockIsPerExecutablePath()
    {
        const QString a = SingleApplication::lockFilePath(QStringLiteral("/opt/a/tessivo"));
        QCOMPARE(SingleApplication::lockFilePath(QStringLiteral("/opt/a/tessivo")), a);
        QVERIFY(SingleApplication::lockFilePath(QStringLiteral("/opt/b/tessivo")) != a);
        // Not derived from the application names or the data directory.
        qputenv("ORVO_PROFILE_DATA_DIR", "/elsewhere");
        QCOMPARE(SingleApplication::lockFilePath(QStringLiteral("/opt/a/tessivo")), a);
        qunsetenv("ORVO_PROFILE_DATA_DIR");
    }

    void withoutRuntimeDirTheTemporaryDirectoryAndUid()
    {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        const QString path = SingleApplication::lockFilePath(QStringLiteral("/opt/a/tessivo"));
        qputenv("XDG_RUNTIME_DIR", "relative/dir");
        const QString relative = SingleApplication::lockFilePath(QStringLiteral("/opt/a/tessivo"));
        qputenv("XDG_RUNTIME_DIR", saved);
        QVERIFY(path.startsWith(QDir::tempPath() + QLatin1Char('/')));
        QVERIFY(path.contains(QStringLiteral("-%1-").arg(::getuid())));
        QCOMPARE(relative, path);
    }

    void staleLockOfACrashedInstanceIsRecovered()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QProcessEnvironment env = envWithRuntime(runtime.path());
        QProcess holder;
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(kHold)});
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        QCOMPARE(probe(env).out, QByteArray("running=1"));

        // The holder crashes: its lock stays on disk, naming a process that no longer exists.
        holder.kill();
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(QDir(runtime.path()).entryList({QStringLiteral("*.lock")}, QDir::Files).size(), 1);
        const ProbeResult r = probe(env);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("running=0"));
    }

    // The program itself: a second start, even a smoke run, ends with 0 at once and writes
    // nothing while the first one runs; once the first is gone a smoke run works again.
    void secondProgramInstanceEndsAtOnce()
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/tessivo");
        QVERIFY(QFileInfo::exists(program));
        QTemporaryDir runtime;
        QTemporaryDir firstHome;
        QTemporaryDir secondHome;
        QTemporaryDir secondTemp;
        QVERIFY(runtime.isValid() && firstHome.isValid() && secondHome.isValid()
                && secondTemp.isValid());
        const auto environment = [&](const QTemporaryDir& home) {
            QProcessEnvironment env = envWithRuntime(runtime.path());
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
            env.remove(QStringLiteral("ORVO_PROFILE_DATA_DIR"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return env;
        };

        QProcess first;
        first.setProcessEnvironment(environment(firstHome));
        first.start(program, {});
        QVERIFY(first.waitForStarted());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        const QString lock = SingleApplication::lockFilePath(program);
        qputenv("XDG_RUNTIME_DIR", ownRuntime.toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock), 30000);

        QProcessEnvironment env = environment(secondHome);
        env.insert(QStringLiteral("TMPDIR"), secondTemp.path());
        const auto isEmpty = [](const QTemporaryDir& dir) {
            return QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        // Without the switch a second instance that went on would write its settings into its
        // home and wait in its window; with it, into a temporary directory for half a second.
        for (const QStringList& arguments : {QStringList(), QStringList {"--smoke-test"}}) {
            QProcess second;
            second.setProcessEnvironment(env);
            second.start(program, arguments);
            QVERIFY(second.waitForFinished(30000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            QCOMPARE(first.state(), QProcess::Running);
            QVERIFY(isEmpty(secondHome));
            QVERIFY(isEmpty(secondTemp));
        }

        first.kill();
        QVERIFY(first.waitForFinished(30000));
        // The first one's lock is left behind by the kill and recovered: the smoke run goes on
        // to its own temporary data directory and quits by itself.
        QProcess third;
        third.setProcessEnvironment(env);
        third.start(program, {QStringLiteral("--smoke-test")});
        QVERIFY(third.waitForFinished(60000));
        QCOMPARE(third.exitStatus(), QProcess::NormalExit);
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(isEmpty(secondHome));
    }

    void lockErrorsAreNoRunningInstance_data()
    {
        QTest::addColumn<QString>("runtimeDir");
        // A directory path under a plain file: the lock file cannot be created at all.
        QTest::newRow("not a directory") << QStringLiteral("file");
        QTest::newRow("missing directory") << QStringLiteral("missing/deeper");
    }

    void lockErrorsAreNoRunningInstance()
    {
        QFETCH(QString, runtimeDir);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QFile file(base.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const ProbeResult r = probe(envWithRuntime(base.filePath(runtimeDir)));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("running=0"));
        QVERIFY2(r.err.contains("single-instance lock"), r.err.constData());
    }
};

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], kProbe) == 0) {
            SingleApplication app(argc, argv);
            std::printf("running=%d\n", app.isRunning() ? 1 : 0);
            return 0;
        }
        if (qstrcmp(argv[i], kHold) == 0) {
            SingleApplication app(argc, argv);
            if (app.isRunning())
                return 1;
            std::printf("held\n");
            std::fflush(stdout);
            return QCoreApplication::exec();
        }
    }
    // This process holds the lock of its own runtime directory for the whole run.
    QTemporaryDir runtime;
    if (!runtime.isValid())
        return 1;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    SingleApplication app(argc, argv);
    tst_SingleApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
