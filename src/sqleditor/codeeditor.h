#pragma once

#include <QHash>
#include <QJSValue>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextDocument>

#include <functional>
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
    // the program's statement highlighter). view: the editor; while its editable text goes past
    // its limits, over-long lines stay plain. maxChars: the document's size (characters) above
    // which no line is coloured (colouring runs the script over every line the document holds,
    // so a larger text stays plain).
    // engineOf: the script engine to colour with, asked at every line (the editor's own, made
    // on first use, or the one it shares).
    SqlHighlighter(QTextDocument* document, std::function<QJSEngine*()> engineOf,
                   const QString* css, const QPlainTextEdit* view, qsizetype maxChars);

    // Off, every line stays plain (takes effect at the next rehighlight).
    void setEnabled(bool on) { enabled = on; }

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

    const std::function<QJSEngine*()> engineOf;
    QJSEngine* engine = nullptr; // the engine global and batch belong to, not owned
    const QString* const css; // the editor's
    const QPlainTextEdit* const view;
    const qsizetype maxChars;
    bool enabled = true;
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

// The document layout of a CodeEditor: Qt's plain-text layout, except that while the editor is
// editable it never lays out a line longer than the editor lays out. An edit that takes the
// document past the editor's limits (a line joined, typed or undone past them) is not laid out;
// `overLimits` tells the editor, which then shows the text as one too large to lay out. Laying
// out such a line took seconds at every keystroke. (A read-only viewer bounds what it is given.)
class BoundedLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT

public:
    BoundedLayout(QTextDocument* document, const QPlainTextEdit* view, qsizetype maxLineChars,
                  qsizetype maxTextChars);

    // An over-long line has no layout: it has no size either.
    [[nodiscard]] QRectF blockBoundingRect(const QTextBlock& block) const override;

    // While set, changes are not laid out (the editor replaces the document's text next).
    void setQuiet(bool on) { quiet = on; }

signals:
    // An edit took the document past the limits; emitted from inside the edit.
    void overLimits();

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    [[nodiscard]] bool bounding() const { return !view->isReadOnly(); }

    const QPlainTextEdit* view; // the editor, which owns the document
    qsizetype maxLineChars;
    qsizetype maxTextChars;
    bool quiet = false;
};

// The SQL text widget: a plain-text editor with line numbers, coloured by highlight.js running
// in the script engine of the program's StatementHighlighter once handed over, else in one of its
// own, made when something is first coloured. Also serves the query tables: toHighlightText gives
// one line of highlighted HTML per statement, from the program's StatementHighlighter once the view
// that built the editor has handed it over (else from a cache of the editor's own), and css() the
// style sheet that colours it.
//
// A text too large to lay out (a captured statement may hold 16 MiB on one line: laying it out
// took minutes and over a gigabyte) is kept whole beside the document, which holds only its
// start (or the part around a match that Find brought into view), read-only; wholeText() gives
// all of it. The limits hold however a text got there: given, pasted, typed, joined, undone or
// redone. Selecting all and typing, deleting or pasting replaces a text shown in part.
//
// There is one undo history, the document's: showing a text in part, or whole again, is an edit
// of the document that carries the whole text with it, so the document's own Undo and Redo (the
// keys, the context menu, undo() and redo(), the owner's buttons) bring back whatever an edit
// took the place of, a large text included.
class CodeEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit CodeEditor(QWidget* parent = nullptr);

    // The longest line the editor lays out. A line is laid out whole at every change, in time
    // and memory in step with its length, and wrapping it at word boundaries is quadratic in
    // the length of its longest word: 32 Ki characters take some 40 ms at worst (a literal
    // without a space), a few milliseconds as SQL.
    static constexpr qsizetype kMaxLineChars = 32 * 1024;
    // The most characters the document holds: each line costs memory and time beside its text;
    // 2 Mi characters of short lines open in about 130 ms.
    static constexpr qsizetype kMaxTextChars = 2 * 1024 * 1024;
    // Above this many characters the text is not coloured: colouring runs the script over every
    // line, and a script of 5,000 lines (some 380 Ki characters) is meant to be coloured within
    // 2 s.
    static constexpr qsizetype kMaxHighlightChars = 512 * 1024;
    // How much of a text too large to lay out the editor shows: some 200 lines of 80.
    static constexpr qsizetype kShownChars = 16 * 1024;

    // Whether the editor lays out text whole: no line longer than kMaxLineChars, no more than
    // kMaxTextChars characters.
    [[nodiscard]] static bool fitsLayout(QStringView text);
    // The editor's whole text: the document's, or the text whose start it shows; exactly the
    // text given to setWholeText until the user edits it.
    [[nodiscard]] QString wholeText() const;
    // Puts text into the editor: whole and editable when it fits the layout, else its start,
    // read-only. Clears the undo history.
    void setWholeText(const QString& text);
    // Whether the editor shows only part of its text.
    [[nodiscard]] bool showsPart() const { return !part.whole.isNull(); }
    // Where in the whole text the part shown starts (0 when the text is shown whole).
    [[nodiscard]] qsizetype shownStart() const { return part.start; }
    // Looks for needle in the whole text from its start (not case-sensitive), selects the first
    // match and scrolls it into view; a match beyond the part shown of a large text brings the
    // part around it into view. False when the text holds no match.
    bool findText(const QString& needle);

    [[nodiscard]] int lineNumberAreaWidth() const;
    void lineNumberAreaPaintEvent(QPaintEvent* event);
    // The gutter widget.
    [[nodiscard]] QWidget* lineNumberWidget() const;
    void setEnabledHighlight(bool on);
    [[nodiscard]] bool isHighlightEnabled() const { return highlightEnabled; }
    void setReadOnlyStyle();
    [[nodiscard]] QString toHighlightText(const QString& sql);
    // Highlights statements through shared (not owned; it outlives the editor) and takes its
    // style sheet; null goes back to the editor's own engine and cache.
    void setStatementHighlighter(StatementHighlighter* shared);
    // The style sheet of the highlighter's colours: the theme's, or the highlight theme file.
    [[nodiscard]] const QString& css() const { return _css; }
    // The script engine the editor colours with, highlight.js loaded: the shared highlighter's,
    // else its own (made at the first call).
    [[nodiscard]] QJSEngine* scriptEngine();

