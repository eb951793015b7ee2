#include "registry/mngrsessions.h"

#include "capture/session.h"
#include "look/statementtext.h"
#include "sessions/sessiondata.h"

#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

namespace {

// The profiler TOP rewrites itself no later than this after the first change since a rewrite.
constexpr int kTopFlushMs = 100;
// A rewrite of a TOP of millions of statements costs milliseconds: the next one waits this many
// times as long as the last took, so rewriting never takes more than a small share of the window
// thread, however large the TOP grows.
constexpr qint64 kTopFlushPause = 20;
constexpr int kTopFlushMaxMs = 2000;

enum TypeCounter { kTotal, kSelect, kUpdate, kInsert, kDelete, kOther, kTypeCount };

// Ids travel as unsigned long in the collectors' signals; 0 means "none".
static_assert(sizeof(unsigned long) >= sizeof(SessionId), "session ids travel as unsigned long");
[[nodiscard]] bool toId(unsigned long value, SessionId* id)
{
    if (value == 0)
        return false;
    *id = SessionId(value);
    return true;
}

// The beginning of a statement as its TOP cell shows it (bounded there anyway): only that much is
// decoded, however long the statement, less its leading and trailing white space.
[[nodiscard]] QString shownStatement(const SqlText& key)
{
    return key.trimmedHead(kMaxCellChars);
}

// Columns of the profiler TOP.
enum TopColumn { kTopRank, kTopUser, kTopStatement, kTopDb, kTopCount, kTopKey, kTopColumns };

// What a cell of the profiler TOP shows for `role`, read from the record that the cache names for
// its row: a field of the record, or the row's rank. The statement is highlighted the first time a
// view reads it, not when the row is written: highlighting runs the syntax highlighter, far too
// slow to do for every new statement when thousands of distinct ones arrive a second, so only
// rows that are painted (or otherwise read) are ever highlighted, and the result stays with the
// record. Nothing for other roles, and nothing in a row the cache does not know (rows inserted by
// someone else, until the next flush writes the TOP anew).
[[nodiscard]] std::optional<QVariant> shownInTop(const MngrSessions::TopCache& cache, int row,
                                                 int column, int role)
{
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || row < 0
        || std::size_t(row) >= cache.rows.size())
        return std::nullopt;
    if (column == kTopRank)
        return QVariant(row + 1);
    MngrSessions::TopRow* shown = cache.rows[std::size_t(row)];
    if (!shown->edits.isEmpty()) {
        const auto edited = shown->edits.constFind(column);
        if (edited != shown->edits.constEnd())
            return edited.value();
    }
    switch (column) {
    case kTopUser:
        return QVariant(cellText(shown->user));
    case kTopStatement:
        if (!shown->html)
            shown->html = cache.owner->highlighted(shownStatement(shown->key));
        return QVariant(*shown->html);
    case kTopDb:
        return QVariant(shown->db);
    case kTopCount:
        return QVariant::fromValue<qint64>(shown->count);
    default:
        return QVariant(shown->key.toString());
    }
}

// A cell of the profiler TOP. Rows are inserted without cells: the model reads an empty cell's
// display value straight from the records (see TopModel), and makes one of these from its
// prototype only where someone writes to a cell or asks for its item. Its display (and edit)
// value is then still the record's, so a flush that moves contents between rows touches no cell.
// The rank, which belongs to the position, and every other role are the cell's own, as in any
// item; so is everything of a cell taken out of the model.
class TopCell : public QStandardItem
{
public:
    static constexpr int kType = QStandardItem::UserType + 1;

    explicit TopCell(MngrSessions::TopCache* cache) : cache_(cache) { }

    [[nodiscard]] int type() const override { return kType; }

    [[nodiscard]] QStandardItem* clone() const override { return new TopCell(cache_); }

    [[nodiscard]] QVariant data(int role) const override
    {
        const QVariant own = QStandardItem::data(role);
        const int c = column(); // the model remembers each item's position: O(1)
        if (c == kTopRank && own.isValid())
            return own;
        if (model())
            return shownInTop(*cache_, row(), c, role).value_or(own);
        return own;
    }

    // A display value written from outside (a view's editor, a caller's setData) goes into the
    // record, so it stays with the row's contents when they move, as a value held by the cell
    // would have been carried along. The rank's stays with the position.
    void setData(const QVariant& value, int role) override
    {
        const int r = model() ? row() : -1;
        const int c = column();
        if (c == kTopRank || (role != Qt::DisplayRole && role != Qt::EditRole) || r < 0
            || std::size_t(r) >= cache_->rows.size()) {
            QStandardItem::setData(value, role);
            return;
        }
        cache_->rows[std::size_t(r)]->edits.insert(c, value);
        emitDataChanged();
    }

