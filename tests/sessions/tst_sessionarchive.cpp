// The session archive on real SQLite files: creation, upgrades of older formats, saving and
// reading back, and files that are not archives.
#include "archivesessionrow.h"
#include "capture/statementrecord.h"
#include "sessions/sessionarchive.h"
#include "sessions/sessiondata.h"
#include "support/archivefixture.h"
#include "support/unprivileged.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

using namespace archivetest;

namespace {

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QStringList columnsOf(QSqlDatabase& db, const QString& table)
{
    QStringList names;
    for (const QStringList& row : rows(db, QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        names << row.value(1);
    return names;
}

QStringList schemaObjects(QSqlDatabase& db)
{
    QStringList names;
    for (const QStringList& row :
         rows(db, QStringLiteral("SELECT type || ' ' || name FROM sqlite_master ORDER BY 1")))
        names << row.value(0);
    return names;
}

std::unique_ptr<Query> statement(const QString& text, double elapsedMs, quint32 rowCount = 0)
{
    auto q = std::make_unique<Query>();
    q->query = text;
    q->elapsedMs = elapsedMs;
    q->rows = rowCount;
    q->responseKb = 0.5f;
    q->requestKb = 0.25f;
    q->db = QStringLiteral("shop");
    return q;
}

// A session of `n` statements with distinct texts.
std::unique_ptr<SessionData> session(int n)
{
    auto data = std::make_unique<SessionData>();
    for (int i = 0; i < n; ++i)
        data->append(statement(QStringLiteral("SELECT %1 FROM t").arg(i), 1.0 + i % 7, quint32(i)));
    return data;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// The suffixes of the archive's files: the archive itself and those SQLite keeps beside it.
const QStringList kArchiveFiles
    = {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};

// Makes the archive's folder one that others may enter, and it and the archive's files the
// program's user's: for root, the unprivileged user's, who then runs the program's side
// (Unprivileged), since root passes every permission check.
bool handToProgramUser(const QString& folder, const QString& path)
{
    if (!QFile::setPermissions(folder,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                   | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                   | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                   | QFileDevice::ExeOther))
        return false;
    if (!isRoot())
        return true;
    QStringList files {folder};
    for (const QString& suffix : kArchiveFiles)
        files << path + suffix;
    for (const QString& file : files) {
        if (QFileInfo::exists(file)
            && ::chown(QFile::encodeName(file).constData(), Unprivileged::kNobody,
                       Unprivileged::kNobody)
                != 0)
            return false;
    }
    return true;
}

// Descriptors of the archive's files that another user opened while the files were open to
// others, and kept.
class OpenedBefore
{
public:
    explicit OpenedBefore(const QString& path)
    {
        for (const QString& suffix : kArchiveFiles) {
            if (!QFileInfo::exists(path + suffix))
                continue;
            const int fd
                = ::open(QFile::encodeName(path + suffix).constData(), O_RDONLY | O_CLOEXEC);
            ok = ok && fd >= 0;
            if (fd >= 0)
                fds.emplace_back(suffix, fd);
        }
    }
    ~OpenedBefore()
    {
        for (const auto& opened : fds)
            ::close(opened.second);
    }
    OpenedBefore(const OpenedBefore&) = delete;
    OpenedBefore& operator=(const OpenedBefore&) = delete;

    // The suffix of the first file whose descriptor reads `bytes` now; null when none does.
    [[nodiscard]] QString holding(const QByteArray& bytes) const
    {
        for (const auto& [suffix, fd] : fds) {
            struct stat status
            {
            };
            if (::fstat(fd, &status) != 0 || status.st_size == 0)
                continue;
            QByteArray content(qsizetype(status.st_size), '\0');
            const ssize_t got = ::pread(fd, content.data(), std::size_t(content.size()), 0);
            if (got > 0 && content.first(got).contains(bytes))
                return suffix.isEmpty() ? QStringLiteral("the archive") : suffix;
        }
        return {};
    }
    // The suffix of the first file now at `path` + suffix that is a file one of the descriptors
    // reaches; null when none is.
    [[nodiscard]] QString reused(const QString& path) const
    {
        for (const auto& [suffix, fd] : fds) {
            struct stat opened
            {
            };
            struct stat now
            {
            };
            for (const QString& other : kArchiveFiles) {
                if (::fstat(fd, &opened) == 0
                    && ::stat(QFile::encodeName(path + other).constData(), &now) == 0
                    && opened.st_ino == now.st_ino && opened.st_dev == now.st_dev)
                    return (suffix.isEmpty() ? QStringLiteral("the archive") : suffix)
                        + QStringLiteral(" as ")
                        + (other.isEmpty() ? QStringLiteral("the archive") : other);
            }
        }
        return {};
    }

    bool ok = true;

private:
    std::vector<std::pair<QString, int>> fds;
};

// Which file a path names now, to tell whether it was replaced since.
struct FileIdentity
{
    explicit FileIdentity(const QString& path)
    {
        struct stat status
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
            device = status.st_dev;
            inode = status.st_ino;
        }
    }
    [[nodiscard]] bool same(const QString& path) const
    {
        const FileIdentity now(path);
        return inode != 0 && now.device == device && now.inode == inode;
    }
    dev_t device = 0;
    ino_t inode = 0;
};

// The comment of an archived session, read through a connection of its own.
QString commentOf(const QString& path, const QString& id)
{
    Connection reader(path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    return rows(reader.db, QStringLiteral("SELECT comment FROM sessions WHERE id='%1'").arg(id))
        .value(0)
        .value(0);
}

// The strongest POSIX record lock that this process holds on SQLite's lock bytes of the file open
// on `fd` (the pending and reserved bytes and the shared range): F_WRLCK, F_RDLCK or F_UNLCK; -1
// when it cannot be asked. Asked as an open file description lock, which conflicts with the
// process's own record locks where F_GETLK would see only other processes' locks.
int heldSqliteLock(int fd)
{
    constexpr off_t kPendingByte = 0x40000000;
    constexpr off_t kLockBytes = 2 + 510;
    struct flock probe
    {
    };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kPendingByte;
    probe.l_len = kLockBytes;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return -1;
    return probe.l_type;
}

} // namespace

class tst_SessionArchive : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path;

    // The archive at `path` opened as the program opens it, on a connection of its own, and what
    // opening came to.
    struct Opened
    {
        explicit Opened(const QString& path)
            : readable(openSessionArchive(c.db, path, &error, &state, ArchiveCheck::Now, &failure))
        { }
        Connection c;
        QString error;
        ArchiveState state = ArchiveState::Unusable;
        ArchiveOpenFailure failure;
        const bool readable;
    };

    // A new archive at `path`, opened on `c`.
    bool createArchive(Connection& c)
    {
        QString error;
        return openSessionArchive(c.db, path, &error) && error.isEmpty();
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        path = dir->filePath(kArchiveFileName);
    }

    void cleanup()
    {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        dir.reset();
    }

    void sessionRowComesFromTheSession_data()
    {
        QTest::addColumn<bool>("auth");
        QTest::addColumn<bool>("failedStatement");
        QTest::addColumn<QString>("captureStatus");
        QTest::addColumn<QString>("status");
        QTest::newRow("logged in, nothing failed") << true << false << QString() << "yes";
        QTest::newRow("login failed") << false << false << QString() << "no";
        QTest::newRow("a statement failed") << true << true << QString() << "no";
        QTest::newRow("capture stopped") << true << true << QStringLiteral("gone") << "unavailable";
    }
    void sessionRowComesFromTheSession()
    {
        QFETCH(bool, auth);
        QFETCH(bool, failedStatement);
        QFETCH(QString, captureStatus);
        QFETCH(QString, status);
        SessionData data;
        data.id = 42;
        data.start = QDateTime(QDate(2024, 3, 9), QTime(14, 5, 59));
        data.dbName = QStringLiteral("shop");
        data.userName = QStringLiteral("app");
        data.duration = QTime(0, 1, 2, 345);
        data.auth = auth;
        data.captureStatus = captureStatus;
        for (const bool error : {false, failedStatement}) {
            auto query = std::make_unique<Query>();
            query->rows = 3;
            query->responseKb = 1.25f;
            query->error = error;
            data.append(std::move(query));
        }
        const QLocale german(QLocale::German);
        QCOMPARE(
            archivedSessionRow(data, german).toRow(),
            (QList<QString> {QStringLiteral("0000042"), QStringLiteral("09.03.24 14:05"),
                             QStringLiteral("shop"), QStringLiteral("app"), QStringLiteral("2"),
                             QStringLiteral("00:01:02.345"), QStringLiteral("6"),
                             QStringLiteral("2,500"), QString(), status}));
        QVERIFY(archivedSessionRow(data, german).comment.isNull());
        QCOMPARE(sessionStatusText(data), status);
    }

    void newFileHasTheSchemaAndTriggers()
    {
        {
            Connection c;
            QString error = QStringLiteral("stale");
            QVERIFY(openSessionArchive(c.db, path, &error));
            QCOMPARE(error, QString());
            QVERIFY(c.db.isOpen());
            QCOMPARE(schemaObjects(c.db),
                     QStringList({QStringLiteral("index sqlite_autoindex_queries_1"),
                                  QStringLiteral("index sqlite_autoindex_query_metadata_1"),
                                  QStringLiteral("index sqlite_autoindex_session_metadata_1"),
                                  QStringLiteral("index sqlite_autoindex_sessions_1"),
                                  QStringLiteral("table queries"),
                                  QStringLiteral("table query_metadata"),
                                  QStringLiteral("table session_metadata"),
                                  QStringLiteral("table sessions"), QStringLiteral("table system"),
                                  QStringLiteral("trigger delete_query_metadata"),
                                  QStringLiteral("trigger delete_session_metadata")}));
            QCOMPARE(rows(c.db, QStringLiteral("SELECT version_compatible FROM system")),
                     QList<QStringList> {{QStringLiteral("4.0")}});
            QCOMPARE(columnsOf(c.db, QStringLiteral("sessions")).join(QLatin1Char(',')),
                     QStringLiteral("id,datetime,db,user,queries,elapsed,rows,receivedKb,comment,"
                                    "error"));
            QCOMPARE(columnsOf(c.db, QStringLiteral("queries")).join(QLatin1Char(',')),
                     QStringLiteral("id,num,time,timeAll,great,rows,send,get,query,db,error"));
            QCOMPARE(archivedLastId(c.db), 0u);
        }
        // The archive holds every captured statement: nobody else may read it.
        QCOMPARE(QFileInfo(path).permissions()
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                        | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        // A second start changes nothing.
        const QByteArray before = fileBytes(path);
        Connection again;
        QString error;
        QVERIFY(openSessionArchive(again.db, path, &error));
        QCOMPARE(error, QString());
        again.db.close();
        QCOMPARE(fileBytes(path), before);
    }

    // Group and others lose their access; the owner keeps exactly what it had.
    void olderArchiveIsRestrictedToItsOwner_data()
    {
        QTest::addColumn<int>("ownerBits");
        QTest::newRow("read-write")
            << int((QFileDevice::ReadOwner | QFileDevice::WriteOwner).toInt());
        // A read-only archive was made writable again behind its user's back.
        QTest::newRow("read-only") << int(QFileDevice::Permissions(QFileDevice::ReadOwner).toInt());
    }

    void olderArchiveIsRestrictedToItsOwner()
    {
        QFETCH(int, ownerBits);
        const auto owner = QFileDevice::Permissions::fromInt(uint(ownerBits));
        QVERIFY(runScript(path, QStringLiteral("v4-nometadata.sql")));
        QVERIFY(
            QFile::setPermissions(path, owner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        Connection c;
        QString error;
        QVERIFY(openSessionArchive(c.db, path, &error));
        const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(path).permissions() & all, owner);
    }

    // An archive that others could read (an older version left it so, or a copy), in a folder
    // others may enter: another user opened its files and kept the descriptors. Its files were
    // made owner-only before SQLite opened them, yet a session saved afterwards was read through
    // those descriptors: in the -wal file, and in the archive after the checkpoint. The archive
    // is first replaced by an owner-only copy, with what only its -wal file held.
    void archiveOpenToOthersIsReplacedByAPrivateCopy_data()
    {
        QTest::addColumn<bool>("walMode");
        QTest::addColumn<QStringList>("openToOthers");
        QTest::addColumn<int>("mode");
        const QStringList all = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
        QTest::newRow("rollback mode, readable by all") << false << QStringList {QString()} << 0644;
        QTest::newRow("rollback mode, writable by the group")
            << false << QStringList {QString()} << 0660;
        QTest::newRow("left in WAL mode, every file readable by all") << true << all << 0644;
        QTest::newRow("left in WAL mode, the -wal file alone readable by others")
            << true << QStringList {QStringLiteral("-wal")} << 0604;
    }
    void archiveOpenToOthersIsReplacedByAPrivateCopy()
    {
        QFETCH(bool, walMode);
        QFETCH(QStringList, openToOthers);
        QFETCH(int, mode);
        if (walMode)
            QVERIFY(writeArchiveLeftInWalMode(path));
        else
            QVERIFY(writeArchive(path, {QStringLiteral("0000050")}, 3));
        for (const QString& suffix : kArchiveFiles) {
            if (QFileInfo::exists(path + suffix))
                QCOMPARE(::chmod(QFile::encodeName(path + suffix).constData(),
                                 openToOthers.contains(suffix) ? mode_t(mode) : 0600),
                         0);
        }
        QVERIFY(handToProgramUser(dir->path(), path));
        const OpenedBefore others(path);
        QVERIFY(others.ok);

        const QByteArray secret = "SELECT 'saved once the archive was its owner''s alone'";
        {
            Unprivileged program;
            QVERIFY(program.ok);
            Opened opened(path);
            QVERIFY2(opened.readable, qPrintable(opened.error));
            QCOMPARE(opened.error, QString());
            QCOMPARE(opened.state, ArchiveState::Writable);
            QCOMPARE(int(opened.failure.kind), int(ArchiveOpenFailure::Kind::None));
            // The program writes in WAL mode; what the old -wal file alone held was copied.
            QSqlDatabase& db = opened.c.db;
            QVERIFY(useArchiveWal(db));
            if (walMode)
                QCOMPARE(rows(db, QStringLiteral("SELECT comment FROM sessions")),
                         QList<QStringList> {{kWalComment}});
            QString error;
            QVERIFY2(saveArchivedSession(db, *sessionOf({QString::fromUtf8(secret)}),
                                         archiveSessionRow(QStringLiteral("0000051")), &error),
                     qPrintable(error));
            QVERIFY2(others.holding(secret).isNull(), qPrintable(others.holding(secret)));
            QVERIFY2(others.reused(path).isNull(), qPrintable(others.reused(path)));
            QVERIFY(leaveArchiveWal(db));
            QVERIFY(opened.failure.replaced);
        }
        // Checkpointed into the archive, and closed.
        QVERIFY2(others.holding(secret).isNull(), qPrintable(others.holding(secret)));
        QVERIFY2(others.reused(path).isNull(), qPrintable(others.reused(path)));
        for (const QString& suffix : kArchiveFiles)
            QVERIFY2(!QFileInfo::exists(path + suffix) || isOwnerOnly(path + suffix),
                     qPrintable(suffix));
        QVERIFY(!QFileInfo::exists(path + kArchiveCopySuffix));
        QVERIFY(!QFileInfo::exists(path + kArchiveCopiedSuffix));
        QCOMPARE(archivedIds(path),
                 (QStringList {QStringLiteral("0000050"), QStringLiteral("0000051")}));
        if (walMode)
            QCOMPARE(commentOf(path, QStringLiteral("0000050")), kWalComment);

        // Once private it stays so: the next opening copies nothing.
        const Opened again(path);
        QVERIFY(again.readable);
        QVERIFY(!again.failure.replaced);
    }

    // The same archive in a folder that cannot be written: no copy can take its place. It is
    // read and never written, so nothing saved reaches another user's descriptors; its files stay
    // as they were, and the next opening tries again.
    void archiveOpenToOthersThatCannotBeReplacedIsOnlyRead()
    {
        QVERIFY(writeArchive(path, {QStringLiteral("0000050")}, 3));
        QVERIFY(QFile::setPermissions(path,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(handToProgramUser(dir->path(), path));
        const QFileDevice::Permissions folderMode = QFile::permissions(dir->path());
        QVERIFY(QFile::setPermissions(dir->path(),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther));
        const auto restore = qScopeGuard([&] { QFile::setPermissions(dir->path(), folderMode); });
        const QByteArray before = fileBytes(path);
        {
            Unprivileged program;
            QVERIFY(program.ok);
            Opened opened(path);
            QVERIFY2(opened.readable, qPrintable(opened.error));
            QCOMPARE(opened.state, ArchiveState::ReadOnly);
            QCOMPARE(int(opened.failure.kind), int(ArchiveOpenFailure::Kind::ReadableByOthers));
            QCOMPARE(opened.failure.reason,
                     QDir::toNativeSeparators(dir->path()) + QStringLiteral(": ")
                         + qt_error_string(EACCES));
            QVERIFY(!opened.failure.replaced);
            QVERIFY(opened.error.contains(QDir::toNativeSeparators(path)));
            QCOMPARE(archivedLastId(opened.c.db), 50u);
            QString error;
            QVERIFY(!saveArchivedSession(opened.c.db, *session(1),
                                         archiveSessionRow(QStringLiteral("0000051")), &error));
        }
        QCOMPARE(fileBytes(path), before);
        QVERIFY(!isOwnerOnly(path));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList {kArchiveFileName});
    }

    // Another program holding the archive locked: nothing it commits may go into files about to
    // be dropped, so the archive is left as it was and reported as locked, and replaced at the
    // next opening once the lock is gone.
    void archiveOpenToOthersWaitsForAnotherProgramsLock()
    {
        QVERIFY(writeArchive(path, {QStringLiteral("0000050")}, 3));
        const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(path, readable));
        const QByteArray before = fileBytes(path);
        const FileIdentity archiveBefore(path);
        {
            Connection other(path);
            QSqlQuery lock(other.db);
            QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
            const Opened opened(path);
            QVERIFY(!opened.readable);
            QCOMPARE(opened.state, ArchiveState::Locked);
            QVERIFY2(opened.error.contains(QLatin1String("locked")), qPrintable(opened.error));
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        }
        QCOMPARE(fileBytes(path), before);
        QVERIFY(!isOwnerOnly(path));
        QVERIFY(archiveBefore.same(path));

        Opened opened(path);
        QVERIFY2(opened.readable, qPrintable(opened.error));
        QVERIFY(opened.failure.replaced);
        QVERIFY(isOwnerOnly(path));
        QVERIFY(!archiveBefore.same(path));
        QCOMPARE(archivedLastId(opened.c.db), 50u);
    }

    // A replacement cut short by a crash never loses the archive: a copy still being written
    // is dropped (the archive is copied again, whatever its files' modes say now); a whole one
    // takes the archive's place before anything reads it, and the old -wal file is not played
    // into it.
    void interruptedReplacementIsFinishedOrDone_data()
    {
        QTest::addColumn<QString>("leftOver");
        QTest::addColumn<bool>("oldWalGone");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("comment");
        QTest::newRow("copy being written")
            << kArchiveCopySuffix << false << QStringList {QStringLiteral("0000050")}
            << kWalComment;
        QTest::newRow("whole copy, the old -wal file still there")
            << kArchiveCopiedSuffix << false
            << QStringList {QStringLiteral("0000050"), QStringLiteral("0000051")}
            << QStringLiteral("<null>");
        QTest::newRow("whole copy, the old -wal file gone")
            << kArchiveCopiedSuffix << true
            << QStringList {QStringLiteral("0000050"), QStringLiteral("0000051")}
            << QStringLiteral("<null>");
    }
    void interruptedReplacementIsFinishedOrDone()
    {
        QFETCH(QString, leftOver);
        QFETCH(bool, oldWalGone);
        QFETCH(QStringList, ids);
        QFETCH(QString, comment);
        // Made owner-only already, as the replacement does before it copies.
        QVERIFY(writeArchiveLeftInWalMode(path));
        const QString copy = path + leftOver;
        if (leftOver == kArchiveCopiedSuffix)
            QVERIFY(writeArchive(copy, ids, 2));
        else
            QVERIFY(writeBytes(copy, QByteArray("SQLite format 3\0", 16) + QByteArray(500, 'x')));
        if (oldWalGone)
            QVERIFY(QFile::remove(path + QStringLiteral("-wal")));
        FileIdentity archiveBefore(path);

        Opened opened(path);
        QVERIFY2(opened.readable, qPrintable(opened.error));
        QCOMPARE(opened.error, QString());
        QCOMPARE(opened.state, ArchiveState::Writable);
        opened.c.db.close();
        QCOMPARE(archivedIds(path), ids);
        QCOMPARE(commentOf(path, QStringLiteral("0000050")), comment);
        for (const QString& suffix : {kArchiveCopySuffix, kArchiveCopiedSuffix})
            QVERIFY2(!QFileInfo::exists(path + suffix), qPrintable(suffix));
        // Replaced now or by the copy: told now, as the opening cut short told nothing.
        QVERIFY(opened.failure.replaced);
        QVERIFY(!archiveBefore.same(path));
    }

    // Older files, upgraded with their data intact; a second start changes nothing.
    void upgradeKeepsTheData_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<int>("statements");
        QTest::newRow("no version row: both error columns added") << "pre3.sql"
                                                                  << "0000007" << 3;
        QTest::newRow("3.0: sessions.error added") << "v3.sql"
                                                   << "0000031" << 2;
        QTest::newRow("4.0 from the faulty upgrade: sessions.error added") << "v4-partial.sql"
                                                                           << "0000003" << 1;
        QTest::newRow("4.0 without metadata tables") << "v4-nometadata.sql"
                                                     << "0000101" << 2;
        QTest::newRow("3.0 with upper-case column names") << "v3-uppercase.sql"
                                                          << "0000020" << 1;
        QTest::newRow("4.0 with metadata, without the count not kept") << "v4-metadata.sql"
                                                                       << "0000201" << 2;
    }

    void upgradeKeepsTheData()
    {
        QFETCH(QString, script);
        QFETCH(QString, sessionId);
        QFETCH(int, statements);
        QVERIFY(runScript(path, script));
        const QString sessionsBefore = QStringLiteral(
            "SELECT id,datetime,db,user,queries,elapsed,rows,receivedKb,comment FROM sessions "
            "ORDER BY id");
        const QString queriesBefore = QStringLiteral(
            "SELECT id,num,time,timeAll,great,rows,send,get,query,db FROM queries ORDER BY id,num");
        QList<QStringList> oldSessions;
        QList<QStringList> oldQueries;
        {
            Connection c;
            c.db.setDatabaseName(path);
            QVERIFY(c.db.open());
            oldSessions = rows(c.db, sessionsBefore);
            oldQueries = rows(c.db, queriesBefore);
        }
        QVERIFY(!oldSessions.isEmpty());

        Connection c;
        QVERIFY(createArchive(c));
        QCOMPARE(rows(c.db, QStringLiteral("SELECT version_compatible FROM system")),
                 QList<QStringList> {{QStringLiteral("4.0")}});
        QVERIFY(columnsOf(c.db, QStringLiteral("sessions"))
                    .contains(QStringLiteral("error"), Qt::CaseInsensitive));
        QVERIFY(columnsOf(c.db, QStringLiteral("queries"))
                    .contains(QStringLiteral("error"), Qt::CaseInsensitive));
        QVERIFY(schemaObjects(c.db).contains(QStringLiteral("trigger delete_query_metadata")));
        QVERIFY(columnsOf(c.db, QStringLiteral("session_metadata"))
                    .contains(QStringLiteral("notkept")));
        QCOMPARE(rows(c.db, sessionsBefore), oldSessions);
        QCOMPARE(rows(c.db, queriesBefore), oldQueries);

        // The old session reads back with the defaults for what it never had.
        QString error;
        std::unique_ptr<SessionData> old = readArchivedSession(c.db, sessionId, &error);
        QVERIFY2(old, qPrintable(error));
        QCOMPARE(int(old->queries.size()), statements);
        QCOMPARE(old->dbType, Engine::MySQL);
        QVERIFY(old->auth);
        QVERIFY(old->authKnown);
        QCOMPARE(old->notKept, 0u);
        QCOMPARE(old->queries.front()->sqlstate, QString());

        // And the upgraded file takes new sessions.
        auto fresh = session(2);
        QVERIFY2(
            saveArchivedSession(c.db, *fresh, archiveSessionRow(QStringLiteral("0000500")), &error),
            qPrintable(error));
        c.db.close();

        const QByteArray upgraded = fileBytes(path);
        Connection again;
        QVERIFY(createArchive(again));
        again.db.close();
        QCOMPARE(fileBytes(path), upgraded);
    }

    // A session saved while memory was short looked complete once archived: "10 (+10 not kept)"
    // in the session list, "10" in the archive. The number not kept is saved with it and read
    // back by the panel's list and by reopening; a session an older version saved, and a file of
    // the format before the count that was not brought up to date, read as none not kept.
    void notKeptCountReadsBack_data()
    {
        QTest::addColumn<QString>("script"); // an older file to start from; none for a new one
        QTest::addColumn<bool>("upgraded"); // the program opened (and so upgraded) the file
        QTest::addColumn<quint64>("saved"); // the count of the session saved
        QTest::addColumn<bool>("olderWriter"); // saved as a version without the count saves
        QTest::addColumn<quint64>("read");
        constexpr quint64 kLargest = quint64(std::numeric_limits<qint64>::max());
        QTest::newRow("none not kept") << QString() << true << quint64(0) << false << quint64(0);
        QTest::newRow("10 not kept") << QString() << true << quint64(10) << false << quint64(10);
        QTest::newRow("the largest count stored")
            << QString() << true << kLargest << false << kLargest;
        QTest::newRow("one past the largest count stored")
            << QString() << true << kLargest + 1 << false << kLargest;
        QTest::newRow("saved by a version without the count")
            << QString() << true << quint64(10) << true << quint64(0);
        QTest::newRow("file of the format before the count, upgraded")
            << QStringLiteral("v4-metadata.sql") << true << quint64(10) << false << quint64(10);
        QTest::newRow("file of the format before the count, not upgraded")
            << QStringLiteral("v4-metadata.sql") << false << quint64(10) << false << quint64(0);
    }
    void notKeptCountReadsBack()
    {
        QFETCH(QString, script);
        QFETCH(bool, upgraded);
        QFETCH(quint64, saved);
        QFETCH(bool, olderWriter);
        QFETCH(quint64, read);
        if (!script.isEmpty())
            QVERIFY(runScript(path, script));
        Connection c;
        if (upgraded) {
            QVERIFY(createArchive(c));
        } else {
            c.db.setDatabaseName(path);
            QVERIFY(c.db.open());
        }
        const QString id = QStringLiteral("0000500");
        QString error;
        if (olderWriter) {
            QSqlQuery insert(c.db);
            QVERIFY(insert.exec(
                QStringLiteral("INSERT INTO sessions (id,queries) VALUES ('%1','3')").arg(id)));
            QVERIFY(insert.exec(QStringLiteral("INSERT INTO session_metadata (id,dbtype,"
                                               "capturestatus,auth,authknown) VALUES "
                                               "('%1',0,'',1,1)")
                                    .arg(id)));
        } else {
            auto data = session(3);
            data->notKept = saved;
            QVERIFY2(saveArchivedSession(c.db, *data, archiveSessionRow(id), &error),
                     qPrintable(error));
        }

        QList<ArchivedSessionRow> list;
        QVERIFY2(readArchivedSessions(c.db, &list, &error), qPrintable(error));
        const auto row = std::find_if(list.cbegin(), list.cend(),
                                      [&id](const auto& r) { return r.fields.id == id; });
        QVERIFY(row != list.cend());
        QCOMPARE(row->notKept, read);
        QCOMPARE(row->fields.queries, QStringLiteral("3"));
        // The sessions saved before the count read as none not kept.
        for (const ArchivedSessionRow& other : std::as_const(list)) {
            if (other.fields.id != id)
                QCOMPARE(other.notKept, 0u);
        }

        std::unique_ptr<SessionData> reopened = readArchivedSession(c.db, id, &error);
        QVERIFY2(reopened, qPrintable(error));
        QCOMPARE(reopened->notKept, read);
        // The older writer's session has its row alone.
        QCOMPARE(reopened->queries.size(), std::size_t(olderWriter ? 0 : 3));
        if (!script.isEmpty()) {
            std::unique_ptr<SessionData> older
                = readArchivedSession(c.db, QStringLiteral("0000201"), &error);
            QVERIFY2(older, qPrintable(error));
            QCOMPARE(older->notKept, 0u);
            QCOMPARE(older->queries.size(), std::size_t(2));
        }
    }

    // An upgrade that cannot commit (another program holds a read lock on the file) writes
    // nothing: the file is not marked "4.0" without its columns, and is reported.
    void upgradeThatFailsWritesNothing()
    {
        QVERIFY(runScript(path, QStringLiteral("pre3.sql")));
        // Owner-only, as the program leaves its archive: one open to others is first replaced
        // by a copy, which waits for the lock too.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QByteArray before = fileBytes(path);
        Connection reader;
        reader.db.setDatabaseName(path);
        QVERIFY(reader.db.open());
        QVERIFY(reader.db.transaction());
        QSqlQuery hold(reader.db);
        QVERIFY(hold.exec(QStringLiteral("SELECT * FROM sessions")));
        QVERIFY(hold.next());

        {
            Connection c;
            QString error;
            QVERIFY(openSessionArchive(c.db, path, &error)); // still an archive to read
            QVERIFY2(error.contains(QLatin1String("locked")), qPrintable(error));
            QCOMPARE(archivedLastId(c.db), 12u);
            // Not upgraded, so without the metadata tables: every session and statement still
            // reads, with the defaults of a session that has no metadata.
            QList<ArchivedSessionRow> rows;
            QVERIFY2(readArchivedSessions(c.db, &rows, &error), qPrintable(error));
            QCOMPARE(rows.size(), 2);
            QCOMPARE(rows[0].fields.id, QStringLiteral("0000007"));
            QCOMPARE(rows[0].fields.comment, QStringLiteral("nightly import"));
            QCOMPARE(rows[0].dbType, Engine(0));
            const auto archived = readArchivedSession(c.db, QStringLiteral("0000007"), &error);
            QVERIFY2(archived, qPrintable(error));
            QCOMPARE(archived->queries.size(), size_t(3));
            QCOMPARE(archived->queries[1]->query, QStringLiteral("UPDATE stock SET n = n - 1"));
            QCOMPARE(archived->queries[1]->sqlstate, QString());
            QVERIFY(archived->auth);
        }
        hold.finish();
        QVERIFY(reader.db.rollback());
        QCOMPARE(fileBytes(path), before);
    }

    void readOnlyArchive()
    {
        {
            Connection c;
            QVERIFY(createArchive(c));
            auto data = session(3);
            QString error;
            QVERIFY(saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000004")),
                                        &error));
        }
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        const QByteArray before = fileBytes(path);
        // Permissions do not stop root; the driver's read-only mode is what SQLite falls back to
        // for a file it cannot write.
        Connection c(QString(), isRoot() ? QStringLiteral("QSQLITE_OPEN_READONLY") : QString());
        QString error;
        QVERIFY(openSessionArchive(c.db, path, &error));
        QCOMPARE(error, QString());
        QCOMPARE(archivedLastId(c.db), 4u);
        QVERIFY(readArchivedSession(c.db, QStringLiteral("0000004"), &error));

        auto data = session(2);
        QVERIFY(!saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000005")),
                                     &error));
        // Root writes through the driver's read-only mode, which SQLite refuses; anyone else is
        // refused by the file's mode, and the message gives the system's reason.
        QVERIFY2(error.contains(isRoot() ? QLatin1String("readonly")
                                         : QLatin1String("Permission denied")),
                 qPrintable(error));
        QVERIFY(!setArchivedComment(c.db, QStringLiteral("0000004"), QStringLiteral("x"), &error));
        QVERIFY(!deleteArchivedSession(c.db, QStringLiteral("0000004"), &error));
        c.db.close();
        QCOMPARE(fileBytes(path), before);
    }

    // Files that are not archives are reported and left exactly as they were.
    void notAnArchiveIsLeftUntouched_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << "random";
        QTest::newRow("a few random bytes") << "short";
        QTest::newRow("text file") << "text";
        QTest::newRow("truncated at a page") << "truncated-page";
        QTest::newRow("truncated mid-page") << "truncated";
        QTest::newRow("valid header, garbage pages") << "garbage";
        QTest::newRow("foreign tables") << "foreign";
        QTest::newRow("sessions table of another program") << "foreign-sessions";
        QTest::newRow("sessions is a view") << "view";
    }

