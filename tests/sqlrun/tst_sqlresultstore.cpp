#include "filesizelimit.h"
#include "spillfiles.h"

#include "sqlrun/spillarea.h"
#include "sqlrun/sqlresultstore.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Row = QList<QVariant>;

// Started with one of these, the test is a helper process of its own tests.
// "--hold": writes a spill file, prints its path and ends normally once its input closes.
const char* const kHold = "--hold";
// "--fill": appends rows until the temporary file system is full and prints the writer's error.
const char* const kFill = "--fill";

Row smallRow(int i)
{
    return {QVariant(i), QVariant(QStringLiteral("row %1").arg(i))};
}

// Writes rows 0..count-1 of make() and returns the finished store (null on failure).
template<typename Make>
std::shared_ptr<SqlResultStore> writeRows(int count, Make make, QString* error = nullptr)
{
    SqlResultWriter writer;
    for (int i = 0; i < count; ++i) {
        if (!writer.append(make(i)))
            break;
    }
    auto store = writer.finish();
    if (error)
        *error = writer.errorText();
    return store;
}

} // namespace

class tst_SqlResultStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void estimate_data();
    void estimate();
    void estimateOfNumbers_data();
    void estimateOfNumbers();
    void pages_data();
    void pages();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void outOfRange();
    void oversizePage();
    void storeLifetime();
    void ownerOnlyFile();
    void filesLiveInTheProcessFolder();
    void abandonedFoldersAreRemoved();
    void sharedTempDirIsNotUsed_data();
    void sharedTempDirIsNotUsed();
    void swappedFolderLeadsNowhere_data();
    void swappedFolderLeadsNowhere();
    void fullDiskSaysSo();
    void writeFailureLeavesNoFile_data();
    void writeFailureLeavesNoFile();
    void damagedFile_data();
    void damagedFile();
    void deletedFileFailsNewReaderOnly();
    void emptyStore();

private:
    QTemporaryDir tempDir;
};

void tst_SqlResultStore::initTestCase()
{
    // Spill files land in a directory of this test's own, so that leftovers can be counted.
    QVERIFY(tempDir.isValid());
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
    QCOMPARE(QDir::tempPath(), QDir(tempDir.path()).canonicalPath());
}

