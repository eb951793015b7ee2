#include "app/graphstatistics.h"

#include <QLocale>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>

#include <limits>

class tst_GraphStatistics : public QObject
{
    Q_OBJECT

    static QColor pixel(const QImage& image, QPointF logical)
    {
        const qreal dpr = image.devicePixelRatio();
        return image.pixelColor(QPoint(int(logical.x() * dpr), int(logical.y() * dpr)));
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void unitAndDecimals_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shownUnit");
        QTest::addColumn<QString>("shownValue");
        // One unit for amounts of data through the program: KiB, here per second; "Kb/s" and
        // "KB/s" are earlier names of the same.
        QTest::newRow("KiB/s") << "KiB/s" << 120.5 << "KiB/s"
                               << "120.50";
        QTest::newRow("Kb/s") << "Kb/s" << 120.5 << "KiB/s"
                              << "120.50";
        QTest::newRow("KB/s") << "KB/s" << 3.256 << "KiB/s"
                              << "3.26";
        QTest::newRow("transactions/s") << "transactions/s" << 2.26 << "transactions/s"
                                        << "2.3";
        QTest::newRow("queries/s") << "queries/s" << 15.4 << "queries/s"
                                   << "15";
        QTest::newRow("other unit") << "rows" << 3.7 << "rows"
                                    << "4";
        QTest::newRow("no unit") << "" << 7.0 << ""
                                 << "7";
        QTest::newRow("case differs") << "kb/s" << 1.25 << "kb/s"
                                      << "1";
        QTest::newRow("below 10^9") << "KiB/s" << 999999999.0 << "KiB/s"
                                    << "999999999.00";
        QTest::newRow("at 10^9") << "KiB/s" << 1e9 << "KiB/s"
                                 << "1e+09";
        QTest::newRow("large") << "queries/s" << 123456789012.0 << "queries/s"
                               << "1.235e+11";
    }

    void unitAndDecimals()
    {
        QFETCH(QString, unit);
        QFETCH(double, value);
        QFETCH(QString, shownUnit);
        QFETCH(QString, shownValue);
        GraphStatistics card;
        card.setUnit(unit);
        QCOMPARE(card.unitText(), shownUnit);
        QCOMPARE(card.valueText(value), shownValue);
    }

    void scale_data()
    {
        QTest::addColumn<QList<double>>("pushes");
        QTest::addColumn<double>("top");
        QTest::newRow("none") << QList<double>() << 1.0;
        QTest::newRow("zeros") << QList<double> {0, 0, 0} << 1.0;
        QTest::newRow("0.8") << QList<double> {0.8} << 1.0;
        QTest::newRow("3") << QList<double> {3} << 4.0;
        QTest::newRow("17.9") << QList<double> {17.9} << 24.0;
        QTest::newRow("250") << QList<double> {250} << 320.0;
        QTest::newRow("largest finite") << QList<double> {std::numeric_limits<double>::max()}
                                        << std::numeric_limits<double>::max();
    }

    void scale()
    {
        QFETCH(QList<double>, pushes);
        QFETCH(double, top);
        GraphStatistics card;
        for (double v : pushes)
            card.addPoint(v);
        QCOMPARE(card.maxY, top);
    }

