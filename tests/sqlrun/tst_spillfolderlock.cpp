#include "sqlrun/spillfolderlock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// Started with this, the test is a helper process of its own tests: it makes the folder named
// by its arguments, claims it as its maker, says "held" and keeps it until its input closes; it
// ends without removing the folder, as a process that is killed would.
const char* const kClaim = "--claim";

// What holds the lock of the folder when a cleaner comes to it.
enum class Owner {
    Runs, // the process that made the folder runs and holds its lock
    Killed, // the process that made the folder was killed
    EndedWithoutRemoving, // it ended, leaving its folder and lock behind
    LiveIdNobodyHolds, // the lock names a process that runs, but nobody holds it
    IdNotWritten, // the lock exists, empty: its maker is writing it, or died doing so
    NoLockYet, // the folder is being set up: its maker has not claimed it yet
};

int helper(const char* base, const char* name)
{
    if (!QDir(QFile::decodeName(base)).mkdir(QFile::decodeName(name)))
        return 1;
    const OpenDirectory dir(QFile::decodeName(base));
    const SpillFolderLock lock
        = SpillFolderLock::claim(dir.fd(), QByteArray(name), SpillFolderLock::Claim::NewFolder);
    if (!lock.isHeld())
        return 2;
    std::printf("held\n");
    std::fflush(stdout);
    // Until the test closes our input, or kills us.
    while (std::getchar() != EOF) { }
    // Leave the folder and its lock as they are; only the kernel releases the lock.
    std::_Exit(0);
}

} // namespace

Q_DECLARE_METATYPE(Owner)

// The owner lock of spill folders: the maker of a folder and a cleaner of abandoned ones claim
// folders through it, so a folder a live process uses is never removed, and an abandoned one is.
class tst_SpillFolderLock : public QObject
{
    Q_OBJECT

private slots:
    void cleanerRemovesOnlyAbandonedFolders_data()
    {
        QTest::addColumn<Owner>("owner");
        QTest::addColumn<bool>("removed");
        QTest::newRow("owner runs") << Owner::Runs << false;
        QTest::newRow("owner was killed") << Owner::Killed << true;
        QTest::newRow("owner ended without removing") << Owner::EndedWithoutRemoving << true;
        QTest::newRow("lock names a live process") << Owner::LiveIdNobodyHolds << false;
        QTest::newRow("lock without an id") << Owner::IdNotWritten << false;
        QTest::newRow("folder not claimed yet") << Owner::NoLockYet << true;
    }

    void cleanerRemovesOnlyAbandonedFolders()
    {
        QFETCH(Owner, owner);
        QFETCH(bool, removed);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QByteArray name = "spill-folder";
        const QString folder = base.filePath(QString::fromLatin1(name));
        const QString lockPath
            = folder + QLatin1Char('/') + QLatin1String(SpillFolderLock::kLockName);

        QProcess maker;
        const auto cleanup = qScopeGuard([&maker] {
            if (maker.state() != QProcess::NotRunning) {
                maker.kill();
                maker.waitForFinished(30000);
            }
        });
        if (owner == Owner::Runs || owner == Owner::Killed
            || owner == Owner::EndedWithoutRemoving) {
            maker.start(QCoreApplication::applicationFilePath(),
                        {QLatin1String(kClaim), base.path(), QString::fromLatin1(name)});
            QVERIFY(maker.waitForReadyRead(30000));
            QCOMPARE(maker.readLine().trimmed(), QByteArray("held"));
            if (owner == Owner::Killed)
                maker.kill();
            else if (owner == Owner::EndedWithoutRemoving)
                maker.closeWriteChannel();
            if (owner != Owner::Runs) {
                QVERIFY(maker.waitForFinished(30000));
                QVERIFY(QFileInfo::exists(lockPath));
            }
        } else {
            QVERIFY(QDir(base.path()).mkdir(QString::fromLatin1(name)));
            if (owner != Owner::NoLockYet) {
                QFile lock(lockPath);
                QVERIFY(lock.open(QIODevice::WriteOnly));
                if (owner == Owner::LiveIdNobodyHolds)
                    QVERIFY(
                        lock.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n')
                        > 0);
            }
        }
        QFile rows(folder + QStringLiteral("/result-rows"));
        QVERIFY(rows.open(QIODevice::WriteOnly));
        QCOMPARE(rows.write("rows"), 4);
        rows.close();

        const OpenDirectory dir(base.path());
        SpillFolderLock cleaner
            = SpillFolderLock::claim(dir.fd(), name, SpillFolderLock::Claim::Abandoned);
        QCOMPARE(cleaner.isHeld(), removed);
        if (cleaner.isHeld())
            QVERIFY(cleaner.removeFolder());
        QCOMPARE(QFileInfo::exists(folder), !removed);
        QCOMPARE(QFileInfo::exists(rows.fileName()), !removed);
    }

    // A cleaner that finds a folder before its maker has claimed it takes it: the maker is
    // refused and picks another folder, and the cleaner removes the one it took.
    void makerIsRefusedAFolderACleanerHolds()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QVERIFY(QDir(base.path()).mkdir(QStringLiteral("fresh")));
        const OpenDirectory dir(base.path());
        SpillFolderLock cleaner
            = SpillFolderLock::claim(dir.fd(), "fresh", SpillFolderLock::Claim::Abandoned);
        QVERIFY(cleaner.isHeld());
        const SpillFolderLock maker
            = SpillFolderLock::claim(dir.fd(), "fresh", SpillFolderLock::Claim::NewFolder);
        QVERIFY(!maker.isHeld());
        QVERIFY(cleaner.removeFolder());
        QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("fresh"))));
    }

    // The maker's own removal: everything in the folder, then the folder.
    void holderRemovesItsFolder()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("mine/inner")));
        QFile rows(base.filePath(QStringLiteral("mine/inner/rows")));
        QVERIFY(rows.open(QIODevice::WriteOnly));
        rows.close();
        const OpenDirectory dir(base.path());
        SpillFolderLock maker
            = SpillFolderLock::claim(dir.fd(), "mine", SpillFolderLock::Claim::NewFolder);
        QVERIFY(maker.isHeld());
        // In this process too, a second claim (another cleaner's thread) is refused.
        QVERIFY(
            !SpillFolderLock::claim(dir.fd(), "mine", SpillFolderLock::Claim::Abandoned).isHeld());
        QVERIFY(maker.removeFolder());
        QVERIFY(!maker.isHeld());
        QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("mine"))));
    }
};

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], kClaim) == 0)
        return helper(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    tst_SpillFolderLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_spillfolderlock.moc"
