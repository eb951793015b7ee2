#include "look/appicons.h"

#include <QAbstractButton>
#include <QAction>
#include <QCache>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QTabWidget>

namespace {

// Parsed renderers by icon name + colour. 128 covers every icon in a handful of colours (normal,
// disabled, selected, signal colours) without growing with the number of widgets.
constexpr int kMaxRenderers = 128;

QCache<QString, QSvgRenderer>* g_renderers = nullptr;
int g_renderersBuilt = 0;

// Renderers are QObjects: they go with the application object's destructor, not after it.
void releaseRenderers()
{
    delete g_renderers;
    g_renderers = nullptr;
}

QCache<QString, QSvgRenderer>& renderers()
{
    if (!g_renderers) {
        g_renderers = new QCache<QString, QSvgRenderer>(kMaxRenderers);
        if (QCoreApplication::instance())
            qAddPostRoutine(releaseRenderers);
    }
    return *g_renderers;
}

QString iconPath(const QString& name)
{
    return QLatin1String(":/images/icons/") + name + QLatin1String(".svg");
}

// The engine logos are filled shapes without a fill of their own; everything else is drawn with
// strokes in currentColor.
bool isFilledLogo(const QString& name)
{
    return name == QLatin1String("mysql") || name == QLatin1String("mariadb")
        || name == QLatin1String("postgresql");
}

} // namespace

SvgIconEngine::SvgIconEngine(const QString& name, const QString& onName,
                             std::optional<QPalette> palette)
    : name(name), onName(onName), palette(std::move(palette))
{ }

QString SvgIconEngine::iconName(QIcon::State state) const
{
    return state == QIcon::On && !onName.isEmpty() ? onName : name;
}

QColor SvgIconEngine::color(QIcon::Mode mode, QIcon::State state) const
{
    const QPalette pal = palette ? *palette : QGuiApplication::palette();
    if (mode == QIcon::Disabled)
        return pal.color(QPalette::Disabled, QPalette::ButtonText);
    if (mode == QIcon::Selected)
        return pal.color(QPalette::HighlightedText);

    const bool dark = pal.color(QPalette::Window).lightness() < 128;
    const QString icon = iconName(state);
    const auto is = [&icon](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&icon](const char* n) { return icon == QLatin1String(n); });
    };
    if (is({"run", "table_play", "server_on", "query_green"}))
        return QColor::fromString(dark ? "#65d992" : "#168044");
    if (is({"stop", "red_war", "query_red", "profile"}))
        return QColor::fromString(dark ? "#ff8585" : "#c7333f");
    if (is({"yellow_war"}))
        return QColor::fromString(dark ? "#f3ca64" : "#9b6900");
    if (is({"filter_stop", "explain"}))
        return pal.color(QPalette::Link);
    if (is({"server_off"}))
        return pal.color(QPalette::Disabled, QPalette::ButtonText);
    return pal.color(QPalette::ButtonText);
}

QRectF SvgIconEngine::targetRect(const QRect& rect)
{
    const int side = std::min(rect.width(), rect.height());
    const int cx = (rect.left() + rect.right()) / 2;
    const int cy = (rect.top() + rect.bottom()) / 2;
    return QRectF(cx - side / 2.0 + 0.5, cy - side / 2.0 + 0.5, side, side);
}

void SvgIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                          QIcon::State state)
{
    const QString icon = iconName(state);
    const QString hex = color(mode, state).name(QColor::HexRgb);
    const QString key = icon + hex;

    QCache<QString, QSvgRenderer>& cache = renderers();
    QSvgRenderer* renderer = cache.object(key);
    if (!renderer) {
        QFile file(iconPath(icon));
        if (!file.open(QIODevice::ReadOnly))
            return;
        QString svg = QString::fromUtf8(file.readAll());
        if (isFilledLogo(icon))
            svg.replace(QLatin1String("<svg "),
                        QLatin1String("<svg fill=\"") + hex + QLatin1String("\" "));
        svg.replace(QLatin1String("currentColor"), hex);
        renderer = new QSvgRenderer(svg.toUtf8());
        ++g_renderersBuilt;
        cache.insert(key, renderer, 1);
    }
    renderer->render(painter, targetRect(rect));
}

QPixmap SvgIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    if (size.isEmpty())
        return QPixmap();
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pm;
}

QPixmap SvgIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                                    qreal scale)
{
    const QSize device(qRound(size.width() * scale), qRound(size.height() * scale));
    if (size.isEmpty() || device.isEmpty())
        return QPixmap();
    QPixmap pm(device);
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pm;
}

QIconEngine* SvgIconEngine::clone() const
{
    return new SvgIconEngine(name, onName, palette);
}

bool SvgIconEngine::isNull()
{
    return !QFile::exists(iconPath(name));
}

int SvgIconEngine::cachedRenderers()
{
    return g_renderers ? int(g_renderers->count()) : 0;
}

int SvgIconEngine::renderersBuilt()
{
    return g_renderersBuilt;
}

QIcon AppIcons::icon(const QString& name, const QString& onName)
{
    return QIcon(new SvgIconEngine(name, onName));
}

QIcon AppIcons::icon(const QString& name, const QString& onName, const QPalette& palette)
{
    return QIcon(new SvgIconEngine(name, onName, palette));
}

QPixmap AppIcons::pixmap(const QString& name, const QWidget* widget, int size)
{
    const qreal ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
    SvgIconEngine engine(name, QString());
    return engine.scaledPixmap(QSize(size, size), QIcon::Normal, QIcon::Off, ratio);
}

void AppIcons::apply(QWidget* root)
{
    if (!root)
        return;
    QList<QObject*> objects {root};
    objects += root->findChildren<QObject*>();
    const QList<QTabWidget*> tabWidgets = root->findChildren<QTabWidget*>();

    for (QObject* object : std::as_const(objects)) {
        const QStringList parts = object->property("orvoIcon").toString().split(QLatin1Char('|'));
        if (parts.first().isEmpty())
            continue;
        const QIcon themed = icon(parts.first(), parts.value(1));
        if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            button->setIcon(themed);
        } else if (auto* action = qobject_cast<QAction*>(object)) {
            action->setIcon(themed);
        } else if (auto* label = qobject_cast<QLabel*>(object)) {
            label->setPixmap(pixmap(parts.first(), label, 16));
        } else if (auto* widget = qobject_cast<QWidget*>(object)) {
            for (QTabWidget* tabs : tabWidgets) {
                const int index = tabs->indexOf(widget);
                if (index >= 0)
                    tabs->setTabIcon(index, themed);
            }
        }
    }
}
