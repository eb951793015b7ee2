#pragma once

#include <QByteArray>

// The character-set name ("latin1", "sjis", "utf8mb4", ...) of a MySQL/MariaDB collation id as a
// client names it in its handshake response; empty for an id no server defines.
QByteArray mysqlCharsetName(quint8 collationId);
