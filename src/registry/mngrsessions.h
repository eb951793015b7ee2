#pragma once

#include "capture/pgevent.h"
#include "sessions/sessiondata.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QTimer>
#include <QVariant>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QStandardItemModel;
class Session;
class SessionData;
class Settings;

// The one session registry. Lives on the GUI thread. It numbers the sessions the collectors
// announce, owns their data from then on, keeps the visible history under its limit, counts
// statements by type and keeps the ranked TOP tables and the database-monitor tables that the
// statistics views show.
class MngrSessions : public QObject
{
    Q_OBJECT

public:
    // What one row of the profiler TOP shows. The row's cells hold no values of their own: they
    // read the record that TopCache::rows names for their row, so moving a row's contents to
    // another row is one pointer assignment. Its address never changes (TopCache::rowStore only
    // grows until the TOP is cleared or written anew).
    struct TopRow
    {
        SqlText key; // shared with the sessions that sent it
        QString user; // of the key's first occurrence
        QString db; // of the key's first occurrence
        qint64 count = 0; // as of the last flush
        int position = -1; // model row showing it
        std::optional<QString> html; // the highlighted statement, made when a view first reads it
        // Display values written into its cells from outside the registry, by column. They move
        // with the row's contents, except the count's, which the next flush that writes the
        // row's count replaces.
        QMap<int, QVariant> edits;
    };

    // One distinct key of a TOP table: its count and the texts of its first occurrence.
    struct TopEntry
    {
        qint64 count = 0;
        QString db;
        QString user;
        // The row record showing the entry, null until the row exists. The rows of a TOP model
        // never move: when an entry overtakes others the records move instead, and this follows.
        TopRow* row = nullptr;
        bool dirty = false; // listed in TopCache::dirty
    };

    // The distinct keys of a TOP. The entries live in one deque, in the order they were first
    // seen, so an entry stays where it is while others come and go. They are found through 64
    // flat tables of (hash, entry) slots with linear probing, chosen by the hash's top bits:
    // thousands of distinct statements a second each miss and insert, and a miss then costs one
    // or two cache lines of slots, without touching any entry whose hash differs. Growing a
    // table moves its slots only (no key is hashed again), and each table holds a small share of
    // the keys, so no single insertion pays for more than that share. The tables fill evenly, so
    // each grows at its own load, between 0.4 and 0.7: their growth spreads over the whole time
    // the TOP takes to double instead of falling due together.
    class TopEntries
    {
    public:
        using value_type = std::pair<const SqlText, TopEntry>;
        static constexpr int kShardBits = 6;
        static constexpr std::size_t kShards = std::size_t(1) << kShardBits;

        TopEntries();

        // The entry of `key`, added with a default TopEntry when it is new.
        value_type& findOrAdd(const SqlText& key);
        void clear();
        // Visits every entry in the order the keys were first seen.
        template<typename Visit>
        void forEach(Visit&& visit)
        {
            for (value_type& item : items)
                visit(item);
        }

    private:
        struct Slot
        {
            std::size_t hash = 0;
            value_type* item = nullptr; // null: the slot is free
        };
        struct Shard
        {
            std::vector<Slot> table; // a power of two in size once anything is stored
            std::size_t used = 0;
            std::size_t limit = 0; // grows before `used` passes this
            float maxLoad = 0.5f;
        };
        static void grow(Shard& shard);

        std::array<Shard, kShards> shards;
        std::deque<value_type> items;
    };

    // Profiler TOP occurrences counted since the last clear, written to the model at most once per
    // tick. `dirty` holds each changed key once (TopEntry::dirty guards it), in first-change order.
    struct TopCache
    {
        TopEntries entries;
        std::vector<TopEntries::value_type*> dirty;
        std::deque<TopRow> rowStore; // one record per model row, in no particular order
        std::vector<TopRow*> rows; // record shown by each model row, by row
        // Cells of the model were written, replaced or taken out by someone else since the last
        // flush: the next flush puts its own cells back where they are missing.
        bool cellsTouched = false;
        // The registry that highlights the statements when a view first reads them.
        const MngrSessions* owner = nullptr;
    };