void tst_SqlResultStore::init()
{
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

void tst_SqlResultStore::cleanup()
{
    // No test leaves a spill file behind once its stores are gone.
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

void tst_SqlResultStore::estimate_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("empty row") << Row() << qint64(24);
    QTest::newRow("null value") << Row {QVariant()} << qint64(24 + 64);
    // A typed NULL counts by the text QVariant gives it: "0" for an int.
    QTest::newRow("typed null int")
        << Row {QVariant(QMetaType::fromType<int>())} << qint64(24 + 64 + 2);
    QTest::newRow("text counts UTF-16 units twice")
        << Row {QVariant(QStringLiteral("caf\u00e9"))} << qint64(24 + 64 + 8);
    QTest::newRow("bytes count once") << Row {QVariant(QByteArray("abcde"))} << qint64(24 + 64 + 5);
    QTest::newRow("number by its text")
        << Row {QVariant(12345), QVariant(-1.5)} << qint64(24 + 2 * 64 + 10 + 8);
}

void tst_SqlResultStore::estimate()
{
    QFETCH(Row, row);
    QFETCH(qint64, bytes);
    QCOMPARE(estimatedRowBytes(row), bytes);
}

void tst_SqlResultStore::estimateOfNumbers_data()
{
    QTest::addColumn<QList<QVariant>>("values");
    QList<QVariant> doubles;
    QRandomGenerator random(21);
    for (int i = 0; i < 100000; ++i) {
        double d = 0;
        const quint64 bits = random.generate64();
        std::memcpy(&d, &bits, sizeof d);
        doubles.append(d);
    }
    QTest::newRow("doubles of any bits") << doubles;
    QList<QVariant> decimals;
    for (int i = -50000; i < 50000; ++i)
        decimals << QVariant(i * 1.25) << QVariant(i / 100.0) << QVariant(i / 7.0);
    QTest::newRow("decimal values") << decimals;
    QList<QVariant> scales;
    for (int e = -330; e <= 310; ++e) {
        for (double m : {1.0, 1.5, 9.99, 123456.0, -2.5, 4.9406564584124654})
            scales << QVariant(m * std::pow(10.0, e));
    }
    scales << QVariant(0.0) << QVariant(-0.0) << QVariant(qInf()) << QVariant(-qInf())
           << QVariant(qQNaN()) << QVariant(std::numeric_limits<double>::max())
           << QVariant(std::numeric_limits<double>::denorm_min())
           << QVariant(std::numeric_limits<double>::min()) << QVariant(1e21) << QVariant(1e-7)
           << QVariant(123456789012345680.0) << QVariant(0.0001) << QVariant(0.00001);
    QTest::newRow("powers of ten and specials") << scales;
    QList<QVariant> integers;
    for (qlonglong v :
         {0LL, 1LL, -1LL, 9LL, 10LL, -10LL, 99999LL, 100000LL,
          std::numeric_limits<qlonglong>::max(), std::numeric_limits<qlonglong>::min()})
        integers << QVariant(v) << QVariant(int(v)) << QVariant(uint(v)) << QVariant(qulonglong(v));
    integers << QVariant(std::numeric_limits<int>::min()) << QVariant(true) << QVariant(false)
             << QVariant(QMetaType::fromType<double>())
             << QVariant(QMetaType::fromType<qlonglong>());
    QTest::newRow("integers, booleans and typed nulls") << integers;
}

// Numbers are counted by the length of their text without building it: the count must be the
// length of toString() all the same.
void tst_SqlResultStore::estimateOfNumbers()
{
    QFETCH(QList<QVariant>, values);
    for (const QVariant& value : std::as_const(values)) {
        const qint64 expected = 24 + 64 + 2 * qint64(value.toString().size());
        if (estimatedRowBytes(Row {value}) != expected)
            QFAIL(qPrintable(
                QStringLiteral("%1 (%2)").arg(value.toString(), QLatin1String(value.typeName()))));
    }
}

void tst_SqlResultStore::pages_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("textLength");
    QTest::addColumn<QList<int>>("firstRows");

    QTest::newRow("one row") << 1 << 4 << QList<int> {0};
    QTest::newRow("127 rows, one page") << 127 << 4 << QList<int> {0};
    QTest::newRow("128 rows, one page") << 128 << 4 << QList<int> {0};
    QTest::newRow("129 rows, second page") << 129 << 4 << QList<int> {0, 128};
    QTest::newRow("257 rows") << 257 << 4 << QList<int> {0, 128, 256};
    // 24 + 64 + 2 * 174,720 = 349,528 per row: the third row passes 1 MiB and ends the page.
    QTest::newRow("1 MiB ends a page") << 7 << 174720 << QList<int> {0, 3, 6};
    // A row alone above 1,048,575 bytes of estimate is a page of its own at once.
    QTest::newRow("huge rows") << 3 << 600000 << QList<int> {0, 1, 2};
}

