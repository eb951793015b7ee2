#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>

#include "sessions/capturedtext.h"
#include "settings/settings.h"

#include <bit>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

// One captured statement of a session. Millions of them are a normal hour of a load test, so the
// record is compact (80 bytes) and holds no text of its own: every text is a one-pointer handle to
// a text its session keeps once (see sessions/capturedtext.h), and each handle turns into the
// QString it stands for where that is needed.
struct Query
{
    SharedString sqlstate;
    SharedString mode;
    SqlText query;
    double elapsedMs = 0;
    CaptureTime time;
    SharedString db;
    // The server's text of the error; shown beside the SQLSTATE, not kept in the archive.
    SharedString errorMessage;
    float timeSharePercent = 0; // archive only
    qint32 slowestPercent = 0; // archive only
    quint32 rows = 0;
    float responseKb = 0;
    float requestKb = 0;
    bool error = false;
};

// A session's statements in capture order. They are kept in blocks (small ones first, so that a
// session of a few statements stays small, then blocks of kBlock records), never moved once
// appended and never one heap node per statement. Indexing and iteration yield a pointer to the
// record, which stays valid until the list is cleared or destroyed.
static_assert(sizeof(Query) <= 80);

class QueryList
{
public:
    static constexpr std::size_t kFirstBlock = 16;
    static constexpr std::size_t kBlock = 4096;

    QueryList() = default;
    // The moved-from list is left empty.
    QueryList(QueryList&& other) noexcept
        : blocks(std::move(other.blocks)), count(std::exchange(other.count, 0))
    {
        other.blocks.clear();
    }
    QueryList& operator=(QueryList&& other) noexcept
    {
        if (this != &other) {
            clear();
            blocks = std::move(other.blocks);
            other.blocks.clear();
            count = std::exchange(other.count, 0);
        }
        return *this;
    }
    QueryList(const QueryList&) = delete;
    QueryList& operator=(const QueryList&) = delete;
    ~QueryList() { clear(); }

    [[nodiscard]] std::size_t size() const { return count; }
    [[nodiscard]] bool empty() const { return count == 0; }
    [[nodiscard]] Query* operator[](std::size_t i) const
    {
        const Slot s = slotOf(i);
        return blocks[s.block].get() + s.offset;
    }
    [[nodiscard]] Query* at(std::size_t i) const { return (*this)[i]; }
    [[nodiscard]] Query* front() const { return (*this)[0]; }
    [[nodiscard]] Query* back() const { return (*this)[count - 1]; }
    void push_back(Query&& query);
    void push_back(const std::unique_ptr<Query>& query) { push_back(Query(*query)); }
    void reserve(std::size_t) { }
    void clear();

    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Query*;
        using difference_type = std::ptrdiff_t;
        using pointer = Query**;
        using reference = Query*;
        const_iterator() = default;
        const_iterator(const QueryList* list, std::size_t i) : list(list), i(i) { }
        Query* operator*() const { return (*list)[i]; }
        const_iterator& operator++()
        {
            ++i;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++i;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a.i == b.i;
        }
        friend bool operator!=(const const_iterator& a, const const_iterator& b)
        {
            return a.i != b.i;
        }

    private:
        const QueryList* list = nullptr;
        std::size_t i = 0;
    };
    using iterator = const_iterator;
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, count}; }
    [[nodiscard]] const_iterator cbegin() const { return begin(); }
    [[nodiscard]] const_iterator cend() const { return end(); }

private:
    struct Slot
    {
        std::size_t block;
        std::size_t offset;
    };
    // Blocks 0 to kGrowing - 1 double from kFirstBlock up to kBlock; every later one holds kBlock.
    static constexpr std::size_t kGrowing = 9;
    static constexpr std::size_t kGrowingTotal = kFirstBlock * ((std::size_t(1) << kGrowing) - 1);
    static_assert(kFirstBlock << (kGrowing - 1) == kBlock);
    [[nodiscard]] static Slot slotOf(std::size_t i)
    {
        if (i < kGrowingTotal) {
            const std::size_t block = std::size_t(std::bit_width(i / kFirstBlock + 1)) - 1;
            return {block, i - kFirstBlock * ((std::size_t(1) << block) - 1)};
        }
        const std::size_t rest = i - kGrowingTotal;
        return {kGrowing + rest / kBlock, rest % kBlock};
    }
    [[nodiscard]] static std::size_t blockSize(std::size_t block)
    {
        return block < kGrowing ? kFirstBlock << block : kBlock;
    }

    // A block is raw storage for its records: each is constructed in place when appended (once,
    // not default-made and then overwritten) and destroyed by clear().
    struct FreeBlock
    {
        void operator()(Query* block) const { ::operator delete(static_cast<void*>(block)); }
    };
    std::vector<std::unique_ptr<Query, FreeBlock>> blocks;
    std::size_t count = 0;
};

// A session's id: given by the registry from 1 upward in announcement order and never reused while
// the program runs, raised at start-up above every archived id; 0 stands for a connection without
// session data. 64 bits, so that counting on cannot wrap however high the archive's ids run (one
// archived id of 4294967295 left no 32-bit id above it). Shown and archived as decimal text.
using SessionId = quint64;
// The highest id the registry gives out: beyond any number of sessions, and leaving the count room
// above whatever an archive holds, since archived ids above it are not counted when new sessions
// are numbered.
inline constexpr SessionId kMaxSessionId = SessionId(std::numeric_limits<qint64>::max());

// A session id as it is shown and archived: decimal, zero-padded to 7 digits, so that archived ids
// of up to 7 digits sort as text in number order; longer ids keep every digit.
[[nodiscard]] inline QString sessionIdText(SessionId id)
{
    return QStringLiteral("%1").arg(id, 7, 10, QLatin1Char('0'));
}

// Everything known about one session: a client connection seen by the proxy, or one read back from
// the archive. A QObject so that views can hold guarded pointers and follow its destruction. Lives
// on the GUI thread; the registry owns it once announced. Statements are only ever appended.
class SessionData : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SessionData() override;

    // Appends a statement and updates the totals in the same step.
    void append(Query&& query);
    void append(const std::unique_ptr<Query>& query) { append(Query(*query)); }

    Engine dbType = Engine::MySQL;
    QString captureStatus;
    bool authKnown = true;
    QDateTime start;
    SessionId id = 0;
    QString dbName;
    QString userName;
    QTime duration;
    quint64 totalRows = 0;
    double totalResponseKb = 0;
    double totalRequestKb = 0;
    double totalElapsedMs = 0;
    double maxElapsedMs = 1.0; // never below 1.0, so ratios to the slowest never divide by zero
    quint64 failedQueries = 0; // statements appended with their error flag set
    // Statements relayed but not kept while memory was short (the registry counts them as they
    // come); a saved session keeps the count in the archive.
    quint64 notKept = 0;
    bool auth = true;
    QByteArray charset = "utf8";
    // The texts its statements share (each statement text, SQLSTATE, mode and database once).
    TextPool texts;
    QueryList queries;
};
