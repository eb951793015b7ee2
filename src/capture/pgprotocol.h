#pragma once

#include <QtGlobal>

// Names of the PostgreSQL frontend/backend protocol's (version 3) numbers: the one place they are
// written.
//
// After the startup phase every message is a type byte, a 4-byte big-endian length that counts
// itself and the body, then the body. The same letter stands for different messages in the two
// directions ('D' is Describe from the client and DataRow from the server, 'C' Close and
// CommandComplete), so each direction has a type of its own.
namespace PgProtocol {

// What the client (frontend) sends after its startup packet.
enum class Frontend : char {
    Bind = 'B',
    Close = 'C',
    CopyData = 'd',
    CopyDone = 'c',
    CopyFail = 'f',
    Describe = 'D',
    Execute = 'E',
    Flush = 'H',
    FunctionCall = 'F',
    // The password message and the SASL and GSSAPI responses share one type byte.
    PasswordMessage = 'p',
    Parse = 'P',
    Query = 'Q',
    Sync = 'S',
    Terminate = 'X',
};

// What the server (backend) sends.
enum class Backend : char {
    Authentication = 'R',
    BackendKeyData = 'K',
    BindComplete = '2',
    CloseComplete = '3',
    CommandComplete = 'C',
    CopyBothResponse = 'W',
    CopyData = 'd',
    CopyDone = 'c',
    CopyInResponse = 'G',
    CopyOutResponse = 'H',
    DataRow = 'D',
    EmptyQueryResponse = 'I',
    ErrorResponse = 'E',
    FunctionCallResponse = 'V',
    NegotiateProtocolVersion = 'v',
    NoData = 'n',
    NoticeResponse = 'N',
    NotificationResponse = 'A',
    ParameterDescription = 't',
    ParameterStatus = 'S',
    ParseComplete = '1',
    PortalSuspended = 's',
    ReadyForQuery = 'Z',
    RowDescription = 'T',
};

// A regular message's header: the type byte and the length word.
constexpr qsizetype HeaderSize = 5;

// A startup-phase packet has no type byte: a length word that counts itself, then a code. A
// regular startup carries the protocol version there (major in the upper 16 bits, minor in the
// lower); the special requests carry 1234 in the upper 16 bits and their number in the lower.
constexpr quint32 ProtocolMajor = 3;
constexpr quint32 ProtocolVersion3 = ProtocolMajor << 16; // 3.0
constexpr quint32 requestCode(quint32 request)
{
    return quint32(1234) << 16 | request;
}
constexpr quint32 CancelRequestCode = requestCode(5678);
constexpr quint32 SslRequestCode = requestCode(5679);
constexpr quint32 GssEncRequestCode = requestCode(5680);

// The server answers an SSLRequest or a GSSENCRequest with one unframed byte: it goes on with
// SSL ('S') or GSSAPI ('G') encryption, or refuses ('N') and the client goes on in plain text.
constexpr char SslAccepted = 'S';
constexpr char GssAccepted = 'G';
constexpr char EncryptionRefused = 'N';
// The first byte of a TLS handshake record: a client that starts TLS without asking first.
constexpr char TlsHandshakeRecord = 0x16;

// What a Describe or a Close names: a prepared statement or a portal.
constexpr char TargetStatement = 'S';
constexpr char TargetPortal = 'P';

// The transaction status a ReadyForQuery carries: idle, in a transaction block, in a failed one.
constexpr char StatusIdle = 'I';
constexpr char StatusInTransaction = 'T';
constexpr char StatusFailed = 'E';

// Field types of an ErrorResponse or NoticeResponse body: fields are a type byte and a
// 0-terminated value; a 0 type byte ends the list.
constexpr char FieldSeverity = 'S'; // localized
constexpr char FieldSeverityName = 'V'; // never localized
constexpr char FieldSqlState = 'C';
constexpr char FieldMessage = 'M';

} // namespace PgProtocol
