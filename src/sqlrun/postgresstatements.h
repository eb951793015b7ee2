#pragma once

#include <QString>
#include <QStringList>

// Cuts PostgreSQL statement text at the semicolons outside comments ("--" and nested "/* */"),
// string literals (with E'' escape strings), quoted identifiers and dollar-quoted bodies ($$ or
// $tag$, tags case-sensitive). Each statement is trimmed and keeps its comments; statements
// without content are dropped. When masked is given it receives the text with every unit inside
// comments and quoted text replaced by a space: same length, every ";" of code at its own index.
[[nodiscard]] QStringList splitPostgresStatements(const QString& sql, QString* masked);

// True when the text holds, outside comments and literals, a COPY from STDIN or to STDOUT at its
// start or right after a ";": such a copy needs a client that streams data, which we are not.
[[nodiscard]] bool postgresUsesClientCopy(const QString& sql);
