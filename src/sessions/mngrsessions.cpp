#include "sessions/mngrsessions.h"

#include "app/mainwindow.h"
#include "capture/session.h"
#include "sessions/sessiondata.h"

#include <QSignalBlocker>
#include <QStandardItemModel>

#include <algorithm>
#include <limits>

namespace {

// The profiler TOP rewrites itself no later than this after the first change since a rewrite.
constexpr int kTopFlushMs = 100;

enum TypeCounter { kTotal, kSelect, kUpdate, kInsert, kDelete, kOther, kTypeCount };

// Ids travel as unsigned long in the collectors' signals; ours are 32-bit and 0 means "none".
[[nodiscard]] bool toId(unsigned long value, quint32* id)
{
    if (value == 0 || value > std::numeric_limits<quint32>::max())
        return false;
    *id = quint32(value);
    return true;
}

// One line of highlighted rich text for a statement cell; plain escaped text when no main window
// exists (tests, start-up), so the registry never depends on one.
[[nodiscard]] QString highlighted(const QString& text)
{
    if (MainWindow::_singleton)
        return MainWindow::_singleton->toHighlightText(text);
    return text.toHtmlEscaped();
}

[[nodiscard]] QStandardItem* textItem(const QVariant& value)
{
    auto* item = new QStandardItem;
    item->setData(value, Qt::DisplayRole);
    return item;
}

} // namespace

MngrSessions::MngrSessions(Settings* /*settings*/, QObject* parent, int maxHistoryLimit)
    : QObject(parent), maxHistory(std::max(maxHistoryLimit, 1))
{
    topQueriesModel = new QStandardItemModel(0, 6, this);
    monitorQueriesModel = new QStandardItemModel(0, 6, this);
    monitorTablesModel = new QStandardItemModel(0, 3, this);
    monitorDatabasesModel = new QStandardItemModel(0, 3, this);
    monitorProcessesModel = new QStandardItemModel(0, 7, this);
    monitorCommandsModel = new QStandardItemModel(0, 5, this);

    // A monitor TOP that someone else reorders or resets is re-read before its next count.
    for (QStandardItemModel* model :
         {monitorQueriesModel, monitorTablesModel, monitorDatabasesModel}) {
        const auto markStale = [this, model] { monitorIndexes[model].stale = true; };
        connect(model, &QAbstractItemModel::modelReset, this, markStale);
        connect(model, &QAbstractItemModel::layoutChanged, this, markStale);
        connect(model, &QAbstractItemModel::rowsMoved, this, markStale);
    }

    topTimer.setSingleShot(true);
    topTimer.setInterval(kTopFlushMs);
    connect(&topTimer, &QTimer::timeout, this, &MngrSessions::flushProfilerTop);
}

MngrSessions::~MngrSessions()
{
    const QList<Session*> sessions = adoptedSessions;
    adoptedSessions.clear();
    for (Session* session : sessions) {
        session->stop();
        disconnect(session, nullptr, this, nullptr);
        delete session;
    }
    // Closed collectors still waiting for their deferred deletion must not reach this half-gone
    // registry from their destructors.
    const QList<Session*> closed = findChildren<Session*>(Qt::FindDirectChildrenOnly);
    for (Session* session : closed) {
        disconnect(session, nullptr, this, nullptr);
        delete session;
    }
    liveSessions.clear();
    postgresSessions.clear();
    history.clear();
    historySeq.clear();
    historyIds.clear();
    ownedData.clear();
    archivedData.clear();
}

void MngrSessions::adoptSession(Session* session)
{
    if (!session || adoptedSessions.contains(session))
        return;
    session->setParent(this);
    adoptedSessions.append(session);
    connect(session, &Session::add, this, &MngrSessions::slotAdd, Qt::DirectConnection);
    connect(session, &Session::close, this, &MngrSessions::slotClose, Qt::DirectConnection);
    connect(session, &Session::newQueries, this, &MngrSessions::slotQueries, Qt::DirectConnection);
    connect(session, &Session::setDbName, this, &MngrSessions::slotDbName, Qt::DirectConnection);
}

