#include "capture/pgproxy.h"

#include "capture/pgobserver.h"
#include "capture/relaypump.h"

#include <QDateTime>
#include <QTimer>

namespace {

const QString kTimedOut = QStringLiteral("Upstream connection timed out");

// The text a failed server connection reports, in the words sockets use for it.
QString socketErrorText(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("Host not found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("Connection timed out");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("Network unreachable");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("Permission denied");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("Out of resources");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("The remote host closed the connection");
    default:
        return QStringLiteral("Unknown error");
    }
}

// One relayed client connection: a pump that moves the bytes, and the observer that reads copies
// of them when capture is on. Lives on the network thread; deletes itself once both sockets are
// closed (or the closing grace ran out).
class Connection : public QObject
{
public:
    Connection(PgProxy* proxy, qintptr socketDescriptor, const QString& host, quint16 port,
               quint64 id, bool capture);

    // Stamps an event with this connection and hands it to the proxy, unless capture is off or
    // the connection has reported its end.
    void report(PgEvent::Body body);

private:
    RelayPump* pump;
    PgObserver* observer;
    PgProxy* proxy;
    quint64 id;
    bool capture;
    // Disconnected has been reported: nothing may follow it.
    bool ended = false;
    // When the client socket was adopted, UTC, to the millisecond.
    QDateTime startedAt;
};

Connection::Connection(PgProxy* proxy, qintptr socketDescriptor, const QString& host, quint16 port,
                       quint64 id, bool capture)
    : QObject(proxy), pump(new RelayPump(this)), observer(new PgObserver(this)), proxy(proxy),
      id(id), capture(capture)
{
    connect(pump, &RelayPump::finished, this, &QObject::deleteLater);
    if (!pump->adopt(socketDescriptor)) {
        // Never reported: no event may be made for a connection that never was.
        ended = true;
        pump->close();
        return;
    }
    startedAt = QDateTime::currentDateTimeUtc();
    if (capture)
        pump->setObserver(observer);

    connect(proxy, &PgProxy::stopConnection, this, [this](quint64 which) {
        if (which == 0 || which == this->id)
            pump->close();
    });
    connect(observer, &PgObserver::sessionStarted, this,
            [this](const PgLogin& login) { report(login); });
    connect(observer, &PgObserver::statementFinished, this,
            [this](const PgStatement& statement) { report(statement); });
    connect(observer, &PgObserver::unavailable, this,
            [this](CaptureStop reason) { report(PgUnavailable {reason}); });
    connect(pump, &RelayPump::serverUnreachable, this, [this](QAbstractSocket::SocketError error) {
        report(PgTransportError {socketErrorText(error)});
    });
    connect(pump, &RelayPump::connectTimedOut, this,
            [this] { report(PgTransportError {kTimedOut}); });
    connect(pump, &RelayPump::ended, this,
            [this](qint64 connectionMs) { report(PgDisconnected {connectionMs}); });
    pump->connectToServer(host, port);
}

void Connection::report(PgEvent::Body body)
{
    if (!capture || ended)
        return;
    PgEvent event {id, startedAt, std::move(body)};
    ended = std::holds_alternative<PgDisconnected>(event.body);
    proxy->report(std::move(event));
}

} // namespace

PgProxy::PgProxy(QString host, quint16 port, QObject* parent)
    : QObject(parent), host(std::move(host)), port(port), batchTimer(new QTimer(this))
{
    // The batches cross to the registry's thread.
    qRegisterMetaType<QList<PgEvent>>("QList<PgEvent>");
    qRegisterMetaType<CaptureTicket>("CaptureTicket");
    batchTimer->setSingleShot(true);
    batchTimer->setInterval(kBatchMs);
    connect(batchTimer, &QTimer::timeout, this, &PgProxy::flushEvents);
}

PgProxy::~PgProxy()
{
    // The connections are children: they go after this body, reporting nothing more.
    flushEvents();
}

void PgProxy::report(PgEvent event)
{
    pendingEvents.append(std::move(event));
    // The timer runs only while events wait, so an idle relay costs nothing.
    if (!batchTimer->isActive())
        batchTimer->start();
}

namespace {

qint64 bytesOf(const QList<PgEvent>& events)
{
    qint64 bytes = 0;
    for (const PgEvent& event : events) {
        const auto* statement = std::get_if<PgStatement>(&event.body);
        bytes
            += statement ? CaptureBudget::bytesOf(statement->record) : CaptureBudget::kRecordBytes;
    }
    return bytes;
}

} // namespace

void PgProxy::flushEvents()
{
    batchTimer->stop();
    if (pendingEvents.isEmpty() && tallies.isEmpty())
        return;
    if (!budget) {
        emit events(pendingEvents, CaptureTicket());
        // The receivers share the list; clearing it gives this side fresh storage of the same
        // capacity, so the next batch does not grow its list step by step again.
        pendingEvents.clear();
        return;
    }
    const auto tallyEvent = [](quint64 connection, Tally tally) {
        return PgEvent {connection, tally.startedAt, PgNotKept {std::move(tally.counted)}};
    };
    QList<PgEvent> batch;
    CaptureTicket ticket;
    if (budget->keeps())
        ticket = budget->take(bytesOf(pendingEvents)
                              + qint64(tallies.size()) * CaptureBudget::kTallyBytes);
    if (ticket) {
        // What the tallies count came before every event of this batch.
        for (auto it = tallies.begin(); it != tallies.end(); ++it)
            batch.append(tallyEvent(it.key(), std::move(it.value())));
        tallies.clear();
        batch.append(pendingEvents);
    } else {
        for (PgEvent& event : pendingEvents) {
            if (const auto* statement = std::get_if<PgStatement>(&event.body)) {
                Tally& tally = tallies[event.connection];
                tally.startedAt = event.connectionStartedAt;
                tally.counted.add(statement->record, false);
                continue;
            }
            // Its statements counted so far come before it.
            if (const auto counted = tallies.find(event.connection); counted != tallies.end()) {
                batch.append(tallyEvent(counted.key(), std::move(counted.value())));
                tallies.erase(counted);
            }
            batch.append(std::move(event));
        }
        if (!tallies.isEmpty()) {
            if (const CaptureTicket room
                = budget->take(qint64(tallies.size()) * CaptureBudget::kTallyBytes)) {
                for (auto it = tallies.begin(); it != tallies.end(); ++it)
                    batch.append(tallyEvent(it.key(), std::move(it.value())));
                tallies.clear();
            }
        }
        // The rest must go: a few events per connection, whatever the budget says.
        if (!batch.isEmpty())
            ticket = budget->charge(bytesOf(batch));
    }
    pendingEvents.clear();
    if (!batch.isEmpty())
        emit events(batch, std::move(ticket));
    // Tallies still waiting are tried again with the next batch.
    if (!tallies.isEmpty())
        batchTimer->start();
}

void PgProxy::setDestination(QString host, quint16 port)
{
    this->host = std::move(host);
    this->port = port;
}

void PgProxy::adoptConnection(qintptr socketDescriptor)
{
    ++lastId;
    new Connection(this, socketDescriptor, host, port, lastId, capture);
}

void PgProxy::stop(quint64 id)
{
    emit stopConnection(id);
}
