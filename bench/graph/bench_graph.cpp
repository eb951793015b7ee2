// Times the activity graph's two repaint paths at the screen's device pixel ratio: a push of one
// sample followed by the repaint it causes (rebuilding the data layer of a full 512-sample graph),
// against a hover-only repaint (the cached layer and the hover line). Prints one line:
// "dpr=R push_paint_ms=N hover_ms=N hover_vs_full=R".
#include "app/plottermoved.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <QPaintEvent>

#include <cstdio>

namespace {
// Counts the paints, so a path that paints nothing cannot look fast.
class Counter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Wide enough for the largest sample buffer.
    constexpr int kWidth = 5200;
    constexpr int kRounds = 200;
    PlotterMoved graph;
    graph.resize(kWidth, 200);
    graph.setMaxY(20);
    graph.setLabelsGraph(QStringLiteral("Captured queries per second"), QStringLiteral("Other"));
    graph.show();
    const auto values = [](int i) {
        const double select = 5 + (i * 7) % 11;
        const double update = (i * 3) % 5;
        const double insert = (i * 5) % 4;
        const double del = i % 2;
        const double other = (i * 11) % 3;
        return QList<double> {
            select + update + insert + del + other, select, update, insert, del, other};
    };
    for (int i = 0; i < PlotterMoved::kMaxCapacity; ++i)
        graph.addValues(values(i));
    QCoreApplication::processEvents();
    if (graph.capacity() != PlotterMoved::kMaxCapacity)
        return 1;

    Counter counter;
    graph.installEventFilter(&counter);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        graph.addValues(values(i));
        QCoreApplication::sendPostedEvents(&graph, QEvent::UpdateRequest);
    }
    const double fullMs = static_cast<double>(timer.nsecsElapsed()) / 1e6 / kRounds;

    const int fullPaints = counter.paints;
    const QRectF r = graph.plotRect();
    timer.restart();
    for (int i = 0; i < kRounds; ++i) {
        // Alternate between two samples so every move changes the hover line.
        const QPointF at(r.right() - graph.spacing() * (10 + i % 2), r.center().y());
        QMouseEvent move(QEvent::MouseMove, at, graph.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
        QCoreApplication::sendPostedEvents(&graph, QEvent::UpdateRequest);
    }
    const double hoverMs = static_cast<double>(timer.nsecsElapsed()) / 1e6 / kRounds;
    if (fullPaints < kRounds || counter.paints - fullPaints < kRounds) {
        std::fprintf(stderr, "expected a paint per round: %d full, %d hover\n", fullPaints,
                     counter.paints - fullPaints);
        return 1;
    }
    std::printf("dpr=%.1f push_paint_ms=%.3f hover_ms=%.3f hover_vs_full=%.3f\n",
                graph.devicePixelRatioF(), fullMs, hoverMs, hoverMs / fullMs);
    return 0;
}
