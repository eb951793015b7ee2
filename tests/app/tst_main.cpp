// The program itself, started as a subprocess on the offscreen platform with its own home,
// runtime and temporary directories.
#include "sqlrun/spillarea.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

class tst_Main : public QObject
{
    Q_OBJECT

    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/tessivo");

    struct Sandbox
    {
        QTemporaryDir home;
        QTemporaryDir runtime;
        QTemporaryDir temp;

        [[nodiscard]] bool isValid() const
        {
            return home.isValid() && runtime.isValid() && temp.isValid();
        }

        [[nodiscard]] QProcessEnvironment environment() const
        {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
            env.insert(QStringLiteral("TMPDIR"), temp.path());
            env.remove(QStringLiteral("ORVO_PROFILE_DATA_DIR"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return env;
        }

        [[nodiscard]] QString homeSettings() const
        {
            return home.filePath(QStringLiteral("data/Orvo/Tessivo 5/settings.ini"));
        }
    };

    static bool isEmpty(const QString& dir)
    {
        return QDir(dir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The settings.ini of a run's temporary data directory, while the run lasts.
    static QString temporarySettings(const QString& tempDir)
    {
        QDirIterator it(tempDir, {QStringLiteral("settings.ini")}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

private slots:
    void initTestCase() { QVERIFY(QFileInfo::exists(program)); }

    // A smoke run uses a fresh temporary data directory with automatic start and the update
    // check off, ends by itself with 0 and leaves nothing behind, in HOME or in the temporary
    // directory.
    void smokeTest()
    {
        Sandbox box;
        QVERIFY(box.isValid());
        QProcess p;
        p.setProcessEnvironment(box.environment());
        QElapsedTimer clock;
        clock.start();
        p.start(program, {QStringLiteral("--smoke-test")});
        QVERIFY(p.waitForStarted());
        QString ini;
        QTRY_VERIFY_WITH_TIMEOUT(!(ini = temporarySettings(box.temp.path())).isEmpty(), 30000);
        {
            // Written whole (saved through a renamed temporary file), and read well before the
            // run ends half a second after its window shows.
            QSettings written(ini, QSettings::IniFormat);
            QCOMPARE(written.value(QStringLiteral("General/AutoStart")).toString(),
                     QStringLiteral("false"));
            QCOMPARE(written.value(QStringLiteral("General/CheckUpdate")).toString(),
                     QStringLiteral("false"));
        }
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(clock.elapsed() >= 500, "quit before the 500 ms timer");
        QVERIFY(isEmpty(box.home.path()));
        QVERIFY(isEmpty(box.temp.path()));
    }

    // The switch is exact: in another case the program starts for real on the user's data and
    // stays open.
    void switchIsCaseSensitive()
    {
        Sandbox box;
        QVERIFY(box.isValid());
        QProcess p;
        p.setProcessEnvironment(box.environment());
        p.start(program, {QStringLiteral("--SMOKE-TEST")});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(box.homeSettings()), 30000);
        QCOMPARE(p.state(), QProcess::Running);
        p.kill();
        QVERIFY(p.waitForFinished(30000));
    }

    // Without a compatible language file nothing can be shown: the program ends with 15. A file
    // without the texts the program reads counts as none: the shipped file cut after its header
    // started a window with "no_translate" everywhere and a smoke run ended with 0.
    void noCompatibleLanguageEndsWith15_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("languageFile");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("empty directory")
            << QString() << QByteArray() << QByteArray("the folder holds no .lng file");
        QTest::newRow("incompatible file")
            << "old.lng"
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<general><version>"
                          "<language>Old</language><compatible>5.9</compatible></version>"
                          "<errors><error_str>Error</error_str></errors></general>\n")
            << QByteArray("old.lng is for version 5.9");
        QFile shipped(QCoreApplication::applicationDirPath()
                      + QStringLiteral("/languages/english.lng"));
        const QByteArray whole = shipped.open(QIODevice::ReadOnly) ? shipped.readAll() : "";
        QTest::newRow("shipped file cut after its header")
            << "english.lng" << whole.left(400)
            << QByteArray("english.lng is cut short or malformed");
        QTest::newRow("file with only its header")
            << "english.lng"
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<general><version>"
                          "<language>English</language><compatible>6.1</compatible></version>"
                          "</general>\n")
            << QByteArray("english.lng holds none of the texts");
    }

    void noCompatibleLanguageEndsWith15()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, languageFile);
        QFETCH(QByteArray, reason);
        Sandbox box;
        QTemporaryDir installation;
        QVERIFY(box.isValid() && installation.isValid());
        const QString copy = installation.filePath(QStringLiteral("tessivo"));
        QVERIFY(QFile::copy(program, copy));
        QVERIFY(QDir(installation.path()).mkdir(QStringLiteral("languages")));
        if (!fileName.isEmpty()) {
            QVERIFY(languageFile.size() > 0);
            QFile lng(installation.filePath(QStringLiteral("languages/") + fileName));
            QVERIFY(lng.open(QIODevice::WriteOnly));
            QVERIFY(lng.write(languageFile) == languageFile.size());
        }
        QProcess p;
        p.setProcessEnvironment(box.environment());
        p.start(copy, {QStringLiteral("--smoke-test")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 15);
        QVERIFY(isEmpty(box.home.path()));
        // It used to end without a word: the reason goes to stderr.
        const QByteArray said = p.readAllStandardError();
        QVERIFY2(said.contains("no language file for version 6.1"), said.constData());
        QVERIFY2(
            said.contains(QFile::encodeName(installation.filePath(QStringLiteral("languages")))),
            said.constData());
        QVERIFY2(said.contains(reason), said.constData());
    }

