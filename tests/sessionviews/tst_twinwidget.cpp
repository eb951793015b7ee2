// Repeated statements of a session: grouping by exact text and the dialog's table.
#include "look/statementtext.h"
#include "look/tablebuttondelegate.h"
#include "sessions/sessiondata.h"
#include "sessionviews/twinwidget.h"
#include "sqleditor/codeeditor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

namespace {

std::unique_ptr<SessionData> session(const QStringList& texts, quint32 id = 7)
{
    auto data = std::make_unique<SessionData>();
    data->id = id;
    for (const QString& text : texts) {
        auto query = std::make_unique<Query>();
        query->query = text;
        data->append(std::move(query));
    }
    return data;
}

struct Group
{
    QString query;
    QString numbers;
    int count;
    bool operator==(const Group&) const = default;
};

} // namespace

Q_DECLARE_METATYPE(Group)

namespace QTest {
template<>
char* toString(const Group& g)
{
    return qstrdup(
        qPrintable(QStringLiteral("{%1 | %2 | %3}").arg(g.query, g.numbers).arg(g.count)));
}
} // namespace QTest

class tst_TwinWidget : public QObject
{
    Q_OBJECT

    // The table's rows as groups, top to bottom.
    static QList<Group> rows(const TwinWidget& twin)
    {
        QList<Group> out;
        const QTableWidget* table = twin.findChild<QTableWidget*>(QStringLiteral("tableTwin"));
        for (int r = 0; r < table->rowCount(); ++r)
            out.append({table->item(r, 0)->data(Qt::UserRole).toString(), table->item(r, 2)->text(),
                        table->item(r, 1)->text().toInt()});
        return out;
    }

private slots:
    void grouping_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<Group>>("groups");
        QTest::newRow("A,B,A,A,C,B")
            << QStringList {"A", "B", "A", "A", "C", "B"}
            << QList<Group> {{"A", "1, 3, 4", 3}, {"B", "2, 6", 2}, {"C", "5", 1}};
        QTest::newRow("empty") << QStringList() << QList<Group>();
        QTest::newRow("case and blanks stay apart")
            << QStringList {"select 1", "SELECT 1", " SELECT 1", "SELECT 1 ", "SELECT 1"}
            << QList<Group> {{"select 1", "1", 1},
                             {"SELECT 1", "2, 5", 2},
                             {" SELECT 1", "3", 1},
                             {"SELECT 1 ", "4", 1}};
    }

    void grouping()
    {
        QFETCH(QStringList, texts);
        QFETCH(QList<Group>, groups);
        const auto data = session(texts);
        QList<Group> got;
        for (const TwinElement& e : groupTwins(*data))
            got.append({e.query, e.numbers, e.count});
        QCOMPARE(got, groups);
    }

    void tableListsRepeatedTextsMostRepeatedFirst_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<Group>>("rows");
        QTest::newRow("A,B,A,A,C,B") << QStringList {"A", "B", "A", "A", "C", "B"}
                                     << QList<Group> {{"A", "1, 3, 4", 3}, {"B", "2, 6", 2}};
        QTest::newRow("ties keep first occurrence")
            << QStringList {"X", "Y", "Z", "Z", "Y", "X", "W", "W", "W"}
            << QList<Group> {
                   {"W", "7, 8, 9", 3}, {"X", "1, 6", 2}, {"Y", "2, 5", 2}, {"Z", "3, 4", 2}};
        QTest::newRow("nothing repeated") << QStringList {"A", "B"} << QList<Group>();
    }

    void tableListsRepeatedTextsMostRepeatedFirst()
    {
        QFETCH(QStringList, texts);
        QFETCH(QList<Group>, rows);
        const auto data = session(texts);
        TwinWidget twin(AppServices(), data.get(), "Title", "Query", "Times", "Numbers");
        QCOMPARE(tst_TwinWidget::rows(twin), rows);
        QCOMPARE(twin.count(), rows.size());
    }

    // The statement column sorted by its highlighted HTML (markup first), and every repeated
    // statement was highlighted as the table opened. It sorts by the trimmed text, and a cell is
    // highlighted when it is first shown.
    void statementColumnSortsByText()
    {
        const auto data
            = session({"SELECT 9", "  A1", "(SELECT 2)", "SELECT 9", "  A1", "(SELECT 2)", "b"});
        TwinWidget twin(AppServices(), data.get(), "Title", "Query", "Times", "Numbers");
        auto* table = twin.findChild<QTableWidget*>(QStringLiteral("tableTwin"));
        table->sortByColumn(0, Qt::AscendingOrder);
        QStringList texts;
        for (int r = 0; r < table->rowCount(); ++r)
            texts << table->item(r, 0)->data(Qt::UserRole).toString().trimmed();
        QCOMPARE(texts, (QStringList {"(SELECT 2)", "A1", "SELECT 9"}));
    }

    void viewerShowsTheExactTextTableTheTrimmedOne()
    {
        const auto data = session({"  SELECT 2\n", "  SELECT 2\n"});
        TwinWidget twin(AppServices(), data.get(), "Title", "Query", "Times", "Numbers");
        QCOMPARE(twin.count(), 1);
        QCOMPARE(
            twin.findChild<CodeEditor*>(QStringLiteral("codeViewer"))->document()->toPlainText(),
            QStringLiteral("  SELECT 2\n"));
        QCOMPARE(twin.findChild<QTableWidget*>(QStringLiteral("tableTwin"))->item(0, 0)->text(),
                 twin.findChild<CodeEditor*>(QStringLiteral("codeViewer"))
                     ->toHighlightText(QStringLiteral("SELECT 2")));
    }

    // Regression: a session that sent a statement of 2.6 MB twice kept the window busy for
    // minutes when Repeated laid it out whole; its list of positions was laid out whole too. The
    // viewer lays out a bounded part and copies the whole text.
    void longTextsAreShownBounded_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<int>("times");
        QTest::newRow("2.6 MB literal twice") << QStringLiteral("select length('")
                + QString(2600000, QLatin1Char('a'))
                + QStringLiteral("') as n;") << 2;
        QTest::newRow("2 MiB, 400 times")
            << QStringLiteral("SELECT '") + QString(2 * 1024 * 1024, QLatin1Char('h')) << 400;
        QTest::newRow("line at the limit")
            << QString(CodeEditor::kMaxLineChars, QLatin1Char('l')) << 2;
    }
    void longTextsAreShownBounded()
    {
        QFETCH(QString, statement);
        QFETCH(int, times);
        const auto data = session(QStringList(times, statement));
        TwinWidget twin(AppServices(), data.get(), "Title", "Query", "Times", "Numbers");
        twin.resize(900, 700);
        twin.show();
        QVERIFY(QTest::qWaitForWindowExposed(&twin));
        QCOMPARE(twin.count(), 1);
        auto* viewer = twin.findChild<CodeEditor*>(QStringLiteral("codeViewer"));
        const QTableWidgetItem* query
            = twin.findChild<QTableWidget*>(QStringLiteral("tableTwin"))->item(0, 0);
        QCOMPARE(query->text(), viewer->toHighlightText(cellText(statement)));
        QVERIFY(query->data(Qt::UserRole).toString() == statement);
        const bool part = !CodeEditor::fitsLayout(statement);
        QCOMPARE(viewer->showsPart(), part);
        QVERIFY(viewer->isReadOnly());
        const auto* notice = twin.findChild<QLabel*>(QStringLiteral("viewerPartNotice"));
        QVERIFY(notice);
        QCOMPARE(notice->isVisible(), part);
        // What is laid out is bounded; the whole statement is kept and copied.
        const QString shown = viewer->document()->toPlainText();
        QVERIFY(shown.size() <= (part ? CodeEditor::kShownChars : statement.size()));
        QVERIFY(statement.startsWith(shown));
        QVERIFY(viewer->wholeText() == statement);
        viewer->selectAll();
        QGuiApplication::clipboard()->clear();
        viewer->copy();
        QVERIFY(QGuiApplication::clipboard()->text() == statement);
        const QTableWidgetItem* numbers
            = twin.findChild<QTableWidget*>(QStringLiteral("tableTwin"))->item(0, 2);
        const QString positions = groupTwins(*data).at(0).numbers;
        QCOMPARE(numbers->text(), cellText(positions));
        QCOMPARE(numbers->data(Qt::UserRole).toString(), positions);
    }

    void titleEndsInThePaddedSessionId()
    {
        const auto data = session({"A"}, 7);
        TwinWidget twin(AppServices(), data.get(), "Repeated", "Query", "Times", "Numbers");
        QCOMPARE(twin.windowTitle(), QStringLiteral("Repeated 0000007"));
        QCOMPARE(twin.findChild<QTableWidget*>(QStringLiteral("tableTwin"))
                     ->horizontalHeaderItem(1)
                     ->text(),
                 QStringLiteral("Times"));
    }

    // Linear grouping: a session of 100,000 distinct texts, the worst case of a scan over the
    // groups found so far, groups at once.
    void manyDistinctTexts()
    {
        auto data = std::make_unique<SessionData>();
        for (int i = 0; i < 100000; ++i) {
            auto query = std::make_unique<Query>();
            query->query = QStringLiteral("SELECT %1").arg(i % 99999);
            data->append(std::move(query));
        }
        const QList<TwinElement> groups = groupTwins(*data);
        QCOMPARE(groups.size(), 99999);
        QCOMPARE(groups.at(0).numbers, QStringLiteral("1, 100000"));
        QCOMPARE(groups.at(0).count, 2);
        QCOMPARE(groups.at(1).count, 1);
    }
};

QTEST_MAIN(tst_TwinWidget)
#include "tst_twinwidget.moc"
