#include "sqleditor/codeeditor.h"

#include "look/styleengine.h"

#include <QAbstractUndoItem>
#include <QApplication>
#include <QClipboard>
#include <QJSEngine>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

namespace {

// One stretch of a highlighted line under the same spans: its start and length in the line, and
// the class attributes of the spans around it, outermost first, joined by kSpanSeparator.
struct HighlightRun
{
    qsizetype start = 0;
    qsizetype length = 0;
    QString spans;
};

constexpr QChar kSpanSeparator = QChar(0x1f);

// The one character an entity of highlight.js's HTML escaping stands for; null for any other.
QChar entityChar(QStringView entity)
{
    if (entity == u"amp")
        return u'&';
    if (entity == u"lt")
        return u'<';
    if (entity == u"gt")
        return u'>';
    if (entity == u"quot")
        return u'"';
    if (entity == u"#x27" || entity == u"#39")
        return u'\'';
    return QChar();
}

// Reads the HTML highlight.js makes of one line (escaped text and nested <span class="...">)
// into runs. False for anything else, or when its text is not as long as the line: the caller
// then lets a text document read the HTML instead.
bool readHighlightRuns(QStringView html, qsizetype lineLength, QList<HighlightRun>* runs)
{
    static constexpr QStringView open = u"<span class=\"";
    static constexpr QStringView close = u"</span>";
    QStringList stack;
    QString spans;
    qsizetype runStart = 0;
    qsizetype position = 0;
    const auto flush = [&] {
        if (position > runStart)
            runs->append({runStart, position - runStart, spans});
        runStart = position;
        spans = stack.join(kSpanSeparator);
    };
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html.at(i);
        if (c == u'<') {
            const QStringView rest = html.sliced(i);
            if (rest.startsWith(open)) {
                const qsizetype end = rest.indexOf(u"\">", open.size());
                if (end < 0)
                    return false;
                flush();
                stack.append(rest.sliced(open.size(), end - open.size()).toString());
                spans = stack.join(kSpanSeparator);
                i += end + 2;
            } else if (rest.startsWith(close)) {
                if (stack.isEmpty())
                    return false;
                flush();
                stack.removeLast();
                spans = stack.join(kSpanSeparator);
                i += close.size();
            } else {
                return false;
            }
        } else if (c == u'&') {
            const qsizetype end = html.indexOf(u';', i);
            if (end < 0 || entityChar(html.sliced(i + 1, end - i - 1)).isNull())
                return false;
            ++position;
            i = end + 1;
        } else {
            ++position;
            ++i;
        }
    }
    flush();
    return stack.isEmpty() && position == lineLength;
}

} // namespace

BoundedLayout::BoundedLayout(QTextDocument* document, const QPlainTextEdit* view,
                             qsizetype maxLineChars, qsizetype maxTextChars)
    : QPlainTextDocumentLayout(document), view(view), maxLineChars(maxLineChars),
      maxTextChars(maxTextChars)
{ }

QRectF BoundedLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (block.length() - 1 > maxLineChars && bounding())
        return QRectF();
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

void BoundedLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    if (quiet)
        return;
    if (!bounding()) {
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        return;
    }
    const QTextDocument* doc = document();
    // characterCount() counts the paragraph separator after the last line too.
    const int end = std::min(from + charsAdded, doc->characterCount() - 1);
    const QTextBlock last = doc->findBlock(end);
    bool over = doc->characterCount() - 1 > maxTextChars;
    // Only the lines the change touched can have grown.
    for (QTextBlock b = doc->findBlock(from); !over && b.isValid(); b = b.next()) {
        over = b.length() - 1 > maxLineChars;
        if (b == last)
            break;
    }
    if (!over) {
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        return;
    }
    // What was laid out of the touched lines no longer matches their text: nothing may read it
    // (the cursor's place would be worked out from it) before the editor takes the text over.
    for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
        b.clearLayout();
        if (b == last)
            break;
    }
    emit overLimits();
}

LineNumberArea::LineNumberArea(CodeEditor* editor) : QWidget(editor), codeEditor(editor) { }

QSize LineNumberArea::sizeHint() const
{
    return QSize(codeEditor->lineNumberAreaWidth(), 0);
}

void LineNumberArea::paintEvent(QPaintEvent* event)
{
    codeEditor->lineNumberAreaPaintEvent(event);
}

