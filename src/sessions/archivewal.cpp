// The archive's journal: WAL mode while the program writes into it, rollback mode at rest (see
// useArchiveWal in sessions/sessionarchive.h).
#include "sessions/sessionarchive.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// The journal mode a journal_mode pragma answered, in lower case; empty when it failed.
QString journalMode(QSqlDatabase& db, const QString& pragma)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(pragma) || !query.next())
        return {};
    return query.value(0).toString().toLower();
}

} // namespace

bool useArchiveWal(QSqlDatabase& db)
{
    return journalMode(db, QStringLiteral("PRAGMA journal_mode=WAL")) == QLatin1String("wal");
}

bool leaveArchiveWal(QSqlDatabase& db)
{
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // The program is closing: another program's lock is not waited for.
    if (!query.exec(QStringLiteral("PRAGMA busy_timeout=0")))
        return false;
    // A connection learns that another one put the file into WAL mode only when it next reads
    // the file; until then it takes the file for one in rollback mode and the pragma below does
    // nothing.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")))
        return false;
    query.finish();
    return journalMode(db, QStringLiteral("PRAGMA journal_mode=DELETE")) == QLatin1String("delete");
}