SessionData* MngrSessions::sessionById(unsigned long value) const
{
    quint32 id = 0;
    if (!toId(value, &id))
        return nullptr;
    const auto it = ownedData.find(id);
    return it == ownedData.end() ? nullptr : it->second.get();
}

int MngrSessions::getSessionIndex(unsigned long value) const
{
    quint32 id = 0;
    if (!toId(value, &id))
        return -1;
    const auto it = historyIds.constFind(id);
    if (it == historyIds.constEnd())
        return -1;
    const auto pos = std::lower_bound(historySeq.begin(), historySeq.end(), it.value());
    if (pos == historySeq.end() || *pos != it.value())
        return -1;
    return int(pos - historySeq.begin());
}

SessionData* MngrSessions::getSessionData(unsigned int index) const
{
    return index < history.size() ? history[index] : nullptr;
}

bool MngrSessions::checkActiveSession(unsigned long value) const
{
    quint32 id = 0;
    if (!toId(value, &id))
        return false;
    const auto it = liveSessions.constFind(id);
    return it != liveSessions.constEnd() && !it.value().isNull();
}

void MngrSessions::stopActiveSessions()
{
    const QList<Session*> sessions = adoptedSessions;
    for (Session* session : sessions)
        session->stop();
}

QList<qint32> MngrSessions::countQueriesGroup()
{
    QList<qint32> counts;
    counts.reserve(kTypeCount);
    for (qint64& counter : typeCounters) {
        counts.append(qint32(std::min<qint64>(counter, std::numeric_limits<qint32>::max())));
        counter = 0;
    }
    return counts;
}

SessionData* MngrSessions::adoptArchivedSession(std::unique_ptr<SessionData> data)
{
    if (!data)
        return nullptr;
    data->setParent(nullptr);
    SessionData* raw = data.get();
    archivedData[raw] = std::move(data);
    return raw;
}

void MngrSessions::releaseArchivedSession(SessionData* data)
{
    archivedData.erase(data);
}

void MngrSessions::appendHistory(SessionData* sd)
{
    history.push_back(sd);
    historySeq.push_back(nextHistorySeq);
    historyIds.insert(sd->id, nextHistorySeq);
    ++nextHistorySeq;
}

void MngrSessions::removeHistoryAt(std::size_t index)
{
    historyIds.remove(history[index]->id);
    history.erase(history.begin() + std::ptrdiff_t(index));
    historySeq.erase(historySeq.begin() + std::ptrdiff_t(index));
}

void MngrSessions::trimHistory()
{
    while (history.size() > std::size_t(maxHistory)) {
        // Live sessions are never trimmed: the history may exceed the limit while they are open.
        std::size_t oldest = 0;
        while (oldest < history.size() && checkActiveSession(history[oldest]->id))
            ++oldest;
        if (oldest == history.size())
            return;
        const quint32 id = history[oldest]->id;
        emit removeSession(id);
        // A slot of removeSession may have changed the history: find the entry again.
        const int index = getSessionIndex(id);
        if (index >= 0)
            removeHistoryAt(std::size_t(index));
        ownedData.erase(id);
    }
}

void MngrSessions::slotAdd(SessionData* sd)
{
    if (!sd)
        return;
    ++lastId;
    if (lastId == 0) // 0 stands for a connection without session data: never give it out
        lastId = 1;
    const quint32 id = lastId;
    if (ownedData.count(id)) {
        // The counter wrapped onto a session that is still kept: its data stays, the newcomer
        // goes (its collector's guarded pointer turns null, so it reports nothing further).
        delete sd;
        return;
    }
    sd->id = id;
    sd->setParent(nullptr);
    ownedData.emplace(id, std::unique_ptr<SessionData>(sd));
    if (auto* session = qobject_cast<Session*>(sender()))
        liveSessions.insert(id, session);
    appendHistory(sd);
    trimHistory();
    if (ownedData.count(id))
        emit addSession(id);
}

