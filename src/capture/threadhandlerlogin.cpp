#include "capture/threadhandler.h"

#include "capture/bytereader.h"
#include "capture/mysqlcharsets.h"
#include "capture/mysqlprotocol.h"

// The login: the server's greeting, the client's handshake response and the server's answer
// to it, which starts the command phase.

using namespace MysqlProtocol;

namespace {

// A 4.1 handshake response holds flags, maximum packet size, character set and 23 filler bytes
// before the user name; the SSL request is exactly that long.
constexpr qsizetype Protocol41Fixed = 32;

} // namespace

void ThreadHandler::loginPacket(QByteArrayView head)
{
    const quint8 first = head.isEmpty() ? 0 : quint8(head[0]);
    if (awaitingAuth) {
        // OK or ERR ends the login; more authentication data (0x01) and an authentication
        // switch request (0xFE) do not.
        if (!head.isEmpty() && (first == OkHeader || first == ErrHeader))
            authResult(first == OkHeader);
    } else if (first == GreetingProtocol10) {
        greeting(head);
    }
}

void ThreadHandler::greeting(QByteArrayView payload)
{
    // protocol version, server version (NUL-terminated), connection id, 8 bytes of scramble, a
    // filler, capabilities 0-15, character set, status, capabilities 16-31, scramble length,
    // 6 reserved bytes, then MariaDB's capabilities 32-63 where MySQL has 4 more reserved bytes.
    ByteReader r(payload);
    quint8 protocol = 0;
    QByteArrayView version;
    quint16 low = 0;
    if (!r.u8(protocol) || !r.cstring(version) || !r.skip(4 + 8 + 1) || !r.u16le(low))
        return;
    serverCapabilities = low;
    quint16 high = 0;
    if (!r.skip(1 + 2) || !r.u16le(high))
        return;
    serverCapabilities |= quint64(high) << 16;
    quint32 extended = 0;
    if (!(serverCapabilities & ClientMysql) && r.skip(1 + 6) && r.u32le(extended))
        serverCapabilities |= quint64(extended) << 32;
}

void ThreadHandler::handshakeResponse(QByteArrayView payload)
{
    constexpr CaptureStop unreadable = CaptureStop::UnreadableHandshake;
    ByteReader r(payload);
    quint16 low = 0;
    if (!r.u16le(low)) {
        stopAnalysis(unreadable);
        return;
    }
    // An SSL request: everything after it is encrypted, and cutting it into "packets" would
    // only invent logins and statements.
    if (low & ClientSsl) {
        stopAnalysis(CaptureStop::Tls);
        return;
    }
    ByteReader body(payload);
    quint64 flags = 0;
    int collation = -1;
    QByteArrayView user;
    if (low & ClientProtocol41) {
        quint32 flags32 = 0;
        quint32 maxPacket = 0;
        quint8 charsetByte = 0;
        quint32 extended = 0;
        if (payload.size() <= Protocol41Fixed || !body.u32le(flags32) || !body.u32le(maxPacket)
            || !body.u8(charsetByte) || !body.skip(19) || !body.u32le(extended)
            || !body.cstring(user)) {
            stopAnalysis(unreadable);
            return;
        }
        flags = flags32;
        if (!(flags & ClientMysql))
            flags |= quint64(extended) << 32;
        collation = charsetByte;
    } else {
        quint16 flags16 = 0;
        quint32 maxPacket = 0;
        if (!body.u16le(flags16) || !body.u24le(maxPacket) || !body.cstring(user)) {
            stopAnalysis(unreadable);
            return;
        }
        flags = flags16;
    }
    QByteArrayView db;
    if (flags & ClientConnectWithDb) {
        QByteArrayView auth;
        bool read = false;
        if ((flags & ClientProtocol41)
            && (flags & (ClientSecureConnection | ClientPluginAuthLenencData))) {
            if (flags & ClientPluginAuthLenencData) {
                read = body.lenencBytes(auth);
            } else {
                quint8 n = 0;
                read = body.u8(n) && body.bytes(n, auth);
            }
        } else {
            read = body.cstring(auth);
        }
        if (!read || !body.cstring(db)) {
            stopAnalysis(unreadable);
            return;
        }
    }
    userName = QString::fromUtf8(user);
    dbName = QString::fromUtf8(db);
    capabilities = flags & serverCapabilities;
    prepared.capabilities = capabilities;
    if (collation >= 0)
        charset = mysqlCharsetName(quint8(collation));
    awaitingAuth = true;
    compressionRequested = capabilities & ClientCompress;
}

void ThreadHandler::authResult(bool ok)
{
    awaitingAuth = false;
    commandPhase = ok;
    compressed = ok && compressionRequested;
    compressionRequested = false;
    emit startSession(connectionStart, userName, dbName, ok);
    if (ok && !charset.isEmpty())
        emit loginCharset(charset);
    if (!ok)
        stopAnalysis(CaptureStop::LoginFailed);
    else if (capabilities & ClientZstd)
        stopAnalysis(CaptureStop::Zstd);
}
