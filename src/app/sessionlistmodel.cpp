#include "app/sessionlistmodel.h"

#include "app/capturenotice.h"
#include "app/mainwindowcells.h"
#include "look/statementcount.h"
#include "look/statementtext.h"
#include "sessions/sessionarchive.h"
#include "settings/languageengine.h"

#include <QLocale>

#include <algorithm>

namespace {

constexpr int kRightAligned = Qt::AlignRight | Qt::AlignVCenter;

} // namespace

SessionListModel::SessionListModel(const languageEngine& le, QObject* parent)
    : QAbstractTableModel(parent), le(le), runningText(QStringLiteral("In progress")),
      savedText(QStringLiteral("Yes")), notSavedText(QStringLiteral("No"))
{ }

SessionListModel::~SessionListModel() = default;

int SessionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int SessionListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows.size()) || index.column() >= kColumns)
        return {};
    const Row& row = rows[std::size_t(index.row())];
    switch (role) {
    case Qt::ToolTipRole: {
        if (index.column() == kQueriesColumn && row.notKept > 0)
            return statementCountTip(le, row.queries, row.notKept);
        const QString tip = toolTip(row);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::BackgroundRole:
        if (row.failedLogin)
            return QBrush(look.failedLogin);
        return index.column() == kIdColumn ? QVariant(row.background) : QVariant();
    case Qt::FontRole: {
        if (!row.bold)
            return {};
        QFont font = look.font;
        font.setWeight(QFont::Bold);
        return font;
    }
    default:
        return cell(row, index.column(), role);
    }
}

QVariant SessionListModel::cell(const Row& row, int column, int role) const
{
    if (role == kSortRole) {
        switch (column) {
        case kIdColumn:
            return QVariant::fromValue<quint64>(row.id);
        case kStartColumn:
            return row.start;
        case kQueriesColumn:
            return QVariant::fromValue<quint64>(row.queries);
        case kRowsColumn:
            return QVariant::fromValue<quint64>(row.totalRows);
        case kReceivedColumn:
            return row.totalResponseKb;
        default:
            return cell(row, column, Qt::DisplayRole);
        }
    }
    const bool display = role == Qt::DisplayRole || role == Qt::EditRole;
    switch (column) {
    case kIdColumn:
        if (role == kSessionIdRole)
            return QVariant::fromValue(row.id);
        return display ? QVariant(sessionIdText(row.id)) : QVariant();
    case kStatusColumn:
        return display ? QVariant(row.status) : QVariant();
    case kStartColumn:
        return display ? QVariant(row.start.toString(QStringLiteral("dd.MM.yy hh:mm")))
                       : QVariant();
    case kDatabaseColumn:
    case kUserColumn: {
        const QString& text = column == kDatabaseColumn ? row.dbName : row.userName;
        if (role == kSessionFullTextRole)
            return text;
        return display ? QVariant(cellText(text)) : QVariant();
    }
    case kQueriesColumn:
    case kRowsColumn:
        if (role == Qt::TextAlignmentRole)
            return kRightAligned;
        if (role == Qt::ForegroundRole)
            return QBrush(look.link);
        if (!display)
            return {};
        if (column == kQueriesColumn)
            return statementCountText(le, row.queries, row.notKept);
        return QString::number(row.totalRows);
    case kElapsedColumn:
        if (role == kSessionStateRole)
            return row.running;
        if (role == Qt::ForegroundRole)
            return QBrush(row.running ? look.running : look.finished);
        if (display)
            return row.running ? runningText
                               : row.duration.toString(QStringLiteral("hh:mm:ss.zzz"));
        return {};
    case kReceivedColumn:
        return display ? QVariant(QLocale::system().toString(row.totalResponseKb, 'f', 3))
                       : QVariant();
    case kSavedColumn:
        if (role == kSessionStateRole)
            return row.saved;
        return display ? QVariant(row.saved ? savedText : notSavedText) : QVariant();
    default:
        return {};
    }
}

QString SessionListModel::toolTip(const Row& row) const
{
    if (row.captureStopped)
        return plainToolTip(captureStatusTip(le, row.captureStatus));
    return row.dbType == Engine::PostgreSQL ? QStringLiteral("PostgreSQL") : QString();
}

QVariant SessionListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < kColumns
        && (role == Qt::DisplayRole || role == Qt::EditRole))
        return headers[std::size_t(section)];
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool SessionListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row + count > int(rows.size()))
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows.erase(rows.begin() + row, rows.begin() + row + count);
    reindex();
    endRemoveRows();
    return true;
}

