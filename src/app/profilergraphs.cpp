#include "app/profilergraphs.h"

#include "app/graphstatistics.h"
#include "app/plottermoved.h"
#include "settings/languageengine.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

ProfilerGraphs::ProfilerGraphs(languageEngine* lang, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("profilerGraphs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("frame_4"));
    frame->setMaximumHeight(160);
    frame->setFrameShape(QFrame::NoFrame);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    profilerActivityGraph = new PlotterMoved(frame);
    profilerActivityGraph->setObjectName(QStringLiteral("profilerActivityGraph"));
    profilerActivityGraph->setMaxY(20);
    profilerActivityGraph->setLabelsGraph(lang->flow(QStringLiteral("stat_schedule_str")),
                                          lang->flow(QStringLiteral("stat_shedule_other_str")));
    frameLayout->addWidget(profilerActivityGraph);
    layout->addWidget(frame);

    auto* cards = new QGroupBox;
    cards->setObjectName(QStringLiteral("groupBox_2"));
    auto* grid = new QGridLayout(cards);
    grid->setHorizontalSpacing(12);
    const auto card = [&](const char* name, GraphStatistics::Metric metric, int row, int col) {
        auto* c = new GraphStatistics;
        c->setObjectName(QLatin1String(name));
        c->setMetric(metric);
        c->setMinimumHeight(88);
        grid->addWidget(c, row, col);
        return c;
    };
    graphProfConnect = card("graphProfConnect", GraphStatistics::connections, 0, 0);
    graphProfQueries = card("graphProfQueries", GraphStatistics::queries, 0, 1);
    graphProfUpload = card("graphProfUpload", GraphStatistics::upload, 1, 0);
    graphProfDownload = card("graphProfDownload", GraphStatistics::download, 1, 1);
    graphProfConnect->setHeader(lang->statistics(QStringLiteral("connections_graph_str")));
    graphProfQueries->setHeader(lang->statistics(QStringLiteral("queries_graph_str")));
    graphProfUpload->setHeader(lang->statistics(QStringLiteral("upload_graph_str")));
    graphProfDownload->setHeader(lang->statistics(QStringLiteral("download_graph_str")));
    graphProfQueries->setUnit(QStringLiteral("queries/s"));
    graphProfUpload->setUnit(QStringLiteral("Kb/s"));
    graphProfDownload->setUnit(QStringLiteral("Kb/s"));
    layout->addWidget(cards);
}

void ProfilerGraphs::setCapturing(bool on)
{
    capturing = on;
}

void ProfilerGraphs::resetTotals()
{
    previousQueries = 0;
    previousReceivedKb = 0;
    previousSentKb = 0;
}

void ProfilerGraphs::updateProfilerActivity(const QList<double>& values)
{
    if (capturing && values.size() == PlotterMoved::kValueCount)
        profilerActivityGraph->addValues(values);
}

void ProfilerGraphs::updateProfilerGraphs(qsizetype liveSessions, quint64 windowQueries,
                                          double windowReceivedKb, double windowSentKb)
{
    graphProfConnect->addPoint(static_cast<double>(liveSessions));
    if (windowQueries >= previousQueries)
        graphProfQueries->addPoint(static_cast<double>(windowQueries - previousQueries));
    if (windowReceivedKb >= previousReceivedKb)
        graphProfUpload->addPoint(windowReceivedKb - previousReceivedKb);
    if (windowSentKb >= previousSentKb)
        graphProfDownload->addPoint(windowSentKb - previousSentKb);
    previousQueries = windowQueries;
    previousReceivedKb = windowReceivedKb;
    previousSentKb = windowSentKb;
}
