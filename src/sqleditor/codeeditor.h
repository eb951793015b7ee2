#pragma once

#include <QHash>
#include <QJSValue>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextDocument>

#include <memory>

#include "sqleditor/statementhighlighter.h"

class QJSEngine;
class CodeEditor;

// The gutter beside the editor's text: line numbers, painted by the editor.
class LineNumberArea : public QWidget
{
public:
    explicit LineNumberArea(CodeEditor* editor);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CodeEditor* codeEditor;
};

// Colours each line of the editor by running highlight.js on that line alone; only the
// foreground colours of the result are taken over.
class SqlHighlighter : public QSyntaxHighlighter
{
public:
    // css: the editor's style sheet, read at every block (it changes when the editor is given
    // the program's statement highlighter).
    SqlHighlighter(QTextDocument* document, QJSEngine* engine, const QString* css);

    bool enabled = true;
    QJSEngine* engine; // the editor's, not owned
    const QString* css; // the editor's

protected:
    void highlightBlock(const QString& text) override;

private:
    // The foreground the style sheet gives text inside the spans (class attributes joined by
    // U+001F, outermost first); worked out once per nesting and kept until the sheet changes.
    [[nodiscard]] QVariant foreground(const QString& spans);

    // The highlight.js HTML of a line: from the lines highlighted ahead, or from the script.
    [[nodiscard]] QString lineHtml(const QString& text);

    // Lines asked for one after the other are highlighted ahead in batches of up to this many.
    static constexpr int kMaxBatch = 256;

    QHash<QString, QVariant> foregrounds;
    QJSValue global; // the engine's global object, looked up on first use
    QJSValue batch; // the script function that highlights a list of lines
    QHash<QString, QString> ahead; // line text -> HTML of the latest batch
    int lastBlock = -2;
    int batchSize = 1;
    // An empty document with the highlighter's style sheet (_css as last seen): each block's
    // HTML is read into a clone of it, which comes with the style sheet already parsed.
    QTextDocument styled;
    QString styledCss;
};

// The SQL text widget: a plain-text editor with line numbers, coloured by highlight.js running
// in a script engine of its own. Also serves the query tables: toHighlightText gives one line of
// highlighted HTML per statement, from the program's StatementHighlighter once the view that
// built the editor has handed it over (else from a cache of the editor's own), and _css the style
// sheet that colours it.
class CodeEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit CodeEditor(QWidget* parent = nullptr);

    [[nodiscard]] int lineNumberAreaWidth() const;
    void lineNumberAreaPaintEvent(QPaintEvent* event);
    void setEnabledHighlight(bool on);
    void setReadOnlyStyle();
    [[nodiscard]] QString toHighlightText(const QString& sql);
    // Highlights statements through shared (not owned; it outlives the editor) and takes its
    // style sheet; null goes back to the editor's own engine and cache.
    void setStatementHighlighter(StatementHighlighter* shared);

    // The style sheet of the highlighter's colours: the theme's, or the highlight theme file.
    QString _css;

    LineNumberArea* lineNumberArea;
    QJSEngine* engine;
    // The engine's global object, looked up once (reading it makes a new handle each time).
    QJSValue scriptGlobal;
    SqlHighlighter* highlighter;
    bool highlightEnabled = true;

signals:
    void changeCurPos();

private:
    StatementHighlighter* statements = nullptr;
    std::unique_ptr<StatementHighlighter> ownStatements; // made on first use without statements

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateLineNumberAreaWidth(int newBlockCount);
    void updateLineNumberArea(const QRect& rect, int dy);
};
