#include "sqleditor/codeeditor.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJSEngine>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>

namespace {

// Wraps hljs.highlight so that the test can count how often the script really runs.
void countCalls(QJSEngine* engine)
{
    const QJSValue done
        = engine->evaluate(QStringLiteral("var highlightCalls = 0;"
                                          "(function () {"
                                          "  var original = hljs.highlight;"
                                          "  hljs.highlight = function (language, text) {"
                                          "    highlightCalls++;"
                                          "    return original.call(hljs, language, text);"
                                          "  };"
                                          "})();"));
    QVERIFY(!done.isError());
}

int calls(QJSEngine* engine)
{
    return engine->globalObject().property(QStringLiteral("highlightCalls")).toInt();
}

// Short lines (the last one cut) up to `size` characters in all.
QString shortLines(qsizetype size)
{
    QString text;
    while (text.size() < size)
        text += QStringLiteral("SELECT 1;\n");
    text.truncate(size);
    return text;
}

// The longest block of the editor's document: what it lays out at once.
qsizetype longestBlock(const CodeEditor& editor)
{
    qsizetype longest = 0;
    for (QTextBlock b = editor.document()->firstBlock(); b.isValid(); b = b.next())
        longest = std::max<qsizetype>(longest, b.length() - 1);
    return longest;
}

// A statement no other test uses: a highlighter that saw it would answer from its cache.
QString unique(const QString& text)
{
    static int n = 0;
    return text + QStringLiteral(" /* %1 */").arg(++n);
}

// Opens the editor's context menu as a right click does and chooses the action of that object
// name; fails when the menu has no such action.
void chooseFromContextMenu(QPlainTextEdit* editor, const char* name)
{
    bool chosen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        QAction* action = menu->findChild<QAction*>(QLatin1String(name));
        if (action) {
            // A disabled action does nothing, as for the user.
            if (action->isEnabled())
                action->trigger();
            chosen = true;
        }
        menu->close();
    });
    poll.start();
    const QPoint at = editor->viewport()->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, editor->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(editor->viewport(), &event);
    QVERIFY2(chosen, name);
}

} // namespace

