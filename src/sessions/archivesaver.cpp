#include "sessions/archivesaver.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// Adds the worker's busy timeout unless the options name one of their own.
QString withBusyTimeout(const QString& options)
{
    if (options.contains(QLatin1String("QSQLITE_BUSY_TIMEOUT")))
        return options;
    const QString timeout
        = QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(kArchiveSaveBusyTimeoutMs);
    return options.isEmpty() ? timeout : options + QLatin1Char(';') + timeout;
}

} // namespace

ArchiveSaver::ArchiveSaver()
    : connectionName(QStringLiteral("archive-saver-")
                     + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    qRegisterMetaType<ArchiveSaveRequest>();
    qRegisterMetaType<ArchiveSaveResult>();
}

void ArchiveSaver::save(const ArchiveSaveRequest& request)
{
    ArchiveSaveResult result;
    result.number = request.number;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(request.path);
        db.setConnectOptions(withBusyTimeout(request.connectOptions));
        const bool open = db.open();
        if (open) {
            // Dirty pages stay in memory until the commit instead of spilling into the file
            // midway, which would take the exclusive lock early and shut readers out (the panel
            // on the GUI thread) for the rest of a long transaction.
            QSqlQuery pragma(db);
            (void)pragma.exec(QStringLiteral("PRAGMA cache_spill=OFF"));
        }
        const QString openError = open ? QString() : db.lastError().text();
        for (const ArchiveSessionCopy& session : request.sessions) {
            ArchiveSaveOutcome outcome;
            outcome.id = session.sessionRow.value(0);
            if (open)
                outcome.saved = saveArchivedSession(db, session, &outcome.error);
            else
                outcome.error = openError;
            result.outcomes.append(outcome);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    emit saved(result);
}
