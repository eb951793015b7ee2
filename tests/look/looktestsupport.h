// Shared set-up of the table-kit tests: the services the dialogs and delegates are given.
#pragma once

#include "look/styleengine.h"
#include "settings/languageengine.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

// The English language file beside the test binary, as the program loads it.
struct SharedInstances
{
    std::unique_ptr<languageEngine> le;
    std::unique_ptr<StyleEngine> se;

    SharedInstances()
    {
        le = std::make_unique<languageEngine>(nullptr);
        if (!le->loadLanguage(QStringLiteral("english")))
            qWarning("english language file not found beside the test");
        se = std::make_unique<StyleEngine>();
    }
    [[nodiscard]] static QClipboard* clipboard() { return QGuiApplication::clipboard(); }
};

inline int countPixels(const QImage& image, const QRect& area,
                       const std::function<bool(QRgb)>& test)
{
    int count = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

inline bool hasColour(const QImage& image, const QRect& area, const QColor& colour)
{
    const QRgb wanted = colour.rgb() & 0xffffff;
    return countPixels(image, area, [wanted](QRgb p) { return (p & 0xffffff) == wanted; }) > 0;
}
