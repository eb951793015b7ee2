#include "sqlrun/sqllexer.h"

#include <QChar>

namespace {

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Both servers take every non-ASCII unit for a letter of a name, and "$" for one after the first.
bool isWordChar(char16_t c)
{
    return c >= 0x80 || isAsciiLetter(c) || isAsciiDigit(c) || c == u'_' || c == u'$';
}

// PostgreSQL: a name, or a dollar-quote tag, starts with a letter or "_".
bool isNameStart(char16_t c)
{
    return c >= 0x80 || isAsciiLetter(c) || c == u'_';
}

bool isTagChar(char16_t c)
{
    return isNameStart(c) || isAsciiDigit(c);
}

// The editor's PostgreSQL splitter: a letter or number of a name (and of a tag after its first).
bool isEditorNameChar(char16_t c)
{
    if (c < 0x80)
        return isAsciiLetter(c) || isAsciiDigit(c) || c == u'_';
    return QChar::isLetterOrNumber(c);
}

bool isEditorTagStart(char16_t c)
{
    if (c < 0x80)
        return isAsciiLetter(c) || c == u'_';
    return QChar::isLetter(c);
}

// Consumes quoted text from its opening quote at pos, and sets unclosed when the text ends
// inside it. A doubled quote stands for one; with escapes, a backslash takes the next unit.
qsizetype quotedEnd(QStringView s, qsizetype pos, char16_t quote, bool escapes, bool& unclosed)
{
    const qsizetype size = s.size();
    ++pos;
    while (pos < size) {
        const char16_t c = s[pos].unicode();
        if (escapes && c == u'\\') {
            pos += 2;
        } else if (c == quote) {
            if (pos + 1 < size && s[pos + 1] == quote) {
                pos += 2;
            } else {
                return pos + 1;
            }
        } else {
            ++pos;
        }
    }
    unclosed = true;
    return size;
}

} // namespace

bool SqlScan::startToken(SqlToken& token)
{
    while (pos < s.size() && isSqlSpace(s[pos].unicode()))
        ++pos;
    if (pos >= s.size())
        return false;
    token = SqlToken();
    token.start = pos;
    return true;
}

bool MysqlLexer::next(SqlToken& token)
{
    if (!startToken(token))
        return false;
    const qsizetype size = s.size();
    const char16_t c = s[pos].unicode();
    const char16_t n = at(pos + 1);
    if (c == u'#') {
        token.kind = SqlTokenKind::Comment;
        lineComment(token);
    } else if (c == u'-' && n == u'-' && dashesOpenComment(token)) {
        token.kind = SqlTokenKind::Comment;
        lineComment(token);
    } else if (c == u'/' && n == u'*') {
        // Not nested: the first "*/" after the opening ends it. The server runs what "/*!"
        // (MySQL) or "/*M!" (MariaDB) holds.
        const char16_t third = at(pos + 2);
        token.kind = third == u'!' || (third == u'M' && at(pos + 3) == u'!')
            ? SqlTokenKind::ExecutableComment
            : SqlTokenKind::Comment;
        const qsizetype close = s.indexOf(u"*/", pos + 2);
        token.unclosed = close < 0;
        pos = close < 0 ? size : close + 2;
    } else if (c == u'\'' || c == u'"' || c == u'`') {
        token.kind = SqlTokenKind::Quoted;
        const bool escapes = c == u'\'' ? reading.singleEscapes
            : c == u'"'                 ? reading.doubleEscapes
                                        : reading.backquoteEscapes;
        pos = quotedEnd(s, pos, c, escapes, token.unclosed);
    } else if (isWordChar(c)) {
        token.kind = SqlTokenKind::Word;
        while (pos < size && isWordChar(s[pos].unicode()))
            ++pos;
    } else {
        ++pos;
    }
    token.end = pos;
    return true;
}

// "--" at pos opens a comment before white space, a control character or the end of the text.
bool MysqlLexer::dashesOpenComment(SqlToken& token) const
{
    if (pos + 2 >= s.size())
        return true;
    const char16_t after = s[pos + 2].unicode();
    if (isSqlSpace(after))
        return true;
    // A non-ASCII space is white space to the editor's splitter and a letter to a server
    // reading UTF-8; a control character the reverse.
    if (after >= 0x80 && QChar::isSpace(after)) {
        token.doubtful = true;
        return true;
    }
    if (after < 0x20 || after == 0x7f)
        token.doubtful = true;
    return false;
}

void MysqlLexer::lineComment(SqlToken& token)
{
    const qsizetype size = s.size();
    while (pos < size) {
        const char16_t c = s[pos++].unicode();
        if (c == u'\n')
            return;
        if (c == u'\r') {
            token.doubtful = token.doubtful || at(pos) != u'\n';
            return;
        }
    }
}

