#include "app/plottermoved.h"
#include "look/graphscale.h"
#include "look/styleengine.h"

#include <QLocale>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>

#include <cmath>
#include <limits>

using Values = QList<double>;

class tst_PlotterMoved : public QObject
{
    Q_OBJECT

    static QColor pixel(const QImage& image, QPointF logical)
    {
        const qreal dpr = image.devicePixelRatio();
        return image.pixelColor(QPoint(int(logical.x() * dpr), int(logical.y() * dpr)));
    }
    // A colour at alpha 32 over an opaque base, as the band fill is composed.
    static QColor over(const QColor& base, const QColor& colour)
    {
        const double a = 32 / 255.0;
        return QColor(int(std::lround(base.red() * (1 - a) + colour.red() * a)),
                      int(std::lround(base.green() * (1 - a) + colour.green() * a)),
                      int(std::lround(base.blue() * (1 - a) + colour.blue() * a)));
    }
    static bool near(const QColor& a, const QColor& b)
    {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
            && std::abs(a.blue() - b.blue()) <= 3;
    }
    static Values total(double v) { return {v, v, 0, 0, 0, 0}; }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void scaleTable_data()
    {
        QTest::addColumn<Values>("totals");
        QTest::addColumn<double>("top");
        QTest::newRow("no samples") << Values() << 20.0;
        QTest::newRow("zero") << Values {0} << 20.0;
        QTest::newRow("17.9") << Values {17.9} << 24.0;
        QTest::newRow("30") << Values {30} << 40.0;
        QTest::newRow("100") << Values {100} << 120.0;
        QTest::newRow("250") << Values {250} << 320.0;
        QTest::newRow("largest finite")
            << Values {std::numeric_limits<double>::max()} << std::numeric_limits<double>::max();
    }

    void scaleTable()
    {
        QFETCH(Values, totals);
        QFETCH(double, top);
        PlotterMoved graph;
        graph.setMaxY(20);
        for (double v : totals)
            graph.addValues(total(v));
        QCOMPARE(graph.maxY, top);
    }

    void setMaxY()
    {
        PlotterMoved graph;
        graph.setMaxY(0);
        QCOMPARE(graph.baseMaxY, 1.0);
        QCOMPARE(graph.maxY, 1.0);
        graph.setMaxY(-5);
        QCOMPARE(graph.maxY, 1.0);
        graph.addValues(total(17.9));
        graph.addValues(total(3));
        graph.setMaxY(20);
        QCOMPARE(graph.baseMaxY, 20.0);
        QCOMPARE(graph.maxY, 24.0);
        graph.clearGraph();
        QCOMPARE(graph.maxY, 20.0);
    }

    void shrinksOnTheEighthLowPush()
    {
        PlotterMoved graph;
        graph.resize(400, 200);
        QCOMPARE(graph.capacity(), 40);
        graph.setMaxY(20);
        graph.addValues(total(30));
        QCOMPARE(graph.maxY, 40.0);
        // While the 30 is held the top stays.
        for (int i = 0; i < 39; ++i)
            graph.addValues(total(1));
        QCOMPARE(graph.maxY, 40.0);
        QCOMPARE(graph.shrinkCount, 0);
        for (int i = 1; i < 8; ++i) {
            graph.addValues(total(1));
            QCOMPARE(graph.shrinkCount, i);
        }
        QCOMPARE(graph.maxY, 40.0);
        graph.addValues(total(1));
        QCOMPARE(graph.maxY, 20.0);
        QCOMPARE(graph.shrinkCount, 0);

        // One push whose candidate reaches 0.7 x top restarts the count.
        graph.addValues(total(30));
        for (int i = 0; i < 40; ++i)
            graph.addValues(total(1));
        QCOMPARE(graph.shrinkCount, 1);
        graph.addValues(total(25)); // candidate 32, not below 28
        QCOMPARE(graph.shrinkCount, 0);
        QCOMPARE(graph.maxY, 40.0);
    }