void tst_SqlResultStore::pages()
{
    QFETCH(int, rows);
    QFETCH(int, textLength);
    QFETCH(QList<int>, firstRows);

    // One text column: a row of text length L estimates 24 + 64 + 2 * L bytes.
    const auto make
        = [&](int i) { return Row {QVariant(QString(textLength, QChar(u'a' + i % 26)))}; };
    auto store = writeRows(rows, make);
    QVERIFY(store);
    QCOMPARE(store->rowCount, rows);
    QCOMPARE(store->pageFirstRows, firstRows);
    QCOMPARE(store->pageOffsets.size(), firstRows.size() + 1);
    QCOMPARE(store->pageOffsets.first(), 0);
    QVERIFY(std::is_sorted(store->pageOffsets.cbegin(), store->pageOffsets.cend()));
    QCOMPARE(QFileInfo(store->filePath).size(), store->pageOffsets.last());

    // Each page is exactly one default QDataStream list of rows.
    QFile file(store->filePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (qsizetype p = 0; p < firstRows.size(); ++p) {
        QVERIFY(file.seek(store->pageOffsets.at(p)));
        QDataStream in(&file);
        QList<Row> page;
        in >> page;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(file.pos(), store->pageOffsets.at(p + 1));
        const int next = p + 1 < firstRows.size() ? firstRows.at(p + 1) : rows;
        QCOMPARE(page.size(), next - firstRows.at(p));
        QCOMPARE(page.first(), make(firstRows.at(p)));
    }
    file.close();

    // Read back in reverse and in order through one reader: every row as written.
    SqlResultReader reader(store);
    for (int i = rows - 1; i >= 0; --i)
        QCOMPARE(reader.row(i), make(i));
    for (int i = 0; i < rows; ++i)
        QCOMPARE(reader.row(i), make(i));
    QCOMPARE(reader.errorText(), QString());
}

void tst_SqlResultStore::valuesRoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("invalid") << QVariant();
    QTest::newRow("null int") << QVariant(QMetaType::fromType<int>());
    QTest::newRow("null string") << QVariant(QMetaType::fromType<QString>());
    QTest::newRow("null bytes") << QVariant(QMetaType::fromType<QByteArray>());
    QTest::newRow("null date-time") << QVariant(QMetaType::fromType<QDateTime>());
    QTest::newRow("null double") << QVariant(QMetaType::fromType<double>());
    QTest::newRow("null bool") << QVariant(QMetaType::fromType<bool>());
    QTest::newRow("string list") << QVariant(QStringList {QStringLiteral("a"), QString()});
    QTest::newRow("text (null)") << QVariant(QStringLiteral("(null)"));
    QTest::newRow("empty text") << QVariant(QString(""));
    QTest::newRow("empty bytes") << QVariant(QByteArray(""));
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff", 3));
    QTest::newRow("int") << QVariant(-7);
    QTest::newRow("uint") << QVariant(4294967295u);
    QTest::newRow("float") << QVariant(1.5f);
    QTest::newRow("qlonglong") << QVariant(qlonglong(-9223372036854775807LL - 1));
    QTest::newRow("qulonglong") << QVariant(qulonglong(18446744073709551615ULL));
    QTest::newRow("double") << QVariant(0.1);
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("date") << QVariant(QDate(2024, 2, 29));
    QTest::newRow("time") << QVariant(QTime(23, 59, 59, 999));
    QTest::newRow("date-time UTC")
        << QVariant(QDateTime(QDate(2024, 2, 29), QTime(1, 2, 3), Qt::UTC));
    QTest::newRow("non-ASCII text") << QVariant(QStringLiteral("\u00e9\u4e2d\U0001F600"));
}

