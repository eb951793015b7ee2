#include "indexrules/queryparser.h"

#include <QRegularExpression>

namespace {

// Every pattern below is matched anchored at a position and must take time linear in what it
// reads, whatever the text: a statement may be megabytes of blanks or one unclosed quote. So every
// run that the next element cannot start with is possessive ("*+", "++"): once a run of blanks, of
// name characters or of quoted text has been read, it is never given back piece by piece (giving
// back is what made an unclosed quote or a long run of blanks before a mismatch quadratic). No
// match is lost by this: what follows each run can never start with the run's own characters.
// The one difference is a quoted name or literal that never closes: it no longer matches up to
// its last doubled quote; such a statement was rejected anyway, and the tolerant scan lists no
// table for such a name.

// A MySQL identifier: a plain word, or a backtick-quoted name in which a backtick is written twice.
// The table-reference pattern and the parser keep one copy each; both match the same texts.
const QString kSourceName = QStringLiteral(R"([A-Za-z_][A-Za-z0-9_$]*+|`(?:[^`]++|``)++`)");
const QString kParserName = QStringLiteral(R"([A-Za-z_][A-Za-z0-9_$]*+|`(?:[^`]++|\x60\x60)++`)");

constexpr auto kCaseInsensitive = QRegularExpression::CaseInsensitiveOption;

// A pattern that matches only where the match starts (\G), as the walk over a statement needs.
// Anchored in the pattern rather than by a match option: the engine compiles such a pattern to
// machine code, while a match anchored by option runs in its much slower interpreter.
QString atStart(const QString& pattern)
{
    return QStringLiteral(R"(\G(?:)") + pattern + QLatin1Char(')');
}

// The parser's patterns, compiled once and only read afterwards (so any thread may use them).
struct ParserPatterns
{
    QRegularExpression selectHead;
    QRegularExpression join;
    QRegularExpression on;
    QRegularExpression joinEquality;
    QRegularExpression where;
    QRegularExpression end;
    QRegularExpression order;
    QRegularExpression predicate;
    QRegularExpression quotedNumber;
    // The predicate's groups by number, looked up once: a group named at each use costs a search
    // of the pattern's name table, and a statement may hold tens of thousands of predicates.
    int qualifierGroup = 0;
    int columnGroup = 0;
    int nullGroup = 0;
    int opGroup = 0;
    int literalGroup = 0;

