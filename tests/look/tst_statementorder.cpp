// The statement column's order read from UTF-8 bytes: for every pair of texts it must be the order
// of the texts the cells show (cellText of the trimmed head), as QString::compare gives it.
#include "look/statementorder.h"
#include "look/statementtext.h"
#include "sessions/capturedtext.h"

#include <QStringDecoder>
#include <QTest>

namespace {

// What a statement cell shows of a text, the reference the byte order must agree with.
QString shown(const SqlText& text)
{
    return cellText(text.trimmedHead(kMaxCellChars));
}

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

class tst_StatementOrder : public QObject
{
    Q_OBJECT

    // Texts that meet at every rule: white space at both ends (ASCII and not), characters of one,
    // two, three and four UTF-8 bytes, the supplementary planes against the top of the BMP (their
    // order differs between UTF-8 and UTF-16), the cut after kMaxCellChars with its ellipsis
    // against a real one, a pair across the cut, and long texts whose head is read apart.
    static QStringList texts()
    {
        const QString grin = QString::fromUcs4(U"\U0001F600");
        const QString wide = QString(QChar(0xFF01)); // a BMP character above the surrogates
        const QString limit(kMaxCellChars, QLatin1Char('a'));
        return {
            QString(),
            QStringLiteral(""),
            QStringLiteral("   "),
            QStringLiteral("SELECT 1"),
            QStringLiteral("  SELECT 1  "),
            QStringLiteral("\n\tSELECT 1\r\n"),
            QStringLiteral("\u3000SELECT 1\u00a0"),
            QStringLiteral("SELECT 10"),
            QStringLiteral("SELECT 1 "),
            QStringLiteral("select 1"),
            QStringLiteral("SELECT 'é'"),
            QStringLiteral("SELECT 'ê'"),
            QStringLiteral("SELECT 'e'"),
            QStringLiteral("SELECT '") + grin + u'\'',
            QStringLiteral("SELECT '") + wide + u'\'',
            QStringLiteral("SELECT '\uD7FF'"),
            QStringLiteral("SELECT '\uE000'"),
            QStringLiteral("SELECT '\u2026'"),
            limit,
            limit + QLatin1Char('a'),
            limit + QLatin1Char('b'),
            limit.first(kMaxCellChars - 1) + QChar(0x2026),
            limit.first(kMaxCellChars - 1) + QChar(0x2026) + QLatin1Char('x'),
            limit.first(kMaxCellChars - 1) + grin,
            limit.first(kMaxCellChars - 1) + grin + QLatin1Char('z'),
            limit.first(kMaxCellChars - 2) + grin + QLatin1Char('z'),
            limit + QString(5000, QLatin1Char(' ')),
            limit.first(kMaxCellChars - 5) + QString(5000, QLatin1Char(' ')) + QLatin1Char('q'),
            QString(6000, QLatin1Char(' ')) + QStringLiteral("SELECT 1"),
            QString(6000, QLatin1Char(' ')) + limit + QLatin1Char('c'),
            QString(2000, QChar(0x3000)) + QStringLiteral("SELECT 2"),
            repeated(grin, 1500),
            repeated(grin, 1500) + QLatin1Char('!'),
            repeated(wide, 1500),
            repeated(QStringLiteral("é"), 3000) + QLatin1Char('1'),
            repeated(QStringLiteral("é"), 3000) + QLatin1Char('2'),
            QStringLiteral("\uFEFFSELECT 1"),
            QStringLiteral("\uFEFF\uFEFFSELECT 2"),
            QStringLiteral(" \uFEFFSELECT 3"),
            QString(5000, QLatin1Char(' ')) + QStringLiteral("\uFEFF") + limit,
        };
    }

private slots:
    void spanShowsWhatTheCellShows_data()
    {
        QTest::addColumn<QString>("text");
        const QStringList all = texts();
        for (int i = 0; i < all.size(); ++i)
            QTest::addRow("text %d", i) << all.at(i);
    }

    // The bytes of the span, with an ellipsis when cut, are exactly the cell's text.
    void spanShowsWhatTheCellShows()
    {
        QFETCH(QString, text);
        const SqlText sql(text);
        const ShownSpan span = shownSpan(sql);
        // Decoded keeping a byte order mark at its start: the span must have left out the one the
        // cell's decoding drops.
        QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        QString fromSpan = decode(sql.utf8().sliced(span.begin, span.end - span.begin));
        if (span.cut)
            fromSpan += QChar(0x2026);
        QCOMPARE(fromSpan, shown(sql));
    }

    void orderIsTheShownTextsOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        const QStringList all = texts();
        for (int i = 0; i < all.size(); ++i) {
            for (int j = 0; j < all.size(); ++j)
                QTest::addRow("%d against %d", i, j) << all.at(i) << all.at(j);
        }
    }

    void orderIsTheShownTextsOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        const SqlText x(a);
        const SqlText y(b);
        const int expected = sign(QString::compare(shown(x), shown(y), Qt::CaseSensitive));
        QCOMPARE(sign(compareShown(x, shownSpan(x), y, shownSpan(y))), expected);
    }
};

QTEST_GUILESS_MAIN(tst_StatementOrder)
#include "tst_statementorder.moc"