void tst_SqlResultStore::valuesRoundTrip()
{
    QFETCH(QVariant, value);
    // The value between others, so that every kind is read to its exact end.
    const Row written {QVariant(QStringLiteral("before")), value, QVariant(7)};
    auto store = writeRows(2, [&](int) { return written; });
    QVERIFY(store);

    // The page holds exactly what a default QDataStream writes for the rows.
    QByteArray expected;
    {
        QDataStream out(&expected, QIODevice::WriteOnly);
        out << QList<Row> {written, written};
    }
    QFile file(store->filePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    file.close();

    SqlResultReader reader(store);
    for (int r = 0; r < 2; ++r) {
        const Row back = reader.row(r);
        QCOMPARE(back.size(), 3);
        QCOMPARE(back.at(1).metaType(), value.metaType());
        QCOMPARE(back.at(1).isNull(), value.isNull());
        QCOMPARE(back.at(1), value);
        QCOMPARE(back, written);
    }
    QCOMPARE(reader.errorText(), QString());
}

void tst_SqlResultStore::outOfRange()
{
    auto store = writeRows(3, smallRow);
    QVERIFY(store);
    SqlResultReader reader(store);
    QCOMPARE(reader.row(-1), Row());
    QCOMPARE(reader.row(3), Row());
    QCOMPARE(reader.errorText(), QString());
    QCOMPARE(reader.row(2), smallRow(2));
}

void tst_SqlResultStore::oversizePage()
{
    // Rows of 4,300,000 characters take 8,600,017 bytes in the file: each is a page of its own,
    // and each page costs more than the whole cache (8,192 KiB), so it goes to the oversize slot.
    const auto huge = [](int i) { return Row {QVariant(QString(4300000, QChar(u'A' + i)))}; };
    auto store = writeRows(3, huge);
    QVERIFY(store);
    QCOMPARE(store->pageFirstRows, (QList<int> {0, 1, 2}));

    SqlResultReader reader(store);
    QCOMPARE(reader.row(0), huge(0));
    QCOMPARE(reader.row(1), huge(1));
    // Page 1 now sits in the oversize slot and page 0 is gone from memory: with page 0 cut short in
    // the file, page 1 is still served, and reading page 0 again goes to the file and fails.
    QVERIFY(QFile::resize(store->filePath, store->pageOffsets.at(1) - 1));
    QCOMPARE(reader.row(1), huge(1));
    QCOMPARE(reader.row(0), Row());
    QCOMPARE(reader.errorText(), QStringLiteral("Cannot read SQL result temporary file"));
    QCOMPARE(reader.row(1), Row());
}

void tst_SqlResultStore::storeLifetime()
{
    auto store = writeRows(200, smallRow);
    QVERIFY(store);
    const QString path = store->filePath;
    QVERIFY(QFileInfo(path).isAbsolute());
    QVERIFY(QFile::exists(path));
    {
        auto reader = std::make_unique<SqlResultReader>(store);
        std::shared_ptr<const SqlResultStore> copy = store;
        store.reset();
        QVERIFY(QFile::exists(path));
        copy.reset();
        QVERIFY(QFile::exists(path));
        QCOMPARE(reader->row(150), smallRow(150));
        reader.reset();
    }
    QVERIFY(!QFile::exists(path));
}

void tst_SqlResultStore::ownerOnlyFile()
{
    auto store = writeRows(10, smallRow);
    QVERIFY(store);
    const QFileDevice::Permissions permissions = QFile::permissions(store->filePath);
    QCOMPARE(permissions & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::Permissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

// Spill files are the process's own: in one folder of the temporary directory, 0700, locked by
// this process for as long as it runs.
void tst_SqlResultStore::filesLiveInTheProcessFolder()
{
    auto store = writeRows(300, smallRow);
    QVERIFY(store);
    const QString folder = spillFolder();
    QVERIFY(!folder.isEmpty());
    QCOMPARE(QFileInfo(store->filePath).absolutePath(), folder);
    QCOMPARE(QFileInfo(folder).absolutePath(), QDir(tempDir.path()).canonicalPath());
    QVERIFY(QFileInfo(folder).fileName().startsWith(QLatin1String(kSpillFolderPrefix)));
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QVERIFY(
        QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(SpillFolderLock::kLockName)));
    // A start of the program removes abandoned folders only: this one's owner runs.
    QCOMPARE(removeAbandonedSpillFolders(tempDir.path()), 0);
    QVERIFY(QFileInfo::exists(store->filePath));
}

// A killed process left its result rows on disk for good. Its folder is now removed by the next
// cleanup, while the folder of a process that still runs is kept.
void tst_SqlResultStore::abandonedFoldersAreRemoved()
{
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), shared.path());
    const auto startHolder = [&env](QProcess& holder, QString* path) {
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(kHold)});
        if (!holder.waitForReadyRead(30000))
            return false;
        *path = QString::fromLocal8Bit(holder.readLine().trimmed());
        return QFileInfo::exists(*path);
    };
    QProcess live;
    QProcess killed;
    QString livePath;
    QString killedPath;
    QVERIFY(startHolder(live, &livePath));
    QVERIFY(startHolder(killed, &killedPath));
    killed.kill();
    QVERIFY(killed.waitForFinished(30000));
    QVERIFY(QFileInfo::exists(killedPath));

    // Someone else's folder of the same name is not ours to judge.
    const QString foreign = shared.filePath(QLatin1String(kSpillFolderPrefix) + "foreign");
    QVERIFY(QDir().mkdir(foreign));
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);

    QCOMPARE(removeAbandonedSpillFolders(shared.path()), root ? 1 : 2);
    QVERIFY(!QFileInfo::exists(killedPath));
    QVERIFY(!QFileInfo::exists(QFileInfo(killedPath).absolutePath()));
    QVERIFY(QFileInfo::exists(livePath));
    QCOMPARE(QFileInfo::exists(foreign), root);

    // Its normal end takes the live one's folder away with it.
    live.closeWriteChannel();
    QVERIFY(live.waitForFinished(30000));
    QCOMPARE(live.exitStatus(), QProcess::NormalExit);
    QVERIFY(!QFileInfo::exists(QFileInfo(livePath).absolutePath()));
    if (root)
        QVERIFY(QDir().rmdir(foreign));
}

