#include "sqlrun/postgresstatements.h"

#include "sqlrun/statementcutter.h"

#include <QRegularExpression>

QStringList splitPostgresStatements(const QString& sql, QString* masked)
{
    if (masked)
        *masked = QString(sql.size(), u' ');
    QChar* mask = masked ? masked->data() : nullptr;

    StatementCutter cuts(sql);
    PostgresLexer lexer(sql, kPostgresEditorReading);
    SqlToken token;
    qsizetype code = 0; // where the units of code not yet copied into the mask start
    while (lexer.next(token)) {
        cuts.take(token);
        if (!mask)
            continue;
        // Code keeps its units: the white space before the token, a word or symbol whole, and
        // of quoted text its opening unit; comments and the rest of quoted text are blanked.
        for (qsizetype i = code; i < token.start; ++i)
            mask[i] = sql.at(i);
        if (token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::Symbol) {
            for (qsizetype i = token.start; i < token.end; ++i)
                mask[i] = sql.at(i);
        } else if (token.kind == SqlTokenKind::Quoted) {
            mask[token.start] = sql.at(token.start);
        }
        code = token.end;
    }
    if (mask) {
        for (qsizetype i = code; i < sql.size(); ++i)
            mask[i] = sql.at(i);
    }
    return cuts.finish();
}

bool postgresUsesClientCopy(const QString& sql)
{
    QString masked;
    (void)splitPostgresStatements(sql, &masked);
    // "^" without the multi-line option: a COPY counts at the very start or right after a ";" of
    // code, with only white space (masked comments included) before it.
    static const QRegularExpression copy(
        QStringLiteral("(?:^|;)\\s*COPY\\b[^;]*\\b(?:FROM\\s+STDIN|TO\\s+STDOUT)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return copy.match(masked).hasMatch();
}
