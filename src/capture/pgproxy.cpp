#include "capture/pgproxy.h"

#include "capture/pgobserver.h"
#include "capture/relaypump.h"

#include <QDateTime>
#include <QMetaMethod>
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

    void report(PgEvent::Kind kind, QJsonObject body = {});
    void reportQuery(const PgQuery& query);

private:
    // Stamps the event with this connection and hands it to the proxy.
    void deliver(PgEvent event);

    RelayPump* pump;
    PgObserver* observer;
    PgProxy* proxy;
    quint64 id;
    bool capture;
    // "disconnected" has been reported: nothing may follow it.
    bool ended = false;
    // The two keys every event carries, formatted once.
    QString idText;
    QString startedText;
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
    idText = QString::number(id);
    startedText = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    if (capture)
        pump->setObserver(observer);

    connect(proxy, &PgProxy::stopConnection, this, [this](quint64 which) {
        if (which == 0 || which == this->id)
            pump->close();
    });
    connect(observer, &PgObserver::sessionStarted, this,
            [this](const QJsonObject& session) { report(PgEvent::Kind::Session, session); });
    connect(observer, &PgObserver::statementFinished, this, &Connection::reportQuery);
    connect(observer, &PgObserver::unavailable, this, [this](const QString& reason) {
        report(PgEvent::Kind::Unavailable,
               {{QStringLiteral("reason"), reason},
                {QStringLiteral("reasonCode"), QString(captureStopToken(observer->reason()))}});
    });
    connect(pump, &RelayPump::serverUnreachable, this, [this](QAbstractSocket::SocketError error) {
        report(PgEvent::Kind::TransportError,
               {{QStringLiteral("message"), socketErrorText(error)}});
    });
    connect(pump, &RelayPump::connectTimedOut, this, [this] {
        report(PgEvent::Kind::TransportError, {{QStringLiteral("message"), kTimedOut}});
    });
    connect(pump, &RelayPump::ended, this, [this](qint64 connectionMs) {
        report(PgEvent::Kind::Disconnected, {{QStringLiteral("durationMs"), double(connectionMs)}});
    });
    pump->connectToServer(host, port);
}

void Connection::report(PgEvent::Kind kind, QJsonObject body)
{
    if (!capture || ended)
        return;
    if (kind == PgEvent::Kind::Disconnected)
        ended = true;
    PgEvent event;
    event.kind = kind;
    event.body = std::move(body);
    deliver(std::move(event));
}

void Connection::reportQuery(const PgQuery& query)
{
    if (!capture || ended)
        return;
    PgEvent event;
    event.query = query;
    deliver(std::move(event));
}

void Connection::deliver(PgEvent event)
{
    event.connection = idText;
    event.connectionStartedAt = startedText;
    proxy->report(std::move(event));
}

} // namespace

PgProxy::PgProxy(QString host, quint16 port, QObject* parent)
    : QTcpServer(parent), host(std::move(host)), port(port), batchTimer(new QTimer(this))
{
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
    static const QMetaMethod jsonSignal = QMetaMethod::fromSignal(&PgProxy::event);
    if (isSignalConnected(jsonSignal))
        emit this->event(event.toJson());
    pendingEvents.append(std::move(event));
    // The timer runs only while events wait, so an idle relay costs nothing.
    if (!batchTimer->isActive())
        batchTimer->start();
}

void PgProxy::flushEvents()
{
    batchTimer->stop();
    if (pendingEvents.isEmpty())
        return;
    emit events(pendingEvents);
    // The receivers share the list; clearing it gives this side fresh storage of the same
    // capacity, so the next batch does not grow its list step by step again.
    pendingEvents.clear();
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
