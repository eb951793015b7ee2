#pragma once

#include "capture/capturebudget.h"
#include "capture/pgevent.h"
#include "registry/memoryreleaser.h"
#include "registry/sessionidallocator.h"
#include "registry/topqueriesmodel.h"
#include "sessions/sessiondata.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CaptureIntake;
class QStandardItemModel;
class Session;
class SessionData;
class Settings;
class WorkerThread;

// The one session registry. Lives on the GUI thread. It numbers the sessions the collectors
// announce, owns their data from then on, keeps the visible history under its limit, counts
// statements by type and keeps the ranked TOP tables and the database-monitor tables that the
// statistics views show. Its parts: the registry itself (mngrsessions.cpp), the profiler TOP
// (mngrsessionstop.cpp, with the table in topqueriesmodel.cpp), the monitor TOP tables
// (mngrsessionsmonitor.cpp) and the id allocator (sessionidallocator.cpp). Its state is its own:
// others read it through the calls below and change it only through what the registry does.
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
    // Takes the statements counted by type since the previous call, [total, SELECT, UPDATE,
    // INSERT, DELETE, other], and starts counting again from zero: not a getter, a second call
    // right after returns six zeros. The proxy calls it once per activity tick and at each start.
    [[nodiscard]] QList<qint32> countQueriesGroup();
    SessionData* adoptArchivedSession(std::unique_ptr<SessionData> data);
    // The ids the archive holds (any order, repeats allowed): no new session takes one of them,
    // as saving it would collide with the archived row. Raises lastId to the highest, so new
    // sessions are numbered above them; once the count has reached kMaxSessionId, new sessions
    // take the lowest ids that neither the archive nor this run has used (sessionIdsExhausted()
    // says so, once).
    void reserveIds(std::vector<SessionId> ids);
    void releaseArchivedSession(SessionData* data);

    // The visible history, oldest first (not owning).
    [[nodiscard]] const std::vector<SessionData*>& history() const { return history_; }
    // Session data rebuilt from the archive and held for a view, by address.
    [[nodiscard]] const std::map<SessionData*, std::unique_ptr<SessionData>>& archivedData() const
    {
        return archivedData_;
    }
    // Collectors whose connection has not closed yet.
    [[nodiscard]] const QList<Session*>& adoptedSessions() const { return adoptedSessions_; }
    // Sessions whose connection is still open, by id.
    [[nodiscard]] const QHash<SessionId, QPointer<Session>>& liveSessions() const
    {
        return liveSessions_;
    }
    // PostgreSQL connections with a session, by connection id, until their Disconnected.
    [[nodiscard]] const QHash<quint64, QPointer<Session>>& postgresSessions() const
    {
        return postgresSessions_;
    }
    // The last id counted up to; new sessions take the ids above it while there are any.
    [[nodiscard]] SessionId lastId() const { return ids_.lastId(); }

    // TOP tables.
    [[nodiscard]] TopQueriesModel* topQueriesModel() const { return topQueriesModel_; }
    [[nodiscard]] QStandardItemModel* monitorQueriesModel() const { return monitorQueriesModel_; }
    [[nodiscard]] QStandardItemModel* monitorTablesModel() const { return monitorTablesModel_; }
    [[nodiscard]] QStandardItemModel* monitorDatabasesModel() const
    {
        return monitorDatabasesModel_;
    }
    [[nodiscard]] QStandardItemModel* monitorProcessesModel() const
    {
        return monitorProcessesModel_;
    }
    [[nodiscard]] QStandardItemModel* monitorCommandsModel() const { return monitorCommandsModel_; }
    // Statements counted into the profiler TOP since it was last cleared, and names counted into
    // the monitor tables since the registry was made: the full scale of the count bars.
    [[nodiscard]] qint64 topQueriesTotal() const { return topQueriesTotal_; }
    [[nodiscard]] qint64 monitorQueriesTotal() const { return monitorQueriesTotal_; }
    [[nodiscard]] qint64 monitorDatabasesTotal() const { return monitorDatabasesTotal_; }
    [[nodiscard]] qint64 monitorTablesTotal() const { return monitorTablesTotal_; }

    // Whether collectors keep new statements (on from the start). Off while memory is short: every
    // collector then counts its statements by type and as not kept, without keeping them or
    // counting them into the TOP, so that memory stops growing with the traffic while relaying
    // goes on; what was kept before stays. The memory watch decides; the window passes it on.
    [[nodiscard]] bool keepsStatements() const { return keepingStatements; }
    // Statements of the session relayed but not kept, since it was announced or since the clear
    // that hid it; 0 for a session the registry does not hold.
    [[nodiscard]] quint64 notKeptCount(SessionId id) const;
    // Statements relayed but not kept since keeping last stopped, whatever became of their
    // sessions.
    [[nodiscard]] quint64 notKeptSinceStop() const { return notKeptSinceStop_; }
    // What the statements relayed but not kept moved, since the last clear of the sessions (as
    // the live flow's totals): the live rates count every statement relayed.
    struct NotKeptTotals
    {
        quint64 statements = 0;
        double requestKb = 0;
        double responseKb = 0;
    };
    [[nodiscard]] const NotKeptTotals& notKeptTotals() const { return notKeptTotals_; }

    // Counts one occurrence of a statement into the profiler TOP (as each captured statement is).
    // The key is the statement's own text, shared, never a copy of it.
    void queueTop(const SqlText& key, const SharedString& db, const QString& user);
    // Counts `count` occurrences of a name (0 lists it without counting).
    void addTop(const QString& name, QStandardItemModel* model, qint64 count = 1);
    void addTopQueryDb(const QString& query, const QString& db, const QString& user);
    // Adds to the totals of the monitor's database and table counts (the caller of addTop).
    void addMonitorTotals(qint64 databases, qint64 tables);
    // While held, addTop and addTopQueryDb count without writing the monitor TOP models; releasing
    // the hold writes every changed row once. One snapshot counts thousands of names: rows that a
    // name passes would otherwise be rewritten for each of them.
    void holdMonitorTops(bool hold);

