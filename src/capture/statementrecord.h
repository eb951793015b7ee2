#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <limits>

// One finished statement as a protocol reader saw it, on its way from the network thread to the
// session collector, which turns it into a Query. Both engines' readers produce it; it travels in
// batches through queued signals as a plain value.
struct StatementRecord
{
    // When the reply ended (or the statement was given up), at the local offset from UTC.
    QDateTime finishedAt;
    // From the first byte of the request to the end of the reply.
    double elapsedMs = 0;
    // The statement text as the client sent it, in the connection's character set.
    QByteArray sql;
    float requestKb = 0;
    float responseKb = 0;
    // Rows the reply carried; wider counts saturate.
    quint32 rows = 0;
    bool error = false;
    QString sqlstate;
    // How it was captured: "simple", "mysql-prepared", "simple-batch", "extended", ...
    QString mode;
    // The server's text of the error, in the connection's character set like `sql`; at most
    // kMaxErrorMessageBytes, empty when the statement did not fail or the server said nothing.
    QByteArray errorMessage;
};
Q_DECLARE_METATYPE(StatementRecord)

// The longest error text kept per statement. MySQL and MariaDB cut their messages at 512 bytes
// (MYSQL_ERRMSG_SIZE); a PostgreSQL primary message is one line. A longer text is cut at a UTF-8
// character boundary.
inline constexpr qsizetype kMaxErrorMessageBytes = 512;

// `text` cut to kMaxErrorMessageBytes, never inside a UTF-8 sequence.
[[nodiscard]] QByteArray boundedErrorMessage(QByteArrayView text);

// Finish times for records: the local time of a moment, as an offset from UTC. Local offsets
// change on whole seconds only, while asking the C library for local time re-reads the zone
// file's status each time (a file system call): the offset is asked once per second and the time
// built from it. One clock per thread.
class LocalClock
{
public:
    [[nodiscard]] QDateTime at(qint64 msecsSinceEpoch);
    [[nodiscard]] QDateTime now() { return at(QDateTime::currentMSecsSinceEpoch()); }

private:
    qint64 offsetSecond = std::numeric_limits<qint64>::min();
    int utcOffsetSeconds = 0;
};

// Why the analysis of a connection stopped for good while its bytes are still relayed. The text
// shown for a MySQL reason comes from the language files (captureStopKey); captureStopToken is the
// stable name a MySQL session stores and a PostgreSQL capture event carries as "reasonCode".
enum class CaptureStop : quint8 {
    None,
    Tls, // the client switched to TLS
    LoginFailed, // the login failed: nothing follows that could be analysed
    Zstd, // zstd compression
    BadCompressedFrame, // a compressed frame that does not inflate as announced
    UnreadableHandshake, // a handshake response that cannot be read
    OversizedLogin, // a login packet past the cap
    Replication, // a replication or clone stream
    TooMuchAhead, // too much sent ahead of the server's replies
    // PostgreSQL: what the observer could not follow.
    PgDirectTls, // TLS without a request first
    PgStartup, // an invalid or oversized startup packet
    PgCancelRequest, // the connection only carries a cancel request: never a session
    PgProtocolVersion, // a protocol other than 3
    PgStartupParameters, // malformed startup parameters
    PgEncrypted, // SSL or GSSAPI encryption accepted by the server
    PgNegotiation, // an unexpected answer to an encryption request
    PgMessage, // an invalid or oversized message
    PgUnsupported, // a frontend message it does not know
    PgQueueLimit, // too many requests awaiting their answers
    PgMalformed, // a malformed frontend message
    PgMetadataLimit, // too many names and texts remembered
    PgEncoding, // a client encoding other than UTF-8
    PgIncomplete, // closed with requests still unanswered
};
Q_DECLARE_METATYPE(CaptureStop)

// The stable name of a reason, as a session keeps it in captureStatus and the archive stores it;
// empty for None.
[[nodiscard]] QLatin1StringView captureStopToken(CaptureStop reason);
// The reason a stored name stands for; None for any other text.
[[nodiscard]] CaptureStop captureStopFromToken(const QString& token);
// The language-file key of a reason's text.
[[nodiscard]] QString captureStopKey(CaptureStop reason);
// Whether a stop leaves the connection unavailable to the profiler (a failed login does not: the
// session is shown as a failed login instead).
[[nodiscard]] constexpr bool makesUnavailable(CaptureStop reason)
{
    return reason != CaptureStop::None && reason != CaptureStop::LoginFailed;
}
