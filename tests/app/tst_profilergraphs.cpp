#include "app/graphstatistics.h"
#include "app/plottermoved.h"
#include "app/profilergraphs.h"
#include "settings/languageengine.h"

#include <QTest>

class tst_ProfilerGraphs : public QObject
{
    Q_OBJECT

    languageEngine* le = nullptr;

    static QList<double> values(const GraphStatistics* card)
    {
        QList<double> out;
        for (const auto& s : card->samples)
            out.append(s.value);
        return out;
    }

private slots:
    void initTestCase()
    {
        le = new languageEngine(nullptr, this);
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
    }

    void cardsTickWithoutProfiling()
    {
        ProfilerGraphs graphs(le);
        QCOMPARE(graphs.profilerActivityGraph->title,
                 le->flow(QStringLiteral("stat_schedule_str")));
        QCOMPARE(graphs.profilerActivityGraph->seriesNames.at(4),
                 le->flow(QStringLiteral("stat_shedule_other_str")));
        // Before anything is captured the cards still move: live sessions and zero rates.
        graphs.updateProfilerGraphs(0, 0, 0, 0);
        graphs.updateProfilerGraphs(2, 0, 0, 0);
        QCOMPARE(values(graphs.graphProfConnect), (QList<double> {0, 2}));
        QCOMPARE(values(graphs.graphProfQueries), (QList<double> {0, 0}));
    }

    void perSecondDifferences()
    {
        ProfilerGraphs graphs(le);
        graphs.updateProfilerGraphs(1, 100, 1000.0, 10.0);
        graphs.updateProfilerGraphs(1, 115, 1120.5, 13.25);
        QCOMPARE(graphs.graphProfQueries->samples.last().value, 15.0);
        QCOMPARE(graphs.graphProfUpload->samples.last().value, 120.5);
        QCOMPARE(graphs.graphProfDownload->samples.last().value, 3.25);
        QCOMPARE(graphs.graphProfUpload->unitText(), QStringLiteral("KB/s"));
    }

    // A total that went down (cleared without resetTotals, or a counter restart) must not show
    // as a negative or wrapped-around rate; the next tick counts from the new total.
    void totalsGoingDownPushNoPoint()
    {
        ProfilerGraphs graphs(le);
        graphs.updateProfilerGraphs(0, 500, 50.0, 5.0);
        graphs.updateProfilerGraphs(0, 3, 1.0, 0.5);
        QCOMPARE(values(graphs.graphProfQueries), (QList<double> {500}));
        QCOMPARE(values(graphs.graphProfUpload), (QList<double> {50}));
        QCOMPARE(values(graphs.graphProfDownload), (QList<double> {5}));
        QCOMPARE(graphs.graphProfConnect->samples.size(), 2);
        graphs.updateProfilerGraphs(0, 10, 2.0, 0.75);
        QCOMPARE(graphs.graphProfQueries->samples.last().value, 7.0);
        QCOMPARE(graphs.graphProfDownload->samples.last().value, 0.25);
        graphs.resetTotals();
        graphs.updateProfilerGraphs(0, 4, 0, 0);
        QCOMPARE(graphs.graphProfQueries->samples.last().value, 4.0);
    }

    void activityOnlyWhileCapturing()
    {
        ProfilerGraphs graphs(le);
        graphs.updateProfilerActivity({1, 1, 0, 0, 0, 0});
        QCOMPARE(graphs.profilerActivityGraph->samples.size(), 0);
        graphs.setCapturing(true);
        graphs.updateProfilerActivity({1, 1, 0, 0, 0});
        QCOMPARE(graphs.profilerActivityGraph->samples.size(), 0);
        graphs.updateProfilerActivity({3, 1, 1, 1, 0, 0});
        QCOMPARE(graphs.profilerActivityGraph->samples.size(), 1);
    }
};

QTEST_MAIN(tst_ProfilerGraphs)
#include "tst_profilergraphs.moc"
