#pragma once

#include <QColor>
#include <QString>

class QWidget;
class StyleEngine;

// The theme colours the graph and tab widgets read, each with the default of its call site. Every
// lookup works without a style engine (null): the defaults are then used.
enum class ThemeSection { statisticsGraph, statisticsMiniGraph };

// A general theme colour, or the fallback.
[[nodiscard]] QColor themeUiColor(const QString& key, const QColor& fallback);

// A colour of a theme section (a missing or unreadable entry counts as missing), else the light or
// dark default: light when the lightness of the
// widget palette's Base colour (current group) is above 127.
[[nodiscard]] QColor themeSectionColor(const StyleEngine* se, ThemeSection section,
                                       const QString& key, const QWidget* widget,
                                       const char* lightDefault, const char* darkDefault);
