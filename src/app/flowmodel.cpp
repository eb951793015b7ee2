#include "app/flowmodel.h"

#include "app/mainwindowcells.h"
#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"
#include "look/styleengine.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace {

// Milliseconds and KiB are shown with three decimals and sort as numbers.
[[nodiscard]] double rounded3(double value)
{
    return QString::number(value, 'f', 3).toDouble();
}

} // namespace

FlowModel::FlowModel(Highlighter highlighter, QObject* parent)
    : QAbstractTableModel(parent), headers(kColumns), highlight(std::move(highlighter))
{ }

FlowModel::FlowModel(const FlowModel& other, QObject* parent)
    : QAbstractTableModel(parent), rows(other.rows), numbers(other.numbers), headers(other.headers),
      highlight(other.highlight)
{ }

FlowModel::~FlowModel() = default;

int FlowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int FlowModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant FlowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows.size()))
        return {};
    const Row& row = rows[std::size_t(index.row())];
    const Query& q = row.flow.query;
    const bool display = role == Qt::DisplayRole || role == Qt::EditRole;
    switch (index.column()) {
    case 0:
        return display ? QVariant::fromValue<qulonglong>(row.flow.number) : QVariant();
    case 1:
        if (display)
            return QStringLiteral("%1").arg(row.flow.sessionNumber, 7, 10, QLatin1Char('0'));
        return role == Qt::BackgroundRole ? QVariant(row.session) : QVariant();
    case 2:
        if (role == SortFilterProxyModel::kFailedRole)
            return q.error;
        return display ? QVariant(q.error ? QStringLiteral("no") : QStringLiteral("yes"))
                       : QVariant();
    case 3:
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (!row.highlighted) {
                // A cell shows a bounded line; the whole statement stays in kFlowTextRole.
                const QString shown = cellText(q.query.trimmedHead(kMaxCellChars));
                row.html = highlight ? highlight(shown) : shown.toHtmlEscaped();
                row.highlighted = true;
            }
            return row.html;
        case kFlowTextRole:
            return q.query.decodedTrimmed();
        case PlainTextSortProxyModel::kPlainTextRole:
            return cellText(q.query.trimmedHead(kMaxCellChars));
        case Qt::ToolTipRole:
            return row.toolTip.isEmpty() ? QVariant() : QVariant(row.toolTip);
        case kFlowDbRole:
            return q.db.toString();
        case kFlowDbTypeRole:
            return qint32(row.flow.dbType);
        case kFlowModeRole:
            return q.mode.toString();
        case kFlowErrorRole:
            return row.failure;
        default:
            return {};
        }
    case 4:
        return display ? QVariant(rounded3(q.elapsedMs)) : QVariant();
    case 5:
        return display ? QVariant(rounded3(double(q.responseKb))) : QVariant();
    case 6:
        if (display)
            return int(std::min<quint32>(q.rows, quint32(std::numeric_limits<int>::max())));
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return role == Qt::ForegroundRole ? QVariant(row.rowsColour) : QVariant();
    case 7:
        return display ? QVariant(q.time) : QVariant();
    case 8:
        return display ? QVariant(row.flow.queryIndex) : QVariant();
    default:
        return {};
    }
}

QVariant FlowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::EditRole)
        && section >= 0 && section < kColumns && headers.at(section).isValid())
        return headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool FlowModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                              int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    headers[section] = value;
    emit headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags FlowModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

bool FlowModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row + count > int(rows.size()))
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    const auto first = rows.begin() + row;
    rows.erase(first, first + count);
    numbers.erase(numbers.begin() + row, numbers.begin() + row + count);
    endRemoveRows();
    return true;
}

quint64 FlowModel::number(int row) const
{
    return row >= 0 && row < int(numbers.size()) ? numbers[std::size_t(row)] : 0;
}

SqlText FlowModel::statement(int row) const
{
    return row >= 0 && row < int(rows.size()) ? rows[std::size_t(row)].flow.query.query : SqlText();
}

void FlowModel::append(const QList<FlowQuery>& batch)
{
    append(batch, batch.size());
}

void FlowModel::append(const QList<FlowQuery>& batch, qsizetype count)
{
    count = std::clamp<qsizetype>(count, 0, batch.size());
    if (count == 0)
        return;
    const QBrush rowsColour(StyleEngine::linkColor());
    // A batch comes from a few sessions: each colour is worked out once.
    QHash<SessionId, QBrush> sessionColours;
    const int first = int(rows.size());
    beginInsertRows(QModelIndex(), first, first + int(count) - 1);
    for (qsizetype i = 0; i < count; ++i) {
        const FlowQuery& flow = batch.at(i);
        Row& row = rows.emplace_back();
        numbers.push_back(flow.number);
        row.flow = flow;
        row.failure = statementErrorText(flow.query.sqlstate, flow.query.errorMessage);
        if (!row.failure.isEmpty())
            row.toolTip = plainToolTip(toTooltipStr(row.failure));
        auto colour = sessionColours.constFind(flow.sessionNumber);
        if (colour == sessionColours.constEnd())
            colour
                = sessionColours.insert(flow.sessionNumber, sessionBackground(flow.sessionNumber));
        row.session = *colour;
        row.rowsColour = rowsColour;
    }
    endInsertRows();
}
