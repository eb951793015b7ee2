#include "look/tablebuttondelegate.h"
#include "looktestsupport.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <limits>

namespace {

QStyleOptionViewItem cellOption(const QRect& rect, const QFont& font = QFont())
{
    QStyleOptionViewItem option;
    option.rect = rect;
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.state = QStyle::State_Enabled;
    option.palette = QApplication::palette();
    option.palette.setColor(QPalette::All, QPalette::Base, Qt::white);
    option.palette.setColor(QPalette::All, QPalette::Text, Qt::black);
    return option;
}

QImage paintCell(TableButtonDelegate& delegate, const QStyleOptionViewItem& option,
                 const QModelIndex& index)
{
    QImage image(option.rect.right() + 10, option.rect.bottom() + 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    painter.end();
    return image;
}

// QItemDelegate's own drawing of a cell's text, for comparison.
struct PlainDelegate : QItemDelegate
{
    using QItemDelegate::drawDisplay;
};

QFont bigFont()
{
    QFont font;
    font.setPixelSize(24);
    font.setBold(true);
    return font;
}

} // namespace

class tst_TableButtonDelegate : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharedInstances> shared;

private slots:
    void initTestCase() { shared = std::make_unique<SharedInstances>(); }
    void cleanupTestCase() { shared.reset(); }

    void defaults()
    {
        TableButtonDelegate delegate(shared->se.get());
        QCOMPARE(delegate.buttonState, int(QStyle::State_Enabled));
        QVERIFY(!delegate.textColor.has_value());
        QVERIFY(!delegate.colourNulls);
        QVERIFY(delegate.drawText);
        QCOMPARE(delegate.barColumn, -1);
        QCOMPARE(delegate.barRole, int(Qt::DisplayRole));
        QCOMPARE(delegate.barMax, 0.0);
        QCOMPARE(delegate.upperColumn, -1);
        TableButtonDelegate silent(shared->se.get(), nullptr, false);
        QVERIFY(!silent.drawText);
        delegate.setTextColor(Qt::red);
        QCOMPARE(*delegate.textColor, QColor(Qt::red));
    }