void tst_SqlResultStore::sharedTempDirIsNotUsed_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("usesTemp");
    QTest::newRow("own temporary directory") << 0700 << true;
    QTest::newRow("shared and sticky") << 01777 << true;
    QTest::newRow("writable by all, not sticky") << 0777 << false;
    QTest::newRow("writable by the group, not sticky") << 0770 << false;
}

// In a temporary directory where others may rename entries, another user could swap the folder
// of our result rows for a folder of theirs between its creation and its use, and read the rows.
// Such a directory is not used: the rows spill to our private folder in the cache folder.
void tst_SqlResultStore::sharedTempDirIsNotUsed()
{
    QFETCH(int, mode);
    QFETCH(bool, usesTemp);
    QTemporaryDir temp;
    QTemporaryDir cacheHome;
    QVERIFY(temp.isValid());
    QVERIFY(cacheHome.isValid());
    QCOMPARE(::chmod(QFile::encodeName(temp.path()).constData(), mode_t(mode)), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome.path());
    QProcess holder;
    holder.setProcessEnvironment(env);
    holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(kHold)});
    QVERIFY(holder.waitForReadyRead(30000));
    const QString path = QString::fromLocal8Bit(holder.readLine().trimmed());
    QVERIFY(QFileInfo::exists(path));
    const QString base = QFileInfo(QFileInfo(path).absolutePath()).absolutePath();
    const QString expected = usesTemp ? temp.path() : cacheHome.filePath("tessivo");
    QCOMPARE(QDir(base).canonicalPath(), QDir(expected).canonicalPath());
    if (!usesTemp)
        QVERIFY(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
    QVERIFY(!QFileInfo::exists(path));
}

void tst_SqlResultStore::swappedFolderLeadsNowhere_data()
{
    QTest::addColumn<QStringList>("victimFiles");
    QTest::addColumn<bool>("toFile");
    QTest::newRow("link to a folder of ours") << QStringList {"keep.txt"} << false;
    QTest::newRow("link to a folder with a dead owner's lock")
        << QStringList {"keep.txt", QLatin1String(SpillFolderLock::kLockName)} << false;
    QTest::newRow("link to a file of ours") << QStringList() << true;
}

