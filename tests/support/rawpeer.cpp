#include "support/rawpeer.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSIVO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TESSIVO_ASAN 1
#endif
#ifdef TESSIVO_ASAN
// Part of the sanitizer runtime's public interface; declared here because GCC ships no header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// The stream pattern: random bytes, a length that is no power of two so that write and read
// boundaries never line up with its period.
constexpr qint64 kPatternSize = 1024 * 1024 + 13;
constexpr qint64 kReadBuffer = 256 * 1024;

const char* pattern()
{
    static const std::unique_ptr<char[]> bytes = [] {
        std::unique_ptr<char[]> b(new char[kPatternSize]);
        std::mt19937 gen(20240611);
        for (qint64 i = 0; i < kPatternSize; ++i)
            b[size_t(i)] = char(gen() & 0xff);
        return b;
    }();
    return bytes.get();
}

char* readBuffer()
{
    static const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
    return buffer.get();
}

} // namespace

RawPeer::RawPeer(qintptr descriptor, QObject* parent) : QObject(parent), fd(int(descriptor))
{
    const int flags = ::fcntl(fd, F_GETFL);
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    connect(readNotifier, &QSocketNotifier::activated, this, &RawPeer::onReadable);
    connect(writeNotifier, &QSocketNotifier::activated, this, &RawPeer::onWritable);
}

RawPeer::~RawPeer()
{
    closeNow();
}

namespace {

// A TCP socket connecting to the loopback port; -1 when none could be made, or when a blocking
// connect failed.
int connectToLoopback(quint16 port, int socketFlags)
{
    const int d = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    if (d == -1)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(d, reinterpret_cast<sockaddr*>(&address), sizeof address) == -1
        && (socketFlags & SOCK_NONBLOCK) == 0) {
        ::close(d);
        return -1;
    }
    return d;
}

} // namespace

qintptr RawPeer::connectTo(quint16 port)
{
    return connectToLoopback(port, 0);
}

qintptr RawPeer::startConnecting(quint16 port)
{
    return connectToLoopback(port, SOCK_NONBLOCK);
}

void RawPeer::sendStream(qint64 total, quint32 seed, qint64 maxWrite)
{
    streamSeed = seed;
    streamPos = 0;
    streamLeft = total;
    streamMaxWrite = std::max<qint64>(1, maxWrite);
    sizes.seed(seed);
    if (fd != -1)
        writeNotifier->setEnabled(true);
}

void RawPeer::send(const QByteArray& bytes)
{
    queued.append(bytes);
    if (fd != -1)
        writeNotifier->setEnabled(true);
}

void RawPeer::closeWhenSent()
{
    closeAfterSend = true;
    if (fd != -1)
        writeNotifier->setEnabled(true);
}

void RawPeer::setReading(bool on)
{
    if (fd != -1)
        readNotifier->setEnabled(on);
}

void RawPeer::setReceiveBuffer(int bytes)
{
    if (fd != -1)
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void RawPeer::closeNow()
{
    if (fd == -1)
        return;
    readNotifier->setEnabled(false);
    writeNotifier->setEnabled(false);
    ::close(fd);
    fd = -1;
}

QByteArray RawPeer::sentHash()
{
    return sentDigest.result();
}

QByteArray RawPeer::receivedHash()
{
    return receivedDigest.result();
}

void RawPeer::onReadable()
{
    char* buffer = readBuffer();
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::read(fd, buffer, size_t(kReadBuffer));
        if (n > 0) {
            receivedDigest.addData(QByteArrayView(buffer, n));
            receivedBytes += n;
            if (keptBytes.size() < keepLimit)
                keptBytes.append(buffer, std::min<qsizetype>(n, keepLimit - keptBytes.size()));
            if (n < kReadBuffer)
                break;
            continue;
        }
        if (n == -1 && (errno == EAGAIN || errno == EINTR))
            break;
        closedByPeer = true;
        closeNow();
        break;
    }
    emit progressed();
}

void RawPeer::onWritable()
{
    for (int round = 0; round < 64; ++round) {
        const char* data = nullptr;
        qint64 size = 0;
        if (!queued.isEmpty()) {
            data = queued.constData();
            size = queued.size();
        } else if (streamLeft > 0) {
            if (pendingSize == 0) {
                pendingSize
                    = std::min<qint64>(streamLeft, qint64(sizes() % quint64(streamMaxWrite)) + 1);
                pendingDone = 0;
            }
            const qint64 offset = (streamPos + qint64(streamSeed)) % kPatternSize;
            data = pattern() + offset;
            size = std::min(pendingSize - pendingDone, kPatternSize - offset);
        } else {
            writeNotifier->setEnabled(false);
            if (closeAfterSend)
                closeNow();
            break;
        }
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n == -1) {
            if (errno == EAGAIN) {
                writeBlocked = true;
                break;
            }
            if (errno == EINTR)
                continue;
            closedByPeer = true;
            closeNow();
            break;
        }
        writeBlocked = n < size;
        sentDigest.addData(QByteArrayView(data, n));
        sentBytes += n;
        if (!queued.isEmpty()) {
            queued.remove(0, n);
        } else {
            streamPos += n;
            streamLeft -= n;
            pendingDone += n;
            if (pendingDone == pendingSize)
                pendingSize = 0;
        }
        if (n < size)
            break;
    }
    emit progressed();
}

void RawPeerServer::incomingConnection(qintptr descriptor)
{
    peer = new RawPeer(descriptor, this);
    peer->setKeepLimit(keepLimit);
    emit accepted(peer);
}

qint64 heapInUse()
{
#ifdef TESSIVO_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return qint64(mallinfo2().uordblks);
#endif
}