    // A logout or a service manager (SIGTERM), a closed terminal (SIGHUP) or Ctrl+C (SIGINT)
    // killed the program on the spot. Now it ends as when its window is closed, with 0, also while
    // the profiles dialog of every start is open. Without the smoke switch it makes no temporary
    // folder at all (every start used to leave an empty one behind).
    void signalsEndNormally_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signalsEndNormally()
    {
        QFETCH(int, signalNumber);
        Sandbox box;
        QVERIFY(box.isValid());
        QProcess p;
        p.setProcessEnvironment(box.environment());
        p.start(program, {});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(box.homeSettings()), 30000);
        QVERIFY(isEmpty(box.temp.path()));
        QCOMPARE(::kill(pid_t(p.processId()), signalNumber), 0);
        QVERIFY(p.waitForFinished(60000));
        // A crash at shut-down reports itself on stderr (the sanitizers' trace included).
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qWarning().noquote() << "the program said:" << p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(isEmpty(box.temp.path()));
    }

    // Boxes shown while the archive opens run inside the window's construction, before the
    // shut-down signal was acted on: one SIGTERM and the program stayed until the box was
    // answered. A signal ends the program, with 0, while such a box is open.
    void signalEndsTheProgramDuringAStartUpBox_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("locked");
        QTest::newRow("not an archive") << QByteArray("these are no saved sessions\n") << false;
        QTest::newRow("archive locked by another program") << QByteArray() << true;
    }

    void signalEndsTheProgramDuringAStartUpBox()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, locked);
        Sandbox box;
        QVERIFY(box.isValid());
        const QString dataDir = QFileInfo(box.homeSettings()).path();
        QVERIFY(QDir().mkpath(dataDir));
        // The data folder as the program makes it: its user's alone.
        QVERIFY(QFile::setPermissions(
            dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString archivePath = dataDir + QStringLiteral("/savedSessions");
        const QString lockName = QStringLiteral("lock");
        if (!archive.isEmpty()) {
            QFile file(archivePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(archive), archive.size());
        }
        auto dropLock = qScopeGuard([&lockName] { QSqlDatabase::removeDatabase(lockName); });
        if (locked) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockName);
            db.setDatabaseName(archivePath);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE held (x)")));
            QVERIFY(query.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        }
        QProcess p;
        p.setProcessEnvironment(box.environment());
        p.start(program, {});
        QVERIFY(p.waitForStarted());
        // Written before the window is built; the box opens while it is.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(box.homeSettings()), 30000);
        QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
        const bool ended = p.waitForFinished(60000);
        if (!ended) {
            p.kill();
            QVERIFY(p.waitForFinished(30000));
        }
        QVERIFY2(ended, "still running a minute after SIGTERM");
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qWarning().noquote() << "the program said:" << p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    // Result files of a run that was killed stayed on disk for good. A start removes the spill
    // folders whose owner is gone and keeps those of processes that run.
    void startRemovesAbandonedResults()
    {
        Sandbox box;
        QVERIFY(box.isValid());
        const QString prefix = box.temp.filePath(QLatin1String(kSpillFolderPrefix));
        const QString dead = prefix + QStringLiteral("dead00");
        const QString live = prefix + QStringLiteral("live00");
        for (const QString& folder : {dead, live}) {
            QVERIFY(QDir().mkdir(folder));
            QFile rows(folder + QStringLiteral("/result-abcdef"));
            QVERIFY(rows.open(QIODevice::WriteOnly));
            QVERIFY(rows.write("rows") == 4);
        }
        // The lock of a process that has ended: its id, and nobody holding the file.
        QProcess gone;
        gone.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(gone.waitForStarted());
        const qint64 deadPid = gone.processId();
        gone.kill();
        QVERIFY(gone.waitForFinished(30000));
        QFile staleLock(dead + QLatin1Char('/') + QLatin1String(SpillFolderLock::kLockName));
        QVERIFY(staleLock.open(QIODevice::WriteOnly));
        const QByteArray contents = QByteArray::number(deadPid) + '\n';
        QCOMPARE(staleLock.write(contents), contents.size());
        staleLock.close();
        // This test process holds the other one's lock while the program starts.
        const int tempDir
            = ::open(QFile::encodeName(box.temp.path()).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(tempDir >= 0);
        const SpillFolderLock liveLock
            = SpillFolderLock::claim(tempDir, QFile::encodeName(QFileInfo(live).fileName()),
                                     SpillFolderLock::Claim::NewFolder);
        ::close(tempDir);
        QVERIFY(liveLock.isHeld());

        QProcess p;
        p.setProcessEnvironment(box.environment());
        p.start(program, {QStringLiteral("--smoke-test")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(QFileInfo::exists(live + QStringLiteral("/result-abcdef")));
    }

    // A smoke run that cannot make its temporary data directory must not fall back on the
    // user's own data: it ends with an error instead.
    void smokeRunWithoutTemporaryDirectoryFails()
    {
        Sandbox box;
        QVERIFY(box.isValid());
        // A plain file as the temporary directory: nothing can be created below it (a missing
        // directory would not do, Qt then falls back on the working directory).
        QFile file(box.temp.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcessEnvironment env = box.environment();
        env.insert(QStringLiteral("TMPDIR"), file.fileName());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {QStringLiteral("--smoke-test")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY(p.exitCode() != 0);
        QVERIFY(p.readAllStandardError().contains("temporary data directory"));
        QVERIFY(isEmpty(box.home.path()));
    }
};

QTEST_GUILESS_MAIN(tst_Main)
#include "tst_main.moc"
