#pragma once

#include <QList>
#include <QWidget>

class GraphStatistics;
class languageEngine;
class PlotterMoved;

// What the proxy itself captured, as it moves: the activity graph of the captured statements by
// type (while profiling) and four cards ticked once a second whether or not profiling runs: open
// capture connections and the per-second differences of the window totals.
class ProfilerGraphs : public QWidget
{
    Q_OBJECT

public:
    // The language engine is required: the graph's title comes from its "flow_view" group.
    explicit ProfilerGraphs(languageEngine* engine, QWidget* parent = nullptr);

    void setCapturing(bool on);
    // The totals were cleared with the session list: the next tick starts from zero.
    void resetTotals();

    PlotterMoved* profilerActivityGraph = nullptr;
    GraphStatistics* graphProfConnect = nullptr;
    GraphStatistics* graphProfQueries = nullptr;
    GraphStatistics* graphProfUpload = nullptr;
    GraphStatistics* graphProfDownload = nullptr;

public slots:
    // Six rates a second from the proxy; any other length is dropped, as is anything while
    // profiling is off.
    void updateProfilerActivity(const QList<double>& values);
    // One tick of the cards from the window totals: statements, response KiB and request KiB
    // since the last clear. A total that went down pushes no point (never a negative rate).
    void updateProfilerGraphs(qsizetype liveSessions, quint64 windowQueries,
                              double windowReceivedKb, double windowSentKb);

private:
    bool capturing = false;
    // Window totals at the previous tick: statements, response KiB, request KiB.
    quint64 previousQueries = 0;
    double previousReceivedKb = 0;
    double previousSentKb = 0;
};
