#include "look/displayunits.h"

#include <QLocale>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace {

constexpr quint64 kSecondsPerDay = 86400;
// Past this a KiB count is beyond any size a 64-bit byte count holds.
constexpr double kMaxKib = 9.0e15;

} // namespace

QString byteSizeText(qint64 bytes, int decimals, const QLocale& locale)
{
    return locale.formattedDataSize(std::max<qint64>(bytes, 0), decimals,
                                    QLocale::DataSizeIecFormat);
}

QString kibSizeText(double kib, int decimals, const QLocale& locale)
{
    // NaN compares false, so it stays 0 like a negative size.
    const double clamped = kib > 0 ? std::min(kib, kMaxKib) : 0.0;
    return byteSizeText(qint64(std::llround(clamped * 1024.0)), decimals, locale);
}

QString kibPerSecondUnit()
{
    return QStringLiteral("KiB/s");
}

QString uptimeText(quint64 seconds)
{
    const int rest = int(seconds % kSecondsPerDay);
    return QString::number(seconds / kSecondsPerDay) + QLatin1String("d ")
        + QTime(0, 0).addSecs(rest).toString(QStringLiteral("hh:mm:ss"));
}
