#pragma once

#include <QString>
#include <QStringList>

// The walk both dialects' statement splitters share. A splitter knows its dialect's quotes and
// comments; this collects the statements between the semicolons of code, each trimmed, dropping
// those in which nothing but white space and comments stands.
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

// Calls scan(i, c, n) for the units of sql from the first on, c the unit at index i and n the
// one after it (a null QChar after the last); scan returns how many units it took, at least 1,
// and the walk goes on after them.
template<typename Scan>
void scanUnits(const QString& sql, Scan scan)
{
    const qsizetype size = sql.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar n = i + 1 < size ? sql.at(i + 1) : QChar();
        i += scan(i, sql.at(i), n);
    }
}