void MngrSessions::slotClose(unsigned long value)
{
    if (auto* session = qobject_cast<Session*>(sender())) {
        if (adoptedSessions.removeOne(session))
            session->deleteLater();
    }
    quint32 id = 0;
    if (!toId(value, &id))
        return;
    liveSessions.remove(id);
    if (historyIds.contains(id)) {
        emit closeSession(id);
    } else {
        // Hidden by a clear and silent since: it goes without a word.
        ownedData.erase(id);
    }
    trimHistory();
}

void MngrSessions::slotDbName(unsigned long id, QString dbName)
{
    emit setDbName(id, dbName);
}

void MngrSessions::countStatement(const QString& text)
{
    ++typeCounters[kTotal];
    // The first keyword found anywhere in the text decides, in this order; a keyword followed
    // by a tab or a line break is not recognised.
    if (text.contains(QLatin1String("SELECT "), Qt::CaseInsensitive))
        ++typeCounters[kSelect];
    else if (text.contains(QLatin1String("UPDATE "), Qt::CaseInsensitive))
        ++typeCounters[kUpdate];
    else if (text.contains(QLatin1String("INSERT "), Qt::CaseInsensitive))
        ++typeCounters[kInsert];
    else if (text.contains(QLatin1String("DELETE "), Qt::CaseInsensitive))
        ++typeCounters[kDelete];
    else
        ++typeCounters[kOther];
}

void MngrSessions::slotQueries(unsigned long value, unsigned int indexQuery, unsigned int count)
{
    quint32 id = 0;
    if (!toId(value, &id))
        return;
    const auto owned = ownedData.find(id);
    if (owned == ownedData.end())
        return;
    SessionData* sd = owned->second.get();
    const std::size_t n = sd->queries.size();
    if (indexQuery >= n)
        return;
    if (!historyIds.contains(id)) {
        // A live session hidden by a clear delivers statements again: it re-enters the history.
        appendHistory(sd);
        trimHistory();
        emit addSession(id);
        if (!ownedData.count(id))
            return;
    }
    const std::size_t end = std::min<std::size_t>(n, std::size_t(indexQuery) + count);
    for (std::size_t i = indexQuery; i < end; ++i) {
        const Query& query = *sd->queries[i];
        queueTop(topCache, query.query, query.db, sd->userName);
        ++topQueriesTotal;
        countStatement(query.query);
    }
    emit newQueriesSession(id, indexQuery, unsigned(end - indexQuery));
}

void MngrSessions::clearAllSessions()
{
    clearProfilerTop();
    std::vector<SessionData*> fresh;
    const QList<Session*> sessions = adoptedSessions;
    for (Session* session : sessions) {
        if (SessionData* data = session->resetHistory())
            fresh.push_back(data);
    }
    const std::vector<SessionData*> leaving = history;
    for (SessionData* sd : leaving)
        emit removeSession(sd->id);
    history.clear();
    historySeq.clear();
    historyIds.clear();
    ownedData.clear();
    archivedData.clear();
    for (SessionData* data : fresh) {
        data->setParent(nullptr);
        if (data->id == 0 || ownedData.count(data->id)) {
            delete data;
            continue;
        }
        ownedData.emplace(data->id, std::unique_ptr<SessionData>(data));
    }
}

void MngrSessions::postgresEvent(QJsonObject event)
{
    const QString connection = event.value(QLatin1String("connection")).toString();
    const QString kind = event.value(QLatin1String("event")).toString();
    if (connection.isEmpty())
        return;
    QPointer<Session> session = postgresSessions.value(connection);
    if (session.isNull()) {
        if (kind != QLatin1String("session") && kind != QLatin1String("unavailable")
            && kind != QLatin1String("transport-error"))
            return;
        // A cancel request's own connection never becomes a session.
        if (event.value(QLatin1String("reason"))
                .toString()
                .startsWith(QLatin1String("CancelRequest")))
            return;
        session = new Session(this);
        postgresSessions.insert(connection, session);
        adoptSession(session);
        connect(session, &Session::metadataChanged, this, &MngrSessions::metadataChanged);
        connect(session, &Session::stopRequested, this, [this, connection] {
            bool ok = false;
            const quint64 id = connection.toULongLong(&ok, 10);
            if (ok)
                emit stopPostgresConnection(id);
        });
    }
    if (kind == QLatin1String("disconnected"))
        postgresSessions.remove(connection);
    session->postgresEvent(event);
}

