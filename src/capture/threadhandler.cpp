#include "capture/threadhandler.h"

#include "capture/bytereader.h"
#include "capture/mysqlcharsets.h"
#include "capture/mysqlprotocol.h"
#include "sessions/capturedtext.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <zlib.h>

// Silent unless asked for (QT_LOGGING_RULES="tessivo.capture.mysql.info=true").
Q_LOGGING_CATEGORY(lcMysqlAnalysis, "tessivo.capture.mysql", QtWarningMsg)

namespace {

using namespace MysqlProtocol;

// A 4.1 handshake response holds flags, maximum packet size, character set and 23 filler bytes
// before the user name; the SSL request is exactly that long.
constexpr qsizetype Protocol41Fixed = 32;
// Before its first reply packet arrives, a prepare's remaining packets are unknown.
constexpr quint64 PrepareNotAnswered = ~quint64(0);

QString modeSimple()
{
    return QStringLiteral("simple");
}
QString modePrepared(bool complete)
{
    return complete ? QStringLiteral("mysql-prepared")
                    : QStringLiteral("mysql-prepared-incomplete");
}

// How much of a server packet to look at, from its first bytes: more of an ERR packet, whose
// message follows the few bytes every other decision needs.
qsizetype headSize(QByteArrayView start, qsizetype keep)
{
    if (!start.isEmpty() && quint8(start[0]) == ErrHeader)
        return std::max(keep, MysqlResponse::ErrorPacketHead);
    return keep;
}

quint32 pieceLength(QByteArrayView header)
{
    ByteReader r(header);
    quint32 length = 0;
    (void)r.u24le(length);
    return length;
}

} // namespace

// One zlib inflater for both directions: every frame of the compressed protocol is a stream of
// its own, so the state is reset per frame.
struct ThreadHandler::Inflater
{
    z_stream zs {};
    bool ready = false;

    ~Inflater()
    {
        if (ready)
            inflateEnd(&zs);
    }

