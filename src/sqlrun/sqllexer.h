#pragma once

#include <QStringView>

#include <array>

// The one lexical reading of SQL text per dialect, shared by every part of the program that must
// agree on where quoted text, comments and statements end: the editor's statement splitters, the
// check of what may run without the user asking and the guard of the editor's EXPLAIN.
//
// Readers of one dialect do not all take its rules alike: the server's settings decide whether a
// backslash escapes, and the editor's splitters keep rules of their own in a few places. Each such
// difference is a field of the dialect's reading, so that all readings are made by the same code
// and differ only where a field says. Where the server's reading cannot be told from the text
// alone, the token is marked doubtful.

enum class SqlTokenKind {
    Word, // a name, keyword or number (PostgreSQL: a positional parameter too)
    Symbol, // one unit of anything else: an operator, a parenthesis, ";"
    Quoted, // a string, quoted name or dollar-quoted body, its quotes included
    Comment,
    ExecutableComment, // MySQL/MariaDB "/*!" and "/*M!": the server runs what it holds
};

struct SqlToken
{
    SqlTokenKind kind = SqlTokenKind::Symbol;
    qsizetype start = 0;
    qsizetype end = 0; // one past its last unit
    // Quoted text or a block comment that the text ends inside: it runs to the end.
    bool unclosed = false;
    // The server may end this token elsewhere than this reading does, or start none here.
    bool doubtful = false;
};

// What both dialects' lexers keep: the text and the index of the next unit to read.
class SqlScan
{
protected:
    explicit SqlScan(QStringView sql) : s(sql) { }

    // The unit at i, or 0 past the end.
    [[nodiscard]] char16_t at(qsizetype i) const { return i < s.size() ? s[i].unicode() : 0; }
    // Skips white space and starts token at the next unit; false at the end of the text.
    [[nodiscard]] bool startToken(SqlToken& token);

    QStringView s;
    qsizetype pos = 0;
};

// How backslashes are read in MySQL/MariaDB quoted text. In '' and "" the server's sql_mode
// decides: NO_BACKSLASH_ESCAPES turns them off, ANSI_QUOTES makes "" a name (never escaped). In
// backquoted names no server takes them; the editor's splitter does, as it always has.
struct MysqlReading
{
    bool singleEscapes = true;
    bool doubleEscapes = true;
    bool backquoteEscapes = false;
};

// Every reading a server may take: backslash escapes everywhere, in '' only, or nowhere.
inline constexpr std::array<MysqlReading, 3> kMysqlServerReadings {
    {{true, true, false}, {true, false, false}, {false, false, false}}};
// The editor's splitter: backslash escapes in all three quote kinds.
inline constexpr MysqlReading kMysqlEditorReading {true, true, true};

// MySQL/MariaDB/Percona: "#" and "-- " line comments, non-nested block comments (executable ones
// apart), three quote kinds with doubled quotes and, by the reading, backslash escapes.
//
// "--" opens a comment before white space, a control character or the end of the text. Which
// units count there is the server's character set's business; the editor's splitter takes every
// Unicode space and no control character. The token follows the splitter and is doubtful where
// they may differ: "--" before a non-ASCII space or a control character other than ASCII white
// space. A line comment ends after a line feed or carriage return (the splitter's rule); one
// ended by a carriage return that no line feed follows is doubtful, as the server reads on to
// the line feed.
class MysqlLexer : SqlScan
{
public:
    MysqlLexer(QStringView sql, MysqlReading reading) : SqlScan(sql), reading(reading) { }

    // Reads the token after the next white space into token; false at the end of the text.
    [[nodiscard]] bool next(SqlToken& token);

private:
    [[nodiscard]] bool dashesOpenComment(SqlToken& token) const;
    void lineComment(SqlToken& token);

    MysqlReading reading;
};

// How PostgreSQL text is read. plainEscapes: a backslash escapes in plain '' strings, as with
// standard_conforming_strings off (E'' strings always take escapes, quoted names never).
// editorRules: names, "$" and E'' are told apart by the editor's splitter's rules, which look at
// the units around a "$" or an apostrophe rather than at the server's tokens: a name is made of
// letters and numbers only, a "$" after a letter, number or "$" opens nothing, and a tag starts
// with a letter.
struct PostgresReading
{
    bool plainEscapes = false;
    bool editorRules = false;
};

// Every reading a server may take: standard_conforming_strings on or off.
inline constexpr std::array<PostgresReading, 2> kPostgresServerReadings {
    {{false, false}, {true, false}}};
inline constexpr PostgresReading kPostgresEditorReading {false, true};

// PostgreSQL: "--" line comments (to a line feed or carriage return, which belongs to them),
// nested block comments, '' strings (E'' escape strings), "" names and dollar-quoted bodies ($$ or
// $tag$, closed by the same delimiter, case-sensitive); $1 is a parameter.
class PostgresLexer : SqlScan
{
public:
    PostgresLexer(QStringView sql, PostgresReading reading) : SqlScan(sql), reading(reading) { }

    // Reads the token after the next white space into token; false at the end of the text.
    [[nodiscard]] bool next(SqlToken& token);

private:
    void blockComment(SqlToken& token);
    [[nodiscard]] qsizetype dollarDelimiter() const;
    void dollarQuoted(SqlToken& token, qsizetype delimiter);
    void number();

    PostgresReading reading;
    // The last word read, when it ends where the next token starts: E'' is told by it.
    qsizetype wordStart = -1;
    qsizetype wordEnd = -1;
};

// ASCII white space, the only white space both servers skip between tokens.
[[nodiscard]] constexpr bool isSqlSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
