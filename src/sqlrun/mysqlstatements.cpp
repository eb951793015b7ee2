#include "sqlrun/mysqlstatements.h"

#include "sqlrun/statementcutter.h"

QStringList splitMysqlStatements(const QString& sql)
{
    StatementCutter cuts(sql);
    const qsizetype size = sql.size();
    bool inLineComment = false;
    bool inBlockComment = false;
    QChar quote; // null outside quoted text

    scanUnits(sql, [&](qsizetype i, QChar c, QChar n) {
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
            else if (c == quote && n == quote)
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
                cuts.markContent();
        } else if (c == u'\'' || c == u'"' || c == u'`') {
            quote = c;
            cuts.markContent();
        } else if (c == u';') {
            cuts.cutAt(i);
        } else if (!c.isSpace()) {
            cuts.markContent();
        }
        return step;
    });
    return cuts.finish();
}
