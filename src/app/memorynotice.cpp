#include "app/memorynotice.h"

#include "app/noticebar.h"
#include "look/displayunits.h"
#include "registry/mngrsessions.h"
#include "services/memorywatch.h"
#include "settings/languageengine.h"

namespace {

// Below this many seconds left the notice counts seconds, above it minutes.
constexpr qint64 kSecondsShownUpTo = 120;

} // namespace

MemoryNotice::MemoryNotice(NoticeBar* bar, const languageEngine& le, MemoryWatch* watch,
                           const MngrSessions* mngr, QObject* parent)
    : QObject(parent), bar(bar), le(le), watch(watch), mngr(mngr)
{
    if (!watch)
        return;
    // The watch sends these signals, so it is there while they run.
    connect(watch, &MemoryWatch::memoryLow, this,
            [this, watch] { say(watch->isKeeping() ? Says::Low : Says::NotKept); });
    connect(watch, &MemoryWatch::keepingChanged, this,
            [this](bool keep) { say(keep ? Says::KeptAgain : Says::NotKept); });
    connect(watch, &MemoryWatch::memoryRecovered, this, [this] {
        // That keeping resumed is said until the user closes it; everything else goes.
        if (says == Says::KeptAgain)
            return;
        says = Says::Nothing;
        this->bar->hide();
    });
    connect(watch, &MemoryWatch::memoryRead, this, &MemoryNotice::retranslate);
}

void MemoryNotice::say(Says what)
{
    says = what;
    bar->tell(text());
}

void MemoryNotice::retranslate()
{
    if (says != Says::Nothing && !bar->isHidden())
        bar->tell(text());
}

QString MemoryNotice::lowText(const MemoryWatch& watch) const
{
    const MemoryReading reading = watch.lastReading();
    const QString held = byteSizeText(reading.processBytes);
    const QString left = byteSizeText(reading.availableBytes);
    const QString total = byteSizeText(reading.totalBytes);
    const qint64 seconds = watch.secondsToStop();
    if (seconds < 0)
        return languageEngine::text(le.errorTexts, QStringLiteral("memory_low_str"))
            .arg(held, left, total);
    const QString time = seconds < kSecondsShownUpTo
        ? languageEngine::text(le.errorTexts, QStringLiteral("memory_seconds_str")).arg(seconds)
        : languageEngine::text(le.errorTexts, QStringLiteral("memory_minutes_str"))
              .arg(seconds / 60);
    return languageEngine::text(le.errorTexts, QStringLiteral("memory_low_rate_str"))
        .arg(held, left, total, time);
}

QString MemoryNotice::text() const
{
    const MemoryWatch* watch = this->watch.data();
    if (!watch)
        return {};
    const QString notKept = QString::number(mngr ? mngr->notKeptSinceStop() : 0);
    switch (says) {
    case Says::Nothing:
        return {};
    case Says::Low:
        return lowText(*watch);
    case Says::NotKept: {
        const MemoryReading reading = watch->lastReading();
        return languageEngine::text(le.errorTexts, QStringLiteral("memory_not_kept_str"))
            .arg(byteSizeText(reading.processBytes), byteSizeText(reading.availableBytes),
                 byteSizeText(reading.totalBytes), notKept);
    }
    case Says::KeptAgain: {
        QString text = languageEngine::text(le.errorTexts, QStringLiteral("memory_kept_again_str"))
                           .arg(notKept);
        if (watch->isLow())
            text += QLatin1Char('\n') + lowText(*watch);
        return text;
    }
    }
    return {};
}
