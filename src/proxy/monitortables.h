#pragma once

#include "sessions/monitorsnapshot.h"

class MngrSessions;
class QStandardItem;
class QString;
class languageEngine;

// The one writer of the database monitor's tables: the registry owns their models and the monitor
// tab shows them; every accepted monitor snapshot, of either engine, is written here.
//
// MySQL/MariaDB: the commands and the process list show the last snapshot only (an unavailable
// one leaves them empty); the TOPs of process-list statements, of open tables and of their
// databases count over every snapshot and keep their counts through an unavailable one.
// PostgreSQL: the process list, the most changed tables and the databases are written anew from
// every snapshot, ranked in its order (an unavailable one leaves them empty); the commands and
// the statement TOP belong to MySQL/MariaDB and are not touched.
class MonitorTables
{
public:
    // language gives the text shown for a statement the server hides from the monitoring user.
    MonitorTables(MngrSessions* registry, const languageEngine* language);

    void apply(const MonitorSnapshot& snapshot);
    // Another server is monitored from now on (the profile changed): nothing the previous one
    // counted stays in the TOPs of statements, tables and databases or in the commands. The
    // process list is written anew by the next snapshot.
    void clear();

private:
    void applyMysql(bool available, const MysqlMonitorBody& body);
    void applyPostgres(bool available, const PgMonitorBody& body);
    // A process list's statement cell: highlighted, sorting by its plain text.
    [[nodiscard]] QStandardItem* statementCell(const QString& statement) const;

    MngrSessions* registry;
    const languageEngine* language;
};
