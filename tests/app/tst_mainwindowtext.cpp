#include "look/statementtext.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QTest>

// The statement text helpers of the main window: one line, tooltip form and highlighted HTML.
class tst_MainWindowText : public QObject
{
    Q_OBJECT

private slots:
    void recQuery_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("one line") << "SELECT 1"
                                  << "SELECT 1";
        QTest::newRow("two CRLF pairs") << "SELECT 1\r\n\r\nFROM t"
                                        << "SELECT 1 FROM t";
        QTest::newRow("lone CR and LF") << "a\rb\nc"
                                        << "a b c";
        QTest::newRow("tab stays") << "SELECT\t1"
                                   << "SELECT\t1";
        QTest::newRow("trailing line feed") << "SELECT 1\n"
                                            << "SELECT 1 ";
        QTest::newRow("blanks stay") << "  a  \n  b  "
                                     << "  a     b  ";
    }
    void recQuery()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(::recQuery(text), folded);
    }

    void toTooltipStr_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tooltip");
        const auto run = [](int length) {
            QString s;
            for (int i = 0; i < length; ++i)
                s += QChar(QLatin1Char('a' + i % 26));
            return s;
        };
        const auto lines = [](const QString& s, int count) {
            QStringList out;
            for (int i = 0; i < count; ++i)
                out.append(s.mid(i * 80, 80));
            return out.join(QLatin1Char('\n'));
        };
        const QString s2000 = run(2000);
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("80 characters") << run(80) << run(80);
        QTest::newRow("81 characters") << run(81) << run(80) + QLatin1Char('\n') + run(81).right(1);
        QTest::newRow("720 characters") << run(720) << lines(run(720), 9);
        QTest::newRow("721 characters") << run(721) << lines(run(721), 10) + QLatin1String("[...]");
        QTest::newRow("800 characters") << run(800) << lines(run(800), 10) + QLatin1String("[...]");
        QTest::newRow("2000 characters") << s2000 << lines(s2000, 10) + QLatin1String("[...]");
        QTest::newRow("tab becomes a space") << "a\tb"
                                             << "a b";
        QTest::newRow("one leading line feed removed") << "\nabc"
                                                       << "abc";
        QTest::newRow("second leading line feed stays") << "\n\nabc"
                                                        << "\nabc";
        QTest::newRow("only a line feed") << "\n"
                                          << "";
        QTest::newRow("line feeds count as characters")
            << QString(79, QLatin1Char('x')) + QStringLiteral("\nyz")
            << QString(79, QLatin1Char('x')) + QStringLiteral("\n\nyz");
        QTest::newRow("CRLF text")
            << QStringLiteral("SELECT 1\r\nFROM t") << QStringLiteral("SELECT 1\r\nFROM t");
    }
    void toTooltipStr()
    {
        QFETCH(QString, text);
        QFETCH(QString, tooltip);
        const QString result = ::toTooltipStr(text);
        QCOMPARE(result, tooltip);
        QVERIFY(result.size() <= 800 + 9 + 5);
    }

    void toHighlightText()
    {
        WindowFixture f;
        QVERIFY(f.build());
        const QString sql = QStringLiteral("SELECT a < b\nFROM t WHERE s = '&'");
        const QString html = f.window->toHighlightText(sql);
        QVERIFY2(html.contains(QLatin1String("hljs-keyword")), qPrintable(html));
        QVERIFY(!html.contains(QLatin1Char('\n')));
        QVERIFY(html.contains(QLatin1String("&lt;")));
        QVERIFY(html.contains(QLatin1String("&amp;")));
        QCOMPARE(f.window->toHighlightText(sql), html);
        QCOMPARE(f.window->toHighlightText(QString()), QString());
        f.reset();
    }
};

QTEST_MAIN(tst_MainWindowText)
#include "tst_mainwindowtext.moc"
