#include "capture/pgproxy.h"

#include "capture/pgobserver.h"
#include "capture/relaysocket.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

const QString kTimedOut = QStringLiteral("Upstream connection timed out");

// The one chunk buffer of the network thread: a chunk lives only inside one pump call, and every
// connection of the thread takes its turn, so one buffer serves them all without allocations.
char* chunkBuffer()
{
    thread_local std::unique_ptr<char[]> buffer(new char[PgProxy::kChunkBytes]);
    return buffer.get();
}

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

// One relayed client connection: the application's socket, the server's, and the observer that
// reads copies of what passes between them. Lives on the network thread; deletes itself once
// both sockets are closed (or the closing grace ran out).
class Connection : public QObject
{
public:
    Connection(PgProxy* proxy, qintptr socketDescriptor, const QString& host, quint16 port,
               quint64 id, bool capture);
    ~Connection() override;

    void report(PgEvent::Kind kind, QJsonObject body = {});
    void reportQuery(const PgQuery& query);
    void close();

private:
    // Stamps the event with this connection and hands it to the proxy.
    void deliver(PgEvent event);
    void pump(bool toServer);
    void updateReading();
    void onServerError(QAbstractSocket::SocketError error);
    void deletionCheck();

    RelaySocket* client;
    RelaySocket* server;
    PgObserver* observer;
    QTimer* connectTimer;
    PgProxy* proxy;
    quint64 id;
    bool capture;
    QDateTime startedAt;
    QElapsedTimer sessionClock;
    bool closing = false;
    bool serverGone = false;
    // "disconnected" has been reported: nothing may follow it.
    bool ended = false;
    // The two keys every event carries, formatted once.
    QString idText;
    QString startedText;
};

Connection::Connection(PgProxy* proxy, qintptr socketDescriptor, const QString& host, quint16 port,
                       quint64 id, bool capture)
    : QObject(proxy), client(new RelaySocket(this)), server(new RelaySocket(this)),
      observer(new PgObserver(this)), connectTimer(new QTimer(this)), proxy(proxy), id(id),
      capture(capture)
{
    // Both sockets are set to send at once (no Nagle delay): a relay that waits for more bytes
    // before passing a small request or answer on adds tens of milliseconds to every round trip.
    if (!client->adopt(socketDescriptor)) {
        closing = true;
        ended = true;
        deleteLater();
        return;
    }
    startedAt = QDateTime::currentDateTimeUtc();
    sessionClock.start();
    idText = QString::number(id);
    startedText = startedAt.toString(Qt::ISODateWithMs);

    connect(proxy, &PgProxy::stopConnection, this, [this](quint64 which) {
        if (which == 0 || which == this->id)
            close();
    });
    connect(observer, &PgObserver::sessionStarted, this,
            [this](const QJsonObject& session) { report(PgEvent::Kind::Session, session); });
    connect(observer, &PgObserver::statementFinished, this, &Connection::reportQuery);
    connect(observer, &PgObserver::unavailable, this, [this](const QString& reason) {
        report(PgEvent::Kind::Unavailable, {{QStringLiteral("reason"), reason}});
    });

    connect(client, &RelaySocket::readyRead, this, [this] { pump(true); });
    connect(server, &RelaySocket::readyRead, this, [this] { pump(false); });
    // A side that took bytes again has room: resume the direction that writes into it.
    connect(server, &RelaySocket::bytesWritten, this, [this] { pump(true); });
    connect(client, &RelaySocket::bytesWritten, this, [this] { pump(false); });
    connect(client, &RelaySocket::disconnected, this, [this] {
        close();
        deletionCheck();
    });
    connect(server, &RelaySocket::disconnected, this, [this] {
        serverGone = true;
        pump(false);
        deletionCheck();
    });
    connect(server, &RelaySocket::errorOccurred, this, &Connection::onServerError);
    connect(client, &RelaySocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            close();
    });
    connect(server, &RelaySocket::connected, this, [this] {
        connectTimer->stop();
        updateReading();
        // The application may have spoken first; its bytes waited in the kernel until now.
        pump(true);
    });
    connect(connectTimer, &QTimer::timeout, this, [this] {
        if (closing)
            return;
        report(PgEvent::Kind::TransportError, {{QStringLiteral("message"), kTimedOut}});
        close();
    });

    connectTimer->setSingleShot(true);
    // A coarse timer may fire up to 5% early: the server gets its full time.
    connectTimer->setTimerType(Qt::PreciseTimer);
    connectTimer->start(PgProxy::kConnectTimeoutMs);
    server->connectToHost(host, port);
}