signals:
    void changeCurPos();
    // The editor began or stopped showing only part of its text, or shows another part or
    // another text.
    void shownPartChanged();

private:
    // Where the editor's text is: in the document (whole is null), or held here whole while the
    // document shows its part from start on, read-only.
    struct PartState
    {
        QString whole;
        qsizetype start = 0;
    };
    // The undo step that goes with an edit of the document that showed a text in part, another
    // part, or a text whole again: undoing or redoing the edit takes the state along.
    class PartStep;

    // How showText records what it does.
    enum class Record {
        Not, // a new text: the undo history starts again
        NewStep, // an edit of its own
        WithLastStep, // part of the latest edit, which Undo then takes back with it
    };
    // Shows text whole when it fits the layout, else its start.
    void showText(const QString& text, Record record);
    // Puts shown into the document as an edit recorded with the move from part to next.
    void editShown(const QString& shown, const PartState& next, Record record);
    // Takes a state on: read-only and the wrap mode go with a text shown in part.
    void applyPart(const PartState& state);
    // Shows the part of the text held whole that starts near start.
    void showPartAt(qsizetype start);
    // Shows text in place of the whole text, as an edit that Undo takes back.
    void replaceWhole(const QString& text);
    // When an edit took the document past the limits: shows its text as one too large to lay
    // out, in the same undo step as the edit.
    void takeOverLimits();
    // Whether the selection covers the whole of what the editor shows.
    [[nodiscard]] bool allSelected() const;

    // The style sheet of the highlighter's colours: the theme's, or the highlight theme file.
    QString _css;
    LineNumberArea* lineNumberArea;
    QJSEngine* engine = nullptr; // the editor's own, made on first use
    SqlHighlighter* highlighter;
    bool highlightEnabled = true;
    StatementHighlighter* statements = nullptr;
    PartState part;
    // The text last shown whole, exactly as given, and the document's revision that showed it.
    QString givenText;
    int givenRevision = -1;
    BoundedLayout* bounded;
    // Whether the owner made the editor read-only (a text shown in part is read-only anyway).
    bool wholeReadOnly = false;
    // An edit went past the limits and the text is not taken over yet.
    bool overPending = false;
    // An undo or redo changed what is shown: shownPartChanged follows once the document's text
    // is whole again.
    bool partChangePending = false;
    // How many steps of the undo history hold a whole text: each may hold a statement of
    // 16 MiB. Shared with the steps, which the document may delete after the editor.
    std::shared_ptr<int> heldTexts = std::make_shared<int>(0);
    // Once this many are held, a new one starts the undo history again.
    static constexpr int kMaxHeldTexts = 8;
    std::unique_ptr<StatementHighlighter> ownStatements; // made on first use without statements

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    [[nodiscard]] QMimeData* createMimeDataFromSelection() const override;

private slots:
    void updateLineNumberAreaWidth(int newBlockCount);
    void updateLineNumberArea(const QRect& rect, int dy);
};
