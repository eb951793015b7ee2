#include "capture/mysqlresponse.h"

#include "capture/mysqlprotocol.h"

#include "capture/bytereader.h"

namespace {

using namespace MysqlProtocol;

// The longest payload an EOF packet has (header, warnings, status and, in the 4.1 protocol, no
// more); anything longer starting with 0xFE is a row or, without EOF packets, an OK packet.
constexpr quint64 MaxEofPayload = 8;
// Past this a packet starting with 0xFE can only be a row whose first column is a string of
// 16 MiB or more (its length prefix is 0xFE and eight bytes).
constexpr quint64 MaxTerminatorPayload = 0xFFFFFE;
// A result-set header of 3 to 6 bytes starting with 0x00 is, with optional metadata, a
// metadata-follows byte of 0 and a column count; an OK packet is never that short then.
constexpr quint64 MaxOptionalMetadataHeader = 6;

} // namespace

bool MysqlResponse::consume(QByteArrayView packet, quint64 payloadLength, quint64 wireBytes)
{
    if (state == Done)
        return false;
    suspended = false;
    bytes += wireBytes;
    if (packet.isEmpty())
        return false;
    const auto first = quint8(packet[0]);

    if (first == ErrHeader)
        return errorPacket(packet);

    switch (state) {
    case AwaitFirst:
    case LocalInfile: {
        const bool optionalMetadata = capabilities & ClientOptionalResultsetMetadata;
        qsizetype countAt = 0;
        bool metadata = true;
        if (first == OkHeader && payloadLength > 2) {
            if (payloadLength > MaxOptionalMetadataHeader || !optionalMetadata)
                return terminator(packet);
            countAt = 1;
            metadata = false;
        } else if (first == LocalInfileHeader) {
            state = LocalInfile;
            return false;
        } else if (optionalMetadata) {
            countAt = 1;
            metadata = first != 0;
        }
        ByteReader r(packet);
        quint64 count = 0;
        if (!r.skip(quint64(countAt)) || !r.lenenc(count) || count == 0)
            return false;
        if (capabilities & MariadbClientCacheMetadata) {
            quint8 follows = 0;
            if (!r.u8(follows))
                return false;
            metadata = follows != 0;
        }
        remaining = count;
        if (metadata)
            state = ColumnDefinitions;
        else
            state = (capabilities & ClientDeprecateEof) ? Rows : ColumnsEof;
        return false;
    }
    case ColumnDefinitions:
        if (--remaining == 0)
            state = (capabilities & ClientDeprecateEof) ? Rows : ColumnsEof;
        return false;
    case ColumnsEof:
        state = Rows;
        if (first == EofHeader && payloadLength <= MaxEofPayload) {
            // An execute that opens a cursor ends its reply here: the EOF after the column
            // definitions carries "cursor exists", and the rows follow COM_STMT_FETCH.
            ByteReader r(packet);
            quint16 status = 0;
            if ((capabilities & ClientProtocol41) && r.skip(3) && r.u16le(status)
                && (status & (StatusCursorExists | StatusLastRowSent)) == StatusCursorExists)
                suspended = true;
            return false;
        }
        [[fallthrough]];
    case Rows:
        if (first == EofHeader && payloadLength <= MaxTerminatorPayload)
            return terminator(packet);
        ++rows;
        return false;
    case Done:
        break;
    }
    return false;
}

bool MysqlResponse::errorPacket(QByteArrayView packet)
{
    if (packet.size() <= 2) {
        error = true;
        state = Done;
        return true;
    }
    // MariaDB's progress report, sent while a long statement runs, is not the reply's end.
    if (isProgressReport(packet))
        return false;
    error = true;
    // 0xFF, the error code (2 bytes), with the 4.1 protocol '#' and the SQLSTATE (5 bytes), then
    // the message up to the packet's end.
    qsizetype message = 3;
    if (packet.size() > 8 && packet[3] == '#') {
        sqlState = QString::fromLatin1(packet.sliced(4, 5));
        message = 9;
    }
    errorMessage = boundedErrorMessage(packet.sliced(message));
    state = Done;
    return true;
}

bool MysqlResponse::terminator(QByteArrayView packet)
{
    ByteReader r(packet);
    quint16 status = 0;
    if (quint8(packet[0]) == EofHeader && !(capabilities & ClientDeprecateEof)) {
        if (!(capabilities & ClientProtocol41)) {
            state = Done;
            return true;
        }
        // header, warning count, status flags
        if (packet.size() <= 4 || !r.skip(3) || !r.u16le(status))
            return false;
        return afterStatus(status);
    }
    quint64 affectedRows = 0;
    quint64 lastInsertId = 0;
    if (packet.size() <= 1 || !r.skip(1) || !r.lenenc(affectedRows) || !r.lenenc(lastInsertId))
        return false;
    if (!(capabilities & (ClientProtocol41 | ClientTransactions))) {
        state = Done;
        return true;
    }
    if (!r.u16le(status))
        return false;
    return afterStatus(status);
}

bool MysqlResponse::afterStatus(quint16 status)
{
    if ((status & (StatusCursorExists | StatusLastRowSent)) == StatusCursorExists) {
        state = Rows;
        suspended = true;
        return false;
    }
    if (status & StatusMoreResults) {
        state = AwaitFirst;
        return false;
    }
    state = Done;
    return true;
}
