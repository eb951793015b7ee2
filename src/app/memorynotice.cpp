#include "app/memorynotice.h"

#include "app/noticebar.h"
#include "capture/threadhandover.h"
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
    : QObject(parent), bar(bar), le(le), watched(watch != nullptr), mngr(mngr)
{
    if (!watch)
        return;
    using threadhandover::connectHandedOver;
    connectHandedOver(watch, &MemoryWatch::memoryLow, this, [this](const MemoryReading& reading) {
        told.reading = reading;
        told.low = true;
        say(told.keeping ? Says::Low : Says::NotKept);
    });
    connectHandedOver(watch, &MemoryWatch::keepingChanged, this,
                      [this](bool keep, const MemoryReading& reading) {
                          told.reading = reading;
                          told.keeping = keep;
                          say(keep ? Says::KeptAgain : Says::NotKept);
                      });
    connectHandedOver(watch, &MemoryWatch::memoryRecovered, this,
                      [this](const MemoryReading& reading) {
                          told.reading = reading;
                          told.low = false;
                          // That keeping resumed is said until the user closes it; everything
                          // else goes.
                          if (says == Says::KeptAgain)
                              return;
                          says = Says::Nothing;
                          this->bar->hide();
                      });
    connectHandedOver(watch, &MemoryWatch::memoryRead, this,
                      [this](const MemoryReading& reading, qint64 secondsToStop) {
                          told.reading = reading;
                          told.secondsToStop = secondsToStop;
                          refresh();
                      });
}

void MemoryNotice::setSessionList(SessionList list)
{
    sessions = std::move(list);
}

void MemoryNotice::say(Says what)
{
    says = what;
    show();
}

void MemoryNotice::refresh()
{
    if (says != Says::Nothing && !bar->isHidden())
        show();
}

void MemoryNotice::show()
{
    const Advice now = advice();
    QList<NoticeBar::Action> actions;
    if (now == Advice::SaveAndClear && sessions.show)
        actions << NoticeBar::Action {
            languageEngine::text(le.errorTexts, QStringLiteral("show_sessions_btn")),
            QStringLiteral("noticeShowSessions"), sessions.show};
    if (now != Advice::Nothing && sessions.clear)
        actions << NoticeBar::Action {le.sessions(QStringLiteral("clear_all_btn")),
                                      QStringLiteral("noticeClearAll"), sessions.clear};
    bar->setActions(actions);
    bar->tell(text());
}

MemoryNotice::Advice MemoryNotice::advice() const
{
    const bool memoryShort
        = says == Says::Low || says == Says::NotKept || (says == Says::KeptAgain && told.low);
    if (!memoryShort || !sessions.canClear || !sessions.canClear())
        return Advice::Nothing;
    return sessions.canSave && sessions.canSave() ? Advice::SaveAndClear : Advice::Clear;
}

QString MemoryNotice::adviceText(Advice advice) const
{
    switch (advice) {
    case Advice::Nothing:
        return {};
    case Advice::Clear:
        return languageEngine::text(le.errorTexts, QStringLiteral("memory_clear_str"));
    case Advice::SaveAndClear:
        return languageEngine::text(le.errorTexts, QStringLiteral("memory_save_clear_str"));
    }
    return {};
}

QString MemoryNotice::lowText() const
{
    const MemoryReading& reading = told.reading;
    const QString held = byteSizeText(reading.processBytes);
    const QString left = byteSizeText(reading.availableBytes);
    const QString total = byteSizeText(reading.totalBytes);
    const qint64 seconds = told.secondsToStop;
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
    if (!watched)
        return {};
    const QString notKept = QString::number(mngr ? mngr->notKeptSinceStop() : 0);
    QString text;
    switch (says) {
    case Says::Nothing:
        return {};
    case Says::Low:
        text = lowText();
        break;
    case Says::NotKept: {
        const MemoryReading& reading = told.reading;
        text = languageEngine::text(le.errorTexts, QStringLiteral("memory_not_kept_str"))
                   .arg(byteSizeText(reading.processBytes), byteSizeText(reading.availableBytes),
                        byteSizeText(reading.totalBytes), notKept);
        break;
    }
    case Says::KeptAgain:
        text = languageEngine::text(le.errorTexts, QStringLiteral("memory_kept_again_str"))
                   .arg(notKept);
        if (told.low)
            text += QLatin1Char('\n') + lowText();
        break;
    }
    if (const QString advised = adviceText(advice()); !advised.isEmpty())
        text += QLatin1Char(' ') + advised;
    return text;
}