SqlHighlighter::SqlHighlighter(QTextDocument* document, std::function<QJSEngine*()> engineOf,
                               const QString* css, const QPlainTextEdit* view, qsizetype maxChars)
    : QSyntaxHighlighter(document), engineOf(std::move(engineOf)), css(css), view(view),
      maxChars(maxChars)
{ }

QString SqlHighlighter::lineHtml(const QString& text)
{
    if (QJSEngine* now = engineOf(); now != engine) {
        engine = now;
        global = engine ? engine->globalObject() : QJSValue();
        batch = QJSValue();
        ahead.clear();
    }
    const int number = currentBlock().blockNumber();
    const bool following = number == lastBlock + 1;
    lastBlock = number;
    const auto known = ahead.constFind(text);
    if (known != ahead.cend())
        return *known;
    // A run of consecutive lines (a paste, a file, the first colouring) goes to the script in
    // growing batches: one call from here costs far more than highlighting a line inside it.
    batchSize = following ? std::min(batchSize * 2, kMaxBatch) : 1;
    if (batchSize == 1 || !engine)
        return highlightedSql(engine, global, text);
    if (batch.isUndefined()) {
        batch = engine->evaluate(QStringLiteral(
            "(function (lines) { var out = [];"
            " for (var i = 0; i < lines.length; ++i) {"
            "  try { var r = hljs.highlight('sql', lines[i]);"
            "   out.push(r !== null && typeof r === 'object' && typeof r.value === 'string'"
            "            ? r.value : null); }"
            "  catch (e) { out.push(null); } }"
            " return out; })"));
    }
    QStringList lines {text};
    for (QTextBlock b = currentBlock().next(); b.isValid() && lines.size() < batchSize;
         b = b.next())
        lines.append(b.text());
    const QJSValue result = batch.call({engine->toScriptValue(lines)});
    if (engine->hasError()) {
        (void)engine->catchError();
        return highlightedSql(engine, global, text);
    }
    if (!result.isArray())
        return highlightedSql(engine, global, text);
    ahead.clear();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QJSValue value = result.property(quint32(i));
        ahead.insert(lines.at(i),
                     value.isString() ? value.toString() : lines.at(i).toHtmlEscaped());
    }
    return ahead.value(text);
}

QVariant SqlHighlighter::foreground(const QString& spans)
{
    const auto known = foregrounds.constFind(spans);
    if (known != foregrounds.cend())
        return *known;
    // What the style sheet makes of one character inside these spans, asked once per nesting.
    QString html = QStringLiteral("<pre>");
    const QStringList classes = spans.isEmpty() ? QStringList() : spans.split(kSpanSeparator);
    for (const QString& c : classes)
        html += QStringLiteral("<span class=\"") + c + QStringLiteral("\">");
    html += QLatin1Char('x');
    for (qsizetype k = 0; k < classes.size(); ++k)
        html += QStringLiteral("</span>");
    html += QStringLiteral("</pre>");
    const std::unique_ptr<QTextDocument> rendered(styled.clone());
    rendered->setHtml(html);
    QVariant brush;
    const QTextBlock block = rendered->firstBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().isValid()) {
            brush = it.fragment().charFormat().property(QTextFormat::ForegroundBrush);
            break;
        }
    }
    foregrounds.insert(spans, brush);
    return brush;
}

void SqlHighlighter::highlightBlock(const QString& text)
{
    // characterCount() counts the paragraph separator after the last line too.
    // A line too long to lay out is not coloured either: the editor takes its text over at once.
    // An empty line has nothing to colour (and an empty editor makes no script engine).
    if (text.isEmpty() || !enabled || (maxChars >= 0 && document()->characterCount() - 1 > maxChars)
        || (text.size() > CodeEditor::kMaxLineChars && view && !view->isReadOnly()))
        return;
    if (styledCss != *css) {
        styledCss = *css;
        styled.setDefaultStyleSheet(styledCss);
        foregrounds.clear();
    }
    const QString html = lineHtml(text);
    // The usual road: the spans are read here and each nesting of classes is coloured once.
    QList<HighlightRun> runs;
    if (readHighlightRuns(html, text.size(), &runs)) {
        for (const HighlightRun& run : std::as_const(runs)) {
            QTextCharFormat format;
            format.setProperty(QTextFormat::ForegroundBrush, foreground(run.spans));
            setFormat(int(run.start), int(run.length), format);
        }
        return;
    }
    const std::unique_ptr<QTextDocument> rendered(styled.clone());
    rendered->setHtml(QLatin1String("<pre>") + html + QLatin1String("</pre>"));
    const QTextBlock block = rendered->firstBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        QTextCharFormat format;
        format.setProperty(QTextFormat::ForegroundBrush,
                           fragment.charFormat().property(QTextFormat::ForegroundBrush));
        setFormat(fragment.position() - block.position(), fragment.length(), format);
    }
}

