#include "sqlrun/mysqlstatements.h"

QStringList splitMysqlStatements(const QString& sql)
{
    QStringList statements;
    const qsizetype size = sql.size();
    qsizetype start = 0;
    bool content = false;
    bool inLineComment = false;
    bool inBlockComment = false;
    QChar quote; // null outside quoted text

    qsizetype i = 0;
    while (i < size) {
        const QChar c = sql.at(i);
        const bool hasNext = i + 1 < size;
        const QChar n = hasNext ? sql.at(i + 1) : QChar();
        qsizetype step = 1;

        if (inLineComment) {
            // The line break belongs to the comment.
            if (c == u'\n' || c == u'\r')
                inLineComment = false;
        } else if (inBlockComment) {
            if (c == u'*' && n == u'/') {
                inBlockComment = false;
                step = 2;
            }
        } else if (!quote.isNull()) {
            if (c == u'\\')
                step = 2; // escapes the next unit in all three quote kinds
            else if (c == quote && hasNext && n == quote)
                step = 2; // doubled quote
            else if (c == quote)
                quote = QChar();
        } else if (c == u'#') {
            inLineComment = true;
        } else if (c == u'-' && n == u'-' && (i + 2 >= size || sql.at(i + 2).isSpace())) {
            // "--" is a comment only when white space (or the end) follows; "--x" is two minuses.
            inLineComment = true;
        } else if (c == u'/' && n == u'*') {
            inBlockComment = true;
            step = 2;
            // "/*!" (and "/*M!") is run by the server: a statement even though we skip it here.
            if (i + 2 < size && (sql.at(i + 2) == u'!' || sql.at(i + 2) == u'M'))
                content = true;
        } else if (c == u'\'' || c == u'"' || c == u'`') {
            quote = c;
            content = true;
        } else if (c == u';') {
            if (content)
                statements.append(sql.mid(start, i - start).trimmed());
            start = i + 1;
            content = false;
        } else if (!c.isSpace()) {
            content = true;
        }
        i += step;
    }
    if (content)
        statements.append(sql.mid(start).trimmed());
    return statements;
}
