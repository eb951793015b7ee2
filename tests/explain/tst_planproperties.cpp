#include "explain/planproperties.h"

#include <QJsonDocument>
#include <QLabel>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QString para(const QString& label, const QString& value)
{
    return QStringLiteral("<p><b>%1</b><br>%2</p>").arg(label, value);
}

QPalette paletteWithWindow(int lightness)
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(lightness, lightness, lightness));
    p.setColor(QPalette::ButtonText, QColor(0x12, 0x34, 0x56));
    return p;
}

} // namespace

// The property sheet of a plan node as exact HTML in two locales, the access-type colours at the
// light/dark boundary and the legend's chips.
class tst_PlanProperties : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void sheet_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QJsonObject>("node");
        QTest::addColumn<QStringList>("intro");
        QTest::addColumn<QString>("html");

        const QString none = QStringLiteral(
            "<p>The plan provides no additional properties for this operation.</p>");
        for (const char* locale : {"C", "de_DE"}) {
            const bool de = QByteArray(locale) == "de_DE";
            const auto row = [locale](const char* name) -> QTestData& {
                return QTest::addRow("%s %s", locale, name) << QString::fromLatin1(locale);
            };
            row("nothing") << QJsonObject() << QStringList() << none;
            row("unknown keys only")
                << object(R"({"frob": 1, "rows_x": 2})") << QStringList() << none;
            row("rows fallback") << object(R"({"rows": 5000})") << QStringList()
                                 << para("Estimated rows per lookup", de ? u"5.000"_s : u"5000"_s);
            row("rows beside rows_examined_per_scan")
                << object(R"({"rows": 7, "rows_examined_per_scan": 9})") << QStringList()
                << para("Estimated rows per lookup", "9");
            row("key_len fallback") << object(R"({"key_len": "4"})") << QStringList()
                                    << para("Index key length (bytes)", "4");
            row("fraction keeps 12 digits")
                << object(R"({"filtered": 33.333333333333333})") << QStringList()
                << para("Estimated rows passing the filter (%)",
                        de ? "33,3333333333" : "33.3333333333");
            row("tiny number in exponent form")
                << object(R"({"filtered": 1.5e-20})") << QStringList()
                << para("Estimated rows passing the filter (%)", de ? "1,5E-20" : "1.5e-20");
            row("booleans") << object(R"({"dependent": false, "cacheable": true})") << QStringList()
                            << para("Depends on the outer query", "No")
                    + para("Cacheable result", "Yes");
            row("array keeps strings only")
                << object(R"({"used_columns": ["a", "b", 3], "possible_keys": []})")
                << QStringList() << para("Used columns", "a, b");
            row("escaping and line feeds")
                << object(R"({"attached_condition": "a < 1 &\nb > '<i>'"})") << QStringList()
                << para("Filter condition", "a &lt; 1 &amp;<br>b &gt; '&lt;i&gt;'");
            row("select id first")
                << object(R"({"table_name": "t", "select_id": 2})") << QStringList()
                << para("Query block", "#2") + para("Table", "t");
            row("select id as text adds no row")
                << object(R"({"select_id": "2"})") << QStringList() << none;
            row("subquery flattens its block")
                << object(R"({"dependent": true, "query_block": {"select_id": 3,
                     "cost_info": {"query_cost": "1.50", "sort_cost": "0.25"}}})")
                << QStringList()
                << para("Query block", "#3") + para("Depends on the outer query", "Yes")
                    + para("Estimated cost", "1.50") + para("Estimated sort cost", "0.25");
            row("cache inside block inside cache")
                << object(R"({"expression_cache": {"state": "disabled", "query_block":
                     {"select_id": 4, "message": "m"}}})")
                << QStringList()
                << para("Query block", "#4") + para("Subquery cache", "disabled")
                    + para("Optimizer message", "m");
            row("intro lines only") << QJsonObject() << QStringList {"Tables: <2>", "x & y"}
                                    << QStringLiteral("<p>Tables: &lt;2&gt;</p><p>x &amp; y</p>");
            row("intro before rows")
                << object(R"({"sort_key": "a"})") << QStringList {"Branches: 1"}
                << QStringLiteral("<p>Branches: 1</p>") + para("Sort keys", "a");
            row("order of the rows")
                << object(R"({"cost_info": {"read_cost": "1"}, "message": "m", "key": "k",
                     "table_name": "t", "access_type": "ref", "ref": ["const"]})")
                << QStringList()
                << para("Table", "t") + para("Access type", "ref") + para("Index", "k")
                    + para("Reference values", "const") + para("Optimizer message", "m")
                    + para("Estimated read cost", "1");
        }
    }

    void sheet()
    {
        QFETCH(QString, locale);
        QFETCH(QJsonObject, node);
        QFETCH(QStringList, intro);
        QFETCH(QString, html);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(planProperties(node, intro), html);
    }

    void colours_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("lightness");
        QTest::addColumn<QString>("colour");

        QTest::newRow("eq_ref light") << "eq_ref" << 128 << "#155aa4";
        QTest::newRow("EQ_REF light") << "EQ_REF" << 240 << "#155aa4";
        QTest::newRow("eq_ref dark") << "eq_ref" << 127 << "#85c2ff";
        QTest::newRow("ref with blanks before a bar") << "  ref |x" << 200 << "#20713c";
        QTest::newRow("range dark") << "range" << 0 << "#f3cc6b";
        QTest::newRow("index_merge light") << "index_merge" << 255 << "#856000";
        QTest::newRow("ALL light") << "ALL" << 128 << "#b62e3a";
        QTest::newRow("index dark") << "index" << 127 << "#ff9198";
        QTest::newRow("unknown type") << "fulltext" << 200 << "#123456";
        QTest::newRow("empty type") << "" << 10 << "#123456";
    }

    void colours()
    {
        QFETCH(QString, type);
        QFETCH(int, lightness);
        QFETCH(QString, colour);
        QCOMPARE(accessTypeColor(type, paletteWithWindow(lightness)), colour);
    }

    void legend_data()
    {
        QTest::addColumn<int>("lightness");
        QTest::addColumn<QString>("firstStyle");

        QTest::newRow("light") << 128
                               << "QLabel { background-color: rgba(21, 90, 164, 80%); "
                                  "color: #ffffff; padding: 2px 5px; }";
        QTest::newRow("dark") << 127
                              << "QLabel { background-color: rgba(133, 194, 255, 80%); "
                                 "color: #16191d; padding: 2px 5px; }";
    }

    void legend()
    {
        QFETCH(int, lightness);
        QFETCH(QString, firstStyle);
        QWidget parent;
        parent.setPalette(paletteWithWindow(lightness));
        QWidget* legend = createAccessTypeLegend(&parent);
        QCOMPARE(legend->parent(), &parent);
        QCOMPARE(legend->objectName(), QStringLiteral("explainAccessLegend"));
        const QList<QLabel*> chips = legend->findChildren<QLabel*>();
        QCOMPARE(chips.size(), 4);
        QCOMPARE(chips[0]->text(), QStringLiteral("const, eq_ref, system"));
        QCOMPARE(chips[3]->text(), QStringLiteral("ALL, index"));
        QCOMPARE(chips[0]->styleSheet(), firstStyle);
    }
};

QTEST_MAIN(tst_PlanProperties)
#include "tst_planproperties.moc"