CodeEditor::CodeEditor(QWidget* parent) : QPlainTextEdit(parent), bounded(nullptr)
{
    auto* doc = new QTextDocument(this);
    bounded = new BoundedLayout(doc, this, kMaxLineChars, kMaxTextChars);
    doc->setDocumentLayout(bounded);
    setDocument(doc);
    connect(bounded, &BoundedLayout::overLimits, this, [this] {
        if (overPending)
            return;
        overPending = true;
        // Keys, input methods, pastes, Undo and Redo take the text over as soon as they end; any
        // other edit as soon as control is back in the event loop, before anything is painted.
        QMetaObject::invokeMethod(
            this, [this] { takeOverLimits(); }, Qt::QueuedConnection);
    });
    // An undo or redo that changed what is shown is told once the document's text is complete.
    connect(doc, &QTextDocument::contentsChanged, this, [this] {
        if (!partChangePending)
            return;
        partChangePending = false;
        emit shownPartChanged();
    });

    _css = loadHighlightCss();
    document()->setDefaultStyleSheet(_css);

    highlighter = new SqlHighlighter(
        document(), [this] { return scriptEngine(); }, &_css, this, kMaxHighlightChars);
    lineNumberArea = new LineNumberArea(this);

    QFont font = QApplication::font("QTableView");
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 1.0);
    else
        font.setPixelSize(font.pixelSize() + 1);
    setFont(font);
    setTabStopDistance(QFontMetricsF(font).horizontalAdvance(QStringLiteral("0000")));
    document()->setUndoRedoEnabled(true);

    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditor::updateLineNumberAreaWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::updateLineNumberArea);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::changeCurPos);
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
    // The highlighter has just coloured (or left plain) the changed lines by the new size; when
    // the size crossed the bound, the other lines follow.
    connect(document(), &QTextDocument::contentsChanged, this, [this, plain = false]() mutable {
        const bool over = document()->characterCount() - 1 > kMaxHighlightChars;
        if (over != plain) {
            plain = over;
            if (highlightEnabled)
                highlighter->rehighlight();
        }
    });
}

QWidget* CodeEditor::lineNumberWidget() const
{
    return lineNumberArea;
}

int CodeEditor::lineNumberAreaWidth() const
{
    int digits = 1;
    for (int n = std::max(1, document()->blockCount()); n >= 10; n /= 10)
        ++digits;
    return 3 + digits * fontMetrics().horizontalAdvance(QLatin1Char('9'));
}

void CodeEditor::updateLineNumberAreaWidth(int /*newBlockCount*/)
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void CodeEditor::updateLineNumberArea(const QRect& rect, int dy)
{
    if (dy != 0)
        lineNumberArea->scroll(0, dy);
    else
        lineNumberArea->update(0, rect.y(), lineNumberArea->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        updateLineNumberAreaWidth(0);
}

void CodeEditor::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    lineNumberArea->setGeometry(QRect(r.left(), r.top(), lineNumberAreaWidth(), r.height()));
}

void CodeEditor::lineNumberAreaPaintEvent(QPaintEvent* event)
{
    QPainter painter(lineNumberArea);
    painter.fillRect(
        event->rect(),
        StyleEngine::uiColor(QStringLiteral("editor_gutter_clr"), QColor(0xda, 0xdc, 0xe0)));
    const QColor numberColor
        = StyleEngine::uiColor(QStringLiteral("editor_gutter_text_clr"), QColor(0x71, 0x71, 0x71));

    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber() + 1;
    int top = int(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + int(blockBoundingRect(block).height());
    const int width = lineNumberArea->width() - 2;
    const int lineHeight = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.setPen(numberColor);
            painter.drawText(0, top, width, lineHeight, Qt::AlignRight, QString::number(number));
        }
        block = block.next();
        top = bottom;
        // A block below the painted strip is not measured: measuring lays it out, and an edit
        // leaves the line after the edited one without a layout, which for a line of many
        // thousand characters cost as much again as the keystroke itself.
        if (top > event->rect().bottom())
            break;
        bottom = top + int(blockBoundingRect(block).height());
        ++number;
    }
}

