#include "explain/explainfixture.h"
#include "explain/responseexplainwidget.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTextDocument>
#include <QtTest>

namespace {

constexpr char kHeader[]
    = "id\tselect_type\ttable\ttype\tpossible_keys\tkey\tkey_len\tref\trows\tExtra";

SqlResultData grid(const QStringList& lines)
{
    QList<QStringList> table {QString::fromLatin1(kHeader).split(QLatin1Char('\t'))};
    for (const QString& line : lines)
        table.append(line.split(QLatin1Char('\t')));
    return resultFromTable(table);
}

bool marked(const QTableWidget* t, int row, int column)
{
    return t->item(row, column)->background().style() != Qt::NoBrush;
}

QStyleOptionViewItem optionFor(const QTableWidget* t)
{
    QStyleOptionViewItem option;
    option.initFrom(t);
    return option;
}

} // namespace

// The EXPLAIN grid: the warning cells and their tooltips, the delegate's tests and row heights, the
// shown texts, and plans read from the test MariaDB.
class tst_ResponseExplainWidget : public QObject
{
    Q_OBJECT

private slots:
    void warnings_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("typeMarked");
        QTest::addColumn<bool>("keyMarked");
        QTest::addColumn<bool>("rowsMarked");
        QTest::addColumn<bool>("rowsIcon"); // the delegate's test

