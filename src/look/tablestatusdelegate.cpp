#include "look/tablestatusdelegate.h"

#include "look/appicons.h"

#include <QPainter>
#include <QStyle>

TableStatusDelegate::TableStatusDelegate(QObject* parent) : QItemDelegate(parent) { }

QString TableStatusDelegate::iconName(const QString& status)
{
    if (status == QLatin1String("yes"))
        return QStringLiteral("query_green");
    if (status == QLatin1String("no"))
        return QStringLiteral("query_red");
    if (status == QLatin1String("unavailable"))
        return QStringLiteral("yellow_war");
    return QString();
}

void TableStatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    // An empty display paints the selection background of a selected cell.
    drawDisplay(painter, option, option.rect, QString());
    const QString name = iconName(index.data(Qt::DisplayRole).toString());
    if (!name.isEmpty()) {
        const QRect& r = option.rect;
        const QRect target(r.left() + 2, r.top() + (r.height() - 16) / 2, 16, 16);
        const bool selected = option.state & QStyle::State_Selected;
        AppIcons::icon(name, QString())
            .paint(painter, target, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal,
                   QIcon::Off);
    }
    drawFocus(painter, option, option.rect);
}

QSize TableStatusDelegate::sizeHint(const QStyleOptionViewItem& /*option*/,
                                    const QModelIndex& /*index*/) const
{
    return QSize(20, 20);
}
