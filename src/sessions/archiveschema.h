// The archive's tables: how the shape of an existing file is read, and what brings a file of an
// older format to the current one. Only the archive's own files include this.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace archivesql {

// The tables of the format, created exactly so. Older files lack the `error` columns and may lack
// `system`; the metadata tables came last and are created IF NOT EXISTS.
extern const QString kCreateSystem;
extern const QString kCreateSessions;
extern const QString kCreateQueries;

// What an existing file holds, read before anything is written.
struct ArchiveShape
{
    bool hasSystem = false;
    bool hasSessions = false;
    bool hasQueries = false;
    bool sessionsHasError = false;
    bool queriesHasError = false;
    bool hasVersionRow = false;
    QString version;
    // Both metadata tables and both triggers exist.
    bool hasMetadata = false;
    // session_metadata has its count of statements not kept (kNotKeptColumn).
    bool metadataHasNotKept = false;
    // The file could not be read because another program holds a lock on it.
    bool locked = false;
};

// Reads the shape of the open file. Returns an empty text when it is an archive (or a database
// without tables), else the reason it is not.
[[nodiscard]] QString readShape(QSqlDatabase& db, ArchiveShape* shape);
// Brings a file of a known version to the current format in one transaction (see
// upgradeStatements in the source); true when nothing needed doing.
[[nodiscard]] bool upgradeArchive(QSqlDatabase& db, const ArchiveShape& shape, QString* error);
// Opening writes into a file of this shape (a missing column, table, version or metadata).
[[nodiscard]] bool needsUpgrade(const ArchiveShape& shape);

} // namespace archivesql
