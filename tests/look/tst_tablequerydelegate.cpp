#include "look/contrast.h"
#include "look/styleengine.h"
#include "look/tablequerydelegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

namespace {

const QString kCss = QStringLiteral(".hljs-keyword { color: #0000ff; }");
// Pixels this close to the selection colour are the style's shading of the selection, not text.
constexpr double kShading = 1.3;

} // namespace

class tst_TableQueryDelegate : public QObject
{
    Q_OBJECT

private slots:
    void constructor()
    {
        TableQueryDelegate delegate(kCss);
        QCOMPARE(delegate.styleSheet, kCss);
        QCOMPARE(delegate.paintCache.maxCost(), 2048);
        QCOMPARE(delegate.sizeCache.maxCost(), 2048);
    }

    void documentIsCachedByText()
    {
        TableQueryDelegate delegate(kCss);
        const QString html = QStringLiteral("<span class=\"hljs-keyword\">SELECT</span> 1");
        const QFont font;
        const auto first = delegate.document(html, font, 300, false);
        QCOMPARE(first->documentMargin(), 0.0);
        QCOMPARE(first->defaultStyleSheet(), kCss);
        QCOMPARE(first->toPlainText(), QStringLiteral("SELECT 1"));
        QCOMPARE(first->defaultTextOption().wrapMode(), QTextOption::NoWrap);
        QCOMPARE(first->textWidth(), 300.0);

        const auto again = delegate.document(html, font, 200, false);
        QCOMPARE(again.get(), first.get());
        QCOMPARE(again->textWidth(), 200.0);
        QCOMPARE(delegate.paintCache.size(), 1);

        // Wrapped layouts live in their own cache, so the two never fight over the wrap mode.
        const auto wrapped = delegate.document(html, font, 300, true);
        QVERIFY(wrapped.get() != first.get());
        QCOMPARE(wrapped->defaultTextOption().wrapMode(),
                 QTextOption::WrapAtWordBoundaryOrAnywhere);
        QCOMPARE(first->defaultTextOption().wrapMode(), QTextOption::NoWrap);
        QCOMPARE(delegate.sizeCache.size(), 1);
    }

    // A different font sets the cached document up again in place: one entry, new font.
    void fontSwitchRebuildsInPlace()
    {
        TableQueryDelegate delegate(kCss);
        const QString html = QStringLiteral("SELECT 2");
        QFont big;
        big.setPixelSize(30);
        const auto first = delegate.document(html, QFont(), 300, false);
        const auto second = delegate.document(html, big, 300, false);
        QCOMPARE(second.get(), first.get());
        QCOMPARE(second->defaultFont(), big);
        QCOMPARE(delegate.paintCache.size(), 1);
        QCOMPARE(delegate.paintCache.totalCost(), 1);
    }

