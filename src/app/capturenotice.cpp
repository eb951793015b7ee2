#include "app/capturenotice.h"

#include "capture/statementrecord.h"
#include "settings/languageengine.h"

namespace {

struct Texts
{
    QString heading;
    QString reason;
    QString advice;
};

Texts texts(const languageEngine& le, const QString& status)
{
    const CaptureStop stop = captureStopFromToken(status);
    if (stop != CaptureStop::None)
        return {le.profiles(QStringLiteral("mysql_capture_unavailable")),
                le.profiles(captureStopKey(stop)),
                le.profiles(QStringLiteral("mysql_capture_advice"))};
    return {le.profiles(QStringLiteral("pg_capture_unavailable")), status,
            le.profiles(QStringLiteral("pg_capture_advice"))};
}

} // namespace

QString captureNotice(const languageEngine& le, const QString& status)
{
    const Texts t = texts(le, status);
    return t.heading + QLatin1Char('\n') + t.reason + QLatin1Char('\n') + t.advice;
}

QString captureStatusTip(const languageEngine& le, const QString& status)
{
    const Texts t = texts(le, status);
    return t.heading + QLatin1Char('\n') + t.reason;
}