void SessionListModel::setLook(const Look& newLook)
{
    look = newLook;
    if (!rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

void SessionListModel::retranslate()
{
    const auto text = [this](const char* key) { return le.sessions(QLatin1String(key)); };
    headers = {text("id_col"),       QString(),           text("datetime_col"), text("db_col"),
               text("user_col"),     text("queries_col"), text("elapsed_col"),  text("rows_col"),
               text("recieved_col"), text("saved_col")};
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
    setStateTexts(text("sess_performed_str"), text("sess_saved_yes_str"),
                  text("sess_saved_no_str"));
}

void SessionListModel::setStateTexts(const QString& running, const QString& saved,
                                     const QString& notSaved)
{
    runningText = running;
    savedText = saved;
    notSavedText = notSaved;
    if (rows.empty())
        return;
    emit dataChanged(index(0, kElapsedColumn), index(rowCount() - 1, kElapsedColumn),
                     {Qt::DisplayRole, Qt::EditRole, kSortRole});
    emit dataChanged(index(0, kSavedColumn), index(rowCount() - 1, kSavedColumn),
                     {Qt::DisplayRole, Qt::EditRole, kSortRole});
}

void SessionListModel::appendSession(const SessionData& data)
{
    Row row;
    row.id = data.id;
    row.dbType = data.dbType;
    row.status = sessionStatusText(data);
    row.captureStatus = data.captureStatus;
    row.captureStopped = !data.captureStatus.isEmpty();
    row.start = data.start;
    row.dbName = data.dbName;
    row.userName = data.userName;
    row.queries = quint64(data.queries.size());
    row.totalRows = data.totalRows;
    row.totalResponseKb = data.totalResponseKb;
    row.background = sessionBackground(data.id);
    const int position = rowCount();
    beginInsertRows(QModelIndex(), position, position);
    rows.push_back(std::move(row));
    rowById.insert(data.id, position);
    endInsertRows();
}

void SessionListModel::clear()
{
    // A removal, not a reset: the view's selection model then reports the selection it loses.
    if (!rows.empty())
        removeRows(0, rowCount());
}

int SessionListModel::rowOf(SessionId id) const
{
    return rowById.value(id, -1);
}

SessionId SessionListModel::sessionId(int row) const
{
    return row >= 0 && row < rowCount() ? rows[std::size_t(row)].id : 0;
}

bool SessionListModel::isSaved(SessionId id) const
{
    const int row = rowOf(id);
    return row >= 0 && rows[std::size_t(row)].saved;
}

bool SessionListModel::hasSessionToSave() const
{
    return std::any_of(rows.cbegin(), rows.cend(),
                       [](const Row& row) { return !row.running && !row.saved; });
}

void SessionListModel::setDatabase(SessionId id, const QString& name)
{
    const int row = rowOf(id);
    if (row < 0 || !rows[std::size_t(row)].dbName.isEmpty())
        return;
    rows[std::size_t(row)].dbName = name;
    changed(row, kDatabaseColumn, kDatabaseColumn);
}

void SessionListModel::updateCounts(const SessionData& data, bool failed)
{
    const int position = rowOf(data.id);
    if (position < 0)
        return;
    Row& row = rows[std::size_t(position)];
    row.queries = quint64(data.queries.size());
    row.totalRows = data.totalRows;
    row.totalResponseKb = data.totalResponseKb;
    if (failed)
        row.status = sessionStatusText(data);
    changed(position, failed ? kStatusColumn : kQueriesColumn, kReceivedColumn);
}

void SessionListModel::setNotKept(SessionId id, quint64 count)
{
    const int position = rowOf(id);
    if (position < 0)
        return;
    rows[std::size_t(position)].notKept = count;
    changed(position, kQueriesColumn, kQueriesColumn);
}

bool SessionListModel::finish(const SessionData& data)
{
    const int position = rowOf(data.id);
    if (position < 0)
        return false;
    Row& row = rows[std::size_t(position)];
    row.running = false;
    row.duration = data.duration;
    row.failedLogin = !data.auth;
    changed(position, row.failedLogin ? 0 : kElapsedColumn,
            row.failedLogin ? kColumns - 1 : kElapsedColumn);
    return true;
}

void SessionListModel::markUnavailable(const SessionData& data)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        if (row.id != data.id)
            continue;
        row.status = QStringLiteral("unavailable");
        row.captureStatus = data.captureStatus;
        row.captureStopped = true;
        changed(int(i), 0, kColumns - 1);
    }
}

void SessionListModel::setSaved(SessionId id, bool saved)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    rows[std::size_t(row)].saved = saved;
    changed(row, kSavedColumn, kSavedColumn);
}

void SessionListModel::setBold(SessionId id, bool bold)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    rows[std::size_t(row)].bold = bold;
    changed(row, 0, kColumns - 1);
}

void SessionListModel::changed(int row, int firstColumn, int lastColumn)
{
    emit dataChanged(index(row, firstColumn), index(row, lastColumn));
}

void SessionListModel::reindex()
{
    rowById.clear();
    // Later rows overwrite earlier ones: an id listed twice is found at its newest row.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rowById.insert(rows[i].id, int(i));
}
