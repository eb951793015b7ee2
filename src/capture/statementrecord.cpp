#include "capture/statementrecord.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<CaptureStop, QLatin1StringView>, 8> kTokens {{
    {CaptureStop::Tls, QLatin1StringView("mysql-tls")},
    {CaptureStop::LoginFailed, QLatin1StringView("mysql-login-failed")},
    {CaptureStop::Zstd, QLatin1StringView("mysql-zstd")},
    {CaptureStop::BadCompressedFrame, QLatin1StringView("mysql-compressed-frame")},
    {CaptureStop::UnreadableHandshake, QLatin1StringView("mysql-handshake")},
    {CaptureStop::OversizedLogin, QLatin1StringView("mysql-login-size")},
    {CaptureStop::Replication, QLatin1StringView("mysql-replication")},
    {CaptureStop::TooMuchAhead, QLatin1StringView("mysql-pipeline")},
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
