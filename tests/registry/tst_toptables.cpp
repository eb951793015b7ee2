// The profiler TOP: ranked counts of statement texts, rewritten at most once per tick.
#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"
#include "registry/mngrsessions.h"
#include "support/heapbytes.h"

#include <QAbstractItemModelTester>
#include <QIdentityProxyModel>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// Passes a model through unchanged, counting the reads of what a column shows.
class DisplayReads : public QIdentityProxyModel
{
public:
    explicit DisplayReads(int column) : column(column) { }
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override
    {
        if (index.column() == column && (role == Qt::DisplayRole || role == Qt::EditRole))
            ++reads;
        return QIdentityProxyModel::data(index, role);
    }
    const int column;
    mutable int reads = 0;
};

// One row as the TOP shows it.
struct TopRow
{
    qint64 rank = 0;
    QString user;
    QString shown;
    QString db;
    qint64 count = 0;
    QString key;

    friend bool operator==(const TopRow&, const TopRow&) = default;
};

// (key, count) of each row of a view sorted by key, as a sorting proxy over the TOP shows them.
using KeyCounts = QList<std::pair<QString, qint64>>;

KeyCounts byKey(const QAbstractItemModel& model)
{
    KeyCounts rows;
    for (int r = 0; r < model.rowCount(); ++r)
        rows.append({model.index(r, 5).data().toString(), model.index(r, 4).data().toLongLong()});
    return rows;
}

KeyCounts byKey(const QList<TopRow>& expected)
{
    KeyCounts rows;
    for (const TopRow& row : expected)
        rows.append({row.key, row.count});
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<TopRow> rowsOf(const QAbstractItemModel& model)
{
    QList<TopRow> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        const auto cell = [&](int c) { return model.index(r, c).data(); };
        rows.append({cell(0).toLongLong(), cell(1).toString(), cell(2).toString(),
                     cell(3).toString(), cell(4).toLongLong(), cell(5).toString()});
    }
    return rows;
}

// What the TOP must show: a stable sort by count (descending) of the rows before each flush,
// with the keys first seen since the previous flush appended in the order they were first seen.
class Reference
{
public:
    void queue(const QString& key, const QString& db, const QString& user)
    {
        auto it = std::find_if(rows_.begin(), rows_.end(),
                               [&](const TopRow& row) { return row.key == key; });
        if (it == rows_.end()) {
            auto p = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const TopRow& row) { return row.key == key; });
            if (p == pending_.end()) {
                // Without a main window the statement cell holds the trimmed text, escaped.
                pending_.append({0, user, key.trimmed().toHtmlEscaped(), db, 0, key});
                p = pending_.end() - 1;
            }
            ++p->count;
        } else {
            ++it->count;
        }
    }

    QList<TopRow> flush()
    {
        rows_.append(pending_);
        pending_.clear();
        std::stable_sort(rows_.begin(), rows_.end(),
                         [](const TopRow& a, const TopRow& b) { return a.count > b.count; });
        for (qsizetype i = 0; i < rows_.size(); ++i)
            rows_[i].rank = i + 1;
        return rows_;
    }

private:
    QList<TopRow> rows_;
    QList<TopRow> pending_;
};

} // namespace

