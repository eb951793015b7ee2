#include "explain/responsevexplainwidget.h"

#include "sqlrun/sqlresultdata.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// "JSON", the plan's elements, their members and the members' children start open.
constexpr int kExpandedDepth = 3;
} // namespace

ResponseVExplainWidget::ResponseVExplainWidget(const SqlResultData& data, QWidget* parent)
    : QWidget(parent), treeWidget(new QTreeWidget(this))
{
    setObjectName("ResponseVExplainWidget"_L1);
    resize(400, 300);
    setWindowTitle(QCoreApplication::translate("ResponseVExplainWidget", "Form"));
    auto* layout = new QVBoxLayout(this);
    treeWidget->setColumnCount(1);
    treeWidget->headerItem()->setText(0, u"1"_s);
    treeWidget->setHeaderHidden(true);
    layout->addWidget(treeWidget);

    if (data.rows.isEmpty())
        return;
    const QList<QVariant>& row = data.rows.first();
    const QByteArray text = row.isEmpty() ? QByteArray() : row.first().toByteArray();
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (doc.isNull())
        return;
    const QJsonValue root = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    // Item changes are not signalled while the tree is built: nobody listens yet.
    addValue(root, u"JSON"_s, treeWidget->invisibleRootItem());
    treeWidget->expandToDepth(kExpandedDepth);
}

QTreeWidget* ResponseVExplainWidget::tree() const
{
    return treeWidget;
}

void ResponseVExplainWidget::addValue(const QJsonValue& value, const QString& label,
                                      QTreeWidgetItem* parent)
{
    auto* item = new QTreeWidgetItem(parent, QStringList {label});
    if (value.isObject()) {
        // QJsonObject iterates its members in ascending key order.
        const QJsonObject o = value.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it)
            addValue(it.value(), it.key(), item);
    } else if (value.isArray()) {
        const QJsonArray a = value.toArray();
        for (qsizetype i = 0; i < a.size(); ++i)
            addValue(a.at(i), u"[%1]"_s.arg(i), item);
    } else {
        const QString text = value.isNull() ? u"null"_s : value.toVariant().toString();
        item->setText(0, label + ": "_L1 + text);
    }
}