void CodeEditor::setEnabledHighlight(bool on)
{
    if (on == highlightEnabled)
        return;
    highlightEnabled = on;
    highlighter->setEnabled(on);
    highlighter->rehighlight();
}

void CodeEditor::setReadOnlyStyle()
{
    QPalette palette;
    palette.setBrush(
        QPalette::Active, QPalette::Base,
        StyleEngine::uiColor(QStringLiteral("editor_readonly_clr"), QColor(0xf5, 0xf5, 0xf5)));
    palette.setBrush(
        QPalette::Inactive, QPalette::Base,
        StyleEngine::uiColor(QStringLiteral("editor_readonly_clr"), QColor(0xf5, 0xf5, 0xf5)));
    palette.setBrush(
        QPalette::Disabled, QPalette::Base,
        StyleEngine::uiColor(QStringLiteral("editor_readonly_clr"), QColor(0xf0, 0xf0, 0xf0)));
    setPalette(palette);
}

void CodeEditor::setStatementHighlighter(StatementHighlighter* shared)
{
    statements = shared;
    if (!shared || shared->css() == _css)
        return;
    _css = shared->css();
    document()->setDefaultStyleSheet(_css);
    highlighter->rehighlight();
}

QJSEngine* CodeEditor::scriptEngine()
{
    if (statements && statements->engine())
        return statements->engine();
    if (!engine) {
        // Some 2 MiB and 20 ms: an editor that shares the program's engine never makes one.
        engine = new QJSEngine(this);
        loadHighlightScript(engine);
    }
    return engine;
}

QString CodeEditor::toHighlightText(const QString& sql)
{
    if (statements)
        return statements->toHighlightText(sql);
    if (!ownStatements)
        ownStatements = std::make_unique<StatementHighlighter>(scriptEngine(), _css);
    return ownStatements->toHighlightText(sql);
}

namespace {

// Where the part of a text too large to lay out that starts at `start` ends: kShownChars
// characters on, never half of a surrogate pair.
qsizetype partEnd(const QString& text, qsizetype start)
{
    qsizetype end = std::min(text.size(), start + CodeEditor::kShownChars);
    if (end > start && end < text.size() && text.at(end - 1).isHighSurrogate())
        --end;
    return end;
}

// The longest line of text, counting from its start and with `head` characters before it on
// its first line and `tail` after it on its last.
qsizetype longestLine(QStringView text, qsizetype head = 0, qsizetype tail = 0)
{
    qsizetype longest = 0;
    qsizetype start = 0;
    qsizetype extra = head;
    while (true) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            return std::max(longest, extra + text.size() - start + tail);
        longest = std::max(longest, extra + end - start);
        extra = 0;
        start = end + 1;
    }
}

// The document position of text index `index` of a text put into a document: the document reads
// "\r\n" as one line break.
qsizetype documentPosition(QStringView text, qsizetype index)
{
    return index - text.first(index).count(u"\r\n");
}

} // namespace

// The document runs the step's undo() in the middle of undoing the edit it belongs to, before the
// text the edit removed is back, and its redo() after the edit's text is in: the editor takes the
// state on there and tells its owner once the document's text is complete (contentsChanged).
class CodeEditor::PartStep : public QAbstractUndoItem
{
public:
    PartStep(CodeEditor* editor, PartState before, PartState after)
        : editor(editor), before(std::move(before)), after(std::move(after)),
          held(editor->heldTexts),
          holds(!this->before.whole.isNull() || !this->after.whole.isNull())
    {
        if (holds)
            ++*held;
    }
    ~PartStep() override
    {
        if (holds)
            --*held;
    }
    PartStep(const PartStep&) = delete;
    PartStep& operator=(const PartStep&) = delete;

    void undo() override { take(before); }
    void redo() override { take(after); }

private:
    void take(const PartState& state)
    {
        editor->applyPart(state);
        editor->partChangePending = true;
    }

    CodeEditor* editor; // owns the document, which owns the step
    PartState before;
    PartState after;
    std::shared_ptr<int> held;
    bool holds;
};

bool CodeEditor::fitsLayout(QStringView text)
{
    return text.size() <= kMaxTextChars && longestLine(text) <= kMaxLineChars;
}

