#include "look/colorscheme.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QtGlobal>

namespace {
ColorScheme g_override = ColorScheme::Unknown;
}

ColorScheme platformColorScheme()
{
    if (g_override != ColorScheme::Unknown)
        return g_override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return ColorScheme::Dark;
    case Qt::ColorScheme::Light:
        return ColorScheme::Light;
    default:
        return ColorScheme::Unknown;
    }
#else
    return ColorScheme::Unknown;
#endif
}

void setApplicationColorScheme(ColorScheme scheme)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    switch (scheme) {
    case ColorScheme::Dark:
        QGuiApplication::styleHints()->setColorScheme(Qt::ColorScheme::Dark);
        break;
    case ColorScheme::Light:
        QGuiApplication::styleHints()->setColorScheme(Qt::ColorScheme::Light);
        break;
    case ColorScheme::Unknown:
        QGuiApplication::styleHints()->unsetColorScheme();
        break;
    }
#else
    Q_UNUSED(scheme);
#endif
}

void overridePlatformColorScheme(ColorScheme scheme)
{
    g_override = scheme;
}
