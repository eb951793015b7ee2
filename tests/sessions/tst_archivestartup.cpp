// The session archive as the program opens it: during the main window's construction, under the
// archive connection, created or upgraded, with new sessions numbered above the archived ones, and
// a file that is not an archive reported without stopping the program.
#include "app/archivecontroller.h"
#include "sessions/sessionarchive.h"
#include "sessions/sessiondata.h"
#include "settings/languageengine.h"
#include "support/archivefixture.h"
#include "support/modaldriver.h"
#include "support/windowfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

namespace {

// How long a test waits for the check of a small archive and for what follows it.
constexpr int kCheckWaitMs = 10000;

// The comment of session 0000050 that writeArchiveLeftInWalMode leaves in the -wal file alone.
const QString kWalComment = QStringLiteral("only in the -wal file");

// Writes at `path` an archive holding session 0000050 (damaged or not) as a program that ended
// without closing leaves it: in WAL mode, with its last commit (kWalComment) only in its -wal
// file.
bool writeArchiveLeftInWalMode(const QString& path, bool damaged)
{
    const QString running = path + QStringLiteral(".running");
    if (!archivetest::writeArchive(running, {QStringLiteral("0000050")}, 500)
        || (damaged && !archivetest::damageArchive(running)))
        return false;
    const QString name = QStringLiteral("archive-startup-wal");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(running);
        QString error;
        QSqlQuery keep(db);
        ok = db.open() && useArchiveWal(db)
            && keep.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"))
            && setArchivedComment(db, QStringLiteral("0000050"), kWalComment, &error);
        // The files as they are while the program runs.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            ok = ok && QFile::copy(running + suffix, path + suffix);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok && QFile::remove(running);
}

// The sessions the window's archive connection lists.
bool listArchive(const ArchiveController& archive, QList<ArchivedSessionRow>* rows, QString* error)
{
    QSqlDatabase db = archive.db();
    return readArchivedSessions(db, rows, error);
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
        if (f.mngr->history.size() != 1)
            return start;
        f.buildWindow();
        start.id = f.mngr->history.front()->id;
        return start;
    }

private slots:
    void cleanup() { f.reset(); }

    void newDataDirectoryGetsAPrivateArchive()
    {
        failOnUnexpectedWarnings();
        QVERIFY(f.build());
        const QString file = f.settings->dataDir + kArchiveFileName;
        QVERIFY(f.window->archive()->db().isOpen());
        QCOMPARE(f.window->archive()->db().connectionName(), QStringLiteral("SQLite conection"));
        QCOMPARE(f.window->archive()->db().driverName(), QStringLiteral("QSQLITE"));
        QCOMPARE(QFileInfo(f.window->archive()->db().databaseName()).canonicalFilePath(),
                 QFileInfo(file).canonicalFilePath());
        QCOMPARE(QFileInfo(file).permissions() & kGroupOrOther, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(f.settings->dataDir).permissions() & kGroupOrOther,
                 QFileDevice::Permissions());
        QSqlQuery version(f.window->archive()->db());
        QVERIFY(version.exec(QStringLiteral("SELECT version_compatible FROM system")));
        QVERIFY(version.next());
        QCOMPARE(version.value(0).toString(), QStringLiteral("4.0"));
        version.finish();
        QCOMPARE(f.mngr->lastId, 0u);

        // Closing the window releases the connection.
        f.window.reset();
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("SQLite conection")));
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
        QCOMPARE(f.mngr->lastId, 10000000u);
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
        }));
        QVERIFY(written);
        QCOMPARE(f.mngr->lastId, 12u);
        QVERIFY(columnsOf(f.window->archive()->db(), QStringLiteral("sessions"))
                    .contains(QStringLiteral("error")));
        QVERIFY(columnsOf(f.window->archive()->db(), QStringLiteral("queries"))
                    .contains(QStringLiteral("error")));
        SessionData data;
        QString error;
        Connection writer(f.window->archive()->db().databaseName());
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
        QCOMPARE(f.mngr->lastId, SessionId(50));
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
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("SQLite conection")));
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
        ModalDriver driver;
        driver.expectBox(QMessageBox::Warning, err("error_str"),
                         err("ids_exhausted_error").arg(QDir::toNativeSeparators(file), highest));
        for (const char* name : {"a", "b", "c"}) {
            f.capture->open(QLatin1String(name));
            f.capture->query(QLatin1String(name));
            f.capture->bye(QLatin1String(name));
        }
        QList<SessionId> ids;
        for (const SessionData* data : f.mngr->history)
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
            QSqlDatabase db = archive->db();
            return readArchivedSession(db, highest, &error);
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
        QVERIFY(archive->isChecking());
        QSignalSpy checked(archive, &ArchiveController::checked);
        QVERIFY(checked.wait(kCheckWaitMs));
        QCOMPARE(archive->state(), damaged ? ArchiveState::ReadOnly : ArchiveState::Writable);
        TESSIVO_VERIFY_MODALS(driver);
        QList<ArchivedSessionRow> rows;
        QString error;
        QVERIFY2(listArchive(*archive, &rows, &error), qPrintable(error));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(ArchivedSessionFields::fromRow(rows.at(0).fields).comment, kWalComment);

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
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(f.window);
        QVERIFY(!f.window->archive()->db().isOpen());
        QCOMPARE(f.mngr->lastId, 0u);
        QCOMPARE(fileBytes(file), garbage);
        QVERIFY(QFileInfo(file).permissions() & QFileDevice::ReadOther);
    }
};

QTEST_MAIN(tst_ArchiveStartup)
#include "tst_archivestartup.moc"