namespace QTest {
template<>
char* toString(const TopRow& row)
{
    return qstrdup(QStringLiteral("#%1 %2x '%3' user=%4 db=%5 shown='%6'")
                       .arg(row.rank)
                       .arg(row.count)
                       .arg(row.key, row.user, row.db, row.shown)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class tst_TopTables : public QObject
{
    Q_OBJECT

private slots:
    // A statement of 16 MiB went whole to the highlighter and into the cell, which every paint
    // laid out again.
    void statementsAreShownBounded_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("short") << 10;
        QTest::newRow("a cell's worth") << int(kMaxCellChars) - 10;
        QTest::newRow("one past a cell") << int(kMaxCellChars) - 9;
        QTest::newRow("16 MiB") << 16 * 1024 * 1024;
    }
    void statementsAreShownBounded()
    {
        QFETCH(int, length);
        MngrSessions mngr(nullptr, nullptr, 10);
        qsizetype longest = 0;
        mngr.setHighlighter([&longest](const QString& text) {
            longest = std::max(longest, text.size());
            return text.toHtmlEscaped();
        });
        // Ten characters around the quoted run: "SELECT '" and "'".
        const QString statement = QStringLiteral("SELECT '") + QString(length - 1, QLatin1Char('a'))
            + QLatin1Char('\'');
        const QString key = QStringLiteral("  ") + statement + QLatin1Char('\n');
        const QString shown = cellText(statement).toHtmlEscaped();
        QCOMPARE(shown.endsWith(QChar(0x2026)), statement.size() > kMaxCellChars);
        mngr.queueTop(key, QStringLiteral("shop"), QStringLiteral("app"));
        mngr.flushProfilerTop();
        QCOMPARE(mngr.topQueriesModel()->index(0, 2).data().toString(), shown);
        // The whole statement stays for copying and opening in the editor.
        QCOMPARE(mngr.topQueriesModel()->index(0, 5).data().toString(), key);
        mngr.addTopQueryDb(key, QStringLiteral("shop"), QStringLiteral("app"));
        QCOMPARE(mngr.monitorQueriesModel()->index(0, 2).data().toString(), shown);
        QCOMPARE(mngr.monitorQueriesModel()->index(0, 5).data().toString(), key);
        QVERIFY(longest <= kMaxCellChars + 1);
    }

    // Random occurrence sequences with flushes in between give exactly the reference's rows:
    // counts, ranks, first user and database, stability among equal counts.
    void matchesAStableSort_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("occurrences");
        QTest::newRow("few keys, many repeats") << 1u << 6 << 3000;
        QTest::newRow("many keys, few repeats") << 2u << 400 << 3000;
        QTest::newRow("skewed") << 3u << 60 << 5000;
        QTest::newRow("one occurrence per flush") << 4u << 20 << 300;
        QTest::newRow("mostly new keys") << 5u << 20000 << 4000;
    }

    void matchesAStableSort()
    {
        QFETCH(quint32, seed);
        QFETCH(int, keys);
        QFETCH(int, occurrences);
        MngrSessions mngr(nullptr, nullptr, 10);
        QAbstractItemModelTester tester(mngr.topQueriesModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A view sorted by another column follows the TOP through the signals alone: new rows
        // must show their contents as they are announced.
        QSortFilterProxyModel sorted;
        sorted.setSourceModel(mngr.topQueriesModel());
        sorted.setDynamicSortFilter(true);
        sorted.sort(5);
        Reference reference;
        QRandomGenerator random(seed);
        const bool flushEachTime = QByteArray(QTest::currentDataTag()).startsWith("one");
        for (int i = 0; i < occurrences; ++i) {
            // Squaring skews the choice towards the first keys, so counts spread out.
            const double u = random.generateDouble();
            const int k = std::min(keys - 1, int(u * u * keys));
            // Surrounding white space is part of the key but not of what is shown.
            const QString key = k % 7 == 0 ? QStringLiteral("  SELECT %1 <b>\n").arg(k)
                                           : QStringLiteral("SELECT %1").arg(k);
            const QString user = QStringLiteral("u%1").arg(random.bounded(3));
            const QString db = QStringLiteral("db%1").arg(random.bounded(3));
            mngr.queueTop(key, db, user);
            reference.queue(key, db, user);
            if (flushEachTime || random.bounded(40) == 0) {
                mngr.flushProfilerTop();
                const QList<TopRow> expected = reference.flush();
                QCOMPARE(rowsOf(*mngr.topQueriesModel()), expected);
                QCOMPARE(byKey(sorted), byKey(expected));
            }
        }
        mngr.flushProfilerTop();
        const QList<TopRow> expected = reference.flush();
        QCOMPARE(rowsOf(*mngr.topQueriesModel()), expected);
        QCOMPARE(byKey(sorted), byKey(expected));
    }

    // A value written into a cell from outside (as a view's editor does) shows there and moves
    // with the row's contents when another entry overtakes them; an edited count gives way to the
    // real one when the flush writes that row's count again.
    void outsideEditsMoveWithTheirRow_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("wholeItemData"); // written through setItemData
        QTest::newRow("user") << 1 << QVariant(QStringLiteral("edited user")) << false;
        QTest::newRow("statement") << 2 << QVariant(QStringLiteral("<i>edited</i>")) << false;
        QTest::newRow("database") << 3 << QVariant(QStringLiteral("edited db")) << false;
        QTest::newRow("count") << 4 << QVariant::fromValue<qint64>(99) << false;
        QTest::newRow("key") << 5 << QVariant(QStringLiteral("edited key")) << false;
        QTest::newRow("cleared user") << 1 << QVariant() << false;
        QTest::newRow("user, item data") << 1 << QVariant(QStringLiteral("edited user")) << true;
        QTest::newRow("count, item data") << 4 << QVariant::fromValue<qint64>(99) << true;
    }

    void outsideEditsMoveWithTheirRow()
    {
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(bool, wholeItemData);
        MngrSessions mngr(nullptr, nullptr, 10);
        QAbstractItemModel& model = *mngr.topQueriesModel();
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const char* key : {"SELECT a", "SELECT a", "SELECT b"})
            mngr.queueTop(QLatin1String(key), QStringLiteral("x"), QStringLiteral("u"));
        mngr.flushProfilerTop();
        // The whole item data of a cell holds what it shows.
        for (int c = 0; c < 6; ++c)
            QCOMPARE(model.itemData(model.index(1, c)),
                     (QMap<int, QVariant> {{Qt::DisplayRole, model.index(1, c).data()}}));
        const TopRow a {2, "u", "SELECT a", "x", 2, "SELECT a"};
        QCOMPARE(rowsOf(model).at(1), (TopRow {2, "u", "SELECT b", "x", 1, "SELECT b"}));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        if (wholeItemData) {
            QVERIFY(model.setItemData(model.index(1, column),
                                      {{Qt::EditRole, value}, {Qt::ToolTipRole, "tip"}}));
            QCOMPARE(model.index(1, column).data(Qt::ToolTipRole).toString(),
                     QStringLiteral("tip"));
        } else {
            QVERIFY(model.setData(model.index(1, column), value, Qt::EditRole));
        }
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model.itemData(model.index(1, column)).value(Qt::DisplayRole), value);
        QCOMPARE(model.index(1, column).data(Qt::DisplayRole), value);
        QCOMPARE(model.index(1, column).data(Qt::EditRole), value);
        QCOMPARE(rowsOf(model).at(0), (TopRow {1, "u", "SELECT a", "x", 2, "SELECT a"}));