// ---- TOP tables ------------------------------------------------------------------------------

void MngrSessions::queueTop(TopCache& cache, const QString& key, const QString& db,
                            const QString& user)
{
    TopEntry& entry = cache.entries[key];
    if (entry.count == 0) {
        entry.db = db;
        entry.user = user;
    }
    ++entry.count;
    if (!entry.dirty) {
        entry.dirty = true;
        cache.dirty.append(key);
    }
    if (!topTimer.isActive())
        topTimer.start();
}

void MngrSessions::flushProfilerTop()
{
    topTimer.stop();
    if (topCache.dirty.isEmpty())
        return;
    emit profilerTopUpdating();
    flushTop(topCache, *topQueriesModel);
    emit profilerTopUpdated();
}

// Writes the changed entries into the model so that it ends exactly as a stable sort by count
// (descending) of the rows before the flush, with the new keys appended in first-change order,
// would leave it. Rows never move; cell contents do: entries that were not changed keep their
// relative order and stay sorted, so the result is a merge of them with the few changed
// entries, and only the rows from the first changed position on are rewritten. Ranks belong to
// positions and therefore only new rows need one.
void MngrSessions::flushTop(TopCache& cache, QStandardItemModel& model)
{
    constexpr int kCount = 4;
    constexpr int kKey = 5;
    if (model.rowCount() != int(cache.rowKeys.size()) || model.columnCount() < 6) {
        // The model was changed behind our back: write it anew from the cache.
        model.setColumnCount(6);
        model.setRowCount(0);
        cache.rowKeys.clear();
        cache.rowCounts.clear();
        cache.dirty.clear();
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
            it->row = -1;
            it->dirty = true;
            cache.dirty.append(it.key());
        }
    }
    const int n = int(cache.rowKeys.size());

    struct Changed
    {
        TopEntry* entry;
        const QString* key;
        int oldPos; // old row, or n + order of appearance for a new key
    };
    std::vector<Changed> changed;
    changed.reserve(std::size_t(cache.dirty.size()));
    int added = 0;
    for (const QString& key : std::as_const(cache.dirty)) {
        const auto it = cache.entries.find(key);
        if (it == cache.entries.end())
            continue;
        it->dirty = false;
        changed.push_back({&it.value(), &it.key(), it->row >= 0 ? it->row : n + added++});
    }
    cache.dirty.clear();
    if (changed.empty())
        return;
    std::sort(changed.begin(), changed.end(), [](const Changed& a, const Changed& b) {
        if (a.entry->count != b.entry->count)
            return a.entry->count > b.entry->count;
        return a.oldPos < b.oldPos;
    });

    const int total = n + added;
    std::vector<char> isChanged(std::size_t(n), 0);
    for (const Changed& c : changed) {
        if (c.oldPos < n)
            isChanged[std::size_t(c.oldPos)] = 1;
    }

    // Merge: `source[t]` is the old position (or n + k) of what row t shows after the flush.
    std::vector<int> source(static_cast<std::size_t>(total));
    {
        int old = 0;
        std::size_t next = 0;
        for (int t = 0; t < total; ++t) {
            while (old < n && isChanged[std::size_t(old)])
                ++old;
            bool takeChanged = next < changed.size();
            if (takeChanged && old < n) {
                const qint64 oldCount = cache.rowCounts[std::size_t(old)];
                const Changed& c = changed[next];
                takeChanged
                    = c.entry->count > oldCount || (c.entry->count == oldCount && c.oldPos < old);
            }
            source[std::size_t(t)] = takeChanged ? changed[next++].oldPos : old++;
        }
    }
    std::vector<const Changed*> changedAt(std::size_t(total), nullptr);
    for (const Changed& c : changed)
        changedAt[std::size_t(c.oldPos)] = &c;

    int lo = total;
    for (int t = 0; t < total; ++t) {
        if (source[std::size_t(t)] != t || changedAt[std::size_t(t)]) {
            lo = t;
            break;
        }
    }

    // What each rewritten row will show, read before anything is written.
    struct RowData
    {
        QVariant user, html, db, key;
        qint64 count = 0;
        bool countOnly = false;
    };
    std::vector<RowData> rows;
    rows.reserve(std::size_t(total - lo));
    int hi = lo - 1;
    for (int t = lo; t < total; ++t) {
        const int src = source[std::size_t(t)];
        const Changed* c = changedAt[std::size_t(src)];
        RowData data;
        if (src == t && !c) {
            data.count = cache.rowCounts[std::size_t(t)];
            rows.push_back(data);
            continue;
        }
        hi = t;
        if (src >= n) {
            data.user = c->entry->user;
            data.html = highlighted(c->key->trimmed());
            data.db = c->entry->db;
            data.key = *c->key;
        } else if (src == t) {
            data.countOnly = true;
        } else {
            data.user = model.item(src, 1)->data(Qt::DisplayRole);
            data.html = model.item(src, 2)->data(Qt::DisplayRole);
            data.db = model.item(src, 3)->data(Qt::DisplayRole);
            data.key = model.item(src, kKey)->data(Qt::DisplayRole);
        }
        data.count = c ? c->entry->count : cache.rowCounts[std::size_t(src)];
        rows.push_back(std::move(data));
    }

    if (added > 0)
        model.insertRows(n, added);
    std::vector<QString> newKeys(std::size_t(total - lo));
    for (int t = lo; t < total; ++t) {
        const int src = source[std::size_t(t)];
        newKeys[std::size_t(t - lo)]
            = src >= n ? *changedAt[std::size_t(src)]->key : cache.rowKeys[std::size_t(src)];
    }
    cache.rowCounts.resize(std::size_t(total));
    for (int t = lo; t <= hi; ++t)
        cache.rowCounts[std::size_t(t)] = rows[std::size_t(t - lo)].count;
    {
        // One dataChanged for the whole rewritten range instead of one per cell.
        const QSignalBlocker blocker(&model);
        for (int t = n; t < total; ++t) {
            model.setItem(t, 0, textItem(t + 1));
            for (int c = 1; c < 6; ++c)
                model.setItem(t, c, new QStandardItem);
        }
        for (int t = lo; t <= hi; ++t) {
            const RowData& data = rows[std::size_t(t - lo)];
            const int src = source[std::size_t(t)];
            if (src == t && !changedAt[std::size_t(src)])
                continue;
            if (!data.countOnly) {
                model.item(t, 1)->setData(data.user, Qt::DisplayRole);
                model.item(t, 2)->setData(data.html, Qt::DisplayRole);
                model.item(t, 3)->setData(data.db, Qt::DisplayRole);
                model.item(t, kKey)->setData(data.key, Qt::DisplayRole);
            }
            model.item(t, kCount)->setData(QVariant::fromValue<qint64>(data.count),
                                           Qt::DisplayRole);
        }
    }
    cache.rowKeys.resize(std::size_t(total));
    for (int t = lo; t < total; ++t) {
        QString& key = cache.rowKeys[std::size_t(t)];
        key = std::move(newKeys[std::size_t(t - lo)]);
        if (source[std::size_t(t)] != t || t >= n) {
            const auto it = cache.entries.find(key);
            if (it != cache.entries.end())
                it->row = t;
        }
    }
    if (hi >= lo)
        emit model.dataChanged(model.index(lo, 0), model.index(hi, 5));
}

