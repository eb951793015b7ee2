#include "registry/mngrsessions.h"

#include "capture/captureintake.h"
#include "capture/session.h"
#include "capture/statementkind.h"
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

} // namespace

MngrSessions::MngrSessions(Settings* /*settings*/, QObject* parent, int maxHistoryLimit)
    : QObject(parent), postgresIntake(new CaptureIntake(this)),
      maxHistory(std::max(maxHistoryLimit, 1))
{
    createProfilerTop();
    monitorQueriesModel_ = new QStandardItemModel(0, 6, this);
    monitorTablesModel_ = new QStandardItemModel(0, 3, this);
    monitorDatabasesModel_ = new QStandardItemModel(0, 3, this);
    monitorProcessesModel_ = new QStandardItemModel(0, 7, this);
    monitorCommandsModel_ = new QStandardItemModel(0, 5, this);
}

void MngrSessions::setHighlighter(Highlighter function)
{
    highlighter = std::move(function);
    topQueriesModel_->forgetHighlighted();
}

QString MngrSessions::highlighted(QStringView text) const
{
    const QString shown = cellText(text);
    return highlighter ? highlighter(shown) : shown.toHtmlEscaped();
}

MngrSessions::~MngrSessions()
{
    const QList<Session*> sessions = adoptedSessions_;
    adoptedSessions_.clear();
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
    liveSessions_.clear();
    postgresSessions_.clear();
    history_.clear();
    historySeq.clear();
    historyIds.clear();
    ownedData.clear();
    archivedData_.clear();
    // The profiler TOP's cells read `topCache`, a member, which goes before the child models do.
    delete topQueriesModel_;
    topQueriesModel_ = nullptr;
    // Whatever is still being freed is freed before the program goes on to end.
    if (releaseThread)
        (void)releaseThread->wait();
}

void MngrSessions::adoptSession(Session* session)
{
    if (!session || adoptedSessions_.contains(session))
        return;
    session->setParent(this);
    adoptedSessions_.append(session);
    connect(session, &Session::add, this, &MngrSessions::slotAdd, Qt::DirectConnection);
    connect(session, &Session::close, this, &MngrSessions::slotClose, Qt::DirectConnection);
    connect(session, &Session::newQueries, this, &MngrSessions::slotQueries, Qt::DirectConnection);
    connect(session, &Session::queriesNotKept, this, &MngrSessions::slotNotKept,
            Qt::DirectConnection);
    session->setKeepStatements(keepingStatements);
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
    return index < history_.size() ? history_[index] : nullptr;
}

bool MngrSessions::checkActiveSession(unsigned long value) const
{
    SessionId id = 0;
    if (!toId(value, &id))
        return false;
    const auto it = liveSessions_.constFind(id);
    return it != liveSessions_.constEnd() && !it.value().isNull();
}

void MngrSessions::stopActiveSessions()
{
    const QList<Session*> sessions = adoptedSessions_;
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
    archivedData_[raw] = std::move(data);
    return raw;
}

void MngrSessions::releaseArchivedSession(SessionData* data)
{
    archivedData_.erase(data);
}

void MngrSessions::appendHistory(SessionData* sd)
{
    history_.push_back(sd);
    historySeq.push_back(nextHistorySeq);
    historyIds.insert(sd->id, nextHistorySeq);
    ++nextHistorySeq;
}

void MngrSessions::removeHistoryAt(std::size_t index)
{
    historyIds.remove(history_[index]->id);
    history_.erase(history_.begin() + std::ptrdiff_t(index));
    historySeq.erase(historySeq.begin() + std::ptrdiff_t(index));
}

void MngrSessions::trimHistory()
{
    while (history_.size() > std::size_t(maxHistory)) {
        // Live sessions are never trimmed: the history may exceed the limit while they are open.
        std::size_t oldest = 0;
        while (oldest < history_.size() && checkActiveSession(history_[oldest]->id))
            ++oldest;
        if (oldest == history_.size())
            return;
        const SessionId id = history_[oldest]->id;
        emit removeSession(id);
        // A slot of removeSession may have changed the history: find the entry again.
        const int index = getSessionIndex(id);
        if (index >= 0)
            removeHistoryAt(std::size_t(index));
        eraseData(id);
    }
}

void MngrSessions::eraseData(SessionId id)
{
    ownedData.erase(id);
}

quint64 MngrSessions::notKeptCount(SessionId id) const
{
    const SessionData* data = sessionById(id);
    return data ? data->notKept : 0;
}

bool MngrSessions::showAgain(SessionId id, SessionData* sd)
{
    if (historyIds.contains(id))
        return true;
    appendHistory(sd);
    trimHistory();
    emit addSession(id);
    return ownedData.count(id) > 0;
}

void MngrSessions::reserveIds(std::vector<SessionId> ids)
{
    ids_.reserveIds(std::move(ids));
}

