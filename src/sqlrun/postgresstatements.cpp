#include "sqlrun/postgresstatements.h"

#include "sqlrun/statementcutter.h"

#include <QRegularExpression>

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A unit that may stand inside an identifier (and inside a dollar-quote tag after its first).
bool isIdentifierChar(QChar c)
{
    if (c.unicode() < 0x80)
        return isAsciiLetter(c) || isAsciiDigit(c) || c == u'_';
    return c.isLetterOrNumber();
}

// A unit that may start a dollar-quote tag.
bool isTagStart(QChar c)
{
    if (c.unicode() < 0x80)
        return isAsciiLetter(c) || c == u'_';
    return c.isLetter();
}

// The length of the dollar-quote delimiter starting with the "$" at i (both "$" included), or 0
// when that "$" opens nothing: a positional parameter ($1) or a "$" inside an identifier.
qsizetype dollarDelimiter(const QString& sql, qsizetype i)
{
    const qsizetype size = sql.size();
    if (i > 0 && (isIdentifierChar(sql.at(i - 1)) || sql.at(i - 1) == u'$'))
        return 0;
    if (i + 1 >= size)
        return 0;
    const QChar n = sql.at(i + 1);
    if (n == u'$')
        return 2;
    if (!isTagStart(n))
        return 0;
    qsizetype j = i + 2;
    while (j < size && isIdentifierChar(sql.at(j)))
        ++j;
    if (j < size && sql.at(j) == u'$')
        return j - i + 1;
    return 0;
}

} // namespace

QStringList splitPostgresStatements(const QString& sql, QString* masked)
{
    if (masked)
        *masked = QString(sql.size(), u' ');
    QChar* mask = masked ? masked->data() : nullptr;

    StatementCutter cuts(sql);
    bool inLineComment = false;
    int blockDepth = 0;
    bool inSingleQuote = false;
    bool inDoubleQuote = false;
    bool escapeString = false;
    QString dollarTag;

    scanUnits(sql, [&](qsizetype i, QChar c, QChar n) {
        qsizetype step = 1;

        if (inLineComment) {
            if (c == u'\n' || c == u'\r')
                inLineComment = false;
        } else if (blockDepth > 0) {
            // Block comments nest in this dialect.
            if (c == u'/' && n == u'*') {
                ++blockDepth;
                step = 2;
            } else if (c == u'*' && n == u'/') {
                --blockDepth;
                step = 2;
            }
        } else if (!dollarTag.isEmpty()) {
            if (QStringView(sql).sliced(i).startsWith(dollarTag)) {
                step = dollarTag.size();
                dollarTag.clear();
            }
        } else if (inSingleQuote) {
            if (escapeString && c == u'\\') {
                step = 2;
            } else if (c == u'\'' && n == u'\'') {
                step = 2;
            } else if (c == u'\'') {
                inSingleQuote = false;
                escapeString = false;
            }
        } else if (inDoubleQuote) {
            if (c == u'"' && n == u'"')
                step = 2;
            else if (c == u'"')
                inDoubleQuote = false;
        } else if (c == u'-' && n == u'-') {
            inLineComment = true;
            step = 2;
        } else if (c == u'/' && n == u'*') {
            blockDepth = 1;
            step = 2;
        } else {
            if (mask)
                mask[i] = c;
            if (c == u';') {
                cuts.cutAt(i);
            } else if (c == u'\'') {
                inSingleQuote = true;
                cuts.markContent();
                // E'...' is an escape string unless the E ends a longer name (name'..' is not).
                escapeString = i > 0 && (sql.at(i - 1) == u'E' || sql.at(i - 1) == u'e')
                    && (i == 1 || !isIdentifierChar(sql.at(i - 2)));
            } else if (c == u'"') {
                inDoubleQuote = true;
                cuts.markContent();
            } else if (c == u'$') {
                cuts.markContent();
                if (const qsizetype length = dollarDelimiter(sql, i)) {
                    dollarTag = sql.mid(i, length);
                    step = length;
                }
            } else if (!c.isSpace()) {
                cuts.markContent();
            }
        }
        return step;
    });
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
