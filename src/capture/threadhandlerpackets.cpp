#include "capture/threadhandler.h"

#include "capture/bytereader.h"
#include "capture/threadhandlerparts.h"
#include "sessions/capturedtext.h"

// Packets: the compressed protocol's frames inflated, server packets cut and their pieces
// followed, client packets cut and joined from their 16 MiB pieces, and packets passed over
// (authentication data, a LOCAL INFILE file, a packet past the cap).

using namespace MysqlProtocol;
using namespace ThreadHandlerParts;

namespace {

quint32 pieceLength(QByteArrayView header)
{
    ByteReader r(header);
    quint32 length = 0;
    (void)r.u24le(length);
    return length;
}

} // namespace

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
            if (why == ClientDrop::Oversized) {
                // Its statement is recorded with its first piece as its text: the server
                // refuses it, and the text of a packet past the cap cannot be held whole.
                clientDropHead = std::exchange(clientLongPacket, QByteArray());
                clientDropBytes = quint64(qMax(clientDropHead.size() - HeaderSize, 0));
                if (clientDropHead.size() > HeaderSize + qsizetype(MaxPiece)) {
                    // In place: the rest of the allocation goes back to the system.
                    clientDropHead.truncate(HeaderSize + qsizetype(MaxPiece));
                    clientDropHead.squeeze();
                    returnFreedMemory();
                }
            }
        }
        if (clientDrop == ClientDrop::Oversized || refusedSerial != 0)
            clientDropBytes += length;
        clientSkipLength = length;
        clientSkipRemaining = length;
        clientSkipping = length > 0;
        if (!clientSkipping)
            clientDropDone(length);
    };

    // A packet of 16 MiB or more is sent in pieces: one not whole in this chunk is streamed.
    const auto joinsLongPacket
        = [this](quint32 length) { return !clientLongPacket.isEmpty() || length == MaxPiece; };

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
        if (clientLongStreaming) {
            const auto n = qsizetype(qMin(clientLongRemaining, quint64(data.size())));
            appendToLongPacket(data.first(n));
            clientLongRemaining -= quint64(n);
            data = data.sliced(n);
            if (clientLongRemaining == 0) {
                clientLongStreaming = false;
                longPieceDone(clientLongPieceLength);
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
            if (joinsLongPacket(length)) {
                startLongPiece(data.first(HeaderSize), length);
                data = data.sliced(HeaderSize);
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
            if (joinsLongPacket(length)) {
                startLongPiece(clientBuffer, length);
                clientBuffer.resize(0);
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
    if (refusedSerial != 0) {
        refusedPacketEnded();
        return;
    }
    if (why != ClientDrop::Oversized)
        return;
    if (!commandPhase) {
        stopAnalysis(CaptureStop::OversizedLogin);
        return;
    }
    oversizedCommand();
    clientDropBytes = 0;
}

void ThreadHandler::oversizedCommand()
{
    QByteArray head = std::exchange(clientDropHead, QByteArray());
    // A first piece past the cap was never held (only where the cap is below 16 MiB): its
    // command is not known, so neither is its reply's shape.
    if (head.size() <= HeaderSize)
        return;
    // Too long to analyse, but its reply still has to be matched to it; its text is taken from
    // the head without a copy (ownedText).
    joinedPacket = &head;
    command(QByteArrayView(head).sliced(HeaderSize), true, clientDropBytes);
    joinedPacket = nullptr;
}

void ThreadHandler::refusedPacketEnded()
{
    if (refusedSerial == 0)
        return;
    // The payload less its command byte, as for every request.
    const float kb = float(clientDropBytes - 1) * (1.0f / 1024.0f);
    for (Command& c : commands) {
        if (c.serial == refusedSerial)
            c.requestKb = kb;
    }
    if (refusedRecord >= 0 && refusedRecord < qsizetype(pendingQueries.size()))
        pendingQueries[std::size_t(refusedRecord)].requestKb = kb;
    refusedSerial = 0;
    refusedRecord = -1;
    clientDropBytes = 0;
    if (started && !pendingQueries.empty() && !batchTimer->isActive())
        batchTimer->start();
}

// A reply while the client is still sending a packet of 16 MiB pieces: the server has refused it
// (one past its own packet limit) without reading the rest, and closes after its error. That
// error is the packet's reply, so the request is taken as far as its whole pieces came (a piece
// under way is left out) and the rest of the packet is passed over. False when no such packet is
// under way.
bool ThreadHandler::adoptUnfinishedRequest()
{
    // The request's size counts the whole packet, also the part that comes after this reply.
    // Called with no command queued before: the one queued since is the packet's.
    const auto refused = [this] {
        for (const Command& c : commands)
            refusedSerial = c.serial;
        if (refusedSerial == 0)
            clientDropBytes = 0;
    };
    // Whole pieces count: inside the first one nothing is held yet.
    if (clientLongStreaming && clientLongPieceStart > HeaderSize) {
        // Inside a piece: the request as far as its whole pieces, the rest of this one skipped.
        QByteArray held = std::exchange(clientLongPacket, QByteArray());
        held.truncate(clientLongPieceStart);
        clientLongStreaming = false;
        clientDrop = ClientDrop::Ignore;
        clientDropBytes = quint64(clientLongPieceStart - HeaderSize) + clientLongPieceLength;
        clientSkipLength = clientLongPieceLength;
        clientSkipRemaining = clientLongRemaining;
        clientSkipping = true;
        clientDropContinues = false;
        processClientPacket(QByteArrayView(held).sliced(HeaderSize));
        refused();
        return !commands.empty();
    }
    if (!clientLongPacket.isEmpty() && !clientLongStreaming) {
        const QByteArray held = std::exchange(clientLongPacket, QByteArray());
        clientDrop = ClientDrop::Ignore;
        clientDropBytes = quint64(held.size() - HeaderSize);
        if (clientBuffer.size() >= HeaderSize) {
            // Inside a piece: skip what is left of it.
            const quint32 length = pieceLength(clientBuffer);
            clientDropBytes += length;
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
        refused();
        return !commands.empty();
    }
    if (clientDrop == ClientDrop::Oversized && (clientSkipping || clientDropContinues)) {
        // Past our own cap: its end would queue the command; queue it now instead.
        clientDrop = ClientDrop::Ignore;
        oversizedCommand();
        refused();
        return !commands.empty();
    }
    return false;
}

Q_ALWAYS_INLINE void ThreadHandler::clientPieceDone(QByteArrayView piece)
{
    const qsizetype length = piece.size() - HeaderSize;
    if (!clientLongPacket.isEmpty()) {
        appendToLongPacket(piece.sliced(HeaderSize));
        longPieceDone(quint32(length));
        return;
    }
    if (length == qsizetype(MaxPiece)) {
        appendToLongPacket(piece);
        return;
    }
    processClientPacket(piece.sliced(HeaderSize));
}

void ThreadHandler::startLongPiece(QByteArrayView header, quint32 length)
{
    // The joined packet: the first piece's header, then every piece's payload.
    if (clientLongPacket.isEmpty())
        appendToLongPacket(header);
    clientLongPieceStart = clientLongPacket.size();
    clientLongPieceLength = length;
    clientLongRemaining = length;
    clientLongStreaming = length > 0;
    if (!clientLongStreaming)
        longPieceDone(length);
}

void ThreadHandler::appendToLongPacket(QByteArrayView bytes)
{
    const qsizetype needed = clientLongPacket.size() + bytes.size();
    if (needed > clientLongPacket.capacity()) {
        // Room for a whole piece at a time, then doubled: grown by reallocation (a large block is
        // remapped or extended, not copied, where the allocator can), and what a moved block
        // leaves behind goes back to the system at once. Growing by append would hold the old and
        // the new copy of a packet of hundreds of MiB at once, and freed blocks of the heap would
        // stay resident as the packet grows.
        const qsizetype piece = HeaderSize + qsizetype(MaxPiece);
        clientLongPacket.reserve(qMax(needed, qMax(piece, 2 * clientLongPacket.capacity())));
        returnFreedMemory();
    }
    clientLongPacket.append(bytes);
}

void ThreadHandler::longPieceDone(quint32 length)
{
    if (length == MaxPiece)
        return; // more pieces follow
    // Its statement text is taken from the joined packet without a copy (ownedText).
    QByteArray whole = std::exchange(clientLongPacket, QByteArray());
    joinedPacket = &whole;
    processClientPacket(QByteArrayView(whole).sliced(HeaderSize));
    joinedPacket = nullptr;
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
