// The session time graph: its geometry, hit test, scale and what it paints.
#include "sessionviews/plotter.h"

#include <QLocale>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using Values = QList<double>;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QColor pixel(const QImage& image, QPointF logical)
{
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(
        QPoint(int(std::floor(logical.x() * dpr)), int(std::floor(logical.y() * dpr))));
}

bool near(const QColor& a, const QColor& b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// A graph of a fixed size, shown, so that it paints and takes mouse events.
struct ShownPlotter
{
    Plotter graph;
    explicit ShownPlotter(const Values& values, QSize size = QSize(400, 120))
    {
        graph.resize(size);
        graph.addPoints(values);
        graph.show();
    }
};

void move(QWidget* widget, QPointF pos)
{
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void release(QWidget* widget, QPointF pos, Qt::MouseButton button)
{
    QMouseEvent event(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), button,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

class tst_Plotter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void labelsOfANewGraph()
    {
        Plotter graph;
        QCOMPARE(graph.top(), 5.0);
        QStringList labels;
        for (int i = 0; i < 5; ++i)
            labels << Plotter::labelText(i * 0.25 * graph.top());
        QCOMPARE(labels, (QStringList {"0", "1.25", "2.5", "3.75", "5"}));
    }

    void germanLabel()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(Plotter::labelText(1.25), QStringLiteral("1,25"));
    }

    void scale_data()
    {
        QTest::addColumn<int>("base");
        QTest::addColumn<Values>("values");
        QTest::addColumn<double>("top");
        QTest::newRow("empty") << 5 << Values() << 5.0;
        QTest::newRow("12.5 exactly") << 5 << Values {12.5} << 12.5;
        QTest::newRow("12.5 then 3") << 5 << Values {12.5, 3} << 12.5;
        QTest::newRow("below base") << 5 << Values {4.99} << 5.0;
        QTest::newRow("base 0 is 1") << 0 << Values() << 1.0;
        QTest::newRow("base -3 is 1") << -3 << Values() << 1.0;
        QTest::newRow("negative and NaN ignored") << 5 << Values {-100, kNaN, 7} << 7.0;
        QTest::newRow("infinity ignored")
            << 5 << Values {std::numeric_limits<double>::infinity()} << 5.0;
    }

    void scale()
    {
        QFETCH(int, base);
        QFETCH(Values, values);
        QFETCH(double, top);
        Plotter graph;
        graph.setMaxY(base);
        graph.addPoints(values);
        QCOMPARE(graph.top(), top);
        QCOMPARE(graph.points().size(), values.size());
    }

    void clearGraphRestoresTheBase()
    {
        Plotter graph;
        graph.addPoints({12.5});
        graph.setSelectedPoint(0);
        graph.clearGraph();
        QCOMPARE(graph.top(), 5.0);
        QVERIFY(graph.points().isEmpty());
        QCOMPARE(graph.selectedPoint(), -1);
    }

    void setMaxYKeepsTheLargestValue()
    {
        Plotter graph;
        graph.addPoints({12.5});
        graph.setMaxY(3);
        QCOMPARE(graph.top(), 12.5);
        graph.setMaxY(20);
        QCOMPARE(graph.top(), 20.0);
    }

    void plotRect()
    {
        Plotter graph;
        graph.resize(400, 120);
        const QFontMetrics fm = graph.fontMetrics();
        int a = 0;
        for (const char* label : {"0", "1.25", "2.5", "3.75", "5"})
            a = std::max(a, fm.horizontalAdvance(QLatin1String(label)));
        const double h = fm.height();
        QCOMPARE(graph.plotRect(),
                 QRectF(a + 10, h + 7, 400 - (a + 10) - 8, 120 - (h + 7) - 0.5 * h - 3));
    }

    void pointPositions_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("xShare"); // of the plot width from its left
        QTest::addColumn<double>("yShare"); // of the plot height from its bottom
        QTest::newRow("one point centred") << Values {5} << 0 << 0.5 << 1.0;
        QTest::newRow("first of four") << Values {0, 1, 2, 5} << 0 << 0.125 << 0.0;
        QTest::newRow("last of four") << Values {0, 1, 2, 5} << 3 << 0.875 << 1.0;
        QTest::newRow("half height") << Values {10, 5} << 1 << 0.75 << 0.5;
    }

    void pointPositions()
    {
        QFETCH(Values, values);
        QFETCH(int, index);
        QFETCH(double, xShare);
        QFETCH(double, yShare);
        Plotter graph;
        graph.resize(400, 120);
        graph.addPoints(values);
        const QRectF r = graph.plotRect();
        const QPointF p = graph.pointPosition(index, r);
        QCOMPARE(p.x(), r.left() + xShare * r.width());
        QCOMPARE(p.y(), r.top() + r.height() - yShare * r.height());
    }

    void hitTest_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<QPointF>("offset"); // from the centre of point `near`
        QTest::addColumn<int>("nearIndex");
        QTest::addColumn<int>("hit");
        QTest::newRow("on the point") << Values {1, 2, 3} << QPointF(0, 0) << 1 << 1;
        QTest::newRow("9 px right") << Values {1, 2, 3} << QPointF(9, 0) << 1 << 1;
        QTest::newRow("9 px below") << Values {1, 2, 3} << QPointF(0, 9) << 1 << 1;
        QTest::newRow("9.1 px right") << Values {1, 2, 3} << QPointF(9.1, 0) << 1 << -1;
        QTest::newRow("diagonal 7,7 is 9.9 px") << Values {1, 2, 3} << QPointF(7, 7) << 1 << -1;
        QTest::newRow("NaN point") << Values {1, kNaN, 3} << QPointF(0, 0) << 1 << -1;
        QTest::newRow("negative point") << Values {1, -2, 3} << QPointF(0, 0) << 1 << -1;
    }

    void hitTest()
    {
        QFETCH(Values, values);
        QFETCH(QPointF, offset);
        QFETCH(int, nearIndex);
        QFETCH(int, hit);
        Plotter graph;
        graph.resize(400, 120);
        graph.addPoints(values);
        const QRectF r = graph.plotRect();
        QPointF centre = graph.pointPosition(nearIndex, r);
        if (!Plotter::drawable(values.at(nearIndex)))
            centre.setY(r.center().y());
        QCOMPARE(graph.pointAt(centre + offset), hit);
    }

    void hitTestTieGoesToTheHigherIndex()
    {
        // Points 8 px apart at the same height: the middle between them is 4 px from both.
        // The plot width a multiple of 8, so the centres and the middle are exact.
        Plotter graph;
        graph.resize(400, 120);
        const int extra = int(graph.plotRect().width()) % 8;
        graph.resize(400 - extra, 120);
        Values values(int(graph.plotRect().width() / 8), 2.0);
        graph.addPoints(values);
        const QRectF r = graph.plotRect();
        const QPointF a = graph.pointPosition(10, r);
        const QPointF b = graph.pointPosition(11, r);
        QCOMPARE(graph.pointAt((a + b) / 2), 11);
        QCOMPARE(graph.pointAt(a), 10);
    }

    void hitTestOnAnEmptyOrTinyGraph()
    {
        Plotter graph;
        graph.resize(400, 120);
        QCOMPARE(graph.pointAt(graph.plotRect().center()), -1);
        Plotter tiny;
        tiny.setMinimumSize(0, 0);
        tiny.resize(10, 10);
        tiny.addPoints({1});
        QCOMPARE(tiny.pointAt(QPointF(5, 5)), -1);
    }

    void clickReportsTheLeftButtonOnly()
    {
        ShownPlotter shown({1, 2, 3});
        Plotter& graph = shown.graph;
        QSignalSpy clicked(&graph, &Plotter::setIndexQuery);
        const QPointF p = graph.pointPosition(2, graph.plotRect());
        release(&graph, p, Qt::RightButton);
        QCOMPARE(clicked.count(), 0);
        release(&graph, p, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toInt(), 2);
        // The graph leaves its selection to its owner.
        QCOMPARE(graph.selectedPoint(), -1);
        release(&graph, QPointF(1, 1), Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
    }

    void hoverFollowsTheMouseAndPushesClearIt()
    {
        ShownPlotter shown({1, 2, 3});
        Plotter& graph = shown.graph;
        move(&graph, graph.pointPosition(1, graph.plotRect()));
        QCOMPARE(graph.hoveredPoint(), 1);
        QCOMPARE(graph.cursor().shape(), Qt::PointingHandCursor);
        graph.addPoints({4});
        QCOMPARE(graph.hoveredPoint(), -1);
        move(&graph, graph.pointPosition(0, graph.plotRect()));
        QCOMPARE(graph.hoveredPoint(), 0);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&graph, &leave);
        QCOMPARE(graph.hoveredPoint(), -1);
    }

    void manyPushesOneRebuild()
    {
        ShownPlotter shown({1});
        Plotter& graph = shown.graph;
        (void)graph.grab();
        const int before = graph.layerBuilds();
        for (int i = 0; i < 1000; ++i)
            graph.addPoint(i % 7);
        QCOMPARE(graph.layerBuilds(), before);
        (void)graph.grab();
        QCOMPARE(graph.layerBuilds(), before + 1);
        // Hover and selection paint over the stored layer.
        graph.setSelectedPoint(3);
        move(&graph, graph.pointPosition(5, graph.plotRect()));
        (void)graph.grab();
        QCOMPARE(graph.layerBuilds(), before + 1);
    }

    void pixels()
    {
        // Points 0..3 drawable, 4 NaN, 5..7 drawable: dots on each drawable point, no line
        // across the gap.
        ShownPlotter shown({2, 4, 2, 4, kNaN, 2, 4, 2}, QSize(400, 140));
        Plotter& graph = shown.graph;
        const QRectF r = graph.plotRect();
        const QColor background = graph.palette().color(QPalette::Window);
        const QColor dot(0x2485fd);
        QImage image = graph.grab().toImage();
        image.setDevicePixelRatio(graph.devicePixelRatioF());
        for (int i : {0, 1, 2, 3, 5, 6, 7})
            QVERIFY2(near(pixel(image, graph.pointPosition(i, r)), dot),
                     qPrintable(QString::number(i)));
        // Between points 3 and 5, half-way at the height of both, nothing is drawn.
        const QPointF p3 = graph.pointPosition(3, r);
        const QPointF p5 = graph.pointPosition(5, r);
        const QPointF gapA((p3.x() * 3 + p5.x()) / 4, (p3.y() * 3 + p5.y()) / 4);
        QVERIFY(near(pixel(image, gapA), background));
        // Between points 5 and 6 the line is drawn.
        const QPointF p6 = graph.pointPosition(6, r);
        QVERIFY(!near(pixel(image, (p5 + p6) / 2), background, 2));

        // Selection: a filled red marker of diameter 8 (4 px out from the centre is inside it).
        graph.setSelectedPoint(1);
        image = graph.grab().toImage();
        image.setDevicePixelRatio(graph.devicePixelRatioF());
        const QPointF p1 = graph.pointPosition(1, r);
        QVERIFY(near(pixel(image, p1), QColor(0xff0000)));
        QVERIFY(near(pixel(image, p1 + QPointF(0, 3)), QColor(0xff0000)));

        // Hover ring: a grey circle of diameter 10, hollow.
        move(&graph, graph.pointPosition(7, r));
        image = graph.grab().toImage();
        image.setDevicePixelRatio(graph.devicePixelRatioF());
        const QPointF p7 = graph.pointPosition(7, r);
        QVERIFY(near(pixel(image, p7 + QPointF(0, -5)), QColor(Qt::gray), 40));
        QVERIFY(near(pixel(image, p7), dot));
    }

    void tooSmallForAPlotShowsOnlyTheBackground()
    {
        Plotter graph;
        graph.setMinimumSize(0, 0);
        graph.resize(20, 20);
        graph.addPoints({1, 2});
        graph.show();
        const QImage image = graph.grab().toImage();
        const QColor background = graph.palette().color(QPalette::Window);
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                QCOMPARE(image.pixelColor(x, y), background);
    }

    void layerAtTheDevicePixelRatio()
    {
        ShownPlotter shown({1, 2});
        const QPixmap grabbed = shown.graph.grab();
        QCOMPARE(grabbed.devicePixelRatio(), shown.graph.devicePixelRatioF());
        QCOMPARE(grabbed.width(), int(std::ceil(400 * shown.graph.devicePixelRatioF())));
    }
};

QTEST_MAIN(tst_Plotter)
#include "tst_plotter.moc"
