#include "look/styleengine.h"

#include "look/colorscheme.h"
#include "look/indicatorstyle.h"

#include <QApplication>
#include <QDomDocument>
#include <QFile>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

namespace {

const char* const kSystemDarkProperty = "orvo_system_dark";
const char* const kSqlCssProperty = "orvo_sql_css";
const char* const kAppliedThemeProperty = "orvo_applied_theme";
// What every missing colour of the highlighter's CSS becomes: dark enough to read on any light
// background, the one case an incomplete theme is likely to meet.
const QString kCssDefaultColor = QStringLiteral("#202020");

QString themeFileBesideProgram()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/theme/kelda/theme.xml");
}

QByteArray colorProperty(const QString& key)
{
    return QByteArrayLiteral("orvo_color_") + key.toUtf8();
}

} // namespace

StyleEngine::StyleEngine(QObject* parent, const QString& themeFile)
    : QObject(parent), themeFile(themeFile)
{
    loadTheme(QStringLiteral("system"));
}

QString StyleEngine::themeFilePath() const
{
    return themeFile.isEmpty() ? themeFileBesideProgram() : themeFile;
}

QMap<QString, QString>* StyleEngine::sectionMap(const QString& name)
{
    if (name == QLatin1String("statistics_graph"))
        return &statistics_graph;
    if (name == QLatin1String("statistics_mini_graph"))
        return &statistics_mini_graph;
    if (name == QLatin1String("session_tab"))
        return &session_tab;
    if (name == QLatin1String("sessions_tab"))
        return &sessions_tab;
    if (name == QLatin1String("sql_tab") || name == QLatin1String("sqls_tab"))
        return &sql_tab;
    return nullptr;
}

void StyleEngine::loadTheme(const QString& mode)
{
    QCoreApplication* app = QCoreApplication::instance();
    // The platform's own palette is seen only before the first theme is applied, so its
    // lightness is taken once per process.
    if (app && !app->property(kSystemDarkProperty).isValid())
        app->setProperty(kSystemDarkProperty,
                         QGuiApplication::palette().color(QPalette::Window).lightness() < 128);

    if (mode == QLatin1String("dark")) {
        dark = true;
    } else if (mode == QLatin1String("system")) {
        switch (platformColorScheme()) {
        case ColorScheme::Dark:
            dark = true;
            break;
        case ColorScheme::Light:
            dark = false;
            break;
        case ColorScheme::Unknown:
            dark = app && app->property(kSystemDarkProperty).toBool();
            break;
        }
    } else {
        dark = false;
    }

    statistics_graph.clear();
    statistics_mini_graph.clear();
    session_tab.clear();
    sessions_tab.clear();
    sql_tab.clear();
    general.clear();

    const QString path = themeFilePath();
    QFile file(path);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file)) {
        qWarning() << "Cannot load color theme:" << path;
        return;
    }

    QDomElement set = document.documentElement();
    if (set.tagName() != QLatin1String("general"))
        set = set.firstChildElement(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                  .firstChildElement(QStringLiteral("general"));
    if (set.isNull())
        return;

    for (QDomElement child = set.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        QMap<QString, QString>* section = sectionMap(child.tagName());
        if (!section) {
            general.insert(child.tagName(), child.text());
            continue;
        }
        for (QDomElement entry = child.firstChildElement(); !entry.isNull();
             entry = entry.nextSiblingElement())
            section->insert(entry.tagName(), entry.text());
    }
}

