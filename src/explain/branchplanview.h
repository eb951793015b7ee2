#pragma once

#include "plans/planreader.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QSplitter>

class ExplainBlockGraph;
class QGroupBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class languageEngine;

// The visual form of a plan with materializations, window functions, unions or subqueries: the plan
// tree shown as a block graph or as a tree (two mode buttons), the access-type legend below, and on
// the right the selected node's correlation note and property sheet. The tree widget is the model
// of both presentations: its items carry every text and colour the block graph draws.
class BranchPlanView : public QSplitter
{
public:
    // Kind of an item that gathers two or more subqueries of one node, after the node kinds.
    static constexpr int kSubqueryGroup = 8;

    struct NodeData
    {
        int kind = 0;
        QJsonObject object;
        int selectId = 0;
        int enclosingSelectId = 0;
        bool correlated = false;
    };

    BranchPlanView(const QList<BranchNode>& nodes, const QSet<int>& dependentIds,
                   languageEngine* le, QWidget* parent);
    ~BranchPlanView() override;

    [[nodiscard]] QTreeWidget* planTree() const { return tree; }
    [[nodiscard]] ExplainBlockGraph* blockGraph() const { return graph; }
    [[nodiscard]] QStackedWidget* modeStack() const { return stack; }
    [[nodiscard]] NodeData nodeDataOf(QTreeWidgetItem* item) const { return nodeData.value(item); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void addNode(const BranchNode& node, QTreeWidgetItem* parent, int enclosing);
    void setLabel(QTreeWidgetItem* item, const NodeData& data);
    void updateDetails();
    void initialExpansion();
    void relabelAll();
    void showMode(int id);
    void fitGraph();

    QTreeWidget* tree = nullptr;
    ExplainBlockGraph* graph = nullptr;
    QGroupBox* details = nullptr;
    QTextBrowser* properties = nullptr;
    QLabel* subquerySummary = nullptr;
    QSet<int> dependentIds;
    QHash<QTreeWidgetItem*, NodeData> nodeData;
    QPushButton* blocksButton = nullptr;
    QPushButton* treeButton = nullptr;
    QPushButton* overviewButton = nullptr;
    QPushButton* zoomOutButton = nullptr;
    QPushButton* zoomInButton = nullptr;
    QPushButton* fitButton = nullptr;
    QLabel* hint = nullptr;
    QStackedWidget* stack = nullptr;
};
