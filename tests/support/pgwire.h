#pragma once

#include "capture/pgprotocol.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

// Byte builders for PostgreSQL frontend/backend protocol 3 messages, and recorded streams: the
// bytes of one connection as the relay saw them, in order, each piece tagged with its direction.
namespace PgWire {

using Params = QList<QPair<QByteArray, QByteArray>>;

// A regular message: type byte, length word (counting itself) and body. The char form is for
// bytes no client or server would send.
QByteArray message(PgProtocol::Frontend type, const QByteArray& body);
QByteArray message(PgProtocol::Backend type, const QByteArray& body);
QByteArray message(char type, const QByteArray& body);
QByteArray cstr(const QByteArray& text); // the text and its 0 terminator
QByteArray u16(quint16 value);
QByteArray u32(quint32 value);

// Startup phase (no type byte).
QByteArray startup(const Params& params, quint32 version = PgProtocol::ProtocolVersion3);
QByteArray sslRequest();
QByteArray gssEncRequest();
QByteArray cancelRequest(quint32 pid = 1234, quint32 key = 5678);

// Frontend.
QByteArray query(const QByteArray& sql);
QByteArray parse(const QByteArray& name, const QByteArray& sql, const QList<quint32>& types = {});
QByteArray bind(const QByteArray& portal, const QByteArray& statement,
                const QList<QByteArray>& params = {});
QByteArray describe(char target, const QByteArray& name); // TargetStatement or TargetPortal
QByteArray execute(const QByteArray& portal, quint32 maxRows = 0);
QByteArray close(char target, const QByteArray& name);
QByteArray syncMessage();
QByteArray flush();
QByteArray terminate();
QByteArray password(const QByteArray& text);
QByteArray copyData(const QByteArray& data);
QByteArray copyDone();
QByteArray copyFail(const QByteArray& why);
QByteArray functionCall(quint32 oid = 1598);

// Backend.
QByteArray authOk();
QByteArray authCleartext();
QByteArray parameterStatus(const QByteArray& name, const QByteArray& value);
QByteArray backendKeyData(quint32 pid = 1234, quint32 key = 5678);
QByteArray readyForQuery(char status = PgProtocol::StatusIdle);
QByteArray rowDescription(const QList<QByteArray>& columns);
QByteArray dataRow(const QList<QByteArray>& values);
QByteArray commandComplete(const QByteArray& tag);
QByteArray emptyQueryResponse();
QByteArray errorResponse(const QByteArray& sqlstate, const QByteArray& text = "failed",
                         const QByteArray& severity = "ERROR");
QByteArray noticeResponse(const QByteArray& text = "note");
QByteArray notification(quint32 pid, const QByteArray& channel, const QByteArray& payload);
QByteArray parseComplete();
QByteArray bindComplete();
QByteArray closeComplete();
QByteArray noData();
QByteArray portalSuspended();
QByteArray parameterDescription(const QList<quint32>& types);
QByteArray copyInResponse(quint16 columns = 1);
QByteArray copyOutResponse(quint16 columns = 1);

// A plain-text UTF-8 login as the server answers it: AuthenticationOk, the usual parameters,
// BackendKeyData and ReadyForQuery.
QByteArray loginOk(const QByteArray& encoding = "UTF8");
// A SELECT answer with `rows` one-column rows, without the closing ReadyForQuery.
QByteArray selectRows(int rows, const QByteArray& tag = "SELECT");

// One piece of a connection's bytes.
struct Piece
{
    bool client = true; // sent by the client (else by the server)
    QByteArray bytes;
};
using Stream = QList<Piece>;

// Recorded streams in tests/data/pg: each piece is one direction byte ('C' or 'S'), a 4-byte
// big-endian length and the bytes.
[[nodiscard]] bool readStream(const QString& path, Stream* stream, QString* error);
[[nodiscard]] bool writeStream(const QString& path, const Stream& stream, QString* error);

// The ways a stream is cut into chunks before it is fed: every way must give the same records.
enum class Cut { Whole, ByteByByte, AtOffset, Random };
// The chunks of the stream, cut in that way; `at` is the offset for AtOffset (in the whole
// stream) and the seed for Random. Pieces are never merged: direction changes stay cuts.
Stream cut(const Stream& stream, Cut how, quint64 at = 0);
qsizetype totalSize(const Stream& stream);

} // namespace PgWire

Q_DECLARE_METATYPE(PgWire::Piece)
