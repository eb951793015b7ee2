#include "sqlrun/profilestages.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace {

// The pages belong to the editor tab: their texts are translated in its context.
QString sqlTr(const char* text)
{
    return QCoreApplication::translate("SqlWidget", text);
}

// Durations in the pages are written with every digit a double holds.
constexpr int kTimePrecision = 15;

} // namespace

QString formatProfileTime(double seconds, ProfileTimeUnit unit, int precision)
{
    double scale = 1000000;
    QString suffix = QStringLiteral("\u00b5s");
    const auto use = [&](double s, const char* text) {
        scale = s;
        suffix = QLatin1String(text);
    };
    switch (unit) {
    case ProfileTimeUnit::Seconds:
        use(1, "s");
        break;
    case ProfileTimeUnit::Milliseconds:
        use(1000, "ms");
        break;
    case ProfileTimeUnit::Microseconds:
        break;
    case ProfileTimeUnit::Automatic:
        if (seconds >= 1.0)
            use(1, "s");
        else if (seconds >= 0.001)
            use(1000, "ms");
        break;
    }
    return QLocale().toString(seconds * scale, 'g', precision) + u' ' + suffix;
}

ProfileSummary summarizeProfile(const QList<ProfileStage>& stages)
{
    ProfileSummary summary;
    summary.stageCount = int(stages.size());
    int known = 0;
    for (int r = 0; r < summary.stageCount; ++r) {
        const std::optional<double>& d = stages.at(r).seconds;
        if (!d)
            continue;
        ++known;
        summary.total += *d;
        if (summary.longest < 0 || *d > summary.longestDuration) {
            summary.longest = r;
            summary.longestDuration = *d;
        }
    }
    summary.allKnown = known == summary.stageCount;
    summary.sharesKnown = summary.allKnown && summary.total > 0;
    summary.longestFirst.resize(summary.stageCount);
    std::iota(summary.longestFirst.begin(), summary.longestFirst.end(), 0);
    std::stable_sort(summary.longestFirst.begin(), summary.longestFirst.end(),
                     [&stages](int a, int b) {
                         const std::optional<double>& da = stages.at(a).seconds;
                         const std::optional<double>& db = stages.at(b).seconds;
                         if (da.has_value() != db.has_value())
                             return da.has_value();
                         return da.value_or(0) > db.value_or(0);
                     });
    return summary;
}

QString profilePlaceholder()
{
    return QString(QChar(0x2014));
}

ProfileSummaryTexts profileSummaryTexts(const QList<ProfileStage>& stages,
                                        const ProfileSummary& summary, ProfileTimeUnit unit)
{
    ProfileSummaryTexts texts {profilePlaceholder(), QLocale().toString(summary.stageCount),
                               profilePlaceholder(), profilePlaceholder()};
    if (summary.allKnown && summary.longest >= 0) {
        texts.totalDuration = formatProfileTime(summary.total, unit, kTimePrecision);
        texts.longestStage = stages.at(summary.longest).name;
        texts.longestDuration = formatProfileTime(summary.longestDuration, unit, kTimePrecision);
    }
    return texts;
}

QString profileShareText(double seconds, double total)
{
    return sqlTr("%1%").arg(QLocale().toString(seconds / total * 100, 'f', 2));
}

QList<ProfileStageRow> profileStageRows(const QList<ProfileStage>& stages,
                                        const ProfileSummary& summary, bool showAll,
                                        bool executionOrder, ProfileTimeUnit unit)
{
    const int limit = !showAll && summary.stageCount > kProfileShownStages ? kProfileShownStages
                                                                           : summary.stageCount;
    QList<int> shown = summary.longestFirst.mid(0, limit);
    if (executionOrder)
        std::sort(shown.begin(), shown.end());
    QList<ProfileStageRow> rows;
    rows.reserve(shown.size());
    for (int stage : shown) {
        const std::optional<double>& d = stages.at(stage).seconds;
        ProfileStageRow row;
        row.stage = stage;
        row.name = stages.at(stage).name;
        const double seconds = d.value_or(0);
        row.shareFraction = summary.sharesKnown ? seconds / summary.total : 0;
        row.duration = d ? formatProfileTime(seconds, unit, kTimePrecision) : profilePlaceholder();
        row.share
            = summary.sharesKnown ? profileShareText(seconds, summary.total) : profilePlaceholder();
        row.toolTip = d ? sqlTr("%1 · %2").arg(row.duration, row.share) : profilePlaceholder();
        rows.append(row);
    }
    return rows;
}

