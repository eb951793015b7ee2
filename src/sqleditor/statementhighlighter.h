#pragma once

#include <QCache>
#include <QJSValue>
#include <QString>

#include <memory>

class QJSEngine;

// One line of highlighted HTML per statement, for the query tables (flow, session tabs, TOP and
// monitor tables, repeated statements, comparison) and the style sheet that colours it. main()
// makes one, after the theme is applied, and hands it down in AppServices: every table and every
// code viewer given it shares its script engine and its cache. A code editor without one
// highlights with its own engine into a cache of its own. GUI thread only.
class StatementHighlighter
{
public:
    // An engine of its own with the highlighter script loaded, and the style sheet of the theme
    // (the "orvo_sql_css" property of the application) or else of the highlight theme file.
    StatementHighlighter();
    // Over an engine that already holds the script (a code editor's), not owned.
    StatementHighlighter(QJSEngine* engine, QString css);
    ~StatementHighlighter();
    StatementHighlighter(const StatementHighlighter&) = delete;
    StatementHighlighter& operator=(const StatementHighlighter&) = delete;

    // The statement as one line of HTML coloured by the SQL highlighter, its line feeds replaced
    // by spaces; the same text always gives the same string.
    [[nodiscard]] QString toHighlightText(const QString& sql);
    [[nodiscard]] const QString& css() const { return sheet; }
    [[nodiscard]] QJSEngine* engine() const { return scripts; }

    // The cache holds at most this many units of about 512 characters of statement and HTML
    // together: roughly a million characters, whatever the number of statements.
    static constexpr qsizetype kMaxHighlightCost = 2048;
    static constexpr qsizetype kCharsPerHighlightUnit = 512;

private:
    std::unique_ptr<QJSEngine> own;
    QJSEngine* scripts = nullptr;
    QJSValue global; // the engine's global object, looked up once
    QString sheet;
    QCache<QString, QString> cache {kMaxHighlightCost};
};

// The highlight style sheet: the theme's ("orvo_sql_css" of the application, even when empty)
// or else the highlight theme file beside the program.
[[nodiscard]] QString loadHighlightCss();
// Loads the highlighter script beside the program into engine; a missing or broken script is
// reported as a warning and leaves every statement plain.
void loadHighlightScript(QJSEngine* engine);

// One highlight.js call: the statement as HTML with highlight.js scope spans, or the statement
// escaped as HTML when the script is missing or fails.
[[nodiscard]] QString highlightedSql(QJSEngine* engine, const QString& text);
// The same with the engine's global object already at hand.
[[nodiscard]] QString highlightedSql(QJSEngine* engine, const QJSValue& global,
                                     const QString& text);
