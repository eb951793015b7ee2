// What the profile pages show for a list of stages: summary figures, table rows, details, the
// timeline's blocks and ticks, each decided without a widget.
#include "sqlrun/profilestages.h"

#include <QLocale>
#include <QTest>

namespace {

using Stages = QList<ProfileStage>;

// Stages named "s0", "s1", ... with the given durations in seconds; a negative one is unknown.
Stages stages(const QList<double>& seconds)
{
    Stages out;
    for (int i = 0; i < int(seconds.size()); ++i)
        out.append({QStringLiteral("s%1").arg(i),
                    seconds.at(i) < 0 ? std::nullopt : std::optional<double>(seconds.at(i))});
    return out;
}

const QString dash = QString(QChar(0x2014));

} // namespace

Q_DECLARE_METATYPE(ProfileStage)
Q_DECLARE_METATYPE(ProfileTimeUnit)

class tst_ProfileStages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void formatting_data();
    void formatting();
    void summary_data();
    void summary();
    void summaryTexts_data();
    void summaryTexts();
    void rows_data();
    void rows();
    void rowTexts();
    void details_data();
    void details();
    void timeline_data();
    void timeline();
    void ticks_data();
    void ticks();
    void blockToolTip();
    void colours_data();
    void colours();
};

void tst_ProfileStages::formatting_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<ProfileTimeUnit>("unit");
    QTest::addColumn<QString>("text");
    QTest::newRow("auto seconds at 1") << 1.0 << ProfileTimeUnit::Automatic << "1 s";
    QTest::newRow("auto ms below 1") << 0.5 << ProfileTimeUnit::Automatic << "500 ms";
    QTest::newRow("auto ms at 0.001") << 0.001 << ProfileTimeUnit::Automatic << "1 ms";
    QTest::newRow("auto µs below 0.001")
        << 0.0005 << ProfileTimeUnit::Automatic << QStringLiteral("500 µs");
    QTest::newRow("fixed seconds") << 0.25 << ProfileTimeUnit::Seconds << "0.25 s";
    QTest::newRow("fixed ms") << 2.0 << ProfileTimeUnit::Milliseconds << "2000 ms";
    QTest::newRow("fixed µs") << 0.5 << ProfileTimeUnit::Microseconds
                              << QStringLiteral("500000 µs");
}

void tst_ProfileStages::formatting()
{
    QFETCH(double, seconds);
    QFETCH(ProfileTimeUnit, unit);
    QFETCH(QString, text);
    QCOMPARE(formatProfileTime(seconds, unit, 15), text);
}

void tst_ProfileStages::summary_data()
{
    QTest::addColumn<Stages>("input");
    QTest::addColumn<bool>("allKnown");
    QTest::addColumn<bool>("sharesKnown");
    QTest::addColumn<double>("total");
    QTest::addColumn<int>("longest");
    QTest::addColumn<QList<int>>("longestFirst");
    QTest::newRow("none") << Stages() << true << false << 0.0 << -1 << QList<int>();
    QTest::newRow("all known") << stages({0.25, 0.5, 0.125}) << true << true << 0.875 << 1
                               << QList<int> {1, 0, 2};
    QTest::newRow("ties keep execution order")
        << stages({0.25, 0.5, 0.5, 0.25}) << true << true << 1.5 << 1 << QList<int> {1, 2, 0, 3};
    QTest::newRow("unknown last") << stages({-1, 0.5, -1, 0.25}) << false << false << 0.75 << 1
                                  << QList<int> {1, 3, 0, 2};
    QTest::newRow("all zero") << stages({0, 0}) << true << false << 0.0 << 0 << QList<int> {0, 1};
    QTest::newRow("none known") << stages({-1, -1}) << false << false << 0.0 << -1
                                << QList<int> {0, 1};
}

void tst_ProfileStages::summary()
{
    QFETCH(Stages, input);
    QFETCH(bool, allKnown);
    QFETCH(bool, sharesKnown);
    QFETCH(double, total);
    QFETCH(int, longest);
    QFETCH(QList<int>, longestFirst);
    const ProfileSummary s = summarizeProfile(input);
    QCOMPARE(s.stageCount, int(input.size()));
    QCOMPARE(s.allKnown, allKnown);
    QCOMPARE(s.sharesKnown, sharesKnown);
    QCOMPARE(s.total, total);
    QCOMPARE(s.longest, longest);
    QCOMPARE(s.longestFirst, longestFirst);
}

