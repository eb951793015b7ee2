#include "app/themelookup.h"

#include <QWidget>

QColor themeUiColor(const QString& /*key*/, const QColor& fallback)
{
    return fallback;
}

QColor themeSectionColor(ThemeSection /*section*/, const QString& /*key*/, const QWidget* widget,
                         const char* lightDefault, const char* darkDefault)
{
    const bool light = widget->palette().color(QPalette::Base).lightness() > 127;
    return QColor(QLatin1String(light ? lightDefault : darkDefault));
}