SessionId MngrSessions::nextFreeId()
{
    bool ended = false;
    const SessionId id = ids_.next(&ended);
    if (ended)
        emit sessionIdsExhausted();
    return id;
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
        liveSessions_.insert(id, session);
    appendHistory(sd);
    trimHistory();
    if (ownedData.count(id))
        emit addSession(id);
}

void MngrSessions::slotClose(unsigned long value)
{
    if (auto* session = qobject_cast<Session*>(sender())) {
        if (adoptedSessions_.removeOne(session))
            session->deleteLater();
    }
    SessionId id = 0;
    if (!toId(value, &id))
        return;
    liveSessions_.remove(id);
    if (historyIds.contains(id)) {
        emit closeSession(id);
    } else {
        // Hidden by a clear and silent since: it goes without a word.
        eraseData(id);
    }
    trimHistory();
}

void MngrSessions::slotDbName(unsigned long id, QString dbName)
{
    emit setDbName(id, dbName);
}

void MngrSessions::countStatement(QByteArrayView utf8)
{
    ++typeCounters[kTotal];
    ++typeCounters[kSelect + int(statementKind(utf8))];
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
    if (!showAgain(id, sd))
        return;
    const std::size_t end = std::min<std::size_t>(n, std::size_t(indexQuery) + count);
    for (std::size_t i = indexQuery; i < end; ++i) {
        const Query& query = *sd->queries[i];
        queueTop(query.query, query.db, sd->userName);
        countStatement(query.query.utf8());
    }
    emit newQueriesSession(id, indexQuery, unsigned(end - indexQuery));
}

void MngrSessions::slotNotKept(unsigned long value, const NotKeptTally& tally)
{
    SessionId id = 0;
    if (!toId(value, &id) || tally.statements == 0)
        return;
    const auto owned = ownedData.find(id);
    if (owned == ownedData.end() || !showAgain(id, owned->second.get()))
        return;
    // The graphs go on: the statements are counted by kind as they were relayed.
    typeCounters[kTotal] += qint64(tally.statements);
    for (std::size_t kind = 0; kind < tally.byKind.size(); ++kind)
        typeCounters[kSelect + kind] += qint64(tally.byKind[kind]);
    owned->second->notKept += tally.statements;
    notKeptSinceStop_ += tally.statements;
    notKeptTotals_.statements += tally.statements;
    notKeptTotals_.requestKb += tally.requestKb;
    notKeptTotals_.responseKb += tally.responseKb;
    emit queriesNotKeptSession(
        id, unsigned(std::min<quint64>(tally.statements, std::numeric_limits<unsigned>::max())));
}

void MngrSessions::setKeepStatements(bool keep)
{
    if (keep == keepingStatements)
        return;
    keepingStatements = keep;
    if (!keep)
        notKeptSinceStop_ = 0;
    for (Session* session : std::as_const(adoptedSessions_))
        session->setKeepStatements(keep);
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
    notKeptTotals_ = NotKeptTotals();
    std::vector<SessionData*> fresh;
    const QList<Session*> sessions = adoptedSessions_;
    for (Session* session : sessions) {
        if (SessionData* data = session->resetHistory())
            fresh.push_back(data);
    }
    const std::vector<SessionData*> leaving = history_;
    for (SessionData* sd : leaving)
        emit removeSession(sd->id);
    history_.clear();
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
    QPointer<Session> session = postgresSessions_.value(event.connection);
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
                             [](const PgNotKept&) { return false; },
                             [](const PgDisconnected&) { return false; },
                         },
                         event.body);
        if (!opens)
            return;
        session = new Session(this);
        postgresSessions_.insert(event.connection, session);
        adoptSession(session);
        connect(session, &Session::stopRequested, this,
                [this, connection = event.connection] { emit stopPostgresConnection(connection); });
    }
    if (std::holds_alternative<PgDisconnected>(event.body))
        postgresSessions_.remove(event.connection);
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
            runSession = postgresSessions_.value(event.connection);
        }
        if (runSession)
            run.append(statement->record);
    }
    handOver();
}

namespace {

// The most events of a PostgreSQL relay's batch taken in at once.
constexpr qsizetype kIntakePartEvents = 64;

} // namespace

void MngrSessions::intakePostgresEvents(const QList<PgEvent>& events, const CaptureTicket& ticket)
{
    // One batch holds every connection's events of the relay's last moments: thousands while a
    // load runs. It is taken in a part at a time, so that a slice ends between parts; each part
    // holds the ticket, which goes back with the last.
    for (qsizetype from = 0; from < events.size(); from += kIntakePartEvents) {
        postgresIntake->submit(
            [this, part = events.mid(from, kIntakePartEvents), ticket] { postgresEvents(part); });
    }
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