    void notAnArchiveIsLeftUntouched()
    {
        QFETCH(QString, kind);
        QRandomGenerator random(7);
        const auto randomBytes = [&](qsizetype n) {
            QByteArray bytes(n, Qt::Uninitialized);
            for (char& b : bytes)
                b = char(random.bounded(256));
            return bytes;
        };
        const auto archiveBytes = [&]() {
            const QString other = dir->filePath(QStringLiteral("full"));
            Connection c;
            QString error;
            if (!openSessionArchive(c.db, other, &error))
                return QByteArray();
            auto data = session(3000);
            if (!saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000001")),
                                     &error))
                return QByteArray();
            c.db.close();
            return fileBytes(other);
        };
        const auto sqlFile = [&](const QStringList& statements) {
            Connection c;
            c.db.setDatabaseName(path);
            if (!c.db.open())
                return false;
            for (const QString& s : statements) {
                QSqlQuery q(c.db);
                if (!q.exec(s))
                    return false;
            }
            return true;
        };

        if (kind == QLatin1String("random")) {
            QVERIFY(writeBytes(path, randomBytes(8192)));
        } else if (kind == QLatin1String("short")) {
            QVERIFY(writeBytes(path, randomBytes(20)));
        } else if (kind == QLatin1String("text")) {
            QVERIFY(writeBytes(path, "id;datetime;db\n0000001;01.02.24 10:00;shop\n"));
        } else if (kind.startsWith(QLatin1String("truncated"))) {
            const QByteArray full = archiveBytes();
            QVERIFY(full.size() > 64 * 1024);
            const qsizetype cut = kind == QLatin1String("truncated")
                ? full.size() / 2 + 100
                : full.size() / 2 / 4096 * 4096;
            QVERIFY(writeBytes(path, full.left(cut)));
        } else if (kind == QLatin1String("garbage")) {
            const QByteArray full = archiveBytes();
            QVERIFY(!full.isEmpty());
            QVERIFY(writeBytes(path, full.left(100) + randomBytes(full.size() - 100)));
        } else if (kind == QLatin1String("foreign")) {
            QVERIFY(sqlFile({QStringLiteral("CREATE TABLE customers (id INTEGER, name TEXT)"),
                             QStringLiteral("INSERT INTO customers VALUES (1, 'x')")}));
        } else if (kind == QLatin1String("foreign-sessions")) {
            QVERIFY(sqlFile({QStringLiteral("CREATE TABLE sessions (token TEXT, expires INTEGER)"),
                             QStringLiteral("INSERT INTO sessions VALUES ('abc', 1)")}));
        } else if (kind == QLatin1String("view")) {
            QVERIFY(sqlFile({QStringLiteral("CREATE TABLE t (id VARCHAR)"),
                             QStringLiteral("CREATE VIEW sessions AS SELECT id FROM t")}));
        }
        const QByteArray before = fileBytes(path);

