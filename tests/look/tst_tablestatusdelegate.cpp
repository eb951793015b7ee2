#include "look/tablestatusdelegate.h"
#include "looktestsupport.h"

#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

class tst_TableStatusDelegate : public QObject
{
    Q_OBJECT

    QImage paint(const QString& text, bool selected)
    {
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), text);
        TableStatusDelegate delegate;
        QStyleOptionViewItem option;
        option.rect = QRect(10, 10, 40, 24);
        option.palette = QApplication::palette();
        option.palette.setColor(QPalette::All, QPalette::Window, Qt::white);
        option.palette.setColor(QPalette::All, QPalette::Highlight, QColor(0, 0, 0x80));
        option.palette.setColor(QPalette::All, QPalette::HighlightedText, QColor(0xfe, 0xfe, 0xfe));
        option.state = QStyle::State_Enabled;
        if (selected)
            option.state |= QStyle::State_Selected;
        QImage image(60, 44, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, 0));
        return image;
    }

private slots:
    void initTestCase()
    {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::All, QPalette::Window, Qt::white);
        palette.setColor(QPalette::All, QPalette::HighlightedText, QColor(0xfe, 0xfe, 0xfe));
        QApplication::setPalette(palette);
    }

    void sizeHint()
    {
        TableStatusDelegate delegate;
        QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()), QSize(20, 20));
    }

    void statusIcons_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::newRow("yes") << "yes"
                             << "#168044";
        QTest::newRow("no") << "no"
                            << "#c7333f";
        QTest::newRow("unavailable") << "unavailable"
                                     << "#9b6900";
        QTest::newRow("capitalised") << "Yes"
                                     << "";
        QTest::newRow("padded") << " no"
                                << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void statusIcons()
    {
        QFETCH(QString, text);
        QFETCH(QString, colour);
        const QImage image = paint(text, false);
        // The icon's square: left + 2, top + (24 - 16) / 2, 16 x 16.
        const QRect icon(12, 14, 16, 16);
        const auto notWhite = [](QRgb p) { return (p & 0xffffff) != 0xffffff; };
        if (colour.isEmpty()) {
            QCOMPARE(countPixels(image, QRect(0, 0, 60, 44), notWhite), 0);
            return;
        }
        QVERIFY(hasColour(image, icon, QColor::fromString(colour)));
        QCOMPARE(countPixels(image, QRect(0, 0, 60, 44), notWhite),
                 countPixels(image, icon, notWhite));
    }

    void selectedCell()
    {
        const QImage yes = paint(QStringLiteral("yes"), true);
        QVERIFY(hasColour(yes, QRect(12, 14, 16, 16), QColor(0xfe, 0xfe, 0xfe)));
        QVERIFY(!hasColour(yes, QRect(12, 14, 16, 16), QColor::fromString("#168044")));
        // No icon, yet the selection is painted.
        const QImage other = paint(QStringLiteral("maybe"), true);
        QVERIFY(hasColour(other, QRect(10, 10, 40, 24), QColor(0, 0, 0x80)));
    }
};

QTEST_MAIN(tst_TableStatusDelegate)
#include "tst_tablestatusdelegate.moc"