    void multiData(QModelRoleDataSpan roleDataSpan) const override
    {
        for (QModelRoleData& roleData : roleDataSpan)
            roleData.setData(data(roleData.role()));
    }

private:
    MngrSessions::TopCache* cache_;
};

// The profiler TOP's model. A cell without an item shows what its record holds; any access that
// needs the item makes one from the prototype (QStandardItemModel::itemFromIndex does). Whole item
// data is read and written through the items' data() and setData(), which QStandardItemModel
// bypasses, so our cells' values are seen and edited there too.
class TopModel : public QStandardItemModel
{
public:
    TopModel(MngrSessions::TopCache* cache, int columns, QObject* parent)
        : QStandardItemModel(0, columns, parent), cache_(cache)
    {
        setItemPrototype(new TopCell(cache));
    }

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override
    {
        if (isEmptyCell(index))
            return shownInTop(*cache_, index.row(), index.column(), role).value_or(QVariant());
        return QStandardItemModel::data(index, role);
    }

    void multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const override
    {
        if (!isEmptyCell(index)) {
            QStandardItemModel::multiData(index, roleDataSpan);
            return;
        }
        for (QModelRoleData& roleData : roleDataSpan)
            roleData.setData(data(index, roleData.role()));
    }

    [[nodiscard]] QMap<int, QVariant> itemData(const QModelIndex& index) const override
    {
        if (isEmptyCell(index)) {
            const QVariant shown = data(index, Qt::DisplayRole);
            if (!shown.isValid())
                return {};
            return {{Qt::DisplayRole, shown}};
        }
        QMap<int, QVariant> roles = QStandardItemModel::itemData(index);
        if (isTopCell(index)) {
            roles.remove(Qt::EditRole);
            const QVariant shown = index.data(Qt::DisplayRole);
            if (shown.isValid())
                roles.insert(Qt::DisplayRole, shown);
            else
                roles.remove(Qt::DisplayRole);
        }
        return roles;
    }

    bool setItemData(const QModelIndex& index, const QMap<int, QVariant>& roles) override
    {
        itemFromIndex(index); // an empty cell gets its item first
        if (!isTopCell(index))
            return QStandardItemModel::setItemData(index, roles);
        QMap<int, QVariant> own = roles;
        own.remove(Qt::DisplayRole);
        own.remove(Qt::EditRole);
        const bool ok = own.isEmpty() || QStandardItemModel::setItemData(index, own);
        const auto shown = roles.constFind(Qt::DisplayRole) != roles.constEnd()
            ? roles.constFind(Qt::DisplayRole)
            : roles.constFind(Qt::EditRole);
        if (shown != roles.constEnd())
            itemFromIndex(index)->setData(shown.value(), Qt::DisplayRole);
        return ok;
    }

    bool clearItemData(const QModelIndex& index) override
    {
        itemFromIndex(index);
        const bool ok = QStandardItemModel::clearItemData(index);
        if (ok && isTopCell(index))
            itemFromIndex(index)->setData(QVariant(), Qt::DisplayRole);
        return ok;
    }

private:
    [[nodiscard]] bool isEmptyCell(const QModelIndex& index) const
    {
        return index.isValid() && index.model() == this && !index.parent().isValid()
            && !item(index.row(), index.column());
    }

    [[nodiscard]] bool isTopCell(const QModelIndex& index) const
    {
        const QStandardItem* item = itemFromIndex(index);
        return item && item->type() == TopCell::kType;
    }

    MngrSessions::TopCache* cache_;
};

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
    topCache.owner = this;
    topQueriesModel = new TopModel(&topCache, kTopColumns, this);
    monitorQueriesModel = new QStandardItemModel(0, 6, this);
    monitorTablesModel = new QStandardItemModel(0, 3, this);
    monitorDatabasesModel = new QStandardItemModel(0, 3, this);
    monitorProcessesModel = new QStandardItemModel(0, 7, this);
    monitorCommandsModel = new QStandardItemModel(0, 5, this);

    // Writes to the profiler TOP that do not come from the flush may have left foreign cells or
    // none where ours belong (the flush itself writes no cell: ours read their records).
    const auto touched = [this] {
        if (!writingProfilerTop)
            topCache.cellsTouched = true;
    };
    connect(topQueriesModel, &QAbstractItemModel::dataChanged, this, touched);
    connect(topQueriesModel, &QAbstractItemModel::layoutChanged, this, touched);

    topTimer.setSingleShot(true);
    topTimer.setInterval(kTopFlushMs);
    connect(&topTimer, &QTimer::timeout, this, &MngrSessions::flushProfilerTop);
}

void MngrSessions::setHighlighter(Highlighter function)
{
    highlighter = std::move(function);
}

