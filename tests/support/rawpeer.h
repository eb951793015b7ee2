#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QTcpServer>

#include <random>

class QSocketNotifier;

// One end of a TCP connection in a test, on a raw non-blocking descriptor: it sends a seeded
// stream of random bytes in random write sizes (or given bytes), reads when told to, and hashes
// both directions, so two peers on either side of a relay can prove that every byte arrived
// unchanged and in order. Reads and writes go through fixed buffers: sending or receiving hundreds
// of megabytes allocates nothing, so heap measurements see only the code under test.
class RawPeer : public QObject
{
    Q_OBJECT

public:
    // Takes over a connected descriptor.
    explicit RawPeer(qintptr descriptor, QObject* parent = nullptr);
    ~RawPeer() override;

    // A blocking connect to a loopback port; the connected descriptor, or -1.
    [[nodiscard]] static qintptr connectTo(quint16 port);
    // A connect to a loopback port that does not wait for the other side: the descriptor (not
    // blocking, the connection maybe still under way), or -1 when no socket could be made.
    [[nodiscard]] static qintptr startConnecting(quint16 port);

    // Sends total bytes of a stream drawn from seed, in writes of 1 to maxWrite bytes.
    void sendStream(qint64 total, quint32 seed, qint64 maxWrite = 256 * 1024);
    // Queues bytes after whatever is queued already.
    void send(const QByteArray& bytes);
    // Closes the connection once everything queued has been written.
    void closeWhenSent();
    void setReading(bool on);
    // Shrinks the kernel's receive buffer, so that a peer that does not read pushes back soon.
    void setReceiveBuffer(int bytes);
    // Closes at once (with reset when unread bytes wait, as the kernel does).
    void closeNow();

    [[nodiscard]] qint64 sent() const { return sentBytes; }
    [[nodiscard]] qint64 received() const { return receivedBytes; }
    // The kernel refused the last write: the other side is not taking bytes.
    [[nodiscard]] bool blocked() const { return writeBlocked; }
    [[nodiscard]] bool sendDone() const { return streamLeft == 0 && queued.isEmpty(); }
    // The peer closed its side or reset the connection.
    [[nodiscard]] bool peerClosed() const { return closedByPeer; }
    [[nodiscard]] bool isOpen() const { return fd != -1; }
    // The first bytes received, up to keepLimit (set before they arrive).
    [[nodiscard]] QByteArray kept() const { return keptBytes; }
    void setKeepLimit(qint64 limit) { keepLimit = limit; }
    // Hashes of everything sent and received so far (ends the hashing).
    [[nodiscard]] QByteArray sentHash();
    [[nodiscard]] QByteArray receivedHash();

signals:
    void progressed();

private:
    void onReadable();
    void onWritable();
    void fillNext();

    int fd = -1;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    QCryptographicHash sentDigest {QCryptographicHash::Sha1};
    QCryptographicHash receivedDigest {QCryptographicHash::Sha1};
    qint64 sentBytes = 0;
    qint64 receivedBytes = 0;
    bool closedByPeer = false;
    bool writeBlocked = false;
    bool closeAfterSend = false;
    // The stream: position, bytes left, write-size generator.
    qint64 streamPos = 0;
    qint64 streamLeft = 0;
    qint64 streamMaxWrite = 0;
    quint32 streamSeed = 0;
    std::mt19937 sizes;
    QByteArray queued;
    qint64 keepLimit = 0;
    QByteArray keptBytes;
    // The write in progress: [pending, pending + pendingSize) of the stream pattern.
    qint64 pendingSize = 0;
    qint64 pendingDone = 0;
};

// A listener that hands every accepted descriptor to a RawPeer (the last one stays in peer).
class RawPeerServer : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;
    RawPeer* peer = nullptr;
    // Given to every new peer before it reads anything.
    qint64 keepLimit = 0;

signals:
    void accepted(RawPeer* peer);

protected:
    void incomingConnection(qintptr descriptor) override;
};

// Bytes currently allocated on the heap by this process (live allocations only).
[[nodiscard]] qint64 heapInUse();
