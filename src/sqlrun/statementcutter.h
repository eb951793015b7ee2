#pragma once

#include "sqlrun/sqllexer.h"

#include <QString>
#include <QStringList>

// The walk both dialects' statement splitters share. A splitter reads its dialect's tokens; this
// collects the statements between the semicolons of code, each trimmed, dropping those in which
// nothing but white space and comments stands.
class StatementCutter
{
public:
    explicit StatementCutter(const QString& sql) : sql(sql) { }

    // Something besides white space and comments stands in the current statement.
    void markContent() { content = true; }
    // The ";" of code at index i ends the current statement.
    void cutAt(qsizetype i)
    {
        if (content)
            statements.append(sql.mid(start, i - start).trimmed());
        start = i + 1;
        content = false;
    }
    // Takes the next token: a ";" of code ends the statement, a comment is no content (an
    // executable one is), and nor is a token of nothing but white space (a run of non-ASCII
    // spaces, which a server may read as a name, has always been white space to the splitters).
    void take(const SqlToken& token)
    {
        if (token.kind == SqlTokenKind::Comment)
            return;
        if (token.kind == SqlTokenKind::Symbol && sql.at(token.start) == u';') {
            cutAt(token.start);
            return;
        }
        for (qsizetype i = token.start; !content && i < token.end; ++i)
            content = !sql.at(i).isSpace();
    }
    // The statements, the last one (with no ";" after it) included.
    [[nodiscard]] QStringList finish()
    {
        if (content)
            statements.append(sql.mid(start).trimmed());
        content = false;
        return std::move(statements);
    }

private:
    const QString& sql;
    QStringList statements;
    qsizetype start = 0;
    bool content = false;
};
