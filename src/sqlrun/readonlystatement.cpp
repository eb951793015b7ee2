#include "sqlrun/readonlystatement.h"

#include "sqlrun/mysqlstatements.h"

#include <QStringList>
#include <QStringView>

#include <initializer_list>

// The check must never take a text for a read when the server would see a write in it. The
// dangerous disagreement is always about where quoted text or a comment ends: a quote or comment
// that we close later than the server would hide the server's next statement from us. So the lexer
// follows each engine's rules exactly where they are known, and gives up (the text is unreadable)
// where the server's reading depends on something we cannot see: its settings for backslashes
// and double quotes (every reading they allow is tried), the end of a MySQL line comment at a lone
// carriage return, a MySQL "--" followed by a control character, a NUL (which also ends the text
// a PostgreSQL client sends).

namespace {

enum class TokenKind { Word, Symbol, Quoted, Comment };

struct Token
{
    TokenKind kind = TokenKind::Symbol;
    QStringView text;
};

enum class Lexed { Token, End, Unreadable };

bool isAsciiSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Both servers take every non-ASCII character for a letter of an identifier.
bool isWordChar(char16_t c)
{
    return c >= 0x80 || isAsciiLetter(c) || isAsciiDigit(c) || c == u'_' || c == u'$';
}

// PostgreSQL: a dollar-quote tag starts like an identifier and goes on without "$".
bool isTagStart(char16_t c)
{
    return c >= 0x80 || isAsciiLetter(c) || c == u'_';
}

bool isTagChar(char16_t c)
{
    return isTagStart(c) || isAsciiDigit(c);
}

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

class Lexer
{
public:
    // singleEscapes: a backslash escapes the next unit inside '' strings (MySQL without
    // NO_BACKSLASH_ESCAPES; PostgreSQL's plain strings with standard_conforming_strings off).
    // doubleEscapes: the same inside MySQL's "" (strings unless ANSI_QUOTES makes them names).
    // PostgreSQL's E'' strings always take backslash escapes; quoted names never do.
    Lexer(QStringView sql, bool postgres, bool singleEscapes, bool doubleEscapes)
        : s(sql), postgres(postgres), singleEscapes(singleEscapes), doubleEscapes(doubleEscapes)
    { }

    [[nodiscard]] Lexed next(Token& token)
    {
        while (pos < s.size() && isAsciiSpace(at(pos)))
            ++pos;
        if (pos >= s.size())
            return Lexed::End;
        const qsizetype start = pos;
        const char16_t c = at(pos);
        const char16_t n = at(pos + 1);
        Lexed result = Lexed::Token;
        token.kind = TokenKind::Symbol;
        if (postgres ? postgresToken(c, n, token, result) : mysqlToken(c, n, token, result)) {
            if (result == Lexed::Unreadable)
                return result;
        } else if (isWordChar(c)) {
            token.kind = TokenKind::Word;
            while (pos < s.size() && isWordChar(at(pos)))
                ++pos;
            // PostgreSQL's escape string: E'...' (the letter alone, right before the quote).
            if (postgres && pos - start == 1 && (c == u'E' || c == u'e') && at(pos) == u'\'') {
                token.kind = TokenKind::Quoted;
                if (!quoted(u'\'', true))
                    return Lexed::Unreadable;
            }
        } else {
            ++pos;
        }
        token.text = s.sliced(start, pos - start);
        return Lexed::Token;
    }

private:
    // The unit at i, or 0 past the end.
    [[nodiscard]] char16_t at(qsizetype i) const { return i < s.size() ? s.at(i).unicode() : 0; }

    // Consumes quoted text from its opening quote at pos; false when it never closes. A doubled
    // quote stands for one; with escapes, a backslash takes the next unit with it.
    [[nodiscard]] bool quoted(char16_t quote, bool escapes)
    {
        ++pos;
        while (pos < s.size()) {
            const char16_t c = at(pos);
            if (escapes && c == u'\\') {
                pos += 2;
            } else if (c == quote) {
                if (pos + 1 < s.size() && at(pos + 1) == quote) {
                    pos += 2;
                } else {
                    ++pos;
                    return true;
                }
            } else {
                ++pos;
            }
        }
        return false;
    }