    MngrSessions(Settings* settings, QObject* parent, int maxHistory);
    ~MngrSessions() override;

    // Turns a statement into one line of highlighted rich text for the statement cells of the TOP
    // and monitor tables. The main window hands its highlighter in when it is built and takes it
    // back when it goes; without one the cells show the escaped plain text (tests, start-up).
    using Highlighter = std::function<QString(const QString&)>;
    void setHighlighter(Highlighter highlighter);
    // The cell shows the statement bounded (cellText): the whole text stays in the plain column.
    [[nodiscard]] QString highlighted(QStringView text) const;

    void adoptSession(Session* session);
    [[nodiscard]] SessionData* sessionById(unsigned long id) const;
    [[nodiscard]] int getSessionIndex(unsigned long id) const;
    [[nodiscard]] SessionData* getSessionData(unsigned int index) const;
    [[nodiscard]] bool checkActiveSession(unsigned long id) const;
    void stopActiveSessions();
    // The per-type counters [total, SELECT, UPDATE, INSERT, DELETE, other]; resets them.
    [[nodiscard]] QList<qint32> countQueriesGroup();
    SessionData* adoptArchivedSession(std::unique_ptr<SessionData> data);
    // The ids the archive holds (any order, repeats allowed): no new session takes one of them,
    // as saving it would collide with the archived row. Raises lastId to the highest, so new
    // sessions are numbered above them; once the count has reached kMaxSessionId, new sessions
    // take the lowest ids that neither the archive nor this run has used (sessionIdsExhausted()
    // says so, once).
    void reserveIds(std::vector<SessionId> ids);
    void releaseArchivedSession(SessionData* data);

    // TOP tables.
    // The key is the statement's own text, shared, never a copy of it.
    void queueTop(TopCache& cache, const SqlText& key, const QString& db, const QString& user);
    void flushTop(TopCache& cache, QStandardItemModel& model);
    // Counts `count` occurrences of a name (0 lists it without counting).
    void addTop(const QString& name, QStandardItemModel* model, qint64 count = 1);
    void addTopQueryDb(const QString& query, const QString& db, const QString& user);
    // While held, addTop and addTopQueryDb count without writing the monitor TOP models; releasing
    // the hold writes every changed row once. One snapshot counts thousands of names: rows that a
    // name passes would otherwise be rewritten for each of them.
    void holdMonitorTops(bool hold);

    std::vector<SessionData*> history; // oldest first; not owning
    std::map<SessionId, std::unique_ptr<SessionData>> ownedData;
    // Ids in `history`, each with the sequence number it was appended under. `history` is in
    // sequence order, so a session's position is a binary search over `historySeq`.
    QHash<SessionId, quint64> historyIds;
    std::vector<quint64> historySeq; // parallel to `history`
    quint64 nextHistorySeq = 0;
    QHash<SessionId, QPointer<Session>> liveSessions;
    std::map<SessionData*, std::unique_ptr<SessionData>> archivedData;
    QList<Session*> adoptedSessions;
    // PostgreSQL connections with a session, by connection id, until their Disconnected.
    QHash<quint64, QPointer<Session>> postgresSessions;
    // The last id counted up to; new sessions take the ids above it while there are any.
    SessionId lastId = 0;
    qint32 maxHistory = 1;

    QStandardItemModel* topQueriesModel = nullptr;
    QStandardItemModel* monitorQueriesModel = nullptr;
    QStandardItemModel* monitorTablesModel = nullptr;
    QStandardItemModel* monitorDatabasesModel = nullptr;
    QStandardItemModel* monitorProcessesModel = nullptr;
    QStandardItemModel* monitorCommandsModel = nullptr;