        QTest::newRow("rows 100") << "1\tSIMPLE\tt\tref\tNULL\tk\t4\tconst\t100\t" << false << false
                                  << false << false;
        QTest::newRow("rows 101") << "1\tSIMPLE\tt\tref\tNULL\tk\t4\tconst\t101\t" << false << false
                                  << true << true;
        QTest::newRow("rows above int32") << "1\tSIMPLE\tt\tref\tNULL\tk\t4\tconst\t2147483648\t"
                                          << false << false << false << true;
        QTest::newRow("type ALL") << "1\tSIMPLE\tt\tALL\tNULL\tk\t4\tconst\t1\t" << true << false
                                  << false << false;
        QTest::newRow("type index")
            << "1\tSIMPLE\tt\tindex\tNULL\tk\t4\tconst\t1\t" << true << false << false << false;
        QTest::newRow("key SQL NULL is an empty cell")
            << "1\tSIMPLE\tt\teq_ref\tNULL\tNULL\t4\tconst\t1\t" << false << false << false
            << false;
    }

    void warnings()
    {
        QFETCH(QString, line);
        QFETCH(bool, typeMarked);
        QFETCH(bool, keyMarked);
        QFETCH(bool, rowsMarked);
        QFETCH(bool, rowsIcon);
        ExplainServices s;
        ResponseExplainWidget w(grid({line}), s.services(), nullptr);
        QTableWidget* t = w.table();
        QCOMPARE(marked(t, 0, 3), typeMarked);
        QCOMPARE(marked(t, 0, 5), keyMarked);
        QCOMPARE(marked(t, 0, 8), rowsMarked);
        QCOMPARE(explainHasWarning(QStringLiteral("rows"), t->item(0, 8)->text()), rowsIcon);
        if (rowsMarked) {
            QCOMPARE(t->item(0, 8)->background().color(), QColor(0xfd, 0xe9, 0xd9));
            // No language file is loaded: the rule's key is looked up and missing.
            QCOMPARE(t->item(0, 8)->toolTip(), QStringLiteral("no_translate"));
        } else {
            QCOMPARE(t->item(0, 8)->toolTip(), t->item(0, 8)->text());
        }
    }

    // The key rule compares the whole text: the word null itself in any case.
    void keyNullWord()
    {
        ExplainServices s;
        SqlResultData data = grid(
            {"1\tSIMPLE\tt\tALL\tNULL\tnull\t\t\t1\t", "1\tSIMPLE\tu\tALL\tNULL\tNuLL\t\t\t1\t",
             "1\tSIMPLE\tv\tALL\tNULL\tk\t\t\t1\t", "1\tSIMPLE\tw\tALL\tNULL\tnullable\t\t\t1\t"});
        // The fixture reader turns the word NULL into an SQL NULL; here it is the text itself.
        data.rows[2][5] = QStringLiteral("NULL");
        ResponseExplainWidget w(data, s.services(), nullptr);
        QVERIFY(marked(w.table(), 0, 5));
        QVERIFY(marked(w.table(), 1, 5));
        QVERIFY(marked(w.table(), 2, 5));
        QVERIFY(!marked(w.table(), 3, 5));
    }

    void languageTexts()
    {
        ExplainServices s;
        QVERIFY(s.le->loadLanguage(QStringLiteral("english")));
        ResponseExplainWidget w(grid({"1\tSIMPLE\tt\tALL\tNULL\tk\t4\tconst\t500\t"}), s.services(),
                                nullptr);
        QCOMPARE(w.table()->item(0, 3)->toolTip(),
                 QStringLiteral("Full table scan: every row of the table is read"));
        QCOMPARE(w.table()->item(0, 8)->toolTip(),
                 QStringLiteral("More than 100 rows are examined"));
    }

    void themeWarningColour()
    {
        ExplainServices s;
        s.se->sql_tab.insert(QStringLiteral("explain_warning_clr"), QStringLiteral("#102030"));
        ResponseExplainWidget w(grid({"1\tSIMPLE\tt\tALL\tNULL\tk\t4\tconst\t1\t"}), s.services(),
                                nullptr);
        QCOMPARE(w.table()->item(0, 3)->background().color(), QColor(0x10, 0x20, 0x30));
    }

    void shownTexts()
    {
        ExplainServices s;
        ResponseExplainWidget w(
            grid({"1\tSIMPLE\tt\tref\ta,b\tk\t4\tconst\t1\tUsing where; Using filesort;"}),
            s.services(), nullptr);
        QTableWidget* t = w.table();
        QCOMPARE(t->item(0, 4)->text(), QStringLiteral("a,\nb"));
        QCOMPARE(t->item(0, 4)->toolTip(), QStringLiteral("a,b"));
        // Three notes (the last one empty): three lines of at least 19 pixels.
        QVERIFY(t->rowHeight(0) >= 57);
        TableWarningDelegate d;
        const QStyleOptionViewItem option = optionFor(t);
        const QSize hint = d.sizeHint(option, t->model()->index(0, 9));
        QCOMPARE(hint.height(), 3 * std::max(option.fontMetrics.height(), 19));
    }

    void markupCellsStayPlain()
    {
        ExplainServices s;
        ResponseExplainWidget w(grid({"1\tSIMPLE\t<b>t</b>\tref\tNULL\tk\t4\tconst\t1\t"}),
                                s.services(), nullptr);
        QTableWidgetItem* item = w.table()->item(0, 2);
        QCOMPARE(item->text(), QStringLiteral("<b>t</b>"));
        QVERIFY(!Qt::mightBeRichText(item->toolTip())
                || item->toolTip().contains(QStringLiteral("&lt;b&gt;")));
    }

    void columnsByNameIgnoringCase()
    {
        ExplainServices s;
        SqlResultData data
            = resultFromTable({{"ID", "KEY", "Rows", "other"}, {"1", "null", "500", "x"}});
        ResponseExplainWidget w(data, s.services(), nullptr);
        QVERIFY(marked(w.table(), 0, 1));
        QVERIFY(marked(w.table(), 0, 2));
        QVERIFY(!marked(w.table(), 0, 3));
        QCOMPARE(explainColumn(w.table(), QStringLiteral("rows")), 2);
        QCOMPARE(explainColumn(w.table(), QStringLiteral("extra")), -1);
    }

    void headerOnly()
    {
        ExplainServices s;
        ResponseExplainWidget w(grid({}), s.services(), nullptr);
        QCOMPARE(w.table()->rowCount(), 0);
        QCOMPARE(w.table()->columnCount(), 10);
        QCOMPARE(w.table()->horizontalHeaderItem(9)->text(), QStringLiteral("Extra"));
    }

    void delegateTest_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("warning");

        QTest::newRow("type index|x") << "type"
                                      << "INDEX|x" << true;
        QTest::newRow("type range") << "type"
                                    << "range" << false;
        QTest::newRow("key null") << "key"
                                  << "Null" << true;
        QTest::newRow("rows 101 rows") << "rows"
                                       << "101 rows" << true;
        QTest::newRow("rows 100") << "rows"
                                  << "100" << false;
        QTest::newRow("rows not a number") << "rows"
                                           << "many" << false;
        QTest::newRow("other field") << "ref"
                                     << "null" << false;
    }

    void delegateTest()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, warning);
        QCOMPARE(explainHasWarning(field, value), warning);
    }

    // A covering index ("Using index") carried a warning icon: only notes that cost are marked.
    void extraNoteMarks_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("icon");
        const QString none;
        const QString red = QStringLiteral("red_war");
        const QString yellow = QStringLiteral("yellow_war");
        QTest::newRow("covering index") << "Using index" << none;
        QTest::newRow("index condition") << "Using index condition" << none;
        QTest::newRow("index for group-by") << "Using index for group-by" << none;
        QTest::newRow("where") << "Using where" << none;
        QTest::newRow("multi-range read") << "Using MRR" << none;
        QTest::newRow("rowid filter") << "Using rowid filter" << none;
        QTest::newRow("backward index scan") << "Backward index scan" << none;
        QTest::newRow("optimized away") << "Select tables optimized away" << none;
        QTest::newRow("distinct") << "Distinct" << none;
        QTest::newRow("not exists") << "Not exists" << none;
        QTest::newRow("impossible where") << "Impossible WHERE" << none;
        QTest::newRow("no tables") << "No tables used" << none;
        QTest::newRow("empty note") << "" << none;
        QTest::newRow("filesort") << "Using filesort" << red;
        QTest::newRow("filesort in other case") << "using FILESORT" << red;
        QTest::newRow("temporary") << "Using temporary" << red;
        QTest::newRow("temporary with blanks") << " Using temporary " << red;
        QTest::newRow("block nested loop") << "Using join buffer (Block Nested Loop)" << yellow;
        QTest::newRow("hash join") << "Using join buffer (hash join)" << yellow;
        QTest::newRow("MariaDB flat BNL") << "Using join buffer (flat, BNL join)" << yellow;
        QTest::newRow("MariaDB incremental BKA")
            << "Using join buffer (incremental, BKA join); Key-ordered scan" << yellow;
        QTest::newRow("full scan on NULL key") << "Full scan on NULL key" << yellow;
        QTest::newRow("range checked per record")
            << "Range checked for each record (index map: 0x3)" << yellow;
        QTest::newRow("weedout start") << "Start temporary" << yellow;
        QTest::newRow("weedout end") << "End temporary" << yellow;
        QTest::newRow("rematerialize") << "Rematerialize (<derived2>)" << yellow;
    }

    void extraNoteMarks()
    {
        QFETCH(QString, note);
        QTEST(explainExtraIcon(note), "icon");
    }

    void liveFullScans_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("rowsMarked");
        QTest::newRow("100 rows") << 100 << false;
        QTest::newRow("101 rows") << 101 << true;
    }

    void liveFullScans()
    {
        QFETCH(int, rows);
        QFETCH(bool, rowsMarked);
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        LiveConnection c(Engine::MariaDB);
        QVERIFY(c.db().isOpen());
        QVERIFY(c.exec(QStringLiteral("CREATE TEMPORARY TABLE scan (id INT PRIMARY KEY, v INT) "
                                      "ENGINE=MyISAM")));
        QVERIFY(
            c.exec(QStringLiteral("INSERT INTO scan SELECT seq, seq FROM seq_1_to_%1").arg(rows)));
        const SqlResultData data = c.read(QStringLiteral("EXPLAIN SELECT * FROM scan"));
        QVERIFY2(data.ok, qPrintable(data.error.text()));
        ExplainServices s;
        ResponseExplainWidget w(data, s.services(), nullptr);
        QTableWidget* t = w.table();
        const int rowsColumn = explainColumn(t, QStringLiteral("rows"));
        const int typeColumn = explainColumn(t, QStringLiteral("type"));
        QCOMPARE(t->item(0, rowsColumn)->text(), QString::number(rows));
        QCOMPARE(marked(t, 0, rowsColumn), rowsMarked);
        QVERIFY(marked(t, 0, typeColumn));
        // MariaDB sends an SQL NULL for the unused key: an empty, unmarked cell.
        const int keyColumn = explainColumn(t, QStringLiteral("key"));
        QCOMPARE(t->item(0, keyColumn)->text(), QString());
        QVERIFY(!marked(t, 0, keyColumn));
    }

    void liveBlockJoin()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        LiveConnection c(Engine::MariaDB);
        QVERIFY(c.db().isOpen());
        for (const char* name : {"a", "b"}) {
            QVERIFY(c.exec(QStringLiteral("CREATE TEMPORARY TABLE bj_%1 (id INT PRIMARY KEY, v INT)"
                                          " ENGINE=MyISAM")
                               .arg(QLatin1String(name))));
            QVERIFY(c.exec(QStringLiteral("INSERT INTO bj_%1 SELECT seq, seq %% 7 FROM seq_1_to_50")
                               .arg(QLatin1String(name))
                               .replace(QStringLiteral("%%"), QStringLiteral("%"))));
        }
        const SqlResultData data
            = c.read(QStringLiteral("EXPLAIN SELECT * FROM bj_a JOIN bj_b ON bj_a.v = bj_b.v"));
        QVERIFY2(data.ok, qPrintable(data.error.text()));
        ExplainServices s;
        ResponseExplainWidget w(data, s.services(), nullptr);
        QTableWidget* t = w.table();
        QCOMPARE(t->rowCount(), 2);
        const int extra = explainColumn(t, QStringLiteral("Extra"));
        QVERIFY2(t->item(1, extra)->text().contains(QStringLiteral("join buffer")),
                 qPrintable(t->item(1, extra)->text()));
        QCOMPARE(t->item(1, extra)->text().split(QLatin1Char(';')).size(), 2);
        QVERIFY(t->rowHeight(1) >= 38);
        TableWarningDelegate d;
        const QStyleOptionViewItem option = optionFor(t);
        QCOMPARE(d.sizeHint(option, t->model()->index(1, extra)).height(),
                 2 * std::max(option.fontMetrics.height(), 19));
    }
};

QTEST_MAIN(tst_ResponseExplainWidget)
#include "tst_responseexplainwidget.moc"
