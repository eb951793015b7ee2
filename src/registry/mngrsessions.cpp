#include "registry/mngrsessions.h"

#include "capture/session.h"
#include "look/statementtext.h"
#include "services/workerthread.h"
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
    topQueriesModel = new TopQueriesModel(
        &topCache, [this](const SqlText& key) { return highlighted(shownStatement(key)); }, this);
    monitorQueriesModel = new QStandardItemModel(0, 6, this);
    monitorTablesModel = new QStandardItemModel(0, 3, this);
    monitorDatabasesModel = new QStandardItemModel(0, 3, this);
    monitorProcessesModel = new QStandardItemModel(0, 7, this);
    monitorCommandsModel = new QStandardItemModel(0, 5, this);

    topTimer.setSingleShot(true);
    topTimer.setInterval(kTopFlushMs);
    connect(&topTimer, &QTimer::timeout, this, &MngrSessions::flushProfilerTop);
}

void MngrSessions::setHighlighter(Highlighter function)
{
    highlighter = std::move(function);
    topQueriesModel->forgetHighlighted();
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
    // Whatever is still being freed is freed before the program goes on to end.
    if (releaseThread)
        (void)releaseThread->wait();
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

namespace {

// What clearing every session leaves to be freed: the statements and texts of the sessions and
// the entries of the TOP.
struct ClearedCapture
{
    std::shared_ptr<TopEntries> top;
    std::vector<QueryList> queries;
    std::vector<TextPool> texts;
};

} // namespace

void MngrSessions::clearAllSessions()
{
    auto cleared = std::make_shared<ClearedCapture>();
    cleared->top = resetProfilerTop();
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
    // Hours of statements: the session objects go here (views follow their destruction), their
    // statements and texts on the release thread, which then gives the memory back to the system.
    cleared->queries.reserve(ownedData.size());
    cleared->texts.reserve(ownedData.size());
    for (auto& [id, data] : ownedData) {
        cleared->queries.push_back(std::move(data->queries));
        cleared->texts.push_back(std::move(data->texts));
    }
    ownedData.clear();
    releaseLater(std::move(cleared));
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

namespace {

// The cache's own copy of a database or user name: each name is kept once for all entries.
SharedString sharedName(MngrSessions::TopCache& cache, const QString& name)
{
    if (name.isNull())
        return {};
    auto it = cache.names.find(name);
    if (it == cache.names.end())
        it = cache.names.insert(name, SharedString(name));
    return it.value();
}

} // namespace

void MngrSessions::queueTop(TopCache& cache, const SqlText& key, const SharedString& db,
                            const QString& user)
{
    const quint32 number = cache.entries.findOrAdd(key);
    TopEntry& entry = cache.entries.at(number).second;
    if (entry.count == 0) {
        entry.db = sharedName(cache, db);
        entry.user = sharedName(cache, user);
    }
    ++entry.count;
    // Billions of occurrences between two flushes cannot happen (a flush is at most seconds
    // away); should they, the row would show the count a little early, nothing worse.
    if (entry.pending < std::numeric_limits<quint32>::max() && entry.pending++ == 0)
        cache.dirty.push_back(number);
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

// An entry counted since the last flush.
struct TopChange
{
    quint32 number;
    qint64 count; // its new count
    int oldPos; // old row, or the row count + order of appearance for a new key
};

// The count row `row` shows: its entry's, less what was counted since the last flush.
qint64 shownCount(const TopCache& cache, int row)
{
    const TopEntry& entry = cache.entries.at(cache.rows[std::size_t(row)]).second;
    return entry.count - qint64(entry.pending);
}

// The entries counted since the last flush, in the order they will stand: by count, largest
// first, and among equal counts by the row they stood in (new keys last, in first-change order).
// `added` is how many of them are new keys. Their pending counts stay until the rows are merged.
std::vector<TopChange> takeTopChanges(TopCache& cache, int& added)
{
    const int n = int(cache.rows.size());
    std::vector<TopChange> changed;
    changed.reserve(cache.dirty.size());
    added = 0;
    // Entries leave only with a clear, which empties `dirty` too.
    for (const quint32 number : cache.dirty) {
        const TopEntry& entry = cache.entries.at(number).second;
        changed.push_back({number, entry.count, entry.row >= 0 ? entry.row : n + added++});
    }
    cache.dirty.clear();
    std::sort(changed.begin(), changed.end(), [](const TopChange& a, const TopChange& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return a.oldPos < b.oldPos;
    });
    return changed;
}

// The first row whose entry may change. The rows are in descending order of the counts they
// show; a changed entry's count only grew since then, so it lands after every unchanged row that
// shows a count greater than its new one, and after those that show an equal count and stood
// before it (a new key stands after all). The largest new count bounds them all. Many distinct
// statements seen once each therefore cost only the new rows, not the whole TOP.
int firstMovedTopRow(const TopCache& cache, const std::vector<TopChange>& changed)
{
    const qint64 largest = changed.front().count;
    int lo = 0;
    int hi = int(cache.rows.size());
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (shownCount(cache, mid) >= largest)
            lo = mid + 1;
        else
            hi = mid;
    }
    int first = lo;
    for (const TopChange& c : changed)
        first = std::min(first, c.oldPos);
    return first;
}

// The entry each row from `first` to `total` shows after the flush: the unchanged rows' entries
// (which still show their counts) merged with the changed ones. isChanged marks the old rows
// from `first` on whose entry changed.
std::vector<quint32> mergeTopRows(const TopCache& cache, const std::vector<TopChange>& changed,
                                  const std::vector<char>& isChanged, int first, int total)
{
    const int n = int(cache.rows.size());
    const auto at = [first](int t) { return std::size_t(t - first); };
    std::vector<quint32> next(std::size_t(total - first), 0);
    int old = first;
    std::size_t taken = 0;
    for (int t = first; t < total; ++t) {
        while (old < n && isChanged[at(old)])
            ++old;
        bool takeChanged = taken < changed.size();
        if (takeChanged && old < n) {
            const qint64 oldCount = shownCount(cache, old);
            const TopChange& c = changed[taken];
            takeChanged = c.count > oldCount || (c.count == oldCount && c.oldPos < old);
        }
        next[at(t)] = takeChanged ? changed[taken++].number : cache.rows[std::size_t(old++)];
    }
    return next;
}

} // namespace

// Writes the changed entries into the model so that it ends exactly as a stable sort by count
// (descending) of the rows before the flush, with the new keys appended in first-change order,
// would leave it. Rows never move; entries do: entries that were not changed keep their relative
// order and stay sorted, so the result is a merge of them with the few changed entries. A row is
// the number of the entry it shows, so each row from the first changed position on costs one
// number and the model announces the rows that changed.
void MngrSessions::flushTop(TopCache& cache, TopQueriesModel& model)
{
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
    const std::vector<quint32> next = mergeTopRows(cache, changed, isChanged, first, total);

    // Rows lo .. hi show another entry or a new count.
    const auto rewritten = [&](int t) {
        return t >= n || isChanged[at(t)] || next[at(t)] != cache.rows[std::size_t(t)];
    };
    int lo = first;
    while (lo < total && !rewritten(lo))
        ++lo;
    int hi = total - 1;
    while (hi >= lo && !rewritten(hi))
        --hi;
    const bool edited = model.hasEdits();
    for (int t = lo; t <= hi; ++t) {
        if (!rewritten(t))
            continue;
        const quint32 number = next[at(t)];
        cache.entries.at(number).second.row = t;
        // The row's count is written anew, over any edit of it.
        if (edited)
            model.dropCountEdit(number);
    }
    cache.rows.resize(std::size_t(total));
    std::copy(next.begin(), next.end(), cache.rows.begin() + first);
    for (const TopChange& c : changed)
        cache.entries.at(c.number).second.pending = 0;
    // The old rows' changes are announced before new rows arrive: a sorting proxy places each
    // new row among the others by their values, which must be the ones it already knows.
    model.rowsRewritten(lo, hi);
    model.rowsAppended();
}

void MngrSessions::clearProfilerTop()
{
    releaseLater(resetProfilerTop());
}

std::shared_ptr<TopEntries> MngrSessions::resetProfilerTop()
{
    topTimer.stop();
    topQueriesModel->removeAll();
    auto taken = std::make_shared<TopEntries>(topCache.entries.take());
    std::vector<quint32>().swap(topCache.dirty);
    std::vector<quint32>().swap(topCache.rows);
    topCache.names.clear();
    topQueriesTotal = 0;
    std::fill(typeCounters.begin(), typeCounters.end(), 0);
    emit profilerTopUpdated();
    return taken;
}

void MngrSessions::releaseLater(MemoryReleaser::Garbage garbage)
{
    if (!releaseThread) {
        releaseThread = std::make_unique<WorkerThread>(QStringLiteral("Memory release"));
        auto* worker = new MemoryReleaser;
        connect(worker, &MemoryReleaser::released, this, &MngrSessions::memoryReturned);
        if (releaseThread->start(worker, {}, QThread::LowPriority))
            releaser = worker;
    }
    if (releaser) {
        MemoryReleaser::release(releaser, std::move(garbage));
        return;
    }
    // No thread to free it on: here, then.
    garbage.reset();
    returnFreedMemory();
    emit memoryReturned();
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
