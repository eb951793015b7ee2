#include "look/tablequerydelegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

namespace {

const QString kCss = QStringLiteral(".hljs-keyword { color: #0000ff; }");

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
};

QTEST_MAIN(tst_TableQueryDelegate)
#include "tst_tablequerydelegate.moc"
