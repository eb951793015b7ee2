#include "sessions/archiveworker.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// Adds the request's busy timeout unless the options name one of their own.
QString withBusyTimeout(const QString& options, int timeoutMs)
{
    if (options.contains(QLatin1String("QSQLITE_BUSY_TIMEOUT")))
        return options;
    const QString timeout = QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(timeoutMs);
    return options.isEmpty() ? timeout : options + QLatin1Char(';') + timeout;
}

// Runs `work` on a connection to the archive opened for it alone, or hands it the driver's text
// of why the archive did not open; the connection is closed and removed before it returns.
template<typename Work>
void withArchive(const QString& name, const ArchiveLocation& archive, Work work)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(archive.path);
        db.setConnectOptions(withBusyTimeout(archive.connectOptions, archive.busyTimeoutMs));
        const bool open = db.open();
        work(db, open ? QString() : db.lastError().text());
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// withArchive on a read-only connection: reading never writes into the file.
template<typename Work>
void withReadOnlyArchive(const QString& name, ArchiveLocation archive, Work work)
{
    archive.connectOptions = archiveReadOnlyOptions(archive.connectOptions);
    withArchive(name, archive, std::move(work));
}

} // namespace

ArchiveWorker::ArchiveWorker(std::shared_ptr<const std::atomic<bool>> cancel)
    : connectionName(QStringLiteral("archive-worker-")
                     + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      cancel(std::move(cancel))
{
    qRegisterMetaType<ArchiveSaveRequest>();
    qRegisterMetaType<ArchiveSaveResult>();
    qRegisterMetaType<ArchiveReadRequest>();
    qRegisterMetaType<ArchiveReadResult>();
    qRegisterMetaType<ArchiveChangeRequest>();
    qRegisterMetaType<ArchiveChangeResult>();
    qRegisterMetaType<ArchiveCheckRequest>();
    qRegisterMetaType<ArchiveCheckResult>();
    qRegisterMetaType<ArchiveOpenRequest>();
    qRegisterMetaType<ArchiveOpenResult>();
    qRegisterMetaType<ArchiveListRequest>();
    qRegisterMetaType<ArchiveListResult>();
    qRegisterMetaType<ArchiveTextsRequest>();
    qRegisterMetaType<ArchiveTextsResult>();
}

void ArchiveWorker::save(const ArchiveSaveRequest& request)
{
    ArchiveSaveResult result;
    result.number = request.number;
    withArchive(connectionName, request.archive, [&](QSqlDatabase& db, const QString& openError) {
        // In rollback mode (a file that could not take WAL mode) dirty pages stay in memory until
        // the commit instead of spilling into the file midway, which would take the exclusive
        // lock early and shut readers out for the rest of a long transaction. In WAL mode a spill
        // goes to the -wal file, which readers do not wait for.
        if (openError.isEmpty() && !useArchiveWal(db)) {
            QSqlQuery pragma(db);
            (void)pragma.exec(QStringLiteral("PRAGMA cache_spill=OFF"));
        }
        for (const ArchiveSessionCopy& session : request.sessions) {
            ArchiveSaveOutcome outcome;
            outcome.id = outcome.savedId = session.fields.id;
            if (!openError.isEmpty()) {
                outcome.error = openError;
            } else {
                outcome.saved = saveArchivedSession(db, session, &outcome.error);
                // Refused on the key of a row already there, not for the file's sake.
                if (!outcome.saved && request.freeIdOnConflict
                    && archiveHoldsId(db, session.fields.id)) {
                    if (const SessionId free = freeArchiveId(db, request.idFloor); free != 0) {
                        ArchiveSessionCopy moved = session;
                        moved.fields.id = sessionIdText(free);
                        outcome.saved = saveArchivedSession(db, moved, &outcome.error);
                        if (outcome.saved)
                            outcome.savedId = moved.fields.id;
                    }
                }
            }
            result.outcomes.append(outcome);
        }
    });
    emit saved(result);
}

void ArchiveWorker::read(const ArchiveReadRequest& request)
{
    // Queued before the owner stopped the thread: nobody waits for the answer.
    if (cancelled())
        return;
    ArchiveReadResult result;
    result.number = request.number;
    withReadOnlyArchive(
        connectionName, request.archive, [&](QSqlDatabase& db, const QString& openError) {
            for (const QString& id : request.ids) {
                ArchiveReadOutcome outcome;
                outcome.id = id;
                auto content = std::make_shared<ArchivedSessionContent>();
                if (!openError.isEmpty())
                    outcome.error = openError;
                else if (readArchivedSessionContent(db, id, content.get(), &outcome.error))
                    outcome.content = std::move(content);
                result.outcomes.append(outcome);
            }
        });
    emit sessionsRead(result);
}

void ArchiveWorker::change(const ArchiveChangeRequest& request)
{
    ArchiveChangeResult result;
    result.number = request.number;
    result.kind = request.kind;
    result.ids = request.ids;
    result.comment = request.comment;
    withArchive(connectionName, request.archive, [&](QSqlDatabase& db, const QString& openError) {
        if (!openError.isEmpty()) {
            result.error = openError;
            return;
        }
        (void)useArchiveWal(db);
        switch (request.kind) {
        case ArchiveChangeRequest::Kind::Comment:
            result.done
                = setArchivedComment(db, request.ids.value(0), request.comment, &result.error);
            break;
        case ArchiveChangeRequest::Kind::Delete:
            result.done = deleteArchivedSessions(db, request.ids, &result.error);
            break;
        case ArchiveChangeRequest::Kind::Clear:
            result.done = clearArchivedSessions(db, &result.error);
            break;
        }
    });
    emit changed(result);
}

void ArchiveWorker::check(const ArchiveCheckRequest& request)
{
    ArchiveCheckResult result;
    result.number = request.number;
    withReadOnlyArchive(connectionName, request.archive,
                        [&](QSqlDatabase& db, const QString& openError) {
                            if (!openError.isEmpty())
                                result.verdict.damage = openError;
                            else
                                result.verdict = checkSessionArchive(db, cancel.get());
                        });
    emit checked(result);
}

void ArchiveWorker::open(const ArchiveOpenRequest& request)
{
    ArchiveOpenResult result;
    result.number = request.number;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setConnectOptions(withBusyTimeout(QString(), request.busyTimeoutMs));
        QString error;
        // The check of an existing archive reads every page of it, half a minute for a large
        // file that is not in the page cache: check() runs it on a thread of its own.
        const auto idsFound = [this, &request](const std::vector<SessionId>& ids) {
            ArchiveOpenResult early;
            early.number = request.number;
            early.state = ArchiveState::Opening;
            early.ids = ids;
            emit idsRead(early);
        };
        if (openSessionArchive(db, request.path, &error, &result.state, ArchiveCheck::Later,
                               &result.failure, idsFound))
            result.ids = archivedSessionIds(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    emit opened(result);
}

void ArchiveWorker::list(const ArchiveListRequest& request)
{
    ArchiveListResult result;
    result.number = request.number;
    withReadOnlyArchive(
        connectionName, request.archive, [&](QSqlDatabase& db, const QString& openError) {
            if (!openError.isEmpty())
                result.error = openError;
            else
                result.listed = readArchivedSessions(db, &result.rows, &result.error);
        });
    if (!result.listed)
        result.rows.clear();
    emit listed(result);
}

void ArchiveWorker::readTexts(const ArchiveTextsRequest& request)
{
    if (cancelled())
        return;
    ArchiveTextsResult result;
    result.number = request.number;
    result.ids = request.ids;
    withReadOnlyArchive(
        connectionName, request.archive, [&](QSqlDatabase& db, const QString& openError) {
            for (const QString& id : request.ids) {
                QStringList texts;
                QString error = openError;
                if (error.isEmpty() && readArchivedStatementTexts(db, id, &texts, &error)) {
                    result.texts << texts;
                    continue;
                }
                result.failedId = id;
                result.error = error;
                result.texts.clear();
                return;
            }
        });
    emit textsRead(result);
}

void ArchiveWorker::leaveWal(const ArchiveLocation& archive)
{
    withArchive(connectionName, archive, [](QSqlDatabase& db, const QString& openError) {
        // Another program that still has the file open keeps it in WAL mode, which opens as well.
        if (openError.isEmpty())
            (void)leaveArchiveWal(db);
    });
}
