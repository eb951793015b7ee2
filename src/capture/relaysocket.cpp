#include "capture/relaysocket.h"

#include "capture/epolleventdispatcher.h"

#include <QHostInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void setNoDelay(int fd)
{
    int on = 1;
    // A failure only costs latency, never bytes.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

QAbstractSocket::SocketError connectError(int code)
{
    switch (code) {
    case ECONNREFUSED:
        return QAbstractSocket::ConnectionRefusedError;
    case ETIMEDOUT:
        return QAbstractSocket::SocketTimeoutError;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return QAbstractSocket::NetworkError;
    case EACCES:
    case EPERM:
        return QAbstractSocket::SocketAccessError;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return QAbstractSocket::SocketResourceError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}

// Fills a socket address from a Qt address; false for an address family TCP cannot use.
bool toSockAddr(const QHostAddress& address, quint16 port, sockaddr_storage* storage,
                socklen_t* length)
{
    std::memset(storage, 0, sizeof *storage);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        *length = sizeof *in;
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        const QString scope = address.scopeId();
        if (!scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            in6->sin6_scope_id = numeric ? index : ::if_nametoindex(scope.toLatin1().constData());
        }
        *length = sizeof *in6;
        return true;
    }
    return false;
}

} // namespace

RelaySocket::RelaySocket(QObject* parent) : QObject(parent) { }

RelaySocket::~RelaySocket()
{
    if (lookupId != -1)
        QHostInfo::abortHostLookup(lookupId);
    closeDescriptor();
}

bool RelaySocket::adopt(qintptr descriptor)
{
    if (fd != -1 || descriptor < 0)
        return false;
    const int d = int(descriptor);
    const int flags = ::fcntl(d, F_GETFL);
    if (flags == -1 || ::fcntl(d, F_SETFL, flags | O_NONBLOCK) == -1) {
        ::close(d);
        return false;
    }
    setNoDelay(d);
    fd = d;
    if (!readNotifier)
        makeNotifiers();
    readNotifier->setSocket(fd);
    writeNotifier->setSocket(fd);
    socketState = QAbstractSocket::ConnectedState;
    return true;
}

void RelaySocket::connectToHost(const QString& host, quint16 port)
{
    if (socketState != QAbstractSocket::UnconnectedState || fd != -1)
        return;
    targetPort = port;
    socketState = QAbstractSocket::HostLookupState;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses = {literal};
        connectNext();
        return;
    }
    // Host names resolve off this thread; the answer comes back as a queued call.
    lookupId = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        lookupId = -1;
        if (socketState != QAbstractSocket::HostLookupState)
            return;
        addresses = info.addresses();
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            fail(QAbstractSocket::HostNotFoundError);
            return;
        }
        connectNext();
    });
}

void RelaySocket::connectNext()
{
    int lastError = ECONNREFUSED;
    while (!addresses.isEmpty()) {
        const QHostAddress address = addresses.takeFirst();
        sockaddr_storage storage;
        socklen_t length = 0;
        if (!toSockAddr(address, targetPort, &storage, &length))
            continue;
        const int d = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (d == -1) {
            lastError = errno;
            continue;
        }
        setNoDelay(d);
        int rc;
        do {
            rc = ::connect(d, reinterpret_cast<sockaddr*>(&storage), length);
        } while (rc == -1 && errno == EINTR);
        if (rc == -1 && errno != EINPROGRESS) {
            lastError = errno;
            ::close(d);
            continue;
        }
        fd = d;
        if (!readNotifier)
            makeNotifiers();
        readNotifier->setSocket(fd);
        writeNotifier->setSocket(fd);
        socketState = QAbstractSocket::ConnectingState;
        // Writable means the handshake ended, either way; SO_ERROR tells which.
        writeNotifier->setEnabled(true);
        return;
    }
    fail(connectError(lastError));
}

void RelaySocket::finishConnect()
{
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) == -1)
        code = errno;
    if (code != 0) {
        writeNotifier->setEnabled(false);
        ::close(fd);
        fd = -1;
        if (addresses.isEmpty()) {
            fail(connectError(code));
            return;
        }
        connectNext();
        return;
    }
    addresses.clear();
    writeNotifier->setEnabled(bytesToWrite() > 0);
    socketState = QAbstractSocket::ConnectedState;
    emit connected();
}

void RelaySocket::fail(QAbstractSocket::SocketError error)
{
    socketState = QAbstractSocket::UnconnectedState;
    socketError = error;
    emit errorOccurred(error);
}