    ParserPatterns()
    {
        const QString name = kParserName;
        const QString projectionItem
            = QStringLiteral(R"((?:(?:%1)\s*+\.\s*+)?(?:\*|%1))").arg(name);
        selectHead.setPattern(
            QStringLiteral(R"(\A\s*+SELECT\s++(?:%1)(?:\s*+,\s*+(?:%1))*+\s++FROM\s++)")
                .arg(projectionItem));
        selectHead.setPatternOptions(kCaseInsensitive);
        join.setPattern(
            atStart(QStringLiteral(R"(\s++(?:(LEFT)(?:\s++OUTER)?\s++|INNER\s++)?JOIN\s++)")));
        join.setPatternOptions(kCaseInsensitive);
        on.setPattern(atStart(QStringLiteral(R"(\s++ON\s++)")));
        on.setPatternOptions(kCaseInsensitive);
        joinEquality.setPattern(
            atStart(QStringLiteral(R"((%1)\s*+\.\s*+(%1)\s*+=\s*+(%1)\s*+\.\s*+(%1))").arg(name)));
        joinEquality.setPatternOptions(kCaseInsensitive);
        where.setPattern(atStart(QStringLiteral(R"(\s++WHERE\s++)")));
        where.setPatternOptions(kCaseInsensitive);
        end.setPattern(atStart(QStringLiteral(R"(\s*+;?\s*+\z)")));
        const QString quotedName = QStringLiteral("(?:") + name + QLatin1Char(')');
        const QString columnReference
            = QStringLiteral(R"((?:(?:%1)\s*+\.\s*+)?%1)").arg(quotedName);
        order.setPattern(atStart(
            QStringLiteral(
                R"(\s++ORDER\s++BY\s++%1(?:\s++(?:ASC|DESC))?(?:\s*+,\s*+%1(?:\s++(?:ASC|DESC))?)*+\s*+;?\s*+\z)")
                .arg(QStringLiteral("(?:") + columnReference + QLatin1Char(')'))));
        order.setPatternOptions(kCaseInsensitive);
        predicate.setPattern(atStart(
            QStringLiteral(
                R"((?:(?<qualifier>%1)\s*+\.\s*+)?(?<column>%1)(?:\s++(?<null>IS\s++NULL)\b|\s*+(?<op>=|>=|<=|>|<)\s*+(?<literal>'(?:[^'\\]++|'')*+'|%2)))")
                .arg(name, QStringLiteral(R"([+-]?[0-9]++(?:\.[0-9]++)?)"))));
        predicate.setPatternOptions(kCaseInsensitive);
        const QStringList groups = predicate.namedCaptureGroups();
        qualifierGroup = int(groups.indexOf(QStringLiteral("qualifier")));
        columnGroup = int(groups.indexOf(QStringLiteral("column")));
        nullGroup = int(groups.indexOf(QStringLiteral("null")));
        opGroup = int(groups.indexOf(QStringLiteral("op")));
        literalGroup = int(groups.indexOf(QStringLiteral("literal")));
        quotedNumber.setPattern(QStringLiteral(R"(\A'[+-]?[0-9]+(?:\.[0-9]+)?'\z)"));
    }
};

const ParserPatterns& parserPatterns()
{
    static const ParserPatterns patterns;
    return patterns;
}

// White space as the patterns' \s knows it: ASCII blank, tab, and line and page breaks.
bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

// How a statement is matched at a position. The engine checks, before every match, that the text
// from the match's start to the end is valid UTF-16: over a statement of many small matches (tens
// of thousands of conjunctions or joins) that check alone made the walk quadratic. The whole text
// is checked once here instead. A text that is not valid UTF-16 (a lone surrogate, which no
// decoding of captured bytes produces) keeps the engine's own check, and so the results it had.
QRegularExpression::MatchOptions matchOptions(QStringView text)
{
    if (!text.isValidUtf16())
        return QRegularExpression::NoMatchOption;
    return QRegularExpression::DontCheckSubjectStringMatchOption;
}

// Walks one statement: every consume matches anchored at the position and moves past the match.
class Cursor
{
public:
    explicit Cursor(const QString& text) : sql(text), options(matchOptions(text)) { }

    [[nodiscard]] QRegularExpressionMatch consume(const QRegularExpression& pattern)
    {
        QRegularExpressionMatch match
            = pattern.match(sql, position, QRegularExpression::NormalMatch, options);
        if (match.hasMatch())
            position = match.capturedEnd();
        return match;
    }

    [[nodiscard]] bool skip(const QRegularExpression& pattern)
    {
        return consume(pattern).hasMatch();
    }

    // An AND between two conditions with blanks on both sides (what \s++AND\s++ would match),
    // read without the engine: a statement may hold tens of thousands of them.
    [[nodiscard]] bool skipConjunction()
    {
        qsizetype at = skipBlanks(position);
        if (at == position || sql.size() - at < 3
            || QStringView(sql).sliced(at, 3).compare(u"AND", Qt::CaseInsensitive) != 0)
            return false;
        const qsizetype after = skipBlanks(at + 3);
        if (after == at + 3)
            return false;
        position = after;
        return true;
    }

