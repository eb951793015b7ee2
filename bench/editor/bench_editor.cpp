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
#include "services/appservices.h"
#include "services/workerthreads.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/codeeditor.h"
#include "sqleditor/sqlwidget.h"
#include "sqlrun/mysqlstatements.h"
#include "sqlrun/postgresstatements.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kOpens = 15;
constexpr int kScriptLines = 5000;
constexpr qsizetype kSplitBytes = 1024 * 1024;
constexpr int kSplitRounds = 5;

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
    AppServices services;
    services.le = &le;
    services.settings = &settings;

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
    timer.restart();
    qsizetype sink = 0;
    for (const QString& line : lines)
        sink += highlightedSql(editor.engine, editor.scriptGlobal, line).size();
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
    (void)WorkerThreads::stopAll(WorkerThreads::kShutdownWaitMs);
    return 0;
}
