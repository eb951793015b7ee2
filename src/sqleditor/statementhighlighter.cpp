#include "sqleditor/statementhighlighter.h"

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QVariant>

namespace {

// The script compiler lints what it compiles (variables used before their declaration and the
// like); the packaged highlighter is not ours to fix, so that chatter is muted while it loads.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

void muteScriptCompiler(QLoggingCategory* category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0)
        category->setEnabled(QtWarningMsg, false);
}

QString besideProgram(const char* relative)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(relative);
}

} // namespace

QString loadHighlightCss()
{
    const QVariant themeCss = qApp->property("orvo_sql_css");
    if (themeCss.isValid())
        return themeCss.toString();
    const QString cssPath = besideProgram("theme/kelda/highlight.css");
    QFile css(cssPath);
    if (!css.open(QIODevice::ReadOnly))
        qWarning() << "Cannot load SQL highlight theme:" << cssPath;
    return QString::fromUtf8(css.readAll());
}

void loadHighlightScript(QJSEngine* engine)
{
    const QString scriptPath = besideProgram("highlight/highlight.js");
    QFile script(scriptPath);
    if (!script.open(QIODevice::ReadOnly))
        qWarning() << "Cannot load SQL highlighter:" << scriptPath;
    g_previousFilter = QLoggingCategory::installFilter(muteScriptCompiler);
    const QJSValue loaded = engine->evaluate(QString::fromUtf8(script.readAll()), scriptPath, 1);
    QLoggingCategory::installFilter(g_previousFilter);
    g_previousFilter = nullptr;
    if (loaded.isError())
        qWarning() << "SQL highlighter error:" << loaded.toString();
}

QString highlightedSql(QJSEngine* engine, const QString& text)
{
    if (!engine)
        return text.toHtmlEscaped();
    return highlightedSql(engine, engine->globalObject(), text);
}

QString highlightedSql(QJSEngine* engine, const QJSValue& global, const QString& text)
{
    if (!engine)
        return text.toHtmlEscaped();
    const QJSValue hljs = global.property(QStringLiteral("hljs"));
    const QJSValue highlight = hljs.property(QStringLiteral("highlight"));
    if (!highlight.isCallable())
        return text.toHtmlEscaped();
    const QJSValue result = highlight.callWithInstance(hljs, {QStringLiteral("sql"), text});
    // A script may throw anything, not only an Error: a thrown string or number comes back as
    // an ordinary value, and only the engine knows it was thrown.
    if (engine->hasError()) {
        (void)engine->catchError();
        return text.toHtmlEscaped();
    }
    if (result.isError() || !result.isObject())
        return text.toHtmlEscaped();
    const QJSValue value = result.property(QStringLiteral("value"));
    if (!value.isString())
        return text.toHtmlEscaped();
    return value.toString();
}

StatementHighlighter::StatementHighlighter()
    : own(std::make_unique<QJSEngine>()), scripts(own.get()), sheet(loadHighlightCss())
{
    loadHighlightScript(scripts);
    global = scripts->globalObject();
}

StatementHighlighter::StatementHighlighter(QJSEngine* engine, QString css)
    : scripts(engine), sheet(std::move(css))
{
    if (scripts)
        global = scripts->globalObject();
}

StatementHighlighter::~StatementHighlighter() = default;

QString StatementHighlighter::toHighlightText(const QString& sql)
{
    if (const QString* hit = cache.object(sql))
        return *hit;
    QString html = highlightedSql(scripts, global, sql);
    html.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const qsizetype cost = (html.size() + sql.size()) / kCharsPerHighlightUnit + 1;
    if (cost <= kMaxHighlightCost)
        cache.insert(sql, new QString(html), cost);
    return html;
}
