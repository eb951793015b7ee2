#include "capture/statementrecord.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<CaptureStop, QLatin1StringView>, 22> kTokens {{
    {CaptureStop::Tls, QLatin1StringView("mysql-tls")},
    {CaptureStop::LoginFailed, QLatin1StringView("mysql-login-failed")},
    {CaptureStop::Zstd, QLatin1StringView("mysql-zstd")},
    {CaptureStop::BadCompressedFrame, QLatin1StringView("mysql-compressed-frame")},
    {CaptureStop::UnreadableHandshake, QLatin1StringView("mysql-handshake")},
    {CaptureStop::OversizedLogin, QLatin1StringView("mysql-login-size")},
    {CaptureStop::Replication, QLatin1StringView("mysql-replication")},
    {CaptureStop::TooMuchAhead, QLatin1StringView("mysql-pipeline")},
    {CaptureStop::PgDirectTls, QLatin1StringView("pg-direct-tls")},
    {CaptureStop::PgStartup, QLatin1StringView("pg-startup")},
    {CaptureStop::PgCancelRequest, QLatin1StringView("pg-cancel-request")},
    {CaptureStop::PgProtocolVersion, QLatin1StringView("pg-protocol-version")},
    {CaptureStop::PgStartupParameters, QLatin1StringView("pg-startup-parameters")},
    {CaptureStop::PgEncrypted, QLatin1StringView("pg-encrypted")},
    {CaptureStop::PgNegotiation, QLatin1StringView("pg-negotiation")},
    {CaptureStop::PgMessage, QLatin1StringView("pg-message")},
    {CaptureStop::PgUnsupported, QLatin1StringView("pg-unsupported")},
    {CaptureStop::PgQueueLimit, QLatin1StringView("pg-queue-limit")},
    {CaptureStop::PgMalformed, QLatin1StringView("pg-malformed")},
    {CaptureStop::PgMetadataLimit, QLatin1StringView("pg-metadata-limit")},
    {CaptureStop::PgEncoding, QLatin1StringView("pg-encoding")},
    {CaptureStop::PgIncomplete, QLatin1StringView("pg-incomplete")},
}};

} // namespace

QLatin1StringView captureStopToken(CaptureStop reason)
{
    for (const auto& [stop, token] : kTokens) {
        if (stop == reason)
            return token;
    }
    return {};
}

CaptureStop captureStopFromToken(const QString& token)
{
    for (const auto& [stop, name] : kTokens) {
        if (token == name)
            return stop;
    }
    return CaptureStop::None;
}

QString captureStopKey(CaptureStop reason)
{
    QString key = QLatin1StringView("capture_stop_") + captureStopToken(reason);
    key.replace(QLatin1Char('-'), QLatin1Char('_'));
    return key;
}

QDateTime LocalClock::at(qint64 msecsSinceEpoch)
{
    const qint64 second
        = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    if (second != offsetSecond) {
        offsetSecond = second;
        utcOffsetSeconds = QDateTime::fromMSecsSinceEpoch(second * 1000).offsetFromUtc();
    }
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::OffsetFromUTC, utcOffsetSeconds);
}

QByteArray boundedErrorMessage(QByteArrayView text)
{
    if (text.size() <= kMaxErrorMessageBytes)
        return text.toByteArray();
    qsizetype end = kMaxErrorMessageBytes;
    // Back off the continuation bytes (10xxxxxx) of a sequence the cut would split, then its lead.
    while (end > 0 && (quint8(text[end]) & 0xC0) == 0x80)
        --end;
    return text.first(end).toByteArray();
}
