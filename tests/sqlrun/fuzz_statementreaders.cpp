// libFuzzer target for the readers of statement text: the editor's splitters, the check of what
// may run without the user asking and the EXPLAIN guard, all built on one lexer per dialect. The
// first byte picks the dialect (odd: PostgreSQL), the rest is the text in UTF-8; the texts in
// tests/data/sql are the seed corpus.
//
// Whatever the text, nothing may crash or take more than linear time, and the readers must hold
// to one reading of it. A text that the check clears
// - is one statement to the EXPLAIN guard;
// - MySQL/MariaDB: is one statement to the editor's splitter (which sends each piece on its own),
//   the text that the check read: trimmed, without its final ";", and cleared again as it stands;
// - PostgreSQL: is that one statement to the editor's splitter too, unless the text holds what
//   that splitter reads by rules of its own: a "$", an apostrophe right after an E, a non-ASCII
//   unit (the server reads the whole text unsplit, so only EXPLAIN sees the pieces, and the check
//   reads each of them again).
#include "sqlrun/mysqlstatements.h"
#include "sqlrun/postgresstatements.h"
#include "sqlrun/readonlystatement.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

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

    if (several)
        __builtin_trap();
    const QString statement = statementOf(sql);
    if (engine == Engine::PostgreSQL) {
        if (!holdsEditorOnlyRules(sql) && postgresPieces != QStringList {statement})
            __builtin_trap();
    } else if (mysqlPieces != QStringList {statement} || !isReadOnlyStatement(statement, engine)) {
        __builtin_trap();
    }
    return 0;
}
