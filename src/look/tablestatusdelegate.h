#pragma once

#include <QItemDelegate>

// Status cells: "yes", "no" and "unavailable" become the icons "query_green", "query_red" and
// "yellow_war"; any other text shows no icon but keeps selection and focus.
class TableStatusDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit TableStatusDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const override;

    // The icon name of a status text; empty for anything else (compared exactly).
    [[nodiscard]] static QString iconName(const QString& status);
};
