// libFuzzer target for the readers of statement text: the editor's splitters, the check of what
// may run without the user asking and the EXPLAIN guard, all built on one lexer per dialect. The
// first byte picks the dialect (odd: PostgreSQL), the rest is the text in UTF-8; the texts in
// tests/data/sql are the seed corpus.
//
// Whatever the text, nothing may crash or take more than linear time, and the readers must hold
// to one reading of it:
// - a text that the check clears is one statement to the EXPLAIN guard;
// - it is cleared again without its final ";", read as the same tokens in every reading of the
//   server's that the check made;
// - MySQL/MariaDB: the editor's splitter (which sends each piece on its own) makes it exactly
//   that one statement;
// - PostgreSQL: so does the editor's splitter unless the text holds what that splitter reads by
//   rules of its own (a "$", an apostrophe right after an E, a non-ASCII unit).
#include "sqlrun/mysqlstatements.h"
#include "sqlrun/postgresstatements.h"
#include "sqlrun/readonlystatement.h"
#include "sqlrun/sqllexer.h"

#include <QList>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

struct ReadToken
{
    SqlTokenKind kind;
    QStringView text;
    bool operator==(const ReadToken&) const = default;
};

template<typename Lexer, typename Reading>
QList<ReadToken> tokens(QStringView sql, Reading reading)
{
    QList<ReadToken> read;
    Lexer lexer(sql, reading);
    SqlToken token;
    while (lexer.next(token))
        read.append({token.kind, sql.sliced(token.start, token.end - token.start)});
    return read;
}

// The tokens of the text without a final ";" token.
template<typename Lexer, typename Reading>
QList<ReadToken> statementTokens(QStringView sql, Reading reading)
{
    QList<ReadToken> read = tokens<Lexer>(sql, reading);
    if (!read.isEmpty() && read.last().kind == SqlTokenKind::Symbol && read.last().text == u";")
        read.removeLast();
    return read;
}

template<typename Lexer, typename Readings>
void checkSameTokens(QStringView sql, QStringView statement, const Readings& readings)
{
    for (const auto reading : readings) {
        if (statementTokens<Lexer>(sql, reading) != tokens<Lexer>(statement, reading))
            __builtin_trap();
    }
}

// The text the check read, as the editor would send it: trimmed, without its final ";".
QString statementOf(const QString& sql)
{
    QString whole = sql.trimmed();
    if (whole.endsWith(u';')) {
        whole.chop(1);
        whole = whole.trimmed();
    }
    return whole;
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
    const bool several = mayHoldSeveralStatements(sql, engine);
    if (!isReadOnlyStatement(sql, engine))
        return 0;

    const QString statement = statementOf(sql);
    if (several || !isReadOnlyStatement(statement, engine))
        __builtin_trap();
    if (engine == Engine::PostgreSQL) {
        checkSameTokens<PostgresLexer>(sql, statement, kPostgresServerReadings);
        if (!holdsEditorOnlyRules(sql) && postgresPieces != QStringList {statement})
            __builtin_trap();
    } else {
        checkSameTokens<MysqlLexer>(sql, statement, kMysqlServerReadings);
        if (mysqlPieces != QStringList {statement})
            __builtin_trap();
    }
    return 0;
}