    void capacity_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("divisor");
        QTest::newRow("300") << 300 << 30 << 29;
        QTest::newRow("400") << 400 << 40 << 39;
        QTest::newRow("409") << 409 << 40 << 39;
        QTest::newRow("5129") << 5129 << 512 << 511;
        QTest::newRow("5130") << 5130 << 512 << 511;
        QTest::newRow("8000") << 8000 << 512 << 511;
    }

    void capacity()
    {
        QFETCH(int, width);
        QFETCH(int, capacity);
        QFETCH(int, divisor);
        PlotterMoved graph;
        graph.resize(width, 200);
        QCOMPARE(graph.capacity(), capacity);
        QCOMPARE(graph.spacing(), graph.plotRect().width() / divisor);
        for (int i = 0; i <= capacity; ++i)
            graph.addValues(total(i));
        QCOMPARE(graph.samples.size(), capacity);
        QCOMPARE(graph.samples.first().values.at(0), 1.0);
    }

    void resizingKeepsTheNewest()
    {
        PlotterMoved graph;
        graph.resize(400, 200);
        graph.show();
        QVERIFY(QTest::qWaitForWindowExposed(&graph));
        for (int i = 0; i < 40; ++i)
            graph.addValues(total(i));
        graph.resize(300, 200);
        QCOMPARE(graph.samples.size(), 30);
        QCOMPARE(graph.samples.first().values.at(0), 10.0);
        graph.resize(600, 200);
        QCOMPARE(graph.samples.size(), 30);
        // The newest sits on the right edge, the oldest held one 29 spacings to its left.
        const QRectF r = graph.plotRect();
        QCOMPARE(graph.sampleX(29, r, graph.spacing()), r.right());
        QVERIFY(graph.sampleX(0, r, graph.spacing()) > r.left());
    }

    void plotRect()
    {
        PlotterMoved graph;
        graph.resize(400, 200);
        const QRectF r = graph.plotRect();
        QCOMPARE(r.top(), 36.0);
        QCOMPARE(r.height(), 115.0);
        QCOMPARE(r.left(), 48.0); // the label "20" is narrower than 28 pixels
        QCOMPARE(r.width(), 400.0 - 48 - 16);
    }

    void invalidSamplesRejected_data()
    {
        QTest::addColumn<Values>("values");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("5 values") << Values {1, 1, 0, 0, 0};
        QTest::newRow("7 values") << Values {1, 1, 0, 0, 0, 0, 0};
        QTest::newRow("empty") << Values {};
        QTest::newRow("NaN total") << Values {nan, 0, 0, 0, 0, 0};
        QTest::newRow("NaN type") << Values {1, 0, 0, nan, 0, 0};
        QTest::newRow("infinite") << Values {1, 0, 0, 0, 0, inf};
        QTest::newRow("negative") << Values {1, 0, -1, 0, 0, 0};
    }

    void invalidSamplesRejected()
    {
        QFETCH(Values, values);
        PlotterMoved graph;
        graph.addValues(total(5));
        graph.grab();
        QVERIFY(!graph.dirty);
        graph.addValues(values);
        QCOMPARE(graph.samples.size(), 1);
        QVERIFY(!graph.dirty);
    }

    void numberFormats_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << 0 << "0";
        QTest::newRow("rounds") << 17.6 << 0 << "18";
        QTest::newRow("one decimal") << 2.26 << 1 << "2.3";
        QTest::newRow("below 10^9") << 999999999.0 << 0 << "999999999";
        QTest::newRow("10^9") << 1e9 << 0 << "1e+09";
        QTest::newRow("10^9 ignores decimals") << 1.5e9 << 1 << "1.5e+09";
        QTest::newRow("large") << 123456789012.0 << 0 << "1.235e+11";
    }

    void numberFormats()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(graphscale::numberText(value, decimals), text);
    }

    void seriesColours_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QStringList>("theme");
        QTest::addColumn<QStringList>("colours");
        const QStringList none;
        QTest::newRow("light defaults")
            << QColor(Qt::white) << none
            << QStringList {"#2876c7", "#a4720b", "#c85e70", "#35845a", "#8053b2"};
        QTest::newRow("lightness 128 is light")
            << QColor(128, 128, 128) << none
            << QStringList {"#2876c7", "#a4720b", "#c85e70", "#35845a", "#8053b2"};
        QTest::newRow("dark defaults")
            << QColor(127, 127, 127) << none
            << QStringList {"#83bfff", "#e9c46b", "#df8897", "#83cda4", "#c3a2ee"};
        QTest::newRow("theme section")
            << QColor(Qt::white) << QStringList {"select_clr", "#010203", "other_clr", "nonsense"}
            << QStringList {"#010203", "#a4720b", "#c85e70", "#35845a", "#8053b2"};
    }

    void seriesColours()
    {
        QFETCH(QColor, base);
        QFETCH(QStringList, theme);
        QFETCH(QStringList, colours);
        StyleEngine se;
        se.statistics_graph.clear();
        for (qsizetype i = 0; i + 1 < theme.size(); i += 2)
            se.statistics_graph.insert(theme.at(i), theme.at(i + 1));
        QPalette pal;
        pal.setColor(QPalette::Base, base);
        PlotterMoved graph;
        graph.setStyleEngine(theme.isEmpty() ? nullptr : &se);
        graph.setPalette(pal);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(graph.color(i).name(), colours.at(i));
    }

    void unitText()
    {
        PlotterMoved graph;
        QCOMPARE(graph.unitText(), QStringLiteral("queries/s"));
        graph.setRateUnit(QStringLiteral("transactions/s"));
        QCOMPARE(graph.unitText(), QStringLiteral("transactions/s"));
        graph.setRateUnit(QStringLiteral("Transactions/s"));
        QCOMPARE(graph.unitText(), QStringLiteral("queries/s"));
    }

    void labelsAndBreakdown()
    {
        PlotterMoved graph;
        graph.setLabelsGraph(QStringLiteral("Activity"), QStringLiteral("Others"));
        QCOMPARE(graph.seriesNames.at(4), QStringLiteral("Others"));
        graph.grab();
        QVERIFY(!graph.staticDirty);
        // Same title, empty or same other name: no redraw.
        graph.setLabelsGraph(QStringLiteral("Activity"), QString());
        graph.setLabelsGraph(QStringLiteral("Activity"), QStringLiteral("Others"));
        QVERIFY(!graph.staticDirty);
        QVERIFY(!graph.dirty);
        graph.setLabelsGraph(QStringLiteral("Activity 2"), QString());
        QVERIFY(graph.staticDirty);
        QCOMPARE(graph.seriesNames.at(4), QStringLiteral("Others"));

        graph.addValues(total(30));
        graph.setBreakdownVisible(false);
        QVERIFY(graph.samples.isEmpty());
        QCOMPARE(graph.maxY, 20.0);
    }

    void pushesRebuildLazily()
    {
        PlotterMoved graph;
        graph.resize(600, 200);
        graph.setMaxY(20);
        graph.show();
        QVERIFY(QTest::qWaitForWindowExposed(&graph));
        graph.grab();
        QVERIFY(!graph.dirty);
        QVERIFY(!graph.staticDirty);
        for (int i = 0; i < 200; ++i)
            graph.addValues(total(i % 10));
        // Two hundred pushes and no rebuild yet; the scale did not move, so the background
        // survives the next rebuild.
        QVERIFY(graph.dirty);
        QVERIFY(!graph.staticDirty);
        const qint64 background = graph.staticPixmap.cacheKey();
        graph.grab();
        QVERIFY(!graph.dirty);
        QCOMPARE(graph.staticPixmap.cacheKey(), background);
        // A push that lifts the scale rebuilds the background too.
        graph.addValues(total(100));
        QVERIFY(graph.staticDirty);
        graph.grab();
        QVERIFY(!graph.staticDirty);
    }

    // Pixel probes at the widget's device pixel ratio: ctest runs this test once at 1 and once
    // with QT_SCALE_FACTOR=2.
    void pixelProbes()
    {
        QPalette pal;
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, Qt::black);
        PlotterMoved graph;
        graph.setPalette(pal);
        graph.resize(400, 200);
        graph.setMaxY(20);
        for (int i = 0; i < 40; ++i)
            graph.addValues({10, 4, 6, 0, 0, 0});
        QCOMPARE(graph.maxY, 20.0);
        const QImage image = graph.grab().toImage();
        const qreal dpr = graph.devicePixelRatioF();
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
            QCOMPARE(dpr, 2.0);
        QCOMPARE(image.size(), QSize(int(std::ceil(400 * dpr)), int(std::ceil(200 * dpr))));

        const QRectF r = graph.plotRect();
        const auto yOf = [&](double v) { return r.top() + r.height() - v / 20 * r.height(); };
        const double x = r.center().x() + 3;
        // SELECT band from 0 to 4, UPDATE band from 4 to 10, nothing above 10.
        QVERIFY2(near(pixel(image, {x, yOf(2)}), over(Qt::white, graph.color(0))),
                 qPrintable(pixel(image, {x, yOf(2)}).name()));
        QVERIFY2(near(pixel(image, {x, yOf(7)}), over(Qt::white, graph.color(1))),
                 qPrintable(pixel(image, {x, yOf(7)}).name()));
        QCOMPARE(pixel(image, {x, yOf(13)}), QColor(Qt::white));
        // The UPDATE edge is the top line at 10.
        QCOMPARE(pixel(image, {x, yOf(10)}), graph.color(1));
        // The bands are filled piece by piece: no column along them, the pieces' joins included,
        // may differ from the band's colour by more than a level.
        const QColor selectBand = over(Qt::white, graph.color(0));
        for (int column = int(std::ceil(r.left() * dpr)) + 1;
             column < int(std::floor(r.right() * dpr)) - 1; ++column) {
            const QColor c = image.pixelColor(column, int(yOf(2) * dpr));
            QVERIFY2(std::abs(c.red() - selectBand.red()) <= 1
                         && std::abs(c.green() - selectBand.green()) <= 1
                         && std::abs(c.blue() - selectBand.blue()) <= 1,
                     qPrintable(QStringLiteral("column %1: %2").arg(column).arg(c.name())));
        }
        // The card's corner outside the rounded rectangle stays transparent in the layer.
        QCOMPARE(graph.pixmap.toImage().pixelColor(0, 0).alpha(), 0);

        // The hover line is drawn over the stored layer only.
        const QPointF at(r.right() - 2 * graph.spacing(), r.center().y());
        QMouseEvent move(QEvent::MouseMove, at, graph.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
        QCOMPARE(graph.hover, 37);
        QVERIFY(!graph.dirty);
        const QImage hovered = graph.grab().toImage();
        // The line is dashed: look for ink along a stretch of it.
        bool line = false;
        for (double y = yOf(19); y < yOf(11); y += 1)
            line = line || pixel(hovered, {at.x(), y}) != QColor(Qt::white);
        QVERIFY(line);
        QCOMPARE(pixel(hovered, {at.x() + 5, yOf(16)}), QColor(Qt::white));
    }

    void breakdownOffDrawsTheTotalOnly()
    {
        QPalette pal;
        pal.setColor(QPalette::Base, Qt::white);
        PlotterMoved graph;
        graph.setPalette(pal);
        graph.resize(400, 200);
        graph.setBreakdownVisible(false);
        for (int i = 0; i < 40; ++i)
            graph.addValues({10, 0, 0, 0, 0, 10});
        const QImage image = graph.grab().toImage();
        const QRectF r = graph.plotRect();
        const double y = r.top() + r.height() - 3.0 / 20 * r.height();
        QVERIFY2(near(pixel(image, {r.center().x() + 3, y}), over(Qt::white, graph.color(0))),
                 qPrintable(pixel(image, {r.center().x() + 3, y}).name()));
        // No legend: the bottom strip is plain card.
        QCOMPARE(pixel(image, {r.left() + 4, 200 - 14.0}), QColor(Qt::white));
    }

    void hoverTooltip()
    {
        PlotterMoved graph;
        graph.resize(400, 200);
        graph.setRateUnit(QStringLiteral("transactions/s"));
        graph.setLabelsGraph(QStringLiteral("t"), QStringLiteral("<other>"));
        graph.show();
        QVERIFY(QTest::qWaitForWindowExposed(&graph));
        graph.addValues({12.4, 1, 2, 3, 4, 2.4});
        const QRectF r = graph.plotRect();
        const QPointF at(r.right() - 1, r.center().y());
        QMouseEvent move(QEvent::MouseMove, at, graph.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
        QCOMPARE(graph.hover, 0);
        QVERIFY(QToolTip::isVisible());
        const QStringList lines = QToolTip::text().split(QLatin1String("<br>"));
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.at(1), QStringLiteral("12 transactions/s"));
        QCOMPARE(lines.at(2), QStringLiteral("SELECT: 1"));
        QCOMPARE(lines.at(6), QStringLiteral("&lt;other&gt;: 2"));

        // Outside the plot area: as leaving.
        const QPointF outside(2, 2);
        QMouseEvent away(QEvent::MouseMove, outside, graph.mapToGlobal(outside), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&graph, &away);
        QCOMPARE(graph.hover, -1);
        // Pushing forgets the hover.
        QApplication::sendEvent(&graph, &move);
        graph.addValues(total(1));
        QCOMPARE(graph.hover, -1);
    }

    void timeLabelsNeverRepeat()
    {
        // All samples pushed within one second or two: at most one label per distinct time.
        PlotterMoved graph;
        QPalette pal;
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::PlaceholderText, Qt::black);
        graph.setPalette(pal);
        graph.resize(1000, 200);
        for (int i = 0; i < 100; ++i)
            graph.addValues(total(0));
        const QImage image = graph.grab().toImage();
        const QRectF r = graph.plotRect();
        // Count dark runs along the label row; one label of eight characters makes one cluster.
        const qreal dpr = image.devicePixelRatio();
        int clusters = 0;
        int gap = 100;
        for (int x = int(r.left() * dpr); x < int(r.right() * dpr); ++x) {
            bool ink = false;
            for (int y = int((r.bottom() + 2) * dpr); y < int((r.bottom() + 20) * dpr); ++y)
                ink = ink || image.pixelColor(x, y).lightness() < 128;
            if (ink) {
                if (gap > 20 * dpr)
                    ++clusters;
                gap = 0;
            } else {
                ++gap;
            }
        }
        QVERIFY2(clusters >= 1 && clusters <= 3, qPrintable(QString::number(clusters)));
    }
};

QTEST_MAIN(tst_PlotterMoved)
#include "tst_plottermoved.moc"