    const QString& sql;
    const QRegularExpression::MatchOptions options;
    qsizetype position = 0;

private:
    qsizetype skipBlanks(qsizetype at) const
    {
        while (at < sql.size() && isBlank(sql.at(at)))
            ++at;
        return at;
    }
};

QueryTable tableFromSource(const QRegularExpressionMatch& match)
{
    QueryTable table;
    table.name = identifier(match.captured(2));
    const QString alias = match.captured(3);
    table.alias = alias.isEmpty() ? table.name : identifier(alias);
    return table;
}

// Reads one table reference into tables; false when there is none or its schema is another one.
bool readSource(Cursor& cursor, const QString& database, QList<QueryTable>& tables)
{
    const QRegularExpressionMatch match = cursor.consume(querySourcePattern());
    if (!match.hasMatch())
        return false;
    const QString schema = match.captured(1);
    if (!schema.isEmpty() && identifier(schema) != database)
        return false;
    tables.append(tableFromSource(match));
    return true;
}

Predicate predicateFromMatch(const QRegularExpressionMatch& match)
{
    const ParserPatterns& p = parserPatterns();
    Predicate predicate;
    predicate.column = identifier(match.captured(p.columnGroup));
    predicate.isNull = !match.capturedView(p.nullGroup).isEmpty();
    predicate.equality = predicate.isNull || match.capturedView(p.opGroup) == u"=";
    predicate.quotedLiteral = match.capturedView(p.literalGroup).startsWith(u'\'');
    // Only a quoted literal can be a quoted number.
    predicate.quotedNumber = predicate.quotedLiteral
        && p.quotedNumber.match(match.captured(p.literalGroup)).hasMatch();
    return predicate;
}

int tableByAlias(const QList<QueryTable>& tables, const QString& alias)
{
    for (int i = 0; i < tables.size(); ++i) {
        if (tables.at(i).alias == alias)
            return int(i);
    }
    return -1;
}

// One condition of an ON clause of the table at position joined: a column equality with an earlier
// table, or an "=" filter on a qualified column of the joined table itself.
bool readJoinCondition(Cursor& cursor, QList<QueryTable>& tables, QList<JoinPair>& joins,
                       int joined)
{
    const ParserPatterns& p = parserPatterns();
    const QRegularExpressionMatch equality = cursor.consume(p.joinEquality);
    if (equality.hasMatch()) {
        const int first = tableByAlias(tables, identifier(equality.captured(1)));
        const int second = tableByAlias(tables, identifier(equality.captured(3)));
        if (first < 0 || second < 0 || first == second || (first != joined && second != joined))
            return false;
        const bool joinedFirst = first == joined;
        JoinPair pair;
        pair.leftTable = joinedFirst ? second : first;
        pair.rightTable = joined;
        pair.leftColumn = identifier(equality.captured(joinedFirst ? 4 : 2));
        pair.rightColumn = identifier(equality.captured(joinedFirst ? 2 : 4));
        joins.append(pair);
        return true;
    }
    const QRegularExpressionMatch filter = cursor.consume(p.predicate);
    if (!filter.hasMatch() || filter.capturedView(p.opGroup) != u"=")
        return false;
    const QString qualifier = filter.captured(p.qualifierGroup);
    if (qualifier.isEmpty() || identifier(qualifier) != tables.at(joined).alias)
        return false;
    tables[joined].predicates.append(predicateFromMatch(filter));
    return true;
}

// The lexical classes of the tolerant scan, in the order they are tried at each position: white
// space, "-- " and "#" comments, block comments, quoted strings and names, words, any other
// character. Hand-written rather than one alternation of patterns so that it stays linear on any
// text: an unclosed block comment runs to the end of the text instead of being looked for again
// from every later "/*", and a quote that never closes becomes a token of its own, as does every
// later quote of its kind without a new look (see quotedEnd).
//
// Why a tokenizer of its own beside MysqlLexer (sqlrun/sqllexer.h): this scan decides which tables
// the index suggestions read for a statement, and it must go on accepting exactly the texts it
// accepts, naming exactly the tables it names. Its reading differs from the dialect lexer's in
// what that depends on. White space is a token here (the source scan skips it as one), where the
// lexer drops it between tokens. "--" starts a comment only before the ASCII white space of isBlank
// and the comment ends before the line break, where the lexer follows the editor's splitter
// (every Unicode space, the line break inside the comment, doubtful cases marked). A word is ASCII
// letters, digits, "_" and "$", as the parser's name pattern is; any other unit is a token of one
// character (a surrogate pair of two). And a quote that never closes is one token of one character,
// the scan going on after it, so that the tables named after an unfinished string are still found;
// the lexer runs an unclosed quote to the end of the text. Reading through the lexer would change
// which tables are found for such statements.
class Tokenizer
{
public:
    explicit Tokenizer(QStringView text) : s(text) { }

    // The next token as [start, end); false at the end of the text.
    [[nodiscard]] bool next(qsizetype& start, qsizetype& end)
    {
        if (pos >= s.size())
            return false;
        start = pos;
        pos = tokenEnd(pos);
        end = pos;
        return true;
    }

private:
    static bool isWordStart(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'_';
    }
    static bool isWordPart(QChar c)
    {
        const char16_t u = c.unicode();
        return isWordStart(c) || (u >= u'0' && u <= u'9') || u == u'$';
    }