ProfileStageDetailsTexts profileStageDetails(const ProfileStage& stage, const QString& share,
                                             int position, int stageCount, ProfileTimeUnit unit)
{
    ProfileStageDetailsTexts texts;
    texts.status = stage.name;
    texts.duration = stage.seconds ? formatProfileTime(*stage.seconds, unit, kTimePrecision)
                                   : profilePlaceholder();
    texts.share = share;
    texts.position
        = sqlTr("%1 of %2").arg(QLocale().toString(position + 1), QLocale().toString(stageCount));
    // The one stage whose name hides what it does: MySQL counts reading, processing and sending
    // rows under it.
    if (stage.name.compare(QLatin1String("Sending data"), Qt::CaseInsensitive) == 0)
        texts.description = sqlTr("The server processes and returns rows during this "
                                  "stage. The name can cover work inside the server.");
    return texts;
}

ProfileTimeline profileTimeline(const QList<ProfileStage>& stages)
{
    ProfileTimeline timeline;
    bool allValid = true;
    for (const ProfileStage& stage : stages) {
        allValid = allValid && stage.seconds.has_value();
        timeline.total += stage.seconds.value_or(0);
    }
    timeline.timeScale = allValid && timeline.total > 0;
    for (int r = 0; r < int(stages.size()); ++r)
        timeline.listTexts.append(
            sqlTr("%1. %2").arg(QLocale().toString(r + 1), stages.at(r).name));
    if (!timeline.timeScale)
        return timeline;
    double before = 0;
    for (int r = 0; r < int(stages.size()); ++r) {
        const double d = stages.at(r).seconds.value_or(0);
        if (d != 0)
            timeline.blocks.append({r, before, d, r % 2 == 0});
        before += d;
    }
    return timeline;
}

namespace {

// The unit the timeline writes all its values in: Automatic takes the one that suits the total.
ProfileTimeUnit timelineUnit(double total, ProfileTimeUnit unit)
{
    if (unit != ProfileTimeUnit::Automatic)
        return unit;
    if (total >= 1)
        return ProfileTimeUnit::Seconds;
    return total >= 0.001 ? ProfileTimeUnit::Milliseconds : ProfileTimeUnit::Microseconds;
}

} // namespace

QStringList profileTimelineTicks(double total, ProfileTimeUnit unit)
{
    const ProfileTimeUnit shown = timelineUnit(total, unit);
    const double factor = shown == ProfileTimeUnit::Seconds
        ? 1
        : (shown == ProfileTimeUnit::Milliseconds ? 1000 : 1000000);
    const QString suffix = shown == ProfileTimeUnit::Seconds
        ? QStringLiteral("s")
        : (shown == ProfileTimeUnit::Milliseconds ? QStringLiteral("ms") : QStringLiteral("µs"));
    QStringList ticks;
    for (int k = 0; k <= 4; ++k)
        ticks.append(QLocale().toString(k * total * 0.25 * factor, 'g', 5) + QLatin1Char(' ')
                     + suffix);
    return ticks;
}

QString profileBlockToolTip(const ProfileTimeline& timeline, const QList<ProfileStage>& stages,
                            int stage, ProfileTimeUnit unit)
{
    const double d = stages.at(stage).seconds.value_or(0);
    return sqlTr("%1\n%2 · %3%")
        .arg(timeline.listTexts.at(stage),
             formatProfileTime(d, timelineUnit(timeline.total, unit), kTimePrecision),
             QLocale().toString(d / timeline.total * 100, 'f', 2));
}

QString profileSelectionStyle(bool lightWindow)
{
    return QStringLiteral("selection-background-color: %1; selection-color: white;")
        .arg(lightWindow ? QStringLiteral("#b2293c") : QStringLiteral("#a53643"));
}

QString profileBlockColour(bool lightWindow, bool firstColour)
{
    if (firstColour)
        return lightWindow ? QStringLiteral("#bc3649") : QStringLiteral("#db5968");
    return lightWindow ? QStringLiteral("#e47b87") : QStringLiteral("#a53b4a");
}
