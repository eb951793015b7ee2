// The session archive as the program opens it: during the main window's construction, under the
// archive connection, created or upgraded, with new sessions numbered above the archived ones, and
// a file that is not an archive reported without stopping the program.
#include "app/archivecontroller.h"
#include "sessions/sessionarchive.h"
#include "sessions/sessiondata.h"
#include "settings/languageengine.h"
#include "support/archivefixture.h"
#include "support/modaldriver.h"
#include "support/unprivileged.h"
#include "support/windowfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a test waits for the check of a small archive and for what follows it.
constexpr int kCheckWaitMs = 10000;

// The sessions the window's archive lists, read on a connection of the test's own.
bool listArchive(const ArchiveController& archive, QList<ArchivedSessionRow>* rows, QString* error)
{
    archivetest::Connection reader(archive.path(), QStringLiteral("QSQLITE_OPEN_READONLY"));
    return readArchivedSessions(reader.db, rows, error);
}

// Waits until the window's archive has answered its opening, and no longer: the integrity check
// the answer starts has not answered yet.
[[nodiscard]] bool opened(ArchiveController* archive)
{
    if (!archive->isOpening())
        return true;
    QSignalSpy answered(archive, &ArchiveController::opened);
    return answered.wait(60000);
}

QStringList columnsOf(const QSqlDatabase& db, const QString& table)
{
    QStringList names;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        while (query.next())
            names << query.value(1).toString();
    }
    return names;
}

constexpr QFileDevice::Permissions kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
    | QFileDevice::ExeOther;

// Every file created in a folder, and every change of a file's attributes there, as it happens,
// with the file's mode looked up at once on a thread of the watcher's own: what another user
// looping on open() would have found.
class FolderWatch
{
public:
    struct Event
    {
        QString name;
        quint32 mask = 0;
        int mode = -1; // -1: gone before it could be looked at
    };

    explicit FolderWatch(const QString& folder) : folder(QFile::encodeName(folder))
    {
        fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ok = fd >= 0
            && ::inotify_add_watch(fd, this->folder.constData(), IN_CREATE | IN_ATTRIB) >= 0
            && ::pipe2(stopPipe, O_CLOEXEC) == 0;
        if (ok)
            reader = std::thread([this] { run(); });
    }
    ~FolderWatch()
    {
        (void)stop();
        for (int descriptor : {fd, stopPipe[0], stopPipe[1]}) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Stops watching; the events seen, in order.
    std::vector<Event> stop()
    {
        if (reader.joinable()) {
            (void)::write(stopPipe[1], "x", 1);
            reader.join();
        }
        return events;
    }

    bool ok = false;

private:
    void run()
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += ssize_t(sizeof(inotify_event)) + event->len;
                    if (event->len == 0)
                        continue;
                    Event seen;
                    seen.name = QFile::decodeName(event->name);
                    seen.mask = event->mask;
                    struct stat status
                    {
                    };
                    const QByteArray file = folder + '/' + event->name;
                    if (::lstat(file.constData(), &status) == 0)
                        seen.mode = int(status.st_mode & 0777);
                    events.push_back(seen);
                }
            }
            if (fds[1].revents != 0)
                return;
        }
    }

    QByteArray folder;
    int fd = -1;
    int stopPipe[2] = {-1, -1};
    std::thread reader;
    std::vector<Event> events;
};

// Puts the archive `path` (written through a connection that is gone) into WAL mode and closes it:
// the header says WAL, while the -wal and -shm files went with the last connection.
bool leaveInWalMode(const QString& path)
{
    const QString name = QStringLiteral("archive-startup-wal-mode");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open() && useArchiveWal(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok && archivetest::journalVersion(path) == 2
        && !QFileInfo::exists(path + QStringLiteral("-shm"));
}

} // namespace

using namespace archivetest;

class tst_ArchiveStartup : public QObject
{
    Q_OBJECT

    WindowFixture f;

    [[nodiscard]] QString err(const char* key) const
    {
        return languageEngine::text(f.le->errorTexts, QLatin1String(key));
    }

    // What startWithSessionToSave leaves: the captured session's id (0 on failure), the archive's
    // path and its bytes before the window opened it.
    struct Start
    {
        SessionId id = 0;
        QString file;
        QByteArray before;
    };