QString CodeEditor::wholeText() const
{
    if (showsPart())
        return part.whole;
    // The document reads "\r\n", "\r" and U+2029 as line breaks and gives back "\n", and gives
    // U+00A0 and U+2028 back as a space and "\n": until the text is edited, it is the one given.
    if (document()->revision() == givenRevision)
        return givenText;
    return toPlainText();
}

void CodeEditor::setWholeText(const QString& text)
{
    showText(text, Record::Not);
}

void CodeEditor::applyPart(const PartState& state)
{
    // A text shown in part is read-only; shown whole again, the editor is as its owner made it.
    if (!showsPart())
        wholeReadOnly = isReadOnly();
    part = state;
    setReadOnly(showsPart() || wholeReadOnly);
    // Wrapping at word boundaries looks for the end of the word at every line: over a word of
    // many thousand characters (a long literal) that is quadratic.
    const QTextOption::WrapMode wrap
        = showsPart() ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (wordWrapMode() != wrap)
        setWordWrapMode(wrap);
}

void CodeEditor::showText(const QString& text, Record record)
{
    const bool wasPart = showsPart();
    overPending = false;
    PartState next;
    QString shown = text;
    if (!fitsLayout(text)) {
        // Null marks "shows it whole": an empty text is never too large.
        next.whole = text;
        shown = text.first(partEnd(text, 0));
    }
    if (record == Record::Not) {
        applyPart(next);
        setPlainText(shown);
        if (!showsPart()) {
            givenText = text;
            givenRevision = document()->revision();
        }
    } else {
        editShown(shown, next, record);
    }
    if (wasPart || showsPart())
        emit shownPartChanged();
}

void CodeEditor::editShown(const QString& shown, const PartState& next, Record record)
{
    // Every step that holds a whole text may hold 16 MiB: past the latest few, the history
    // starts again.
    if (record == Record::NewStep && *heldTexts >= kMaxHeldTexts)
        document()->clearUndoRedoStacks();
    QTextCursor cursor(document());
    if (record == Record::WithLastStep)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    if (shown.isEmpty())
        cursor.removeSelectedText();
    else
        cursor.insertText(shown);
    // The state goes in before the edit ends: the layout sees the text with it.
    document()->appendUndoItem(new PartStep(this, part, next));
    applyPart(next);
    cursor.endEditBlock();
    partChangePending = false;
    // Like a text given anew, the text shown starts at its top.
    setTextCursor(QTextCursor(document()));
}

void CodeEditor::showPartAt(qsizetype start)
{
    // As much of the text as the part holds, never from the middle of a pair.
    start
        = std::clamp<qsizetype>(start, 0, std::max<qsizetype>(0, part.whole.size() - kShownChars));
    if (start > 0 && part.whole.at(start).isLowSurrogate())
        --start;
    const PartState next {part.whole, start};
    const QString shown = part.whole.sliced(start, partEnd(part.whole, start) - start);
    // Moving the part is no edit of the user's: it goes with the latest edit (which showed the
    // text in part), or, without one, leaves nothing to undo, as a text given anew does.
    const bool alone = !document()->isUndoAvailable();
    editShown(shown, next, Record::WithLastStep);
    if (alone)
        document()->clearUndoRedoStacks();
    emit shownPartChanged();
}

void CodeEditor::replaceWhole(const QString& text)
{
    showText(text, Record::NewStep);
}

void CodeEditor::takeOverLimits()
{
    if (!overPending)
        return;
    overPending = false;
    const QString after = toPlainText();
    // The edit that went past the limits is taken back, neither laid out nor coloured, and its
    // text shown in part as one edit from the text before it: Undo gives that text back, and the
    // history never holds a text past the limits.
    if (document()->isUndoAvailable()) {
        bounded->setQuiet(true);
        {
            const QSignalBlocker blocker(document());
            document()->undo();
        }
        bounded->setQuiet(false);
    }
    showText(after, Record::NewStep);
}

