// The bounded text a table cell shows of a statement or any other text, and the tooltip form of a
// statement: both read no more of a text than they show, whatever its size.
#include "look/statementtext.h"
#include "sessions/capturedtext.h"

#include <QLocale>
#include <QTest>

class tst_StatementText : public QObject
{
    Q_OBJECT

private slots:
    void cellText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QChar ellipsis(0x2026);
        const QString limit(kMaxCellChars, QLatin1Char('x'));
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("short") << QStringLiteral("SELECT 1") << QStringLiteral("SELECT 1");
        QTest::newRow("at the limit") << limit << limit;
        QTest::newRow("one past the limit") << limit + QLatin1Char('y') << limit + ellipsis;
        QTest::newRow("16 MiB statement")
            << QStringLiteral("SELECT '") + QString(16 * 1024 * 1024, QLatin1Char('a'))
            << QStringLiteral("SELECT '") + QString(kMaxCellChars - 8, QLatin1Char('a')) + ellipsis;
        // A pair of UTF-16 units is one character: it stays whole or goes whole.
        const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
        const QString before(kMaxCellChars - 1, QLatin1Char('p'));
        QTest::newRow("pair across the limit")
            << before + pair + QLatin1Char('z') << before + ellipsis;
        const QString inside(kMaxCellChars - 2, QLatin1Char('q'));
        QTest::newRow("pair just inside the limit")
            << inside + pair + QLatin1Char('z') << inside + pair + ellipsis;
        QTest::newRow("pair ending at the limit") << inside + pair << inside + pair;
    }
    void cellText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(::cellText(text), shown);
        QCOMPARE(::cellText(QStringView(text)), shown);
        QCOMPARE(cellTextIsCut(text), shown != text);
        QVERIFY(::cellText(text).size() <= kMaxCellChars + 1);
    }

    // Regression: selecting a statement of several megabytes laid out and highlighted all of it in
    // the statement viewer, freezing the window; and a statement with a line of tens of thousands
    // of characters without a space (a literal) held it for seconds while that line was wrapped.
    void viewerText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("cut");
        // Lines of 80 characters up to the viewer's limit.
        QString limit;
        while (limit.size() < kMaxViewerChars)
            limit += QString(79, QLatin1Char('x')) + QLatin1Char('\n');
        limit.truncate(kMaxViewerChars);
        QTest::newRow("empty") << QString() << QString() << false;
        QTest::newRow("short") << QStringLiteral("SELECT 1") << QStringLiteral("SELECT 1") << false;
        QTest::newRow("at the limit") << limit << limit << false;
        QTest::newRow("one past the limit") << limit + QLatin1Char('y') << limit << true;
        const QString line(kMaxViewerLineChars, QLatin1Char('l'));
        QTest::newRow("a line at the line limit") << line << line << false;
        QTest::newRow("a line one past it")
            << line + QLatin1Char('l') << line.first(kViewerLongLineChars) << true;
        QTest::newRow("a long line after short ones")
            << QStringLiteral("SELECT\n  '") + line + QLatin1Char('\'')
            << (QStringLiteral("SELECT\n  '") + line).first(kViewerLongLineChars) << true;
        QTest::newRow("a carriage return ends a line")
            << QString(kMaxViewerLineChars, QLatin1Char('r')) + QStringLiteral("\rSELECT")
            << QString(kMaxViewerLineChars, QLatin1Char('r')) + QStringLiteral("\rSELECT") << false;
        QTest::newRow("16 MiB statement")
            << QStringLiteral("SELECT '") + QString(16 * 1024 * 1024, QLatin1Char('a'))
            << QStringLiteral("SELECT '") + QString(kViewerLongLineChars - 8, QLatin1Char('a'))
            << true;
        const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
        const QString before = limit.first(kMaxViewerChars - 1);
        QTest::newRow("pair across the limit") << before + pair << before << true;
        const QString longBefore(kViewerLongLineChars - 1, QLatin1Char('p'));
        QTest::newRow("pair across the long line's cut")
            << longBefore + pair + line << longBefore << true;
    }
    void viewerText()
    {
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QFETCH(bool, cut);
        const QString shown = ::viewerText(text);
        // A captured statement is shown the same, decoding only what is shown.
        QCOMPARE(::viewerText(SqlText(text)), shown);
        QVERIFY(shown.startsWith(kept));
        if (!cut) {
            QCOMPARE(shown, text);
            return;
        }
        QCOMPARE(shown.mid(kept.size()),
                 QStringLiteral("\n\n/* The statement is cut here: it has %1 characters. Copy it "
                                "or open it in the SQL editor to get all of it. */")
                     .arg(QLocale().toString(text.size())));
    }

    // A text that needs no cut is handed back as it is, shared.
    void uncutTextIsShared()
    {
        const QString text = QStringLiteral("SELECT * FROM orders WHERE id = 7");
        QCOMPARE(::cellText(text).constData(), text.constData());
    }

    // The tooltip of a 16 MiB statement copied and rewrote the whole text for its ten lines.
    void tooltipOfAHugeStatement()
    {
        const QString huge
            = QStringLiteral("\nSELECT\t") + QString(16 * 1024 * 1024, QLatin1Char('b'));
        const QString tip = toTooltipStr(huge);
        QCOMPARE(tip.count(QLatin1Char('\n')), 9);
        QVERIFY(tip.startsWith(QStringLiteral("SELECT b")));
        QVERIFY(tip.endsWith(QLatin1String("[...]")));
        QVERIFY(tip.size() <= 800 + 9 + 5);
    }
};

QTEST_GUILESS_MAIN(tst_StatementText)
#include "tst_statementtext.moc"