bool PostgresLexer::next(SqlToken& token)
{
    if (!startToken(token))
        return false;
    const qsizetype size = s.size();
    const char16_t c = s[pos].unicode();
    const char16_t n = at(pos + 1);
    if (c == u'-' && n == u'-') {
        token.kind = SqlTokenKind::Comment;
        while (pos < size && s[pos] != u'\n' && s[pos] != u'\r')
            ++pos;
        if (pos < size)
            ++pos;
    } else if (c == u'/' && n == u'*') {
        token.kind = SqlTokenKind::Comment;
        blockComment(token);
    } else if (c == u'\'') {
        // E'...' is an escape string: the letter E alone, right before the apostrophe.
        const bool escapeString = wordEnd == pos && wordEnd - wordStart == 1
            && (s[wordStart] == u'E' || s[wordStart] == u'e');
        token.kind = SqlTokenKind::Quoted;
        pos = quotedEnd(s, pos, c, escapeString || reading.plainEscapes, token.unclosed);
    } else if (c == u'"') {
        token.kind = SqlTokenKind::Quoted;
        pos = quotedEnd(s, pos, c, false, token.unclosed);
    } else if (c == u'$' && reading.editorRules) {
        // The splitter's rule: a "$" after a letter, number or "$" opens nothing.
        const char16_t before = pos > 0 ? s[pos - 1].unicode() : u' ';
        const qsizetype length = isEditorNameChar(before) || before == u'$' ? 0 : dollarDelimiter();
        if (length > 0)
            dollarQuoted(token, length);
        else
            ++pos;
    } else if (c == u'$') {
        // "$" inside a name never gets here: names take it in. $1 is a parameter.
        if (isAsciiDigit(n)) {
            token.kind = SqlTokenKind::Word;
            ++pos;
            while (isAsciiDigit(at(pos)))
                ++pos;
        } else if (const qsizetype length = dollarDelimiter()) {
            dollarQuoted(token, length);
        } else {
            ++pos;
        }
    } else if (reading.editorRules ? isEditorNameChar(c) : isNameStart(c) || isAsciiDigit(c)) {
        token.kind = SqlTokenKind::Word;
        if (reading.editorRules) {
            while (pos < size && isEditorNameChar(s[pos].unicode()))
                ++pos;
        } else if (isAsciiDigit(c)) {
            number();
        } else {
            while (pos < size && isWordChar(s[pos].unicode()))
                ++pos;
        }
        wordStart = token.start;
        wordEnd = pos;
    } else {
        ++pos;
    }
    token.end = pos;
    return true;
}

// Nested: every "/*" inside opens one more level.
void PostgresLexer::blockComment(SqlToken& token)
{
    const qsizetype size = s.size();
    qsizetype depth = 1;
    pos += 2;
    while (depth > 0) {
        if (pos + 1 >= size) {
            token.unclosed = true;
            pos = size;
            return;
        }
        if (s[pos] == u'/' && s[pos + 1] == u'*') {
            ++depth;
            pos += 2;
        } else if (s[pos] == u'*' && s[pos + 1] == u'/') {
            --depth;
            pos += 2;
        } else {
            ++pos;
        }
    }
}

// The length of the dollar-quote delimiter that the "$" at pos opens ($$ or $tag$, both "$"
// included), or 0 when it opens none.
qsizetype PostgresLexer::dollarDelimiter() const
{
    const bool editor = reading.editorRules;
    const char16_t n = at(pos + 1);
    if (n == u'$')
        return 2;
    if (!(editor ? isEditorTagStart(n) : isNameStart(n)))
        return 0;
    qsizetype end = pos + 2;
    while (end < s.size()
           && (editor ? isEditorNameChar(s[end].unicode()) : isTagChar(s[end].unicode())))
        ++end;
    return at(end) == u'$' ? end - pos + 1 : 0;
}

// The body opened by the delimiter of that length at pos, up to the same delimiter.
void PostgresLexer::dollarQuoted(SqlToken& token, qsizetype delimiter)
{
    token.kind = SqlTokenKind::Quoted;
    const qsizetype close = s.indexOf(s.sliced(pos, delimiter), pos + delimiter);
    token.unclosed = close < 0;
    pos = close < 0 ? s.size() : close + delimiter;
}

// A number takes no "$" (after "1", "$$" opens a dollar quote); letters right after it are a name
// of their own to older servers, which a "$" may continue ("1e$$" is the number 1 named e$$), and
// an error to newer ones.
void PostgresLexer::number()
{
    while (isAsciiDigit(at(pos)) || at(pos) == u'.')
        ++pos;
    if ((at(pos) == u'e' || at(pos) == u'E')
        && (isAsciiDigit(at(pos + 1))
            || ((at(pos + 1) == u'+' || at(pos + 1) == u'-') && isAsciiDigit(at(pos + 2))))) {
        pos += 2;
        while (isAsciiDigit(at(pos)))
            ++pos;
    }
    if (isNameStart(at(pos))) {
        while (pos < s.size() && isWordChar(s[pos].unicode()))
            ++pos;
    }
}