bool CodeEditor::findText(const QString& needle)
{
    if (needle.isEmpty())
        return false;
    if (!showsPart()) {
        const QTextCursor found = document()->find(needle, 0);
        if (found.isNull())
            return false;
        setTextCursor(found);
        return true;
    }
    // The whole text, not only the part shown.
    const qsizetype at = part.whole.indexOf(needle, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    const qsizetype shown = document()->characterCount() - 1;
    if (at < part.start || at + needle.size() > part.start + shown)
        showPartAt(at - kShownChars / 4); // the lines before the match in view too
    const QStringView view = QStringView(part.whole).sliced(part.start);
    const qsizetype from = at - part.start;
    const qsizetype to
        = std::min(from + needle.size(), qsizetype(document()->characterCount() - 1));
    QTextCursor cursor(document());
    cursor.setPosition(int(documentPosition(view, from)));
    cursor.setPosition(int(documentPosition(view, to)), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    return true;
}

bool CodeEditor::allSelected() const
{
    const QTextCursor cursor = textCursor();
    return cursor.selectionStart() == 0
        && cursor.selectionEnd() == document()->characterCount() - 1;
}

void CodeEditor::keyPressEvent(QKeyEvent* event)
{
    // The text control leaves Undo and Redo to an editable text; a text shown in part is
    // read-only only because it is too large, and its history is the document's as any other.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        if (!showsPart() || wholeReadOnly) {
            QPlainTextEdit::keyPressEvent(event);
        } else if (event->matches(QKeySequence::Undo)) {
            undo();
        } else {
            redo();
        }
        takeOverLimits();
        return;
    }
    if (showsPart() && allSelected()) {
        // Typing, deleting, cutting or pasting over the whole of a text shown in part replaces
        // all of it; Undo brings it back.
        if (event->matches(QKeySequence::Paste)) {
            const QMimeData* source = QGuiApplication::clipboard()->mimeData();
            if (source && source->hasText())
                replaceWhole(source->text());
            return;
        }
        const bool cut = event->matches(QKeySequence::Cut);
        if (cut || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
            if (cut)
                copy();
            replaceWhole(QString());
            return;
        }
        const bool typed = !event->text().isEmpty() && event->text().at(0).isPrint()
            && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (typed)
            replaceWhole(QString());
    }
    QPlainTextEdit::keyPressEvent(event);
    takeOverLimits();
}

void CodeEditor::inputMethodEvent(QInputMethodEvent* event)
{
    QPlainTextEdit::inputMethodEvent(event);
    takeOverLimits();
}

void CodeEditor::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    // The standard menu offers Undo and Redo only for an editable text: a text shown in part
    // gets them too, as the keys have them.
    if (showsPart() && !wholeReadOnly) {
        QAction* first = menu->actions().value(0);
        const std::tuple<const char*, const char*, QKeySequence::StandardKey, bool> steps[]
            = {{"edit-undo", QT_TRANSLATE_NOOP("QWidgetTextControl", "&Undo"), QKeySequence::Undo,
                document()->isUndoAvailable()},
               {"edit-redo", QT_TRANSLATE_NOOP("QWidgetTextControl", "&Redo"), QKeySequence::Redo,
                document()->isRedoAvailable()}};
        for (const auto& [name, text, key, available] : steps) {
            auto* action = new QAction(QCoreApplication::translate("QWidgetTextControl", text)
                                           + QLatin1Char('\t')
                                           + QKeySequence(key).toString(QKeySequence::NativeText),
                                       menu.get());
            action->setObjectName(QLatin1String(name));
            action->setEnabled(available);
            connect(action, &QAction::triggered, this,
                    key == QKeySequence::Undo ? &CodeEditor::undo : &CodeEditor::redo);
            menu->insertAction(first, action);
        }
        menu->insertSeparator(first);
    }
    menu->exec(event->globalPos());
}

void CodeEditor::insertFromMimeData(const QMimeData* source)
{
    if (!source || isReadOnly() || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // What the paste (or drop) would make of the text: too large to lay out, the editor keeps
    // the whole result and shows its start.
    const QString pasted = source->text();
    const QTextCursor cursor = textCursor();
    const qsizetype size = document()->characterCount() - 1 - cursor.selectionEnd()
        + cursor.selectionStart() + pasted.size();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    const qsizetype head = cursor.selectionStart() - first.position();
    const qsizetype tail = last.position() + last.length() - 1 - cursor.selectionEnd();
    if (size <= kMaxTextChars && longestLine(pasted, head, tail) <= kMaxLineChars) {
        QPlainTextEdit::insertFromMimeData(source);
        takeOverLimits();
        return;
    }
    QString after = toPlainText();
    after.replace(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), pasted);
    replaceWhole(after);
}

QMimeData* CodeEditor::createMimeDataFromSelection() const
{
    // Copying all that is shown of a text shown in part copies the whole text.
    if (!showsPart() || !allSelected())
        return QPlainTextEdit::createMimeDataFromSelection();
    auto* data = new QMimeData;
    data->setText(part.whole);
    return data;
}
