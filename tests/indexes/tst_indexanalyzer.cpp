#include "indexes/indexanalyzer.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/modaldriver.h"

#include "indexrules/indexmaps.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList column(const QTableView* table, int c, bool visibleOnly = false)
{
    QStringList out;
    const QAbstractItemModel* model = table->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (visibleOnly && table->isRowHidden(r))
            continue;
        const QVariant text = model->index(r, c).data();
        out << (text.isValid() ? text.toString() : QStringLiteral("<none>"));
    }
    return out;
}

QStringList headers(const QTableView* table)
{
    QStringList out;
    const QAbstractItemModel* model = table->model();
    for (int c = 0; c < model->columnCount(); ++c)
        out << model->headerData(c, Qt::Horizontal).toString();
    return out;
}

// n overlaps over tables named in reverse order, so the finished table must have been sorted.
IndexAnalysisData manyOverlaps(int n)
{
    IndexAnalysisData data;
    for (int i = 0; i < n; ++i) {
        const QString table = QStringLiteral("t%1").arg(n - i, 5, 10, QLatin1Char('0'));
        data.overlaps.append({table, QStringLiteral("k_a"), QStringLiteral("k_ab"), i % 2 == 0});
    }
    return data;
}

// A language whose "query_tools" group translates some of the analyser's texts.
const char kLanguage[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<general>
    <version>
        <language>Indexish</language>
        <compatible>6.1</compatible>
    </version>
    <query_tools>
        <text source="Table">Tabelle</text>
        <text source="Duplicate">Doppelt</text>
        <text source="Left-prefix overlap">Anfangsteil</text>
        <text source="Table was read, but this index recorded no reads.">Ungelesen.</text>
        <text source="expression">Ausdruck</text>
        <text source="Current indexes">Indizes</text>
    </query_tools>
</general>
)";

} // namespace