        // "SELECT b" overtakes "SELECT a": the edit goes up with it.
        mngr.queueTop(QStringLiteral("SELECT b"), QString(), QString());
        mngr.queueTop(QStringLiteral("SELECT b"), QString(), QString());
        mngr.flushProfilerTop();
        QCOMPARE(rowsOf(model).at(1), a);
        if (column == 4)
            QCOMPARE(model.index(0, 4).data(), QVariant::fromValue<qint64>(3));
        else
            QCOMPARE(model.index(0, column).data(), value);
        QCOMPARE(model.index(0, 0).data(), QVariant(1));
    }

    // Rows are the TOP's own: a removal asked from outside is refused and the next flush goes on
    // from the counts.
    void rowsCannotBeRemovedFromOutside()
    {
        MngrSessions mngr(nullptr, nullptr, 10);
        QAbstractItemModel& model = *mngr.topQueriesModel();
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const char* key : {"SELECT a", "SELECT a", "SELECT a", "SELECT b", "SELECT b", "c"})
            mngr.queueTop(QLatin1String(key), QStringLiteral("x"), QStringLiteral("u"));
        mngr.flushProfilerTop();
        QVERIFY(!model.removeRows(0, 2));
        QSignalSpy updated(&mngr, &MngrSessions::profilerTopUpdated);
        mngr.queueTop(QStringLiteral("SELECT b"), QStringLiteral("y"), QStringLiteral("v"));
        mngr.queueTop(QStringLiteral("SELECT b"), QString(), QString());
        mngr.flushProfilerTop();
        QCOMPARE(updated.size(), 1);
        const QList<TopRow> expected {{1, "u", "SELECT b", "x", 4, "SELECT b"},
                                      {2, "u", "SELECT a", "x", 3, "SELECT a"},
                                      {3, "u", "c", "x", 1, "c"}};
        QCOMPARE(rowsOf(model), expected);
    }

    // The TOP keeps a row for every distinct statement text since the last clear, and a load test
    // whose statements carry their literals makes millions of them: each row held an item for its
    // rank and a row record beside its entry, with its highlighted statement once read, several
    // hundred bytes a row, gigabytes an hour. A row is now its entry alone, and the highlighted
    // statements kept are the last ones read, however many rows a view reads.
    void distinctEntriesStayCompact_data()
    {
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("perFlush");
        QTest::newRow("one flush") << 100000 << 100000;
        QTest::newRow("a flush every thousand") << 100000 << 1000;
        QTest::newRow("a flush every key") << 5000 << 1;
    }

    void distinctEntriesStayCompact()
    {
        QFETCH(int, keys);
        QFETCH(int, perFlush);
        // The entry (key, count, row, shared database and user) with its share of the hash slots
        // and of the rows' vector, each at its emptiest just after it grew.
        constexpr double kMaxBytesPerEntry = 100;
        constexpr qint64 kMaxReadBytes = 3 * 1024 * 1024;
        MngrSessions mngr(nullptr, nullptr, 10);
        std::vector<SqlText> texts;
        texts.reserve(std::size_t(keys));
        for (int i = 0; i < keys; ++i) {
            texts.emplace_back(
                QStringLiteral("SELECT abalance FROM pgbench_accounts WHERE aid = %1;").arg(i));
        }
        const SharedString db(QStringLiteral("shop"));
        const QString user = QStringLiteral("app");
        const qint64 before = heapBytesInUse();
        for (int i = 0; i < keys; ++i) {
            mngr.queueTop(texts[std::size_t(i)], db, user);
            if ((i + 1) % perFlush == 0)
                mngr.flushProfilerTop();
        }
        mngr.flushProfilerTop();
        QCOMPARE(mngr.topQueriesModel()->rowCount(), keys);
        const double perEntry = double(heapBytesInUse() - before) / keys;
        QVERIFY2(perEntry <= kMaxBytesPerEntry, qPrintable(QString::number(perEntry)));

        // A view that reads every statement cell (sorted by that column) highlights them all.
        const qint64 counted = heapBytesInUse();
        for (int r = 0; r < keys; ++r)
            QVERIFY(!mngr.topQueriesModel()->index(r, 2).data().toString().isEmpty());
        const qint64 read = heapBytesInUse() - counted;
        QVERIFY2(read <= kMaxReadBytes, qPrintable(QString::number(read)));
        QCOMPARE(mngr.topQueriesModel()->index(keys - 1, 5).data().toString(),
                 texts.back().toString());
    }

    // Sorting the TOP by its statement column compared the highlighted HTML: a statement was
    // highlighted (a script run) for each comparison, and a TOP of millions of rows froze the
    // window for hours. The column sorts by the statement's plain text and highlights nothing.
    void sortingByStatementHighlightsNothing()
    {
        constexpr int kKeys = 2000;
        MngrSessions mngr(nullptr, nullptr, 10);
        QStringList shown;
        for (int i = 0; i < kKeys; ++i) {
            // Texts whose markup would order them otherwise: keywords, numbers and names.
            const QString text = i % 3 == 0 ? QStringLiteral("SELECT %1").arg(kKeys - i)
                : i % 3 == 1                ? QStringLiteral("  %1").arg(i)
                                            : QStringLiteral("t%1 <b>").arg(i);
            mngr.queueTop(SqlText(text), SharedString(QStringLiteral("shop")),
                          QStringLiteral("app"));
            shown << text.trimmed();
        }
        mngr.flushProfilerTop();
        DisplayReads reads(2);
        reads.setSourceModel(mngr.topQueriesModel());
        PlainTextSortProxyModel proxy;
        proxy.setSourceModel(&reads);
        proxy.sort(2, Qt::AscendingOrder);
        QCOMPARE(reads.reads, 0);
        std::sort(shown.begin(), shown.end());
        QStringList sorted;
        for (int r = 0; r < proxy.rowCount(); ++r)
            sorted << proxy.index(r, 2).data(PlainTextSortProxyModel::kPlainTextRole).toString();
        QCOMPARE(sorted, shown);
        // Another column sorts as before.
        proxy.sort(4, Qt::DescendingOrder);
        QCOMPARE(proxy.rowCount(), kKeys);
        QCOMPARE(proxy.index(0, 4).data().toLongLong(), 1);
    }

    void firstOccurrenceKeepsUserAndDatabase()
    {
        MngrSessions mngr(nullptr, nullptr, 10);
        mngr.queueTop(QStringLiteral("SELECT 1"), QStringLiteral("x"), QStringLiteral("a"));
        mngr.flushProfilerTop();
        mngr.queueTop(QStringLiteral("SELECT 1"), QStringLiteral("y"), QStringLiteral("b"));
        mngr.queueTop(QStringLiteral("select 1"), QStringLiteral("y"), QStringLiteral("b"));
        mngr.flushProfilerTop();
        const QList<TopRow> rows = rowsOf(*mngr.topQueriesModel());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0), (TopRow {1, "a", "SELECT 1", "x", 2, "SELECT 1"}));
        QCOMPARE(rows.at(1), (TopRow {2, "b", "select 1", "y", 1, "select 1"}));
    }

    void emptyFlushEmitsNothing()
    {
        MngrSessions mngr(nullptr, nullptr, 10);
        QSignalSpy updating(&mngr, &MngrSessions::profilerTopUpdating);
        QSignalSpy updated(&mngr, &MngrSessions::profilerTopUpdated);
        mngr.flushProfilerTop();
        QCOMPARE(updating.size(), 0);
        QCOMPARE(updated.size(), 0);
    }

    // The timer is not restarted by later occurrences: uninterrupted traffic still sees the
    // table rewritten tick after tick.
    void uninterruptedTrafficStillFlushes()
    {
        MngrSessions mngr(nullptr, nullptr, 10);
        QSignalSpy updated(&mngr, &MngrSessions::profilerTopUpdated);
        int n = 0;
        QTimer traffic;
        traffic.setInterval(5);
        connect(&traffic, &QTimer::timeout, &mngr,
                [&] { mngr.queueTop(QStringLiteral("SELECT %1").arg(n++), QString(), QString()); });
        traffic.start();
        QTRY_VERIFY_WITH_TIMEOUT(updated.size() >= 3, 5000);
        traffic.stop();
        QVERIFY(mngr.topQueriesModel()->rowCount() > 0);
    }

    // Statements queued just before a clear must not come back with the next tick.
    void nothingReappearsAfterAClear()
    {
        MngrSessions mngr(nullptr, nullptr, 10);
        mngr.queueTop(QStringLiteral("SELECT old"), QString(), QString());
        mngr.clearProfilerTop();
        QCOMPARE(mngr.topQueriesModel()->rowCount(), 0);
        QSignalSpy updated(&mngr, &MngrSessions::profilerTopUpdated);
        mngr.queueTop(QStringLiteral("SELECT new"), QString(), QString());
        QTRY_COMPARE(updated.size(), 1);
        const QList<TopRow> rows = rowsOf(*mngr.topQueriesModel());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().key, QStringLiteral("SELECT new"));
        QCOMPARE(rows.first().count, 1);
    }
};

QTEST_MAIN(tst_TopTables)
#include "tst_toptables.moc"