    qsizetype lineEnd(qsizetype i) const
    {
        while (i < s.size() && s.at(i) != u'\r' && s.at(i) != u'\n')
            ++i;
        return i;
    }

    // A quoted run opened at i. A doubled quote stands for one quote; with escapes a backslash
    // takes the next character. When the text ends before the closing quote, the run ends at the
    // first quote of the last doubled pair, or, with no pair, the opening quote is a token of its
    // own. In that last case every later quote of the kind was either escaped or absent, so a run
    // opened there ends the same way and is not looked at again: that keeps the scan linear.
    qsizetype quotedEnd(qsizetype i, bool escapes, bool& unclosed) const
    {
        if (unclosed)
            return i + 1;
        const QChar quote = s.at(i);
        const qsizetype start = i;
        qsizetype lastPair = -1;
        ++i;
        while (i < s.size()) {
            const QChar c = s.at(i);
            if (c == quote) {
                if (i + 1 < s.size() && s.at(i + 1) == quote) {
                    lastPair = i;
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            if (escapes && c == u'\\') {
                if (i + 1 >= s.size())
                    break;
                i += 2;
                continue;
            }
            ++i;
        }
        if (lastPair >= 0)
            return lastPair + 1;
        unclosed = true;
        return start + 1;
    }

    qsizetype tokenEnd(qsizetype i)
    {
        const QChar c = s.at(i);
        const qsizetype n = s.size();
        if (isBlank(c)) {
            while (i < n && isBlank(s.at(i)))
                ++i;
            return i;
        }
        if (c == u'-' && i + 2 < n && s.at(i + 1) == u'-' && isBlank(s.at(i + 2)))
            return lineEnd(i);
        if (c == u'#')
            return lineEnd(i);
        if (c == u'/' && i + 1 < n && s.at(i + 1) == u'*') {
            const qsizetype close = s.indexOf(u"*/", i + 2);
            return close < 0 ? n : close + 2;
        }
        if (c == u'\'')
            return quotedEnd(i, true, unclosedSingle);
        if (c == u'"')
            return quotedEnd(i, true, unclosedDouble);
        if (c == u'`')
            return quotedEnd(i, false, unclosedBacktick);
        if (isWordStart(c)) {
            ++i;
            while (i < n && isWordPart(s.at(i)))
                ++i;
            return i;
        }
        if (c.isHighSurrogate() && i + 1 < n && s.at(i + 1).isLowSurrogate())
            return i + 2;
        return i + 1;
    }

    QStringView s;
    qsizetype pos = 0;
    // A quote of this kind was found never to close: later ones are single tokens.
    bool unclosedSingle = false;
    bool unclosedDouble = false;
    bool unclosedBacktick = false;
};

bool isKeyword(QStringView token, QStringView keyword)
{
    // The length first: every token is held against a dozen keywords, and case-blind equality
    // folds character by character, so texts of other lengths never match.
    return token.size() == keyword.size() && token.compare(keyword, Qt::CaseInsensitive) == 0;
}

} // namespace

QString identifier(const QString& text)
{
    if (!text.startsWith(QLatin1Char('`')))
        return text;
    QString name = text.mid(1, text.size() - 2);
    name.replace(QStringLiteral("``"), QStringLiteral("`"));
    return name;
}

QString quotedIdentifier(QString name)
{
    name.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + name + QLatin1Char('`');
}

const QRegularExpression& querySourcePattern()
{
    static const QRegularExpression pattern(
        atStart(
            QStringLiteral(
                R"((?:(%1)\s*+\.\s*+)?(%1)(?:\s++(?:AS\s++)?((?!(?:AS|INNER|JOIN|LEFT|RIGHT|OUTER|CROSS|ON|WHERE|ORDER|GROUP|HAVING|LIMIT|UNION)\b)%1))?)")
                .arg(kSourceName)),
        kCaseInsensitive);
    return pattern;
}

bool parseQuery(const QString& sql, const QString& database, QList<QueryTable>& tables,
                QList<JoinPair>& joins, bool& leftJoin, bool& hasOrderBy)
{
    const ParserPatterns& p = parserPatterns();
    Cursor cursor(sql);
    if (!cursor.skip(p.selectHead))
        return false;
    if (!readSource(cursor, database, tables))
        return false;

    for (QRegularExpressionMatch join = cursor.consume(p.join); join.hasMatch();
         join = cursor.consume(p.join)) {
        const bool isLeft = !join.captured(1).isEmpty();
        const int joined = int(tables.size());
        // At most three tables; a LEFT JOIN only between exactly two.
        if (joined > 2 || (joined == 2 && (leftJoin || isLeft)))
            return false;
        leftJoin = isLeft;
        if (!readSource(cursor, database, tables))
            return false;
        if (tableByAlias(tables, tables.last().alias) != joined)
            return false;
        if (!cursor.skip(p.on))
            return false;
        const qsizetype pairsBefore = joins.size();
        do {
            if (!readJoinCondition(cursor, tables, joins, joined))
                return false;
        } while (cursor.skipConjunction());
        if (joins.size() == pairsBefore)
            return false;
    }

    if (cursor.skip(p.where)) {
        do {
            const QRegularExpressionMatch filter = cursor.consume(p.predicate);
            if (!filter.hasMatch())
                return false;
            const QString qualifier = filter.captured(p.qualifierGroup);
            const int table = qualifier.isEmpty() && tables.size() == 1
                ? 0
                : tableByAlias(tables, identifier(qualifier));
            if (table < 0)
                return false;
            const Predicate predicate = predicateFromMatch(filter);
            // IS NULL on the LEFT-joined table asks for the rows without a match: an anti-join.
            if (leftJoin && table == 1 && predicate.isNull)
                return false;
            tables[table].predicates.append(predicate);
        } while (cursor.skipConjunction());
    } else if (tables.size() == 1) {
        return false;
    }

    hasOrderBy = cursor.skip(p.order);
    return hasOrderBy || cursor.skip(p.end);
}

QList<QueryTable> findQuerySources(const QString& sql, const QString& database)
{
    QList<QueryTable> tables;
    const QStringView text(sql);
    const QRegularExpression::MatchOptions options = matchOptions(text);
    Tokenizer tokens(text);
    bool started = false;
    int depth = 0;
    qsizetype skipBefore = 0;
    qsizetype start = 0;
    qsizetype end = 0;
    while (tokens.next(start, end)) {
        if (start < skipBefore)
            continue;
        const QStringView token = text.sliced(start, end - start).trimmed();
        if (token.isEmpty() || token.startsWith(u"--") || token.startsWith(u'#')
            || token.startsWith(u"/*"))
            continue;
        if (!started) {
            if (!isKeyword(token, u"SELECT"))
                return tables;
            started = true;
            continue;
        }
        if (token == u"(")
            ++depth;
        else if (token == u")")
            --depth;
        if (depth != 0)
            continue;
        if (token == u";" || isKeyword(token, u"WHERE") || isKeyword(token, u"ORDER")
            || isKeyword(token, u"GROUP") || isKeyword(token, u"HAVING")
            || isKeyword(token, u"LIMIT") || isKeyword(token, u"UNION"))
            break;
        if (!isKeyword(token, u"FROM") && !isKeyword(token, u"JOIN"))
            continue;
        qsizetype at = end;
        while (at < text.size() && text.at(at).isSpace())
            ++at;
        const QRegularExpressionMatch match
            = querySourcePattern().match(sql, at, QRegularExpression::NormalMatch, options);
        if (!match.hasMatch())
            continue;
        const QString schema = match.captured(1);
        if (!schema.isEmpty() && identifier(schema) != database)
            continue;
        tables.append(tableFromSource(match));
        skipBefore = match.capturedEnd();
    }
    return tables;
}

ParsedQuery readQuery(const QString& sql, const QString& database)
{
    ParsedQuery query;
    query.parsed
        = parseQuery(sql, database, query.tables, query.joins, query.leftJoin, query.hasOrderBy);
    if (!query.parsed) {
        query.tables = findQuerySources(sql, database);
        query.joins.clear();
        query.leftJoin = false;
        query.hasOrderBy = false;
    }
    return query;
}

QStringList queryTableNames(const ParsedQuery& query)
{
    QStringList names;
    for (const QueryTable& table : query.tables) {
        if (!names.contains(table.name))
            names.append(table.name);
    }
    return names;
}

QStringList indexQueryTables(const QString& sql, const QString& database)
{
    return queryTableNames(readQuery(sql, database));
}
