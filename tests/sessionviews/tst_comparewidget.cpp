// The session comparison: positions side by side, differing positions tinted, the viewer showing
// the statement of the clicked cell's position whatever the sort.
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "services/appservices.h"
#include "sessionviews/comparewidget.h"
#include "settings/languageengine.h"
#include "sqleditor/codeeditor.h"
#include "support/modaldriver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include <memory>

using Sessions = QList<SessionQueries>;

class tst_CompareWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<languageEngine> le;
    std::unique_ptr<StyleEngine> se;
    AppServices services;

    static QTableWidget* table(CompareWidget& w)
    {
        return w.findChild<QTableWidget*>(QStringLiteral("tableCompare"));
    }
    static QString viewer(CompareWidget& w)
    {
        return w.findChild<CodeEditor*>(QStringLiteral("codeViewer"))->toPlainText();
    }
    static bool tinted(CompareWidget& w, int row)
    {
        const QBrush brush = table(w)->item(row, 0)->background();
        return brush.style() == Qt::SolidPattern && brush.color() == w.differenceColor();
    }
    // Positions (the "#" texts) of the tinted rows, in table order.
    static QList<int> tintedPositions(CompareWidget& w)
    {
        QList<int> positions;
        for (int r = 0; r < table(w)->rowCount(); ++r) {
            if (tinted(w, r))
                positions << table(w)->item(r, 0)->text().toInt();
        }
        return positions;
    }
    static SessionQueries session(const QString& id, const QStringList& queries)
    {
        return SessionQueries {id, queries};
    }

