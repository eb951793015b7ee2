#pragma once

#include <QHash>
#include <QJSValue>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextDocument>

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
    SqlHighlighter(QTextDocument* document, QJSEngine* engine);

    bool enabled = true;
    QJSEngine* engine; // the editor's, not owned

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
// highlighted HTML per statement (cached by text for the whole process) and _css the style sheet
// that colours it.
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

    // The highlight cache holds at most this many units of about 512 characters of statement
    // and HTML together: roughly a million characters, whatever the number of statements.
    static constexpr qsizetype kMaxHighlightCost = 2048;
    static constexpr qsizetype kCharsPerHighlightUnit = 512;

    static QString _css;

    LineNumberArea* lineNumberArea;
    QJSEngine* engine;
    // The engine's global object, looked up once (reading it makes a new handle each time).
    QJSValue scriptGlobal;
    SqlHighlighter* highlighter;
    bool highlightEnabled = true;

signals:
    void changeCurPos();

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateLineNumberAreaWidth(int newBlockCount);
    void updateLineNumberArea(const QRect& rect, int dy);
};

// One highlight.js call: the statement as HTML with highlight.js scope spans, or the statement
// escaped as HTML when the script is missing or fails.
[[nodiscard]] QString highlightedSql(QJSEngine* engine, const QString& text);
// The same with the engine's global object already at hand.
[[nodiscard]] QString highlightedSql(QJSEngine* engine, const QJSValue& global,
                                     const QString& text);
