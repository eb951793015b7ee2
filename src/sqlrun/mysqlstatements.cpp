#include "sqlrun/mysqlstatements.h"

#include "sqlrun/statementcutter.h"

QStringList splitMysqlStatements(const QString& sql)
{
    StatementCutter cuts(sql);
    MysqlLexer lexer(sql, kMysqlEditorReading);
    SqlToken token;
    while (lexer.next(token)) {
        // A comment that starts "/*M" counts as a statement, as MariaDB's executable "/*M!" does:
        // the splitter has always taken the "M" alone for one.
        if (token.kind == SqlTokenKind::Comment && sql.at(token.start) == u'/'
            && token.end - token.start > 2 && sql.at(token.start + 2) == u'M')
            cuts.markContent();
        else
            cuts.take(token);
    }
    return cuts.finish();
}
