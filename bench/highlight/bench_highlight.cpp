// Times the statement highlighting that every query table asks for: CodeEditor::toHighlightText on
// 200-character statements, first with the cache cold (every statement new, so highlight.js runs)
// and then warm (the same statements again), against escaping the same texts as HTML without
// highlighting. Prints one line:
// "statements=N miss200_ms=N hit_us=N escape_us=N miss_vs_escape=R".
#include "sqleditor/codeeditor.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Few enough that every statement stays cached (about two cost units each), many enough that the
// cold pass is not one lucky statement.
constexpr int kStatements = 600;
constexpr int kStatementLength = 200;
constexpr int kHitRounds = 50;

// A statement of exactly kStatementLength characters with keywords, identifiers, strings,
// numbers and a comment, different from every other by its numbers.
QString statement(int i)
{
    QString sql = QStringLiteral("SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON "
                                 "c.id = o.customer_id WHERE o.created_at > '2024-%1-01' AND "
                                 "o.total >= %2 /* batch %3 */")
                      .arg(i % 12 + 1)
                      .arg(i * 7 + 13)
                      .arg(i);
    for (int k = 0; sql.size() < kStatementLength; ++k)
        sql += QStringLiteral(" AND o.status <> 'state%1'").arg(i + k);
    sql.truncate(kStatementLength);
    return sql;
}

double perItem(qint64 nsecs, qint64 items, double unit)
{
    return static_cast<double>(nsecs) / unit / static_cast<double>(items);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CodeEditor editor;

    QStringList texts;
    for (int i = 0; i < kStatements; ++i)
        texts.append(statement(i));

    // The first call compiles the SQL grammar's expressions once per engine; it is not a miss of
    // the statement cache and is left out of the timing.
    const QString warmUp = editor.toHighlightText(QStringLiteral("SELECT 1 FROM dual"));
    if (!warmUp.contains(QLatin1String("hljs-"))) {
        std::fprintf(stderr, "highlight.js did not load: %s\n", qPrintable(warmUp));
        return 1;
    }

    qsizetype sink = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QString& sql : std::as_const(texts))
        sink += editor.toHighlightText(sql).size();
    const double missMs = perItem(timer.nsecsElapsed(), kStatements, 1e6);

    timer.restart();
    for (int round = 0; round < kHitRounds; ++round)
        for (const QString& sql : std::as_const(texts))
            sink += editor.toHighlightText(sql).size();
    const double hitUs = perItem(timer.nsecsElapsed(), qint64(kStatements) * kHitRounds, 1e3);

    // The reference: what a table would pay without any highlighting at all.
    timer.restart();
    for (int round = 0; round < kHitRounds; ++round)
        for (const QString& sql : std::as_const(texts))
            sink += sql.toHtmlEscaped().size();
    const double escapeUs = perItem(timer.nsecsElapsed(), qint64(kStatements) * kHitRounds, 1e3);

    if (sink == 0)
        return 1;
    std::printf("statements=%d miss200_ms=%.3f hit_us=%.3f escape_us=%.3f miss_vs_escape=%.0f\n",
                kStatements, missMs, hitUs, escapeUs, missMs * 1e3 / escapeUs);
    return 0;
}
