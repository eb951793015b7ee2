// The archive controller on its own, without the main window: sessions of a real registry saved
// into a real archive file, what it tells the session list, and sessions read back for tabs.
#include "app/archivecontroller.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/archivefixture.h"
#include "support/capturedriver.h"
#include "support/modaldriver.h"
#include "support/servicesfixture.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_ArchiveController : public QObject, ServicesFixture
{
    Q_OBJECT

    std::unique_ptr<CaptureDriver> capture;
    std::unique_ptr<ArchiveController> archive;
    QList<SessionId> opened;
    QList<SessionId> shown;

    void ended(const QString& name, int statements)
    {
        capture->open(name, QStringLiteral("user_") + name, QStringLiteral("db_") + name);
        for (int i = 0; i < statements; ++i) {
            CapturedStatement s;
            s.sql = QStringLiteral("SELECT %1 /* %2 */").arg(i).arg(name);
            capture->query(name, s);
        }
        capture->bye(name, QTime(0, 0, 3));
    }
    [[nodiscard]] QStringList archivedIds()
    {
        QStringList ids;
        archivetest::Connection reader(archive->path());
        QSqlQuery query(reader.db);
        if (query.exec(QStringLiteral("SELECT id FROM sessions ORDER BY id"))) {
            while (query.next())
                ids << query.value(0).toString();
        }
        return ids;
    }

private slots:
    void init()
    {
        failOnUnexpectedWarnings();
        QVERIFY(buildServices());
        capture = std::make_unique<CaptureDriver>(*mngr);
        archive = std::make_unique<ArchiveController>(services(), nullptr);
        opened.clear();
        shown.clear();
        archive->setSessionTabs({[this](SessionId id) { return opened.contains(id); },
                                 [this](SessionId id) { shown << id; },
                                 [](SessionId, bool) {},
                                 [this](std::unique_ptr<SessionData> data) {
                                     opened << data->id;
                                     QCOMPARE(data->queries.size(), std::size_t(2));
                                 },
                                 {}});
        QSignalSpy answered(archive.get(), &ArchiveController::opened);
        archive->open();
        QVERIFY(answered.wait());
        QCOMPARE(archive->state(), ArchiveState::Writable);
    }

    void cleanup()
    {
        archive.reset();
        capture.reset();
        resetServices();
    }

    void savesInTheOrderGivenAndSaysWhatTheArchiveTook()
    {
        ended(QStringLiteral("a"), 2);
        ended(QStringLiteral("b"), 2);
        QSignalSpy saved(archive.get(), &ArchiveController::sessionSaved);
        QSignalSpy done(archive.get(), &ArchiveController::sessionsSaved);
        ModalDriver driver;
        archive->save({2, 1});
        QVERIFY(archive->isSaving(1) && archive->isSaving(2));
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(!archive->isSaving());
        QCOMPARE(saved.count(), 2);
        QCOMPARE(saved.at(0).at(0).value<SessionId>(), SessionId(2));
        QCOMPARE(saved.at(1).at(0).value<SessionId>(), SessionId(1));
        QCOMPARE(archivedIds(),
                 (QStringList {QStringLiteral("0000001"), QStringLiteral("0000002")}));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(driver.handledCount(), 0);
    }

    // The refusal's title was the program's name written in the code, the one box of the archive
    // that a language file could not word: it is the language's text now.
    void runningSessionIsRefused()
    {
        // The shipped language keeps the title users saw.
        QCOMPARE(languageEngine::text(le->errorTexts, QStringLiteral("warning_title")),
                 QStringLiteral("Tessivo"));
        le->errorTexts.insert(QStringLiteral("warning_title"), QStringLiteral("Not saved"));
        capture->open(QStringLiteral("live"));
        ModalDriver driver;
        driver.expectBox(QMessageBox::Warning, QStringLiteral("Not saved"),
                         languageEngine::text(le->errorTexts, QStringLiteral("sess_run_error")));
        QSignalSpy done(archive.get(), &ArchiveController::sessionsSaved);
        archive->save({1});
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(done.count(), 1);
        QCOMPARE(archivedIds(), QStringList());
    }

    void readBackOpensTabsAndStopsAtOneAlreadyOpen()
    {
        for (const char* name : {"a", "b", "c"})
            ended(QLatin1String(name), 2);
        QSignalSpy done(archive.get(), &ArchiveController::sessionsSaved);
        archive->save({1, 2, 3});
        QTRY_COMPARE(done.count(), 1);
        opened << 2;
        QSignalSpy read(archive.get(), &ArchiveController::savedSessionsOpened);
        archive->openSaved({sessionIdText(1), sessionIdText(2), sessionIdText(3)});
        QTRY_COMPARE(read.count(), 1);
        // The first opened, the second's tab brought forward, the third left alone.
        QCOMPARE(opened, (QList<SessionId> {2, 1}));
        QCOMPARE(shown, QList<SessionId> {2});
    }

    void changesFollowTheSavesBeforeThem()
    {
        // One statement per pass of the event loop.
        archive.reset();
        archive = std::make_unique<ArchiveController>(services(), nullptr, 1);
        archive->open();
        ended(QStringLiteral("a"), 2);
        QSignalSpy saved(archive.get(), &ArchiveController::sessionsSaved);
        QSignalSpy deleted(archive.get(), &ArchiveController::sessionsDeleted);
        QSignalSpy cleared(archive.get(), &ArchiveController::archiveCleared);
        QSignalSpy done(archive.get(), &ArchiveController::changeDone);
        archive->save({1});
        // Asked for while the save is still being copied: written after it.
        archive->clear();
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(deleted.count(), 0);
        QCOMPARE(archivedIds(), QStringList());
    }
};

QTEST_MAIN(tst_ArchiveController)
#include "tst_archivecontroller.moc"
