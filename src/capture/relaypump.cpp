#include "capture/relaypump.h"

#include "capture/relaysocket.h"

#include <QTimer>

#include <memory>

namespace {

// The one chunk buffer of the network thread: a chunk lives only inside one pump call, and every
// relay of the thread takes its turn, so one buffer serves them all without allocations.
char* chunkBuffer()
{
    thread_local std::unique_ptr<char[]> buffer(new char[RelayPump::kChunkBytes]);
    return buffer.get();
}

} // namespace

RelayPump::RelayPump(QObject* parent)
    : QObject(parent), client(new RelaySocket(this)), server(new RelaySocket(this)),
      connectTimer(new QTimer(this)), closeTimer(new QTimer(this))
{
    connectTimer->setSingleShot(true);
    // A coarse timer may fire up to 5% early: the server gets its full time.
    connectTimer->setTimerType(Qt::PreciseTimer);
    closeTimer->setSingleShot(true);

    client->setReadHandler([this] { pump(true); });
    server->setReadHandler([this] { pump(false); });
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
    connect(server, &RelaySocket::writeFailed, this, [this] { destinationFailed(true); });
    connect(client, &RelaySocket::writeFailed, this, [this] { destinationFailed(false); });
    connect(server, &RelaySocket::connected, this, &RelayPump::onServerConnected);
    connect(server, &RelaySocket::errorOccurred, this, &RelayPump::onServerError);
    connect(client, &RelaySocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // An orderly close by the peer arrives as disconnected instead.
        if (error != QAbstractSocket::RemoteHostClosedError)
            close();
    });
    connect(connectTimer, &QTimer::timeout, this, [this] {
        if (closing)
            return;
        emit connectTimedOut();
        close();
    });
    connect(closeTimer, &QTimer::timeout, this, [this] {
        client->abort();
        server->abort();
        deletionCheck();
    });
}

RelayPump::~RelayPump()
{
    // At program end the sockets may still be open: none of the handlers may run from here on.
    client->disconnect(this);
    server->disconnect(this);
    client->setReadHandler({});
    server->setReadHandler({});
    client->abort();
    server->abort();
}

bool RelayPump::adopt(qintptr socketDescriptor)
{
    sessionClock.start();
    return client->adopt(socketDescriptor);
}

void RelayPump::connectToServer(const QString& host, quint16 port)
{
    if (closing)
        return;
    connectTimer->start(kConnectTimeoutMs);
    server->connectToHost(host, port);
}

qint64 RelayPump::unsentBytes(bool toServer) const
{
    return toServer ? server->bytesToWrite() : client->bytesToWrite();
}

void RelayPump::onServerConnected()
{
    connectTimer->stop();
    updateReading();
    // The application may have spoken first; its bytes waited in the kernel until now.
    pump(true);
}

void RelayPump::onServerError(QAbstractSocket::SocketError error)
{
    // An orderly close by the server arrives as disconnected instead; once closing, a late error
    // would only report a failure nobody waits for.
    if (error == QAbstractSocket::RemoteHostClosedError || closing)
        return;
    emit serverUnreachable(error);
    close();
}

void RelayPump::pump(bool toServer)
{
    if (closing)
        return;
    RelaySocket* source = toServer ? client : server;
    RelaySocket* destination = toServer ? server : client;
    if (destination->state() != QAbstractSocket::ConnectedState)
        return;
    char* const chunk = chunkBuffer();
    for (int round = 0; round < kMaxChunksPerPump; ++round) {
        const qint64 room = kMaxUnsentBytes - destination->bytesToWrite();
        if (room <= 0)
            break;
        const qint64 max = std::min(kChunkBytes, room);
        const qint64 n = source->read(chunk, max);
        if (n < 0) {
            // The source has closed its side and everything it sent has been read and handed
            // on; what the destination has not taken yet goes out during the closing grace.
            if (!toServer)
                serverGone = true;
            close();
            deletionCheck();
            return;
        }
        if (n == 0)
            break;
        if (!destination->write(chunk, n)) {
            destinationFailed(toServer);
            return;
        }
        // The peer has its bytes; only now does the observer read the copy.
        if (observer) {
            const QByteArrayView view(chunk, qsizetype(n));
            if (toServer)
                observer->relayedToServer(view);
            else
                observer->relayedToClient(view);
        }
        // A short read means the kernel had no more: the notifier fires again when it has.
        if (n < max)
            break;
    }
    updateReading();
    // The server's socket is closed and all it sent is out of it: nothing more can come.
    if (!toServer && serverGone && !closing) {
        close();
        deletionCheck();
    }
}

void RelayPump::destinationFailed(bool toServer)
{
    // A server that refuses a request often answers before it resets the connection, and the
    // application would have read that answer without us in between; so would the server read what
    // an application sent before it reset. Only once, however the drain itself ends.
    if (!draining && !closing) {
        draining = true;
        pump(!toServer);
    }
    close();
    deletionCheck();
}

void RelayPump::updateReading()
{
    const bool serverUp = server->state() == QAbstractSocket::ConnectedState;
    const bool clientUp = client->state() == QAbstractSocket::ConnectedState;
    client->setReading(!closing && serverUp && server->bytesToWrite() < kMaxUnsentBytes);
    server->setReading(!closing && clientUp && client->bytesToWrite() < kMaxUnsentBytes);
}

void RelayPump::close()
{
    if (closing)
        return;
    closing = true;
    connectTimer->stop();
    const qint64 connectionMs = sessionClock.isValid() ? sessionClock.elapsed() : 0;
    if (observer)
        observer->relayClosing(connectionMs);
    emit ended(connectionMs);
    closeTimer->start(kCloseGraceMs);
    client->disconnectFromHost();
    server->disconnectFromHost();
    deletionCheck();
}

void RelayPump::deletionCheck()
{
    if (done || !closing || client->state() != QAbstractSocket::UnconnectedState
        || server->state() != QAbstractSocket::UnconnectedState)
        return;
    done = true;
    closeTimer->stop();
    emit finished();
}