void tst_ProfileStages::summaryTexts_data()
{
    QTest::addColumn<Stages>("input");
    QTest::addColumn<QStringList>("texts"); // total, stages, longest stage, longest duration
    QTest::newRow("known") << stages({0.25, 0.5}) << QStringList {"750 ms", "2", "s1", "500 ms"};
    QTest::newRow("one unknown") << stages({0.25, -1}) << QStringList {dash, "2", dash, dash};
}

void tst_ProfileStages::summaryTexts()
{
    QFETCH(Stages, input);
    QFETCH(QStringList, texts);
    const ProfileSummaryTexts t
        = profileSummaryTexts(input, summarizeProfile(input), ProfileTimeUnit::Automatic);
    QCOMPARE((QStringList {t.totalDuration, t.stages, t.longestStage, t.longestDuration}), texts);
}

void tst_ProfileStages::rows_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("showAll");
    QTest::addColumn<bool>("executionOrder");
    QTest::addColumn<QList<int>>("shown");
    // Stage i lasts i + 1 seconds: the longest first lists them backwards.
    QTest::newRow("at the limit") << 10 << false << false
                                  << QList<int> {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    QTest::newRow("one past the limit")
        << 11 << false << false << QList<int> {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    QTest::newRow("one past, all shown")
        << 11 << true << false << QList<int> {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    QTest::newRow("one past, execution order")
        << 11 << false << true << QList<int> {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QTest::newRow("few, execution order") << 3 << false << true << QList<int> {0, 1, 2};
}

void tst_ProfileStages::rows()
{
    QFETCH(int, count);
    QFETCH(bool, showAll);
    QFETCH(bool, executionOrder);
    QFETCH(QList<int>, shown);
    QList<double> seconds;
    for (int i = 0; i < count; ++i)
        seconds.append(i + 1);
    const Stages input = stages(seconds);
    QList<int> got;
    for (const ProfileStageRow& row : profileStageRows(input, summarizeProfile(input), showAll,
                                                       executionOrder, ProfileTimeUnit::Seconds))
        got.append(row.stage);
    QCOMPARE(got, shown);
}

void tst_ProfileStages::rowTexts()
{
    const Stages known = stages({0.375, 0.125});
    const auto rows = profileStageRows(known, summarizeProfile(known), false, false,
                                       ProfileTimeUnit::Milliseconds);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].name, QStringLiteral("s0"));
    QCOMPARE(rows[0].duration, QStringLiteral("375 ms"));
    QCOMPARE(rows[0].share, QStringLiteral("75.00%"));
    QCOMPARE(rows[0].shareFraction, 0.75);
    QCOMPARE(rows[0].toolTip, QStringLiteral("375 ms · 75.00%"));

    // Without every duration there are no shares; the unknown stage is a placeholder throughout.
    const Stages partly = stages({0.5, -1});
    const auto partRows = profileStageRows(partly, summarizeProfile(partly), false, false,
                                           ProfileTimeUnit::Automatic);
    QCOMPARE(partRows[0].share, dash);
    QCOMPARE(partRows[0].shareFraction, 0.0);
    QCOMPARE(partRows[0].toolTip, QStringLiteral("500 ms · ") + dash);
    QCOMPARE(partRows[1].stage, 1);
    QCOMPARE(partRows[1].duration, dash);
    QCOMPARE(partRows[1].toolTip, dash);
}

void tst_ProfileStages::details_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<bool>("described");
    QTest::newRow("plain") << "starting" << 0.002 << "2 ms" << false;
    QTest::newRow("unknown duration") << "starting" << -1.0 << dash << false;
    QTest::newRow("sending data") << "Sending data" << 1.5 << "1.5 s" << true;
    QTest::newRow("sending data, other case") << "SENDING DATA" << 1.5 << "1.5 s" << true;
    QTest::newRow("sending data, longer name")
        << "Sending data to client" << 1.5 << "1.5 s" << false;
}

void tst_ProfileStages::details()
{
    QFETCH(QString, name);
    QFETCH(double, seconds);
    QFETCH(QString, duration);
    QFETCH(bool, described);
    const ProfileStage stage {name, seconds < 0 ? std::nullopt : std::optional<double>(seconds)};
    const ProfileStageDetailsTexts t
        = profileStageDetails(stage, QStringLiteral("12.00%"), 2, 12, ProfileTimeUnit::Automatic);
    QCOMPARE(t.status, name);
    QCOMPARE(t.duration, duration);
    QCOMPARE(t.share, QStringLiteral("12.00%"));
    QCOMPARE(t.position, QStringLiteral("3 of 12"));
    QCOMPARE(!t.description.isEmpty(), described);
}

