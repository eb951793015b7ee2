#include "capture/threadsession.h"

#include "capture/relaysocket.h"

#include <QTimer>

namespace {

// The one chunk buffer of the network thread: a chunk lives only inside one pump call, and every
// relay of the thread takes its turn, so one buffer serves them all without allocations.
char* chunkBuffer()
{
    thread_local std::unique_ptr<char[]> buffer(new char[ThreadSession::kChunkBytes]);
    return buffer.get();
}

} // namespace

ThreadSession::ThreadSession(qintptr socketDescriptor, QString host, quint16 port, bool capture,
                             QObject* parent)
    : QObject(parent), socketDescriptor(socketDescriptor), host(std::move(host)), port(port),
      capture(capture), client(new RelaySocket(this)), server(new RelaySocket(this)), handler(this),
      connectTimer(new QTimer(this)), closeTimer(new QTimer(this))
{
    connect(&handler, &ThreadHandler::startSession, this, &ThreadSession::startSession);
    connect(&handler, &ThreadHandler::newQueries, this, &ThreadSession::newQueries);
    connect(&handler, &ThreadHandler::newDbName, this, &ThreadSession::newDbName);
    connect(&handler, &ThreadHandler::disconnectDb, this, &ThreadSession::disconnectSession);
    connect(&handler, &ThreadHandler::loginCharset, this, &ThreadSession::loginCharset);

    connectTimer->setSingleShot(true);
    // A coarse timer may fire up to 5% early: the server gets its full time.
    connectTimer->setTimerType(Qt::PreciseTimer);
    closeTimer->setSingleShot(true);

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
    connect(server, &RelaySocket::connected, this, &ThreadSession::onServerConnected);
    connect(client, &RelaySocket::errorOccurred, this, &ThreadSession::onSocketError);
    connect(server, &RelaySocket::errorOccurred, this, &ThreadSession::onSocketError);
    connect(connectTimer, &QTimer::timeout, this, &ThreadSession::close);
    connect(closeTimer, &QTimer::timeout, this, [this] {
        client->abort();
        server->abort();
        deleteLater();
    });
}

ThreadSession::~ThreadSession()
{
    client->disconnect(this);
    server->disconnect(this);
    client->abort();
    server->abort();
}

void ThreadSession::start()
{
    if (started || closing)
        return;
    started = true;
    sessionClock.start();
    requestClock.start();
    if (capture)
        handler.start();
    if (!client->adopt(socketDescriptor)) {
        close();
        return;
    }
    connectTimer->start(kConnectTimeoutMs);
    server->connectToHost(host, port);
}

qint64 ThreadSession::unsentBytes(bool toServer) const
{
    return toServer ? server->bytesToWrite() : client->bytesToWrite();
}

void ThreadSession::stop()
{
    close();
}

void ThreadSession::onServerConnected()
{
    connectTimer->stop();
    updateReading();
    // The application may have spoken first; its bytes waited in the kernel until now.
    pump(true);
}

void ThreadSession::onSocketError(QAbstractSocket::SocketError error)
{
    // An orderly close by the peer arrives as disconnected instead.
    if (error != QAbstractSocket::RemoteHostClosedError)
        close();
}

void ThreadSession::pump(bool toServer)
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
            close();
            deletionCheck();
            return;
        }
        if (capture)
            observe(toServer, chunk, n);
        // A short read means the kernel had no more: the notifier fires again when it has.
        if (n < max)
            break;
    }
    updateReading();
}

void ThreadSession::updateReading()
{
    const bool serverUp = server->state() == QAbstractSocket::ConnectedState;
    const bool clientUp = client->state() == QAbstractSocket::ConnectedState;
    client->setReading(!closing && serverUp && server->bytesToWrite() < kMaxUnsentBytes);
    server->setReading(!closing && clientUp && client->bytesToWrite() < kMaxUnsentBytes);
}

void ThreadSession::close()
{
    if (closing)
        return;
    closing = true;
    connectTimer->stop();
    if (capture) {
        // The analyser finishes a statement still waiting for its answer as failed and reports
        // how long the connection lasted.
        const QTime duration
            = connectionDuration(sessionClock.isValid() ? sessionClock.elapsed() : 0);
        handler.onDisconnectSession(duration, requestMs());
    }
    closeTimer->start(kCloseGraceMs);
    client->disconnectFromHost();
    server->disconnectFromHost();
    deletionCheck();
}

QTime ThreadSession::connectionDuration(qint64 ms)
{
    // The duration is a time of day: a day or more shows as the day's last moment instead of
    // wrapping round to a short connection.
    constexpr qint64 lastMsOfDay = 24 * 3600 * 1000 - 1;
    return QTime(0, 0).addMSecs(int(std::clamp<qint64>(ms, 0, lastMsOfDay)));
}

double ThreadSession::requestMs() const
{
    return requestClock.isValid() ? double(requestClock.nsecsElapsed()) / 1e6 : 0.0;
}

void ThreadSession::observe(bool toServer, const char* data, qint64 size)
{
    if (handler.analysisStopped)
        return;
    // The analyser cuts the bytes into packets itself, across chunk boundaries. The request clock
    // runs from the first chunk of each new request, so a reply is timed from its request's start.
    // The analyser reads the chunk in place and copies only what it keeps past this call.
    const QByteArrayView chunk(data, qsizetype(size));
    if (toServer) {
        if (!handler.inFlight && handler.clientBuffer.isEmpty()
            && handler.clientLongPacket.isEmpty())
            requestClock.restart();
        handler.handlerClient(chunk);
    } else {
        handler.handlerMysql(chunk, requestMs());
    }
}

void ThreadSession::deletionCheck()
{
    if (closing && client->state() == QAbstractSocket::UnconnectedState
        && server->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}