    // MySQL/MariaDB comments and quotes; false when the unit starts neither.
    [[nodiscard]] bool mysqlToken(char16_t c, char16_t n, Token& token, Lexed& result)
    {
        if (c == u'#')
            return mysqlLineComment(token, result);
        if (c == u'-' && n == u'-') {
            // "--" opens a comment only before white space or a control character (or at the
            // end); which control characters count is the server's character set's business.
            const char16_t after = at(pos + 2);
            if (pos + 2 >= s.size() || isAsciiSpace(after))
                return mysqlLineComment(token, result);
            if (after < 0x20 || after == 0x7f) {
                result = Lexed::Unreadable;
                return true;
            }
            return false;
        }
        if (c == u'/' && n == u'*') {
            // The server runs what an executable comment holds: not a comment to us.
            const char16_t third = at(pos + 2);
            if (third == u'!' || (third == u'M' && at(pos + 3) == u'!')) {
                result = Lexed::Unreadable;
                return true;
            }
            // Not nested: the first "*/" after the opening ends it.
            const qsizetype end = s.indexOf(u"*/", pos + 2);
            if (end < 0) {
                result = Lexed::Unreadable;
                return true;
            }
            pos = end + 2;
            token.kind = TokenKind::Comment;
            return true;
        }
        if (c == u'\'' || c == u'"' || c == u'`') {
            token.kind = TokenKind::Quoted;
            const bool escapes = c == u'\'' ? singleEscapes : c == u'"' && doubleEscapes;
            if (!quoted(c, escapes))
                result = Lexed::Unreadable;
            return true;
        }
        return false;
    }

    // "#" or "-- " up to the line feed. A lone carriage return inside may end the comment for one
    // server and not for another: such a comment is unreadable.
    [[nodiscard]] bool mysqlLineComment(Token& token, Lexed& result)
    {
        token.kind = TokenKind::Comment;
        while (pos < s.size() && at(pos) != u'\n') {
            if (at(pos) == u'\r' && at(pos + 1) != u'\n') {
                result = Lexed::Unreadable;
                return true;
            }
            ++pos;
        }
        return true;
    }

    // PostgreSQL comments, quotes and numbers; false when the unit starts none of them.
    [[nodiscard]] bool postgresToken(char16_t c, char16_t n, Token& token, Lexed& result)
    {
        if (c == u'-' && n == u'-') {
            token.kind = TokenKind::Comment;
            while (pos < s.size() && at(pos) != u'\n' && at(pos) != u'\r')
                ++pos;
            return true;
        }
        if (c == u'/' && n == u'*') {
            // Nested: every "/*" inside opens one more level.
            token.kind = TokenKind::Comment;
            qsizetype depth = 1;
            pos += 2;
            while (depth > 0) {
                if (pos >= s.size()) {
                    result = Lexed::Unreadable;
                    return true;
                }
                if (at(pos) == u'/' && at(pos + 1) == u'*') {
                    ++depth;
                    pos += 2;
                } else if (at(pos) == u'*' && at(pos + 1) == u'/') {
                    --depth;
                    pos += 2;
                } else {
                    ++pos;
                }
            }
            return true;
        }
        if (c == u'\'' || c == u'"') {
            token.kind = TokenKind::Quoted;
            if (!quoted(c, c == u'\'' && singleEscapes))
                result = Lexed::Unreadable;
            return true;
        }
        if (c == u'$') {
            // $$ or $tag$ opens a dollar quote that only the same delimiter closes; "$1" is a
            // parameter. (A "$" inside a word never gets here: words take it in.)
            qsizetype end = pos + 1;
            if (isAsciiDigit(at(end))) {
                while (isAsciiDigit(at(end)))
                    ++end;
                pos = end;
                token.kind = TokenKind::Word;
                return true;
            }
            if (isTagStart(at(end))) {
                while (end < s.size() && isTagChar(at(end)))
                    ++end;
            }
            if (at(end) != u'$') {
                ++pos;
                return true;
            }
            const QStringView delimiter = s.sliced(pos, end + 1 - pos);
            const qsizetype close = s.indexOf(delimiter, end + 1);
            if (close < 0) {
                result = Lexed::Unreadable;
                return true;
            }
            pos = close + delimiter.size();
            token.kind = TokenKind::Quoted;
            return true;
        }
        if (isAsciiDigit(c)) {
            // A number takes no "$" (after "1", "$$" opens a dollar quote); letters right after
            // it are a name of their own to older servers, which a "$" may continue ("1e$$" is
            // the number 1 named e$$), and an error to newer ones.
            token.kind = TokenKind::Word;
            while (isAsciiDigit(at(pos)) || at(pos) == u'.')
                ++pos;
            if ((at(pos) == u'e' || at(pos) == u'E')
                && (isAsciiDigit(at(pos + 1))
                    || ((at(pos + 1) == u'+' || at(pos + 1) == u'-')
                        && isAsciiDigit(at(pos + 2))))) {
                pos += 2;
                while (isAsciiDigit(at(pos)))
                    ++pos;
            }
            if (isTagStart(at(pos))) {
                while (pos < s.size() && isWordChar(at(pos)))
                    ++pos;
            }
            return true;
        }
        return false;
    }