class tst_CodeEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("SQL highlight")));
        QVERIFY(QFile::exists(QCoreApplication::applicationDirPath()
                              + QLatin1String("/highlight/highlight.js")));
    }

    void init() { qApp->setProperty("orvo_sql_css", QVariant()); }

    void scriptLoadsAndHighlights()
    {
        CodeEditor editor;
        QVERIFY(editor.scriptEngine());
        QVERIFY(editor.isHighlightEnabled());
        const QString html
            = highlightedSql(editor.scriptEngine(), QStringLiteral("SELECT 1 FROM t"));
        QVERIFY2(html.contains(QLatin1String("<span class=\"hljs-keyword\">SELECT</span>")),
                 qPrintable(html));
        QVERIFY(html.contains(QLatin1String("<span class=\"hljs-number\">1</span>")));
        // Only the grammar we use is kept in the engine's heap.
        const QJSValue languages
            = editor.scriptEngine()->evaluate(QStringLiteral("hljs.listLanguages()"));
        QCOMPARE(languages.toVariant().toStringList(), QStringList {QStringLiteral("sql")});
    }

    void styleSheetSource()
    {
        QFile file(QCoreApplication::applicationDirPath()
                   + QLatin1String("/theme/kelda/highlight.css"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        {
            CodeEditor editor;
            QCOMPARE(editor.css(), QString::fromUtf8(file.readAll()));
            QCOMPARE(editor.document()->defaultStyleSheet(), editor.css());
        }
        qApp->setProperty("orvo_sql_css", QStringLiteral(".hljs-keyword { color: #010203; }"));
        {
            CodeEditor editor;
            QCOMPARE(editor.css(), QStringLiteral(".hljs-keyword { color: #010203; }"));
        }
        // Set to an empty text, the property still wins over the file.
        qApp->setProperty("orvo_sql_css", QString());
        {
            CodeEditor editor;
            QVERIFY(editor.css().isEmpty());
        }
    }

    void escaping()
    {
        CodeEditor editor;
        const QString sql = unique(QStringLiteral("SELECT '<a href=\"x\">&amp;</a>' < 2 & 3"));
        const QString html = editor.toHighlightText(sql);
        QVERIFY(!html.contains(QLatin1String("<a ")));
        QVERIFY(html.contains(QLatin1String("&lt;a href=")));
        QVERIFY(html.contains(QLatin1String("&amp;amp;")));
        QTextDocument back;
        back.setHtml(html);
        QCOMPARE(back.toPlainText(), sql);
    }

    void singleLineAndCache()
    {
        CodeEditor editor;
        countCalls(editor.scriptEngine());
        const QString sql = unique(QStringLiteral("SELECT a,\n  b\r\nFROM t\n\nWHERE c = 'x\ny'"));
        const QString html = editor.toHighlightText(sql);
        QVERIFY(!html.contains(QLatin1Char('\n')));
        QVERIFY(html.contains(QLatin1Char('\r')));
        QCOMPARE(calls(editor.scriptEngine()), 1);
        QCOMPARE(editor.toHighlightText(sql), html);
        QCOMPARE(calls(editor.scriptEngine()), 1);

        // Every line feed became exactly one space.
        QString expected = highlightedSql(editor.scriptEngine(), sql);
        QVERIFY(expected.count(QLatin1Char('\n')) >= 4);
        expected.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QCOMPARE(html, expected);

        // An editor without the program's highlighter keeps a cache of its own.
        CodeEditor other;
        countCalls(other.scriptEngine());
        QCOMPARE(other.toHighlightText(sql), html);
        QCOMPARE(calls(other.scriptEngine()), 1);
    }

    // Editors given the program's highlighter share its engine and its cache: a statement is
    // highlighted once for every table and viewer, and its lines are coloured in that engine.
    // None makes an engine of its own (some 2 MiB and 20 ms each: every session tab has a
    // viewer, and clearing the sessions reopens the tabs of those that carry on).
    void sharedHighlighter()
    {
        StatementHighlighter shared;
        countCalls(shared.engine());
        CodeEditor first;
        CodeEditor second;
        first.setStatementHighlighter(&shared);
        second.setStatementHighlighter(&shared);
        const QString sql = unique(QStringLiteral("SELECT a\nFROM t"));
        const QString html = first.toHighlightText(sql);
        QCOMPARE(second.toHighlightText(sql), html);
        QCOMPARE(shared.toHighlightText(sql), html);
        QCOMPARE(calls(shared.engine()), 1);
        QCOMPARE(first.css(), shared.css());
        QCOMPARE(html, highlightedSql(shared.engine(), sql).replace(QLatin1Char('\n'), u' '));

        const int before = calls(shared.engine());
        second.setPlainText(QStringLiteral("SELECT 1 FROM t"));
        QCOMPARE(calls(shared.engine()), before + 1); // the viewer's line, coloured there
        QVERIFY(!second.document()->firstBlock().layout()->formats().isEmpty());
        QCOMPARE(first.scriptEngine(), shared.engine());
        QCOMPARE(second.scriptEngine(), shared.engine());
        QVERIFY(first.findChildren<QJSEngine*>().isEmpty());
        QVERIFY(second.findChildren<QJSEngine*>().isEmpty());

        // Without it again, an editor colours in an engine of its own, made then.
        second.setStatementHighlighter(nullptr);
        QJSEngine* own = second.scriptEngine();
        QVERIFY(own != shared.engine());
        QCOMPARE(second.findChildren<QJSEngine*>(), QList<QJSEngine*> {own});
    }

    // The program's highlighter takes the theme's style sheet when the theme set one, even an
    // empty one, and the highlight theme file otherwise.
    void sharedHighlighterStyleSheet()
    {
        QFile file(QCoreApplication::applicationDirPath()
                   + QLatin1String("/theme/kelda/highlight.css"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(StatementHighlighter().css(), QString::fromUtf8(file.readAll()));
        qApp->setProperty("orvo_sql_css", QStringLiteral(".hljs-string { color: #040506; }"));
        QCOMPARE(StatementHighlighter().css(), QStringLiteral(".hljs-string { color: #040506; }"));
        qApp->setProperty("orvo_sql_css", QString());
        QVERIFY(StatementHighlighter().css().isEmpty());
    }

    // A statement whose text and HTML together reach 1,048,576 UTF-16 units is highlighted
    // afresh every time; one unit less and it is cached.
    void cacheLimit_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("cached");
        QTest::newRow("1048575 units") << 524287 << "z" << true;
        QTest::newRow("1048576 units") << 524288 << "" << false;
    }
    void cacheLimit()
    {
        QFETCH(int, length);
        QFETCH(QString, extra);
        QFETCH(bool, cached);
        CodeEditor editor;
        // A stand-in highlighter whose HTML is the text plus a known tail keeps the sizes exact.
        editor.scriptEngine()->globalObject().setProperty(QStringLiteral("tail"), extra);
        QVERIFY(
            !editor.scriptEngine()
                 ->evaluate(QStringLiteral("var highlightCalls = 0;"
                                           "hljs = { highlight: function (l, t) {"
                                           "  highlightCalls++; return { value: t + tail }; } };"))
                 .isError());
        QString text = unique(QStringLiteral("SELECT"));
        text += QString(length - text.size(), QLatin1Char('x'));
        QCOMPARE(text.size() * 2 + extra.size(), cached ? 1048575 : 1048576);
        QCOMPARE(editor.toHighlightText(text), text + extra);
        QCOMPARE(editor.toHighlightText(text), text + extra);
        QCOMPARE(calls(editor.scriptEngine()), cached ? 1 : 2);
    }

    void fallbackToEscapedText_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("no script") << "hljs = undefined;";
        QTest::newRow("not callable") << "hljs = { highlight: 3 };";
        QTest::newRow("throws an Error")
            << "hljs.highlight = function () { throw new Error('x'); };";
        QTest::newRow("throws a string") << "hljs.highlight = function () { throw 'boom'; };";
        QTest::newRow("throws a number") << "hljs.highlight = function () { throw 42; };";
        QTest::newRow("returns nothing") << "hljs.highlight = function () {};";
        QTest::newRow("returns no value") << "hljs.highlight = function () { return {}; };";
    }
    void fallbackToEscapedText()
    {
        QFETCH(QString, script);
        CodeEditor editor;
        editor.scriptEngine()->evaluate(script);
        QVERIFY(!editor.scriptEngine()->hasError());
        const QString sql = unique(QStringLiteral("SELECT \"a\" < 'b' & c\nFROM t"));
        QString expected = sql.toHtmlEscaped();
        expected.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QCOMPARE(editor.toHighlightText(sql), expected);
        QVERIFY(expected.contains(QLatin1String("&quot;a&quot; &lt; 'b' &amp; c")));
        // The engine is left without a pending error and still works.
        QVERIFY(!editor.scriptEngine()->hasError());
        QCOMPARE(editor.scriptEngine()->evaluate(QStringLiteral("1 + 1")).toInt(), 2);
        // The editor shows the text in one colour.
        editor.setPlainText(QStringLiteral("SELECT 'a', 1"));
        QSet<QRgb> colours;
        for (const auto& range : editor.document()->firstBlock().layout()->formats())
            colours.insert(range.format.foreground().color().rgb());
        QVERIFY(colours.size() <= 1);
    }

    // A long document is coloured in batches of lines; every line must come out exactly as the
    // style sheet colours that line's highlight.js HTML read by a text document.
    void batchColouringMatchesEachLineAlone()
    {
        const QStringList samples {
            QStringLiteral("SELECT a, 'it''s', \"q\" FROM t WHERE x < 3 AND y > 2 & 1;"),
            QStringLiteral("-- a comment: <b>not bold</b> & more"),
            QStringLiteral("INSERT INTO `t` (a) VALUES (1.5e3), (0x1F), (NULL); /* c */"),
            QStringLiteral("  UPDATE t SET s = CONCAT(s, \"\\\"\") WHERE id IN (1, 2)"),
            QString(),
            QStringLiteral("CREATE TABLE żółw (id INT PRIMARY KEY) -- 😀"),
        };
        QStringList lines;
        for (int i = 0; i < 600; ++i)
            lines.append(samples.at(i % samples.size()) + QStringLiteral(" -- %1").arg(i));
        CodeEditor editor;
        editor.setPlainText(lines.join(QLatin1Char('\n')));

        QTextDocument reference;
        reference.setDefaultStyleSheet(editor.css());
        const auto colours = [](const QList<QTextLayout::FormatRange>& ranges, qsizetype length) {
            QList<QColor> perChar(length);
            for (const QTextLayout::FormatRange& range : ranges) {
                for (int k = range.start; k < range.start + range.length && k < length; ++k)
                    perChar[k] = range.format.foreground().color();
            }
            return perChar;
        };
        int block = 0;
        qsizetype coloured = 0;
        for (QTextBlock b = editor.document()->firstBlock(); b.isValid(); b = b.next(), ++block) {
            reference.setHtml(QLatin1String("<pre>")
                              + highlightedSql(editor.scriptEngine(), b.text())
                              + QLatin1String("</pre>"));
            QList<QTextLayout::FormatRange> expected;
            const QTextBlock r = reference.firstBlock();
            for (auto it = r.begin(); !it.atEnd(); ++it) {
                QTextLayout::FormatRange range;
                range.start = it.fragment().position() - r.position();
                range.length = it.fragment().length();
                range.format = it.fragment().charFormat();
                expected.append(range);
            }
            const QList<QColor> actual = colours(b.layout()->formats(), b.length());
            QCOMPARE(actual, colours(expected, b.length()));
            coloured += actual.size() - actual.count(QColor());
        }
        QCOMPARE(block, 600);
        QVERIFY(coloured > 0);
    }

    void lineColours()
    {
        qApp->setProperty("orvo_sql_css",
                          QStringLiteral(".hljs-keyword { color: #0000ff; font-weight: bold; }"));
        CodeEditor editor;
        editor.setPlainText(QStringLiteral("SELECT 1\nSELECT 2"));
        const QTextBlock first = editor.document()->firstBlock();
        const auto formats = first.layout()->formats();
        bool keyword = false;
        for (const QTextLayout::FormatRange& range : formats) {
            if (range.start == 0 && range.length == 6) {
                QCOMPARE(range.format.foreground().color(), QColor(0, 0, 0xff));
                // Only the colour is taken over.
                QVERIFY(!range.format.hasProperty(QTextFormat::FontWeight));
                keyword = true;
            }
        }
        QVERIFY(keyword);
        QVERIFY(!first.next().layout()->formats().isEmpty());

        editor.setEnabledHighlight(false);
        QVERIFY(!editor.isHighlightEnabled());
        QVERIFY(editor.document()->firstBlock().layout()->formats().isEmpty());
        editor.setEnabledHighlight(false);
        QVERIFY(editor.document()->firstBlock().layout()->formats().isEmpty());
        editor.setEnabledHighlight(true);
        QVERIFY(!editor.document()->firstBlock().layout()->formats().isEmpty());
    }

    // Regression: a captured statement of 16 MiB on one line was laid out whole; the window
    // froze for minutes and took over a gigabyte. A text too large to lay out is kept whole and
    // only its start shown.
    void largeTextIsKeptWholeAndShownInPart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("part");
        const QString at = QStringLiteral("SELECT '")
            + QString(CodeEditor::kMaxLineChars - 9, QLatin1Char('a')) + QStringLiteral("'");
        QTest::newRow("empty") << QStringLiteral("") << false;
        QTest::newRow("line at the limit") << at << false;
        QTest::newRow("line past the limit") << at + QLatin1Char(' ') << true;
        QTest::newRow("long line after short ones")
            << QStringLiteral("SELECT 1;\n") + at + QStringLiteral(" \n;") << true;
        QTest::newRow("text at the limit") << shortLines(CodeEditor::kMaxTextChars) << false;
        QTest::newRow("text past the limit") << shortLines(CodeEditor::kMaxTextChars + 1) << true;
        QTest::newRow("16 MiB on one line") << QStringLiteral("SELECT LENGTH('")
                + QString(16 * 1024 * 1024 - 17, QLatin1Char('a'))
                + QStringLiteral("')") << true;
        QString pair = QString(CodeEditor::kShownChars - 1, QLatin1Char('x'));
        pair += QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair across the cut
        pair += QString(CodeEditor::kMaxLineChars, QLatin1Char('y'));
        QTest::newRow("pair across the cut") << pair << true;
    }
    void largeTextIsKeptWholeAndShownInPart()
    {
        QFETCH(QString, text);
        QFETCH(bool, part);
        CodeEditor editor;
        QSignalSpy changed(&editor, &CodeEditor::shownPartChanged);
        editor.setWholeText(text);
        QCOMPARE(editor.showsPart(), part);
        QCOMPARE(changed.size(), part ? 1 : 0);
        QCOMPARE(editor.isReadOnly(), part);
        QVERIFY(editor.wholeText() == text);
        QVERIFY(CodeEditor::fitsLayout(text) != part);
        const QString shown = editor.toPlainText();
        QVERIFY(text.startsWith(shown));
        QVERIFY(longestBlock(editor) <= CodeEditor::kMaxLineChars);
        if (part) {
            QVERIFY(shown.size() <= CodeEditor::kShownChars);
            QVERIFY(shown.size() >= CodeEditor::kShownChars - 1);
            QVERIFY(!shown.back().isHighSurrogate());
        }
        // Shown whole again: editable, nothing left of the part.
        editor.setWholeText(QStringLiteral("SELECT 2"));
        QVERIFY(!editor.showsPart());
        QVERIFY(!editor.isReadOnly());
        QCOMPARE(editor.wholeText(), QStringLiteral("SELECT 2"));
    }

    // Regression: the editor gave back "\r\n" and "\r" as "\n" and U+00A0 as a space, so a
    // captured statement ran with other bytes in its literals than the client had sent.
    void givenTextIsKeptExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("CR LF") << QStringLiteral("SELECT 'a\r\nb'\r\nFROM t");
        QTest::newRow("CR") << QStringLiteral("SELECT 'a\rb'");
        QTest::newRow("no-break space") << QString::fromUtf8("SELECT 'a\u00a0b'");
        QTest::newRow("line separator") << QString::fromUtf8("SELECT 'a\u2028b'");
        QTest::newRow("paragraph separator") << QString::fromUtf8("SELECT 'a\u2029b'");
    }
    void givenTextIsKeptExactly()
    {
        QFETCH(QString, text);
        CodeEditor editor;
        editor.setWholeText(text);
        QCOMPARE(editor.wholeText(), text);
        // An edit makes it the document's text.
        editor.moveCursor(QTextCursor::End);
        QTest::keyClicks(&editor, QStringLiteral(";"));
        QCOMPARE(editor.wholeText(), editor.toPlainText());
        QVERIFY(editor.wholeText().endsWith(QLatin1String("';"))
                || editor.wholeText().endsWith(QLatin1String("t;")));
        // Given again: exactly as given.
        editor.setWholeText(text);
        QCOMPARE(editor.wholeText(), text);
    }

    // What the user does with a text too large to lay out: paste it into a script, take it back,
    // copy it, replace it. Nothing typed or pasted is lost or changed.
    void largePasteKeepsEverything_data()
    {
        QTest::addColumn<bool>("selectAll");
        QTest::newRow("into the middle") << false;
        QTest::newRow("over a selection of all") << true;
    }
    void largePasteKeepsEverything()
    {
        QFETCH(bool, selectAll);
        const QString typed = QStringLiteral("SELECT 1;\nSELECT 2;");
        const QString large = QStringLiteral("INSERT INTO t VALUES ('")
            + QString(CodeEditor::kMaxLineChars, QLatin1Char('b')) + QStringLiteral("');");
        CodeEditor editor;
        editor.setWholeText(typed);
        QTextCursor cursor = editor.textCursor();
        if (selectAll)
            cursor.select(QTextCursor::Document);
        else
            cursor.setPosition(10); // after the first line
        editor.setTextCursor(cursor);
        QGuiApplication::clipboard()->setText(large);
        editor.paste();
        const QString expected = selectAll ? large : typed.first(10) + large + typed.sliced(10);
        QVERIFY(editor.showsPart());
        QVERIFY(editor.wholeText() == expected);
        QVERIFY(longestBlock(editor) <= CodeEditor::kMaxLineChars);

        // Select all and copy: the whole text.
        editor.selectAll();
        QGuiApplication::clipboard()->clear();
        editor.copy();
        QVERIFY(QGuiApplication::clipboard()->text() == expected);
        // Deleting all of it: an empty editor; undo brings the large text back, and undo again
        // what was typed before the paste.
        QTest::keyClick(&editor, Qt::Key_Delete);
        QVERIFY(!editor.showsPart());
        QCOMPARE(editor.wholeText(), QString());
        QVERIFY(!editor.isReadOnly());
        editor.undo();
        QVERIFY(editor.showsPart());
        QVERIFY(editor.wholeText() == expected);
        editor.undo();
        QVERIFY(!editor.showsPart());
        QCOMPARE(editor.wholeText(), typed);

        // Typing over all of a text shown in part replaces it.
        editor.setWholeText(large);
        editor.selectAll();
        QTest::keyClicks(&editor, QStringLiteral("SELECT 3"));
        QCOMPARE(editor.wholeText(), QStringLiteral("SELECT 3"));
        // Undo takes back the typing first, then brings the large text back.
        QTest::keySequence(&editor, QKeySequence::Undo);
        QVERIFY(!editor.showsPart());
        for (int i = 0; i < 8 && !editor.showsPart(); ++i)
            QTest::keySequence(&editor, QKeySequence::Undo);
        QVERIFY(editor.wholeText() == large);
        // A small paste is an ordinary edit.
        editor.setWholeText(typed);
        editor.moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(QStringLiteral(" -- done"));
        editor.paste();
        QVERIFY(!editor.showsPart());
        QCOMPARE(editor.wholeText(), typed + QStringLiteral(" -- done"));
    }

    // Regression: joining lines of 30,000 characters with End and Delete laid out a line of
    // 240,000 characters at every keystroke (seconds each, word wrap on). An edit that takes the
    // text past the limits ends in the view of a text too large to lay out, which keeps all of
    // it; Undo brings back the text before that edit, Redo the edit again.
    void editPastTheLimitsEndsInThePartView_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position"); // where the cursor goes first
        QTest::addColumn<QString>("keys"); // D Delete, B Backspace, R Return, else typed
        QTest::addColumn<int>("selectBack"); // characters selected before the cursor first
        QTest::addColumn<QString>("expected"); // the whole text after the keys
        const qsizetype line = 30000;
        const QString a(line, QLatin1Char('a'));
        const QString b(line, QLatin1Char('b'));
        QStringList eight;
        for (int i = 0; i < 8; ++i)
            eight << QString(line, QChar(u'c' + i));
        const QString at(CodeEditor::kMaxLineChars, QLatin1Char('x'));
        // Joined by Delete at the end of the first line, seven times: the second join goes past
        // the line limit, and the text shown in part is read-only from then on.
        const QString joined
            = eight.at(0) + eight.at(1) + QLatin1Char('\n') + eight.mid(2).join(u'\n');
        QTest::newRow("eight lines joined by Delete")
            << eight.join(u'\n') << int(line) << QStringLiteral("DDDDDDD") << 0 << joined;
        QTest::newRow("joined by Backspace")
            << a + QLatin1Char('\n') + b << int(line + 1) << QStringLiteral("B") << 0 << a + b;
        QTest::newRow("typed at the line limit")
            << at << int(at.size()) << QStringLiteral("y") << 0 << at + QLatin1Char('y');
        QTest::newRow("typed over the line break")
            << a + QLatin1Char('\n') + b << int(line + 1) << QStringLiteral(" ") << 1
            << a + QLatin1Char(' ') + b;
        const QString full = shortLines(CodeEditor::kMaxTextChars);
        QTest::newRow("typed at the text limit")
            << full << 0 << QStringLiteral("-") << 0 << QLatin1Char('-') + full;
        QTest::newRow("a line break at the text limit")
            << full << 0 << QStringLiteral("R") << 0 << QLatin1Char('\n') + full;
        QTest::newRow("at the limit, nothing happens")
            << at.first(at.size() - 1) << int(at.size() - 1) << QStringLiteral("y") << 0
            << at.first(at.size() - 1) + QLatin1Char('y');
    }
    void editPastTheLimitsEndsInThePartView()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(QString, keys);
        QFETCH(int, selectBack);
        QFETCH(QString, expected);
        CodeEditor editor;
        editor.setLineWrapMode(QPlainTextEdit::WidgetWidth);
        editor.resize(800, 600);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.setWholeText(text);
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(position);
        cursor.setPosition(position - selectBack, QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        for (const QChar key : keys) {
            if (key == u'D')
                QTest::keyClick(&editor, Qt::Key_Delete);
            else if (key == u'B')
                QTest::keyClick(&editor, Qt::Key_Backspace);
            else if (key == u'R')
                QTest::keyClick(&editor, Qt::Key_Return);
            else
                QTest::keyClicks(&editor, QString(key));
        }
        const bool past = !CodeEditor::fitsLayout(expected);
        QVERIFY(editor.wholeText() == expected);
        QCOMPARE(editor.showsPart(), past);
        QVERIFY(longestBlock(editor) <= CodeEditor::kMaxLineChars);
        QVERIFY(editor.document()->characterCount() - 1 <= CodeEditor::kMaxTextChars);
        if (!past)
            return;
        QVERIFY(editor.isReadOnly());
        QVERIFY(editor.toPlainText().size() <= CodeEditor::kShownChars);
        QCoreApplication::processEvents();
        QVERIFY(editor.wholeText() == expected);
        // Undo: the text before the edit that went past the limits, editable; Redo: the edit.
        QTest::keySequence(&editor, QKeySequence::Undo);
        QVERIFY(!editor.showsPart());
        QVERIFY(!editor.isReadOnly());
        QVERIFY(CodeEditor::fitsLayout(editor.wholeText()));
        QVERIFY(editor.wholeText() != expected);
        QTest::keySequence(&editor, QKeySequence::Redo);
        QVERIFY(editor.showsPart());
        QVERIFY(editor.wholeText() == expected);
    }

    // Regression: Find searched only the part shown of a large text.
    void findSearchesTheWholeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<qsizetype>("at"); // where the first match starts; -1 none
        const QString filler(CodeEditor::kMaxLineChars, QLatin1Char('a'));
        // A large text: 3 MiB of lines of 1,000 characters.
        QString large;
        while (large.size() < 3 * 1024 * 1024)
            large += QString(999, QLatin1Char('q')) + QLatin1Char('\n');
        QString beyond = large;
        beyond.replace(2 * 1024 * 1024, 6, QStringLiteral("NEEDLE"));
        QString inPart = large;
        inPart.replace(100, 6, QStringLiteral("needle"));
        QString atEnd = large;
        atEnd.replace(atEnd.size() - 7, 6, QStringLiteral("NeEdLe"));
        QString crlf = large;
        crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        crlf.replace(1024 * 1024 + 5, 6, QStringLiteral("needle"));
        QTest::newRow("in the part shown") << inPart << QStringLiteral("needle") << qsizetype(100);
        QTest::newRow("beyond the part shown")
            << beyond << QStringLiteral("needle") << qsizetype(2 * 1024 * 1024);
        QTest::newRow("at the end") << atEnd << QStringLiteral("needle") << atEnd.size() - 7;
        QTest::newRow("CR LF line breaks")
            << crlf << QStringLiteral("needle") << qsizetype(1024 * 1024 + 5);
        QTest::newRow("nowhere in a large text")
            << large << QStringLiteral("needle") << qsizetype(-1);
        QTest::newRow("shown whole") << QStringLiteral("SELECT 1;\nselect Needle FROM t")
                                     << QStringLiteral("needle") << qsizetype(17);
        QTest::newRow("nowhere in a text shown whole")
            << QStringLiteral("SELECT 1") << QStringLiteral("needle") << qsizetype(-1);
        QTest::newRow("line past the limit")
            << filler + QStringLiteral(" needle") << QStringLiteral("needle") << filler.size() + 1;
    }
    void findSearchesTheWholeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(qsizetype, at);
        CodeEditor editor;
        editor.resize(800, 600);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.setWholeText(text);
        const bool part = editor.showsPart();
        QTextCursor before = editor.textCursor();
        before.setPosition(3);
        editor.setTextCursor(before);
        QCOMPARE(editor.findText(needle), at >= 0);
        QVERIFY(editor.wholeText() == text);
        QCOMPARE(editor.showsPart(), part);
        if (at < 0) {
            // The cursor stays where it was.
            QCOMPARE(editor.textCursor().position(), 3);
            QVERIFY(!editor.textCursor().hasSelection());
            return;
        }
        QCOMPARE(editor.textCursor().selectedText().toLower(), needle.toLower());
        const qsizetype shown = editor.document()->characterCount() - 1;
        QVERIFY(editor.shownStart() <= at);
        QVERIFY(at + needle.size() <= editor.shownStart() + shown + text.count(QLatin1Char('\r')));
        // Brought into view.
        const QRect caret = editor.cursorRect();
        QVERIFY(editor.viewport()->rect().intersects(caret));
        // Selecting all and copying still copies all of it.
        editor.selectAll();
        QGuiApplication::clipboard()->clear();
        editor.copy();
        QVERIFY(QGuiApplication::clipboard()->text() == (part ? text : editor.toPlainText()));
    }

    // Regressions: Redo did not bring back a large text that Undo took away; and Undo and Redo
    // of the context menu, of undo() and redo() (the window's actions) and of the document went
    // past the large texts that the keys' Undo brought back. Every way takes the same steps.
    void undoAndRedoBringBackLargeTexts_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("way");
        const QStringList hows {QStringLiteral("a large paste"),
                                QStringLiteral("typing over a text shown in part"),
                                QStringLiteral("a join past the limits")};
        const QStringList ways {QStringLiteral("keys"), QStringLiteral("context menu"),
                                QStringLiteral("undo and redo"), QStringLiteral("document")};
        for (const QString& how : hows) {
            for (const QString& way : ways)
                QTest::addRow("%s, %s", qPrintable(how), qPrintable(way)) << how << way;
        }
    }
    void undoAndRedoBringBackLargeTexts()
    {
        QFETCH(QString, how);
        QFETCH(QString, way);
        const QString small = QStringLiteral("SELECT 1;\nSELECT 2;");
        const QString large = QStringLiteral("SELECT '")
            + QString(3 * CodeEditor::kMaxLineChars, QLatin1Char('z')) + QStringLiteral("';");
        CodeEditor editor;
        editor.resize(800, 600);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // The texts the editor goes through, oldest first.
        QStringList states;
        if (how == QLatin1String("a large paste")) {
            editor.setWholeText(small);
            editor.selectAll();
            QGuiApplication::clipboard()->setText(large);
            QTest::keySequence(&editor, QKeySequence::Paste);
            states = QStringList {small, large};
        } else if (how == QLatin1String("typing over a text shown in part")) {
            editor.setWholeText(large);
            editor.selectAll();
            QTest::keyClicks(&editor, QStringLiteral("x"));
            states = QStringList {large, QString(), QStringLiteral("x")};
        } else {
            const QString half(CodeEditor::kMaxLineChars / 2 + 1, QLatin1Char('h'));
            editor.setWholeText(half + QLatin1Char('\n') + half);
            editor.moveCursor(QTextCursor::Start);
            editor.moveCursor(QTextCursor::EndOfBlock);
            QTest::keyClick(&editor, Qt::Key_Delete);
            states = QStringList {half + QLatin1Char('\n') + half, half + half};
        }
        const auto step = [&](bool undo) {
            if (way == QLatin1String("keys"))
                QTest::keySequence(&editor, undo ? QKeySequence::Undo : QKeySequence::Redo);
            else if (way == QLatin1String("context menu"))
                chooseFromContextMenu(&editor, undo ? "edit-undo" : "edit-redo");
            else if (way == QLatin1String("undo and redo"))
                undo ? editor.undo() : editor.redo();
            else
                undo ? editor.document()->undo() : editor.document()->redo();
        };
        const auto check = [&](qsizetype i) {
            const QString& expected = states.at(i);
            QVERIFY2(editor.wholeText() == expected, qPrintable(QString::number(i)));
            QCOMPARE(editor.showsPart(), !CodeEditor::fitsLayout(expected));
            QCOMPARE(editor.isReadOnly(), editor.showsPart());
            QVERIFY(longestBlock(editor) <= CodeEditor::kMaxLineChars);
        };
        check(states.size() - 1);
        for (qsizetype i = states.size() - 2; i >= 0; --i) {
            step(true);
            check(i);
        }
        for (qsizetype i = 1; i < states.size(); ++i) {
            step(false);
            check(i);
        }
        // Nothing more to redo; and undo goes back again.
        step(false);
        check(states.size() - 1);
        step(true);
        check(states.size() - 2);
        // A new edit: nothing to redo any more.
        if (!editor.showsPart()) {
            editor.moveCursor(QTextCursor::End);
            QTest::keyClicks(&editor, QStringLiteral(";"));
            const QString edited = editor.wholeText();
            step(false);
            QVERIFY(editor.wholeText() == edited);
        }
    }

    // Colouring runs the script over every line: a text above the bound stays plain, and is
    // coloured again once it is back below it.
    void largeTextIsNotColoured()
    {
        CodeEditor editor;
        editor.setWholeText(shortLines(CodeEditor::kMaxHighlightChars + 1));
        QVERIFY(!editor.showsPart());
        QVERIFY(editor.document()->firstBlock().layout()->formats().isEmpty());
        QVERIFY(editor.document()->lastBlock().layout()->formats().isEmpty());
        QTextCursor cursor(editor.document());
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        QVERIFY(!editor.document()->firstBlock().layout()->formats().isEmpty());
    }

    void gutterWidth_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("digits");
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("9") << 9 << 1;
        QTest::newRow("10") << 10 << 2;
        QTest::newRow("99") << 99 << 2;
        QTest::newRow("100") << 100 << 3;
    }
    void gutterWidth()
    {
        QFETCH(int, lines);
        QFETCH(int, digits);
        CodeEditor editor;
        QStringList text;
        for (int i = 0; i < lines; ++i)
            text.append(QStringLiteral("x"));
        editor.setPlainText(text.join(QLatin1Char('\n')));
        const int expected = 3 + digits * editor.fontMetrics().horizontalAdvance(QLatin1Char('9'));
        QCOMPARE(editor.lineNumberAreaWidth(), expected);
        QCOMPARE(editor.lineNumberWidget()->sizeHint(), QSize(expected, 0));
        QCOMPARE(editor.viewport()->geometry().left() - editor.contentsRect().left(), expected);
    }

    void setUp()
    {
        CodeEditor editor;
        QFont expected = QApplication::font("QTableView");
        if (expected.pointSizeF() > 0)
            expected.setPointSizeF(expected.pointSizeF() + 1.0);
        else
            expected.setPixelSize(expected.pixelSize() + 1);
        QCOMPARE(editor.font(), expected);
        QCOMPARE(editor.tabStopDistance(),
                 QFontMetricsF(expected).horizontalAdvance(QStringLiteral("0000")));
        QVERIFY(editor.document()->isUndoRedoEnabled());

        QSignalSpy moved(&editor, &CodeEditor::changeCurPos);
        editor.setPlainText(QStringLiteral("SELECT 1"));
        editor.moveCursor(QTextCursor::End);
        QVERIFY(moved.count() >= 1);
    }

    void readOnlyStyle()
    {
        CodeEditor editor;
        editor.setReadOnlyStyle();
        QCOMPARE(editor.palette().color(QPalette::Active, QPalette::Base),
                 QColor(0xf5, 0xf5, 0xf5));
        QCOMPARE(editor.palette().color(QPalette::Inactive, QPalette::Base),
                 QColor(0xf5, 0xf5, 0xf5));
        QCOMPARE(editor.palette().color(QPalette::Disabled, QPalette::Base),
                 QColor(0xf0, 0xf0, 0xf0));
        qApp->setProperty("orvo_color_editor_readonly_clr", QStringLiteral("#123456"));
        editor.setReadOnlyStyle();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(editor.palette().color(group, QPalette::Base), QColor(0x12, 0x34, 0x56));
        qApp->setProperty("orvo_color_editor_readonly_clr", QVariant());
    }

    void paintsGutter()
    {
        CodeEditor editor;
        editor.resize(300, 200);
        editor.setPlainText(QStringLiteral("a\nb\nc"));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QImage image = editor.lineNumberWidget()->grab().toImage();
        QVERIFY(!image.isNull());
        QCOMPARE(QColor(image.pixel(0, image.height() - 1)), QColor(0xda, 0xdc, 0xe0));
        bool number = false;
        for (int y = 0; y < image.height() && !number; ++y)
            for (int x = 0; x < image.width() && !number; ++x)
                number = QColor(image.pixel(x, y)) != QColor(0xda, 0xdc, 0xe0);
        QVERIFY(number);
    }
};

QTEST_MAIN(tst_CodeEditor)
#include "tst_codeeditor.moc"
