#pragma once

#include <QWidget>

struct SqlResultData;
class QJsonValue;
class QTreeWidget;
class QTreeWidgetItem;

// A PostgreSQL JSON plan as a read-only tree: every object member, array element and scalar is one
// item, so no plan key needs interpreting. Texts from the plan are shown as plain item texts.
class ResponseVExplainWidget : public QWidget
{
    Q_OBJECT

public:
    ResponseVExplainWidget(const SqlResultData& data, QWidget* parent);

    [[nodiscard]] QTreeWidget* tree() const;

private:
    void addValue(const QJsonValue& value, const QString& label, QTreeWidgetItem* parent);

    QTreeWidget* treeWidget;
};