    // Builds the services over an archive holding session 0000050 (damaged or not), captures one
    // finished session, then builds the window, whose archive is then still being checked.
    Start startWithSessionToSave(bool damaged)
    {
        Start start;
        bool written = false;
        if (!f.buildServices([&](Settings& settings) {
                start.file = settings.dataDir + kArchiveFileName;
                written = writeArchive(start.file, {QStringLiteral("0000050")}, 500)
                    && (!damaged || damageArchive(start.file));
            })
            || !written)
            return start;
        start.before = fileBytes(start.file);
        // Captured before the window reads the archive.
        CaptureDriver capture(*f.mngr);
        capture.open(QStringLiteral("a"));
        capture.query(QStringLiteral("a"));
        capture.bye(QStringLiteral("a"));
        if (f.mngr->history().size() != 1)
            return start;
        f.buildWindow();
        if (!opened(f.window->archive()))
            return start;
        start.id = f.mngr->history().front()->id;
        return start;
    }

private slots:
    void cleanup() { f.reset(); }

    void newDataDirectoryGetsAPrivateArchive()
    {
        failOnUnexpectedWarnings();
        QVERIFY(f.build());
        QVERIFY(opened(f.window->archive()));
        const QString file = f.settings->dataDir + kArchiveFileName;
        QCOMPARE(f.window->archive()->state(), ArchiveState::Writable);
        QCOMPARE(QFileInfo(f.window->archive()->path()).canonicalFilePath(),
                 QFileInfo(file).canonicalFilePath());
        QCOMPARE(QFileInfo(file).permissions() & kGroupOrOther, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(f.settings->dataDir).permissions() & kGroupOrOther,
                 QFileDevice::Permissions());
        // The window keeps no connection of its own: its workers open one per request.
        QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
        {
            Connection reader(file);
            QSqlQuery version(reader.db);
            QVERIFY(version.exec(QStringLiteral("SELECT version_compatible FROM system")));
            QVERIFY(version.next());
            QCOMPARE(version.value(0).toString(), QStringLiteral("4.0"));
        }
        QCOMPARE(f.mngr->lastId(), 0u);

        f.window.reset();
        QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
    }

    // As text, "10000000" sorts below "9999999": new sessions then received archived ids.
    void newSessionsAreNumberedAboveTheArchive()
    {
        failOnUnexpectedWarnings();
        bool written = false;
        QVERIFY(f.build([&](Settings& settings) {
            written = writeArchive(
                settings.dataDir + kArchiveFileName,
                {QStringLiteral("9999999"), QStringLiteral("10000000"), QStringLiteral("0000005")});
        }));
        QVERIFY(written);
        QVERIFY(opened(f.window->archive()));
        QCOMPARE(f.mngr->lastId(), 10000000u);
    }