    QStringView s;
    qsizetype pos = 0;
    bool postgres;
    bool singleEscapes;
    bool doubleEscapes;
};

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

bool readsOnly(QStringView sql, bool postgres, bool singleEscapes, bool doubleEscapes)
{
    Lexer lexer(sql, postgres, singleEscapes, doubleEscapes);
    Token token;
    Verb verb = Verb::None;
    qsizetype depth = 0;
    qsizetype verbDepth = 0;
    bool ended = false; // a ";" was read: only white space may follow
    bool withMain = false; // WITH: its main SELECT, VALUES or TABLE was read
    bool afterFor = false; // the word before was FOR (a locking clause may follow)
    for (;;) {
        const Lexed lexed = lexer.next(token);
        if (lexed == Lexed::End)
            break;
        if (lexed == Lexed::Unreadable || ended)
            return false;
        if (token.kind == TokenKind::Comment)
            continue;
        const bool symbol = token.kind == TokenKind::Symbol;
        if (symbol && token.text == u";") {
            ended = true;
            continue;
        }
        if (verb == Verb::None) {
            if (symbol && token.text == u"(") {
                ++depth;
                continue;
            }
            if (token.kind != TokenKind::Word)
                return false;
            verb = verbOf(token.text);
            if (verb == Verb::None)
                return false;
            verbDepth = depth;
            continue;
        }
        if (symbol && token.text == u"(")
            ++depth;
        else if (symbol && token.text == u")")
            --depth;
        if (token.kind != TokenKind::Word) {
            afterFor = false;
            continue;
        }
        const QStringView word = token.text;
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

} // namespace

bool isReadOnlyStatement(const QString& sql, Engine engine)
{
    if (sql.contains(QChar(0)))
        return false;
    // The server's settings are unknown here: the text must be a read in every reading they
    // allow. PostgreSQL: standard_conforming_strings on or off. MySQL/MariaDB: backslash escapes
    // everywhere, in '' only (ANSI_QUOTES), or nowhere (NO_BACKSLASH_ESCAPES).
    if (engine == Engine::PostgreSQL)
        return readsOnly(sql, true, false, false) && readsOnly(sql, true, true, false);
    if (!readsOnly(sql, false, true, true) || !readsOnly(sql, false, true, false)
        || !readsOnly(sql, false, false, false))
        return false;
    // The editor sends each piece of its MySQL splitter on its own: the splitter must see the one
    // statement read here, whole.
    QString whole = sql.trimmed();
    if (whole.endsWith(u';')) {
        whole.chop(1);
        whole = whole.trimmed();
    }
    return splitMysqlStatements(sql) == QStringList {whole};
}
