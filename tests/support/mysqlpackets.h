#pragma once

#include <QByteArray>
#include <QList>

#include "capture/mysqlprotocol.h"

// Byte builders for MySQL/MariaDB wire packets, for tests that feed the protocol analyser bytes
// no client library would let us send. Payload builders return a payload; `packet` frames it.
namespace MysqlPackets {

// Capability flags, commands and headers by their protocol names.
using namespace MysqlProtocol;
constexpr quint64 MariadbCacheMetadata = MariadbClientCacheMetadata;
// What a 4.1 client typically negotiates (no EOF deprecation).
constexpr quint64 Modern = ClientLongPassword | ClientProtocol41 | ClientTransactions
    | ClientSecureConnection | ClientMultiResults | ClientPluginAuth;

QByteArray u16(quint16 v);
QByteArray u24(quint32 v);
QByteArray u32(quint32 v);
QByteArray u64(quint64 v);
QByteArray lenenc(quint64 v);
QByteArray lenencString(const QByteArray& s);

// 4-byte header (payload length, sequence id) and payload. A payload of 0xFFFFFF bytes or more
// is split into the protocol's pieces.
QByteArray packet(const QByteArray& payload, quint8 seq = 0);
// A compressed-protocol frame holding `plain` (one or more packets), zlib-compressed unless
// `store` is set.
QByteArray compressedFrame(const QByteArray& plain, bool store = false, quint8 seq = 0);

QByteArray ok(quint64 affected = 0, quint64 insertId = 0, quint16 status = 0x0002,
              quint16 warnings = 0, bool eofHeader = false);
QByteArray err(quint16 code, const QByteArray& sqlState, const QByteArray& message);
QByteArray eof(quint16 status = 0x0002, quint16 warnings = 0);
QByteArray columnDefinition(const QByteArray& name);
QByteArray textRow(const QList<QByteArray>& values);

// A whole text result set: count, definitions, [EOF], rows, EOF or OK(0xFE).
QList<QByteArray> resultSet(int columns, int rows, quint64 capabilities, quint16 status = 0x0002);

QByteArray greeting(quint64 serverCapabilities,
                    const QByteArray& version = QByteArrayLiteral("10.11.6-MariaDB"));
QByteArray handshakeResponse(quint64 capabilities, const QByteArray& user, const QByteArray& db,
                             quint8 charset = 45, const QByteArray& auth = QByteArray(20, 'a'));
QByteArray sslRequest(quint64 capabilities);

QByteArray comQuery(const QByteArray& sql);
QByteArray comInitDb(const QByteArray& db);
QByteArray comPing();
QByteArray comPrepare(const QByteArray& sql);
QByteArray prepareOk(quint32 id, quint16 columns, quint16 params);
QByteArray comClose(quint32 id);
QByteArray comReset(quint32 id);
QByteArray comFetch(quint32 id, quint32 rows);
QByteArray comLongData(quint32 id, quint16 param, const QByteArray& chunk);

// One bound value of an execute.
struct Param
{
    quint16 type = 0;
    QByteArray value; // binary form, without the type
    bool isNull = false;
};
// COM_STMT_EXECUTE binding `params` (new-params-bound 1 unless `bind` is false).
QByteArray comExecute(quint32 id, const QList<Param>& params, bool bind = true, quint8 flags = 0);

} // namespace MysqlPackets