    void oldArchiveIsUpgradedAndTakesNewSessions()
    {
        failOnUnexpectedWarnings();
        bool written = false;
        QVERIFY(f.build([&](Settings& settings) {
            // An archive from before the version table: neither table has its error column.
            const QString name = QStringLiteral("archive-startup-old");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(settings.dataDir + kArchiveFileName);
                written = db.open();
                QSqlQuery q(db);
                for (const char* sql :
                     {"CREATE TABLE sessions (id VARCHAR PRIMARY KEY, datetime VARCHAR, db "
                      "VARCHAR, "
                      "user VARCHAR, queries VARCHAR, elapsed VARCHAR, rows VARCHAR, receivedKb "
                      "VARCHAR, comment VARCHAR)",
                      "CREATE TABLE queries (id VARCHAR, num INT, time VARCHAR, timeAll VARCHAR, "
                      "great VARCHAR, rows VARCHAR, send VARCHAR, get VARCHAR, query VARCHAR, db "
                      "VARCHAR, PRIMARY KEY (id, num))",
                      "INSERT INTO sessions VALUES ('0000012','','','','','','','','')"})
                    written = written && q.exec(QLatin1String(sql));
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
            written = written
                && QFile::setPermissions(settings.dataDir + kArchiveFileName,
                                         QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        }));
        QVERIFY(written);
        // Left readable by others, as older versions left their archives: it is replaced by an
        // owner-only copy, which is told, and then upgraded.
        ModalDriver driver;
        driver.expectBox(QMessageBox::Warning, err("warning_title"),
                         err("archive_replaced_notice")
                             .arg(QDir::toNativeSeparators(f.window->archive()->path())));
        QVERIFY(opened(f.window->archive()));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(f.mngr->lastId(), 12u);
        Connection writer(f.window->archive()->path());
        QVERIFY(columnsOf(writer.db, QStringLiteral("sessions")).contains(QStringLiteral("error")));
        QVERIFY(columnsOf(writer.db, QStringLiteral("queries")).contains(QStringLiteral("error")));
        SessionData data;
        QString error;
        QVERIFY(writer.db.isOpen());
        QVERIFY2(saveArchivedSession(writer.db, data, archiveSessionRow(QStringLiteral("0000013")),
                                     &error),
                 qPrintable(error));
    }

    // The integrity check of an existing archive ran in the window's constructor: 26 s before a
    // 600 MB archive not in the page cache let the window show. It now runs off the GUI thread;
    // the archive lists its sessions meanwhile, and a save asked for meanwhile waits for the
    // answer: written into a sound archive, refused by a damaged one, which is told once, naming
    // the file, and gets no byte written.
    void saveDuringTheCheckWaitsForItsAnswer_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("sound archive") << false;
        QTest::newRow("damaged archive") << true;
    }
    void saveDuringTheCheckWaitsForItsAnswer()
    {
        QFETCH(bool, damaged);
        failOnUnexpectedWarnings();
        const auto [id, file, before] = startWithSessionToSave(damaged);
        QVERIFY(id != 0);
        ArchiveController* archive = f.window->archive();
        QVERIFY(archive->isChecking());
        QCOMPARE(f.mngr->lastId(), SessionId(50));
        ModalDriver driver;
        if (damaged)
            driver.expectBox(QMessageBox::Warning, err("error_str"),
                             QRegularExpression(QStringLiteral("(?=.*damaged)(?=.*%1).*")
                                                    .arg(QRegularExpression::escape(
                                                        QDir::toNativeSeparators(file))),
                                                QRegularExpression::DotMatchesEverythingOption));
        QSignalSpy checked(archive, &ArchiveController::checked);
        QSignalSpy saved(archive, &ArchiveController::sessionsSaved);
        // Listed while the check runs.
        QList<ArchivedSessionRow> rows;
        QString error;
        QVERIFY2(listArchive(*archive, &rows, &error), qPrintable(error));
        QCOMPARE(rows.size(), 1);

        archive->save({id});
        QVERIFY(archive->isSaving());
        QCOMPARE(saved.count(), 0);
        QVERIFY(checked.wait(kCheckWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, kCheckWaitMs);
        QVERIFY(!archive->isSaving());
        if (damaged) {
            QCOMPARE(archive->state(), ArchiveState::ReadOnly);
            TESSIVO_VERIFY_MODALS(driver);
            QCOMPARE(driver.handledCount(), 1);
            f.window.reset();
            QCOMPARE(fileBytes(file), before);
        } else {
            QCOMPARE(archive->state(), ArchiveState::Writable);
            TESSIVO_VERIFY_MODALS(driver);
            QCOMPARE(driver.handledCount(), 0);
            QCOMPARE(archivedIds(file),
                     (QStringList {sessionIdText(id), QStringLiteral("0000050")}));
        }
    }

    // Closing the window while the check runs: with nothing waiting for it, the check ends at
    // once; a save asked for meanwhile is written once the check has cleared the archive, and
    // never into a damaged one.
    void closingDuringTheCheck_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("nothing waits") << false << false;
        QTest::newRow("a save waits") << true << false;
        QTest::newRow("a save waits, damaged archive") << true << true;
    }
    void closingDuringTheCheck()
    {
        QFETCH(bool, save);
        QFETCH(bool, damaged);
        failOnUnexpectedWarnings();
        const auto [id, file, before] = startWithSessionToSave(damaged);
        QVERIFY(id != 0);
        QVERIFY(f.window->archive()->isChecking());
        if (save)
            f.window->archive()->save({id});
        if (damaged)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
        f.window.reset();
        QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
        if (damaged)
            QCOMPARE(fileBytes(file), before);
        else if (save)
            QCOMPARE(archivedIds(file),
                     (QStringList {sessionIdText(id), QStringLiteral("0000050")}));
        else
            QCOMPARE(archivedIds(file), QStringList {QStringLiteral("0000050")});
    }

