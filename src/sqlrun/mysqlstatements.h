#pragma once

#include <QString>
#include <QStringList>

// Cuts MySQL/MariaDB script text into statements at the semicolons that stand outside quotes and
// comments. A lexical scan, not a parse: it knows the dialect's quotes (apostrophe, double quote,
// backquote, each with backslash escapes and doubling), its comments ("#", "-- " and "/* */", not
// nested) and its executable comments ("/*!" and "/*M!"), which count as statements of their own.
// Each statement is trimmed and keeps its comments; pieces without content are dropped.
[[nodiscard]] QStringList splitMysqlStatements(const QString& sql);
