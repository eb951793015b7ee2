#include "capture/threadsession.h"

#include "capture/relaypump.h"

#include <QTimer>

ThreadSession::ThreadSession(qintptr socketDescriptor, QString host, quint16 port, bool capture,
                             QObject* parent)
    : ThreadSession(socketDescriptor, std::move(host), port, capture, nullptr, parent)
{ }

ThreadSession::ThreadSession(qintptr socketDescriptor, QString host, quint16 port, bool capture,
                             std::shared_ptr<CaptureBudget> budget, QObject* parent)
    : QObject(parent), socketDescriptor(socketDescriptor), host(std::move(host)), port(port),
      capture(capture), pump(new RelayPump(this)), handler(this), budget(std::move(budget)),
      notKeptRetry(new QTimer(this))
{
    notKeptRetry->setInterval(ThreadHandler::BatchIntervalMs);
    connect(notKeptRetry, &QTimer::timeout, this, [this] { (void)sendNotKept(); });
    connect(&handler, &ThreadHandler::startSession, this, &ThreadSession::startSession);
    connect(&handler, &ThreadHandler::newQueries, this, &ThreadSession::handOver);
    connect(&handler, &ThreadHandler::newDbName, this, &ThreadSession::newDbName);
    connect(&handler, &ThreadHandler::disconnectDb, this, [this](QTime time) {
        // The end comes after every statement of the connection, the ones counted included.
        (void)sendNotKept(true);
        emit disconnectSession(time);
    });
    connect(&handler, &ThreadHandler::loginCharset, this, &ThreadSession::loginCharset);
    connect(&handler, &ThreadHandler::captureStopped, this, &ThreadSession::captureStopped);
    if (capture)
        pump->setObserver(&handler);
    connect(pump, &RelayPump::finished, this, &QObject::deleteLater);
}

ThreadSession::~ThreadSession() = default;

void ThreadSession::start()
{
    if (started || pump->isClosing())
        return;
    started = true;
    if (capture)
        handler.start();
    if (!pump->adopt(socketDescriptor)) {
        pump->close();
        return;
    }
    pump->connectToServer(host, port);
}

qint64 ThreadSession::unsentBytes(bool toServer) const
{
    return pump->unsentBytes(toServer);
}

void ThreadSession::handOver(QList<StatementRecord> queries)
{
    if (!budget) {
        emit newQueries(std::move(queries), CaptureTicket());
        return;
    }
    // What the tally counts came before this batch: while it cannot go, neither can the batch.
    if (notKept.isEmpty() || sendNotKept()) {
        if (budget->keeps()) {
            if (CaptureTicket ticket = budget->take(CaptureBudget::bytesOf(queries))) {
                emit newQueries(std::move(queries), std::move(ticket));
                return;
            }
        }
    }
    for (const StatementRecord& record : std::as_const(queries))
        notKept.add(record, true);
    (void)sendNotKept();
}

bool ThreadSession::sendNotKept(bool force)
{
    if (notKept.isEmpty()) {
        notKeptRetry->stop();
        return true;
    }
    CaptureTicket ticket = force ? budget->charge(CaptureBudget::kTallyBytes)
                                 : budget->take(CaptureBudget::kTallyBytes);
    if (!ticket) {
        if (!notKeptRetry->isActive())
            notKeptRetry->start();
        return false;
    }
    notKeptRetry->stop();
    emit queriesNotKept(std::exchange(notKept, {}), std::move(ticket));
    return true;
}

void ThreadSession::stop()
{
    pump->close();
}