    // An archived id of 9223372036854775807, the highest a session can have, made the registry
    // drop every new session: clients were served, the list stayed empty, nothing said why. New
    // sessions take the ids the archive leaves free, are saved beside the archived ones without
    // touching them, and the user is told once.
    void archivedLastIdKeepsCapturing()
    {
        failOnUnexpectedWarnings();
        QString file;
        bool written = false;
        const QString highest = QString::number(kMaxSessionId);
        QVERIFY(f.build([&](Settings& settings) {
            file = settings.dataDir + kArchiveFileName;
            written = writeArchive(file,
                                   {QStringLiteral("0000001"), QStringLiteral("0000002"),
                                    QStringLiteral("0000004"), highest},
                                   3);
        }));
        QVERIFY(written);
        ArchiveController* archive = f.window->archive();
        QVERIFY(opened(archive));
        ModalDriver driver;
        driver.expectBox(QMessageBox::Warning, err("error_str"),
                         err("ids_exhausted_error").arg(QDir::toNativeSeparators(file), highest));
        for (const char* name : {"a", "b", "c"}) {
            f.capture->open(QLatin1String(name));
            f.capture->query(QLatin1String(name));
            f.capture->bye(QLatin1String(name));
        }
        QList<SessionId> ids;
        for (const SessionData* data : f.mngr->history())
            ids << data->id;
        QCOMPARE(ids, (QList<SessionId> {3, 5, 6}));
        TESSIVO_WAIT_MODALS(driver, kCheckWaitMs);

        QSignalSpy saved(archive, &ArchiveController::sessionsSaved);
        archive->save(ids);
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, kCheckWaitMs);
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(driver.handledCount(), 1);
        QCOMPARE(archivedIds(file),
                 (QStringList {QStringLiteral("0000001"), QStringLiteral("0000002"),
                               QStringLiteral("0000003"), QStringLiteral("0000004"),
                               QStringLiteral("0000005"), QStringLiteral("0000006"), highest}));
        // The archived sessions kept their statements.
        QString error;
        const auto last = [&] {
            Connection reader(file);
            return readArchivedSession(reader.db, highest, &error);
        }();
        QVERIFY2(last, qPrintable(error));
        QCOMPARE(last->queries.size(), std::size_t(3));
    }

    // A program that did not close leaves the archive in WAL mode, its last commit only in the
    // -wal file. The window opens it as any other: a sound one lists that commit and is in
    // rollback mode again once the window has closed; a damaged one is read as far as it can be
    // and gets no byte written, not even by closing it, which copies the -wal file into the file.
    void archiveLeftInWalModeOpens_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("sound archive") << false;
        QTest::newRow("damaged archive") << true;
    }
    void archiveLeftInWalModeOpens()
    {
        QFETCH(bool, damaged);
        failOnUnexpectedWarnings();
        QString file;
        bool written = false;
        QVERIFY(f.buildServices([&](Settings& settings) {
            file = settings.dataDir + kArchiveFileName;
            written = writeArchiveLeftInWalMode(file, damaged);
        }));
        QVERIFY(written);
        QCOMPARE(archivetest::journalVersion(file), 2);
        const QByteArray before = fileBytes(file);
        const QByteArray walBefore = fileBytes(file + QStringLiteral("-wal"));
        QVERIFY(!walBefore.isEmpty());
        ModalDriver driver;
        if (damaged)
            driver.expectBox(QMessageBox::Warning, err("error_str"),
                             QRegularExpression(QStringLiteral(".*damaged.*"),
                                                QRegularExpression::DotMatchesEverythingOption));
        f.buildWindow();
        ArchiveController* archive = f.window->archive();
        QSignalSpy checked(archive, &ArchiveController::checked);
        QVERIFY(opened(archive));
        QVERIFY(archive->isChecking());
        QVERIFY(checked.wait(kCheckWaitMs));
        QCOMPARE(archive->state(), damaged ? ArchiveState::ReadOnly : ArchiveState::Writable);
        TESSIVO_VERIFY_MODALS(driver);
        QList<ArchivedSessionRow> rows;
        QString error;
        QVERIFY2(listArchive(*archive, &rows, &error), qPrintable(error));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).fields.comment, kWalComment);

        f.window.reset();
        if (damaged) {
            QCOMPARE(fileBytes(file), before);
            QCOMPARE(fileBytes(file + QStringLiteral("-wal")), walBefore);
        } else {
            QCOMPARE(archivetest::journalVersion(file), 1);
            QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
        }
        QCOMPARE(archivedIds(file), QStringList {QStringLiteral("0000050")});
    }

    // An archive readable by others (written by an older version, or copied) in a folder others
    // may enter: SQLite created its -wal and -shm files with the archive's mode at the first read,
    // and they were restricted a moment later, while another user looping on open() could keep a
    // descriptor from that moment. The archive is owner-only before SQLite opens anything, so
    // every file of it is owner-only from its creation.
    void archiveFilesAreOwnerOnlyFromTheirCreation_data()
    {
        QTest::addColumn<bool>("walMode");
        QTest::newRow("left in WAL mode") << true;
        QTest::newRow("in rollback mode") << false;
    }
    void archiveFilesAreOwnerOnlyFromTheirCreation()
    {
        QFETCH(bool, walMode);
        failOnUnexpectedWarnings();
        QString file;
        bool written = false;
        QVERIFY(f.buildServices([&](Settings& settings) {
            file = settings.dataDir + kArchiveFileName;
            written = writeArchive(file, {QStringLiteral("0000050")}, 3)
                && (!walMode || leaveInWalMode(file))
                && QFile::setPermissions(file,
                                         QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        }));
        QVERIFY(written);
        QVERIFY(QFileInfo(file).permissions() & QFileDevice::ReadOther);
        CaptureDriver capture(*f.mngr);
        capture.open(QStringLiteral("a"));
        capture.query(QStringLiteral("a"));
        capture.bye(QStringLiteral("a"));
        QCOMPARE(f.mngr->history().size(), std::size_t(1));
        const SessionId id = f.mngr->history().front()->id;

        FolderWatch watch(QFileInfo(file).absolutePath());
        QVERIFY(watch.ok);
        // Opened (replaced by an owner-only copy of itself, which is told), checked, written
        // into (the WAL files come then at the latest) and closed.
        ModalDriver driver;
        driver.expectBox(QMessageBox::Warning, err("warning_title"),
                         err("archive_replaced_notice").arg(QDir::toNativeSeparators(file)));
        f.buildWindow();
        ArchiveController* archive = f.window->archive();
        QSignalSpy saved(archive, &ArchiveController::sessionsSaved);
        archive->save({id});
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, kCheckWaitMs);
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(file), (QStringList {sessionIdText(id), QStringLiteral("0000050")}));
        f.window.reset();
        const std::vector<FolderWatch::Event> events = watch.stop();

        bool restricted = false;
        QStringList created;
        // The files SQLite creates beside the archive take its mode: none may come before it is
        // owner-only. The program's own (its owner-only copy) are created owner-only.
        QStringList beside;
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            beside << kArchiveFileName + QLatin1String(suffix);
        for (const FolderWatch::Event& event : events) {
            if (!event.name.startsWith(kArchiveFileName))
                continue;
            const QString seen
                = QStringLiteral("%1 (mode %2)").arg(event.name).arg(event.mode, 0, 8);
            QVERIFY2(event.mode < 0 || (event.mode & 077) == 0, qPrintable(seen));
            if (event.name == kArchiveFileName && (event.mask & IN_ATTRIB))
                restricted = true;
            if (beside.contains(event.name) && (event.mask & IN_CREATE)) {
                created << event.name;
                QVERIFY2(restricted,
                         qPrintable(seen
                                    + QStringLiteral(" created before the "
                                                     "archive was owner-only")));
            }
        }
        QVERIFY(restricted);
        QVERIFY2(created.contains(kArchiveFileName + QStringLiteral("-shm")),
                 qPrintable(created.join(QLatin1Char(' '))));
        QCOMPARE(QFileInfo(file).permissions() & kGroupOrOther, QFileDevice::Permissions());
    }

    // An archive left readable by others is replaced by an owner-only copy of itself, and the
    // user is told so once: the next start finds it owner-only and says nothing.
    void archiveOpenToOthersIsReplacedAndToldOnce()
    {
        QString file;
        bool written = false;
        QVERIFY(f.buildServices([&](Settings& settings) {
            file = settings.dataDir + kArchiveFileName;
            written = writeArchive(file, {QStringLiteral("0000050")}, 3)
                && QFile::setPermissions(file,
                                         QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        }));
        QVERIFY(written);
        for (const bool first : {true, false}) {
            ModalDriver driver;
            if (first)
                driver.expectBox(
                    QMessageBox::Warning, err("warning_title"),
                    err("archive_replaced_notice").arg(QDir::toNativeSeparators(file)));
            f.buildWindow();
            QVERIFY(opened(f.window->archive()));
            TESSIVO_VERIFY_MODALS(driver);
            QCOMPARE(driver.handledCount(), first ? 1 : 0);
            QVERIFY(isOwnerOnly(file));
            QCOMPARE(f.mngr->lastId(), 50u);
            f.window.reset();
            QCOMPARE(archivedIds(file), QStringList {QStringLiteral("0000050")});
        }
    }

    // An archive that opening cannot write into: the reason is the system's, naming the folder,
    // not SQLite's "attempt to write a readonly database"; a file left in WAL mode without its
    // -shm file is kept untouched and said to be in a folder that cannot be written, rather than
    // "not a session archive" (which a user may throw away).
    void archiveInAReadOnlyFolderIsToldWithItsReason_data()
    {
        QTest::addColumn<bool>("walMode");
        QTest::newRow("empty file") << false;
        QTest::newRow("left in WAL mode without -shm") << true;
    }
    void archiveInAReadOnlyFolderIsToldWithItsReason()
    {
        QFETCH(bool, walMode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path();
        const QString file = dir.filePath(kArchiveFileName);
        if (walMode) {
            QVERIFY(writeArchive(file, {QStringLiteral("0000050")}, 2));
            QVERIFY(leaveInWalMode(file));
        } else {
            QFile empty(file);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QByteArray before = fileBytes(file);
        // Root writes into any folder: the folder and the file go to another user, who then
        // opens the archive.
        if (::geteuid() == 0) {
            for (const QString& path : {folder, file})
                QVERIFY(::chown(QFile::encodeName(path).constData(), Unprivileged::kNobody,
                                Unprivileged::kNobody)
                        == 0);
        }
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ArchiveState state = ArchiveState::Unusable;
        ArchiveOpenFailure failure;
        QString error;
        bool readable = false;
        {
            Unprivileged unprivileged;
            QVERIFY(unprivileged.ok);
            Connection connection;
            readable = openSessionArchive(connection.db, file, &error, &state, ArchiveCheck::Now,
                                          &failure);
        }
        QVERIFY(QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString reason
            = QDir::toNativeSeparators(folder) + QStringLiteral(": ") + qt_error_string(EACCES);
        QCOMPARE(failure.reason, reason);
        if (walMode) {
            QVERIFY(!readable);
            QCOMPARE(state, ArchiveState::Unusable);
            QCOMPARE(int(failure.kind), int(ArchiveOpenFailure::Kind::WalInReadOnlyFolder));
            QVERIFY(!error.contains(QStringLiteral("not a session archive")));
        } else {
            QCOMPARE(int(failure.kind), int(ArchiveOpenFailure::Kind::Upgrade));
        }
        QCOMPARE(fileBytes(file), before);
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-shm")));
    }

    // The window comes up all the same; the file keeps its bytes and its permissions.
    void fileThatIsNotAnArchiveIsReported()
    {
        const QByteArray garbage(4096, 'x');
        QString file;
        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, QStringLiteral("Error"),
                         QRegularExpression(QStringLiteral(
                             ".*savedSessions is not a session archive \\(not an SQLite "
                             "database\\); it was left unchanged\\.")));
        QVERIFY(f.build([&](Settings& settings) {
            file = settings.dataDir + kArchiveFileName;
            QFile out(file);
            if (out.open(QIODevice::WriteOnly))
                out.write(garbage);
            out.close();
            QFile::setPermissions(
                file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        }));
        QVERIFY(f.window);
        QVERIFY(opened(f.window->archive()));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(f.window->archive()->state(), ArchiveState::Unusable);
        QCOMPARE(f.mngr->lastId(), 0u);
        QCOMPARE(fileBytes(file), garbage);
        QVERIFY(QFileInfo(file).permissions() & QFileDevice::ReadOther);
    }
};

QTEST_MAIN(tst_ArchiveStartup)
#include "tst_archivestartup.moc"
