#include "indexrules/indexrules.h"

#include "indexmaps.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QtTest>

namespace {

QString describeOverlaps(const QList<IndexOverlap>& overlaps)
{
    QStringList out;
    for (const IndexOverlap& o : overlaps)
        out << QStringLiteral("%1:%2~%3 %4")
                   .arg(o.table, o.index, o.matchingIndex,
                        o.duplicate ? QStringLiteral("dup") : QStringLiteral("prefix"));
    return out.join(QStringLiteral(" "));
}

QString describeUnused(const QList<IndexUnused>& unused)
{
    QStringList out;
    for (const IndexUnused& u : unused)
        out << QStringLiteral("%1.%2=%3").arg(u.table, u.index, QString::number(u.tableReads));
    return out.join(QStringLiteral(" "));
}

QString describeMap(const AnalyzerIndexMap& map)
{
    QStringList out;
    for (auto t = map.cbegin(); t != map.cend(); ++t) {
        for (auto i = t->cbegin(); i != t->cend(); ++i) {
            QStringList parts;
            for (const AnalyzerKeyPart& p : i->parts)
                parts << QStringLiteral("%1/%2/%3")
                             .arg(p.column, QString::number(p.subPart), p.collation);
            out << QStringLiteral("%1.%2%3%4 %5 %6")
                       .arg(t.key(), i.key(), i->unique ? QStringLiteral("!") : QString(),
                            i->eligible ? QString() : QStringLiteral("~"), i->type,
                            parts.join(QLatin1Char(',')));
        }
    }
    return out.join(QStringLiteral(" | "));
}

using Rows = QList<QList<QVariant>>;

QSqlRecord statisticsRecord(const QStringList& extra)
{
    QSqlRecord record;
    const QStringList names
        = QStringList {QStringLiteral("TABLE_NAME"),  QStringLiteral("INDEX_NAME"),
                       QStringLiteral("NON_UNIQUE"),  QStringLiteral("INDEX_TYPE"),
                       QStringLiteral("COLUMN_NAME"), QStringLiteral("SUB_PART"),
                       QStringLiteral("COLLATION")}
        + extra;
    for (const QString& name : names)
        record.append(QSqlField(name, QMetaType(QMetaType::QString)));
    return record;
}

// One STATISTICS row; a null QVariant for a SQL NULL.
QList<QVariant> row(const char* table, const char* index, int nonUnique, const char* type,
                    const QVariant& column, const QVariant& subPart, const char* collation,
                    const QList<QVariant>& extra = {})
{
    return QList<QVariant> {QString::fromUtf8(table),
                            QString::fromUtf8(index),
                            nonUnique,
                            QString::fromUtf8(type),
                            column,
                            subPart,
                            QString::fromUtf8(collation)}
    + extra;
}

const QVariant kNull = QVariant();

} // namespace

class tst_IndexRules : public QObject
{
    Q_OBJECT

private slots:
    void overlaps_data()
    {
        QTest::addColumn<QString>("indexes");
        QTest::addColumn<QString>("findings");
        QTest::newRow("duplicate pair, first name is the index") << "t:k2=a,b;k1=a,b"
                                                                 << "t:k1~k2 dup";
        QTest::newRow("non-unique prefix of a unique") << "t:k1=a;u2!=a,b"
                                                       << "t:k1~u2 prefix";
        QTest::newRow("unique prefix of a non-unique") << "t:u1!=a;k2=a,b"
                                                       << "";
        QTest::newRow("two unique on one key") << "t:u1!=a,b;u2!=a,b"
                                               << "t:u1~u2 dup";
        QTest::newRow("unique and non-unique on one key") << "t:k1=a,b;u2!=a,b"
                                                          << "t:k1~u2 dup";
        // A plain KEY beside a UNIQUE KEY on the same column was not reported.
        QTest::newRow("plain key beside a unique key on its column")
            << "t:idx_email=email;uq_email!=email"
            << "t:idx_email~uq_email dup";
        QTest::newRow("unique key sorting first beside a plain key") << "t:a_uq!=email;b_idx=email"
                                                                     << "t:b_idx~a_uq dup";
        QTest::newRow("ascending and descending") << "t:k1=a;k2=a DESC"
                                                  << "";
        QTest::newRow("descending both") << "t:k1=a DESC;k2=a DESC,b"
                                         << "t:k1~k2 prefix";
        QTest::newRow("prefix part and whole column") << "t:k1=nm(10);k2=nm,x"
                                                      << "";
        QTest::newRow("prefix parts alike") << "t:k1=nm(10);k2=nm(10),x"
                                            << "t:k1~k2 prefix";
        QTest::newRow("prefix lengths differ") << "t:k1=nm(10);k2=nm(12)"
                                               << "";
        QTest::newRow("PRIMARY never takes part") << "t:PRIMARY!=id;k_id=id;k_id2=id,x"
                                                  << "t:k_id~k_id2 prefix";
        QTest::newRow("lower-case primary does") << "t:primary=id;k=id"
                                                 << "t:k~primary dup";
        QTest::newRow("not eligible is skipped") << "t:k1~=a;k2=a;k3~=a,b"
                                                 << "";
        QTest::newRow("three nested") << "t:k1=a;k2=a,b;k3=a,b,c"
                                      << "t:k1~k2 prefix t:k1~k3 prefix t:k2~k3 prefix";
        QTest::newRow("longer sorts first") << "t:a_long=x,y;b_short=x"
                                            << "t:b_short~a_long prefix";
        QTest::newRow("tables in name order, case-sensitive") << "b:k1=a;k2=a|B:k1=a;k2=a|a:k=x"
                                                              << "B:k1~k2 dup b:k1~k2 dup";
        QTest::newRow("different first column") << "t:k1=a,b;k2=b,a"
                                                << "";
        QTest::newRow("no indexes") << "t:"
                                    << "";
    }