void MngrSessions::clearProfilerTop()
{
    topTimer.stop();
    topCache.entries.clear();
    topCache.dirty.clear();
    topCache.rowKeys.clear();
    topCache.rowCounts.clear();
    topQueriesModel->removeRows(0, topQueriesModel->rowCount());
    topQueriesTotal = 0;
    std::fill(typeCounters.begin(), typeCounters.end(), 0);
    emit profilerTopUpdated();
}

MngrSessions::MonitorIndex& MngrSessions::monitorIndex(QStandardItemModel* model, int keyColumn)
{
    MonitorIndex& index = monitorIndexes[model];
    if (index.stale || int(index.names.size()) != model->rowCount()) {
        index.rowOf.clear();
        index.names.assign(std::size_t(model->rowCount()), QString());
        for (int r = 0; r < model->rowCount(); ++r) {
            const QStandardItem* item = model->item(r, keyColumn);
            const QString key = item ? item->data(Qt::DisplayRole).toString() : QString();
            index.names[std::size_t(r)] = key;
            if (!index.rowOf.contains(key)) // the first row with a name is the one counted
                index.rowOf.insert(key, r);
        }
        index.stale = false;
    }
    return index;
}

// Adds one to the count of `row` and moves its contents above the rows it now outnumbers, which
// is where a stable sort by count (descending) would put it; the rows in between move down by
// one. Ranks belong to positions and stay.
void MngrSessions::bumpMonitorRow(QStandardItemModel* model, MonitorIndex& index, int row,
                                  int countColumn, int firstColumn, int lastColumn)
{
    const auto countAt = [model, countColumn](int r) {
        const QStandardItem* item = model->item(r, countColumn);
        return item ? item->data(Qt::DisplayRole).toLongLong() : 0;
    };
    const qint64 count = std::min<qint64>(countAt(row) + 1, std::numeric_limits<qint32>::max());
    int target = row;
    while (target > 0 && countAt(target - 1) < count)
        --target;
    if (target == row) {
        model->item(row, countColumn)->setData(qint32(count), Qt::DisplayRole);
        return;
    }
    const int width = lastColumn - firstColumn + 1;
    std::vector<QVariant> moving(static_cast<std::size_t>(width));
    for (int c = firstColumn; c <= lastColumn; ++c)
        moving[std::size_t(c - firstColumn)] = model->item(row, c)->data(Qt::DisplayRole);
    moving[std::size_t(countColumn - firstColumn)] = qint32(count);
    const QString key = index.names[std::size_t(row)];
    {
        const QSignalBlocker blocker(model);
        for (int r = row; r > target; --r) {
            for (int c = firstColumn; c <= lastColumn; ++c)
                model->item(r, c)->setData(model->item(r - 1, c)->data(Qt::DisplayRole),
                                           Qt::DisplayRole);
            QString& name = index.names[std::size_t(r)];
            name = index.names[std::size_t(r - 1)];
            index.rowOf[name] = r;
        }
        for (int c = firstColumn; c <= lastColumn; ++c)
            model->item(target, c)->setData(moving[std::size_t(c - firstColumn)], Qt::DisplayRole);
    }
    index.names[std::size_t(target)] = key;
    index.rowOf[key] = target;
    emit model->dataChanged(model->index(target, firstColumn), model->index(row, lastColumn));
}

