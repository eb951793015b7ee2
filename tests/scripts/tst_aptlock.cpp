// The package installation of the scripts (apt_get in scripts/lib.sh) while another installation
// holds apt's lock: it waits, says so, and goes on once the lock is free. apt works on folders of
// the test's own (APT_CONFIG), so nothing of the machine's is locked or changed, and the test's
// own account runs it (the scripts' sudo is not called).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// apt-get update of one local, empty source on a busy machine, a wait of five seconds included.
constexpr int kRunMs = 120000;

// A lock as apt takes it: a POSIX write lock on the whole file, held until released.
class AptLock
{
public:
    explicit AptLock(const QString& path)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        if (fd_ < 0)
            return;
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd_, F_SETLK, &lock) != 0)
            release();
    }
    ~AptLock() { release(); }
    AptLock(const AptLock&) = delete;
    AptLock& operator=(const AptLock&) = delete;
    [[nodiscard]] bool held() const { return fd_ >= 0; }
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

} // namespace

class tst_AptLock : public QObject
{
    Q_OBJECT

private slots:
    void installationFailedOnAnotherOnesLock_data();
    void installationFailedOnAnotherOnesLock();
};

void tst_AptLock::installationFailedOnAnotherOnesLock_data()
{
    QTest::addColumn<bool>("locked"); // the lists' lock held when apt_get starts
    QTest::addColumn<int>("wait"); // APT_LOCK_WAIT, seconds
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("says"); // on descriptor 3; "" for nothing
    QTest::newRow("free") << false << 900 << true << QString();
    QTest::newRow("held, then freed")
        << true << 900 << true
        << QStringLiteral("Waiting for apt's lock, which another installation holds (0 of 900 s): "
                          "Could not get lock ");
    QTest::newRow("held past the wait")
        << true << 0 << false << QStringLiteral("Gave up waiting for apt's lock after 0 s: ");
}

// Regression: two accounts installing packages at the same moment, one failed at once on apt's
// lock ("E: Could not get lock /var/lib/apt/lists/lock").
void tst_AptLock::installationFailedOnAnotherOnesLock()
{
    QFETCH(bool, locked);
    QFETCH(int, wait);
    QFETCH(bool, succeeds);
    QFETCH(QString, says);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir dir(tmp.path());
    for (const char* folder : {"lists/partial", "cache/archives/partial", "repo", "parts"})
        QVERIFY(dir.mkpath(QLatin1String(folder)));
    const auto write = [&dir](const char* name, const QString& text) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
    };
    QVERIFY(write("repo/Packages", QString()));
    QVERIFY(write("sources.list",
                  QStringLiteral("deb [trusted=yes] file:%1 ./\n")
                      .arg(dir.filePath(QStringLiteral("repo")))));
    QString config = QStringLiteral("Dir::State::Lists \"%1/lists\";\n"
                                    "Dir::Cache \"%1/cache\";\n"
                                    "Dir::Etc::SourceList \"%1/sources.list\";\n"
                                    "Dir::Etc::SourceParts \"%1/parts\";\n")
                         .arg(dir.path());
    // Root's apt fetches as the account _apt, which may not enter the test's folder.
    if (::geteuid() == 0)
        config += QStringLiteral("APT::Sandbox::User \"root\";\n");
    QVERIFY(write("apt.conf", config));

    AptLock lock(dir.filePath(QStringLiteral("lists/lock")));
    if (locked)
        QVERIFY(lock.held());
    else
        lock.release();

    QProcess apt;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APT_CONFIG"), dir.filePath(QStringLiteral("apt.conf")));
    env.insert(QStringLiteral("APT_LOCK_WAIT"), QString::number(wait));
    apt.setProcessEnvironment(env);
    // What the function says on descriptor 3 comes out on standard error, apt's own output on
    // standard output; sudo stands for root's rights, which this folder does not need.
    apt.start(QStringLiteral("/bin/bash"),
              {QStringLiteral("-c"),
               QStringLiteral("sudo() { \"$@\"; }; source \"$0\"; apt_get update 3>&2 2>&1"),
               QStringLiteral(TESSIVO_SOURCE_DIR "/scripts/lib.sh")});
    QVERIFY(apt.waitForStarted(kRunMs));
    const auto stop = qScopeGuard([&apt] {
        apt.kill();
        apt.waitForFinished();
    });
    QString told;
    if (locked && succeeds) {
        // It waits while the lock is held, saying so, and goes on once it is free.
        QVERIFY(QTest::qWaitFor(
            [&] {
                apt.waitForReadyRead(100);
                told += QString::fromLocal8Bit(apt.readAllStandardError());
                return told.contains(says) || apt.state() == QProcess::NotRunning;
            },
            kRunMs));
        QVERIFY2(apt.state() == QProcess::Running, qPrintable(told));
        lock.release();
    }
    QVERIFY(apt.waitForFinished(kRunMs));
    told += QString::fromLocal8Bit(apt.readAllStandardError());
    const QString output = QString::fromLocal8Bit(apt.readAllStandardOutput());
    QVERIFY2((apt.exitCode() == 0) == succeeds, qPrintable(told + output));
    if (says.isEmpty())
        QVERIFY2(told.isEmpty(), qPrintable(told));
    else
        QVERIFY2(told.contains(says), qPrintable(told));
}

QTEST_GUILESS_MAIN(tst_AptLock)
#include "tst_aptlock.moc"