qint64 RelaySocket::read(char* data, qint64 max)
{
    if (socketState != QAbstractSocket::ConnectedState || closeWhenWritten)
        return -1;
    for (;;) {
        const ssize_t n = ::read(fd, data, size_t(max));
        if (n > 0)
            return n;
        if (n == 0) {
            socketError = QAbstractSocket::RemoteHostClosedError;
            setReading(false);
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        socketError = (errno == ECONNRESET || errno == EPIPE)
            ? QAbstractSocket::RemoteHostClosedError
            : QAbstractSocket::NetworkError;
        setReading(false);
        return -1;
    }
}

bool RelaySocket::write(const char* data, qint64 size)
{
    if (fd == -1 || closeWhenWritten)
        return false;
    if (size <= 0)
        return true;
    qint64 done = 0;
    // Straight through unless older bytes wait: order is everything.
    if (bytesToWrite() == 0 && socketState == QAbstractSocket::ConnectedState) {
        for (;;) {
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n >= 0) {
                done = n;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            socketError = (errno == ECONNRESET || errno == EPIPE)
                ? QAbstractSocket::RemoteHostClosedError
                : QAbstractSocket::NetworkError;
            return false;
        }
        if (done == size)
            return true;
    }
    if (unsentOffset > 0) {
        unsent.remove(0, unsentOffset);
        unsentOffset = 0;
    }
    unsent.append(data + done, size - done);
    if (socketState == QAbstractSocket::ConnectedState)
        writeNotifier->setEnabled(true);
    return true;
}

bool RelaySocket::flush(qint64* written)
{
    *written = 0;
    while (bytesToWrite() > 0) {
        const ssize_t n
            = ::send(fd, unsent.constData() + unsentOffset, size_t(bytesToWrite()), MSG_NOSIGNAL);
        if (n >= 0) {
            unsentOffset += n;
            *written += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        socketError = (errno == ECONNRESET || errno == EPIPE)
            ? QAbstractSocket::RemoteHostClosedError
            : QAbstractSocket::NetworkError;
        return false;
    }
    // Emptied: give the memory back; a connection that is slow once should not keep a megabyte.
    unsent.clear();
    unsentOffset = 0;
    return true;
}

void RelaySocket::setReading(bool on)
{
    if (reading == on)
        return;
    reading = on;
    if (readNotifier && socketState == QAbstractSocket::ConnectedState)
        readNotifier->setEnabled(on);
}

void RelaySocket::makeNotifiers()
{
    readNotifier = new DirectSocketNotifier(
        QSocketNotifier::Read, [this] { onReadable(); }, this);
    writeNotifier = new DirectSocketNotifier(
        QSocketNotifier::Write, [this] { onWritable(); }, this);
}

void RelaySocket::onReadable()
{
    if (readHandler)
        readHandler();
}

void RelaySocket::onWritable()
{
    if (socketState == QAbstractSocket::ConnectingState) {
        finishConnect();
        if (socketState == QAbstractSocket::ConnectedState && readNotifier && reading)
            readNotifier->setEnabled(true);
        return;
    }
    qint64 written = 0;
    const bool ok = flush(&written);
    if (!ok) {
        // The peer went away while we still had bytes for it.
        unsent.clear();
        unsentOffset = 0;
        writeNotifier->setEnabled(false);
        if (closeWhenWritten) {
            closeDescriptor();
            emit disconnected();
        } else {
            emit writeFailed();
        }
        return;
    }
    if (bytesToWrite() == 0) {
        writeNotifier->setEnabled(false);
        if (closeWhenWritten) {
            closeDescriptor();
            emit disconnected();
            return;
        }
    }
    if (written > 0)
        emit bytesWritten(written);
}

void RelaySocket::disconnectFromHost()
{
    if (socketState == QAbstractSocket::HostLookupState
        || socketState == QAbstractSocket::ConnectingState) {
        closeDescriptor();
        return;
    }
    if (fd == -1)
        return;
    setReading(false);
    if (bytesToWrite() == 0) {
        closeDescriptor();
        return;
    }
    closeWhenWritten = true;
    socketState = QAbstractSocket::ClosingState;
    writeNotifier->setEnabled(true);
}

void RelaySocket::abort()
{
    closeDescriptor();
}

void RelaySocket::closeDescriptor()
{
    if (lookupId != -1) {
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
    }
    addresses.clear();
    if (fd != -1) {
        // The notifiers must let go of the descriptor before its number can be reused.
        if (readNotifier)
            readNotifier->setEnabled(false);
        if (writeNotifier)
            writeNotifier->setEnabled(false);
        ::close(fd);
        fd = -1;
    }
    reading = false;
    unsent.clear();
    unsentOffset = 0;
    socketState = QAbstractSocket::UnconnectedState;
}