public slots:
    void setKeepStatements(bool keep);
    void clearAllSessions();
    void clearProfilerTop();
    void flushProfilerTop();
    // One capture event of a PostgreSQL connection: the first Session, Unavailable or
    // TransportError of a connection makes its session (a cancel request's connection never gets
    // one); every event of a connection with a session goes to it.
    void postgresEvent(const PgEvent& event);
    // A batch of capture events, each taken as postgresEvent takes it, in order.
    void postgresEvents(const QList<PgEvent>& events);
    // The same for a batch the PostgreSQL relay hands over, taken in after the batches before it,
    // a slice of this thread's time at a time (CaptureIntake); its ticket goes back once it was.
    void intakePostgresEvents(const QList<PgEvent>& events, const CaptureTicket& ticket);

signals:
    void profilerTopUpdating();
    void profilerTopUpdated();
    void addSession(unsigned long id);
    void closeSession(unsigned long id);
    void newQueriesSession(unsigned long id, unsigned int indexQuery, unsigned int count);
    // count statements of the session were relayed but not kept (notKeptCount has the total).
    void queriesNotKeptSession(unsigned long id, unsigned int count);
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
    void slotNotKept(unsigned long id, const NotKeptTally& tally);
    void slotDbName(unsigned long id, QString dbName);

private:
    // Takes in the PostgreSQL relay's batches (intakePostgresEvents).
    CaptureIntake* postgresIntake;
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

    // The profiler TOP's model and timer, made by the constructor.
    void createProfilerTop();
    void queueTop(TopCache& cache, const SqlText& key, const SharedString& db, const QString& user);
    void flushTop(TopCache& cache, TopQueriesModel& model);
    // Empties the profiler TOP as clearProfilerTop does; its entries are returned, to be freed.
    [[nodiscard]] std::shared_ptr<TopEntries> resetProfilerTop();
    // Frees `garbage` on the release thread (started at the first call), then returns the memory.
    void releaseLater(MemoryReleaser::Garbage garbage);
    // The id of a new session (SessionIdAllocator::next); says when the count has ended.
    [[nodiscard]] SessionId nextFreeId();
    void appendHistory(SessionData* sd);
    void removeHistoryAt(std::size_t index);
    void trimHistory();
    // A live session hidden by a clear that delivers statements again re-enters the history;
    // false when that trimmed it away at once.
    [[nodiscard]] bool showAgain(SessionId id, SessionData* sd);
    // Forgets what the registry holds of the session: its data, with its count of statements not
    // kept.
    void eraseData(SessionId id);
    // Counts a statement by type, from its text in UTF-8.
    void countStatement(QByteArrayView utf8);
    MonitorIndex& monitorIndex(QStandardItemModel* model, int keyColumn, int countColumn,
                               int lastColumn);
    void countMonitorEntry(MonitorIndex& index, int entry, qint64 count = 1);
    void writeMonitorRows(QStandardItemModel* model, MonitorIndex& index, int countColumn);

    std::vector<SessionData*> history_; // oldest first; not owning
    std::map<SessionId, std::unique_ptr<SessionData>> ownedData;
    // Ids in `history_`, each with the sequence number it was appended under. `history_` is in
    // sequence order, so a session's position is a binary search over `historySeq`.
    QHash<SessionId, quint64> historyIds;
    std::vector<quint64> historySeq; // parallel to `history_`
    quint64 nextHistorySeq = 0;
    QHash<SessionId, QPointer<Session>> liveSessions_;
    std::map<SessionData*, std::unique_ptr<SessionData>> archivedData_;
    QList<Session*> adoptedSessions_;
    QHash<quint64, QPointer<Session>> postgresSessions_;
    SessionIdAllocator ids_;
    qint32 maxHistory = 1;

    TopQueriesModel* topQueriesModel_ = nullptr;
    QStandardItemModel* monitorQueriesModel_ = nullptr;
    QStandardItemModel* monitorTablesModel_ = nullptr;
    QStandardItemModel* monitorDatabasesModel_ = nullptr;
    QStandardItemModel* monitorProcessesModel_ = nullptr;
    QStandardItemModel* monitorCommandsModel_ = nullptr;

    // Totals grow by thousands a second at real rates: 64-bit.
    qint64 topQueriesTotal_ = 0;
    qint64 monitorQueriesTotal_ = 0;
    qint64 monitorDatabasesTotal_ = 0;
    qint64 monitorTablesTotal_ = 0;

    TopCache topCache;
    QTimer topTimer;
    Highlighter highlighter;
    std::vector<qint64> typeCounters = std::vector<qint64>(6, 0);
    bool keepingStatements = true;
    quint64 notKeptSinceStop_ = 0;
    NotKeptTotals notKeptTotals_;

    QHash<QStandardItemModel*, MonitorIndex> monitorIndexes;
    bool writingMonitorTop = false; // our own writes do not make an index stale
    bool monitorTopsHeld = false;

    std::unique_ptr<WorkerThread> releaseThread;
    QPointer<MemoryReleaser> releaser;
};