    // Inflates `in` into exactly `size` bytes; any other outcome (more, fewer, a damaged stream)
    // is a failure. `out` never grows past `size`, whatever the stream claims.
    [[nodiscard]] bool inflateTo(QByteArrayView in, QByteArray& out, quint32 size)
    {
        if (!ready) {
            if (inflateInit(&zs) != Z_OK)
                return false;
            ready = true;
        } else if (inflateReset(&zs) != Z_OK) {
            return false;
        }
        out.resize(qsizetype(size));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = uInt(in.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(size);
        const int rc = inflate(&zs, Z_FINISH);
        return rc == Z_STREAM_END && zs.total_out == uLong(size);
    }
};

ThreadHandler::ThreadHandler(QObject* parent) : ThreadHandler(MaxPacket, MaxPendingBytes, parent) { }

ThreadHandler::ThreadHandler(qsizetype packetCap, qint64 pendingCap, QObject* parent)
    : QObject(parent),
      connectionStart(QDateTime::currentDateTime()),
      maxPacket(packetCap),
      maxPendingBytes(pendingCap)
{
    batchTimer = new QTimer(this);
    batchTimer->setInterval(BatchIntervalMs);
    connect(batchTimer, &QTimer::timeout, this, &ThreadHandler::onTimeout);
}

ThreadHandler::~ThreadHandler() = default;

QTime ThreadHandler::connectionDuration(qint64 ms)
{
    // The duration is a time of day: a day or more shows as the day's last moment instead of
    // wrapping round to a short connection.
    constexpr qint64 lastMsOfDay = 24 * 3600 * 1000 - 1;
    return QTime(0, 0).addMSecs(int(std::clamp<qint64>(ms, 0, lastMsOfDay)));
}

void ThreadHandler::relayedToServer(QByteArrayView chunk)
{
    if (analysisStopped)
        return;
    // The request clock runs from the first chunk of each new request, so a reply is timed from
    // its request's start. The chunk is read in place; only what is kept past this call is copied.
    if (requestStarts())
        requestClock.restart();
    handlerClient(chunk);
}

void ThreadHandler::relayedToClient(QByteArrayView chunk)
{
    if (analysisStopped)
        return;
    handlerMysql(chunk, double(requestClock.nsecsElapsed()) / 1e6);
}

void ThreadHandler::relayClosing(qint64 connectionMs)
{
    // A statement still waiting for its answer is finished as failed.
    const double ms = requestClock.isValid() ? double(requestClock.nsecsElapsed()) / 1e6 : 0.0;
    onDisconnectSession(connectionDuration(connectionMs), ms);
}

void ThreadHandler::start()
{
    started = true;
    requestClock.start();
    if (!pendingQueries.empty() && !batchTimer->isActive())
        batchTimer->start();
}

// ---------------------------------------------------------------------------------------------
// Framing

void ThreadHandler::handlerClient(QByteArrayView data)
{
    if (analysisStopped || data.isEmpty())
        return;
    clientChunkMs = nowMs();
    clientReadMs = clientChunkMs;
    // The relay restarts its request clock here (see `restartMs`).
    if (requestStarts())
        restartMs = clientChunkMs;
    if (compressed)
        compressedInput(clientCompressedBuffer, data, true, 0);
    else
        clientPlain(data);
    if (analysisStopped) {
        clientCompressedBuffer.clear();
        inflated.clear();
    }
}

void ThreadHandler::handlerMysql(QByteArrayView data, double ms)
{
    if (analysisStopped || data.isEmpty())
        return;
    QByteArrayView rest = data;
    // The common case: the command phase, nothing held over from the last chunk.
    if (commandPhase && !compressed && !serverInPiece && serverBuffer.isEmpty()
        && serverPacketBytes == 0)
        rest = rest.sliced(serverWholePackets(rest, PacketHead, ms));
    while (!rest.isEmpty() && !analysisStopped) {
        if (compressed) {
            compressedInput(serverCompressedBuffer, rest, false, ms);
            break;
        }
        // Returns what follows the OK packet that switched compression on, if any.
        rest = serverPlain(rest, ms);
    }
    if (analysisStopped) {
        serverCompressedBuffer.clear();
        inflated.clear();
    }
}

void ThreadHandler::compressedInput(QByteArray& buffer, QByteArrayView data, bool fromClient,
                                    double ms)
{
    const bool buffered = !buffer.isEmpty();
    if (buffered)
        buffer.append(data);
    const QByteArrayView in = buffered ? QByteArrayView(buffer) : data;
    qsizetype pos = 0;
    while (!analysisStopped) {
        ByteReader r(in.sliced(pos));
        quint32 bodyLength = 0;
        quint8 seq = 0;
        quint32 uncompressed = 0;
        QByteArrayView body;
        if (!r.u24le(bodyLength) || !r.u8(seq) || !r.u24le(uncompressed)
            || !r.bytes(bodyLength, body))
            break;
        // A frame held over from earlier chunks began with its first bytes.
        if (fromClient)
            clientReadMs = buffered && pos == 0 ? clientFrameMs : clientChunkMs;
        pos += CompressedHeaderSize + qsizetype(bodyLength);
        QByteArrayView plain = body;
        if (uncompressed != 0) {
            if (!inflater)
                inflater = std::make_unique<Inflater>();
            if (!inflater->inflateTo(body, inflated, uncompressed)) {
                stopAnalysis(CaptureStop::BadCompressedFrame);
                return;
            }
            plain = inflated;
        }
        if (fromClient)
            clientPlain(plain);
        else
            (void)serverPlain(plain, ms);
    }
    if (analysisStopped)
        return;
    // The incomplete frame waits for the rest; the consumed prefix goes once per chunk.
    if (fromClient && pos < in.size() && (pos > 0 || !buffered))
        clientFrameMs = clientChunkMs;
    if (buffered)
        buffer.remove(0, pos);
    else if (pos < in.size())
        buffer = in.sliced(pos).toByteArray();
}

QByteArrayView ThreadHandler::serverPlain(QByteArrayView data, double ms)
{
    const qsizetype keep = commandPhase ? PacketHead : MaxHandshakePacket;
    const bool wasCompressed = compressed;
    while (!data.isEmpty()) {
        if (analysisStopped)
            return {};
        if (compressed != wasCompressed)
            return data;
        if (serverInPiece) {
            const auto n = qsizetype(qMin(serverPieceRemaining, quint64(data.size())));
            const qsizetype packetKeep = headSize(
                serverPacketHead.isEmpty() ? data : QByteArrayView(serverPacketHead), keep);
            if (serverPacketHead.size() < packetKeep)
                serverPacketHead.append(data.first(qMin(n, packetKeep - serverPacketHead.size())));
            serverPieceRemaining -= quint64(n);
            serverPacketBytes += quint64(n);
            data = data.sliced(n);
            if (serverPieceRemaining == 0) {
                serverInPiece = false;
                serverPieceDone(ms);
            }
            continue;
        }
        if (serverBuffer.isEmpty() && data.size() >= HeaderSize) {
            if (serverPacketBytes == 0) {
                const qsizetype used = serverWholePackets(data, keep, ms);
                if (used > 0) {
                    data = data.sliced(used);
                    continue;
                }
            }
            // A packet not whole in this chunk, or sent in pieces.
            const quint32 length = pieceLength(data);
            data = data.sliced(HeaderSize);
            serverPacketBytes += HeaderSize;
            serverPieceStart(length);
            if (!serverInPiece)
                serverPieceDone(ms);
            continue;
        }
        const qsizetype take = qMin(HeaderSize - serverBuffer.size(), data.size());
        serverBuffer.append(data.first(take));
        data = data.sliced(take);
        if (serverBuffer.size() == HeaderSize) {
            const quint32 length = pieceLength(serverBuffer);
            serverBuffer.resize(0);
            serverPacketBytes += HeaderSize;
            serverPieceStart(length);
            if (!serverInPiece)
                serverPieceDone(ms);
        }
    }
    return {};
}

// The common case: packets lying whole in the chunk, each looked at where it lies. Rows in the
// middle of a result are only counted. Stops before a packet that is not whole here or is sent
// in pieces, and after one that stops the analysis or switches compression on; returns the
// bytes of the packets it took.
qsizetype ThreadHandler::serverWholePackets(QByteArrayView data, qsizetype keep, double ms)
{
    const bool wasCompressed = compressed;
    ByteReader r(data);
    qsizetype used = 0;
    // While a statement's reply is at the head, its packets go to `response` straight away.
    Command* statement = statementAtHead();
    bool inRows = replyAtHead() && response.inRows();
    // Rows counted here and not yet added to `response`.
    quint64 rows = 0;
    quint64 rowBytes = 0;
    quint32 header = 0;
    QByteArrayView payload;
    while (r.u32le(header)) {
        // The payload length (3 bytes), then the sequence number.
        const quint32 length = header & MaxPiece;
        if (length == MaxPiece || !r.bytes(length, payload))
            break;
        used = r.position();
        const quint64 wire = quint64(length) + HeaderSize;
        if (inRows && MysqlResponse::isPlainRow(payload)) {
            ++rows;
            rowBytes += wire;
            continue;
        }
        if (rows > 0)
            response.addRows(std::exchange(rows, 0), std::exchange(rowBytes, 0));
        const QByteArrayView head = payload.first(qMin(payload.size(), headSize(payload, keep)));
        if (statement && statementReply(*statement, head, length, wire, ms)) {
            inRows = response.inRows();
            continue; // the same reply goes on
        }
        if (!statement)
            processServerPacket(head, length, wire, ms);
        if (analysisStopped || compressed != wasCompressed)
            break;
        statement = statementAtHead();
        inRows = replyAtHead() && response.inRows();
    }
    if (rows > 0)
        response.addRows(rows, rowBytes);
    return used;
}

void ThreadHandler::serverPieceStart(quint32 length)
{
    serverPieceLength = length;
    serverPieceRemaining = length;
    serverPacketPayload += length;
    serverInPiece = length > 0;
}

void ThreadHandler::serverPieceDone(double ms)
{
    if (serverPieceLength == MaxPiece)
        return; // the packet continues in the next piece
    const QByteArray head = std::exchange(serverPacketHead, QByteArray());
    const quint64 payload = std::exchange(serverPacketPayload, 0);
    const quint64 bytes = std::exchange(serverPacketBytes, 0);
    processServerPacket(head, payload, bytes, ms);
}

// Inlined: these three run once per client packet and are small.
Q_ALWAYS_INLINE ThreadHandler::ClientDrop ThreadHandler::clientPieceAction(quint32 length) const
{
    if (clientDropContinues)
        return clientDrop;
    if (clientLongPacket.isEmpty()) {
        if (awaitingAuth || authExchange)
            return ClientDrop::Ignore; // authentication data
        if (infileActive)
            return ClientDrop::Infile;
    }
    const qsizetype cap = commandPhase ? maxPacket : MaxHandshakePacket;
    const qsizetype held = clientLongPacket.isEmpty() ? 0 : clientLongPacket.size() - HeaderSize;
    if (quint64(held) + length > quint64(cap))
        return ClientDrop::Oversized;
    return ClientDrop::None;
}

void ThreadHandler::clientPlain(QByteArrayView data)
{
    // Starts passing over a piece whose header was read.
    auto startDrop = [this](ClientDrop why, quint32 length) {
        if (!clientDropContinues) {
            clientDrop = why;
            clientDropCommand = -1;
            if (why == ClientDrop::Oversized && clientLongPacket.size() > HeaderSize)
                clientDropCommand = quint8(clientLongPacket[HeaderSize]);
            if (why == ClientDrop::Oversized)
                clientLongPacket = QByteArray();
        }
        clientSkipLength = length;
        clientSkipRemaining = length;
        clientSkipping = length > 0;
        if (!clientSkipping)
            clientDropDone(length);
    };

    while (!data.isEmpty() && !analysisStopped) {
        if (clientSkipping) {
            const auto n = qsizetype(qMin(clientSkipRemaining, quint64(data.size())));
            clientSkipRemaining -= quint64(n);
            data = data.sliced(n);
            if (clientSkipRemaining == 0) {
                clientSkipping = false;
                clientDropDone(clientSkipLength);
            }
            continue;
        }
        // A packet begins here: its statement is timed from these bytes' arrival.
        if (clientBuffer.isEmpty() && clientLongPacket.isEmpty() && !clientDropContinues)
            requestMs = clientReadMs;
        if (clientBuffer.isEmpty() && data.size() >= HeaderSize) {
            const quint32 length = pieceLength(data);
            const ClientDrop action = clientPieceAction(length);
            if (action != ClientDrop::None) {
                data = data.sliced(HeaderSize);
                startDrop(action, length);
                continue;
            }
            // The common case: a whole packet in this chunk, read where it lies.
            if (data.size() - HeaderSize >= qsizetype(length)) {
                clientPieceDone(data.first(HeaderSize + length));
                data = data.sliced(HeaderSize + length);
                continue;
            }
        }
        if (clientBuffer.size() < HeaderSize) {
            const qsizetype take = qMin(HeaderSize - clientBuffer.size(), data.size());
            clientBuffer.append(data.first(take));
            data = data.sliced(take);
            if (clientBuffer.size() < HeaderSize)
                continue;
            const quint32 length = pieceLength(clientBuffer);
            const ClientDrop action = clientPieceAction(length);
            if (action != ClientDrop::None) {
                clientBuffer.resize(0);
                startDrop(action, length);
                continue;
            }
        }
        const qsizetype whole = HeaderSize + qsizetype(pieceLength(clientBuffer));
        const qsizetype take = qMin(whole - clientBuffer.size(), data.size());
        clientBuffer.append(data.first(take));
        data = data.sliced(take);
        if (clientBuffer.size() == whole) {
            const QByteArray piece = std::exchange(clientBuffer, QByteArray());
            clientPieceDone(piece);
        }
    }
}

void ThreadHandler::clientDropDone(quint32 length)
{
    if (clientDrop == ClientDrop::Infile) {
        // The file's packets stand alone; an empty one ends the file.
        if (length == 0)
            infileActive = false;
        clientDrop = ClientDrop::None;
        return;
    }
    if (length == MaxPiece) {
        clientDropContinues = true;
        return;
    }
    const ClientDrop why = std::exchange(clientDrop, ClientDrop::None);
    clientDropContinues = false;
    if (why != ClientDrop::Oversized)
        return;
    if (!commandPhase) {
        stopAnalysis(CaptureStop::OversizedLogin);
    } else if (clientDropCommand >= 0) {
        // Too long to analyse, but its reply still has to be matched to it.
        const char commandByte = char(clientDropCommand);
        command(QByteArrayView(&commandByte, 1), true);
    }
}

// A reply while the client is still sending a packet of 16 MiB pieces: the server has refused it
// (one past its own packet limit) without reading the rest, and closes after its error. That
// error is the packet's reply, so the request is taken as far as it came and the rest of the
// packet is passed over. False when no such packet is under way.
bool ThreadHandler::adoptUnfinishedRequest()
{
    if (!clientLongPacket.isEmpty()) {
        const QByteArray held = std::exchange(clientLongPacket, QByteArray());
        clientDrop = ClientDrop::Ignore;
        if (clientBuffer.size() >= HeaderSize) {
            // Inside a piece: skip what is left of it.
            const quint32 length = pieceLength(clientBuffer);
            clientSkipLength = length;
            clientSkipRemaining = quint64(length) - quint64(clientBuffer.size() - HeaderSize);
            clientSkipping = true;
            clientDropContinues = false;
            clientBuffer.resize(0);
        } else {
            // Between pieces, or inside the next one's header: that piece is passed over whole.
            clientDropContinues = true;
        }
        processClientPacket(QByteArrayView(held).sliced(HeaderSize));
        return !commands.empty();
    }
    if (clientDrop == ClientDrop::Oversized && (clientSkipping || clientDropContinues)) {
        // Past our own cap: its end would queue the command; queue it now instead.
        clientDrop = ClientDrop::Ignore;
        if (clientDropCommand >= 0) {
            const char commandByte = char(clientDropCommand);
            command(QByteArrayView(&commandByte, 1), true);
        }
        return !commands.empty();
    }
    return false;
}

Q_ALWAYS_INLINE void ThreadHandler::clientPieceDone(QByteArrayView piece)
{
    const qsizetype length = piece.size() - HeaderSize;
    if (!clientLongPacket.isEmpty()) {
        // Grown by reallocation (a large block is remapped or extended, not copied, where the
        // allocator can), and what a moved block leaves behind goes back to the system at once:
        // growing by append would hold the old and the new copy of a packet of hundreds of MiB
        // at once, and freed blocks of the heap would stay resident as the packet doubles.
        const qsizetype needed = clientLongPacket.size() + length;
        if (needed > clientLongPacket.capacity()) {
            clientLongPacket.reserve(qMax(needed, 2 * clientLongPacket.capacity()));
            returnFreedMemory();
        }
        clientLongPacket.append(piece.sliced(HeaderSize));
        if (length < qsizetype(MaxPiece)) {
            // The joined packet: the first piece's header, then every piece's payload. Its
            // statement text is taken from it without a copy (ownedText).
            QByteArray whole = std::exchange(clientLongPacket, QByteArray());
            joinedPacket = &whole;
            processClientPacket(QByteArrayView(whole).sliced(HeaderSize));
            joinedPacket = nullptr;
        }
        return;
    }
    if (length == qsizetype(MaxPiece)) {
        clientLongPacket = piece.toByteArray();
        return;
    }
    processClientPacket(piece.sliced(HeaderSize));
}

// ---------------------------------------------------------------------------------------------
// Login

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

// ---------------------------------------------------------------------------------------------
// Commands

// A statement of 16 MiB or more is held once: the joined packet becomes its text (the header,
// command byte and any query attributes before it are dropped from the front, which moves no
// byte). Any other text is copied out of the chunk it lies in.
QByteArray ThreadHandler::ownedText(QByteArrayView text)
{
    if (joinedPacket && !text.isEmpty() && text.data() >= joinedPacket->constData()
        && text.data() + text.size() <= joinedPacket->constData() + joinedPacket->size()) {
        QByteArray owned = std::exchange(*joinedPacket, QByteArray());
        const qsizetype offset = text.data() - owned.constData();
        owned.truncate(offset + text.size());
        // Room the joining grew beyond the packet goes back (in place: the front is still the
        // allocation's own), then the front is dropped by moving the start only.
        owned.squeeze();
        owned.remove(0, offset);
        return owned;
    }
    return text.toByteArray();
}

Q_ALWAYS_INLINE void ThreadHandler::processClientPacket(QByteArrayView payload)
{
    if (!commandPhase) {
        if (!awaitingAuth)
            handshakeResponse(payload);
        return;
    }
    if (!payload.isEmpty())
        command(payload, false);
}

void ThreadHandler::command(QByteArrayView payload, bool truncated)
{
    // Built where it is queued; stopAnalysis() clears it with the queue.
    Command& c = commands.startBack();
    c.serial = nextSerial++;
    c.startMs = requestMs;
    // The payload less its command byte, in single precision.
    c.requestKb = float(payload.size() - 1) * (1.0f / 1024.0f);
    switch (quint8(payload[0])) {
    case ComQuery: {
        if (truncated) {
            c.kind = Command::Result;
            break;
        }
        c.kind = Command::Statement;
        QByteArrayView text;
        (void)MysqlPreparedStatements::queryText(payload.sliced(1), capabilities, text);
        c.text = ownedText(text);
        c.mode = modeSimple();
        break;
    }
    case ComStmtExecute:
        if (truncated) {
            c.kind = Command::Result;
            break;
        }
        c.kind = Command::Statement;
        c.isExecute = true;
        c.closesCursor = true;
        registryCommand(payload, &c);
        break;
    case ComStmtPrepare:
        c.kind = Command::Prepare;
        if (!truncated)
            c.text = payload.sliced(1).toByteArray();
        preparesSent = c.serial;
        break;
    case ComStmtSendLongData:
        commands.dropBack(); // no reply
        if (!truncated)
            registryCommand(payload, nullptr);
        return;
    case ComStmtClose:
        c.kind = Command::CloseCursor;
        c.closesCursor = true;
        registryCommand(payload, &c);
        break;
    case ComStmtReset:
        c.kind = Command::OnePacket;
        c.closesCursor = true;
        registryCommand(payload, &c);
        break;
    case ComStmtFetch:
        c.kind = Command::Fetch;
        registryCommand(payload, &c);
        break;
    case ComInitDb:
        c.kind = Command::InitDb;
        c.text = payload.sliced(1).toByteArray();
        break;
    case ComChangeUser:
        c.kind = Command::ChangeUser;
        c.closesAllCursors = true;
        registryCommand(payload, nullptr);
        authExchange = true;
        break;
    case ComResetConnection:
        c.kind = Command::OnePacket;
        c.closesAllCursors = true;
        registryCommand(payload, nullptr);
        break;
    case ComQuit:
        commands.dropBack();
        return;
    case ComFieldList:
        c.kind = Command::FieldList;
        break;
    case ComProcessInfo:
    case ComStmtBulkExecute:
        c.kind = Command::Result;
        break;
    case ComBinlogDump:
    case ComBinlogDumpGtid:
    case ComClone:
        stopAnalysis(CaptureStop::Replication);
        return;
    default:
        // COM_PING, COM_STATISTICS, COM_SET_OPTION, COM_PROCESS_KILL, COM_REFRESH, COM_DEBUG and
        // commands the server does not know (it answers ERR): one packet each.
        c.kind = Command::OnePacket;
        break;
    }
    if (analysisStopped) {
        commands.clear(); // the command in the making; the queue is empty once stopped
        return;
    }
    if (qsizetype(commands.size()) >= MaxPendingCommands
        || pendingBytes + c.text.size() > maxPendingBytes) {
        stopAnalysis(CaptureStop::TooMuchAhead, QStringLiteral("commands"));
        return;
    }
    pendingBytes += c.text.size();
    commands.commitBack();
    if (commands.size() == 1)
        activateHead();
    updateInFlight();
}

// Commands that read or change the prepared-statement registry run in the order the server
// runs them: one naming MariaDB's "last prepared" statement waits for the reply of a prepare
// still on its way, and every registry command after it waits too.
void ThreadHandler::registryCommand(QByteArrayView payload, Command* entry)
{
    const auto command = quint8(payload[0]);
    const bool hasId = command == ComStmtExecute || command == ComStmtSendLongData
        || command == ComStmtClose || command == ComStmtReset || command == ComStmtFetch;
    quint32 id = 0;
    ByteReader r(payload);
    const bool lastPrepared = hasId && r.skip(1) && r.u32le(id)
        && id == MysqlPreparedStatements::LastPreparedId && preparesSent > preparesDone;
    if (deferred.empty() && !lastPrepared) {
        applyRegistryCommand(payload, entry);
        return;
    }
    if (deferredBytes + payload.size() > MaxDeferredBytes) {
        stopAnalysis(CaptureStop::TooMuchAhead, QStringLiteral("deferred registry commands"));
        return;
    }
    Deferred d;
    d.payload = payload.toByteArray();
    d.waitsForPrepare = lastPrepared ? preparesSent : deferred.back().waitsForPrepare;
    d.commandSerial = entry ? entry->serial : 0;
    deferredBytes += d.payload.size();
    deferred.push_back(std::move(d));
    if (entry && command == ComStmtExecute)
        entry->awaitingText = true;
}

void ThreadHandler::applyRegistryCommand(QByteArrayView payload, Command* entry)
{
    const auto command = quint8(payload[0]);
    ByteReader r(payload);
    quint32 id = 0;
    (void)(r.skip(1) && r.u32le(id));
    const quint32 resolved = prepared.resolve(id);
    bool starts = false;
    bool complete = true;
    QByteArray text;
    if (command != ComStmtFetch)
        text = prepared.client(payload, starts, complete);
    if (!entry)
        return;
    entry->stmtId = resolved;
    if (command == ComStmtExecute) {
        entry->awaitingText = false;
        entry->mode = modePrepared(complete);
        entry->text = std::move(text);
    }
}

void ThreadHandler::drainDeferred()
{
    while (!deferred.empty() && deferred.front().waitsForPrepare <= preparesDone) {
        const Deferred d = std::move(deferred.front());
        deferred.pop_front();
        deferredBytes -= d.payload.size();
        Command* entry = nullptr;
        if (d.commandSerial) {
            for (Command& c : commands) {
                if (c.serial == d.commandSerial) {
                    entry = &c;
                    break;
                }
            }
        }
        applyRegistryCommand(d.payload, entry);
        // The entry is queued and counted already, without its text until now. (An execute
        // applied at once gets its text before it is queued, and counted then.)
        if (entry)
            pendingBytes += entry->text.size();
    }
}

void ThreadHandler::activateHead()
{
    while (!commands.empty() && !headActive) {
        Command& c = commands.front();
        headActive = true;
        if (c.closesAllCursors)
            closeAllCursors();
        else if (c.closesCursor && !cursors.isEmpty())
            closeCursor(c.stmtId);
        switch (c.kind) {
        case Command::Statement:
        case Command::Result:
            response.begin(capabilities);
            break;
        case Command::Fetch: {
            const auto it = cursors.constFind(c.stmtId);
            if (it != cursors.cend()) {
                response = it->reply;
            } else {
                response.begin(capabilities);
                response.state = MysqlResponse::Rows;
            }
            break;
        }
        case Command::Prepare:
            headSkip = PrepareNotAnswered;
            break;
        case Command::CloseCursor:
            // No reply: the next command is at the head now.
            pendingBytes -= c.text.size();
            commands.pop_front();
            headActive = false;
            break;
        default:
            break;
        }
    }
}

void ThreadHandler::pop()
{
    const Command& done = commands.front();
    pendingBytes -= done.text.size();
    const bool prepare = done.kind == Command::Prepare;
    const quint64 serial = done.serial;
    commands.pop_front();
    headActive = false;
    if (prepare) {
        preparesDone = serial;
        drainDeferred();
    }
    if (!commands.empty())
        activateHead();
    updateInFlight();
}

void ThreadHandler::closeCursor(quint32 id)
{
    if (cursors.isEmpty())
        return;
    const auto it = cursors.find(id);
    if (it == cursors.end())
        return;
    // The client closed the cursor before its last row: the statement ends with what it read.
    const OpenCursor cursor = std::move(*it);
    cursors.erase(it);
    finishQuery(cursor.statement, cursor.reply, cursor.lastMs);
}

void ThreadHandler::closeAllCursors()
{
    QList<quint32> ids = cursors.keys();
    std::sort(ids.begin(), ids.end(), [this](quint32 a, quint32 b) {
        return cursors.constFind(a)->statement.serial < cursors.constFind(b)->statement.serial;
    });
    for (const quint32 id : ids)
        closeCursor(id);
}

// ---------------------------------------------------------------------------------------------
// Replies

void ThreadHandler::processServerPacket(QByteArrayView head, quint64 payloadLength,
                                        quint64 wireBytes, double ms)
{
    if (!commandPhase) {
        loginPacket(head);
        return;
    }
    if (commands.empty() && !adoptUnfinishedRequest())
        return; // nothing asked: the server's last words before it closes, for instance
    Command& c = commands.front();
    if (c.kind != Command::Statement && c.kind != Command::Result) {
        otherReply(c, head, payloadLength, wireBytes, ms);
        return;
    }
    (void)statementReply(c, head, payloadLength, wireBytes, ms);
}

// The common case: a packet of the reply to a statement (or to a command whose reply has the
// same shape). True while that reply goes on; false once it has ended or left a cursor open,
// and the head of the queue has moved on.
Q_ALWAYS_INLINE bool ThreadHandler::statementReply(Command& c, QByteArrayView head,
                                                   quint64 payloadLength, quint64 wireBytes,
                                                   double ms)
{
    const MysqlResponse::State before = response.state;
    const bool done = response.consume(head, payloadLength, wireBytes);
    if (response.state == MysqlResponse::LocalInfile && before != MysqlResponse::LocalInfile)
        infileActive = true;
    if (done) {
        infileActive = false;
        if (c.kind == Command::Statement)
            finishQuery(c, response, restartMs + ms);
        pop();
        return false;
    }
    if (response.suspended && c.isExecute) {
        cursorOpened(c, restartMs + ms);
        return false;
    }
    return true;
}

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

void ThreadHandler::cursorOpened(const Command& c, double endMs)
{
    // The cursor stays open; its rows come with COM_STMT_FETCH replies.
    OpenCursor cursor {c, response, endMs};
    cursors.insert(cursor.statement.stmtId, std::move(cursor));
    pop();
}

void ThreadHandler::otherReply(Command& c, QByteArrayView head, quint64 payloadLength,
                               quint64 wireBytes, double ms)
{
    const quint8 first = head.isEmpty() ? 0 : quint8(head[0]);
    const double endMs = restartMs + ms;
    switch (c.kind) {
    case Command::Statement:
    case Command::Result:
        break; // processServerPacket() follows these
    case Command::Fetch: {
        const bool done = response.consume(head, payloadLength, wireBytes);
        if (!done && !response.suspended)
            break;
        const auto it = cursors.find(c.stmtId);
        if (it != cursors.end()) {
            if (done) {
                const OpenCursor cursor = std::move(*it);
                cursors.erase(it);
                finishQuery(cursor.statement, response, endMs);
            } else {
                it->reply = response;
                it->lastMs = endMs;
            }
        }
        pop();
        break;
    }
    case Command::Prepare:
        if (headSkip == PrepareNotAnswered) {
            headSkip = 0;
            prepared.pendingPrepare = c.text;
            prepared.server(head);
            if (first == ErrHeader && !isProgressReport(head)) {
                // The server refused the statement: it will never be executed, so the prepare
                // is the whole record of what the client asked, complete with its error.
                MysqlResponse refused;
                refused.begin(capabilities);
                (void)refused.consume(head, payloadLength, wireBytes);
                c.mode = modePrepared(true);
                finishQuery(c, refused, endMs);
            }
            ByteReader r(head);
            quint8 status = 0;
            quint32 id = 0;
            quint16 columns = 0;
            quint16 params = 0;
            quint8 filler = 0;
            quint16 warnings = 0;
            quint8 metadataFollows = 0;
            if (r.u8(status) && status == OkHeader && r.u32le(id) && r.u16le(columns)
                && r.u16le(params)) {
                // Parameter definitions, then column definitions, each list closed by an EOF
                // unless EOF packets are deprecated. With optional result-set metadata the byte
                // after the warning count says whether they are sent at all; a reply without
                // that byte sends them.
                const bool eofs = !(capabilities & ClientDeprecateEof);
                const bool definitions = !(capabilities & ClientOptionalResultsetMetadata)
                    || !(r.u8(filler) && r.u16le(warnings) && r.u8(metadataFollows))
                    || metadataFollows != 0;
                if (definitions)
                    headSkip = quint64(params) + columns + (eofs && params ? 1 : 0)
                        + (eofs && columns ? 1 : 0);
            }
        } else {
            --headSkip;
        }
        if (headSkip == 0)
            pop();
        break;
    case Command::OnePacket:
        if (!isProgressReport(head))
            pop();
        break;
    case Command::FieldList:
        if ((first == ErrHeader && !isProgressReport(head))
            || (first == EofHeader && payloadLength < MaxPiece))
            pop();
        break;
    case Command::ChangeUser:
        if (first == OkHeader || (first == ErrHeader && !isProgressReport(head))) {
            authExchange = false;
            pop();
        }
        break;
    case Command::InitDb:
        if (first == OkHeader) {
            // Records made so far belong to the previous database: hand them on first.
            const QString name = QString::fromUtf8(c.text);
            pop();
            emitPending();
            emit newDbName(name);
        } else if (!isProgressReport(head)) {
            pop();
        }
        break;
    case Command::CloseCursor:
        pop();
        break;
    }
}

void ThreadHandler::finishQuery(const Command& c, const MysqlResponse& reply, double endMs)
{
    StatementRecord record;
    record.finishedAt = finishTime();
    record.elapsedMs = qMax(0.0, endMs - c.startMs);
    record.sql = c.text;
    record.requestKb = c.requestKb;
    record.responseKb = float(double(reply.bytes) / 1024.0);
    record.rows = quint32(qMin(reply.rows, quint64(0xFFFFFFFF)));
    record.error = reply.error;
    record.sqlstate = reply.sqlState;
    record.mode = c.mode;
    record.errorMessage = reply.errorMessage;
    append(std::move(record));
}

void ThreadHandler::finishIncomplete(Command& c, MysqlResponse reply, double endMs,
                                     bool connectionLost)
{
    if (c.awaitingText) {
        // The prepare this execute waited for was never answered.
        c.text = QByteArray(MysqlPreparedStatements::Marker);
        c.mode = modePrepared(false);
    }
    if (connectionLost) {
        reply.error = true;
        reply.sqlState = QStringLiteral("08006");
    }
    c.mode += QLatin1String("-response-incomplete");
    finishQuery(c, reply, endMs);
}

void ThreadHandler::onDisconnectSession(QTime time, double ms)
{
    if (disconnected)
        return;
    disconnected = true;
    batchTimer->stop();
    if (!analysisStopped) {
        const double endMs = restartMs + ms;
        // Bytes of a server packet that never completed still belong to the reply.
        const quint64 partial = serverPacketBytes + quint64(serverBuffer.size());
        QList<OpenCursor> open = cursors.values();
        std::sort(open.begin(), open.end(), [](const OpenCursor& a, const OpenCursor& b) {
            return a.statement.serial < b.statement.serial;
        });
        const bool headFetch
            = headActive && !commands.empty() && commands.front().kind == Command::Fetch;
        for (OpenCursor& cursor : open) {
            MysqlResponse reply = cursor.reply;
            if (headFetch && cursor.statement.stmtId == commands.front().stmtId) {
                reply = response;
                reply.bytes += partial;
            }
            finishIncomplete(cursor.statement, reply, endMs, true);
        }
        cursors.clear();
        bool head = true;
        for (Command& c : commands) {
            if (c.kind == Command::Statement) {
                MysqlResponse reply;
                if (head && headActive) {
                    reply = response;
                    reply.bytes += partial;
                }
                finishIncomplete(c, reply, endMs, true);
            }
            head = false;
        }
        commands.clear();
    }
    analysisStopped = true;
    inFlight = false;
    emitPending();
    emit disconnectDb(time);
}

void ThreadHandler::stopAnalysis(CaptureStop reason, const QString& detail)
{
    if (analysisStopped)
        return;
    qCInfo(lcMysqlAnalysis, "analysis of a connection stopped: %s %s",
           captureStopToken(reason).data(), qUtf8Printable(detail));
    // What was asked before is still recorded, as waiting for a reply we can no longer read.
    const double endMs = nowMs();
    QList<OpenCursor> open = cursors.values();
    std::sort(open.begin(), open.end(), [](const OpenCursor& a, const OpenCursor& b) {
        return a.statement.serial < b.statement.serial;
    });
    for (OpenCursor& cursor : open)
        finishIncomplete(cursor.statement, cursor.reply, endMs, false);
    bool head = true;
    for (Command& c : commands) {
        if (c.kind == Command::Statement)
            finishIncomplete(c, head && headActive ? response : MysqlResponse(), endMs, false);
        head = false;
    }
    analysisStopped = true;
    stopReason = reason;
    cursors.clear();
    commands.clear();
    deferred.clear();
    deferredBytes = 0;
    pendingBytes = 0;
    headActive = false;
    inFlight = false;
    clientBuffer.clear();
    clientLongPacket.clear();
    serverBuffer.clear();
    serverPacketHead.clear();
    serverPacketBytes = 0;
    serverPacketPayload = 0;
    emit captureStopped(connectionStart, userName, dbName, reason);
}

// ---------------------------------------------------------------------------------------------
// Batches

Q_ALWAYS_INLINE void ThreadHandler::append(StatementRecord&& record)
{
    pendingQueries.emplace_back(std::move(record));
    if (started && !batchTimer->isActive())
        batchTimer->start();
}

void ThreadHandler::emitPending()
{
    if (pendingQueries.empty())
        return;
    // The batch becomes a list in one go; the vector keeps its room for the next batch.
    QList<StatementRecord> batch(std::make_move_iterator(pendingQueries.begin()),
                                 std::make_move_iterator(pendingQueries.end()));
    pendingQueries.clear();
    if (pendingQueries.capacity() > std::size_t(MaxKeptBatch))
        pendingQueries.shrink_to_fit();
    emit newQueries(std::move(batch));
}

void ThreadHandler::onTimeout()
{
    // The timer runs only while records wait, so idle connections cost nothing.
    if (pendingQueries.empty())
        batchTimer->stop();
    else
        emitPending();
}

Q_ALWAYS_INLINE const QDateTime& ThreadHandler::finishTime()
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms != finishTimeMs) {
        finishTimeMs = ms;
        finishTimeLocal = localClock.at(ms);
    }
    return finishTimeLocal;
}

Q_ALWAYS_INLINE double ThreadHandler::nowMs() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clockStart)
        .count();
}
