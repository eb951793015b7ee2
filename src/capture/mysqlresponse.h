#pragma once

#include "capture/statementrecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Follows the server's reply to one statement from its packets alone: where the reply ends,
// whether it failed (and with which SQLSTATE and message), how many rows it carried and how many
// bytes it took. Column values are never decoded and no packet is kept; only the first bytes of
// each packet are looked at, so a caller may hand over just the first 64 bytes of any packet, and
// of an ERR packet the first ErrorPacketHead bytes, which hold all of its message.
// A plain value: the analyser keeps a copy per open cursor.
class MysqlResponse
{
public:
    // An ERR packet: header, error code, '#' and the SQLSTATE, then the message; one byte past
    // the longest message kept tells boundedErrorMessage where a cut falls inside a character.
    static constexpr qsizetype ErrorPacketHead = 9 + kMaxErrorMessageBytes + 1;

    enum State : quint8 {
        AwaitFirst, // OK, ERR, LOCAL INFILE request or column count
        ColumnDefinitions, // `remaining` column definitions follow
        ColumnsEof, // the EOF after the column definitions
        Rows, // rows until an EOF or OK packet
        LocalInfile, // the client sends a file; the final OK or ERR is awaited
        Done, // complete, or never begun
    };

    // Starts tracking a new statement.
    void begin(quint64 negotiated)
    {
        bytes = 0;
        rows = 0;
        error = false;
        sqlState.clear();
        errorMessage.clear();
        state = AwaitFirst;
        capabilities = negotiated;
        remaining = 0;
        suspended = false;
    }

    // Feeds one server packet: `packet` is its payload or the payload's first bytes,
    // `payloadLength` the whole payload's length (the sum of its pieces for a packet sent in
    // 16 MiB pieces), `wireBytes` what it took on the wire with every 4-byte header. Returns true
    // exactly once per statement, on the packet that completes the reply.
    [[nodiscard]] bool consume(QByteArrayView packet, quint64 payloadLength, quint64 wireBytes);

    // The packet most replies are made of is a row in the middle of a result: while inRows(),
    // a packet isPlainRow() accepts is one more row, and the caller may count a run of them
    // with addRows() exactly as consume() would count them one by one. Any other packet goes
    // to consume(): only a first byte of 0xFE or 0xFF can end a result or fail the reply.
    [[nodiscard]] bool inRows() const { return state == Rows; }
    [[nodiscard]] static bool isPlainRow(QByteArrayView packet)
    {
        return !packet.isEmpty() && quint8(packet[0]) < 0xFE;
    }
    // `count` (at least one) such rows, `wireBytes` with their headers.
    void addRows(quint64 count, quint64 wireBytes)
    {
        suspended = false;
        bytes += wireBytes;
        rows += count;
    }

    quint64 bytes = 0;
    quint64 rows = 0;
    bool error = false;
    QString sqlState;
    // The ERR packet's message, in the connection's character set; see boundedErrorMessage.
    QByteArray errorMessage;
    State state = Done;
    quint64 capabilities = 0;
    quint64 remaining = 0;
    // The reply paused on an open cursor: the packet just consumed ended this part of the reply,
    // and further rows come only as replies to COM_STMT_FETCH. Cleared by the next consume.
    bool suspended = false;

private:
    // An ERR packet (or MariaDB's progress report, which looks like one); kept out of consume()
    // so that the common packets take a short path.
    Q_NEVER_INLINE bool errorPacket(QByteArrayView packet);
    // A packet that may end a result (EOF, or OK): true when the whole reply is complete,
    // otherwise the state moves to where the reply continues.
    [[nodiscard]] bool terminator(QByteArrayView packet);
    // Applies the status flags of an EOF or OK packet that ends a result.
    [[nodiscard]] bool afterStatus(quint16 status);
};