// In a temporary directory that others may write without the sticky bit, another user exchanged
// an abandoned spill folder with a link to a folder of ours after the clean-up had looked at it:
// the clean-up followed the link, wrote its lock there and removed our file. Whatever the name
// leads to when the clean-up comes to it, nothing outside the spill folder is removed or created.
void tst_SqlResultStore::swappedFolderLeadsNowhere()
{
    QFETCH(QStringList, victimFiles);
    QFETCH(bool, toFile);
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());

    // A process that no longer runs, for a lock its owner left behind.
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"), {});
    QVERIFY(gone.waitForStarted(30000));
    const QByteArray deadPid = QByteArray::number(gone.processId());
    QVERIFY(gone.waitForFinished(30000));

    const QString victim = toFile ? outside.filePath("keep.txt") : outside.filePath("ours");
    QMap<QString, QByteArray> before;
    if (toFile) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("rows of ours") > 0);
    } else {
        QVERIFY(QDir().mkdir(
            victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        for (const QString& name : std::as_const(victimFiles)) {
            const QByteArray content = name == QLatin1String(SpillFolderLock::kLockName)
                // As QLockFile writes it: process id, program, host, machine and boot.
                ? deadPid + "\ntst_sqlresultstore\n" + QSysInfo::machineHostName().toUtf8() + '\n'
                    + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n'
                : QByteArray("rows of ours");
            QFile file(QDir(victim).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
            before.insert(name, content);
        }
    }

    // An abandoned folder of ours with a file, and the other user's link beside it.
    const QString name = QLatin1String(kSpillFolderPrefix) + QStringLiteral("abandoned");
    const QString abandoned = shared.filePath(name);
    QVERIFY(QDir().mkdir(abandoned,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QFile rows(QDir(abandoned).filePath("rows"));
    QVERIFY(rows.open(QIODevice::WriteOnly));
    rows.close();
    const QString link = shared.filePath("link");
    QVERIFY(QFile::link(victim, link));
    QCOMPARE(::renameat2(AT_FDCWD, QFile::encodeName(abandoned).constData(), AT_FDCWD,
                         QFile::encodeName(link).constData(), RENAME_EXCHANGE),
             0);
    QVERIFY(QFileInfo(abandoned).isSymLink());

    QVERIFY(!removeAbandonedSpillFolder(shared.path(), name));

    if (toFile) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("rows of ours"));
    } else {
        const QDir dir(victim);
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList(before.keys()));
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QFile file(dir.filePath(it.key()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), it.value());
        }
    }
    QVERIFY(QFileInfo(abandoned).isSymLink());
    QVERIFY(QFileInfo::exists(QDir(link).filePath("rows")));
}

// A full disk cut a page write short without an error set, and the user read "Unknown error".
void tst_SqlResultStore::fullDiskSaysSo()
{
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        QSKIP(qPrintable(QStringLiteral("A small tmpfs cannot be mounted here (%1); the file-size "
                                        "limit rows of writeFailureLeavesNoFile stand in for it")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), mountPoint.path());
    QProcess filler;
    filler.setProcessEnvironment(env);
    filler.start(QCoreApplication::applicationFilePath(), {QLatin1String(kFill)});
    const bool finished = filler.waitForFinished(60000);
    const QByteArray said = filler.readAllStandardOutput().trimmed();
    const bool empty
        = QDir(mountPoint.path())
              .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QCOMPARE(::umount(where.constData()), 0);
    QVERIFY(finished);
    QCOMPARE(filler.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(said), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QVERIFY(empty);
}

void tst_SqlResultStore::writeFailureLeavesNoFile_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("textLength");
    // A page write that the file system refuses at once, and one that fails on a later page.
    QTest::newRow("first page") << 1 << 200000;
    QTest::newRow("later page") << 2000 << 100;
}

void tst_SqlResultStore::writeFailureLeavesNoFile()
{
    QFETCH(int, rows);
    QFETCH(int, textLength);
    QString error;
    std::shared_ptr<SqlResultStore> store;
    bool appendRefused = false;
    {
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.ok);
        SqlResultWriter writer;
        for (int i = 0; i < rows && !appendRefused; ++i)
            appendRefused = !writer.append(Row {QVariant(i), QVariant(QString(textLength, u'z'))});
        store = writer.finish();
        error = writer.errorText();
        if (appendRefused) {
            // A failed writer refuses everything afterwards.
            QVERIFY(!writer.append(smallRow(0)));
        }
    }
    QVERIFY(!store);
    // The system's own reason, not "Unknown error".
    QCOMPARE(error, QString::fromLocal8Bit(std::strerror(EFBIG)));
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

