#pragma once

#include "plans/visualplan.h"
#include "services/appservices.h"

#include <QItemDelegate>
#include <QWidget>

struct SqlResultData;
class QTableWidget;

// The tabular result of a MySQL/MariaDB EXPLAIN as a read-only, sortable grid that points at risky
// plan rows: warning cells of key, type and rows get the theme's warning colour and an explaining
// tooltip, and the Extra, type, key and rows columns draw warning icons (TableWarningDelegate).
// Also builds the "Visual" form of the plan (createVisualPlan).
class ResponseExplainWidget : public QWidget
{
    Q_OBJECT

public:
    ResponseExplainWidget(const SqlResultData& data, const AppServices& services, QWidget* parent);

    [[nodiscard]] QTableWidget* table() const;

    // The visual form of the plan for the grid's rows and the plan's JSON text: the branch view,
    // the table-access-order view, or nullptr when the plan has neither. The result is a child of
    // parent; the grid is not changed.
    [[nodiscard]] QWidget* createVisualPlan(const QString& json, QWidget* parent) const;

public slots:
    void updateToolTips();

private slots:
    void showData(const QModelIndex& index);

private:
    QTableWidget* grid;
    AppServices services;
    // The EXPLAIN as the server sent it, whatever order the grid is sorted in.
    ExplainTable explainTable;
};

// Draws warning icons in front of risky EXPLAIN values and lays the Extra column out one note a
// line.
class TableWarningDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit TableWarningDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const override;
};

// The index of the first grid column whose header text equals name ignoring case; -1 for none.
[[nodiscard]] int explainColumn(const QTableWidget* table, const QString& name);
// The delegate's test of one value of the lower-cased column field.
[[nodiscard]] bool explainHasWarning(const QString& field, const QString& value);
// The icon the delegate draws before one note of the Extra column: "red_war" for a sort or a
// temporary table, "yellow_war" for another note that costs (join buffer, full scan on a NULL key,
// a range check per row, ...), empty for the others, which are good news or neutral ("Using
// index", "Using where", ...).
[[nodiscard]] QString explainExtraIcon(const QString& note);
