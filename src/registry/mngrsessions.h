#pragma once

#include "capture/pgevent.h"
#include "registry/memoryreleaser.h"
#include "registry/topqueriesmodel.h"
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
class WorkerThread;

// The one session registry. Lives on the GUI thread. It numbers the sessions the collectors
// announce, owns their data from then on, keeps the visible history under its limit, counts
// statements by type and keeps the ranked TOP tables and the database-monitor tables that the
// statistics views show.
class MngrSessions : public QObject
{
    Q_OBJECT

public:
    using TopEntry = ::TopEntry;
    using TopCache = ::TopCache;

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
    void queueTop(TopCache& cache, const SqlText& key, const SharedString& db, const QString& user);
    void flushTop(TopCache& cache, TopQueriesModel& model);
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

    TopQueriesModel* topQueriesModel = nullptr;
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
    // What a clear of the sessions or of the TOP left behind has been freed, off this thread, and
    // the memory returned to the system.
    void memoryReturned();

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
    // Empties the profiler TOP as clearProfilerTop does; its entries are returned, to be freed.
    [[nodiscard]] std::shared_ptr<TopEntries> resetProfilerTop();
    // Frees `garbage` on the release thread (started at the first call), then returns the memory.
    void releaseLater(MemoryReleaser::Garbage garbage);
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
    bool monitorTopsHeld = false;

    std::unique_ptr<WorkerThread> releaseThread;
    QPointer<MemoryReleaser> releaser;

    std::vector<SessionId> reservedIds; // ascending, each once
    // The ids counted up to in this run, as runs [first, last]: one run per raise of lastId. The
    // free ids are looked for outside them, so no id is given twice.
    std::vector<std::pair<SessionId, SessionId>> countedIds;
    bool countEnded = false; // new sessions take free ids from freeIdCursor up
    SessionId freeIdCursor = 0; // the last free id given
};