void MngrSessions::addTop(const QString& name, QStandardItemModel* model)
{
    if (!model)
        return;
    if (model->columnCount() < 3)
        model->setColumnCount(3);
    MonitorIndex& index = monitorIndex(model, 1);
    const auto it = index.rowOf.constFind(name);
    if (it != index.rowOf.constEnd()) {
        bumpMonitorRow(model, index, it.value(), 2, 1, 2);
        return;
    }
    const int row = model->rowCount();
    model->appendRow({textItem(row + 1), textItem(name), textItem(qint32(1))});
    index.names.push_back(name);
    index.rowOf.insert(name, row);
}

void MngrSessions::addTopQueryDb(const QString& query, const QString& db, const QString& user)
{
    QStandardItemModel* model = monitorQueriesModel;
    MonitorIndex& index = monitorIndex(model, 5);
    const auto it = index.rowOf.constFind(query);
    if (it != index.rowOf.constEnd()) {
        bumpMonitorRow(model, index, it.value(), 4, 1, 5);
    } else {
        const int row = model->rowCount();
        model->appendRow({textItem(row + 1), textItem(user), textItem(highlighted(query.trimmed())),
                          textItem(db), textItem(qint32(1)), textItem(query)});
        index.names.push_back(query);
        index.rowOf.insert(query, row);
    }
    ++monitorQueriesTotal;
}