        Connection c;
        QString error;
        QVERIFY(!openSessionArchive(c.db, path, &error));
        QVERIFY2(error.contains(QLatin1String("left unchanged")), qPrintable(error));
        QVERIFY(!c.db.isOpen());
        QCOMPARE(fileBytes(path), before);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
        // Nothing written through the closed connection either.
        auto data = session(1);
        QVERIFY(!saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000001")),
                                     &error));
        QCOMPARE(fileBytes(path), before);
    }

    void everyReportHasItsKind_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("said");
        QTest::newRow("a new archive: nothing to tell")
            << QString() << QByteArray() << int(ArchiveState::Writable) << QString();
        QTest::newRow("cannot be created in a missing folder")
            << QStringLiteral("missing/archive.db") << QByteArray() << int(ArchiveState::Unusable)
            << QStringLiteral("Cannot create the session archive");
        QTest::newRow("not an archive")
            << QString() << QByteArray("id;datetime;db\n") << int(ArchiveState::Unusable)
            << QStringLiteral("is not a session archive");
    }

    // What opening tells comes with its kind, which the window words it by: an archive that could
    // not be created was told by its text alone, and the window said nothing.
    void everyReportHasItsKind()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(QString, said);
        const QString at = file.isEmpty() ? path : dir->filePath(file);
        if (!bytes.isEmpty())
            QVERIFY(writeBytes(at, bytes));
        const Opened opened(at);
        QCOMPARE(int(opened.state), state);
        QCOMPARE(opened.readable, opened.state == ArchiveState::Writable);
        QVERIFY2(opened.error.contains(said), qPrintable(opened.error));
        QCOMPARE(opened.error.isEmpty(), said.isEmpty());
        QCOMPARE(int(opened.failure.kind),
                 int(said.isEmpty() ? ArchiveOpenFailure::Kind::None
                                    : ArchiveOpenFailure::Kind::Described));
        QCOMPARE(opened.failure.reason, opened.error);
    }

    // An empty file is what a first start leaves when it ends before the schema is committed. It
    // was refused as not an archive, so no later start could save or read a session.
    void emptyFileBecomesAnArchive()
    {
        QVERIFY(writeBytes(path, {}));
        QVERIFY(QFile::setPermissions(path,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        Connection c;
        QString error;
        QVERIFY2(openSessionArchive(c.db, path, &error), qPrintable(error));
        QCOMPARE(error, QString());
        QCOMPARE(rows(c.db, QStringLiteral("SELECT version_compatible FROM system")),
                 QList<QStringList> {{QStringLiteral("4.0")}});
        QVERIFY(schemaObjects(c.db).contains(QStringLiteral("trigger delete_session_metadata")));
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        auto data = session(2);
        QVERIFY2(
            saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000001")), &error),
            qPrintable(error));
        QCOMPARE(archivedLastId(c.db), 1u);
    }

    // A version other than "3.0" and "4.0" (a later program's) is not upgraded: the file keeps its
    // version and columns, gains the metadata tables and is read as any archive. It was refused
    // as not an archive, which hid every saved session and every later save.
    void otherVersionIsUsedAsItIs_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("stored");
        QTest::newRow("later version") << "'5.0'"
                                       << "5.0";
        QTest::newRow("empty version") << "''"
                                       << "";
        QTest::newRow("null version") << "NULL"
                                      << "<null>";
    }

    void otherVersionIsUsedAsItIs()
    {
        QFETCH(QString, version);
        QFETCH(QString, stored);
        QVERIFY(runScript(path, QStringLiteral("v3.sql")));
        {
            Connection setup;
            setup.db.setDatabaseName(path);
            QVERIFY(setup.db.open());
            QSqlQuery q(setup.db);
            QVERIFY(q.exec(QStringLiteral("UPDATE system SET version_compatible=") + version));
        }

        Connection c;
        QString error;
        QVERIFY2(openSessionArchive(c.db, path, &error), qPrintable(error));
        QCOMPARE(error, QString());
        QCOMPARE(rows(c.db, QStringLiteral("SELECT version_compatible FROM system")),
                 QList<QStringList> {{stored}});
        QVERIFY(!columnsOf(c.db, QStringLiteral("sessions")).contains(QStringLiteral("error")));
        QVERIFY(schemaObjects(c.db).contains(QStringLiteral("table session_metadata")));
        QVERIFY(schemaObjects(c.db).contains(QStringLiteral("trigger delete_query_metadata")));
        QCOMPARE(archivedLastId(c.db), 32u);
        QList<ArchivedSessionRow> list;
        QVERIFY2(readArchivedSessions(c.db, &list, &error), qPrintable(error));
        QCOMPARE(list.size(), 2);
        std::unique_ptr<SessionData> back
            = readArchivedSession(c.db, QStringLiteral("0000031"), &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(int(back->queries.size()), 2);
        QVERIFY(back->queries.at(1)->error);
    }

    void roundTrip()
    {
        Connection c;
        QVERIFY(createArchive(c));
        SessionData data;
        data.dbType = Engine::PostgreSQL;
        data.captureStatus = QStringLiteral("unavailable: the client negotiated encryption");
        data.auth = false;
        data.authKnown = false;
        QString huge;
        huge.reserve(1 << 20);
        while (huge.size() < (1 << 20))
            huge += QStringLiteral("SELECT 'ünïcødé ✓ 𝄞 日本語', \"q\", `b`, '' FROM t; -- \\\n\t");
        const QStringList texts = {
            QStringLiteral("SELECT * FROM \"Größe\" WHERE name = 'O''Brien' AND x = \"y\""),
            QStringLiteral("INSERT INTO t VALUES ('😀', 'Ω', '\\n')"),
            huge,
            QString(),
        };
        for (int i = 0; i < texts.size(); ++i) {
            auto q = statement(texts.at(i), 0.5 * (i + 1), quint32(4000000000u + quint32(i)));
            q->db = QStringLiteral("база_%1").arg(i);
            q->responseKb = 1024.125f * float(i);
            q->requestKb = 0.0625f;
            q->error = i % 2 == 1;
            q->sqlstate = i % 2 == 1 ? QStringLiteral("42P01") : QString();
            q->mode = QStringLiteral("extended");
            data.append(std::move(q));
        }
        QString error;
        QList<QString> row
            = archiveSessionRow(QStringLiteral("0000042"), QStringLiteral("3,072.375"));
        row[2] = QStringLiteral("база");
        row[3] = QStringLiteral("O'Brien \"admin\"");
        QVERIFY2(saveArchivedSession(c.db, data, row, &error), qPrintable(error));

        std::unique_ptr<SessionData> back
            = readArchivedSession(c.db, QStringLiteral("0000042"), &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->id, 42u);
        QCOMPARE(back->dbName, QStringLiteral("база"));
        QCOMPARE(back->dbType, Engine::PostgreSQL);
        QCOMPARE(back->captureStatus, data.captureStatus);
        QVERIFY(!back->auth);
        QVERIFY(!back->authKnown);
        QCOMPARE(back->duration, QTime(0, 0, 1, 250));
        QCOMPARE(back->totalRows, 7u);
        QCOMPARE(back->totalRequestKb, 0.25);
        // The elapsed totals as appending the statements kept them: the view reads them.
        QCOMPARE(back->totalElapsedMs, 5.0);
        QCOMPARE(back->maxElapsedMs, 2.0);
        QCOMPARE(back->totalElapsedMs, data.totalElapsedMs);
        QVERIFY(!back->start.isValid());
        QCOMPARE(int(back->queries.size()), texts.size());
        for (int i = 0; i < texts.size(); ++i) {
            const Query& in = *data.queries.at(std::size_t(i));
            const Query& out = *back->queries.at(std::size_t(i));
            QCOMPARE(out.query, in.query);
            QCOMPARE(out.elapsedMs, in.elapsedMs);
            QCOMPARE(out.rows, in.rows);
            QCOMPARE(out.responseKb, in.responseKb);
            QCOMPARE(out.requestKb, in.requestKb);
            QCOMPARE(out.db, in.db);
            QCOMPARE(out.error, in.error);
            QCOMPARE(out.sqlstate, in.sqlstate);
            QCOMPARE(out.mode, in.mode);
            QCOMPARE(out.slowestPercent, qRound(in.elapsedMs / 2.0 * 100.0));
            QCOMPARE(out.timeSharePercent, float(in.elapsedMs / 5.0 * 100.0));
            QVERIFY(!out.time.isValid());
        }

        QList<ArchivedSessionRow> list;
        QVERIFY(readArchivedSessions(c.db, &list, &error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().fields.toRow(), row);
        QCOMPARE(list.first().dbType, Engine::PostgreSQL);
        QCOMPARE(list.first().captureStatus, data.captureStatus);
    }

    void savingLeavesTheSessionsTextsAsTheyAre_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("the registry's own record") << false;
        QTest::newRow("the copy the writer thread gets") << true;
    }

    // The writer runs on a thread of its own while the window reads the same texts (a copy of a
    // statement shares them): binding a text made from a literal (a capture mode, a SQLSTATE)
    // through utf16() copied its characters and rewrote the shared string object in place.
    void savingLeavesTheSessionsTextsAsTheyAre()
    {
        QFETCH(bool, copy);
        Connection c;
        QVERIFY(createArchive(c));
        SessionData data;
        auto q = statement(QStringLiteral("SELECT 1"), 1.0);
        q->mode = QStringLiteral("simple");
        q->sqlstate = QStringLiteral("42000");
        q->db = QStringLiteral("shop");
        data.append(std::move(q));
        const Query& kept = *data.queries.at(0);
        const auto characters = [&kept] {
            return QList<quintptr> {quintptr(kept.mode.toString().constData()),
                                    quintptr(kept.sqlstate.toString().constData()),
                                    quintptr(kept.db.toString().constData())};
        };
        const QList<quintptr> before = characters();
        const QList<QString> row = archiveSessionRow(QStringLiteral("0000001"));
        QString error;
        const bool saved = copy
            ? saveArchivedSession(
                c.db, archiveSessionCopy(data, ArchivedSessionFields::fromRow(row)), &error)
            : saveArchivedSession(c.db, data, row, &error);
        QVERIFY2(saved, qPrintable(error));
        QCOMPARE(characters(), before);
        std::unique_ptr<SessionData> back
            = readArchivedSession(c.db, QStringLiteral("0000001"), &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->queries.at(0)->mode.toString(), QStringLiteral("simple"));
        QCOMPARE(back->queries.at(0)->sqlstate.toString(), QStringLiteral("42000"));
        QCOMPARE(back->queries.at(0)->db.toString(), QStringLiteral("shop"));
    }

    // A MySQL session listed as unavailable (its analysis stopped) keeps its reason, engine and
    // unknown login through the archive, with or without statements captured before the stop.
    void mysqlCaptureStatusRoundTrip_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("withStatement");
        QTest::newRow("tls before the login") << int(CaptureStop::Tls) << false;
        QTest::newRow("replication after statements") << int(CaptureStop::Replication) << true;
    }
    void mysqlCaptureStatusRoundTrip()
    {
        QFETCH(int, reason);
        QFETCH(bool, withStatement);
        Connection c;
        QVERIFY(createArchive(c));
        SessionData data;
        data.dbType = Engine::MariaDB;
        data.captureStatus = captureStopToken(CaptureStop(reason));
        data.authKnown = withStatement;
        if (withStatement)
            data.append(statement(QStringLiteral("SELECT 1"), 0.5, 1));
        QString error;
        const QList<QString> row
            = archiveSessionRow(QStringLiteral("0000043"), QStringLiteral("0"));
        QVERIFY2(saveArchivedSession(c.db, data, row, &error), qPrintable(error));
        std::unique_ptr<SessionData> back
            = readArchivedSession(c.db, QStringLiteral("0000043"), &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->dbType, Engine::MariaDB);
        QCOMPARE(back->captureStatus, data.captureStatus);
        QCOMPARE(captureStopFromToken(back->captureStatus), CaptureStop(reason));
        QCOMPARE(back->authKnown, withStatement);
        QCOMPARE(back->queries.size(), data.queries.size());
        QList<ArchivedSessionRow> list;
        QVERIFY(readArchivedSessions(c.db, &list, &error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().captureStatus, data.captureStatus);
    }

    // A text the archive holds as NULL reads back as a null text and one it holds as '' as an
    // empty one, whichever way it is read: the texts compare equal either way, so a reader that
    // mixed them up would pass every comparison and save back what it never read. A statement's
    // SQLSTATE and mode read as the empty text however they are held, as when the statement has
    // no metadata row at all.
    void nullAgainstEmpty_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<bool>("storedNull");
        QTest::addColumn<bool>("readNull");
        for (const char* column :
             {"queries.query", "queries.db", "sessions.db", "sessions.user", "sessions.comment"}) {
            QTest::addRow("%s NULL", column) << QString::fromLatin1(column) << true << true;
            QTest::addRow("%s empty", column) << QString::fromLatin1(column) << false << false;
        }
        for (const char* column :
             {"query_metadata.sqlstate", "query_metadata.mode", "session_metadata.capturestatus"}) {
            QTest::addRow("%s NULL", column) << QString::fromLatin1(column) << true << false;
            QTest::addRow("%s empty", column) << QString::fromLatin1(column) << false << false;
        }
    }

    void nullAgainstEmpty()
    {
        QFETCH(QString, column);
        QFETCH(bool, storedNull);
        QFETCH(bool, readNull);
        Connection c;
        QVERIFY(createArchive(c));
        const QString id = QStringLiteral("0000042");
        auto data = sessionOf({QStringLiteral("SELECT 1"), QStringLiteral("SELECT 2")});
        data->captureStatus = QStringLiteral("unavailable");
        QString error;
        QVERIFY2(saveArchivedSession(
                     c.db, *data,
                     archiveSessionRow(id, QStringLiteral("1.500"), QStringLiteral("note")),
                     &error),
                 qPrintable(error));
        const QStringList name = column.split(QLatin1Char('.'));
        QSqlQuery set(c.db);
        QVERIFY(set.exec(QStringLiteral("UPDATE %1 SET %2=%3")
                             .arg(name.at(0), name.at(1),
                                  storedNull ? QStringLiteral("NULL") : QStringLiteral("''"))));

        // Each way of reading that column, as a text.
        QList<QString> read;
        std::unique_ptr<SessionData> back = readArchivedSession(c.db, id, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->queries.size(), std::size_t(2));
        QList<ArchivedSessionRow> list;
        QVERIFY2(readArchivedSessions(c.db, &list, &error), qPrintable(error));
        QCOMPARE(list.size(), 1);
        const ArchivedSessionFields& fields = list.first().fields;
        for (const Query* query : back->queries) {
            if (column == QLatin1String("queries.query"))
                read << query->query.toString();
            else if (column == QLatin1String("queries.db"))
                read << query->db.toString();
            else if (column == QLatin1String("query_metadata.sqlstate"))
                read << query->sqlstate.toString();
            else if (column == QLatin1String("query_metadata.mode"))
                read << query->mode.toString();
        }
        if (column == QLatin1String("queries.query")) {
            QStringList texts;
            QVERIFY2(readArchivedStatementTexts(c.db, id, &texts, &error), qPrintable(error));
            read << texts;
        } else if (column == QLatin1String("sessions.db")) {
            read << back->dbName << fields.db;
        } else if (column == QLatin1String("sessions.user")) {
            read << fields.user;
        } else if (column == QLatin1String("sessions.comment")) {
            read << fields.comment;
        } else if (column == QLatin1String("session_metadata.capturestatus")) {
            read << back->captureStatus << list.first().captureStatus;
        }
        QVERIFY(!read.isEmpty());
        for (const QString& text : std::as_const(read)) {
            QCOMPARE(text.isNull(), readNull);
            QVERIFY(text.isEmpty());
        }
        // A statement's null text stays null as the session keeps it, not only once decoded.
        if (column == QLatin1String("queries.query")) {
            for (const Query* query : back->queries)
                QCOMPARE(query->query.isNull(), readNull);
        }
    }

    // A session read back keeps each text once, as a captured session does: a statement sent
    // again shares the text of the first, and so do its database, SQLSTATE and mode.
    void readBackSharesTexts_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("distinct");
        const QString a = QStringLiteral("SELECT * FROM t WHERE id = ?");
        const QString b = QStringLiteral("UPDATE t SET k = k + 1 WHERE id = ?");
        QTest::newRow("one text again and again") << QStringList {a, a, a, a} << 1;
        QTest::newRow("two texts in turn") << QStringList {a, b, a, b, a} << 2;
        QTest::newRow("every text new") << QStringList {a, b} << 2;
        QTest::newRow("not ASCII") << QStringList {QStringLiteral("SELECT 'Größe ✓ 𝄞'"),
                                                   QStringLiteral("SELECT 'Größe ✓ 𝄞'")}
                                   << 1;
    }

    void readBackSharesTexts()
    {
        QFETCH(QStringList, texts);
        QFETCH(int, distinct);
        Connection c;
        QVERIFY(createArchive(c));
        // Every second statement failed, with one SQLSTATE; all ran in one mode and database.
        auto data = sessionOf(texts, Engine::PostgreSQL);
        QString error;
        QVERIFY2(
            saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000042")), &error),
            qPrintable(error));
        std::unique_ptr<SessionData> back
            = readArchivedSession(c.db, QStringLiteral("0000042"), &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(statementDifference(*data, *back), QString());
        QCOMPARE(back->texts.textCount(), std::size_t(distinct));
        const Query* first = back->queries.front();
        for (std::size_t i = 0; i < back->queries.size(); ++i) {
            const Query& q = *back->queries[i];
            for (std::size_t j = 0; j < i; ++j) {
                const Query& earlier = *back->queries[j];
                QCOMPARE(q.query.sharesWith(earlier.query), q.query == earlier.query);
                QCOMPARE(q.sqlstate.sharesWith(earlier.sqlstate), q.sqlstate == earlier.sqlstate);
                QCOMPARE(q.mode.sharesWith(earlier.mode), q.mode == earlier.mode);
            }
            QVERIFY(q.db.sharesWith(first->db));
        }
    }

    // The stored texts of the ratio columns, as other readers of the file see them.
    void ratiosAsStored_data()
    {
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QList<double>>("timeAll");
        QTest::addColumn<QStringList>("great");
        QTest::newRow("all 0 ms") << QList<double> {0, 0} << QList<double> {0, 0}
                                  << QStringList {"0", "0"};
        QTest::newRow("slowest below 1 ms counts as 1 ms")
            << QList<double> {0.4} << QList<double> {100} << QStringList {"40"};
        QTest::newRow("thirds") << QList<double> {10, 20} << QList<double> {100.0 / 3, 200.0 / 3}
                                << QStringList {"50", "100"};
        QTest::newRow("rounding") << QList<double> {1, 199.5, 1000}
                                  << QList<double> {100 / 1200.5, 19950 / 1200.5, 100000 / 1200.5}
                                  << QStringList {"0", "20", "100"};
        QTest::newRow("half rounds away from zero")
            << QList<double> {0.125, 0.5} << QList<double> {20, 80} << QStringList {"13", "50"};
    }

    void ratiosAsStored()
    {
        QFETCH(QList<double>, times);
        QFETCH(QList<double>, timeAll);
        QFETCH(QStringList, great);
        Connection c;
        QVERIFY(createArchive(c));
        SessionData data;
        for (double t : times)
            data.append(statement(QStringLiteral("SELECT 1"), t));
        QString error;
        QVERIFY2(
            saveArchivedSession(c.db, data, archiveSessionRow(QStringLiteral("0000001")), &error),
            qPrintable(error));
        QList<double> storedAll;
        QStringList storedGreat;
        for (const QStringList& row : rows(c.db,
                                           QStringLiteral("SELECT timeAll,great,typeof(num) "
                                                          "FROM queries ORDER BY num"))) {
            storedAll << row.value(0).toDouble();
            storedGreat << row.value(1);
            QCOMPARE(row.value(2), QStringLiteral("integer"));
        }
        QCOMPARE(storedAll.size(), timeAll.size());
        for (qsizetype i = 0; i < timeAll.size(); ++i)
            QVERIFY2(qAbs(storedAll.at(i) - timeAll.at(i)) < 1e-9,
                     qPrintable(QString::number(storedAll.at(i), 'g', 17)));
        QCOMPARE(storedGreat, great);
    }

    void sessionWithoutStatements()
    {
        Connection c;
        QVERIFY(createArchive(c));
        SessionData data;
        QString error;
        QVERIFY(
            saveArchivedSession(c.db, data, archiveSessionRow(QStringLiteral("0000009")), &error));
        QCOMPARE(count(c.db, QStringLiteral("SELECT COUNT(*) FROM sessions")), 1);
        QCOMPARE(count(c.db, QStringLiteral("SELECT COUNT(*) FROM session_metadata")), 1);
        QCOMPARE(count(c.db, QStringLiteral("SELECT COUNT(*) FROM queries")), 0);
        QCOMPARE(count(c.db, QStringLiteral("SELECT COUNT(*) FROM query_metadata")), 0);
        std::unique_ptr<SessionData> back
            = readArchivedSession(c.db, QStringLiteral("0000009"), &error);
        QVERIFY(back);
        QVERIFY(back->queries.empty());
    }

    void malformedRowWritesNothing_data()
    {
        QTest::addColumn<int>("fields");
        QTest::newRow("none") << 0;
        QTest::newRow("nine") << 9;
        QTest::newRow("eleven") << 11;
    }

    void malformedRowWritesNothing()
    {
        QFETCH(int, fields);
        Connection c;
        QVERIFY(createArchive(c));
        const QByteArray before = fileBytes(path);
        QList<QString> row = archiveSessionRow(QStringLiteral("0000001"));
        row.resize(fields);
        auto data = session(2);
        QString error;
        QVERIFY(!saveArchivedSession(c.db, *data, row, &error));
        QCOMPARE(error, QStringLiteral("Invalid session archive fields"));
        QCOMPARE(fileBytes(path), before);
    }

    void savingTwiceKeepsTheFirstCopy()
    {
        Connection c;
        QVERIFY(createArchive(c));
        auto first = session(3);
        QString error;
        QVERIFY(saveArchivedSession(c.db, *first, archiveSessionRow(QStringLiteral("0000002")),
                                    &error));
        const QList<QStringList> before = rows(c.db, QStringLiteral("SELECT * FROM queries"));
        auto second = session(5);
        QVERIFY(!saveArchivedSession(c.db, *second, archiveSessionRow(QStringLiteral("0000002")),
                                     &error));
        QVERIFY2(error.contains(QLatin1String("UNIQUE")), qPrintable(error));
        QCOMPARE(rows(c.db, QStringLiteral("SELECT * FROM queries")), before);
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("0000002")), 1 + 1 + 3 + 3);
    }

    // A save that fails part-way leaves no row of the session, and the other sessions alone.
    void saveFailingHalfwayLeavesNothing_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("statement rejected") << "trigger";
        QTest::newRow("stale statement metadata") << "orphan";
        QTest::newRow("commit refused") << "locked";
    }

    void saveFailingHalfwayLeavesNothing()
    {
        QFETCH(QString, cause);
        Connection c;
        QVERIFY(createArchive(c));
        auto kept = session(4);
        QString error;
        QVERIFY(
            saveArchivedSession(c.db, *kept, archiveSessionRow(QStringLiteral("0000001")), &error));
        const QList<QStringList> keptRows = rows(c.db, QStringLiteral("SELECT * FROM queries"));

        QSqlQuery setup(c.db);
        Connection reader;
        QSqlQuery hold;
        if (cause == QLatin1String("trigger")) {
            QVERIFY(setup.exec(
                QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON queries WHEN NEW.num=3 "
                               "BEGIN SELECT RAISE(ABORT,'statement 3 refused'); END")));
        } else if (cause == QLatin1String("orphan")) {
            // A metadata row left behind for an id that is saved again.
            QVERIFY(setup.exec(QStringLiteral(
                "INSERT INTO query_metadata VALUES ('0000002', 3, '', 'extended')")));
        } else {
            reader.db.setDatabaseName(path);
            QVERIFY(reader.db.open());
            QVERIFY(reader.db.transaction());
            hold = QSqlQuery(reader.db);
            QVERIFY(hold.exec(QStringLiteral("SELECT * FROM sessions")));
            QVERIFY(hold.next());
        }
        const int orphans = count(c.db,
                                  QStringLiteral("SELECT COUNT(*) FROM query_metadata "
                                                 "WHERE id='0000002'"));

        auto failing = session(6);
        QVERIFY(!saveArchivedSession(c.db, *failing, archiveSessionRow(QStringLiteral("0000002")),
                                     &error));
        QVERIFY(!error.isEmpty());
        if (cause == QLatin1String("trigger"))
            QVERIFY2(error.contains(QLatin1String("statement 3 refused")), qPrintable(error));
        if (hold.isActive()) {
            hold.finish();
            QVERIFY(reader.db.rollback());
        }
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("0000002")), orphans);
        QCOMPARE(rows(c.db, QStringLiteral("SELECT * FROM queries")), keptRows);
        // The connection is usable again: no transaction was left open.
        QVERIFY(setup.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse")));
        QVERIFY(setup.exec(QStringLiteral("DELETE FROM query_metadata WHERE id='0000002'")));
        QVERIFY2(saveArchivedSession(c.db, *failing, archiveSessionRow(QStringLiteral("0000002")),
                                     &error),
                 qPrintable(error));
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("0000002")), 1 + 1 + 6 + 6);
    }

    void lastIdIsTheNumericMaximum_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("none") << QStringList() << quint64(0);
        QTest::newRow("9 and 10") << QStringList {"0000009", "0000010"} << quint64(10);
        // As text, "10000000" sorts below "9999999": a new session then got an archived id.
        QTest::newRow("eight digits")
            << QStringList {"9999999", "10000000", "0000001"} << quint64(10000000);
        QTest::newRow("not a number") << QStringList {"0000003", "abc"} << quint64(3);
        QTest::newRow("only not a number") << QStringList {"x1"} << quint64(0);
        QTest::newRow("highest 32-bit id")
            << QStringList {"4294967295", "0000002"} << quint64(4294967295u);
        // Ids were cut to their low 32 bits: 4294967297 read as 1, another session's id.
        QTest::newRow("beyond 32 bits")
            << QStringList {"4294967297", "0000002"} << quint64(4294967297u);
        QTest::newRow("highest id the registry gives")
            << QStringList {"9223372036854775807", "0000002"} << kMaxSessionId;
        QTest::newRow("above the ids the registry gives")
            << QStringList {"9223372036854775808", "0000002"} << quint64(2);
        QTest::newRow("above 64 bits")
            << QStringList {"18446744073709551616", "0000005"} << quint64(5);
    }

    void lastIdIsTheNumericMaximum()
    {
        QFETCH(QStringList, ids);
        QFETCH(quint64, expected);
        Connection c;
        QVERIFY(createArchive(c));
        SessionData empty;
        QString error;
        for (const QString& id : ids)
            QVERIFY2(saveArchivedSession(c.db, empty, archiveSessionRow(id), &error),
                     qPrintable(error));
        QCOMPARE(archivedLastId(c.db), expected);
    }

    void metadata()
    {
        Connection c;
        QVERIFY(createArchive(c));
        SessionData pg;
        pg.dbType = Engine::PostgreSQL;
        pg.captureStatus = QStringLiteral("transport-error");
        pg.auth = false;
        pg.authKnown = false;
        QString error;
        QVERIFY(
            saveArchivedSession(c.db, pg, archiveSessionRow(QStringLiteral("0000005")), &error));
        QSqlQuery old(c.db);
        // A session written before the metadata existed.
        QVERIFY(old.exec(QStringLiteral("INSERT INTO sessions (id) VALUES ('0000006')")));

        SessionData read;
        QVERIFY(readArchivedMetadata(c.db, QStringLiteral("0000005"), read));
        QCOMPARE(read.dbType, Engine::PostgreSQL);
        QCOMPARE(read.captureStatus, QStringLiteral("transport-error"));
        QVERIFY(!read.auth);
        QVERIFY(!read.authKnown);

        SessionData defaults;
        defaults.dbType = Engine::MariaDB;
        defaults.auth = false;
        QVERIFY(readArchivedMetadata(c.db, QStringLiteral("0000006"), defaults));
        QCOMPARE(defaults.dbType, Engine::MySQL);
        QCOMPARE(defaults.captureStatus, QString());
        QVERIFY(defaults.auth);
        QVERIFY(defaults.authKnown);

        SessionData untouched;
        untouched.dbType = Engine::Percona;
        untouched.captureStatus = QStringLiteral("keep");
        QVERIFY(!readArchivedMetadata(c.db, QStringLiteral("0000077"), untouched));
        QCOMPARE(untouched.dbType, Engine::Percona);
        QCOMPARE(untouched.captureStatus, QStringLiteral("keep"));
        QVERIFY(!readArchivedSession(c.db, QStringLiteral("0000077"), &error));
        QCOMPARE(error, QStringLiteral("No archived session 0000077"));
    }

    void deletingRemovesTheMetadata()
    {
        Connection c;
        QVERIFY(createArchive(c));
        auto a = session(3);
        auto b = session(2);
        QString error;
        QVERIFY(
            saveArchivedSession(c.db, *a, archiveSessionRow(QStringLiteral("0000001")), &error));
        QVERIFY(
            saveArchivedSession(c.db, *b, archiveSessionRow(QStringLiteral("0000002")), &error));

        // One statement deleted by hand takes its metadata row along.
        QSqlQuery one(c.db);
        QVERIFY(one.exec(QStringLiteral("DELETE FROM queries WHERE id='0000001' AND num=2")));
        QCOMPARE(rows(c.db,
                      QStringLiteral("SELECT num FROM query_metadata WHERE id='0000001' "
                                     "ORDER BY num")),
                 (QList<QStringList> {{QStringLiteral("1")}, {QStringLiteral("3")}}));

        QVERIFY2(deleteArchivedSession(c.db, QStringLiteral("0000001"), &error), qPrintable(error));
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("0000001")), 0);
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("0000002")), 1 + 1 + 2 + 2);
    }

    void deletingSeveralIsOneTransaction()
    {
        Connection c;
        QVERIFY(createArchive(c));
        QString error;
        for (const char* id : {"0000001", "0000002", "10000000"}) {
            auto data = session(3);
            QVERIFY(saveArchivedSession(c.db, *data, archiveSessionRow(QLatin1String(id)), &error));
        }
        // Metadata left behind without its statement rows (a delete that once ran without the
        // triggers) would make the next save of the id fail on its key.
        QSqlQuery orphan(c.db);
        QVERIFY(orphan.exec(QStringLiteral("DROP TRIGGER delete_query_metadata")));
        QVERIFY(orphan.exec(QStringLiteral("DELETE FROM queries WHERE id='0000002'")));
        QVERIFY(deleteArchivedSessions(
            c.db, {QStringLiteral("0000002"), QStringLiteral("10000000")}, &error));
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("0000002")), 0);
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("10000000")), 0);
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("0000001")), 1 + 1 + 3 + 3);
        auto again = session(2);
        QVERIFY2(
            saveArchivedSession(c.db, *again, archiveSessionRow(QStringLiteral("0000002")), &error),
            qPrintable(error));

        // A lock held elsewhere: the error comes back and nothing is deleted.
        Connection other;
        other.db.setDatabaseName(path);
        QVERIFY(other.db.open());
        QSqlQuery lock(other.db);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QVERIFY(!deleteArchivedSessions(c.db, {QStringLiteral("0000001")}, &error));
        QVERIFY2(error.contains(QLatin1String("locked")), qPrintable(error));
        QVERIFY(!clearArchivedSessions(c.db, &error));
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("0000001")), 1 + 1 + 3 + 3);

        QVERIFY2(clearArchivedSessions(c.db, &error), qPrintable(error));
        for (const char* table : {"sessions", "queries", "session_metadata", "query_metadata"})
            QCOMPARE(
                count(c.db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))),
                0);
    }

    // Another program held the archive locked at start-up: it was reported as "not a session
    // archive" and refused every save and read until a restart, even once the lock was gone.
    void lockedArchiveIsReportedAndOpenedByTheNextUse()
    {
        {
            Connection c;
            QVERIFY(createArchive(c));
            auto data = session(2);
            QString error;
            QVERIFY(saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000004")),
                                        &error));
        }
        const QByteArray before = fileBytes(path);
        Connection other;
        other.db.setDatabaseName(path);
        QVERIFY(other.db.open());
        QSqlQuery lock(other.db);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        Connection c;
        QString error;
        ArchiveState state = ArchiveState::Writable;
        QVERIFY(!openSessionArchive(c.db, path, &error, &state));
        QCOMPARE(state, ArchiveState::Locked);
        QVERIFY2(error.contains(QLatin1String("locked by another program")), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("not a session archive")), qPrintable(error));
        QVERIFY(error.contains(QDir::toNativeSeparators(path)));
        QVERIFY(!c.db.isOpen());

        // Still locked: the use is refused with the same news, and tried again the next time.
        QString message;
        bool reopened = true;
        QVERIFY(!prepareArchiveUse(c.db, path, &state, false, &message, &reopened));
        QCOMPARE(state, ArchiveState::Locked);
        QVERIFY(!reopened);
        QVERIFY2(message.contains(QLatin1String("locked by another program")), qPrintable(message));

        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(fileBytes(path), before);
        QVERIFY2(prepareArchiveUse(c.db, path, &state, true, &message, &reopened),
                 qPrintable(message));
        QCOMPARE(state, ArchiveState::Writable);
        QVERIFY(reopened);
        QCOMPARE(message, QString());
        QCOMPARE(archivedLastId(c.db), SessionId(4));
        auto data = session(1);
        QVERIFY2(
            saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000005")), &error),
            qPrintable(error));
        // Open now: a use goes on with nothing to tell.
        QVERIFY(prepareArchiveUse(c.db, path, &state, true, &message, &reopened));
        QVERIFY(!reopened);
    }

    // Opening looked at the file's header through a descriptor of its own and closed it, which
    // drops every POSIX lock the process holds on the file: the locks of the program's other
    // connections to the archive went with it, and another program could write into a
    // transaction under way. The header is read through SQLite's own descriptor now.
    void openingKeepsTheLocksOfOtherConnections_data()
    {
        QTest::addColumn<bool>("writer");
        QTest::addColumn<int>("held");
        // The writer's lock keeps the opening out; the reader's lets it in.
        QTest::newRow("a writer's exclusive lock") << true << int(F_WRLCK);
        QTest::newRow("a reader's shared lock") << false << int(F_RDLCK);
    }
    void openingKeepsTheLocksOfOtherConnections()
    {
        QFETCH(bool, writer);
        QFETCH(int, held);
        {
            Connection c;
            QVERIFY(createArchive(c));
            auto data = session(2);
            QString error;
            QVERIFY(saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000001")),
                                        &error));
        }
        Connection other(path);
        QVERIFY(other.db.isOpen());
        QSqlQuery lock(other.db);
        if (writer) {
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        } else {
            QVERIFY(lock.exec(QStringLiteral("BEGIN")));
            QVERIFY(lock.exec(QStringLiteral("SELECT id FROM sessions")));
            QVERIFY(lock.next());
        }
        // Closed only once no lock is left to lose.
        const int probe = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(probe >= 0);
        const auto closeProbe = qScopeGuard([probe] { ::close(probe); });
        QCOMPARE(heldSqliteLock(probe), held);

        Connection c;
        QString error;
        ArchiveState state = ArchiveState::Unusable;
        (void)openSessionArchive(c.db, path, &error, &state, ArchiveCheck::Later);
        QCOMPARE(state, writer ? ArchiveState::Locked : ArchiveState::Checking);
        QCOMPARE(heldSqliteLock(probe), held);
        c.db.close();
        QCOMPARE(heldSqliteLock(probe), held);

        lock.finish();
        QVERIFY(other.db.rollback());
        QCOMPARE(heldSqliteLock(probe), int(F_UNLCK));
    }

    // A damaged archive (its integrity check fails) was opened without a word and new sessions
    // were written into it.
    void damagedArchiveIsOpenedReadOnly()
    {
        int queriesRoot = 0;
        int pageSize = 0;
        {
            Connection c;
            QVERIFY(createArchive(c));
            auto data = session(3000);
            QString error;
            QVERIFY(saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000003")),
                                        &error));
            queriesRoot = count(c.db,
                                QStringLiteral("SELECT rootpage FROM sqlite_master WHERE "
                                               "type='table' AND name='queries'"));
            pageSize = count(c.db, QStringLiteral("PRAGMA page_size"));
        }
        QVERIFY(queriesRoot > 1);
        QVERIFY(pageSize > 0);
        // The page type of the statements' root page overwritten: the schema and the session
        // list still read, the check does not pass.
        QByteArray bytes = fileBytes(path);
        bytes[qsizetype(queriesRoot - 1) * pageSize] = char(0x6f);
        QVERIFY(writeBytes(path, bytes));

        Connection c;
        QString error;
        ArchiveState state = ArchiveState::Writable;
        QVERIFY(openSessionArchive(c.db, path, &error, &state));
        QCOMPARE(state, ArchiveState::ReadOnly);
        QVERIFY2(error.contains(QLatin1String("damaged")), qPrintable(error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("read-only")), qPrintable(error));
        QList<ArchivedSessionRow> list;
        QVERIFY2(readArchivedSessions(c.db, &list, &error), qPrintable(error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(archivedLastId(c.db), SessionId(3));

        // Nothing is written into it, by the store or around it.
        auto data = session(2);
        QVERIFY(!saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000004")),
                                     &error));
        QVERIFY(!setArchivedComment(c.db, QStringLiteral("0000003"), QStringLiteral("x"), &error));
        QString message;
        QVERIFY(!prepareArchiveUse(c.db, path, &state, true, &message));
        QVERIFY2(message.contains(QLatin1String("read-only")), qPrintable(message));
        QVERIFY(prepareArchiveUse(c.db, path, &state, false, &message));
        QCOMPARE(message, QString());
        c.db.close();
        QCOMPARE(fileBytes(path), bytes);
    }

    // A save being committed held the exclusive lock of the rollback journal, and every read of
    // the archive on another connection (the panel, a comparison, reopening) waited for it and
    // failed. In WAL mode a connection holding the write lock keeps no reader out; left again,
    // the file is in rollback mode with nothing beside it, unless another connection has it open.
    void walModeKeepsNoReaderWaiting()
    {
        Connection c;
        QVERIFY(createArchive(c));
        QString error;
        QVERIFY2(saveArchivedSession(c.db, *session(3),
                                     archiveSessionRow(QStringLiteral("0000001")), &error),
                 qPrintable(error));
        QCOMPARE(journalVersion(path), 1);
        QVERIFY(useArchiveWal(c.db));
        QVERIFY(useArchiveWal(c.db));
        QCOMPARE(journalVersion(path), 2);
        // Written into the -wal file.
        QVERIFY2(saveArchivedSession(c.db, *session(3),
                                     archiveSessionRow(QStringLiteral("0000002")), &error),
                 qPrintable(error));
        // The files beside it hold statement texts too: as private as the archive.
        for (const QString& suffix : kWalFiles) {
            QVERIFY2(QFileInfo::exists(path + suffix), qPrintable(suffix));
            QVERIFY2(isOwnerOnly(path + suffix), qPrintable(suffix));
        }

        Connection writer(path);
        QSqlQuery lock(writer.db);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QVERIFY(lock.exec(QStringLiteral("INSERT INTO sessions (id) VALUES ('0000009')")));
        Connection reader(path);
        QList<ArchivedSessionRow> listed;
        QVERIFY2(readArchivedSessions(reader.db, &listed, &error), qPrintable(error));
        QCOMPARE(listed.size(), 2);
        QStringList texts;
        QVERIFY2(readArchivedStatementTexts(reader.db, QStringLiteral("0000002"), &texts, &error),
                 qPrintable(error));
        QCOMPARE(texts.size(), 3);
        QVERIFY(readArchivedSession(reader.db, QStringLiteral("0000001"), &error));
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();

        // Another connection still has the file open: it stays in WAL mode and opens as it is.
        QVERIFY(!leaveArchiveWal(c.db));
        QCOMPARE(journalVersion(path), 2);
        QCOMPARE(archivedLastId(reader.db), SessionId(2));
        reader.db.close();
        writer.db.close();
        QVERIFY(leaveArchiveWal(c.db));
        QCOMPARE(journalVersion(path), 1);
        for (const QString& suffix : kWalFiles)
            QVERIFY2(!QFileInfo::exists(path + suffix), qPrintable(suffix));
        c.db.close();
        Connection again(path);
        QCOMPARE(archivedLastId(again.db), SessionId(2));
    }

    // What a program that ended without closing leaves: an archive in WAL mode whose last commit
    // is only in its -wal file. It opens as any archive and reads that commit. Closing the last
    // connection copies the -wal file's pages into the file: a damaged archive got them written
    // into it, although nothing may be written into a damaged file. The -wal file, made while
    // the archive was readable by others, stayed so.
    void archiveLeftInWalModeOpens_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sound") << QStringLiteral("sound");
        QTest::newRow("sound, without its -shm file") << QStringLiteral("no-shm");
        QTest::newRow("damaged") << QStringLiteral("damaged");
        QTest::newRow("read-only") << QStringLiteral("read-only");
        QTest::newRow("readable by others") << QStringLiteral("others");
    }
    void archiveLeftInWalModeOpens()
    {
        QFETCH(QString, kind);
        const bool damaged = kind == QLatin1String("damaged");
        const bool readOnly = kind == QLatin1String("read-only");
        const QString running = dir->filePath(QStringLiteral("running"));
        const QString comment = QStringLiteral("only in the -wal file");
        int queriesRoot = 0;
        int pageSize = 0;
        {
            Connection c;
            QString error;
            QVERIFY(openSessionArchive(c.db, running, &error));
            QVERIFY2(saveArchivedSession(c.db, *session(3000),
                                         archiveSessionRow(QStringLiteral("0000003")), &error),
                     qPrintable(error));
            queriesRoot = count(c.db,
                                QStringLiteral("SELECT rootpage FROM sqlite_master WHERE "
                                               "type='table' AND name='queries'"));
            pageSize = count(c.db, QStringLiteral("PRAGMA page_size"));
            QVERIFY(useArchiveWal(c.db));
            QSqlQuery keep(c.db);
            QVERIFY(keep.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")));
            QVERIFY(setArchivedComment(c.db, QStringLiteral("0000003"), comment, &error));
            // The files as the program leaves them when it ends here.
            for (const QString& suffix : {QString(), kWalFiles.at(0), kWalFiles.at(1)})
                QVERIFY(QFile::copy(running + suffix, path + suffix));
        }
        QVERIFY(QFileInfo(path + kWalFiles.at(0)).size() > 0);
        QCOMPARE(journalVersion(path), 2);
        if (kind == QLatin1String("no-shm"))
            QVERIFY(QFile::remove(path + kWalFiles.at(1)));
        if (damaged) {
            // The statements' root page, which the commit in the -wal file did not touch.
            QByteArray bytes = fileBytes(path);
            bytes[qsizetype(queriesRoot - 1) * pageSize] = char(0x6f);
            QVERIFY(writeBytes(path, bytes));
        }
        if (readOnly)
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        if (kind == QLatin1String("others")) {
            for (const QString& suffix : {QString(), kWalFiles.at(0), kWalFiles.at(1)})
                QVERIFY(QFile::setPermissions(path + suffix,
                                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther));
        }
        const QByteArray before = fileBytes(path);
        const QByteArray walBefore = fileBytes(path + kWalFiles.at(0));

        {
            // Permissions do not stop root; the driver's read-only mode is what SQLite falls back
            // to for a file it cannot write.
            Connection c(QString(),
                         readOnly && isRoot() ? QStringLiteral("QSQLITE_OPEN_READONLY")
                                              : QString());
            QString error;
            ArchiveState state = ArchiveState::Unusable;
            QVERIFY2(openSessionArchive(c.db, path, &error, &state), qPrintable(error));
            QCOMPARE(state, damaged ? ArchiveState::ReadOnly : ArchiveState::Writable);
            QList<ArchivedSessionRow> listed;
            QVERIFY2(readArchivedSessions(c.db, &listed, &error), qPrintable(error));
            QCOMPARE(listed.size(), 1);
            QCOMPARE(listed.at(0).fields.comment, comment);
            if (!damaged) {
                const auto back = readArchivedSession(c.db, QStringLiteral("0000003"), &error);
                QVERIFY2(back, qPrintable(error));
                QCOMPARE(back->queries.size(), std::size_t(3000));
            }
            for (const QString& suffix : kWalFiles) {
                if (QFileInfo::exists(path + suffix))
                    QVERIFY2(isOwnerOnly(path + suffix), qPrintable(suffix));
            }
        }
        if (damaged || readOnly) {
            QCOMPARE(fileBytes(path), before);
            QCOMPARE(fileBytes(path + kWalFiles.at(0)), walBefore);
        }
        Connection again(path, QStringLiteral("QSQLITE_OPEN_READONLY"));
        QCOMPARE(archivedLastId(again.db), SessionId(3));
    }

    // An id the panel shows that does not name its row as stored: the delete reported success,
    // deleted nothing, and the row came back with the next listing.
    void deletingAnIdThatNamesNoRowFails_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("stored as bytes") << "X'30303030303039'"
                                         << "0000009";
        QTest::newRow("not UTF-8")
            << "CAST(X'3030FF' AS TEXT)" << QString::fromUtf8("00\xEF\xBF\xBD");
        QTest::newRow("not archived at all") << QString() << "0000077";
    }
    void deletingAnIdThatNamesNoRowFails()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        Connection c;
        QVERIFY(createArchive(c));
        auto data = session(2);
        QString error;
        QVERIFY(
            saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000001")), &error));
        if (!stored.isEmpty()) {
            QSqlQuery odd(c.db);
            QVERIFY2(odd.exec(QStringLiteral("INSERT INTO sessions (id,comment) VALUES (%1,'odd')")
                                  .arg(stored)),
                     qPrintable(odd.lastError().text()));
            QList<ArchivedSessionRow> list;
            QVERIFY(readArchivedSessions(c.db, &list, &error));
            QCOMPARE(list.size(), 2);
            QVERIFY(list.at(0).fields.id == shown || list.at(1).fields.id == shown);
        }
        const int sessionsBefore = count(c.db, QStringLiteral("SELECT COUNT(*) FROM sessions"));

        QVERIFY(!deleteArchivedSession(c.db, shown, &error));
        QCOMPARE(
            error,
            QStringLiteral("No archived session has the id %1; nothing was deleted.").arg(shown));
        // With a session that does go: all or nothing, so neither goes.
        QVERIFY(!deleteArchivedSessions(c.db, {QStringLiteral("0000001"), shown}, &error));
        QCOMPARE(count(c.db, QStringLiteral("SELECT COUNT(*) FROM sessions")), sessionsBefore);
        QCOMPARE(rowsOfSession(c.db, QStringLiteral("0000001")), 1 + 1 + 2 + 2);
    }

    // A comment of 50 MB written by another program was read whole for every listing.
    void listedTextsAreReadUpToTheLimit_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("cut");
        const QString limit(kMaxCommentChars, QLatin1Char('c'));
        QTest::newRow("empty") << QString() << QString() << false;
        QTest::newRow("at the limit") << limit << limit << false;
        QTest::newRow("one past the limit") << limit + QLatin1Char('d') << limit << true;
        QTest::newRow("megabytes") << QString(3 * 1024 * 1024, QLatin1Char('m'))
                                   << QString(kMaxCommentChars, QLatin1Char('m')) << true;
        // A pair split by the limit is dropped whole.
        const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
        const QString before(kMaxCommentChars - 1, QLatin1Char('p'));
        QTest::newRow("pair across the limit") << before + pair << before << true;
    }
    void listedTextsAreReadUpToTheLimit()
    {
        QFETCH(QString, comment);
        QFETCH(QString, listed);
        QFETCH(bool, cut);
        Connection c;
        QVERIFY(createArchive(c));
        SessionData empty;
        QString error;
        QStringList row = archiveSessionRow(QStringLiteral("0000001"));
        row[3] = QString(kMaxCommentChars + 5, QLatin1Char('u')); // user
        QVERIFY(saveArchivedSession(c.db, empty, row, &error));
        QVERIFY2(setArchivedComment(c.db, QStringLiteral("0000001"), comment, &error),
                 qPrintable(error));
        QList<ArchivedSessionRow> list;
        QVERIFY2(readArchivedSessions(c.db, &list, &error), qPrintable(error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].fields.comment.size(), listed.size());
        QCOMPARE(list[0].fields.comment, listed);
        QCOMPARE(list[0].commentCut, cut);
        QCOMPARE(list[0].fields.user, QString(kMaxCommentChars, QLatin1Char('u')));
        // The archive keeps the whole comment, and reopening the session does not read it.
        QCOMPARE(count(c.db, QStringLiteral("SELECT length(comment) FROM sessions")),
                 int(comment.toUcs4().size()));
        QVERIFY(readArchivedSession(c.db, QStringLiteral("0000001"), &error));
    }

    void statementTextsInNumberOrder()
    {
        Connection c;
        QVERIFY(createArchive(c));
        auto data = session(12);
        QString error;
        QVERIFY(
            saveArchivedSession(c.db, *data, archiveSessionRow(QStringLiteral("0000001")), &error));
        // Stored in reverse: the texts still come back by number (10 after 9, not after 1).
        QSqlQuery q(c.db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE t AS SELECT * FROM queries")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM queries")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO queries SELECT * FROM t ORDER BY num DESC")));
        QStringList texts;
        QVERIFY(readArchivedStatementTexts(c.db, QStringLiteral("0000001"), &texts, &error));
        QStringList expected;
        for (int i = 0; i < 12; ++i)
            expected << QStringLiteral("SELECT %1 FROM t").arg(i);
        QCOMPARE(texts, expected);
        QVERIFY(readArchivedStatementTexts(c.db, QStringLiteral("0000009"), &texts, &error));
        QVERIFY(texts.isEmpty());
    }

    void comment()
    {
        Connection c;
        QVERIFY(createArchive(c));
        SessionData empty;
        QString error;
        QVERIFY(
            saveArchivedSession(c.db, empty, archiveSessionRow(QStringLiteral("0000003")), &error));
        const QString text = QStringLiteral("slow after the 'index' change — see \"ticket\"");
        QVERIFY2(setArchivedComment(c.db, QStringLiteral("0000003"), text, &error),
                 qPrintable(error));
        QList<ArchivedSessionRow> list;
        QVERIFY(readArchivedSessions(c.db, &list, &error));
        QCOMPARE(list.value(0).fields.comment, text);
        QVERIFY(!setArchivedComment(c.db, QStringLiteral("0000004"), text, &error));
        QCOMPARE(error, QStringLiteral("No archived session 0000004"));
    }

    void sessionListIsInIdOrder()
    {
        Connection c;
        QVERIFY(createArchive(c));
        SessionData empty;
        QString error;
        for (const char* id : {"0000010", "10000000", "0000002", "9999999"})
            QVERIFY(saveArchivedSession(c.db, empty, archiveSessionRow(QLatin1String(id)), &error));
        QList<ArchivedSessionRow> list;
        QVERIFY(readArchivedSessions(c.db, &list, &error));
        QStringList ids;
        for (const ArchivedSessionRow& row : list)
            ids << row.fields.id;
        QCOMPARE(ids, QStringList({"0000002", "0000010", "9999999", "10000000"}));
    }

    // receivedKb is grouped text of the locale that saved it.
    void receivedKb_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("en grouped") << "en_US"
                                    << "1,234.567" << 1234.567;
        QTest::newRow("de grouped") << "de_DE"
                                    << "1.234,567" << 1234.567;
        QTest::newRow("de text under en: fallback") << "en_US"
                                                    << "1.234,567" << 99.5;
        QTest::newRow("C text under de") << "de_DE"
                                         << "1234.5" << 1234.5;
        QTest::newRow("fr with narrow space")
            << "fr_FR" << QStringLiteral("1\u202f234,500") << 1234.5;
        QTest::newRow("empty: fallback") << "en_US"
                                         << "" << 99.5;
        QTest::newRow("garbage: fallback") << "en_US"
                                           << "n/a" << 99.5;
        QTest::newRow("zero stays zero") << "en_US"
                                         << "0.000" << 0.0;
    }

    void receivedKb()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(double, expected);
        QCOMPARE(archivedReceivedKb(text, 99.5, QLocale(locale)), expected);
    }

    // A rebuilt session whose receivedKb cannot be read totals its statements rather than 0.
    void unreadableReceivedKbFallsBackToTheStatements()
    {
        Connection c;
        QVERIFY(createArchive(c));
        auto data = session(4); // 0.5 KiB each
        QString error;
        QVERIFY(saveArchivedSession(
            c.db, *data, archiveSessionRow(QStringLiteral("0000001"), QStringLiteral("n/a")),
            &error));
        std::unique_ptr<SessionData> back
            = readArchivedSession(c.db, QStringLiteral("0000001"), &error);
        QVERIFY(back);
        QCOMPARE(back->totalResponseKb, 2.0);
    }
};

QTEST_GUILESS_MAIN(tst_SessionArchive)
#include "tst_sessionarchive.moc"
