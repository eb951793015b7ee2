#include "look/themelookup.h"

#include "look/styleengine.h"

#include <QWidget>

QColor themeUiColor(const QString& key, const QColor& fallback)
{
    return StyleEngine::uiColor(key, fallback);
}

QColor themeSectionColor(const StyleEngine* se, ThemeSection section, const QString& key,
                         const QWidget* widget, const char* lightDefault, const char* darkDefault)
{
    if (se) {
        const QMap<QString, QString>& map = section == ThemeSection::statisticsGraph
            ? se->statistics_graph
            : se->statistics_mini_graph;
        const auto it = map.constFind(key);
        if (it != map.constEnd()) {
            const QColor colour = QColor::fromString(*it);
            if (colour.isValid())
                return colour;
        }
    }
    const bool light = widget->palette().color(QPalette::Base).lightness() > 127;
    return QColor(QLatin1String(light ? lightDefault : darkDefault));
}
