#include "app/singleapplication.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <sys/stat.h>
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

    // The cache folder of every probe, so that no test touches the real one.
    QTemporaryDir cacheHome;

    QProcessEnvironment envWithRuntime(const QString& runtimeDir) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (runtimeDir.isNull())
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome.path());
        return env;
    }

    // Sets the two variables for the lock path while it lives.
    struct LockEnvironment
    {
        LockEnvironment(const QByteArray& runtime, const QByteArray& cache)
            : runtime(qgetenv("XDG_RUNTIME_DIR")), cache(qgetenv("XDG_CACHE_HOME"))
        {
            set("XDG_RUNTIME_DIR", runtime);
            set("XDG_CACHE_HOME", cache);
        }
        ~LockEnvironment()
        {
            set("XDG_RUNTIME_DIR", runtime);
            set("XDG_CACHE_HOME", cache);
        }
        static void set(const char* name, const QByteArray& value)
        {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        QByteArray runtime;
        QByteArray cache;
    };

    static mode_t modeOf(const QString& path)
    {
        struct stat st = {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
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

    // Without XDG_RUNTIME_DIR the lock was a predictable name in the shared temporary directory,
    // where another user could plant it. It now goes into a folder of our own in the user's cache
    // folder, created 0700; a relative XDG_RUNTIME_DIR is no runtime directory either.
    void withoutRuntimeDirAFolderOfOurOwn_data()
    {
        QTest::addColumn<QByteArray>("runtime");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("relative") << QByteArray("relative/dir");
    }

    void withoutRuntimeDirAFolderOfOurOwn()
    {
        QFETCH(QByteArray, runtime);
        QTemporaryDir cache;
        QVERIFY(cache.isValid());
        const QString base = cache.filePath(QStringLiteral("not/yet"));
        LockEnvironment env(runtime, QFile::encodeName(base));
        QString problem;
        const QString path
            = SingleApplication::lockFilePath(QStringLiteral("/opt/a/tessivo"), &problem);
        QCOMPARE(problem, QString());
        QCOMPARE(QFileInfo(path).absolutePath(), base + QStringLiteral("/tessivo"));
        QCOMPARE(modeOf(base + QStringLiteral("/tessivo")), mode_t(0700));
        QCOMPARE(modeOf(base), mode_t(0700));
    }

    // A folder that others could write, read or swap is refused with the reason, never written
    // into; a runtime directory that is refused leaves the lock to our own folder.
    void unsafeFoldersAreRefused_data()
    {
        QTest::addColumn<QString>("unsafe"); // what is wrong, made by the test
        QTest::addColumn<bool>("lockFolderLeft"); // a lock folder is still found
        QTest::addColumn<QString>("reason");
        QTest::newRow("runtime dir open to others") << "runtime 0755" << true << "0755";
        QTest::newRow("runtime dir of another user") << "runtime owner" << true << "another user";
        QTest::newRow("runtime dir a link") << "runtime link" << true << "symbolic link";
        QTest::newRow("own folder open to others") << "folder 0755" << false << "0755";
        QTest::newRow("own folder of another user") << "folder owner" << false << "another user";
        QTest::newRow("own folder a link") << "folder link" << false << "symbolic link";
        QTest::newRow("own folder a file") << "folder file" << false << "not a folder";
        QTest::newRow("cache folder writable by all")
            << "cache 0777" << false << "can be written by other users";
    }

    void unsafeFoldersAreRefused()
    {
        QFETCH(QString, unsafe);
        QFETCH(bool, lockFolderLeft);
        QFETCH(QString, reason);
        if (unsafe.endsWith(QLatin1String("owner")) && ::geteuid() != 0)
            QSKIP("Giving a folder to another user needs root (CI runs as root)");
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString runtime = base.filePath(QStringLiteral("runtime"));
        const QString cache = base.filePath(QStringLiteral("cache"));
        const QString folder = cache + QStringLiteral("/tessivo");
        const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkdir(
            cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkdir(
            elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString target = unsafe.startsWith(QLatin1String("runtime")) ? runtime
            : unsafe.startsWith(QLatin1String("cache"))                    ? cache
                                                                           : folder;
        if (target == folder && !unsafe.endsWith(QLatin1String("link"))
            && !unsafe.endsWith(QLatin1String("file")))
            QVERIFY(QDir().mkdir(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray path = QFile::encodeName(target);
        if (unsafe.endsWith(QLatin1String("0755"))) {
            QCOMPARE(::chmod(path.constData(), 0755), 0);
        } else if (unsafe.endsWith(QLatin1String("0777"))) {
            QCOMPARE(::chmod(path.constData(), 0777), 0);
        } else if (unsafe.endsWith(QLatin1String("owner"))) {
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        } else if (unsafe.endsWith(QLatin1String("link"))) {
            QVERIFY(QDir().rmdir(target) || !QFileInfo::exists(target));
            QVERIFY(QFile::link(elsewhere, target));
        } else if (unsafe.endsWith(QLatin1String("file"))) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        // The rows about our own folder run without a runtime directory, which would come first.
        const bool runtimeRow = target == runtime;
        LockEnvironment env(runtimeRow ? QFile::encodeName(runtime) : QByteArray(),
                            QFile::encodeName(cache));
        QString problem;
        const QString lock
            = SingleApplication::lockFilePath(QStringLiteral("/opt/a/tessivo"), &problem);
        QVERIFY2(problem.contains(reason), qPrintable(problem));
        QVERIFY2(problem.contains(QDir::toNativeSeparators(target)), qPrintable(problem));
        if (lockFolderLeft)
            QCOMPARE(QFileInfo(lock).absolutePath(), folder);
        else
            QCOMPARE(lock, QString());
        // Nothing was written into what was refused.
        QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        if (target != cache && QFileInfo(target).isDir() && !QFileInfo(target).isSymLink())
            QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

        // The program says so and starts without the check.
        QProcessEnvironment probeEnv = QProcessEnvironment::systemEnvironment();
        if (runtimeRow)
            probeEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        else
            probeEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        probeEnv.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        const ProbeResult r = probe(probeEnv);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("running=0"));
        QVERIFY2(r.err.contains("single-instance lock"), r.err.constData());
        QVERIFY2(r.err.contains(reason.toUtf8()), r.err.constData());
        if (unsafe.endsWith(QLatin1String("owner")))
            QCOMPARE(::chown(path.constData(), ::geteuid(), ::getegid()), 0);
    }

    // An empty file that another user put where the lock used to be (the shared temporary
    // directory) made the program end at once with 0, saying nothing.
    void plantedLockInTheTemporaryDirectoryIsNoInstance()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString program = QCoreApplication::applicationFilePath();
        const QFileInfo info(program);
        const QByteArray key = info.canonicalFilePath().toUtf8();
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(20));
        QFile planted(
            temp.filePath(QStringLiteral("tessivo-%1-%2.lock").arg(::getuid()).arg(hash)));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.close();
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(planted.fileName()).constData(), 65534, 65534), 0);
        QProcessEnvironment env = envWithRuntime(QString());
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        const ProbeResult r = probe(env);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("running=0"));
    }

    void staleLockOfACrashedInstanceIsRecovered_data()
    {
        QTest::addColumn<bool>("runtimeDir");
        QTest::newRow("in the runtime directory") << true;
        QTest::newRow("in our own cache folder") << false;
    }

    void staleLockOfACrashedInstanceIsRecovered()
    {
        QFETCH(bool, runtimeDir);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QProcessEnvironment env = envWithRuntime(runtimeDir ? runtime.path() : QString());
        const QString lockFolder
            = runtimeDir ? runtime.path() : cacheHome.filePath(QStringLiteral("tessivo"));
        QProcess holder;
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(kHold)});
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        QCOMPARE(probe(env).out, QByteArray("running=1"));

        // The holder crashes: its lock stays on disk, naming a process that no longer exists.
        holder.kill();
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(QDir(lockFolder).entryList({QStringLiteral("*.lock")}, QDir::Files).size(), 1);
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
            // It used to end without a word.
            const QByteArray said = second.readAllStandardError();
            QVERIFY2(said.contains("already running")
                         && said.contains(QByteArray::number(first.processId())),
                     said.constData());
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
