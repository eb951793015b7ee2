#include "sqlrun/readonlystatement.h"

#include "sqlrun/mysqlstatements.h"
#include "sqlrun/sqllexer.h"

#include <QStringList>
#include <QStringView>

#include <initializer_list>

// The check must never take a text for a read when the server would see a write in it. The
// dangerous disagreement is always about where quoted text or a comment ends: a quote or comment
// that we close later than the server would hide the server's next statement from us. So the text
// is read with the dialect's shared lexer in every reading the server's settings allow, and given
// up (unreadable) where that lexer cannot be sure of the server's reading: a doubtful token, text
// that ends inside quotes or a comment, a MySQL executable comment, a NUL (which also ends the
// text a PostgreSQL client sends).

namespace {

// Keywords are ASCII; a word with any other character is never one (the servers agree).
bool isKeyword(QStringView word, QLatin1StringView keyword)
{
    if (word.size() != keyword.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        char16_t c = word.at(i).unicode();
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (c != char16_t(keyword.at(i).unicode()))
            return false;
    }
    return true;
}

bool isAnyKeyword(QStringView word, std::initializer_list<QLatin1StringView> keywords)
{
    for (const QLatin1StringView k : keywords) {
        if (isKeyword(word, k))
            return true;
    }
    return false;
}

enum class Verb { None, Query, With, Show, Explain };

Verb verbOf(QStringView word)
{
    if (isAnyKeyword(
            word,
            {QLatin1StringView("SELECT"), QLatin1StringView("VALUES"), QLatin1StringView("TABLE")}))
        return Verb::Query;
    if (isKeyword(word, QLatin1StringView("WITH")))
        return Verb::With;
    if (isKeyword(word, QLatin1StringView("SHOW")))
        return Verb::Show;
    if (isAnyKeyword(word,
                     {QLatin1StringView("EXPLAIN"), QLatin1StringView("DESCRIBE"),
                      QLatin1StringView("DESC")}))
        return Verb::Explain;
    return Verb::None;
}

// A token the check cannot be sure the server reads as this reading does.
bool isUnreadable(const SqlToken& token)
{
    return token.doubtful || token.unclosed || token.kind == SqlTokenKind::ExecutableComment;
}

// Whether the text, read by lexer (one of the server's readings), is one statement that only
// reads.
template<typename Lexer>
bool readsOnly(QStringView sql, Lexer lexer)
{
    SqlToken token;
    Verb verb = Verb::None;
    qsizetype depth = 0;
    qsizetype verbDepth = 0;
    bool ended = false; // a ";" was read: only white space may follow
    bool withMain = false; // WITH: its main SELECT, VALUES or TABLE was read
    bool afterFor = false; // the word before was FOR (a locking clause may follow)
    while (lexer.next(token)) {
        if (isUnreadable(token) || ended)
            return false;
        if (token.kind == SqlTokenKind::Comment)
            continue;
        const QStringView text = sql.sliced(token.start, token.end - token.start);
        const bool symbol = token.kind == SqlTokenKind::Symbol;
        if (symbol && text == u";") {
            ended = true;
            continue;
        }
        if (verb == Verb::None) {
            if (symbol && text == u"(") {
                ++depth;
                continue;
            }
            if (token.kind != SqlTokenKind::Word)
                return false;
            verb = verbOf(text);
            if (verb == Verb::None)
                return false;
            verbDepth = depth;
            continue;
        }
        if (symbol && text == u"(")
            ++depth;
        else if (symbol && text == u")")
            --depth;
        if (token.kind != SqlTokenKind::Word) {
            afterFor = false;
            continue;
        }
        const QStringView word = text;
        switch (verb) {
        case Verb::Show:
            break;
        case Verb::Explain:
            if (isAnyKeyword(word, {QLatin1StringView("ANALYZE"), QLatin1StringView("ANALYSE")}))
                return false;
            break;
        case Verb::Query:
        case Verb::With:
            if (afterFor
                && isAnyKeyword(word,
                                {QLatin1StringView("UPDATE"), QLatin1StringView("SHARE"),
                                 QLatin1StringView("NO"), QLatin1StringView("KEY")}))
                return false;
            if (isAnyKeyword(word,
                             {QLatin1StringView("INTO"), QLatin1StringView("INSERT"),
                              QLatin1StringView("UPDATE"), QLatin1StringView("DELETE"),
                              QLatin1StringView("MERGE"), QLatin1StringView("LOCK")}))
                return false;
            if (verb == Verb::With && !withMain && depth == verbDepth
                && isAnyKeyword(word,
                                {QLatin1StringView("SELECT"), QLatin1StringView("VALUES"),
                                 QLatin1StringView("TABLE")}))
                withMain = true;
            break;
        case Verb::None:
            break;
        }
        afterFor = isKeyword(word, QLatin1StringView("FOR"));
    }
    if (verb == Verb::None)
        return false;
    return verb != Verb::With || withMain;
}

// Whether some reading the server may take sees more after a ";" of code than further ";".
template<typename Lexer>
bool readsPastSemicolon(QStringView sql, Lexer lexer)
{
    SqlToken token;
    bool ended = false;
    while (lexer.next(token)) {
        if (isUnreadable(token))
            return true;
        const bool semicolon = token.kind == SqlTokenKind::Symbol && sql[token.start] == u';';
        if (ended && !semicolon)
            return true;
        ended = ended || semicolon;
    }
    return false;
}

} // namespace

QString mysqlSentText(const QString& sql)
{
    QString whole = sql.trimmed();
    if (whole.endsWith(u';')) {
        whole.chop(1);
        whole = whole.trimmed();
    }
    return whole;
}

bool isReadOnlyStatement(const QString& sql, Engine engine)
{
    if (sql.contains(QChar(0)))
        return false;
    // The server's settings are unknown here: the text must be a read in every reading they
    // allow.
    if (engine == Engine::PostgreSQL) {
        for (const PostgresReading reading : kPostgresServerReadings) {
            if (!readsOnly(sql, PostgresLexer(sql, reading)))
                return false;
        }
        return true;
    }
    // The splitter, which reads backslashes in backquoted names as no server does, must make
    // exactly the one piece the server is sent.
    const QString whole = mysqlSentText(sql);
    for (const MysqlReading reading : kMysqlServerReadings) {
        if (!readsOnly(whole, MysqlLexer(whole, reading)))
            return false;
    }
    return splitMysqlStatements(sql) == QStringList {whole};
}

bool mayHoldSeveralStatements(const QString& sql, Engine engine)
{
    // Without a ";" before anything else no reading can find a second statement.
    qsizetype end = sql.size();
    while (end > 0 && (sql.at(end - 1).isSpace() || sql.at(end - 1) == u';'))
        --end;
    if (!QStringView(sql).first(end).contains(u';'))
        return false;
    if (sql.contains(QChar(0)))
        return true;
    if (engine == Engine::PostgreSQL) {
        for (const PostgresReading reading : kPostgresServerReadings) {
            if (readsPastSemicolon(sql, PostgresLexer(sql, reading)))
                return true;
        }
        return false;
    }
    // Read as the server is sent it, as the check above reads it.
    const QString whole = mysqlSentText(sql);
    for (const MysqlReading reading : kMysqlServerReadings) {
        if (readsPastSemicolon(whole, MysqlLexer(whole, reading)))
            return true;
    }
    return false;
}
