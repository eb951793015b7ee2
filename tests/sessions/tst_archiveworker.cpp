// The archive worker on its own thread against real archive files: what each save answers, locks
// held by other connections, and reads answered in the order they were asked for.
#include "archivesessionrow.h"
#include "capture/threadhandover.h"
#include "sessions/archiveworker.h"
#include "sessions/sessionarchive.h"
#include "sessions/sessiondata.h"
#include "support/archivefixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// A PostgreSQL session whose capture stopped part-way, its times not whole milliseconds.
std::unique_ptr<SessionData> sessionOf(const QStringList& texts)
{
    auto data = archivetest::sessionOf(texts, Engine::PostgreSQL, 1.5);
    data->captureStatus = QStringLiteral("partial");
    return data;
}

QStringList texts(const QString& prefix, int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("SELECT %1 /* %2 */").arg(i).arg(prefix);
    return list;
}

} // namespace

class tst_ArchiveWorker : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    QThread* thread = nullptr;
    ArchiveWorker* worker = nullptr;
    // The worker's answers, told again on the test's thread: a QSignalSpy on the worker itself
    // would append on the worker's thread while the test reads it on its own.
    std::unique_ptr<ArchiveWorker> answers;
    int connections = 0;

    // A connection of the test's own on the archive, with `options`.
    [[nodiscard]] QSqlDatabase connection(const QString& options = QString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            QStringLiteral("QSQLITE"), QStringLiteral("worker-test-%1").arg(++connections));
        db.setDatabaseName(path);
        db.setConnectOptions(options.isEmpty() ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=0")
                                               : options);
        (void)db.open();
        return db;
    }
    [[nodiscard]] int count(const QString& sql)
    {
        QSqlDatabase db = connection();
        QSqlQuery query(db);
        const int n = query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
        query.finish();
        return n;
    }
    [[nodiscard]] int statementsOf(const QString& id)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM queries WHERE id='%1'").arg(id));
    }
    [[nodiscard]] ArchiveLocation location(const QString& options = QString()) const
    {
        return ArchiveLocation {path, options};
    }
    // Has the worker write `request` and waits for its answer; an empty result when none came.
    [[nodiscard]] ArchiveSaveResult saveOnWorker(const ArchiveSaveRequest& request)
    {
        QSignalSpy answered(answers.get(), &ArchiveWorker::saved);
        threadhandover::post(worker, [this, request] { worker->save(request); });
        if (!QTest::qWaitFor([&] { return answered.count() >= 1; }, 30000))
            return {};
        return answered.at(0).at(0).value<ArchiveSaveResult>();
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        path = dir->filePath(QStringLiteral("savedSessions"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("worker-test-create"));
            QString error;
            QVERIFY2(openSessionArchive(db, path, &error), qPrintable(error));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("worker-test-create"));
        thread = new QThread();
        worker = new ArchiveWorker();
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        answers = std::make_unique<ArchiveWorker>();
        connect(worker, &ArchiveWorker::saved, answers.get(), &ArchiveWorker::saved,
                Qt::QueuedConnection);
        connect(worker, &ArchiveWorker::sessionsRead, answers.get(), &ArchiveWorker::sessionsRead,
                Qt::QueuedConnection);
        connect(worker, &ArchiveWorker::changed, answers.get(), &ArchiveWorker::changed,
                Qt::QueuedConnection);
        thread->start();
    }

    void cleanup()
    {
        thread->quit();
        QVERIFY(thread->wait(60000));
        delete thread;
        thread = nullptr;
        worker = nullptr;
        answers.reset();
        for (const QString& name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
        dir.reset();
    }

    // The integrity check as the archive's check thread runs it: a sound archive passes, one
    // another program holds locked says so, and a check the closing program stops says it was
    // stopped rather than passing.
    void checkOutcomes_data()
    {
        QTest::addColumn<bool>("lockedByAnother");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("sound") << false << false << false << false;
        QTest::newRow("locked by another program") << true << false << true << false;
        QTest::newRow("stopped by the owner") << false << true << false << true;
    }
    void checkOutcomes()
    {
        QFETCH(bool, lockedByAnother);
        QFETCH(bool, cancel);
        QFETCH(bool, locked);
        QFETCH(bool, cancelled);
        {
            // Enough pages that the check runs for many of its cancel intervals.
            QSqlDatabase db = connection();
            QString error;
            QVERIFY2(saveArchivedSession(db, *sessionOf(texts(QStringLiteral("big"), 20000)),
                                         archiveSessionRow(QStringLiteral("0000001")), &error),
                     qPrintable(error));
        }
        QSqlDatabase other = connection();
        QSqlQuery lock(other);
        if (lockedByAnother)
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        const auto flag = std::make_shared<std::atomic<bool>>(cancel);
        ArchiveWorker checker(flag);
        QSignalSpy answered(&checker, &ArchiveWorker::checked);
        checker.check({5, location(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"))});
        if (lockedByAnother)
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(answered.count(), 1);
        const auto result = answered.at(0).at(0).value<ArchiveCheckResult>();
        QCOMPARE(result.number, quint64(5));
        QCOMPARE(result.verdict.locked, locked);
        QCOMPARE(result.verdict.cancelled, cancelled);
        QCOMPARE(result.verdict.damage.isEmpty(), !locked && !cancelled);
    }

    void saveOutcomes_data()
    {
        QTest::addColumn<QStringList>("archivedBefore");
        QTest::addColumn<QString>("options");
        QTest::addColumn<bool>("lockedByAnother");
        QTest::addColumn<QList<bool>>("saved");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("two new sessions")
            << QStringList() << QString() << false << QList<bool> {true, true} << QString();
        QTest::newRow("first already archived")
            << QStringList {QStringLiteral("0000001")} << QString() << false
            << QList<bool> {false, true} << QStringLiteral("UNIQUE|unique|constraint");
        QTest::newRow("archive opened read-only")
            << QStringList() << QStringLiteral("QSQLITE_OPEN_READONLY") << false
            << QList<bool> {false, false} << QStringLiteral("readonly|read-only");
        QTest::newRow("locked, no waiting")
            << QStringList() << QStringLiteral("QSQLITE_BUSY_TIMEOUT=0") << true
            << QList<bool> {false, false} << QStringLiteral("locked");
    }
    void saveOutcomes()
    {
        QFETCH(QStringList, archivedBefore);
        QFETCH(QString, options);
        QFETCH(bool, lockedByAnother);
        QFETCH(QList<bool>, saved);
        QFETCH(QString, refusal);
        QSqlDatabase before = connection();
        for (const QString& id : archivedBefore) {
            QString error;
            QVERIFY2(saveArchivedSession(before, *sessionOf(texts(QStringLiteral("old"), 1)),
                                         archiveSessionRow(id), &error),
                     qPrintable(error));
        }
        QSqlDatabase other = connection();
        QSqlQuery lock(other);
        if (lockedByAnother)
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        ArchiveSaveRequest request;
        request.number = 7;
        request.archive = location(options);
        request.sessions << archiveSessionCopy(
            *sessionOf(texts(QStringLiteral("a"), 3)),
            ArchivedSessionFields::fromRow(archiveSessionRow(QStringLiteral("0000001"))))
                         << archiveSessionCopy(*sessionOf(texts(QStringLiteral("b"), 2)),
                                               ArchivedSessionFields::fromRow(
                                                   archiveSessionRow(QStringLiteral("0000002"))));
        QSignalSpy answered(answers.get(), &ArchiveWorker::saved);
        threadhandover::post(worker, [this, request] { worker->save(request); });
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 30000);
        if (lockedByAnother)
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));

        const auto result = answered.at(0).at(0).value<ArchiveSaveResult>();
        QCOMPARE(result.number, quint64(7));
        QCOMPARE(result.outcomes.size(), 2);
        const QRegularExpression refused(refusal);
        const QList<int> sizes = {3, 2};
        for (int i = 0; i < 2; ++i) {
            const ArchiveSaveOutcome& outcome = result.outcomes.at(i);
            const QString id = archiveSessionRow(QStringLiteral("000000%1").arg(i + 1)).value(0);
            QCOMPARE(outcome.id, id);
            QCOMPARE(outcome.saved, saved.at(i));
            if (outcome.saved) {
                QVERIFY(outcome.error.isEmpty());
                QCOMPARE(statementsOf(id), sizes.at(i));
            } else {
                QVERIFY2(refused.match(outcome.error).hasMatch(), qPrintable(outcome.error));
                // Nothing of the refused session was written; an archived one is as it was.
                QCOMPARE(statementsOf(id), archivedBefore.contains(id) ? 1 : 0);
            }
        }
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM query_metadata")),
                 count(QStringLiteral("SELECT COUNT(*) FROM queries")));
    }

    // A session numbered before the program knew the archive's ids may carry one of them: the
    // save gives it an id that no row of the archive carries (above the ids given out so far, and
    // above every archived session's) instead of failing on the row's key.
    void takenIdIsSavedUnderAFreeOne_data()
    {
        QTest::addColumn<QString>("taken");
        QTest::addColumn<quint64>("floor");
        QTest::addColumn<QString>("savedId");
        QTest::newRow("id free") << QString() << quint64(0) << QStringLiteral("0000001");
        QTest::newRow("an archived session has it")
            << QStringLiteral("session") << quint64(0) << QStringLiteral("0000004");
        QTest::newRow("statement metadata left without its session has it")
            << QStringLiteral("metadata") << quint64(0) << QStringLiteral("0000002");
        QTest::newRow("ids given out above the archive's")
            << QStringLiteral("session") << quint64(9) << QStringLiteral("0000010");
    }
    void takenIdIsSavedUnderAFreeOne()
    {
        QFETCH(QString, taken);
        QFETCH(quint64, floor);
        QFETCH(QString, savedId);
        QSqlDatabase before = connection();
        if (taken == QLatin1String("session")) {
            for (const char* id : {"0000001", "0000003"}) {
                QString error;
                QVERIFY2(saveArchivedSession(before, *sessionOf(texts(QStringLiteral("old"), 1)),
                                             archiveSessionRow(QLatin1String(id)), &error),
                         qPrintable(error));
            }
        } else if (taken == QLatin1String("metadata")) {
            QVERIFY(QSqlQuery(before).exec(QStringLiteral(
                "INSERT INTO query_metadata (id,num,sqlstate,mode) VALUES ('0000001',1,'','')")));
        }
        const int rowsBefore = count(QStringLiteral("SELECT COUNT(*) FROM queries"));

        ArchiveSaveRequest request;
        request.number = 3;
        request.archive = location();
        request.freeIdOnConflict = true;
        request.idFloor = SessionId(floor);
        request.sessions << archiveSessionCopy(
            *sessionOf(texts(QStringLiteral("new"), 3)),
            ArchivedSessionFields::fromRow(archiveSessionRow(QStringLiteral("0000001"))));
        const ArchiveSaveResult result = saveOnWorker(request);
        QCOMPARE(result.outcomes.size(), 1);
        const ArchiveSaveOutcome& outcome = result.outcomes.at(0);
        QVERIFY2(outcome.saved, qPrintable(outcome.error));
        QCOMPARE(outcome.id, QStringLiteral("0000001"));
        QCOMPARE(outcome.savedId, savedId);
        QCOMPARE(statementsOf(savedId), 3);
        // What the archive held is as it was.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM queries")), rowsBefore + 3);
        if (taken == QLatin1String("session"))
            QCOMPARE(statementsOf(QStringLiteral("0000001")), 1);
    }

    // An archive of an older format is checked and upgraded before its opening answers, which
    // takes half a minute for a large one: its ids come first, so that no session numbered
    // meanwhile takes one of them.
    void olderArchiveReportsItsIdsBeforeItIsChecked()
    {
        QFile::remove(path);
        QVERIFY(archivetest::runScript(path, QStringLiteral("v3.sql")));
        QStringList order;
        std::vector<SessionId> early;
        connect(worker, &ArchiveWorker::idsRead, this, [&](const ArchiveOpenResult& result) {
            order << QStringLiteral("ids");
            early = result.ids;
        });
        connect(worker, &ArchiveWorker::opened, this,
                [&](const ArchiveOpenResult&) { order << QStringLiteral("opened"); });
        ArchiveOpenRequest request;
        request.number = 4;
        request.path = path;
        threadhandover::post(worker, [this, request] { worker->open(request); });
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
        QCOMPARE(order, (QStringList {QStringLiteral("ids"), QStringLiteral("opened")}));
        QCOMPARE(early, (std::vector<SessionId> {31, 32}));
    }
    void saveWaitsForAReaderToFinish()
    {
        // Another connection in the middle of a read: the save may not commit until it ends.
        QSqlDatabase reader = connection();
        QVERIFY(reader.transaction());
        QSqlQuery read(reader);
        QVERIFY(read.exec(QStringLiteral("SELECT COUNT(*) FROM sessions")) && read.next());

        ArchiveSaveRequest request;
        request.archive = location();
        request.sessions << archiveSessionCopy(
            *sessionOf(texts(QStringLiteral("a"), 50)),
            ArchivedSessionFields::fromRow(archiveSessionRow(QStringLiteral("0000003"))));
        QSignalSpy answered(answers.get(), &ArchiveWorker::saved);
        threadhandover::post(worker, [this, request] { worker->save(request); });
        // Goes with the test's locals, so a failure cannot leave it to fire on them later.
        QTimer release;
        release.setSingleShot(true);
        connect(&release, &QTimer::timeout, this, [&] {
            read.finish();
            (void)reader.commit();
        });
        release.start(100);
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 30000);
        const auto result = answered.at(0).at(0).value<ArchiveSaveResult>();
        QVERIFY2(result.outcomes.value(0).saved, qPrintable(result.outcomes.value(0).error));
        QCOMPARE(statementsOf(QStringLiteral("0000003")), 50);
    }

    void readAnswersInTheOrderAskedFor()
    {
        const auto original = sessionOf(texts(QStringLiteral("a"), 5));
        original->dbName = QStringLiteral("shop");
        ArchiveSaveRequest save;
        save.archive = location();
        save.sessions << archiveSessionCopy(
            *original,
            ArchivedSessionFields::fromRow(archiveSessionRow(QStringLiteral("0000004"))));
        ArchiveReadRequest read;
        read.number = 9;
        read.archive = location();
        read.ids = {QStringLiteral("0000004"), QStringLiteral("0000099")};
        QSignalSpy saved(answers.get(), &ArchiveWorker::saved);
        QSignalSpy answered(answers.get(), &ArchiveWorker::sessionsRead);
        // Asked for at once: the read comes after the save and finds what it wrote.
        threadhandover::post(worker, [this, save] { worker->save(save); });
        threadhandover::post(worker, [this, read] { worker->read(read); });
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 30000);
        QCOMPARE(saved.count(), 1);

        const auto result = answered.at(0).at(0).value<ArchiveReadResult>();
        QCOMPARE(result.number, quint64(9));
        QCOMPARE(result.outcomes.size(), 2);
        const ArchiveReadOutcome& found = result.outcomes.at(0);
        QCOMPARE(found.id, QStringLiteral("0000004"));
        QVERIFY2(found.content, qPrintable(found.error));
        const std::unique_ptr<SessionData> rebuilt = sessionFromArchive(std::move(*found.content));
        QCOMPARE(rebuilt->id, 4u);
        QCOMPARE(rebuilt->dbType, Engine::PostgreSQL);
        QCOMPARE(rebuilt->captureStatus, QStringLiteral("partial"));
        QCOMPARE(rebuilt->dbName, QStringLiteral("shop"));
        QCOMPARE(rebuilt->queries.size(), original->queries.size());
        QCOMPARE(archivetest::statementDifference(*original, *rebuilt), QString());
        const ArchiveReadOutcome& missing = result.outcomes.at(1);
        QCOMPARE(missing.id, QStringLiteral("0000099"));
        QVERIFY(!missing.content);
        QCOMPARE(missing.error, QStringLiteral("No archived session 0000099"));
    }

    // In rollback mode a read waited for any writer's exclusive lock: reopening a session waited
    // for a save being committed. The writer puts the archive into WAL mode, and a read, on a
    // read-only connection of its own, answers while another connection is in the middle of
    // writing.
    void readAnswersPastAWriter()
    {
        const auto original = sessionOf(texts(QStringLiteral("a"), 3));
        ArchiveSaveRequest save;
        save.archive = location();
        save.sessions << archiveSessionCopy(
            *original,
            ArchivedSessionFields::fromRow(archiveSessionRow(QStringLiteral("0000004"))));
        QVERIFY(saveOnWorker(save).outcomes.value(0).saved);
        QCOMPARE(archivetest::journalVersion(path), 2);

        QSqlDatabase other = connection();
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QVERIFY(lock.exec(QStringLiteral("INSERT INTO sessions (id) VALUES ('0000009')")));
        ArchiveWorker reader;
        QSignalSpy answered(&reader, &ArchiveWorker::sessionsRead);
        reader.read({3, location(), {QStringLiteral("0000004")}});
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(answered.count(), 1);
        const auto result = answered.at(0).at(0).value<ArchiveReadResult>();
        QCOMPARE(result.outcomes.size(), 1);
        QVERIFY2(result.outcomes.at(0).content, qPrintable(result.outcomes.at(0).error));
        QCOMPARE(result.outcomes.at(0).content->queries.size(), original->queries.size());
    }

    void changeOutcomes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("options");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("comment");
        const QString none;
        const int comment = int(ArchiveChangeRequest::Kind::Comment);
        const int remove = int(ArchiveChangeRequest::Kind::Delete);
        const int clear = int(ArchiveChangeRequest::Kind::Clear);
        QTest::newRow("comment") << comment << QStringList {QStringLiteral("0000001")} << none
                                 << true
                                 << QStringList {QStringLiteral("0000001"),
                                                 QStringLiteral("0000002")}
                                 << QStringLiteral("it's slow");
        QTest::newRow("comment of a session not archived")
            << comment << QStringList {QStringLiteral("0000009")} << none << false
            << QStringList {QStringLiteral("0000001"), QStringLiteral("0000002")} << none;
        QTest::newRow("delete one") << remove << QStringList {QStringLiteral("0000002")} << none
                                    << true << QStringList {QStringLiteral("0000001")} << none;
        QTest::newRow("delete with one not archived: none goes")
            << remove << QStringList {QStringLiteral("0000001"), QStringLiteral("0000009")} << none
            << false << QStringList {QStringLiteral("0000001"), QStringLiteral("0000002")} << none;
        QTest::newRow("clear") << clear << QStringList() << none << true << QStringList() << none;
        QTest::newRow("clear, archive opened read-only")
            << clear << QStringList() << QStringLiteral("QSQLITE_OPEN_READONLY") << false
            << QStringList {QStringLiteral("0000001"), QStringLiteral("0000002")} << none;
    }
    void changeOutcomes()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, ids);
        QFETCH(QString, options);
        QFETCH(bool, done);
        QFETCH(QStringList, left);
        QFETCH(QString, comment);
        {
            QSqlDatabase db = connection();
            for (const char* id : {"0000001", "0000002"}) {
                QString error;
                QVERIFY2(saveArchivedSession(db, *sessionOf(texts(QLatin1String(id), 2)),
                                             archiveSessionRow(QLatin1String(id)), &error),
                         qPrintable(error));
            }
        }
        ArchiveChangeRequest request;
        request.number = 5;
        request.archive = location(options);
        request.kind = ArchiveChangeRequest::Kind(kind);
        request.ids = ids;
        request.comment = comment;
        QSignalSpy answered(answers.get(), &ArchiveWorker::changed);
        threadhandover::post(worker, [this, request] { worker->change(request); });
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 30000);
        const auto result = answered.at(0).at(0).value<ArchiveChangeResult>();
        QCOMPARE(result.number, quint64(5));
        QCOMPARE(int(result.kind), kind);
        QCOMPARE(result.ids, ids);
        QCOMPARE(result.done, done);
        QCOMPARE(result.error.isEmpty(), done);

        QStringList archived;
        QSqlDatabase db = connection();
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT id, comment FROM sessions ORDER BY id")));
        while (query.next()) {
            archived << query.value(0).toString();
            if (done && !comment.isEmpty() && query.value(0).toString() == ids.value(0))
                QCOMPARE(query.value(1).toString(), comment);
        }
        QCOMPARE(archived, left);
        for (const char* id : {"0000001", "0000002"})
            QCOMPARE(statementsOf(QLatin1String(id)), left.contains(QLatin1String(id)) ? 2 : 0);
    }
};

QTEST_GUILESS_MAIN(tst_ArchiveWorker)
#include "tst_archiveworker.moc"