class tst_IndexAnalyzer : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;
    QTemporaryDir languageDir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;

    AppServices services() const
    {
        AppServices s;
        s.le = le.get();
        s.settings = settings.get();
        return s;
    }

    // The view of data; for suggestions, query parsed once as the worker does.
    std::unique_ptr<IndexAnalyzer> view(IndexAnalysisData data, IndexAnalyzer::Mode mode,
                                        const QString& query = QString())
    {
        if (mode == IndexAnalyzer::QuerySuggestions)
            data.parsedQuery = readQuery(query, QStringLiteral("shop"));
        return std::make_unique<IndexAnalyzer>(services(), data, QStringLiteral("shop"), query,
                                               mode);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid() && languageDir.isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
        QFile file(languageDir.filePath(QStringLiteral("indexish.lng")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kLanguage);
        file.close();
        QFile::copy(QStringLiteral(TESSIVO_SOURCE_DIR "/dist/languages/english.lng"),
                    languageDir.filePath(QStringLiteral("english.lng")));
        settings = std::make_unique<Settings>();
        le = std::make_unique<languageEngine>(settings.get(), nullptr, languageDir.path());
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init()
    {
        failOnUnexpectedWarnings();
        le->changeLanguage(QStringLiteral("english"));
    }

    void noOverlaps()
    {
        auto v = view(IndexAnalysisData(), IndexAnalyzer::Overlaps);
        QSignalSpy rendered(v.get(), &IndexAnalyzer::rendered);
        auto* table = v->findChild<QTableView*>(QStringLiteral("indexOverlapFindings"));
        QVERIFY(table);
        QCOMPARE(table->model()->rowCount(), 0);
        QCOMPARE(headers(table),
                 (QStringList {"Table", "Finding", "Index", "Key parts", "Matching index",
                               "Matching key parts"}));
        QVERIFY(!v->findChild<QLineEdit*>(QStringLiteral("indexAnalysisFilter")));
        QVERIFY(!v->property("rendering").isValid());
        QCOMPARE(v->findChild<QLabel*>(QStringLiteral("indexAnalysisDatabase"))->text(),
                 QStringLiteral("shop"));
        QCoreApplication::processEvents();
        QCOMPARE(rendered.size(), 0);
    }

    // The note's information sign was a circled-i character that common fonts lack: it showed as
    // an empty box. It is an icon now, drawn whatever the fonts.
    void noteSignIsAnIcon()
    {
        auto v = view(IndexAnalysisData(), IndexAnalyzer::Overlaps);
        auto* info = v->findChild<QLabel*>(QStringLiteral("indexAnalysisInfo"));
        QVERIFY(info);
        QVERIFY(info->text().isEmpty());
        QVERIFY(!info->pixmap().isNull());
        QImage image = info->pixmap().toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                painted += qAlpha(image.pixel(x, y)) > 0;
        QVERIFY(painted > image.width() * image.height() / 4);
    }

    void manyRowsFillOverTicksAndReportOnce()
    {
        auto v = view(manyOverlaps(300), IndexAnalyzer::Overlaps);
        auto* table = v->findChild<QTableView*>(QStringLiteral("indexOverlapFindings"));
        auto* filter = v->findChild<QLineEdit*>(QStringLiteral("indexAnalysisFilter"));
        QVERIFY(table && filter);
        QSignalSpy rendered(v.get(), &IndexAnalyzer::rendered);
        QSignalSpy ticks(table->model(), &QAbstractItemModel::dataChanged);
        QVERIFY(v->property("rendering").toBool());
        QVERIFY(!filter->isEnabled());
        QVERIFY(!table->isEnabled());
        QTRY_COMPARE(rendered.size(), 1);
        QVERIFY(ticks.size() >= 3);
        for (const QList<QVariant>& tick : std::as_const(ticks)) {
            const int first = tick.at(0).toModelIndex().row();
            const int last = tick.at(1).toModelIndex().row();
            QVERIFY(last - first + 1 <= 128);
        }
        QVERIFY(!v->property("rendering").toBool());
        QVERIFY(filter->isEnabled());
        QVERIFY(table->isEnabled());
        QStringList names = column(table, 0);
        QStringList sorted = names;
        sorted.sort();
        QCOMPARE(names, sorted);
        QCOMPARE(names.first(), QStringLiteral("t00001"));
        QCOMPARE(column(table, 1).count(QStringLiteral("Duplicate")), 150);
        QCoreApplication::processEvents();
        QCOMPARE(rendered.size(), 1);
    }

    // Findings of one table keep the order the worker gave them; the rows go in at their sorted
    // places, so the sort that ends the fill moves none.
    void equalTablesKeepTheirOrder()
    {
        IndexAnalysisData data;
        data.overlaps = {{QStringLiteral("b"), QStringLiteral("k1"), QStringLiteral("m"), true},
                         {QStringLiteral("a"), QStringLiteral("k2"), QStringLiteral("m"), true},
                         {QStringLiteral("b"), QStringLiteral("k3"), QStringLiteral("m"), false},
                         {QStringLiteral("a"), QStringLiteral("k4"), QStringLiteral("m"), false}};
        auto v = view(data, IndexAnalyzer::Overlaps);
        auto* table = v->findChild<QTableView*>(QStringLiteral("indexOverlapFindings"));
        QAbstractItemModelTester tester(table->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy layouts(table->model(), &QAbstractItemModel::layoutChanged);
        QSignalSpy rendered(v.get(), &IndexAnalyzer::rendered);
        QVERIFY(!table->isSortingEnabled());
        QTRY_COMPARE(rendered.size(), 1);
        QCOMPARE(column(table, 2), (QStringList {"k2", "k4", "k1", "k3"}));
        QCOMPARE(
            column(table, 1),
            (QStringList {"Duplicate", "Left-prefix overlap", "Duplicate", "Left-prefix overlap"}));
        QCOMPARE(layouts.size(), 0);
        QVERIFY(table->isSortingEnabled());
        QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), 0);
        QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
        // A click on a header sorts by that column's text.
        table->horizontalHeader()->setSortIndicator(2, Qt::DescendingOrder);
        QCOMPARE(column(table, 2), (QStringList {"k4", "k3", "k2", "k1"}));
    }

    // A table sorted by "Finding" stays sorted when a language change gives the cells new texts.
    void sortedByFindingAcrossLanguages()
    {
        IndexAnalysisData data = manyOverlaps(4);
        auto v = view(data, IndexAnalyzer::Overlaps);
        auto* table = v->findChild<QTableView*>(QStringLiteral("indexOverlapFindings"));
        QSignalSpy rendered(v.get(), &IndexAnalyzer::rendered);
        QTRY_COMPARE(rendered.size(), 1);
        table->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
        QCOMPARE(
            column(table, 1),
            (QStringList {"Duplicate", "Duplicate", "Left-prefix overlap", "Left-prefix overlap"}));
        le->changeLanguage(QStringLiteral("indexish"));
        QCOMPARE(column(table, 1),
                 (QStringList {"Anfangsteil", "Anfangsteil", "Doppelt", "Doppelt"}));
        QCOMPARE(column(table, 0), (QStringList {"t00001", "t00003", "t00002", "t00004"}));
    }

    void filter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty shows all") << "" << QStringList {"items", "orders", "users"};
        QTest::newRow("table name, any case") << "ORD" << QStringList {"orders"};
        QTest::newRow("index name") << "k_email" << QStringList {"users"};
        QTest::newRow("matching index name") << "u_sku" << QStringList {"items"};
        QTest::newRow("key parts are not searched") << "created" << QStringList {};
        QTest::newRow("blanks trimmed") << "  users " << QStringList {"users"};
    }

    void filter()
    {
        QFETCH(QString, text);
        IndexAnalysisData data;
        data.indexes
            = indexMap(QStringLiteral("orders:k_a=created;k_ab=created,b|users:k_email=email;"
                                      "k_email2=email|items:k_sku=sku;u_sku!=sku,x"));
        data.overlaps = {
            {QStringLiteral("users"), QStringLiteral("k_email"), QStringLiteral("k_email2"), true},
            {QStringLiteral("orders"), QStringLiteral("k_a"), QStringLiteral("k_ab"), false},
            {QStringLiteral("items"), QStringLiteral("k_sku"), QStringLiteral("u_sku"), false}};
        auto v = view(data, IndexAnalyzer::Overlaps);
        auto* table = v->findChild<QTableView*>(QStringLiteral("indexOverlapFindings"));
        auto* filter = v->findChild<QLineEdit*>(QStringLiteral("indexAnalysisFilter"));
        QSignalSpy rendered(v.get(), &IndexAnalyzer::rendered);
        QTRY_COMPARE(rendered.size(), 1);
        QCOMPARE(column(table, 3), (QStringList {"sku", "created", "email"}));
        QCOMPARE(column(table, 5), (QStringList {"sku, x", "created, b", "email"}));
        filter->setText(text);
        QTEST(column(table, 0, true), "shown");
        // Sorting moves rows; the filter follows them.
        table->sortByColumn(0, Qt::DescendingOrder);
        QFETCH(QStringList, shown);
        std::reverse(shown.begin(), shown.end());
        QCOMPARE(column(table, 0, true), shown);
    }

    void unusedStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("table");
        QTest::newRow("0 with an error")
            << 0 << "Access denied"
            << "Index usage statistics are unavailable. Access denied" << false;
        QTest::newRow("0 without") << 0 << ""
                                   << "Index usage statistics are unavailable. " << false;
        QTest::newRow("1")
            << 1 << ""
            << "Performance Schema is disabled on this server.\n\nTo enable it on "
               "MySQL or MariaDB:\n1. Open the server configuration file (my.cnf on "
               "Linux or my.ini on Windows).\n2. Add the following setting to the "
               "existing [mysqld] section:\n\n[mysqld]\nperformance_schema = ON\n\n3. "
               "Restart the database service and check that the setting is ON:\n\n"
               "SHOW VARIABLES LIKE 'performance_schema';\n\nLet the server collect "
               "statistics during normal use, then run Analyze database again."
            << false;
        QTest::newRow("2") << 2 << ""
                           << "Performance Schema table I/O instrumentation is disabled." << false;
        QTest::newRow("3") << 3 << ""
                           << "No table reads have been observed for this database in the current "
                              "counters."
                           << false;
        QTest::newRow("4 without findings")
            << 4 << ""
            << "Based on the current Performance Schema counters. Unique indexes and indexes "
               "starting with a visible foreign-key column are excluded. Counters can reset and "
               "may "
               "cover only part of the workload."
            << true;
    }

    void unusedStates()
    {
        QFETCH(int, state);
        QFETCH(QString, error);
        IndexAnalysisData data;
        data.unusedState = state;
        data.unusedError = error;
        auto v = view(data, IndexAnalyzer::Unused);
        auto* status = v->findChild<QLabel*>(QStringLiteral("indexUnusedStatus"));
        QVERIFY(status);
        QTEST(status->text(), "text");
        auto* table = v->findChild<QTableView*>(QStringLiteral("indexUnusedFindings"));
        QTEST(table != nullptr, "table");
        if (table) {
            QCOMPARE(table->model()->rowCount(), 0);
            QCOMPARE(headers(table),
                     (QStringList {"Table", "Index", "Key parts", "Index reads", "Table reads",
                                   "Reason"}));
        }
        QCOMPARE(status->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard), state == 1);
    }

    void unusedRows()
    {
        IndexAnalysisData data;
        data.unusedState = 4;
        data.indexes = indexMap(QStringLiteral("child:k_note=note(10),,x DESC"));
        data.unused = {{QStringLiteral("child"), QStringLiteral("k_note"), 1000},
                       {QStringLiteral("gone"), QStringLiteral("k"), 18446744073709551615ull}};
        auto v = view(data, IndexAnalyzer::Unused);
        auto* table = v->findChild<QTableView*>(QStringLiteral("indexUnusedFindings"));
        QSignalSpy rendered(v.get(), &IndexAnalyzer::rendered);
        QTRY_COMPARE(rendered.size(), 1);
        QCOMPARE(column(table, 2), (QStringList {"note(10), expression, x DESC", ""}));
        QCOMPARE(column(table, 3), (QStringList {"0", "0"}));
        QCOMPARE(column(table, 4), (QStringList {"1,000", "18,446,744,073,709,551,615"}));
        QCOMPARE(column(table, 5).first(),
                 QStringLiteral("Table was read, but this index recorded no reads."));
    }

    void errorIsTheOnlyContent()
    {
        IndexAnalysisData data;
        data.error = QStringLiteral("SELECT command denied");
        data.overlaps = manyOverlaps(3).overlaps;
        for (const IndexAnalyzer::Mode mode :
             {IndexAnalyzer::Overlaps, IndexAnalyzer::Unused, IndexAnalyzer::QuerySuggestions}) {
            auto v = view(data, mode, QStringLiteral("SELECT * FROM t WHERE a = 1"));
            QVERIFY(!v->findChild<QTableView*>());
            const QList<QLabel*> labels = v->findChildren<QLabel*>();
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels.first()->text(), data.error);
        }
    }

    void retranslation()
    {
        IndexAnalysisData data = manyOverlaps(200);
        data.unusedState = 4;
        data.unused = {{QStringLiteral("t"), QStringLiteral("k"), 5}};
        auto overlaps = view(data, IndexAnalyzer::Overlaps);
        auto unused = view(data, IndexAnalyzer::Unused);
        auto* overlapTable = overlaps->findChild<QTableView*>();
        auto* unusedTable = unused->findChild<QTableView*>();
        QTRY_VERIFY(!overlaps->property("rendering").toBool());
        QTRY_VERIFY(!unused->property("rendering").toBool());
        le->changeLanguage(QStringLiteral("indexish"));
        QCOMPARE(headers(overlapTable).first(), QStringLiteral("Tabelle"));
        QCOMPARE(headers(unusedTable).first(), QStringLiteral("Tabelle"));
        QCOMPARE(column(overlapTable, 1).count(QStringLiteral("Doppelt")), 100);
        QCOMPARE(column(overlapTable, 1).count(QStringLiteral("Anfangsteil")), 100);
        QCOMPARE(column(unusedTable, 5), QStringList {QStringLiteral("Ungelesen.")});
        le->changeLanguage(QStringLiteral("english"));
        QCOMPARE(column(overlapTable, 1).count(QStringLiteral("Duplicate")), 100);
    }

    void suggestionsGrid()
    {
        IndexAnalysisData data;
        data.indexes = indexMap(QStringLiteral("t:k=a"));
        SqlResultData columns;
        columns.ok = true;
        columns.rows = {{QStringLiteral("a"), QStringLiteral("int"), QVariant(),
                         QStringLiteral("int(11)"), QVariant()},
                        {QStringLiteral("b"), QStringLiteral("int"), QVariant(),
                         QStringLiteral("int(11)"), QVariant()}};
        data.columns.insert(QStringLiteral("t"), columns);
        auto v = view(data, IndexAnalyzer::QuerySuggestions,
                      QStringLiteral("SELECT * FROM t x WHERE x.b = 1"));
        auto* status = v->findChild<QLabel*>(QStringLiteral("indexQuerySuggestion"));
        QVERIFY(status && status->isHidden());
        QCOMPARE(v->property("queryCandidateCount").toInt(), 1);
        auto* current = v->findChild<QLabel*>(QStringLiteral("indexQueryCurrentIndexes"));
        QCOMPARE(current->text(), QStringLiteral("k (a) · BTREE, non-unique index"));
        auto* advice = v->findChild<QLabel*>(QStringLiteral("indexQueryAdvice"));
        QVERIFY(advice->text().startsWith(QStringLiteral("Candidate BTREE index on `t` (`b`)")));
        QVERIFY(!v->findChild<QTableView*>());
        QVERIFY(!v->property("rendering").isValid());
        const QStringList texts = [&] {
            QStringList out;
            for (const QLabel* l : v->findChildren<QLabel*>())
                out << l->text();
            return out;
        }();
        QVERIFY(texts.contains(QStringLiteral("t (alias: x)")));
        QVERIFY(texts.contains(QStringLiteral("Index suggestions")));
        le->changeLanguage(QStringLiteral("indexish"));
        QVERIFY(v->findChild<QLabel*>(QStringLiteral("indexQueryAdvice"))->text()
                == advice->text());
        bool retitled = false;
        for (const QLabel* l : v->findChildren<QLabel*>())
            retitled = retitled || l->text() == QLatin1String("Indizes");
        QVERIFY(retitled);
    }

    void suggestionsOutsideTheSubset()
    {
        auto v = view(IndexAnalysisData(), IndexAnalyzer::QuerySuggestions,
                      QStringLiteral("SELECT * FROM t, u"));
        auto* status = v->findChild<QLabel*>(QStringLiteral("indexQuerySuggestion"));
        QVERIFY(status->text().startsWith(
            QStringLiteral("Index recommendations are unavailable for this query.")));
        QVERIFY(!status->isHidden());
        QCOMPARE(v->findChildren<QLabel*>(QStringLiteral("indexQueryCurrentIndexes")).size(), 1);
        QVERIFY(!v->findChild<QLabel*>(QStringLiteral("indexQueryAdvice")));
        QVERIFY(!v->property("queryCandidateCount").isValid());
        QCOMPARE(v->findChild<QLabel*>(QStringLiteral("indexQueryCurrentIndexes"))->text(),
                 QStringLiteral("No indexes found in the table metadata."));
    }
};

QTEST_MAIN(tst_IndexAnalyzer)
#include "tst_indexanalyzer.moc"