    // A text whose advance equals the width less 6 is clipped; one pixel more room and it fits.
    void clipBoundary()
    {
        const QString text = QStringLiteral("SELECT 1");
        const QFontMetrics metrics {QFont()};
        const int advance = metrics.horizontalAdvance(text);
        bool clipped = false;
        (void)TableButtonDelegate::cutText(text, metrics, advance + 6, &clipped);
        QVERIFY(clipped);
        QCOMPARE(TableButtonDelegate::cutText(text, metrics, advance + 7, &clipped), text);
        QVERIFY(!clipped);

        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), text);
        TableButtonDelegate delegate(shared->se.get());
        QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QVERIFY(delegate.editorEvent(&move, &model, cellOption(QRect(0, 0, advance + 6, 20)),
                                     model.index(0, 0)));
        QVERIFY(!delegate.editorEvent(&move, &model, cellOption(QRect(0, 0, advance + 7, 20)),
                                      model.index(0, 0)));
    }

    void cutTextDropsThreeCharacters_data()
    {
        QTest::addColumn<QString>("elided");
        QTest::addColumn<QString>("shown");
        QTest::newRow("three characters become empty") << QStringLiteral("ab…") << QString();
        QTest::newRow("two characters stay") << QStringLiteral("a…") << QStringLiteral("a…");
        QTest::newRow("one character stays") << QStringLiteral("…") << QStringLiteral("…");
        QTest::newRow("longer") << QStringLiteral("SELECT…") << QStringLiteral("SELE");
    }
    void cutTextDropsThreeCharacters()
    {
        QFETCH(QString, elided);
        QFETCH(QString, shown);
        // Find a cell width at which elision gives exactly the wanted text.
        const QFontMetrics metrics {QFont()};
        const QString text = elided.chopped(1) + QStringLiteral("WWWWWWWWWWWW");
        for (int width = 1; width < 400; ++width) {
            if (metrics.elidedText(text, Qt::ElideRight, width - 10) != elided)
                continue;
            bool clipped = false;
            QCOMPARE(TableButtonDelegate::cutText(text, metrics, width, &clipped), shown);
            QVERIFY(clipped);
            return;
        }
        QSKIP("this font never elides to the wanted text");
    }

    void longTextCutAsWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::newRow("100,000 characters") << QString(100000, u'x') << 200;
        QTest::newRow("one past the whole-text limit") << QString(257, u'W') << 300;
        QTest::newRow("long text that fits a wide cell") << QString(300, u'i') << 4000;
        QTest::newRow("zero-width characters") << QString(5000, QChar(0x200B)) << 200;
        QTest::newRow("narrow start, wide end")
            << QString(2000, QChar(0x200B)) + QString(50, u'W') << 200;
    }
    // A long text is measured by a prefix, yet is cut exactly as the whole text would be.
    void longTextCutAsWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        const QFontMetrics metrics {QFont()};
        const bool wholeClipped
            = metrics.horizontalAdvance(text) >= width - TableButtonDelegate::kFitMargin;
        QString expected = text;
        if (wholeClipped) {
            expected = metrics.elidedText(text, Qt::ElideRight, width - 10);
            if (expected.size() >= 3)
                expected.chop(3);
        }
        bool clipped = !wholeClipped;
        QCOMPARE(TableButtonDelegate::cutText(text, metrics, width, &clipped), expected);
        QCOMPARE(clipped, wholeClipped);
    }

    void cutAtEveryWidth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("statement")
            << QStringLiteral("SELECT name, value FROM settings WHERE id = 42 AND owner = 'x' "
                              "ORDER BY name, value LIMIT 100");
        QTest::newRow("narrow start, wide end") << QString(60, u'i') + QString(60, u'W');
        QTest::newRow("wide start, narrow end") << QString(60, u'W') + QString(60, u'i');
        QTest::newRow("non-Latin") << QString(80, QChar(0x4e2d)) + QStringLiteral("abc");
    }
    // The cut text at every cell width is what eliding the whole text gives.
    void cutAtEveryWidth()
    {
        QFETCH(QString, text);
        const QFontMetrics metrics {QFont()};
        const int advance = metrics.horizontalAdvance(text);
        for (int width = 8; width < advance + 20; width += 3) {
            QString expected = text;
            const bool wholeClipped = advance >= width - TableButtonDelegate::kFitMargin;
            if (wholeClipped) {
                expected = metrics.elidedText(text, Qt::ElideRight, width - 10);
                if (expected.size() >= 3)
                    expected.chop(3);
            }
            bool clipped = !wholeClipped;
            const QString shown = TableButtonDelegate::cutText(text, metrics, width, &clipped);
            if (shown != expected || clipped != wholeClipped)
                QFAIL(qPrintable(QStringLiteral("width %1: \"%2\", expected \"%3\"")
                                     .arg(width)
                                     .arg(shown, expected)));
        }
    }

    void cellAsCutTextDrawn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        QTest::newRow("statement")
            << QStringLiteral("SELECT id, txt FROM t WHERE id > 10") << int(QStyle::State_Enabled);
        QTest::newRow("digest") << QStringLiteral("4a8a08f09d37b73795649038408b5f33")
                + QString(68, u'x')
                                << int(QStyle::State_Enabled);
        QTest::newRow("accents") << QStringLiteral(
            "\u00dcn\u00efc\u00f6d\u00e9 \u0141\u017d \u01c5 caf\u00e9")
                                 << int(QStyle::State_Enabled);
        QTest::newRow("trailing blanks")
            << QStringLiteral("value     ") << int(QStyle::State_Enabled);
        QTest::newRow("selected") << QStringLiteral("SELECT id, txt FROM t WHERE id > 10")
                                  << int(QStyle::State_Enabled | QStyle::State_Selected);
    }
    // A painted cell shows, at every width, the cut text as drawDisplay draws it: the text area
    // left of the button is compared pixel for pixel.
    void cellAsCutTextDrawn()
    {
        QFETCH(QString, text);
        QFETCH(int, state);
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), text);
        TableButtonDelegate delegate(shared->se.get());
        PlainDelegate plain;
        const int advance = QFontMetrics(QFont()).horizontalAdvance(text);
        for (int width = 12; width < advance + 30; width += 5) {
            QStyleOptionViewItem option = cellOption(QRect(0, 0, width, 20));
            option.state = QStyle::State(state);
            // Grids wrap words by default.
            if (width % 2 == 0)
                option.features |= QStyleOptionViewItem::WrapText;
            option.textElideMode = Qt::ElideRight;
            const QImage painted = paintCell(delegate, option, model.index(0, 0));
            QImage expected(painted.size(), QImage::Format_RGB32);
            expected.fill(Qt::white);
            QPainter painter(&expected);
            bool clipped = false;
            const QString shown
                = TableButtonDelegate::cutText(text, option.fontMetrics, width, &clipped);
            plain.drawDisplay(&painter, option, option.rect, shown);
            painter.end();
            const int textWidth
                = clipped ? TableButtonDelegate::buttonRect(option.rect).left() : width;
            if (painted.copy(0, 0, textWidth, 20) != expected.copy(0, 0, textWidth, 20))
                QFAIL(qPrintable(QStringLiteral("width %1").arg(width)));
        }
    }

    void cellTextAsDrawDisplay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wrap");
        const int enabled = QStyle::State_Enabled | QStyle::State_Active;
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const int right = Qt::AlignRight | Qt::AlignVCenter;
        const QString sql = QStringLiteral("SELECT id, txt FROM t");
        QTest::newRow("plain") << sql << enabled << left << int(Qt::LeftToRight) << 200 << false;
        QTest::newRow("right aligned") << QStringLiteral("12345.25") << enabled << right
                                       << int(Qt::LeftToRight) << 200 << false;
        QTest::newRow("centred") << sql << enabled << int(Qt::AlignCenter) << int(Qt::LeftToRight)
                                 << 200 << false;
        QTest::newRow("selected") << sql << (enabled | QStyle::State_Selected) << left
                                  << int(Qt::LeftToRight) << 200 << false;
        QTest::newRow("inactive") << sql << int(QStyle::State_Enabled) << left
                                  << int(Qt::LeftToRight) << 200 << false;
        QTest::newRow("disabled") << sql << 0 << left << int(Qt::LeftToRight) << 200 << false;
        QTest::newRow("right to left") << QStringLiteral("\u05e9\u05dc\u05d5\u05dd 1") << enabled
                                       << left << int(Qt::RightToLeft) << 200 << false;
        QTest::newRow("empty, selected") << QString() << (enabled | QStyle::State_Selected) << left
                                         << int(Qt::LeftToRight) << 200 << false;
        QTest::newRow("too wide: elided")
            << sql << enabled << left << int(Qt::LeftToRight) << 40 << false;
        QTest::newRow("two lines")
            << QStringLiteral("a\nb") << enabled << left << int(Qt::LeftToRight) << 200 << false;
        QTest::newRow("editing") << sql << (enabled | QStyle::State_Editing) << left
                                 << int(Qt::LeftToRight) << 200 << false;
        // Grids wrap words by default: a line that fits is the same, a longer one wraps.
        QTest::newRow("wrapping, fits")
            << sql << enabled << left << int(Qt::LeftToRight) << 200 << true;
        QTest::newRow("wrapping, two words too wide")
            << sql << enabled << left << int(Qt::LeftToRight) << 60 << true;
        QTest::newRow("wrapping, one long word")
            << QString(40, u'w') << enabled << left << int(Qt::LeftToRight) << 60 << true;
    }
    // The grid's own text drawing gives the very pixels of QItemDelegate::drawDisplay.
    void cellTextAsDrawDisplay()
    {
        QFETCH(QString, text);
        QFETCH(int, state);
        QFETCH(int, alignment);
        QFETCH(int, direction);
        QFETCH(int, width);
        QFETCH(bool, wrap);
        QStyleOptionViewItem option = cellOption(QRect(2, 3, width, 20));
        if (wrap)
            option.features |= QStyleOptionViewItem::WrapText;
        option.state = QStyle::State(state);
        option.displayAlignment = Qt::Alignment(alignment);
        option.direction = Qt::LayoutDirection(direction);
        option.textElideMode = Qt::ElideRight;
        const auto draw = [&](const auto& paint) {
            QImage image(width + 10, 30, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            paint(&painter);
            painter.end();
            return image;
        };
        PlainDelegate plain;
        TableButtonDelegate delegate(shared->se.get());
        const QImage expected
            = draw([&](QPainter* p) { plain.drawDisplay(p, option, option.rect, text); });
        const QImage drawn
            = draw([&](QPainter* p) { delegate.drawCellText(p, option, option.rect, text); });
        QCOMPARE(drawn, expected);
        if (!text.isEmpty() && !(state & QStyle::State_Selected))
            QVERIFY(expected != draw([](QPainter*) {}));
    }

    void barLength_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("barMax");
        QTest::addColumn<int>("inner");
        QTest::addColumn<int>("length");
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("half") << 50.0 << 100.0 << 100 << 50;
        QTest::newRow("truncated toward zero") << 1.0 << 3.0 << 100 << 33;
        QTest::newRow("full") << 100.0 << 100.0 << 100 << 100;
        QTest::newRow("above the maximum") << 250.0 << 100.0 << 100 << 100;
        QTest::newRow("zero value") << 0.0 << 100.0 << 100 << 0;
        QTest::newRow("negative value") << -5.0 << 100.0 << 100 << 0;
        QTest::newRow("zero maximum") << 5.0 << 0.0 << 100 << 0;
        QTest::newRow("negative maximum") << 5.0 << -1.0 << 100 << 0;
        QTest::newRow("NaN maximum") << 5.0 << nan << 100 << 0;
        QTest::newRow("infinite maximum") << 5.0 << inf << 100 << 0;
        QTest::newRow("NaN value") << nan << 100.0 << 100 << 0;
        QTest::newRow("infinite value") << inf << 100.0 << 100 << 0;
        QTest::newRow("huge product") << 1e308 << 1e-300 << 100 << 100;
        QTest::newRow("no room") << 50.0 << 100.0 << 0 << 0;
    }
    void barLength()
    {
        QFETCH(double, value);
        QFETCH(double, barMax);
        QFETCH(int, inner);
        QFETCH(int, length);
        QCOMPARE(TableButtonDelegate::barLength(value, barMax, inner), length);
    }

    // A bar of half the maximum in a 104-pixel cell covers 50 pixels of the 100-pixel inner width.
    void paintsBar_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("barMax");
        QTest::addColumn<int>("length");
        QTest::newRow("half") << QVariant(50.0) << 100.0 << 50;
        QTest::newRow("over") << QVariant(500) << 100.0 << 100;
        QTest::newRow("text number") << QVariant(QStringLiteral("25")) << 100.0 << 25;
        QTest::newRow("not a number") << QVariant(QStringLiteral("x")) << 100.0 << 0;
        QTest::newRow("zero maximum") << QVariant(50.0) << 0.0 << 0;
        QTest::newRow("infinite value")
            << QVariant(std::numeric_limits<double>::infinity()) << 100.0 << 0;
    }
    void paintsBar()
    {
        QFETCH(QVariant, value);
        QFETCH(double, barMax);
        QFETCH(int, length);
        QStandardItemModel model(1, 2);
        model.setData(model.index(0, 1), value, Qt::UserRole);
        TableButtonDelegate delegate(shared->se.get(), nullptr, false);
        delegate.barColumn = 1;
        delegate.barRole = Qt::UserRole;
        delegate.barMax = barMax;
        const QColor bar = QColor::fromString(
            shared->se->general.value(QStringLiteral("table_bar_clr"), QStringLiteral("#58b3e3")));

        const QImage image
            = paintCell(delegate, cellOption(QRect(0, 0, 104, 20)), model.index(0, 1));
        // The fill covers the bar's length along the strip's middle row, starting at the inner
        // left edge.
        const int y = TableButtonDelegate::barRect(QRect(2, 2, 100, 16), 1, QFontMetrics(QFont()))
                          .center()
                          .y();
        const int covered = countPixels(image, QRect(0, y, 104, 1), [&bar](QRgb p) {
            return (p & 0xffffff) == (bar.rgb() & 0xffffff);
        });
        if (length == 0) {
            QCOMPARE(covered, 0);
        } else {
            QCOMPARE(QColor(image.pixel(2, y)), bar);
            QVERIFY2(covered == length || covered == length + 1,
                     qPrintable(QString::number(covered)));
            QVERIFY(QColor(image.pixel(2 + length + 1, y)) != bar);
        }
        // Another column gets no bar.
        const QImage other
            = paintCell(delegate, cellOption(QRect(0, 0, 104, 20)), model.index(0, 0));
        QCOMPARE(countPixels(other, QRect(0, y, 104, 1),
                             [&bar](QRgb p) { return (p & 0xffffff) == (bar.rgb() & 0xffffff); }),
                 0);
    }

    void barLeavesTheDigitsAlone_data()
    {
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("a TOP row") << 24 << 13;
        QTest::newRow("a tight row") << 20 << 13;
        QTest::newRow("a large font") << 40 << 24;
    }
    // Regression: the TOP's count bar was drawn behind the count, cutting it where the bar ended
    // ("1|21981") and dimming the digits on it. No pixel of the bar is in the digits' rows.
    void barLeavesTheDigitsAlone()
    {
        QFETCH(int, rowHeight);
        QFETCH(int, pixelSize);
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), QStringLiteral("121981"));
        TableButtonDelegate delegate(shared->se.get(), nullptr, true);
        delegate.barColumn = 0;
        delegate.barMax = 121981.0 * 8;
        QFont font;
        font.setPixelSize(pixelSize);
        const QColor bar = QColor::fromString(
            shared->se->general.value(QStringLiteral("table_bar_clr"), QStringLiteral("#58b3e3")));
        const QImage image
            = paintCell(delegate, cellOption(QRect(0, 0, 160, rowHeight), font), model.index(0, 0));
        // The rows holding ink of the digits.
        int top = rowHeight;
        int bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel != bar && pixel != Qt::white && pixel.lightness() < 200) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        QVERIFY(bottom >= top);
        const int onBar = countPixels(image, QRect(0, top, 160, bottom - top + 1), [&bar](QRgb p) {
            return (p & 0xffffff) == (bar.rgb() & 0xffffff);
        });
        QCOMPARE(onBar, 0);
        // The bar is there, below them.
        QVERIFY(countPixels(image, QRect(0, bottom + 1, 160, rowHeight - bottom - 1),
                            [&bar](QRgb p) { return (p & 0xffffff) == (bar.rgb() & 0xffffff); })
                > 0);
    }

    void paintsButtonOnlyWhenClipped()
    {
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), QStringLiteral("SELECT * FROM a_table_with_a_long_name"));
        TableButtonDelegate delegate(shared->se.get());
        const QImage narrow
            = paintCell(delegate, cellOption(QRect(0, 0, 80, 22)), model.index(0, 0));
        const QImage wide
            = paintCell(delegate, cellOption(QRect(0, 0, 800, 22)), model.index(0, 0));
        const QRect button = TableButtonDelegate::buttonRect(QRect(0, 0, 80, 22));
        QCOMPARE(button, QRect(59, 0, 20, 22));
        const auto notWhite = [](QRgb p) { return (p & 0xffffff) != 0xffffff; };
        QVERIFY(countPixels(narrow, button, notWhite) > 20);
        QCOMPARE(countPixels(wide, QRect(720, 0, 80, 22), notWhite), 0);
    }

    void textColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("colourNulls");
        QTest::addColumn<int>("upperColumn");
        QTest::addColumn<QString>("expected"); // theme key or empty for the plain text colour
        QTest::newRow("null marker") << "(null)" << true << -1 << "data_null_txt_clr";
        QTest::newRow("null marker without colouring") << "(null)" << false << -1 << "";
        QTest::newRow("upper-case marker") << "(NULL)" << true << -1 << "";
        QTest::newRow("padded marker") << " (null)" << true << -1 << "";
        QTest::newRow("ASCII capital") << "Sending data" << false << 0 << "profile_upper_txt_clr";
        QTest::newRow("non-ASCII capital") << "Ärger" << false << 0 << "profile_upper_txt_clr";
        QTest::newRow("lower case") << "sending" << false << 0 << "";
        QTest::newRow("digit") << "9 rows" << false << 0 << "";
        QTest::newRow("capital in another column") << "Sending" << false << 1 << "";
    }
    void textColours()
    {
        QFETCH(QString, text);
        QFETCH(bool, colourNulls);
        QFETCH(int, upperColumn);
        QFETCH(QString, expected);
        QStandardItemModel model(1, 2);
        model.setData(model.index(0, 0), text);
        TableButtonDelegate delegate(shared->se.get());
        delegate.colourNulls = colourNulls;
        delegate.upperColumn = upperColumn;
        const QImage image
            = paintCell(delegate, cellOption(QRect(0, 0, 400, 32), bigFont()), model.index(0, 0));
        const QColor nullColour = QColor::fromString(shared->se->sql_tab.value(
            QStringLiteral("data_null_txt_clr"), QStringLiteral("#8cc7c3")));
        const QColor upperColour = QColor::fromString(shared->se->sql_tab.value(
            QStringLiteral("profile_upper_txt_clr"), QStringLiteral("#800000")));
        const QRect all(0, 0, 400, 32);
        if (expected == QLatin1String("data_null_txt_clr")) {
            QVERIFY(hasColour(image, all, nullColour));
        } else if (expected == QLatin1String("profile_upper_txt_clr")) {
            QVERIFY(hasColour(image, all, upperColour));
        } else {
            QVERIFY(hasColour(image, all, Qt::black));
            QVERIFY(!hasColour(image, all, nullColour));
            QVERIFY(!hasColour(image, all, upperColour));
        }
    }

    void ownTextColour()
    {
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), QStringLiteral("abc"));
        TableButtonDelegate delegate(shared->se.get());
        delegate.setTextColor(QColor(0x12, 0x34, 0x56));
        const QImage image
            = paintCell(delegate, cellOption(QRect(0, 0, 200, 32), bigFont()), model.index(0, 0));
        QVERIFY(hasColour(image, QRect(0, 0, 200, 32), QColor(0x12, 0x34, 0x56)));
    }

    void buttonClicks()
    {
        QStandardItemModel model(2, 1);
        const QString longText = QStringLiteral("SELECT * FROM a_table_with_a_long_name");
        model.setData(model.index(0, 0), longText);
        model.setData(model.index(1, 0), longText);
        TableButtonDelegate delegate(shared->se.get());
        QSignalSpy clicked(&delegate, &TableButtonDelegate::buttonClicked);
        const QStyleOptionViewItem option = cellOption(QRect(0, 20, 80, 20));
        const QPointF inside = TableButtonDelegate::buttonRect(option.rect).center();
        const QPointF edge(TableButtonDelegate::buttonRect(option.rect).right(), 39);
        const QPointF outside(10, 30);
        const auto mouse = [](QEvent::Type type, const QPointF& at) {
            return QMouseEvent(type, at, at, Qt::LeftButton,
                               type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                               Qt::NoModifier);
        };

        auto press = mouse(QEvent::MouseButtonPress, inside);
        QVERIFY(delegate.editorEvent(&press, &model, option, model.index(1, 0)));
        QCOMPARE(delegate.buttonState, int(QStyle::State_Sunken));
        QCOMPARE(clicked.count(), 0);
        auto release = mouse(QEvent::MouseButtonRelease, inside);
        QVERIFY(delegate.editorEvent(&release, &model, option, model.index(1, 0)));
        QCOMPARE(delegate.buttonState, int(QStyle::State_Raised));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).value<QModelIndex>(), model.index(1, 0));

        // A release on the button's edge counts even though the press happened elsewhere.
        auto pressOutside = mouse(QEvent::MouseButtonPress, outside);
        QVERIFY(delegate.editorEvent(&pressOutside, &model, option, model.index(1, 0)));
        QCOMPARE(delegate.buttonState, int(QStyle::State_Raised));
        auto releaseEdge = mouse(QEvent::MouseButtonRelease, edge);
        QVERIFY(delegate.editorEvent(&releaseEdge, &model, option, model.index(1, 0)));
        QCOMPARE(clicked.count(), 2);

        auto releaseOutside = mouse(QEvent::MouseButtonRelease, outside);
        QVERIFY(delegate.editorEvent(&releaseOutside, &model, option, model.index(1, 0)));
        QCOMPARE(clicked.count(), 2);

        auto doubleClick = mouse(QEvent::MouseButtonDblClick, inside);
        QVERIFY(delegate.editorEvent(&press, &model, option, model.index(1, 0)));
        QCOMPARE(delegate.buttonState, int(QStyle::State_Sunken));
        QVERIFY(delegate.editorEvent(&doubleClick, &model, option, model.index(1, 0)));
        QCOMPARE(delegate.buttonState, int(QStyle::State_Raised));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QVERIFY(delegate.editorEvent(&key, &model, option, model.index(1, 0)));

        // A cell whose text fits lets every event through.
        model.setData(model.index(0, 0), QStringLiteral("x"));
        QVERIFY(!delegate.editorEvent(&press, &model, option, model.index(0, 0)));
        QVERIFY(!delegate.editorEvent(&release, &model, option, model.index(0, 0)));
        QCOMPARE(clicked.count(), 2);
    }
};

QTEST_MAIN(tst_TableButtonDelegate)
#include "tst_tablebuttondelegate.moc"
