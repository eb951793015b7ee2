// Times the SQL editor's own costs, each beside a reference in the same run:
// - opening an editor tab, shown and with its highlighter ready, against showing an empty
//   QPlainTextEdit (median of several opens);
// - a 5,000-line script put into the tab's editor and coloured line by line, against the same
//   text in a plain QPlainTextEdit;
// - splitting a 1 MB script into statements (MySQL/MariaDB and PostgreSQL splitters), against
//   QString::split at every semicolon.
// Prints one line:
// "open_tab_ms=N open_plain_ms=N script5000_s=N script_plain_s=N split1mb_ms=N split_pg1mb_ms=N
//  split_plain_ms=N statements=N".
// With --open-16mb, in a process of its own so that its peak memory is its own: a 16 MiB captured
// statement (one line) opened in an editor tab of a 1280x800 tab widget, as the main window opens
// it; prints "open_16mb_block_ms=N open_16mb_peak_mb=N": the longest time the GUI thread did not
// answer (the longest gap between the ticks of a 1 ms timer, from the open until the tab had been
// shown for a second) and the process's peak resident memory; beside them "open_16mb_cpu_ms=N",
// the GUI thread's CPU time in that second (its ticks included).
// With --long-line, in a process of its own: eight lines of 30,000 characters in an editor shown at
// 1280x800 are joined into one with End and Delete (word wrap off, so that End reaches the end of
// the line), word wrap is turned on and a key is typed into the line; prints
// "keystroke_long_line_ms=N": the longest time the GUI thread did not answer in the typed key's
// second, against "keystroke_short_line_ms=N", a key typed into a line of 3,000 characters, and
// "join_long_ms=N", the same for the seven joins; beside them "keystroke_30k_line_ms=N", a key
// typed into the first of the eight lines left unjoined (wrap on): the longest line the editor
// lays out and keeps editable.
#include "services/appservices.h"
#include "services/workerthreads.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/codeeditor.h"
#include "sqleditor/sqlwidget.h"
#include "sqlrun/mysqlstatements.h"
#include "sqlrun/postgresstatements.h"

#include "../guiblock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJSEngine>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