    void overlaps()
    {
        QFETCH(QString, indexes);
        QTEST(describeOverlaps(findIndexOverlaps(indexMap(indexes), {})), "findings");
    }

    void overlapsStopWhenStale()
    {
        const AnalyzerIndexMap map = indexMap(QStringLiteral("t:k1=a;k2=a,b;k3=a,b,c"));
        int asked = 0;
        const QList<IndexOverlap> found = findIndexOverlaps(map, [&] { return ++asked <= 2; });
        QVERIFY(found.size() < 3);
    }

    void unused_data()
    {
        QTest::addColumn<QString>("indexes");
        QTest::addColumn<QString>("reads"); // table=total;table.index=count ...
        QTest::addColumn<QString>("foreignKeys"); // table.column ...
        QTest::addColumn<QString>("findings");
        QTest::newRow("read table, zero counters") << "t:k1=a;k2=b,a;u!=c"
                                                   << "t=100 t.k1=0 t.k2=0 t.u=0"
                                                   << ""
                                                   << "t.k1=100 t.k2=100";
        QTest::newRow("index with reads") << "t:k1=a;k2=b"
                                          << "t=5 t.k1=5 t.k2=0"
                                          << ""
                                          << "t.k2=5";
        QTest::newRow("no counter row") << "t:k1=a;k2=b"
                                        << "t=5 t.k1=0"
                                        << ""
                                        << "t.k1=5";
        QTest::newRow("foreign-key first column") << "t:k1=a;k2=b,a"
                                                  << "t=5 t.k1=0 t.k2=0"
                                                  << "t.a"
                                                  << "t.k2=5";
        QTest::newRow("foreign key in a later column") << "t:k1=a,b"
                                                       << "t=5 t.k1=0"
                                                       << "t.b"
                                                       << "t.k1=5";
        QTest::newRow("table without reads") << "t:k1=a;k2=b"
                                             << "t=0 t.k1=0 t.k2=0"
                                             << ""
                                             << "";
        QTest::newRow("table without counters") << "t:k1=a"
                                                << ""
                                                << ""
                                                << "";
        QTest::newRow("not eligible") << "t:k1~=a"
                                      << "t=5 t.k1=0"
                                      << ""
                                      << "";
        QTest::newRow("tables in order") << "b:k=a|a:k=a"
                                         << "a=1 b=2 a.k=0 b.k=0"
                                         << ""
                                         << "a.k=1 b.k=2";
        QTest::newRow("large counters") << "t:k=a"
                                        << "t=18446744073709551615 t.k=0"
                                        << ""
                                        << "t.k=18446744073709551615";
    }

    void unused()
    {
        QFETCH(QString, indexes);
        QFETCH(QString, reads);
        QFETCH(QString, foreignKeys);
        IndexUsage usage;
        for (const QString& r : reads.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList kv = r.split(QLatin1Char('='));
            const QStringList name = kv.at(0).split(QLatin1Char('.'));
            if (name.size() == 1)
                usage.readsByTable.insert(name.at(0), kv.at(1).toULongLong());
            else
                usage.readsByIndex[name.at(0)].insert(name.at(1), kv.at(1).toULongLong());
        }
        for (const QString& f : foreignKeys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList name = f.split(QLatin1Char('.'));
            usage.foreignKeyColumns[name.at(0)].insert(name.at(1));
        }
        bool complete = false;
        QTEST(describeUnused(findUnusedIndexes(indexMap(indexes), usage, {}, complete)),
              "findings");
        QVERIFY(complete);
    }

    void unusedStaleIsIncomplete()
    {
        IndexUsage usage;
        usage.readsByTable.insert(QStringLiteral("t"), 1);
        usage.readsByIndex[QStringLiteral("t")].insert(QStringLiteral("k"), 0);
        bool complete = true;
        const QList<IndexUnused> found = findUnusedIndexes(
            indexMap(QStringLiteral("t:k=a")), usage, [] { return false; }, complete);
        QVERIFY(found.isEmpty());
        QVERIFY(!complete);
    }

