#include "app/mainwindowcells.h"

#include <QApplication>
#include <QPalette>

#include <array>

QBrush sessionBackground(unsigned long id)
{
    static const std::array<QColor, 5> light = {
        QColor(0xd7e8ff), QColor(0xd5f0de), QColor(0xfae5bd), QColor(0xeadffc), QColor(0xf8dde5)};
    static const std::array<QColor, 5> dark = {QColor(0x294a68), QColor(0x285241), QColor(0x5d4727),
                                               QColor(0x4d3c68), QColor(0x64384a)};
    const std::size_t index = id == 0 ? 0 : std::size_t((id - 1) % light.size());
    const bool isDark = QApplication::palette().color(QPalette::Base).lightness() <= 127;
    return QBrush(isDark ? dark[index] : light[index]);
}

SessionColorDelegate::~SessionColorDelegate() = default;

void SessionColorDelegate::initStyleOption(QStyleOptionViewItem* option,
                                           const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->backgroundBrush.style() != Qt::NoBrush)
        option->state &= ~QStyle::State_Selected;
}
