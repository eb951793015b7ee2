#pragma once

#include "settings/settings.h"

#include <QString>

// Whether a statement text only reads, so that the program may send it to the server without the
// user asking (a statement opened from a capture runs at once only then).
//
// True exactly for one statement that, after leading comments and opening parentheses, is
//   - SELECT, VALUES or TABLE without INTO, a locking clause (FOR UPDATE, FOR SHARE, FOR NO KEY
//     UPDATE, FOR KEY SHARE, LOCK IN SHARE MODE) or the words INSERT, UPDATE, DELETE or MERGE
//     anywhere in it;
//   - WITH ... whose main statement is such a SELECT, VALUES or TABLE (so a data-modifying
//     PostgreSQL CTE, or MySQL's WITH ... UPDATE, is not);
//   - SHOW;
//   - EXPLAIN, DESCRIBE or DESC without the word ANALYZE (or ANALYSE) in it.
// Functions called by a SELECT are not looked into. A semicolon may end the text, followed by
// white space only. Everything else is false, and so is every text the check cannot read with
// certainty: an unclosed quote or comment, a MySQL executable comment ("/*!", "/*M!"), a NUL, a
// text that reads differently with and without backslash escapes in strings (the server's
// settings decide which), a doubtful token of the lexer (a MySQL "--" before a non-ASCII space or
// a control character, a MySQL line comment ended by a lone carriage return), and for
// MySQL/MariaDB a text that the editor's statement splitter (which sends each piece on its own)
// would cut into more than one statement.
//
// The text is read with the engine's shared lexer (sqlrun/sqllexer.h) in each reading the
// server's settings allow; for MySQL/MariaDB as the editor sends it: trimmed of every space and
// of its final ";". Linear in the length of the text.
[[nodiscard]] bool isReadOnlyStatement(const QString& sql, Engine engine);

// A MySQL/MariaDB text as the editor sends each piece of its splitter: trimmed and without the
// ";" that ends it. That is the text the server reads, and the one the two checks here read.
[[nodiscard]] QString mysqlSentText(const QString& sql);

// Whether the server may take the text for more than one statement (MySQL/MariaDB texts read as
// the editor sends them, like the check above): a ";" stands in it before
// something other than white space and further ";", and some reading the server's settings allow
// takes it for code, or the text cannot be read with certainty (as for the check above). Without
// such a ";", a text is one statement however it is read.
[[nodiscard]] bool mayHoldSeveralStatements(const QString& sql, Engine engine);