void tst_SqlResultStore::damagedFile_data()
{
    QTest::addColumn<int>("keepBytes");
    QTest::addColumn<QByteArray>("overwrite");
    QTest::newRow("truncated to nothing") << 0 << QByteArray();
    QTest::newRow("truncated inside a page") << 100 << QByteArray();
    // A row count of 2^32 - 2 at the start of the first page: nothing may be allocated for it.
    QTest::newRow("absurd row count") << -1 << QByteArray("\xff\xff\xff\xfe", 4);
    QTest::newRow("absurd value count") << -1 << QByteArray("\x00\x00\x00\x80\xff\xff\xff\xf0", 8);
}

void tst_SqlResultStore::damagedFile()
{
    QFETCH(int, keepBytes);
    QFETCH(QByteArray, overwrite);
    auto store = writeRows(300, smallRow);
    QVERIFY(store);

    // A reader that already holds page 0 keeps serving it; a new reader fails on that page, and the
    // failure is its own: the first reader goes on.
    SqlResultReader early(store);
    QCOMPARE(early.row(5), smallRow(5));

    if (keepBytes >= 0) {
        QVERIFY(QFile::resize(store->filePath, keepBytes));
    } else {
        QFile file(store->filePath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(overwrite), overwrite.size());
    }
    SqlResultReader late(store);
    QCOMPARE(late.row(5), Row());
    QCOMPARE(late.errorText(), QStringLiteral("Cannot read SQL result temporary file"));
    // Once failed, even rows of intact pages stay empty for that reader.
    QCOMPARE(late.row(299), Row());
    QCOMPARE(early.errorText(), QString());
    QCOMPARE(early.row(6), smallRow(6));
}

void tst_SqlResultStore::deletedFileFailsNewReaderOnly()
{
    auto store = writeRows(300, smallRow);
    QVERIFY(store);
    SqlResultReader early(store);
    QVERIFY(QFile::remove(store->filePath));
    SqlResultReader late(store);
    QVERIFY(!late.errorText().isEmpty());
    QCOMPARE(late.row(0), Row());
    // The open handle of the first reader still reaches the rows.
    QCOMPARE(early.row(299), smallRow(299));
    QCOMPARE(early.errorText(), QString());
}

void tst_SqlResultStore::emptyStore()
{
    SqlResultWriter writer;
    auto store = writer.finish();
    QVERIFY(store);
    QCOMPARE(store->rowCount, 0);
    QVERIFY(store->filePath.isEmpty());
    SqlResultReader reader(store);
    QCOMPARE(reader.errorText(), QString());
    QCOMPARE(reader.row(0), Row());
}

namespace {

// The helper modes: "--hold" and "--fill" above.
int helper(const char* mode)
{
    if (qstrcmp(mode, kHold) == 0) {
        auto store = writeRows(300, smallRow);
        if (!store)
            return 1;
        std::printf("%s\n", QFile::encodeName(store->filePath).constData());
        std::fflush(stdout);
        // Until the test closes our input, or kills us.
        while (std::getchar() != EOF) { }
        return 0;
    }
    SqlResultWriter writer;
    const QString text(4000, u'x');
    for (int i = 0; writer.append(Row {QVariant(i), QVariant(text)}); ++i) { }
    std::printf("%s\n", qUtf8Printable(writer.errorText()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (qstrcmp(argv[1], kHold) == 0 || qstrcmp(argv[1], kFill) == 0)) {
        QCoreApplication app(argc, argv);
        return helper(argv[1]);
    }
    QCoreApplication app(argc, argv);
    tst_SqlResultStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sqlresultstore.moc"