    // Totals grow by thousands a second at real rates: 64-bit.
    qint64 topQueriesTotal = 0;
    qint64 monitorQueriesTotal = 0;
    qint64 monitorDatabasesTotal = 0;
    qint64 monitorTablesTotal = 0;

    TopCache topCache;
    QTimer topTimer;
    Highlighter highlighter;
    std::vector<qint64> typeCounters = std::vector<qint64>(6, 0);

public slots:
    void clearAllSessions();
    void clearProfilerTop();
    void flushProfilerTop();
    // One capture event of a PostgreSQL connection: the first Session, Unavailable or
    // TransportError of a connection makes its session (a cancel request's connection never gets
    // one); every event of a connection with a session goes to it.
    void postgresEvent(const PgEvent& event);
    // A batch of capture events, each taken as postgresEvent takes it, in order.
    void postgresEvents(const QList<PgEvent>& events);

signals:
    void profilerTopUpdating();
    void profilerTopUpdated();
    void addSession(unsigned long id);
    void closeSession(unsigned long id);
    void newQueriesSession(unsigned long id, unsigned int indexQuery, unsigned int count);
    void removeSession(unsigned long id);
    void setDbName(unsigned long id, QString name);
    void metadataChanged(unsigned long id);
    void stopPostgresConnection(quint64 id);
    // No id is left above lastId: from now on new sessions take free ids below the archived ones.
    // Emitted once per run.
    void sessionIdsExhausted();

private slots:
    void slotAdd(SessionData* sd);
    void slotClose(unsigned long id);
    void slotQueries(unsigned long id, unsigned int indexQuery, unsigned int count);
    void slotDbName(unsigned long id, QString dbName);

private:
    // A monitor TOP as counting sees it. Rows are positions (rank = position + 1): when an
    // entry overtakes others the contents move, so the entries are kept here once and the rows
    // only say which entry they show. Counting changes `order`; the model is written from it
    // afterwards, only for the rows that changed, at once or when a hold ends.
    struct MonitorIndex
    {
        struct Entry
        {
            QString key;
            qint64 count = 0;
            QList<QVariant> cells; // columns 1 .. lastColumn (the count cell is not read)
            int row = 0;
        };
        std::vector<Entry> entries;
        std::vector<int> order; // row -> entry it is to show
        std::vector<int> shown; // row -> entry the model shows; -1 while the row is not written
        std::vector<qint64> shownCounts;
        QHash<QString, int> entryOf; // key -> entry of the first row with that key
        int dirtyFrom = -1; // rows dirtyFrom .. dirtyTo may differ from the model
        int dirtyTo = -1;
        bool stale = true; // re-read from the model before the next count
    };

    // The id of a new session: the next one counted, or, once the count has ended, the lowest
    // free one; 0 when no id is left at all (never reached: that takes 2^63 sessions).
    [[nodiscard]] SessionId nextFreeId();
    [[nodiscard]] bool isReserved(SessionId id) const;
    void appendHistory(SessionData* sd);
    void removeHistoryAt(std::size_t index);
    void trimHistory();
    void countStatement(const SqlText& text);
    MonitorIndex& monitorIndex(QStandardItemModel* model, int keyColumn, int countColumn,
                               int lastColumn);
    void countMonitorEntry(MonitorIndex& index, int entry, qint64 count = 1);
    void writeMonitorRows(QStandardItemModel* model, MonitorIndex& index, int countColumn);

    QHash<QStandardItemModel*, MonitorIndex> monitorIndexes;
    bool writingMonitorTop = false; // our own writes do not make an index stale
    bool writingProfilerTop = false; // our own writes do not count as someone else's
    bool monitorTopsHeld = false;

    std::vector<SessionId> reservedIds; // ascending, each once
    // The ids counted up to in this run, as runs [first, last]: one run per raise of lastId. The
    // free ids are looked for outside them, so no id is given twice.
    std::vector<std::pair<SessionId, SessionId>> countedIds;
    bool countEnded = false; // new sessions take free ids from freeIdCursor up
    SessionId freeIdCursor = 0; // the last free id given
};
