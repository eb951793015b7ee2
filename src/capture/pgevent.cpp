#include "capture/pgevent.h"

QString pgCaptureStopText(CaptureStop reason)
{
    switch (reason) {
    case CaptureStop::PgDirectTls:
        return QStringLiteral(
            "Direct TLS connection: traffic forwarded; SQL profiling unavailable");
    case CaptureStop::PgStartup:
        return QStringLiteral("Invalid or oversized PostgreSQL startup message");
    case CaptureStop::PgCancelRequest:
        return QStringLiteral("CancelRequest forwarded (separate cancellation connection)");
    case CaptureStop::PgProtocolVersion:
        return QStringLiteral("Unsupported PostgreSQL protocol version");
    case CaptureStop::PgStartupParameters:
        return QStringLiteral("Malformed PostgreSQL startup parameters");
    case CaptureStop::PgEncrypted:
        return QStringLiteral("Encrypted connection: traffic forwarded; SQL profiling unavailable");
    case CaptureStop::PgNegotiation:
        return QStringLiteral("Unexpected encryption negotiation response");
    case CaptureStop::PgMessage:
        return QStringLiteral("Invalid or oversized PostgreSQL message; observation stopped");
    case CaptureStop::PgUnsupported:
        return QStringLiteral("Unsupported frontend message; traffic still forwarded");
    case CaptureStop::PgQueueLimit:
        return QStringLiteral("PostgreSQL observation queue limit reached");
    case CaptureStop::PgMalformed:
        return QStringLiteral("Malformed frontend message; observation stopped");
    case CaptureStop::PgMetadataLimit:
        return QStringLiteral(
            "PostgreSQL observation metadata limit reached; traffic still forwarded");
    case CaptureStop::PgEncoding:
        return QStringLiteral("Prototype observes UTF8 sessions only; traffic still forwarded");
    case CaptureStop::PgIncomplete:
        return QStringLiteral("Connection closed with incomplete PostgreSQL operations");
    default:
        return QString();
    }
}