    void invalidValuesChangeNothing_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("-1") << -1.0;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity();
    }

    void invalidValuesChangeNothing()
    {
        QFETCH(double, value);
        GraphStatistics card;
        card.addPoint(2);
        card.grab();
        QVERIFY(!card.dirty);
        card.addPoint(value);
        QCOMPARE(card.history().size(), 1);
        QCOMPARE(card.maxY, 2.4);
        QVERIFY(!card.dirty);
    }

    void keepsSixtyValues()
    {
        GraphStatistics card;
        for (int i = 0; i < 61; ++i)
            card.addPoint(i);
        QCOMPARE(card.history().size(), 60);
        QCOMPARE(card.history().first().value, 1.0);
        QCOMPARE(card.history().last().value, 60.0);
    }

    void scaleShrinksOnTheEighthLowPush()
    {
        GraphStatistics card;
        card.addPoint(3);
        QCOMPARE(card.maxY, 4.0);
        for (int i = 0; i < 59; ++i)
            card.addPoint(0);
        // The 3 is still held: the candidate stays 4.
        QCOMPARE(card.maxY, 4.0);
        QCOMPARE(card.shrinkCount, 0);
        for (int i = 1; i < 8; ++i) {
            card.addPoint(0);
            QCOMPARE(card.shrinkCount, i);
            QCOMPARE(card.maxY, 4.0);
        }
        card.addPoint(0);
        QCOMPARE(card.maxY, 1.0);
        QCOMPARE(card.shrinkCount, 0);
    }

    void geometry()
    {
        GraphStatistics card;
        card.resize(200, 100);
        QCOMPARE(card.plotRect(), QRectF(12, 71, 176, 18));
        card.addPoint(0);
        card.addPoint(0.5);
        QCOMPARE(card.maxY, 1.0);
        QCOMPARE(card.position(1), QPointF(188, 80));
        QCOMPARE(card.position(0), QPointF(188 - 176.0 / 59, 89));
    }

    void pushesRebuildLazily()
    {
        GraphStatistics card;
        card.resize(200, 100);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        card.grab();
        QVERIFY(!card.dirty);
        QVERIFY(!card.staticDirty);
        for (int i = 0; i < 100; ++i)
            card.addPoint(i % 3);
        // Nothing is drawn until the next paint; the card layer is not touched by pushes.
        QVERIFY(card.dirty);
        QVERIFY(!card.staticDirty);
        card.grab();
        QVERIFY(!card.dirty);
        card.setHeader(QStringLiteral("Queries"));
        QVERIFY(card.staticDirty);
        card.setEnabled(false);
        card.grab();
        QVERIFY(!card.staticDirty);
        card.setEnabled(true);
        QVERIFY(card.staticDirty);
    }

    void sparklineProbes()
    {
        QPalette pal;
        pal.setColor(QPalette::Base, Qt::white);
        GraphStatistics card;
        card.setPalette(pal);
        card.setMetric(GraphStatistics::queries);
        card.resize(240, 100);
        for (int i = 0; i < 60; ++i)
            card.addPoint(3);
        QCOMPARE(card.maxY, 4.0);
        // The line lies at 3/4 of the band's height; below it the band is tinted, above it not.
        QImage image = card.grab().toImage();
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
            QCOMPARE(image.devicePixelRatio(), 2.0);
        const QRectF band = card.plotRect();
        const double xMid = band.center().x();
        const double yLine = band.bottom() - 0.75 * band.height();
        QCOMPARE(pixel(image, QPointF(xMid, yLine)), card.accent());
        const QColor tinted = pixel(image, QPointF(xMid, band.bottom() - 2));
        QVERIFY(tinted != QColor(Qt::white));
        QVERIFY(tinted.blue() > tinted.red());
        QCOMPARE(pixel(image, QPointF(xMid, band.top() + 1)), QColor(Qt::white));

        // Disabled: no sparkline at all.
        card.setEnabled(false);
        image = card.grab().toImage();
        QCOMPARE(pixel(image, QPointF(xMid, yLine)), QColor(Qt::white));
        QCOMPARE(pixel(image, QPointF(xMid, band.bottom() - 2)), QColor(Qt::white));
    }

    void accentFollowsBaseLightness_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<int>("metric");
        QTest::addColumn<QColor>("accent");
        QTest::newRow("light connections") << QColor(Qt::white) << 0 << QColor("#2876c7");
        QTest::newRow("light queries") << QColor(128, 128, 128) << 1 << QColor("#087e83");
        QTest::newRow("dark queries") << QColor(127, 127, 127) << 1 << QColor("#68d6d0");
        QTest::newRow("dark upload") << QColor(Qt::black) << 2 << QColor("#c3a2ee");
        QTest::newRow("light download") << QColor(Qt::white) << 3 << QColor("#a4720b");
    }

    void accentFollowsBaseLightness()
    {
        QFETCH(QColor, base);
        QFETCH(int, metric);
        QFETCH(QColor, accent);
        QPalette pal;
        pal.setColor(QPalette::Base, base);
        GraphStatistics card;
        card.setPalette(pal);
        card.setMetric(static_cast<GraphStatistics::Metric>(metric));
        QCOMPARE(card.accent(), accent);
    }

    void hoverAndTooltip()
    {
        GraphStatistics card;
        card.resize(200, 100);
        card.setHeader(QStringLiteral("A<B"));
        card.setUnit(QStringLiteral("KiB/s"));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        card.addPoint(1.5);
        card.addPoint(2);
        const QPointF onNewest(card.plotRect().right() - 1, card.plotRect().center().y());
        QMouseEvent move(QEvent::MouseMove, onNewest, card.mapToGlobal(onNewest), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&card, &move);
        QCOMPARE(card.hover, 1);
        QVERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().startsWith(QLatin1String("A&lt;B<br>")));
        QVERIFY(QToolTip::text().endsWith(QString::fromUtf8(" \u00b7 2.00 KiB/s")));

        // Far left of the band lies before the oldest of two samples.
        const QPointF beforeOldest(card.plotRect().left() + 1, card.plotRect().center().y());
        QMouseEvent away(QEvent::MouseMove, beforeOldest, card.mapToGlobal(beforeOldest),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&card, &away);
        QCOMPARE(card.hover, -1);

        // A disabled card takes no hover.
        card.setEnabled(false);
        QApplication::sendEvent(&card, &move);
        QCOMPARE(card.hover, -1);
    }
};

QTEST_MAIN(tst_GraphStatistics)
#include "tst_graphstatistics.moc"