QString MngrSessions::highlighted(QStringView text) const
{
    const QString shown = cellText(text);
    return highlighter ? highlighter(shown) : shown.toHtmlEscaped();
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
    // The profiler TOP's cells read `topCache`, a member, which goes before the child models do.
    delete topQueriesModel;
    topQueriesModel = nullptr;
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
    connect(session, &Session::metadataChanged, this, &MngrSessions::metadataChanged);
}

SessionData* MngrSessions::sessionById(unsigned long value) const
{
    SessionId id = 0;
    if (!toId(value, &id))
        return nullptr;
    const auto it = ownedData.find(id);
    return it == ownedData.end() ? nullptr : it->second.get();
}

int MngrSessions::getSessionIndex(unsigned long value) const
{
    SessionId id = 0;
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
    SessionId id = 0;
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
        const SessionId id = history[oldest]->id;
        emit removeSession(id);
        // A slot of removeSession may have changed the history: find the entry again.
        const int index = getSessionIndex(id);
        if (index >= 0)
            removeHistoryAt(std::size_t(index));
        ownedData.erase(id);
    }
}

void MngrSessions::reserveIds(std::vector<SessionId> ids)
{
    std::sort(ids.begin(), ids.end());
    std::vector<SessionId> merged;
    merged.reserve(reservedIds.size() + ids.size());
    std::merge(reservedIds.begin(), reservedIds.end(), ids.begin(), ids.end(),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    // 0 stands for no session and is never given out.
    if (!merged.empty() && merged.front() == 0)
        merged.erase(merged.begin());
    reservedIds = std::move(merged);
    if (!reservedIds.empty())
        lastId = std::max(lastId, std::min(reservedIds.back(), kMaxSessionId));
}

bool MngrSessions::isReserved(SessionId id) const
{
    return std::binary_search(reservedIds.begin(), reservedIds.end(), id);
}

SessionId MngrSessions::nextFreeId()
{
    while (!countEnded && lastId < kMaxSessionId) {
        const SessionId id = ++lastId;
        if (!countedIds.empty() && countedIds.back().second + 1 == id)
            countedIds.back().second = id;
        else
            countedIds.emplace_back(id, id);
        if (!isReserved(id))
            return id;
    }
    if (!countEnded) {
        // An archived id at or near the highest there is: counting on would stop capture, and
        // wrapping would give archived ids again.
        countEnded = true;
        emit sessionIdsExhausted();
    }
    // Upward from the lowest id, past the archive's ids and the runs counted earlier; each step
    // skips a whole run, so a call costs the number of runs and archived ids it passes.
    while (freeIdCursor < kMaxSessionId) {
        const SessionId id = freeIdCursor + 1;
        const auto counted
            = std::find_if(countedIds.begin(), countedIds.end(),
                           [id](const auto& run) { return run.first <= id && id <= run.second; });
        if (counted != countedIds.end()) {
            freeIdCursor = counted->second;
            continue;
        }
        freeIdCursor = id;
        if (!isReserved(id))
            return id;
    }
    return 0;
}

void MngrSessions::slotAdd(SessionData* sd)
{
    if (!sd)
        return;
    // No id left (never reached) or one still kept: the newcomer goes (its collector's guarded
    // pointer turns null, so it reports nothing further).
    const SessionId id = nextFreeId();
    if (id == 0 || ownedData.count(id)) {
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
    SessionId id = 0;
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

namespace {

// Which of SELECT, UPDATE, INSERT and DELETE, each followed by one space, occur in `text`,
// compared without regard to case (ASCII letters: the caller makes sure no other character would
// fold onto one of them). Bit 0 for SELECT ... bit 3 for DELETE.
unsigned keywordsIn(QByteArrayView text)
{
    static constexpr std::array<const char*, 4> kKeywords
        = {"select ", "update ", "insert ", "delete "};
    constexpr qsizetype kLength = 7;
    unsigned found = 0;
    const char* data = text.data();
    const qsizetype end = text.size() - kLength;
    for (qsizetype i = 0; i <= end; ++i) {
        const char c = char(data[i] | 0x20);
        if (c != 's' && c != 'u' && c != 'i' && c != 'd')
            continue;
        for (std::size_t k = 0; k < kKeywords.size(); ++k) {
            const char* word = kKeywords[k];
            if (word[0] != c || (found & (1u << k)))
                continue;
            qsizetype j = 1;
            // Only the letters' own bytes turn into a letter with the 0x20 bit set.
            while (j < kLength - 1 && char(data[i + j] | 0x20) == word[j])
                ++j;
            if (j == kLength - 1 && data[i + j] == ' ')
                found |= 1u << k;
        }
        if (found & 1u)
            break; // SELECT decides whatever else occurs
    }
    return found;
}

} // namespace

void MngrSessions::countStatement(const SqlText& statement)
{
    ++typeCounters[kTotal];
    // The first keyword found anywhere in the text decides, in this order; a keyword followed
    // by a tab or a line break is not recognised. Read on the UTF-8 bytes: only the long s
    // (U+017F, which folds to s) could match beyond ASCII, and a text holding one is read as
    // UTF-16 instead.
    unsigned found = 0;
    if (statement.utf8().contains(QByteArrayView("\xC5\xBF"))) {
        const QString text = statement.toString();
        const std::array<QLatin1StringView, 4> words
            = {QLatin1StringView("SELECT "), QLatin1StringView("UPDATE "),
               QLatin1StringView("INSERT "), QLatin1StringView("DELETE ")};
        for (std::size_t k = 0; k < words.size(); ++k) {
            if (text.contains(words[k], Qt::CaseInsensitive))
                found |= 1u << k;
        }
    } else {
        found = keywordsIn(statement.utf8());
    }
    if (found & 1u)
        ++typeCounters[kSelect];
    else if (found & 2u)
        ++typeCounters[kUpdate];
    else if (found & 4u)
        ++typeCounters[kInsert];
    else if (found & 8u)
        ++typeCounters[kDelete];
    else
        ++typeCounters[kOther];
}

void MngrSessions::slotQueries(unsigned long value, unsigned int indexQuery, unsigned int count)
{
    SessionId id = 0;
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
    // Hours of statements were just freed: give the memory back to the system now rather than
    // keep it in the allocator's free lists.
    returnFreedMemory();
    // Reopened saved sessions are not history: each stays until its tab, which may outlive this
    // call by a turn of the event loop, releases it.
    for (SessionData* data : fresh) {
        data->setParent(nullptr);
        if (data->id == 0 || ownedData.count(data->id)) {
            delete data;
            continue;
        }
        ownedData.emplace(data->id, std::unique_ptr<SessionData>(data));
    }
}

void MngrSessions::postgresEvent(const PgEvent& event)
{
    if (event.connection == 0)
        return;
    QPointer<Session> session = postgresSessions.value(event.connection);
    if (session.isNull()) {
        const bool opens
            = std::visit(PgEventVisitor {
                             [](const PgLogin&) { return true; },
                             [](const PgTransportError&) { return true; },
                             // A cancel request's own connection never becomes a session.
                             [](const PgUnavailable& stop) {
                                 return stop.reason != CaptureStop::PgCancelRequest;
                             },
                             [](const PgStatement&) { return false; },
                             [](const PgDisconnected&) { return false; },
                         },
                         event.body);
        if (!opens)
            return;
        session = new Session(this);
        postgresSessions.insert(event.connection, session);
        adoptSession(session);
        connect(session, &Session::stopRequested, this,
                [this, connection = event.connection] { emit stopPostgresConnection(connection); });
    }
    if (std::holds_alternative<PgDisconnected>(event.body))
        postgresSessions.remove(event.connection);
    session->postgresEvent(event);
}

void MngrSessions::postgresEvents(const QList<PgEvent>& events)
{
    // Statements are most of the traffic: each connection's consecutive ones go to its session
    // together, announced once. A statement of a connection that has no session is dropped, as
    // postgresEvent drops it.
    quint64 runConnection = 0;
    QPointer<Session> runSession;
    QList<StatementRecord> run;
    const auto handOver = [&] {
        QList<StatementRecord> records = std::exchange(run, {});
        if (runSession && !records.isEmpty())
            runSession->postgresStatements(std::move(records));
        runConnection = 0;
        runSession = nullptr;
    };
    for (const PgEvent& event : events) {
        const auto* statement = std::get_if<PgStatement>(&event.body);
        if (!statement) {
            handOver();
            postgresEvent(event);
            continue;
        }
        if (event.connection != runConnection) {
            handOver();
            runConnection = event.connection;
            runSession = postgresSessions.value(event.connection);
        }
        if (runSession)
            run.append(statement->record);
    }
    handOver();
}

// ---- TOP tables ------------------------------------------------------------------------------

MngrSessions::TopEntries::TopEntries()
{
    for (std::size_t i = 0; i < kShards; ++i)
        shards[i].maxLoad = 0.4f + 0.3f * float(i) / float(kShards);
}

MngrSessions::TopEntries::value_type& MngrSessions::TopEntries::findOrAdd(const SqlText& key)
{
    // Spread the text's 32-bit hash over 64 bits: the table and the slot take different bits.
    const std::size_t hash = std::size_t(key.hash()) * std::size_t(0xFF51AFD7ED558CCD);
    // The table comes from the hash's top bits after a multiplicative mix, the slot from its
    // low bits, so the two choices stay independent.
    Shard& shard = shards[(hash * std::size_t(0x9E3779B97F4A7C15)) >> (64 - kShardBits)];
    std::size_t mask = shard.table.size() - 1;
    std::size_t i = hash & mask;
    if (!shard.table.empty()) {
        for (;; i = (i + 1) & mask) {
            const Slot& slot = shard.table[i];
            if (!slot.item)
                break;
            if (slot.hash == hash && slot.item->first == key)
                return *slot.item;
        }
    }
    if (shard.used >= shard.limit) {
        grow(shard);
        mask = shard.table.size() - 1;
        i = hash & mask;
        while (shard.table[i].item)
            i = (i + 1) & mask;
    }
    value_type& item
        = items.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>());
    shard.table[i] = {hash, &item};
    ++shard.used;
    return item;
}

void MngrSessions::TopEntries::grow(Shard& shard)
{
    const std::size_t size = std::max<std::size_t>(16, shard.table.size() * 2);
    std::vector<Slot> table(size);
    const std::size_t mask = size - 1;
    for (const Slot& slot : shard.table) {
        if (!slot.item)
            continue;
        std::size_t i = slot.hash & mask;
        while (table[i].item)
            i = (i + 1) & mask;
        table[i] = slot;
    }
    shard.table = std::move(table);
    // At least one slot always stays free, so a probe always ends.
    shard.limit = std::min(std::size_t(float(size) * shard.maxLoad), size - 1);
}

void MngrSessions::TopEntries::clear()
{
    for (Shard& shard : shards) {
        std::vector<Slot>().swap(shard.table);
        shard.used = 0;
        shard.limit = 0;
    }
    items.clear();
}

void MngrSessions::queueTop(TopCache& cache, const SqlText& key, const QString& db,
                            const QString& user)
{
    auto& item = cache.entries.findOrAdd(key);
    TopEntry& entry = item.second;
    if (entry.count == 0) {
        entry.db = db;
        entry.user = user;
    }
    ++entry.count;
    if (!entry.dirty) {
        entry.dirty = true;
        cache.dirty.push_back(&item);
    }
    if (!topTimer.isActive())
        topTimer.start();
}

void MngrSessions::flushProfilerTop()
{
    topTimer.stop();
    if (topCache.dirty.empty())
        return;
    QElapsedTimer took;
    took.start();
    emit profilerTopUpdating();
    flushTop(topCache, *topQueriesModel);
    emit profilerTopUpdated();
    topTimer.setInterval(int(
        std::clamp(took.elapsed() * kTopFlushPause, qint64(kTopFlushMs), qint64(kTopFlushMaxMs))));
}

namespace {

using TopCache = MngrSessions::TopCache;
using TopEntry = MngrSessions::TopEntry;
using TopRow = MngrSessions::TopRow;

// An entry counted since the last flush.
struct TopChange
{
    TopEntry* entry;
    const SqlText* key;
    int oldPos; // old row, or the row count + order of appearance for a new key
};

// Forgets the rows so that the next flush writes every entry anew.
void forgetTopRows(TopCache& cache)
{
    cache.rows.clear();
    cache.rowStore.clear();
    cache.dirty.clear();
    cache.cellsTouched = false;
    cache.entries.forEach([&cache](MngrSessions::TopEntries::value_type& item) {
        item.second.row = nullptr;
        item.second.dirty = true;
        cache.dirty.push_back(&item);
    });
}

// The entries counted since the last flush, in the order they will stand: by count, largest
// first, and among equal counts by the row they stood in (new keys last, in first-change order).
// `added` is how many of them are new keys.
std::vector<TopChange> takeTopChanges(TopCache& cache, int& added)
{
    const int n = int(cache.rows.size());
    std::vector<TopChange> changed;
    changed.reserve(std::size_t(cache.dirty.size()));
    added = 0;
    // Entries leave only with a clear, which empties `dirty` too.
    for (MngrSessions::TopEntries::value_type* item : cache.dirty) {
        TopEntry& entry = item->second;
        entry.dirty = false;
        changed.push_back({&entry, &item->first, entry.row ? entry.row->position : n + added++});
    }
    cache.dirty.clear();
    std::sort(changed.begin(), changed.end(), [](const TopChange& a, const TopChange& b) {
        if (a.entry->count != b.entry->count)
            return a.entry->count > b.entry->count;
        return a.oldPos < b.oldPos;
    });
    return changed;
}

// The first row whose record may change. The rows are in descending order of the counts they
// show; a changed entry's count only grew since then, so it lands after every unchanged row that
// shows a count greater than its new one, and after those that show an equal count and stood
// before it (a new key stands after all). The largest new count bounds them all. Many distinct
// statements seen once each therefore cost only the new rows, not the whole TOP.
int firstMovedTopRow(const TopCache& cache, const std::vector<TopChange>& changed)
{
    const qint64 largest = changed.front().entry->count;
    int first
        = int(std::partition_point(cache.rows.begin(), cache.rows.end(),
                                   [largest](const TopRow* row) { return row->count >= largest; })
              - cache.rows.begin());
    for (const TopChange& c : changed)
        first = std::min(first, c.oldPos);
    return first;
}

// The record each row from `first` to `total` shows after the flush: the unchanged rows' records
// (which still hold the counts they show) merged with the changed ones, which get their new
// counts as they are taken; a new key gets its record here. isChanged marks the old rows from
// `first` on whose entry changed.
std::vector<TopRow*> mergeTopRows(TopCache& cache, const std::vector<TopChange>& changed,
                                  const std::vector<char>& isChanged, int first, int total)
{
    const int n = int(cache.rows.size());
    const auto at = [first](int t) { return std::size_t(t - first); };
    std::vector<TopRow*> next(std::size_t(total - first), nullptr);
    int old = first;
    std::size_t taken = 0;
    for (int t = first; t < total; ++t) {
        while (old < n && isChanged[at(old)])
            ++old;
        bool takeChanged = taken < changed.size();
        if (takeChanged && old < n) {
            const qint64 oldCount = cache.rows[std::size_t(old)]->count;
            const TopChange& c = changed[taken];
            takeChanged
                = c.entry->count > oldCount || (c.entry->count == oldCount && c.oldPos < old);
        }
        if (!takeChanged) {
            next[at(t)] = cache.rows[std::size_t(old++)];
            continue;
        }
        const TopChange& c = changed[taken++];
        TopRow* row = c.entry->row;
        if (!row) {
            row = &cache.rowStore.emplace_back();
            row->key = *c.key;
            row->user = c.entry->user;
            row->db = c.entry->db;
            c.entry->row = row;
        }
        row->count = c.entry->count;
        next[at(t)] = row;
    }
    return next;
}

} // namespace

// Writes the changed entries into the model so that it ends exactly as a stable sort by count
// (descending) of the rows before the flush, with the new keys appended in first-change order,
// would leave it. Rows never move; row records do: entries that were not changed keep their
// relative order and stay sorted, so the result is a merge of them with the few changed entries.
// A row shows whatever record `rows` names for it, so each row from the first changed position on
// costs one pointer and no cell is written; new rows get no cells at all.
void MngrSessions::flushTop(TopCache& cache, QStandardItemModel& model)
{
    const QScopedValueRollback writing(writingProfilerTop, true);
    if (model.rowCount() != int(cache.rows.size()) || model.columnCount() < kTopColumns) {
        // The model was changed behind our back: write it anew from the cache.
        model.setColumnCount(kTopColumns);
        model.setRowCount(0);
        forgetTopRows(cache);
    }
    const int n = int(cache.rows.size());
    int added = 0;
    const std::vector<TopChange> changed = takeTopChanges(cache, added);
    if (changed.empty())
        return;
    const int total = n + added;
    const int first = firstMovedTopRow(cache, changed);
    const auto at = [first](int t) { return std::size_t(t - first); };
    std::vector<char> isChanged(std::size_t(n - first), 0);
    for (const TopChange& c : changed) {
        if (c.oldPos < n)
            isChanged[at(c.oldPos)] = 1;
    }
    const std::vector<TopRow*> next = mergeTopRows(cache, changed, isChanged, first, total);

    // Rows lo .. hi show another record or a new count.
    const auto rewritten = [&](int t) {
        return t >= n || isChanged[at(t)] || next[at(t)] != cache.rows[std::size_t(t)];
    };
    int lo = first;
    while (lo < total && !rewritten(lo))
        ++lo;
    int hi = total - 1;
    while (hi >= lo && !rewritten(hi))
        --hi;
    for (int t = lo; t <= hi; ++t) {
        if (!rewritten(t))
            continue;
        TopRow* row = next[at(t)];
        row->position = t;
        // The row's count is written anew, over any edit of it.
        if (!row->edits.isEmpty())
            row->edits.remove(kTopCount);
    }

    // The records first. The model holds `n` rows until the new ones are inserted, so nothing
    // reads past them before then.
    cache.rows.resize(std::size_t(total));
    std::copy(next.begin(), next.end(), cache.rows.begin() + first);
    if (cache.cellsTouched) {
        // One dataChanged for the whole rewritten range instead of one per cell.
        const QSignalBlocker blocker(&model);
        cache.cellsTouched = false;
        for (int t = 0; t < n; ++t) {
            for (int c = kTopUser; c < kTopColumns; ++c) {
                const QStandardItem* item = model.item(t, c);
                if (!item || item->type() == TopCell::kType)
                    continue;
                model.setItem(t, c, nullptr);
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
        }
    }
    // The old rows' changes are announced before new rows arrive: a sorting proxy places each
    // new row among the others by their values, which must be the ones it already knows.
    const int lastOld = std::min(hi, n - 1);
    if (lastOld >= lo)
        emit model.dataChanged(model.index(lo, 0), model.index(lastOld, kTopColumns - 1));
    if (added > 0) {
        // New rows have no cells: they show their records as they come in.
        model.insertRows(n, added);
        // Ranks belong to positions and are read from them while the rows come in. They are
        // given real cells afterwards, showing the same, so that they move with their rows when
        // someone else removes rows, as any model's data does.
        const QSignalBlocker blocker(&model);
        for (int t = n; t < total; ++t)
            model.setItem(t, kTopRank, textItem(t + 1));
    }
}

void MngrSessions::clearProfilerTop()
{
    topTimer.stop();
    topCache.entries.clear();
    topCache.dirty.clear();
    topQueriesModel->removeRows(0, topQueriesModel->rowCount());
    // The rows whose cells read the records are gone.
    topCache.rows.clear();
    topCache.rowStore.clear();
    topCache.cellsTouched = false;
    topQueriesTotal = 0;
    std::fill(typeCounters.begin(), typeCounters.end(), 0);
    emit profilerTopUpdated();
}

MngrSessions::MonitorIndex& MngrSessions::monitorIndex(QStandardItemModel* model, int keyColumn,
                                                       int countColumn, int lastColumn)
{
    auto found = monitorIndexes.find(model);
    if (found == monitorIndexes.end()) {
        // Any change that does not come from the counting below (the main window empties the
        // tables or fills them itself for PostgreSQL) makes the index re-read the model first.
        found = monitorIndexes.insert(model, MonitorIndex());
        const auto markStale = [this, model] {
            if (!writingMonitorTop)
                monitorIndexes[model].stale = true;
        };
        connect(model, &QAbstractItemModel::modelReset, this, markStale);
        connect(model, &QAbstractItemModel::layoutChanged, this, markStale);
        connect(model, &QAbstractItemModel::rowsMoved, this, markStale);
        connect(model, &QAbstractItemModel::rowsInserted, this, markStale);
        connect(model, &QAbstractItemModel::rowsRemoved, this, markStale);
        connect(model, &QAbstractItemModel::dataChanged, this, markStale);
        connect(model, &QObject::destroyed, this, [this, model] { monitorIndexes.remove(model); });
    }
    MonitorIndex& index = found.value();
    if (!index.stale)
        return index;

    const QScopedValueRollback writing(writingMonitorTop, true);
    if (model->columnCount() <= lastColumn)
        model->setColumnCount(lastColumn + 1);
    // Counting keeps the rows sorted by count and ranked by position; rows written by someone
    // else are brought into that order first, as the stable sort of every count would.
    const auto countAt = [model, countColumn](int r) {
        const QStandardItem* item = model->item(r, countColumn);
        return item ? item->data(Qt::DisplayRole).toLongLong() : 0;
    };
    const int rows = model->rowCount();
    bool sorted = true;
    for (int r = 1; r < rows && sorted; ++r)
        sorted = countAt(r - 1) >= countAt(r);
    if (!sorted)
        model->sort(countColumn, Qt::DescendingOrder); // QStandardItemModel sorts stably
    for (int r = 0; r < rows; ++r) {
        QStandardItem* rank = model->item(r, 0);
        if (!rank)
            model->setItem(r, 0, textItem(r + 1));
        else if (rank->data(Qt::DisplayRole) != QVariant(r + 1))
            rank->setData(r + 1, Qt::DisplayRole);
    }
    index = MonitorIndex();
    index.entries.resize(std::size_t(rows));
    index.order.resize(std::size_t(rows));
    index.shownCounts.resize(std::size_t(rows));
    for (int r = 0; r < rows; ++r) {
        MonitorIndex::Entry& entry = index.entries[std::size_t(r)];
        for (int c = 1; c <= lastColumn; ++c) {
            const QStandardItem* item = model->item(r, c);
            entry.cells.append(item ? item->data(Qt::DisplayRole) : QVariant());
        }
        entry.key = entry.cells.at(keyColumn - 1).toString();
        entry.count = countAt(r);
        entry.row = r;
        index.order[std::size_t(r)] = r;
        index.shownCounts[std::size_t(r)] = entry.count;
        if (!index.entryOf.contains(entry.key)) // the first row with a key is the one counted
            index.entryOf.insert(entry.key, r);
    }
    index.shown = index.order;
    index.stale = false;
    return index;
}

// Adds one to the entry's count and moves it above the rows it now outnumbers, which is where a
// stable sort by count (descending) would put it. The rows are sorted, so the rows it passes all
// have its old count; they move down by one.
void MngrSessions::countMonitorEntry(MonitorIndex& index, int entry, qint64 count)
{
    MonitorIndex::Entry& moving = index.entries[std::size_t(entry)];
    constexpr qint64 kMaxCount = std::numeric_limits<qint32>::max();
    moving.count = std::min(moving.count + std::clamp<qint64>(count, 0, kMaxCount), kMaxCount);
    const int row = moving.row;
    int target = row;
    while (target > 0
           && index.entries[std::size_t(index.order[std::size_t(target - 1)])].count < moving.count)
        --target;
    if (target != row) {
        const auto first = index.order.begin() + target;
        std::rotate(first, index.order.begin() + row, index.order.begin() + row + 1);
        for (int r = target; r <= row; ++r)
            index.entries[std::size_t(index.order[std::size_t(r)])].row = r;
    }
    index.dirtyFrom = index.dirtyFrom < 0 ? target : std::min(index.dirtyFrom, target);
    index.dirtyTo = std::max(index.dirtyTo, row);
}

// Writes the rows whose entry or count changed since the last write; new rows are inserted at the
// bottom first. Ranks belong to positions: only new rows need one.
void MngrSessions::writeMonitorRows(QStandardItemModel* model, MonitorIndex& index, int countColumn)
{
    if (index.dirtyFrom < 0 || index.stale)
        return;
    const QScopedValueRollback writing(writingMonitorTop, true);
    const int from = index.dirtyFrom;
    const int to = index.dirtyTo;
    index.dirtyFrom = index.dirtyTo = -1;
    const int lastColumn = model->columnCount() - 1;
    const int shownRows = model->rowCount();
    const int rows = int(index.order.size());
    if (rows > shownRows) {
        model->insertRows(shownRows, rows - shownRows);
        index.shown.resize(std::size_t(rows), -1);
        index.shownCounts.resize(std::size_t(rows), 0);
    }
    {
        // One dataChanged for the whole range instead of one per cell.
        const QSignalBlocker blocker(model);
        for (int r = shownRows; r < rows; ++r) {
            model->setItem(r, 0, textItem(r + 1));
            for (int c = 1; c <= lastColumn; ++c)
                model->setItem(r, c, new QStandardItem);
        }
        for (int r = from; r <= to; ++r) {
            const int e = index.order[std::size_t(r)];
            const MonitorIndex::Entry& entry = index.entries[std::size_t(e)];
            if (index.shown[std::size_t(r)] != e) {
                for (int c = 1; c <= lastColumn && c <= entry.cells.size(); ++c) {
                    if (c != countColumn)
                        model->item(r, c)->setData(entry.cells.at(c - 1), Qt::DisplayRole);
                }
                index.shown[std::size_t(r)] = e;
                index.shownCounts[std::size_t(r)] = -1;
            }
            if (index.shownCounts[std::size_t(r)] != entry.count) {
                model->item(r, countColumn)->setData(qint32(entry.count), Qt::DisplayRole);
                index.shownCounts[std::size_t(r)] = entry.count;
            }
        }
    }
    emit model->dataChanged(model->index(from, 0), model->index(to, lastColumn));
}

void MngrSessions::holdMonitorTops(bool hold)
{
    monitorTopsHeld = hold;
    if (hold)
        return;
    for (auto it = monitorIndexes.begin(); it != monitorIndexes.end(); ++it) {
        // The statement TOP counts in column 4; every other one is rank, name, count.
        writeMonitorRows(it.key(), it.value(), it.key() == monitorQueriesModel ? 4 : 2);
    }
}

void MngrSessions::addTop(const QString& name, QStandardItemModel* model, qint64 count)
{
    if (!model)
        return;
    MonitorIndex& index = monitorIndex(model, 1, 2, 2);
    int entry = index.entryOf.value(name, -1);
    if (entry < 0) {
        // A new name enters at the bottom with a count of 0 and is counted like any other, so
        // that it also passes rows someone else wrote with a count below 1.
        entry = int(index.entries.size());
        index.entries.push_back({name, 0, {cellText(name), QVariant()}, int(index.order.size())});
        index.order.push_back(entry);
        index.entryOf.insert(name, entry);
    }
    countMonitorEntry(index, entry, count);
    if (!monitorTopsHeld)
        writeMonitorRows(model, index, 2);
}

void MngrSessions::addTopQueryDb(const QString& query, const QString& db, const QString& user)
{
    QStandardItemModel* model = monitorQueriesModel;
    MonitorIndex& index = monitorIndex(model, 5, 4, 5);
    int entry = index.entryOf.value(query, -1);
    if (entry < 0) {
        entry = int(index.entries.size());
        index.entries.push_back(
            {query,
             0,
             {cellText(user), highlighted(QStringView(query).trimmed()), db, QVariant(), query},
             int(index.order.size())});
        index.order.push_back(entry);
        index.entryOf.insert(query, entry);
    }
    countMonitorEntry(index, entry);
    if (!monitorTopsHeld)
        writeMonitorRows(model, index, 4);
    ++monitorQueriesTotal;
}