private slots:
    void initTestCase()
    {
        le = std::make_unique<languageEngine>(nullptr);
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
        se = std::make_unique<StyleEngine>();
        services.le = le.get();
        services.se = se.get();
    }

    void init() { failOnUnexpectedWarnings(); }

    void tintsDifferingPositions_data()
    {
        QTest::addColumn<Sessions>("sessions");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("tinted");
        const QString a = QStringLiteral("SELECT a FROM t");
        const QString b = QStringLiteral("SELECT b FROM t");
        const QString c = QStringLiteral("UPDATE t SET c = 1");
        const QString d = QStringLiteral("DELETE FROM t");
        const QString x = QStringLiteral("SELECT x FROM t");
        QTest::newRow("A,B,C against A,X,C,D")
            << Sessions {session("0000001", {a, b, c}), session("0000002", {a, x, c, d})} << 4
            << QList<int> {2, 4};
        QTest::newRow("identical")
            << Sessions {session("0000001", {a, b}), session("0000002", {a, b})} << 2
            << QList<int> {};
        QTest::newRow("blanks only")
            << Sessions {session("0000001", {a, b}),
                         session("0000002", {QLatin1Char(' ') + a, b + QLatin1Char('\n')})}
            << 2 << QList<int> {1, 2};
        QTest::newRow("case") << Sessions {session("0000001", {a}),
                                           session("0000002", {a.toLower()})}
                              << 1 << QList<int> {1};
        QTest::newRow("first shorter")
            << Sessions {session("0000001", {a}), session("0000002", {a, b})} << 2
            << QList<int> {2};
        QTest::newRow("third differs")
            << Sessions {session("0000001", {a, b}), session("0000002", {a, b}),
                         session("0000003", {a, c})}
            << 2 << QList<int> {2};
        QTest::newRow("five sessions, one empty")
            << Sessions {session("1", {a}), session("2", {a}), session("3", {a}), session("4", {a}),
                         session("5", {})}
            << 1 << QList<int> {1};
        QTest::newRow("all empty")
            << Sessions {session("1", {}), session("2", {})} << 0 << QList<int> {};
    }
    void tintsDifferingPositions()
    {
        QFETCH(Sessions, sessions);
        QFETCH(int, rows);
        QFETCH(QList<int>, tinted);
        CompareWidget w(services, sessions, QStringLiteral("Compare"));
        QCOMPARE(table(w)->rowCount(), rows);
        QCOMPARE(table(w)->columnCount(), sessions.size() + 1);
        QCOMPARE(tintedPositions(w), tinted);
        // A tinted row is tinted in every column.
        for (int r = 0; r < rows; ++r) {
            for (int c = 1; c < table(w)->columnCount(); ++c)
                QCOMPARE(table(w)->item(r, c)->background(), table(w)->item(r, 0)->background());
        }
    }

    void cellsAndHeaders()
    {
        const Sessions sessions {
            session("0000007", {QStringLiteral("  SELECT 1\n")}),
            session("0000010", {QStringLiteral("SELECT 1"), QStringLiteral("SELECT 'é'")})};
        CompareWidget w(services, sessions, QStringLiteral("Sessions side by side"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Sessions side by side"));
        QCOMPARE(table(w)->horizontalHeaderItem(0)->text(), QStringLiteral("#"));
        QCOMPARE(table(w)->horizontalHeaderItem(1)->text(), QStringLiteral("0000007"));
        QCOMPARE(table(w)->horizontalHeaderItem(2)->text(), QStringLiteral("0000010"));
        QCOMPARE(table(w)->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
        QCOMPARE(table(w)->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
        QCOMPARE(table(w)->item(0, 0)->text(), QStringLiteral("1"));
        QCOMPARE(table(w)->item(1, 0)->text(), QStringLiteral("2"));
        CodeEditor highlighter;
        // Highlighted and trimmed; the first session has no second statement.
        QCOMPARE(table(w)->item(0, 1)->data(Qt::DisplayRole).toString(),
                 highlighter.toHighlightText(QStringLiteral("SELECT 1")));
        QCOMPARE(table(w)->item(1, 2)->data(Qt::DisplayRole).toString(),
                 highlighter.toHighlightText(QStringLiteral("SELECT 'é'")));
        QCOMPARE(table(w)->item(1, 1)->data(Qt::DisplayRole).toString(),
                 highlighter.toHighlightText(QString()));
        // Only blanks differ, so the first row is tinted.
        QCOMPARE(tintedPositions(w), (QList<int> {1, 2}));
        QVERIFY(w.findChild<CodeEditor*>(QStringLiteral("codeViewer"))->isReadOnly());
    }

    // Regression: a compared statement of 2.6 MB was laid out whole when its cell was selected
    // (the window blocked 1.4 s). The viewer lays out a bounded part and copies the whole text.
    void longStatementsAreShownBounded_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::newRow("2.6 MB literal") << QStringLiteral("select length('")
                + QString(2600000, QLatin1Char('a')) + QStringLiteral("') as n;");
        QString base64;
        while (base64.size() < 2600000)
            base64 += QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIz+/==");
        QTest::newRow("2.6 MB base64") << QStringLiteral("INSERT INTO f VALUES (FROM_BASE64('")
                + base64 + QStringLiteral("'))");
        QTest::newRow("line at the limit") << QString(CodeEditor::kMaxLineChars, QLatin1Char('l'));
        QTest::newRow("short") << QStringLiteral("SELECT 1");
    }
    void longStatementsAreShownBounded()
    {
        QFETCH(QString, statement);
        CompareWidget w(services,
                        {session("1", {statement}), session("2", {statement + QLatin1Char('x')})},
                        QString());
        w.resize(900, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(table(w)->item(0, 1)->text(),
                 w.findChild<CodeEditor*>(QStringLiteral("codeViewer"))
                     ->toHighlightText(cellText(statement)));
        QVERIFY(tinted(w, 0));
        auto* codeViewer = w.findChild<CodeEditor*>(QStringLiteral("codeViewer"));
        auto* notice = w.findChild<QLabel*>(QStringLiteral("viewerPartNotice"));
        QVERIFY(notice);
        for (const int column : {2, 1}) {
            table(w)->setCurrentCell(0, column);
            const QString expected = column == 2 ? statement + QLatin1Char('x') : statement;
            const bool part = !CodeEditor::fitsLayout(expected);
            QCOMPARE(codeViewer->showsPart(), part);
            QVERIFY(codeViewer->wholeText() == expected);
            QVERIFY(codeViewer->isReadOnly());
            QCOMPARE(notice->isVisible(), part);
            // What is laid out is bounded.
            QVERIFY(viewer(w).size() <= (part ? CodeEditor::kShownChars : expected.size()));
            QVERIFY(expected.startsWith(viewer(w)));
            // Selecting all and copying copies the whole statement.
            codeViewer->selectAll();
            QGuiApplication::clipboard()->clear();
            codeViewer->copy();
            QVERIFY(QGuiApplication::clipboard()->text() == expected);
        }
        // A short cell: shown whole, still read-only, no notice.
        table(w)->setCurrentCell(0, 0);
        QVERIFY(!codeViewer->showsPart());
        QVERIFY(codeViewer->isReadOnly());
        QVERIFY(!notice->isVisible());
    }

    void differenceColourFromTheme()
    {
        CompareWidget w(services, {session("1", {}), session("2", {})}, QString());
        const QString themed = se->sessions_tab.value(QStringLiteral("row_compare_noequal_clr"));
        QCOMPARE(w.differenceColor(),
                 QColor(themed).isValid() ? QColor(themed) : QColor(QStringLiteral("#fde9d9")));
        AppServices bare;
        CompareWidget plain(bare, {session("1", {}), session("2", {})}, QString());
        QCOMPARE(plain.differenceColor(), QColor(QStringLiteral("#fde9d9")));
    }

    void viewerFollowsPositionAfterSort_data()
    {
        QTest::addColumn<int>("sortColumn");
        QTest::addColumn<int>("order");
        QTest::newRow("unsorted") << -1 << int(Qt::AscendingOrder);
        QTest::newRow("by # descending") << 0 << int(Qt::DescendingOrder);
        QTest::newRow("by first session") << 1 << int(Qt::AscendingOrder);
        QTest::newRow("by second session descending") << 2 << int(Qt::DescendingOrder);
    }
    void viewerFollowsPositionAfterSort()
    {
        QFETCH(int, sortColumn);
        QFETCH(int, order);
        const QStringList first {QStringLiteral("  UPDATE z SET a = 1"), QStringLiteral("SELECT b"),
                                 QStringLiteral("INSERT INTO m")};
        const QStringList second {QStringLiteral("SELECT q"), QStringLiteral("ALTER TABLE t"),
                                  QStringLiteral("COMMIT"), QStringLiteral("BEGIN")};
        CompareWidget w(services, {session("0000001", first), session("0000002", second)},
                        QString());
        if (sortColumn >= 0)
            table(w)->sortByColumn(sortColumn, Qt::SortOrder(order));
        for (int r = 0; r < table(w)->rowCount(); ++r) {
            const int position = table(w)->item(r, 0)->text().toInt();
            table(w)->setCurrentCell(r, 2);
            QCOMPARE(viewer(w), second.at(position - 1));
            table(w)->setCurrentCell(r, 1);
            // Untrimmed in the viewer; the first session has no fourth statement.
            QCOMPARE(viewer(w), position <= first.size() ? first.at(position - 1) : QString());
            table(w)->setCurrentCell(r, 0);
            QCOMPARE(viewer(w), QString());
        }
    }
};

QTEST_MAIN(tst_CompareWidget)
#include "tst_comparewidget.moc"
