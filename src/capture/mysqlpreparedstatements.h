#pragma once

#include "capture/bytereader.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QVarLengthArray>

// The prepared statements of one MySQL/MariaDB connection: the text and parameter count of each
// statement the server prepared, the commands that change them, and for every COM_STMT_EXECUTE
// the statement text rebuilt with each `?` replaced by an SQL literal of the bound value. When
// the text cannot be rebuilt faithfully the result says so in the text and the execute is
// reported incomplete. Texts stay bytes in the connection's character set.
class MysqlPreparedStatements
{
public:
    struct Statement
    {
        QByteArray sql;
        qint32 paramCount = 0;
        // Where the placeholders of `sql` lie, found once when it is prepared: at most
        // paramCount + 1 of them (4 bytes each, at most 16 MiB over MaxStatements), enough to
        // tell whether the text has exactly paramCount.
        QList<qint32> placeholders;
        QList<quint16> types; // bit 15: unsigned; low byte: the type code
        QMap<qint32, QByteArray> longData;
        qint64 longDataSize = 0;
        bool longDataOverflow = false;
        // Registered past the connection's budget for statement texts: executes are incomplete.
        bool textDropped = false;
    };
    using Reader = ByteReader;
    using LiteralBuffer = QVarLengthArray<char, 256>;

    // Caps that keep one connection's bookkeeping bounded whatever the client sends.
    // More statements than any sane client keeps open at once (the server's own default
    // max_prepared_stmt_count is per server, not per connection).
    static constexpr qsizetype MaxStatements = 1024;
    // The most placeholders we rebuild a text for; the protocol allows 65535.
    static constexpr qint32 MaxParams = 4096;
    // Long data kept per statement: larger values are not shown in a statement's text anyway.
    static constexpr qint64 MaxLongDataPerStatement = 1048576;
    // Long data kept over all statements of a connection (1024 statements x 1 MiB would be 1 GiB).
    static constexpr qint64 MaxLongDataPerConnection = 16 * 1048576;
    // Statement texts kept over all statements of a connection.
    static constexpr qint64 MaxPreparedTextPerConnection = 64 * 1048576;

    // MariaDB's statement id meaning "the statement prepared last" (execute-direct).
    static constexpr quint32 LastPreparedId = 0xFFFFFFFF;

    static constexpr char Marker[] = "/* Prepared statement parameters unavailable */";

    // One client command payload (command byte first, long packets already joined). Sets
    // `startsStatement` for COM_STMT_EXECUTE and `complete` false when its text could not be
    // rebuilt; returns the text to record for an execute, else an empty array.
    QByteArray client(QByteArrayView payload, bool& startsStatement, bool& complete);
    // The first bytes of the server packet answering a COM_STMT_PREPARE (the caller passes
    // exactly that packet); registers the statement when it is a prepare-OK.
    void server(QByteArrayView packet);

    // Decodes the next binary value of `type` as an SQL literal; the reader fails on bad input.
    static QByteArray parameter(Reader& reader, quint16 type);
    static QByteArray hexLiteral(QByteArrayView bytes);
    // The text of a COM_QUERY (the payload after its command byte): with query attributes
    // negotiated, the attribute block in front of it is skipped. False when that block is
    // malformed; `text` is then everything after the command byte.
    [[nodiscard]] static bool queryText(QByteArrayView afterCommand, quint64 negotiated,
                                        QByteArrayView& text);

    // Resolves MariaDB's "last prepared" id.
    [[nodiscard]] quint32 resolve(quint32 id) const
    {
        return id == LastPreparedId && hasLastPrepared ? lastPrepared : id;
    }
    void clear();

    // By id. A connection prepares a few statements and executes them often: a map costs one
    // small node per statement and finds one in a few steps, where a hash would allocate its
    // table at the first prepare and hash every id. At the cap the lowest id (the server
    // numbers them in order: the oldest) gives way.
    QMap<quint32, Statement> statements;
    QByteArray pendingPrepare;
    // The connection's negotiated capabilities: query attributes change the execute layout.
    quint64 capabilities = 0;
    quint32 lastPrepared = 0;
    bool hasLastPrepared = false;
    qint64 preparedTextBytes = 0;
    qint64 longDataBytes = 0;

private:
    // Where an execute's literals are written before they go into its text; kept between
    // executes so that decoding allocates nothing.
    LiteralBuffer literals;

    QByteArray execute(Reader& r, bool& complete);
    void remove(QMap<quint32, Statement>::iterator it);
    void dropLongData(Statement& st);
};
