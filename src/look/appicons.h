#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <optional>

class QWidget;

// One themed icon: a single-colour SVG from ":/images/icons/" recoloured at every paint from the
// palette (its own, else the application's), the widget state and a few fixed signal colours.
class SvgIconEngine : public QIconEngine
{
public:
    SvgIconEngine(const QString& name, const QString& onName,
                  std::optional<QPalette> palette = std::nullopt);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    [[nodiscard]] QIconEngine* clone() const override;
    [[nodiscard]] bool isNull() override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override;

    // The icon name and colour a paint in this mode and state uses.
    [[nodiscard]] QString iconName(QIcon::State state) const;
    [[nodiscard]] QColor color(QIcon::Mode mode, QIcon::State state) const;
    // The square the drawing fills: centred on rect, side min(width, height).
    [[nodiscard]] static QRectF targetRect(const QRect& rect);
    // How many parsed renderers the process-wide cache holds, and how many times a renderer was
    // built from its file (tests watch the cache through these).
    [[nodiscard]] static int cachedRenderers();
    [[nodiscard]] static int renderersBuilt();

    QString name;
    QString onName;
    std::optional<QPalette> palette;
};

// Themed icons by name, and icons for whole widget trees from their "orvoIcon" property.
class AppIcons
{
public:
    AppIcons() = delete;

    [[nodiscard]] static QIcon icon(const QString& name, const QString& onName);
    [[nodiscard]] static QIcon icon(const QString& name, const QString& onName,
                                    const QPalette& palette);
    [[nodiscard]] static QPixmap pixmap(const QString& name, const QWidget* widget, int size);
    static void apply(QWidget* root);
};
