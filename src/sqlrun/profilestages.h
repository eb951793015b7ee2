#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the Overview and Timeline pages of a MySQL/MariaDB statement profile show, decided from
// the stages the server listed (SHOW PROFILE); the pages are built from these results and read
// nothing back from their widgets. Texts are those of the editor tab's translation context.

// The unit a profile's stage durations are written in; the value is the index of the profile tab's
// unit selector.
enum class ProfileTimeUnit { Automatic = 0, Seconds = 1, Milliseconds = 2, Microseconds = 3 };

// A duration in seconds written in a unit with its suffix ("s", "ms", "µs"), in the default locale
// with precision significant digits; Automatic picks the unit from the size of the value.
[[nodiscard]] QString formatProfileTime(double seconds, ProfileTimeUnit unit, int precision);

// One stage as the server listed it: its status text and its duration in seconds, absent when
// the server's value is not a number.
struct ProfileStage
{
    QString name;
    std::optional<double> seconds;
};

// The figures of a whole profile, computed once.
struct ProfileSummary
{
    int stageCount = 0;
    // Every stage has a duration.
    bool allKnown = false;
    // Shares of the total can be given: every duration known and the total above 0.
    bool sharesKnown = false;
    // The sum of the known durations.
    double total = 0;
    // The first stage with the longest known duration; -1 when no duration is known.
    int longest = -1;
    double longestDuration = 0;
    // Stage positions, known durations longest first (equal ones in execution order), then the
    // stages without a duration in execution order.
    QList<int> longestFirst;
};

[[nodiscard]] ProfileSummary summarizeProfile(const QList<ProfileStage>& stages);

// How many stages the overview lists until "Show all stages" is checked.
inline constexpr int kProfileShownStages = 10;

// The placeholder shown for a value that is not known.
[[nodiscard]] QString profilePlaceholder();

// The overview's summary values: "Total Duration", "Stages", "Longest Stage" and "Longest
// Duration"; the placeholder where a duration is not known.
struct ProfileSummaryTexts
{
    QString totalDuration;
    QString stages;
    QString longestStage;
    QString longestDuration;
};

[[nodiscard]] ProfileSummaryTexts profileSummaryTexts(const QList<ProfileStage>& stages,
                                                      const ProfileSummary& summary,
                                                      ProfileTimeUnit unit);

// One row of the overview's stage table.
struct ProfileStageRow
{
    int stage = 0; // the stage's position in the profile
    QString name;
    QString duration; // the duration text, or the placeholder
    QString share; // "12.50%", or the placeholder
    double shareFraction = 0; // the bar drawn in the duration cell, 0 to 1
    QString toolTip; // of every cell of the row
};

// The rows the overview lists: the kProfileShownStages longest unless showAll, longest first or
// in execution order.
[[nodiscard]] QList<ProfileStageRow> profileStageRows(const QList<ProfileStage>& stages,
                                                      const ProfileSummary& summary, bool showAll,
                                                      bool executionOrder, ProfileTimeUnit unit);

// The stage details box of both pages.
struct ProfileStageDetailsTexts
{
    QString status;
    QString duration;
    QString share;
    QString position; // "3 of 12"
    // Shown only for "Sending data" (any letter case); empty otherwise.
    QString description;
};

[[nodiscard]] ProfileStageDetailsTexts profileStageDetails(const ProfileStage& stage,
                                                           const QString& share, int position,
                                                           int stageCount, ProfileTimeUnit unit);

// A stage's share of the total as the pages write it ("12.50%").
[[nodiscard]] QString profileShareText(double seconds, double total);

// The Timeline page: the stage list, and the bar of blocks when a time scale exists.
struct ProfileTimeline
{
    // Every duration known and the total above 0; without it the page shows no bar.
    bool timeScale = false;
    double total = 0;
    // "1. starting", one per stage.
    QStringList listTexts;

    // One block per stage of non-zero duration; a bar as wide as the total holds them in order.
    struct Block
    {
        int stage = 0;
        double startSeconds = 0; // the durations of the stages before it
        double seconds = 0;
        bool firstColour = true; // colours alternate by stage position
    };
    QList<Block> blocks;
};

[[nodiscard]] ProfileTimeline profileTimeline(const QList<ProfileStage>& stages);

// The timeline's ticks, at 0, 1/4, 2/4, 3/4 and the whole of the total: one unit for all of them,
// Automatic choosing it from the total.
[[nodiscard]] QStringList profileTimelineTicks(double total, ProfileTimeUnit unit);

// A block's tooltip: its list text, duration and share.
[[nodiscard]] QString profileBlockToolTip(const ProfileTimeline& timeline,
                                          const QList<ProfileStage>& stages, int stage,
                                          ProfileTimeUnit unit);

// The colours of the pages on a light or a dark window: the stage lists' selection style sheet
// and the timeline's two alternating block colours (#rrggbb).
[[nodiscard]] QString profileSelectionStyle(bool lightWindow);
[[nodiscard]] QString profileBlockColour(bool lightWindow, bool firstColour);
