#pragma once

#include <QAbstractSocket>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;
class RelaySocket;

// What a protocol reader sees of a relayed connection: copies of the bytes, each chunk only after
// it has been handed to the peer it was meant for, so nothing the reader does (however slow) adds
// to the round trip the application waits for. The reader never changes, holds back or fails the
// relayed bytes.
class RelayObserver
{
public:
    virtual ~RelayObserver() = default;

    // A chunk the application sent, already handed to the server.
    virtual void relayedToServer(QByteArrayView chunk) = 0;
    // A chunk the server sent, already handed to the application.
    virtual void relayedToClient(QByteArrayView chunk) = 0;
    // The relay is closing after connectionMs milliseconds; no bytes follow. Called once.
    virtual void relayClosing(qint64 connectionMs) = 0;
};

// Moves the bytes of one client connection between the application's socket and the server's, on
// the network thread, for every engine.
//
// Every byte the application sends goes to the server and every byte the server sends goes back,
// unchanged, in order, nothing added or dropped. A chunk read from one side is written straight to
// the other; only what that side's kernel refuses stays behind, and while 1 MiB or more of it
// waits, the relay stops reading from the sending side, so the sender's TCP window does the pushing
// back. Reading resumes when the slow side takes bytes again (its bytesWritten).
//
// Ends on: the application closing (what it sent before is delivered first), the server closing
// (what it sent before is delivered first), a side that stops taking bytes (what it sent before
// that, such as a server's error ahead of its reset, is delivered first), a socket error, no
// server within 10 s, or close().
// Closing gives both sides 5 s to take what is still held, then aborts them; finished() follows
// once both sockets are closed, and the owner deletes the relay with itself.
class RelayPump : public QObject
{
    Q_OBJECT

public:
    // One read from a socket: large enough to move a bulk result in few calls.
    static constexpr qint64 kChunkBytes = 65536;
    // Unsent bytes a destination may hold before the relay stops reading its source: enough to
    // ride out a slow reader's hiccups, small enough for thousands of connections.
    static constexpr qint64 kMaxUnsentBytes = 1048576;
    // Chunks moved per wake-up before other connections get their turn.
    static constexpr int kMaxChunksPerPump = 16;
    // Time the server has to accept the connection.
    static constexpr int kConnectTimeoutMs = 10000;
    // Time both sides have to take what is still held once the relay closes.
    static constexpr int kCloseGraceMs = 5000;

    explicit RelayPump(QObject* parent = nullptr);
    ~RelayPump() override;

    // The reader of the relayed bytes; none (the default) relays without copying anything.
    void setObserver(RelayObserver* observer) { this->observer = observer; }

    // Takes over the accepted client socket; the connection's clock starts here. False when the
    // descriptor cannot be used (it is closed then); the caller closes the relay.
    [[nodiscard]] bool adopt(qintptr socketDescriptor);
    // Starts connecting to the server; relaying begins once it answers.
    void connectToServer(const QString& host, quint16 port);
    // Ends relaying in both directions; any number of calls, in any state, only the first acts.
    void close();

    [[nodiscard]] bool isClosing() const { return closing; }
    // Bytes waiting unsent on the side that receives from the server (toServer false) or from
    // the application (toServer true).
    [[nodiscard]] qint64 unsentBytes(bool toServer) const;

signals:
    // The server could not be reached; the relay closes right after.
    void serverUnreachable(QAbstractSocket::SocketError error);
    // The server did not answer within kConnectTimeoutMs; the relay closes right after.
    void connectTimedOut();
    // Relaying has ended, after the observer heard of it: the connection lasted connectionMs.
    void ended(qint64 connectionMs);
    // Both sockets are closed (or were cut after the grace): the owner may go.
    void finished();

private:
    void pump(bool toServer);
    // The destination of one direction refused bytes for good (reset, or it closed its reading
    // side): what it had sent is passed on, then the relay closes.
    void destinationFailed(bool toServer);
    void updateReading();
    void onServerConnected();
    void onServerError(QAbstractSocket::SocketError error);
    void deletionCheck();

    RelaySocket* client;
    RelaySocket* server;
    QTimer* connectTimer;
    QTimer* closeTimer;
    RelayObserver* observer = nullptr;
    QElapsedTimer sessionClock;
    bool closing = false;
    bool serverGone = false;
    bool draining = false;
    bool done = false;
};
