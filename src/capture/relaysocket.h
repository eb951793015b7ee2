#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>

class DirectSocketNotifier;

// One end of a relayed TCP connection: a non-blocking descriptor driven by two socket notifiers.
//
// Reads go straight from the kernel into the caller's buffer and writes straight from it into the
// kernel; the only bytes this object ever holds are those the kernel refused to take (the unsent
// bytes), which it writes out as soon as the descriptor has room again, then reports with
// bytesWritten. The caller bounds the unsent bytes by reading no more than it can afford, and
// pauses reading (setReading) on the other end while they are high: the kernel's receive window
// then pushes back on the sending peer. Nothing is buffered on the read side at all.
//
// Signals are named after QTcpSocket's so that the relay reads the same: bytesWritten (unsent bytes
// went out), connected, disconnected (the descriptor was closed after disconnectFromHost wrote out
// what it held, or the peer went away while it did), errorOccurred (connecting failed) and
// writeFailed: the peer stopped taking the bytes held for it (it reset the connection or closed its
// reading side). Those bytes are dropped, but the descriptor stays open, so that what the peer sent
// before can still be read; the owner closes it. That the descriptor is readable comes as a plain
// call to the read handler instead, since it comes for every message relayed. None of them is
// emitted or called from inside a call made by the owner.
class RelaySocket : public QObject
{
    Q_OBJECT

public:
    explicit RelaySocket(QObject* parent = nullptr);
    ~RelaySocket() override;

    // Takes over an accepted, connected descriptor, non-blocking and without Nagle's delay. Reading
    // starts paused. False when the descriptor cannot be used; it is closed then.
    [[nodiscard]] bool adopt(qintptr descriptor);
    // Resolves the host when it is a name, then connects to its addresses in turn until one
    // answers. Ends with connected, or errorOccurred when no address could be reached.
    void connectToHost(const QString& host, quint16 port);

    [[nodiscard]] QAbstractSocket::SocketState state() const { return socketState; }
    [[nodiscard]] QAbstractSocket::SocketError error() const { return socketError; }

    // Reads at most max bytes. Returns the count read; 0 when nothing is there now; -1 when the
    // peer closed its side (all it sent has been read), reset the connection, or the socket failed.
    [[nodiscard]] qint64 read(char* data, qint64 max);
    // Writes all bytes in order: what the kernel does not take now is kept and written later.
    // False when the socket cannot write any more (peer gone, socket closed).
    [[nodiscard]] bool write(const char* data, qint64 size);
    // The bytes held because the kernel refused them.
    [[nodiscard]] qint64 bytesToWrite() const { return unsent.size() - unsentOffset; }

    // Called while reading is on and the descriptor is readable (or failed: read() then says so).
    void setReadHandler(std::function<void()> handler) { readHandler = std::move(handler); }
    // Whether the read handler may be called: the owner pauses reading for back-pressure.
    void setReading(bool on);

    // Writes out what is held, then closes; a socket that is still connecting gives up at once.
    // Reading stops now. When nothing is held the socket is unconnected on return.
    void disconnectFromHost();
    // Closes at once and drops what is held.
    void abort();

signals:
    void bytesWritten(qint64 bytes);
    void connected();
    void disconnected();
    void errorOccurred(QAbstractSocket::SocketError error);
    void writeFailed();

private:
    void makeNotifiers();
    void onReadable();
    void onWritable();
    void connectNext();
    void finishConnect();
    [[nodiscard]] bool flush(qint64* written);
    void closeDescriptor();
    void fail(QAbstractSocket::SocketError error);

    int fd = -1;
    QAbstractSocket::SocketState socketState = QAbstractSocket::UnconnectedState;
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    DirectSocketNotifier* readNotifier = nullptr;
    DirectSocketNotifier* writeNotifier = nullptr;
    std::function<void()> readHandler;
    // Unsent bytes are unsent[unsentOffset..]; the consumed prefix is dropped once per append, not
    // per write, so a slow reader costs one move per refusal.
    QByteArray unsent;
    qsizetype unsentOffset = 0;
    bool reading = false;
    bool closeWhenWritten = false;
    // Connecting: the addresses still to try and the port.
    QList<QHostAddress> addresses;
    quint16 targetPort = 0;
    int lookupId = -1;
};
