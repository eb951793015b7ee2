// The one way sizes and uptimes are written: binary units with QLocale's IEC names, and
// "Nd hh:mm:ss" for both engines' uptimes.
#include "look/displayunits.h"

#include <QTest>

#include <limits>

class tst_DisplayUnits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void kibSizes_data()
    {
        QTest::addColumn<double>("kib");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0.0 << 1 << "0 bytes";
        QTest::newRow("half a KiB") << 0.5 << 1 << "512 bytes";
        QTest::newRow("just below a KiB") << 1023.0 / 1024.0 << 1 << "1023 bytes";
        QTest::newRow("one KiB") << 1.0 << 1 << "1.0 KiB";
        QTest::newRow("KiB") << 120.5 << 1 << "120.5 KiB";
        QTest::newRow("just below a MiB") << 1023.9 << 1 << "1023.9 KiB";
        QTest::newRow("one MiB") << 1024.0 << 1 << "1.0 MiB";
        QTest::newRow("two decimals") << 1536.0 << 2 << "1.50 MiB";
        QTest::newRow("GiB") << 3.0 * 1024 * 1024 << 1 << "3.0 GiB";
        QTest::newRow("negative") << -5.0 << 1 << "0 bytes";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 1 << "0 bytes";
    }

    void kibSizes()
    {
        QFETCH(double, kib);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(kibSizeText(kib, decimals, QLocale::c()), text);
    }

    void hugeSizesStayFinite()
    {
        const QString text = kibSizeText(std::numeric_limits<double>::infinity(), 1, QLocale::c());
        QVERIFY2(text.endsWith(QLatin1String(" EiB")), qPrintable(text));
        QVERIFY(!byteSizeText(std::numeric_limits<qint64>::max()).isEmpty());
        QCOMPARE(byteSizeText(-1, 1, QLocale::c()), QStringLiteral("0 bytes"));
    }

    void germanDigits()
    {
        QCOMPARE(byteSizeText(1536 * 1024, 2, QLocale(QLocale::German)),
                 QStringLiteral("1,50 MiB"));
    }

    void uptimes_data()
    {
        QTest::addColumn<quint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0d 00:00:00";
        QTest::newRow("59 s") << quint64(59) << "0d 00:00:59";
        QTest::newRow("a second short of a day") << quint64(86399) << "0d 23:59:59";
        QTest::newRow("one day") << quint64(86400) << "1d 00:00:00";
        QTest::newRow("a day, two hours, three minutes, four seconds")
            << quint64(93784) << "1d 02:03:04";
        QTest::newRow("largest") << std::numeric_limits<quint64>::max()
                                 << "213503982334601d 07:00:15";
    }

    void uptimes()
    {
        QFETCH(quint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(uptimeText(seconds), text);
    }
};

QTEST_GUILESS_MAIN(tst_DisplayUnits)
#include "tst_displayunits.moc"