void tst_ProfileStages::timeline_data()
{
    QTest::addColumn<Stages>("input");
    QTest::addColumn<bool>("timeScale");
    // Per block: stage, start and duration in seconds, first colour.
    QTest::addColumn<QList<QList<double>>>("blocks");
    QTest::newRow("zero stage has no block")
        << stages({0.125, 0.0, 0.375}) << true
        << QList<QList<double>> {{0, 0, 0.125, 1}, {2, 0.125, 0.375, 1}};
    QTest::newRow("colours alternate by position")
        << stages({0.25, 0.25}) << true
        << QList<QList<double>> {{0, 0, 0.25, 1}, {1, 0.25, 0.25, 0}};
    QTest::newRow("all zero: no scale") << stages({0.0, 0.0}) << false << QList<QList<double>>();
    QTest::newRow("one unknown: no scale") << stages({0.25, -1}) << false << QList<QList<double>>();
}

void tst_ProfileStages::timeline()
{
    QFETCH(Stages, input);
    QFETCH(bool, timeScale);
    QFETCH(QList<QList<double>>, blocks);
    const ProfileTimeline t = profileTimeline(input);
    QCOMPARE(t.timeScale, timeScale);
    QCOMPARE(t.listTexts.size(), input.size());
    QCOMPARE(t.listTexts.first(), QStringLiteral("1. s0"));
    QList<QList<double>> got;
    for (const ProfileTimeline::Block& b : t.blocks)
        got.append({double(b.stage), b.startSeconds, b.seconds, b.firstColour ? 1.0 : 0.0});
    QCOMPARE(got, blocks);
}

void tst_ProfileStages::ticks_data()
{
    QTest::addColumn<double>("total");
    QTest::addColumn<ProfileTimeUnit>("unit");
    QTest::addColumn<QStringList>("ticks");
    QTest::newRow("auto ms") << 0.5 << ProfileTimeUnit::Automatic
                             << QStringList {"0 ms", "125 ms", "250 ms", "375 ms", "500 ms"};
    QTest::newRow("auto s at 1") << 1.0 << ProfileTimeUnit::Automatic
                                 << QStringList {"0 s", "0.25 s", "0.5 s", "0.75 s", "1 s"};
    QTest::newRow("auto µs") << 0.0004 << ProfileTimeUnit::Automatic
                             << QStringList {QStringLiteral("0 µs"), QStringLiteral("100 µs"),
                                             QStringLiteral("200 µs"), QStringLiteral("300 µs"),
                                             QStringLiteral("400 µs")};
    QTest::newRow("fixed s") << 0.5 << ProfileTimeUnit::Seconds
                             << QStringList {"0 s", "0.125 s", "0.25 s", "0.375 s", "0.5 s"};
}

void tst_ProfileStages::ticks()
{
    QFETCH(double, total);
    QFETCH(ProfileTimeUnit, unit);
    QFETCH(QStringList, ticks);
    QCOMPARE(profileTimelineTicks(total, unit), ticks);
}

// A block's duration is written in the ticks' unit, not in the unit its own size would pick.
void tst_ProfileStages::blockToolTip()
{
    const Stages input = stages({0.125, 1.875});
    const ProfileTimeline t = profileTimeline(input);
    QCOMPARE(profileBlockToolTip(t, input, 0, ProfileTimeUnit::Automatic),
             QStringLiteral("1. s0\n0.125 s · 6.25%"));
    QCOMPARE(profileBlockToolTip(t, input, 1, ProfileTimeUnit::Milliseconds),
             QStringLiteral("2. s1\n1875 ms · 93.75%"));
}

void tst_ProfileStages::colours_data()
{
    QTest::addColumn<bool>("light");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("light") << true << "#b2293c"
                           << "#bc3649"
                           << "#e47b87";
    QTest::newRow("dark") << false << "#a53643"
                          << "#db5968"
                          << "#a53b4a";
}

void tst_ProfileStages::colours()
{
    QFETCH(bool, light);
    QFETCH(QString, selection);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QCOMPARE(
        profileSelectionStyle(light),
        QStringLiteral("selection-background-color: %1; selection-color: white;").arg(selection));
    QCOMPARE(profileBlockColour(light, true), first);
    QCOMPARE(profileBlockColour(light, false), second);
}

QTEST_GUILESS_MAIN(tst_ProfileStages)
#include "tst_profilestages.moc"
