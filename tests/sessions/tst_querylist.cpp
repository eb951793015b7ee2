// A session's statements as QueryList keeps them: in blocks that grow from 16 records to 4096 and
// then stay at 4096, never moved once appended.
#include "sessions/sessiondata.h"

#include <QTest>

#include <vector>

class tst_QueryList : public QObject
{
    Q_OBJECT

private slots:
    // Every count at a block's edge: the records come back in order by index and by iteration,
    // at the addresses they were appended at, and a move hands them over whole.
    void blockBoundaries_data()
    {
        QTest::addColumn<int>("count");
        // The growing blocks hold 16, 32, ..., 4096 records: 8176 in all.
        const int growing = 16 * ((1 << 9) - 1);
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("first block full") << 16;
        QTest::newRow("one into the second block") << 17;
        QTest::newRow("second block full") << 48;
        QTest::newRow("one into the third block") << 49;
        QTest::newRow("growing blocks one short") << growing - 1;
        QTest::newRow("growing blocks full") << growing;
        QTest::newRow("one into the first full-size block") << growing + 1;
        QTest::newRow("first full-size block full") << growing + 4096;
        QTest::newRow("one into the second full-size block") << growing + 4096 + 1;
    }

    void blockBoundaries()
    {
        QFETCH(int, count);
        QueryList list;
        std::vector<const Query*> appendedAt;
        for (int i = 0; i < count; ++i) {
            Query query;
            query.rows = quint32(i);
            query.elapsedMs = i + 0.5;
            list.push_back(std::move(query));
            appendedAt.push_back(list.back());
        }
        QCOMPARE(list.size(), std::size_t(count));
        QCOMPARE(list.empty(), count == 0);
        for (int i = 0; i < count; ++i) {
            const Query* query = list[std::size_t(i)];
            if (query != appendedAt[std::size_t(i)] || query->rows != quint32(i)
                || query->elapsedMs != i + 0.5)
                QFAIL(qPrintable(QStringLiteral("record %1 moved or changed").arg(i)));
        }
        int walked = 0;
        for (const Query* query : list) {
            if (query->rows != quint32(walked))
                QFAIL(qPrintable(QStringLiteral("record %1 walked out of order").arg(walked)));
            ++walked;
        }
        QCOMPARE(walked, count);
        if (count > 0) {
            QCOMPARE(list.front()->rows, 0u);
            QCOMPARE(list.back()->rows, quint32(count - 1));
        }

        QueryList moved(std::move(list));
        QCOMPARE(list.size(), std::size_t(0)); // NOLINT(bugprone-use-after-move): left empty
        QCOMPARE(moved.size(), std::size_t(count));
        if (count > 0)
            QCOMPARE(moved.back(), appendedAt.back());
        // An emptied list fills again from its first block.
        moved.clear();
        QCOMPARE(moved.size(), std::size_t(0));
        Query again;
        again.rows = 7;
        moved.push_back(std::move(again));
        QCOMPARE(moved.size(), std::size_t(1));
        QCOMPARE(moved.front()->rows, 7u);
    }
};

QTEST_GUILESS_MAIN(tst_QueryList)
#include "tst_querylist.moc"