namespace {

constexpr int kOpens = 15;
constexpr int kScriptLines = 5000;
constexpr qsizetype kSplitBytes = 1024 * 1024;
constexpr int kSplitRounds = 5;
constexpr qsizetype kLargeStatementChars = 16 * 1024 * 1024;
// How long the tab stays shown after the open before the run ends: layout, colouring and
// painting of the shown tab happen in this time.
constexpr int kShownMs = 1000;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double ms(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// One line of a script: statements of several kinds, with strings, comments and quoting.
QString scriptLine(int i)
{
    switch (i % 5) {
    case 0:
        return QStringLiteral("SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id "
                              "= o.customer_id WHERE o.total > %1;")
            .arg(i);
    case 1:
        return QStringLiteral("INSERT INTO log (id, note) VALUES (%1, 'it''s a note; with "
                              "semicolon');")
            .arg(i);
    case 2:
        return QStringLiteral("-- step %1: update the totals; nothing else").arg(i);
    case 3:
        return QStringLiteral("UPDATE `orders` SET total = total * 1.1 /* raise; */ WHERE id = "
                              "%1;")
            .arg(i);
    default:
        return QStringLiteral("DELETE FROM \"queue\" WHERE id < %1 AND tag <> 'x\\'y';").arg(i);
    }
}

QString script(int lines)
{
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text.append(scriptLine(i));
    return text.join(QLatin1Char('\n'));
}

// True when the document's last block carries colours from the highlighter.
bool coloured(const QPlainTextEdit& edit)
{
    const QTextBlock last = edit.document()->lastBlock();
    return last.isValid() && !last.layout()->formats().isEmpty();
}

// The CPU time the calling thread has used, in milliseconds: beside a wall-clock time, it tells
// a busy machine from slow code.
double threadCpuMs()
{
    timespec t {};
    (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The process's peak resident memory in MiB, from /proc/self/status (VmHWM, in kB).
double peakResidentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// A 16 MiB statement opened in an editor tab while a 1 ms timer ticks on the GUI thread.
int openLarge(const AppServices& services)
{
    QTabWidget tabs;
    tabs.resize(1280, 800);
    tabs.show();
    QCoreApplication::processEvents();
    const QString head = QStringLiteral("SELECT LENGTH('");
    const QString tail = QStringLiteral("')");
    const QString statement
        = head + QString(kLargeStatementChars - head.size() - tail.size(), QLatin1Char('a')) + tail;

    SqlWidget* tab = nullptr;
    const double cpuStart = threadCpuMs();
    const double blockMs = longestBlockMs(
        [&] {
            // What the main window does for "Open in SQL editor".
            tab = new SqlWidget(services, 1, statement, &tabs);
            tabs.setCurrentIndex(tabs.addTab(tab, QStringLiteral("SQL 1")));
            tab->setFocus(Qt::OtherFocusReason);
        },
        kShownMs);
    const double cpuMs = threadCpuMs() - cpuStart;
    if (!tab || !tab->isVisible()) {
        std::fprintf(stderr, "the editor tab was not shown\n");
        return 1;
    }
    auto* editor = tab->findChild<CodeEditor*>(QStringLiteral("codeviewer"));
    if (!editor || editor->wholeText() != statement) {
        std::fprintf(stderr, "the editor does not hold the whole statement\n");
        return 1;
    }
    std::printf("open_16mb_block_ms=%.1f open_16mb_peak_mb=%.0f open_16mb_cpu_ms=%.1f\n", blockMs,
                peakResidentMb(), cpuMs);
    delete tab;
    return 0;
}

void pressKey(QWidget* target, Qt::Key key, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

struct JoinTimes
{
    double join = 0; // the joins, End and Delete for each line after the first
    double key = 0; // a key typed at the end of the line afterwards
};

// Lines of `length` characters (letters, no spaces) in a shown editor. With `join`, they are
// joined into one by End and Delete with word wrap off (with wrap on, End goes to the end of the
// line's first row and Delete takes a letter instead), and word wrap is turned on; without, they
// stay as they are, wrapped. Then a key is typed at the end of the first line's first row: the
// longest GUI-thread block of the joins and of the key. Null when the first two did not join.
std::optional<JoinTimes> joinAndType(int lines, int length, bool join)
{
    CodeEditor editor;
    editor.setLineWrapMode(join ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    editor.resize(1280, 800);
    editor.show();
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text.append(QString(length, QChar(u'a' + i)));
    editor.setWholeText(text.join(QLatin1Char('\n')));
    editor.setFocus();
    QCoreApplication::processEvents();
    JoinTimes times;
    if (join) {
        times.join = longestBlockMs(
            [&] {
                editor.moveCursor(QTextCursor::Start);
                for (int i = 1; i < lines; ++i) {
                    pressKey(&editor, Qt::Key_End);
                    pressKey(&editor, Qt::Key_Delete);
                    QCoreApplication::processEvents();
                }
                editor.setLineWrapMode(QPlainTextEdit::WidgetWidth);
            },
            kShownMs);
        // The second join takes the line past the longest the editor lays out: from there on the
        // editor shows the text in part, read-only, and the later Deletes leave it as it is.
        if (lines > 1 && !editor.wholeText().startsWith(text.at(0) + text.at(1)))
            return std::nullopt;
    }
    times.key = longestBlockMs(
        [&] {
            pressKey(&editor, Qt::Key_End);
            pressKey(&editor, Qt::Key_X, QStringLiteral("x"));
        },
        kShownMs);
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dataDir;
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
    Settings settings;
    // A server that refuses at once: the tab's metadata request ends quickly and touches nothing.
    QTcpServer closed;
    (void)closed.listen(QHostAddress::LocalHost, 0);
    if (Profile* p = settings.current()) {
        p->dbType = Engine::MariaDB;
        p->host = QStringLiteral("127.0.0.1");
        p->port = closed.serverPort();
    }
    closed.close();
    languageEngine le(&settings);
    (void)le.loadLanguage(QStringLiteral("english"));
    WorkerThreads workers;
    AppServices services;
    services.le = &le;
    services.settings = &settings;
    services.workers = &workers;
    if (QCoreApplication::arguments().contains(QStringLiteral("--long-line"))) {
        const auto shortLine = joinAndType(1, 3000, true);
        const auto longLine = joinAndType(8, 30000, true);
        const auto unjoined = joinAndType(8, 30000, false);
        if (!shortLine || !longLine || !unjoined) {
            std::fprintf(stderr, "the lines were not joined into one\n");
            return 1;
        }
        std::printf("keystroke_long_line_ms=%.1f keystroke_short_line_ms=%.1f join_long_ms=%.1f "
                    "keystroke_30k_line_ms=%.1f\n",
                    longLine->key, shortLine->key, longLine->join, unjoined->key);
        return 0;
    }
    if (QCoreApplication::arguments().contains(QStringLiteral("--open-16mb"))) {
        const int status = openLarge(services);
        (void)workers.stopAll(WorkerThreads::kShutdownWaitMs);
        return status;
    }

    // Editor tabs, each shown and its first event-loop pass done (the highlighter has coloured
    // the text it was given).
    {
        SqlWidget warm(services, 0, QStringLiteral("SELECT 1"), nullptr);
        warm.show();
        QCoreApplication::processEvents();
    }
    QList<double> openTab;
    QList<double> openPlain;
    for (int i = 0; i < kOpens; ++i) {
        QElapsedTimer timer;
        timer.start();
        {
            SqlWidget tab(services, i + 1, QStringLiteral("SELECT * FROM t WHERE a = 'b';"),
                          nullptr);
            tab.show();
            QCoreApplication::processEvents();
            openTab.append(ms(timer));
        }
        timer.restart();
        {
            QPlainTextEdit plain;
            plain.setPlainText(QStringLiteral("SELECT * FROM t WHERE a = 'b';"));
            plain.show();
            QCoreApplication::processEvents();
            openPlain.append(ms(timer));
        }
    }

    // A 5,000-line script, fully coloured.
    const QString text = script(kScriptLines);
    CodeEditor editor;
    editor.resize(900, 700);
    editor.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    editor.setPlainText(text);
    QCoreApplication::processEvents();
    const double scriptS = ms(timer) / 1000.0;
    if (!coloured(editor)) {
        std::fprintf(stderr, "the script's last line was not coloured\n");
        return 1;
    }
    // What highlight.js alone costs for those lines, called one line at a time.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QJSValue global = editor.scriptEngine()->globalObject();
    timer.restart();
    qsizetype sink = 0;
    for (const QString& line : lines)
        sink += highlightedSql(editor.scriptEngine(), global, line).size();
    const double scriptJsS = ms(timer) / 1000.0;
    QPlainTextEdit plainEditor;
    plainEditor.resize(900, 700);
    plainEditor.show();
    QCoreApplication::processEvents();
    timer.restart();
    plainEditor.setPlainText(text);
    QCoreApplication::processEvents();
    const double plainS = ms(timer) / 1000.0;

    // Splitting 1 MB.
    QString big;
    for (int i = 0; big.size() < kSplitBytes; ++i)
        big += scriptLine(i) + QLatin1Char('\n');
    QList<double> mysql;
    QList<double> postgres;
    QList<double> plain;
    qsizetype statements = 0;
    for (int round = 0; round < kSplitRounds; ++round) {
        timer.restart();
        statements = splitMysqlStatements(big).size();
        mysql.append(ms(timer));
        timer.restart();
        statements += splitPostgresStatements(big, nullptr).size() * 0;
        postgres.append(ms(timer));
        timer.restart();
        statements += big.split(QLatin1Char(';')).size() * 0;
        plain.append(ms(timer));
    }

    std::printf("open_tab_ms=%.2f open_plain_ms=%.2f script5000_s=%.3f script_plain_s=%.3f "
                "script_js_s=%.3f split1mb_ms=%.2f split_pg1mb_ms=%.2f split_plain_ms=%.2f "
                "statements=%lld\n",
                median(openTab), median(openPlain), scriptS, plainS, scriptJsS, median(mysql),
                median(postgres), median(plain), static_cast<long long>(statements + sink * 0));
    (void)workers.stopAll(WorkerThreads::kShutdownWaitMs);
    return 0;
}