    void indexRows_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("map");
        const QStringList none;
        const QStringList mysql {QStringLiteral("IS_VISIBLE")};
        const QStringList mariadb {QStringLiteral("IGNORED")};
        QTest::newRow("plain server, parts in order")
            << none
            << Rows {row("t", "k", 1, "BTREE", QStringLiteral("a"), kNull, "A"),
                     row("t", "k", 1, "BTREE", QStringLiteral("b"), 10, "D")}
            << "t.k BTREE a/0/A,b/10/D";
        QTest::newRow("unique") << none
                                << Rows {row("t", "u", 0, "BTREE", QStringLiteral("a"), kNull, "A")}
                                << "t.u! BTREE a/0/A";
        QTest::newRow("visible") << mysql
                                 << Rows {row("t", "k", 1, "BTREE", QStringLiteral("a"), kNull, "A",
                                              {QStringLiteral("YES")})}
                                 << "t.k BTREE a/0/A";
        QTest::newRow("invisible") << mysql
                                   << Rows {row("t", "k", 1, "BTREE", QStringLiteral("a"), kNull,
                                                "A", {QStringLiteral("NO")})}
                                   << "t.k~ BTREE a/0/A";
        QTest::newRow("visible in lower case is not YES")
            << mysql
            << Rows {row("t", "k", 1, "BTREE", QStringLiteral("a"), kNull, "A",
                         {QStringLiteral("yes")})}
            << "t.k~ BTREE a/0/A";
        QTest::newRow("ignored") << mariadb
                                 << Rows {row("t", "k", 1, "BTREE", QStringLiteral("a"), kNull, "A",
                                              {QStringLiteral("YES")})}
                                 << "t.k~ BTREE a/0/A";
        QTest::newRow("not ignored") << mariadb
                                     << Rows {row("t", "k", 1, "BTREE", QStringLiteral("a"), kNull,
                                                  "A", {QStringLiteral("NO")})}
                                     << "t.k BTREE a/0/A";
        QTest::newRow("expression part, then a column")
            << mysql
            << Rows {row("t", "k", 1, "BTREE", kNull, kNull, "A", {QStringLiteral("YES")}),
                     row("t", "k", 1, "BTREE", QStringLiteral("b"), kNull, "A",
                         {QStringLiteral("YES")})}
            << "t.k~ BTREE /0/A,b/0/A";
        QTest::newRow("column, then an expression part")
            << none
            << Rows {row("t", "k", 1, "BTREE", QStringLiteral("a"), kNull, "A"),
                     row("t", "k", 1, "BTREE", kNull, kNull, "A")}
            << "t.k~ BTREE a/0/A,/0/A";
        QTest::newRow("FULLTEXT, SPATIAL and HASH")
            << mariadb
            << Rows {row("t", "f", 1, "FULLTEXT", QStringLiteral("a"), kNull, "",
                         {QStringLiteral("NO")}),
                     row("t", "h", 0, "HASH", QStringLiteral("b"), kNull, "A",
                         {QStringLiteral("NO")}),
                     row("t", "s", 1, "SPATIAL", QStringLiteral("c"), 32, "A",
                         {QStringLiteral("NO")})}
            << "t.f~ FULLTEXT a/0/ | t.h!~ HASH b/0/A | t.s~ SPATIAL c/32/A";
        QTest::newRow("type in lower case")
            << none << Rows {row("t", "k", 1, "btree", QStringLiteral("a"), kNull, "A")}
            << "t.k~ btree a/0/A";
        QTest::newRow("both optional columns")
            << QStringList {QStringLiteral("IS_VISIBLE"), QStringLiteral("IGNORED")}
            << Rows {row("t", "k", 1, "BTREE", QStringLiteral("a"), kNull, "A",
                         {QStringLiteral("YES"), QStringLiteral("NO")}),
                     row("t", "j", 1, "BTREE", QStringLiteral("a"), kNull, "A",
                         {QStringLiteral("YES"), QStringLiteral("YES")})}
            << "t.j~ BTREE a/0/A | t.k BTREE a/0/A";
        QTest::newRow("short row") << none << Rows {{QStringLiteral("t")}} << "t.!~  /0/";
    }

    void indexRows()
    {
        QFETCH(QStringList, extra);
        QFETCH(Rows, rows);
        AnalyzerIndexMap map;
        addIndexRows(map, statisticsRecord(extra), rows, {});
        QTEST(describeMap(map), "map");
    }

    void keyPartsText_data()
    {
        QTest::addColumn<QString>("indexes");
        QTest::addColumn<QString>("text");
        QTest::newRow("prefix and descending") << "t:k=name(10),created DESC"
                                               << "name(10), created DESC";
        QTest::newRow("expression") << "t:k=,b"
                                    << "expression, b";
        QTest::newRow("lower-case d is not descending") << "t:k=a"
                                                        << "a";
    }

    void keyPartsText()
    {
        QFETCH(QString, indexes);
        const AnalyzerIndexMap map = indexMap(indexes);
        QTEST(keyParts(map.first().first()), "text");
        QCOMPARE(keyParts(AnalyzerIndex()), QString());
    }
};

QTEST_GUILESS_MAIN(tst_IndexRules)
#include "tst_indexrules.moc"