void StyleEngine::applyApplicationTheme(const QString& mode)
{
    loadTheme(mode);
    // Style, palette and properties belong to a widget application; without one only the maps
    // are filled.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;

    // Fusion, with indicators that can be seen on a dark window as well.
    QStyle* style = nullptr;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        style = new IndicatorStyle(fusion);
        QApplication::setStyle(style);
    }
    QPalette palette = style ? style->standardPalette() : QApplication::palette();

    static const struct
    {
        QPalette::ColorRole role;
        const char* key;
    } roles[] = {
        {QPalette::Window, "window_clr"},
        {QPalette::WindowText, "text_clr"},
        {QPalette::Base, "base_clr"},
        {QPalette::AlternateBase, "alternate_base_clr"},
        {QPalette::Text, "text_clr"},
        {QPalette::Button, "button_clr"},
        {QPalette::ButtonText, "text_clr"},
        {QPalette::Highlight, "selection_clr"},
        {QPalette::HighlightedText, "selection_text_clr"},
        {QPalette::Link, "link_txt_clr"},
        {QPalette::LinkVisited, "visited_link_clr"},
        {QPalette::ToolTipBase, "base_clr"},
        {QPalette::ToolTipText, "text_clr"},
        {QPalette::PlaceholderText, "muted_text_clr"},
        {QPalette::Light, "light_clr"},
        {QPalette::Midlight, "button_clr"},
        {QPalette::Mid, "border_clr"},
        {QPalette::Dark, "border_clr"},
        {QPalette::Shadow, "border_clr"},
    };
    for (const auto& pair : roles) {
        const QColor color = QColor::fromString(general.value(QLatin1String(pair.key)));
        if (color.isValid())
            palette.setBrush(QPalette::All, pair.role, QBrush(color));
    }
    const QColor muted = QColor::fromString(
        general.value(QStringLiteral("muted_text_clr"), QStringLiteral("#808080")));
    for (const QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setBrush(QPalette::Disabled, role, QBrush(muted));
    QApplication::setPalette(palette);

    if (mode != QLatin1String("system"))
        setApplicationColorScheme(dark ? ColorScheme::Dark : ColorScheme::Light);

    for (auto it = general.cbegin(); it != general.cend(); ++it)
        app->setProperty(colorProperty(it.key()).constData(), it.value());

    const auto cssColor
        = [this](const char* key) { return general.value(QLatin1String(key), kCssDefaultColor); };
    QString css
        = QStringLiteral("body, pre, .hljs, .hljs-subst { color: %1; }").arg(cssColor("text_clr"));
    static const struct
    {
        const char* cssClass;
        const char* key;
    } classes[] = {
        {"keyword", "syntax_keyword_clr"},  {"string", "syntax_string_clr"},
        {"number", "syntax_number_clr"},    {"literal", "syntax_number_clr"},
        {"comment", "syntax_comment_clr"},  {"title", "syntax_string_clr"},
        {"built_in", "syntax_keyword_clr"}, {"type", "syntax_keyword_clr"},
    };
    for (const auto& rule : classes)
        css += QStringLiteral(".hljs-%1 { color: %2; }")
                   .arg(QLatin1String(rule.cssClass), cssColor(rule.key));
    app->setProperty(kSqlCssProperty, css);

    app->setStyleSheet(QString());
    app->setProperty(kAppliedThemeProperty, mode);
}

QString StyleEngine::appliedTheme()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app ? app->property(kAppliedThemeProperty).toString() : QString();
}

QColor StyleEngine::linkColor()
{
    return uiColor(QStringLiteral("link_txt_clr"), QColor(0x0057b8));
}

QColor StyleEngine::uiColor(const QString& key, const QColor& fallback)
{
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant value = app->property(colorProperty(key).constData());
        if (value.isValid()) {
            const QColor color = QColor::fromString(value.toString());
            if (color.isValid())
                return color;
        }
    }
    if (fallback.isValid())
        return fallback;
    return QGuiApplication::palette().color(QPalette::Text);
}

void StyleEngine::styleActionButton(QPushButton* button)
{
    if (!button)
        return;
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(button); color: palette(button-text); border: 1px "
        "solid palette(mid); border-radius: 3px; padding: 4px 10px; min-height: 20px; "
        "}QPushButton:hover { border-color: palette(highlight); }QPushButton:pressed, "
        "QPushButton:checked { background: palette(midlight); border-color: "
        "palette(highlight); }QPushButton:disabled { color: palette(disabled, button-text); "
        "}QPushButton:focus { border-color: palette(highlight); }"));
}
