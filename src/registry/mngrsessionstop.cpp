// The profiler TOP of the session registry: counting each captured statement, and rewriting the
// table at most once per tick.
#include "registry/mngrsessions.h"

#include "look/statementtext.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// The profiler TOP rewrites itself no later than this after the first change since a rewrite.
constexpr qint64 kTopFlushMs = 100;
// A rewrite of a TOP of millions of statements costs milliseconds: the next one waits this many
// times as long as the last took, so rewriting never takes more than a small share of the window
// thread, however large the TOP grows.
constexpr qint64 kTopFlushPause = 20;
constexpr qint64 kTopFlushMaxMs = 2000;

// The beginning of a statement as its TOP cell shows it (bounded there anyway): only that much is
// decoded, however long the statement, less its leading and trailing white space.
[[nodiscard]] QString shownStatement(const SqlText& key)
{
    return key.trimmedHead(kMaxCellChars);
}

} // namespace

void MngrSessions::createProfilerTop()
{
    topQueriesModel_ = new TopQueriesModel(
        &topCache, [this](const SqlText& key) { return highlighted(shownStatement(key)); }, this);
    topTimer.setSingleShot(true);
    topTimer.setInterval(int(kTopFlushMs));
    connect(&topTimer, &QTimer::timeout, this, &MngrSessions::flushProfilerTop);
}

void MngrSessions::queueTop(const SqlText& key, const SharedString& db, const QString& user)
{
    queueTop(topCache, key, db, user);
    ++topQueriesTotal_;
}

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
    flushTop(topCache, *topQueriesModel_);
    emit profilerTopUpdated();
    topTimer.setInterval(
        int(std::clamp(took.elapsed() * kTopFlushPause, kTopFlushMs, kTopFlushMaxMs)));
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
    topQueriesModel_->removeAll();
    auto taken = std::make_shared<TopEntries>(topCache.entries.take());
    std::vector<quint32>().swap(topCache.dirty);
    std::vector<quint32>().swap(topCache.rows);
    topCache.names.clear();
    topQueriesTotal_ = 0;
    std::fill(typeCounters.begin(), typeCounters.end(), 0);
    emit profilerTopUpdated();
    return taken;
}
