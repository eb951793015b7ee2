#include "explain/planproperties.h"

#include <QColor>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonValue>
#include <QLabel>
#include <QLocale>
#include <QWidget>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

QString explainTr(const char* text)
{
    return QCoreApplication::translate("ResponseExplainWidget", text);
}

const QList<AccessTypeGroup> accessTypeGroups = {
    {{u"const"_s, u"eq_ref"_s, u"system"_s}, u"#155aa4"_s, u"#85c2ff"_s},
    {{u"ref"_s, u"ref_or_null"_s}, u"#20713c"_s, u"#80dfa1"_s},
    {{u"range"_s, u"index_merge"_s}, u"#856000"_s, u"#f3cc6b"_s},
    {{u"ALL"_s, u"index"_s}, u"#b62e3a"_s, u"#ff9198"_s},
};

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ResponseExplainWidget", text);
}

struct Row
{
    QLatin1StringView key;
    const char* label;
};

// The rows of the sheet in the order they are shown.
const std::array<Row, 23> kRows = {{
    {"table_name"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Table")},
    {"access_type"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Access type")},
    {"key"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Index")},
    {"possible_keys"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Possible indexes")},
    {"used_key_parts"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Index columns")},
    {"key_length"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Index key length (bytes)")},
    {"ref"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Reference values")},
    {"rows_examined_per_scan"_L1,
     QT_TRANSLATE_NOOP("ResponseExplainWidget", "Estimated rows per lookup")},
    {"rows_produced_per_join"_L1,
     QT_TRANSLATE_NOOP("ResponseExplainWidget", "Estimated output rows")},
    {"filtered"_L1,
     QT_TRANSLATE_NOOP("ResponseExplainWidget", "Estimated rows passing the filter (%)")},
    {"sort_key"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Sort keys")},
    {"index_condition"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Index condition")},
    {"attached_condition"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Filter condition")},
    {"outer_ref_condition"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Outer-row condition")},
    {"having_condition"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "HAVING condition")},
    {"used_columns"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Used columns")},
    {"using_temporary_table"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Temporary table")},
    {"using_filesort"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Explicit sort")},
    {"dependent"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Depends on the outer query")},
    {"cacheable"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Cacheable result")},
    {"state"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Subquery cache")},
    {"message"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Optimizer message")},
    {"cost"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Estimated cost")},
}};

const std::array<Row, 5> kCostRows = {{
    {"query_cost"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Estimated cost")},
    {"read_cost"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Estimated read cost")},
    {"eval_cost"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Estimated evaluation cost")},
    {"prefix_cost"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Estimated cumulative cost")},
    {"sort_cost"_L1, QT_TRANSLATE_NOOP("ResponseExplainWidget", "Estimated sort cost")},
}};

// Blocks flattened into the node they stand in, outermost first.
const std::array<QLatin1StringView, 3> kFlattenKeys
    = {"query_block"_L1, "expression_cache"_L1, "subquery_cache"_L1};
// A node nests its blocks only a few levels deep; deeper ones stay unflattened.
constexpr int kFlattenPasses = 8;

QString valueText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        return QLocale().toString(v.toDouble(), 'g', 12);
    case QJsonValue::Bool:
        return v.toBool() ? tr("Yes") : tr("No");
    case QJsonValue::Array: {
        QStringList parts;
        for (const QJsonValue e : v.toArray()) {
            if (e.isString())
                parts.append(e.toString());
        }
        return parts.join(", "_L1);
    }
    default:
        return QString();
    }
}

void addRow(QString& html, const char* label, const QJsonValue& value)
{
    const QString text = valueText(value);
    if (text.isEmpty())
        return;
    html += "<p><b>"_L1 + tr(label).toHtmlEscaped() + "</b><br>"_L1
        + text.toHtmlEscaped().replace(QLatin1Char('\n'), "<br>"_L1) + "</p>"_L1;
}

// A JSON number as an integer, its fraction dropped; 0 for what no 64-bit integer holds.
qint64 wholePart(double d)
{
    return std::isfinite(d) && std::fabs(d) < 9.0e18 ? static_cast<qint64>(d) : 0;
}

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Current, QPalette::Window).lightness() < kDarkWindowLightness;
}

} // namespace

QString planProperties(QJsonObject object, const QStringList& intro)
{
    QString html;
    for (const QString& line : intro)
        html += "<p>"_L1 + line.toHtmlEscaped() + "</p>"_L1;

    for (int pass = 0; pass < kFlattenPasses; ++pass) {
        QJsonObject inner;
        for (const QLatin1StringView key : kFlattenKeys) {
            const QJsonValue v = object.value(key);
            if (v.isObject()) {
                inner = v.toObject();
                break;
            }
        }
        if (inner.isEmpty())
            break;
        for (auto it = inner.constBegin(); it != inner.constEnd(); ++it)
            object.insert(it.key(), it.value());
        for (const QLatin1StringView key : kFlattenKeys) {
            object.remove(key);
            if (inner.contains(key))
                object.insert(key, inner.value(key));
        }
    }

    if (!object.contains("rows_examined_per_scan"_L1) && object.contains("rows"_L1))
        object.insert("rows_examined_per_scan"_L1, object.value("rows"_L1));
    if (!object.contains("key_length"_L1) && object.contains("key_len"_L1))
        object.insert("key_length"_L1, object.value("key_len"_L1));

    const qsizetype before = html.size();
    const QJsonValue selectId = object.value("select_id"_L1);
    if (selectId.isDouble()) {
        html += "<p><b>"_L1 + tr("Query block").toHtmlEscaped() + "</b><br>#"_L1
            + QString::number(wholePart(selectId.toDouble())) + "</p>"_L1;
    }
    for (const Row& row : kRows)
        addRow(html, row.label, object.value(row.key));
    const QJsonObject cost = object.value("cost_info"_L1).toObject();
    for (const Row& row : kCostRows)
        addRow(html, row.label, cost.value(row.key));

    if (intro.isEmpty() && html.size() == before) {
        html = "<p>"_L1
            + tr("The plan provides no additional properties for this operation.").toHtmlEscaped()
            + "</p>"_L1;
    }
    return html;
}

QString accessTypeColor(const QString& accessType, const QPalette& palette)
{
    const QString t = accessType.section(QLatin1Char('|'), 0, 0).trimmed();
    for (const AccessTypeGroup& group : accessTypeGroups) {
        if (group.types.contains(t, Qt::CaseInsensitive))
            return isDark(palette) ? group.dark : group.light;
    }
    return palette.color(QPalette::Current, QPalette::ButtonText).name();
}

QWidget* createAccessTypeLegend(QWidget* parent)
{
    auto* legend = new QWidget(parent);
    legend->setObjectName("explainAccessLegend"_L1);
    auto* layout = new QHBoxLayout(legend);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QPalette palette = legend->palette();
    const bool dark = isDark(palette);
    const QString chipText = dark ? u"#16191d"_s : u"#ffffff"_s;
    for (const AccessTypeGroup& group : accessTypeGroups) {
        const QColor c = QColor::fromString(dark ? group.dark : group.light);
        auto* chip = new QLabel(group.types.join(", "_L1), legend);
        chip->setTextFormat(Qt::PlainText);
        chip->setStyleSheet(
            u"QLabel { background-color: rgba(%1, %2, %3, 80%); color: %4; padding: 2px 5px; }"_s
                .arg(c.red())
                .arg(c.green())
                .arg(c.blue())
                .arg(chipText));
        layout->addWidget(chip);
    }
    layout->addStretch();
    return legend;
}
