// libFuzzer target for the readers of statement text: the editor's splitters, the check of what
// may run without the user asking and the EXPLAIN guard, all built on one lexer per dialect. The
// first byte picks the dialect (odd: PostgreSQL), the rest is the text in UTF-8; the texts in
// tests/data/sql are the seed corpus.
//
// Whatever the text, nothing may crash or take more than linear time, and the readers must hold
// to one reading of it:
// - the lexer's readings of a dialect (the server's by its settings, the editor splitter's) end
//   quotes, comments and statements at the same units wherever the text holds none of the units
//   that its reading fields are about: backslashes; for PostgreSQL also "$", an apostrophe right
//   after an E and non-ASCII units;
// - a text that the check clears is one statement to the EXPLAIN guard;
// - MySQL/MariaDB: it is one statement to the editor's splitter (which sends each piece on its
//   own), the text that the check read: trimmed and without its final ";";
// - PostgreSQL: so it is to the editor's splitter too (with its final ";" when that stands in a
//   comment), unless the text holds what that splitter
//   reads by rules of its own (the server reads the whole text unsplit, so only EXPLAIN sees the
//   pieces, and the check reads each of them again).
#include "sqlrun/mysqlstatements.h"
#include "sqlrun/postgresstatements.h"
#include "sqlrun/readonlystatement.h"
#include "sqlrun/sqllexer.h"

#include <QList>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// Where a reading ends quotes, comments and statements: its quoted text, comments and ";" of code,
// as kind and units. Names, numbers and other symbols are left out: the editor's PostgreSQL
// splitter cuts numbers apart, which changes no end.
template<typename Lexer, typename Reading>
QList<SqlToken> ends(QStringView sql, Reading reading)
{
    QList<SqlToken> read;
    Lexer lexer(sql, reading);
    SqlToken token;
    while (lexer.next(token)) {
        if (token.kind == SqlTokenKind::Word
            || (token.kind == SqlTokenKind::Symbol && sql[token.start] != u';'))
            continue;
        token.doubtful = false;
        read.append(token);
    }
    return read;
}

template<typename Lexer, typename Readings, typename Reading>
void checkSameEnds(QStringView sql, const Readings& readings, Reading editor)
{
    const QList<SqlToken> expected = ends<Lexer>(sql, editor);
    for (const auto reading : readings) {
        const QList<SqlToken> read = ends<Lexer>(sql, reading);
        if (read.size() != expected.size())
            __builtin_trap();
        for (qsizetype i = 0; i < read.size(); ++i) {
            if (read[i].kind != expected[i].kind || read[i].start != expected[i].start
                || read[i].end != expected[i].end || read[i].unclosed != expected[i].unclosed)
                __builtin_trap();
        }
    }
}

// Where the editor's PostgreSQL splitter reads by rules of its own.
bool holdsEditorOnlyRules(const QString& sql)
{
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const char16_t c = sql.at(i).unicode();
        if (c >= 0x80 || c == u'$')
            return true;
        if (c == u'\'' && i > 0 && (sql.at(i - 1) == u'E' || sql.at(i - 1) == u'e'))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Engine engine = (data[0] & 1) != 0 ? Engine::PostgreSQL : Engine::MariaDB;
    const QString sql
        = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    const QStringList mysqlPieces = splitMysqlStatements(sql);
    QString masked;
    const QStringList postgresPieces = splitPostgresStatements(sql, &masked);
    if (masked.size() != sql.size())
        __builtin_trap();
    (void)postgresUsesClientCopy(sql);
    if (!sql.contains(u'\\')) {
        checkSameEnds<MysqlLexer>(sql, kMysqlServerReadings, kMysqlEditorReading);
        if (!holdsEditorOnlyRules(sql))
            checkSameEnds<PostgresLexer>(sql, kPostgresServerReadings, kPostgresEditorReading);
    }
    const bool several = mayHoldSeveralStatements(sql, engine);
    if (!isReadOnlyStatement(sql, engine))
        return 0;

    if (several)
        __builtin_trap();
    const QString statement = mysqlSentText(sql);
    if (engine == Engine::PostgreSQL) {
        // The one statement keeps a final ";" that stands in a comment.
        if (!holdsEditorOnlyRules(sql) && postgresPieces != QStringList {statement}
            && postgresPieces != QStringList {sql.trimmed()})
            __builtin_trap();
    } else if (mysqlPieces != QStringList {statement}) {
        __builtin_trap();
    }
    return 0;
}
