#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Names of the MySQL/MariaDB client/server protocol's numbers: the one place they are written.
namespace MysqlProtocol {

// A packet's header: 3-byte little-endian payload length and a sequence byte.
constexpr qsizetype HeaderSize = 4;
// A compressed frame's header: compressed length (3), sequence (1), uncompressed length (3).
constexpr qsizetype CompressedHeaderSize = 7;
// A piece of this payload length means the packet continues in the next piece.
constexpr quint32 MaxPiece = 0xFFFFFF;

// The first byte of a command packet.
enum Command : quint8 {
    ComQuit = 0x01,
    ComInitDb = 0x02,
    ComQuery = 0x03,
    ComFieldList = 0x04,
    ComProcessInfo = 0x0A,
    ComChangeUser = 0x11,
    ComBinlogDump = 0x12,
    ComStmtPrepare = 0x16,
    ComStmtExecute = 0x17,
    ComStmtSendLongData = 0x18,
    ComStmtClose = 0x19,
    ComStmtReset = 0x1A,
    ComStmtFetch = 0x1C,
    ComBinlogDumpGtid = 0x1E,
    ComResetConnection = 0x1F,
    ComClone = 0x20,
    ComStmtBulkExecute = 0xFA,
};

// The first byte of a server packet.
constexpr quint8 OkHeader = 0x00;
constexpr quint8 GreetingProtocol10 = 0x0A;
constexpr quint8 LocalInfileHeader = 0xFB;
constexpr quint8 EofHeader = 0xFE;
constexpr quint8 ErrHeader = 0xFF;

// Capability flags: the lower 32 bits are both servers'; MariaDB sends bits 32-63 in the place of
// MySQL's reserved bytes when the peer clears ClientMysql.
constexpr quint64 ClientMysql = 0x1; // clear in a MariaDB peer that sends extended capabilities
constexpr quint64 ClientLongPassword = 0x1; // the same bit, as MySQL's older clients name it
constexpr quint64 ClientConnectWithDb = 0x8;
constexpr quint64 ClientCompress = 0x20;
constexpr quint64 ClientProtocol41 = 0x200;
constexpr quint64 ClientSsl = 0x800;
constexpr quint64 ClientTransactions = 0x2000;
constexpr quint64 ClientSecureConnection = 0x8000;
constexpr quint64 ClientMultiResults = 0x20000;
constexpr quint64 ClientPluginAuth = 0x80000;
constexpr quint64 ClientPluginAuthLenencData = 0x200000;
constexpr quint64 ClientDeprecateEof = 0x1000000;
constexpr quint64 ClientOptionalResultsetMetadata = 0x2000000;
constexpr quint64 ClientZstd = 0x4000000;
constexpr quint64 ClientQueryAttributes = 0x8000000;
constexpr quint64 MariadbClientCacheMetadata = quint64(1) << 36;

// MariaDB reports the progress of a long statement as an ERR packet with this error code.
constexpr quint16 ProgressReportCode = 0xFFFF;
[[nodiscard]] inline bool isProgressReport(QByteArrayView head)
{
    return head.size() >= 3 && quint8(head[0]) == ErrHeader
        && (quint16(quint8(head[1])) | quint16(quint8(head[2])) << 8) == ProgressReportCode;
}

// Server status flags of OK and EOF packets.
constexpr quint16 StatusMoreResults = 0x0008;
constexpr quint16 StatusCursorExists = 0x0040;
constexpr quint16 StatusLastRowSent = 0x0080;

// Column and parameter types of the binary protocol (the low byte of a parameter's type).
enum FieldType : quint8 {
    TypeDecimal = 0,
    TypeTiny = 1,
    TypeShort = 2,
    TypeLong = 3,
    TypeFloat = 4,
    TypeDouble = 5,
    TypeNull = 6,
    TypeTimestamp = 7,
    TypeLongLong = 8,
    TypeInt24 = 9,
    TypeDate = 10,
    TypeTime = 11,
    TypeDateTime = 12,
    TypeYear = 13,
    TypeNewDate = 14,
    TypeVarchar = 15,
    TypeBit = 16,
    TypeJson = 245,
    TypeNewDecimal = 246,
    TypeEnum = 247,
    TypeSet = 248,
    TypeTinyBlob = 249,
    TypeMediumBlob = 250,
    TypeLongBlob = 251,
    TypeBlob = 252,
    TypeVarString = 253,
    TypeString = 254,
    TypeGeometry = 255,
};
// The parameter type's flag byte: the value is unsigned.
constexpr quint16 UnsignedFlag = 0x8000;

} // namespace MysqlProtocol