    void costAndEviction_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<int>("cost");
        QTest::newRow("short") << 10 << true << 1;
        QTest::newRow("64 characters") << 64 << true << 2;
        QTest::newRow("131071 characters") << 131071 << true << 2048;
        QTest::newRow("131072 characters") << 131072 << false << 0;
    }
    void costAndEviction()
    {
        QFETCH(int, length);
        QFETCH(bool, cached);
        QFETCH(int, cost);
        TableQueryDelegate delegate(kCss);
        const QString text(length, QLatin1Char('x'));
        const auto first = delegate.document(text, QFont(), 100, false);
        QCOMPARE(delegate.paintCache.contains(text), cached);
        QCOMPARE(delegate.paintCache.totalCost(), cost);
        const auto second = delegate.document(text, QFont(), 100, false);
        QCOMPARE(second.get() == first.get(), cached);
    }

    void evictedDocumentStaysAlive()
    {
        TableQueryDelegate delegate(kCss);
        const QString big(131071, QLatin1Char('a'));
        const auto held = delegate.document(QStringLiteral("kept"), QFont(), 100, false);
        (void)delegate.document(big, QFont(), 100, false);
        QVERIFY(!delegate.paintCache.contains(QStringLiteral("kept")));
        QCOMPARE(held->toPlainText(), QStringLiteral("kept"));
    }

    void sizeHintAndPaint()
    {
        QStandardItemModel model(1, 1);
        const QString html = QStringLiteral("<span class=\"hljs-keyword\">SELECT</span> 1");
        model.setData(model.index(0, 0), html);
        QTableView view;
        view.setModel(&model);
        TableQueryDelegate delegate(kCss);
        view.setItemDelegate(&delegate);

        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 300, 24);
        option.font = QFont();
        option.palette = QApplication::palette();
        option.palette.setColor(QPalette::All, QPalette::Base, Qt::white);
        const QSize hint = delegate.sizeHint(option, model.index(0, 0));
        const auto doc = delegate.document(html, QFont(), 300, true);
        QCOMPARE(hint.width(), int(doc->idealWidth()));
        QCOMPARE(hint.height(), int(doc->documentLayout()->documentSize().height()));
        QVERIFY(hint.height() > 0);

        QImage image(320, 30, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QFont font;
        font.setPixelSize(20);
        font.setBold(true);
        option.font = font;
        option.rect = QRect(0, 0, 300, 28);
        delegate.paint(&painter, option, model.index(0, 0));
        painter.end();
        bool blue = false;
        for (int y = 0; y < image.height() && !blue; ++y)
            for (int x = 0; x < image.width() && !blue; ++x)
                blue = (image.pixel(x, y) & 0xffffff) == 0x0000ff;
        QVERIFY(blue);
    }

    void selectedRowKeepsContrast_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    // Regression: in a selected row the statement's colours stayed as on the table's base, and
    // on the selection colour keywords and numbers nearly vanished ("WHERE aid = $1" read
    // "$ ;"). Every pixel of text in a selected row reads on the selection at least as well as
    // the selection's own text does, up to the 4.5:1 that text wants.
    void selectedRowKeepsContrast()
    {
        QFETCH(QString, mode);
        StyleEngine engine(nullptr,
                           QCoreApplication::applicationDirPath()
                               + QLatin1String("/theme/kelda/theme.xml"));
        engine.applyApplicationTheme(mode);
        const QString css = qApp->property("orvo_sql_css").toString();
        QVERIFY(css.contains(QLatin1String(".hljs-keyword")));
        // Every class the theme colours, and plain text.
        QString html;
        for (const char* name :
             {"keyword", "built_in", "type", "string", "title", "number", "literal", "comment"})
            html += QStringLiteral("<span class=\"hljs-%1\">WHERE $1</span> ")
                        .arg(QLatin1String(name));
        html += QStringLiteral("aid");
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), html);
        QTableView view;
        view.setModel(&model);
        TableQueryDelegate delegate(css);
        view.setItemDelegate(&delegate);
        QFont font;
        font.setPixelSize(20);
        // Pixels of the glyphs' own colour only, none blended with the background.
        font.setStyleStrategy(QFont::NoAntialias);
        view.setFont(font);
        view.resize(1700, 120);
        view.setColumnWidth(0, 1600);
        view.setRowHeight(0, 32);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.selectRow(0);
        const QPalette palette = view.palette();
        const QColor background = palette.color(QPalette::Active, QPalette::Highlight);
        const QColor selectedText = palette.color(QPalette::Active, QPalette::HighlightedText);
        const double wanted = std::min(4.5, contrastRatio(selectedText, background));

        // The cell inside its grid lines and the style's frame of the selection.
        const QImage image = view.viewport()
                                 ->grab(view.visualRect(model.index(0, 0)).adjusted(2, 2, -2, -2))
                                 .toImage();
        int textPixels = 0;
        double worst = 21.0;
        QColor worstColor;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                const double ratio = contrastRatio(pixel, background);
                // The style's own shading of the selection, a little lighter than its colour; the
                // statement's grey comments, which read 1.19:1 on the light selection, count.
                if (ratio < kShading && std::abs(pixel.hsvHue() - background.hsvHue()) < 10
                    && pixel.hsvSaturation() > 100)
                    continue;
                ++textPixels;
                if (ratio < worst) {
                    worst = ratio;
                    worstColor = pixel;
                }
            }
        }
        QVERIFY2(textPixels > 100, qPrintable(QString::number(textPixels)));
        QVERIFY2(worst >= wanted - 0.01,
                 qPrintable(QStringLiteral("%1 on %2: %3 < %4")
                                .arg(worstColor.name(), background.name())
                                .arg(worst)
                                .arg(wanted)));
    }
};

QTEST_MAIN(tst_TableQueryDelegate)
#include "tst_tablequerydelegate.moc"