Connection::~Connection()
{
    // At program end the sockets may still be open: none of the handlers may run from here on.
    client->disconnect(this);
    server->disconnect(this);
    client->abort();
    server->abort();
}

void Connection::report(PgEvent::Kind kind, QJsonObject body)
{
    if (!capture || ended)
        return;
    if (kind == PgEvent::Kind::Disconnected) {
        body.insert(QStringLiteral("durationMs"), double(sessionClock.elapsed()));
        ended = true;
    }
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

void Connection::onServerError(QAbstractSocket::SocketError error)
{
    // An orderly close by the server arrives as disconnected instead; once closing, a late error
    // would only open a session that nothing closes.
    if (error == QAbstractSocket::RemoteHostClosedError || closing)
        return;
    report(PgEvent::Kind::TransportError, {{QStringLiteral("message"), socketErrorText(error)}});
    close();
}

// Moves bytes from one side to the other: a chunk read from the source is written straight to the
// destination, whose kernel keeps what it can (the rest stays unsent there), then handed to the
// observer while capture is on. Reading stops while a megabyte waits unsent, so the sender's TCP
// window does the pushing back, and resumes on the destination's bytesWritten.
void Connection::pump(bool toServer)
{
    if (closing)
        return;
    RelaySocket* source = toServer ? client : server;
    RelaySocket* destination = toServer ? server : client;
    if (destination->state() != QAbstractSocket::ConnectedState)
        return;
    char* const chunk = chunkBuffer();
    for (int round = 0; round < PgProxy::kMaxChunksPerPump; ++round) {
        const qint64 room = PgProxy::kMaxUnsentBytes - destination->bytesToWrite();
        if (room <= 0)
            break;
        const qint64 max = std::min(PgProxy::kChunkBytes, room);
        const qint64 n = source->read(chunk, max);
        if (n < 0) {
            // The source has closed its side and everything it sent has been read and handed on;
            // what the destination has not taken yet goes out during the closing grace.
            if (!toServer)
                serverGone = true;
            close();
            deletionCheck();
            return;
        }
        if (n == 0)
            break;
        // The peer gets its bytes before the observer reads them: what the observer does with
        // a finished statement (building its event and waking the GUI thread) must not add to
        // the round trip the application waits for.
        const bool written = destination->write(chunk, n);
        if (capture) {
            const QByteArrayView view(chunk, qsizetype(n));
            if (toServer)
                observer->clientData(view);
            else
                observer->serverData(view);
        }
        if (!written) {
            close();
            deletionCheck();
            return;
        }
        // A short read means the kernel had no more: the notifier fires again when it has.
        if (n < max)
            break;
    }
    updateReading();
    if (!toServer && serverGone && !closing)
        close();
}

void Connection::updateReading()
{
    const bool serverUp = server->state() == QAbstractSocket::ConnectedState;
    const bool clientUp = client->state() == QAbstractSocket::ConnectedState;
    client->setReading(!closing && serverUp && server->bytesToWrite() < PgProxy::kMaxUnsentBytes);
    server->setReading(!closing && clientUp && client->bytesToWrite() < PgProxy::kMaxUnsentBytes);
}

void Connection::close()
{
    if (closing)
        return;
    closing = true;
    connectTimer->stop();
    if (capture)
        observer->disconnected();
    report(PgEvent::Kind::Disconnected);
    client->disconnectFromHost();
    server->disconnectFromHost();
    // Whatever still waits unsent gets the grace period; then both sides are cut.
    QTimer::singleShot(PgProxy::kCloseGraceMs, Qt::CoarseTimer, this, [this] {
        client->abort();
        server->abort();
        deleteLater();
    });
    deletionCheck();
}

void Connection::deletionCheck()
{
    if (closing && client->state() == QAbstractSocket::UnconnectedState
        && server->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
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
