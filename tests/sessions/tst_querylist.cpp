// A session's statements as QueryList keeps them: in blocks that grow from 16 records to 4096 and
// then stay at 4096, never moved once appended.
#include "sessions/sessiondata.h"
#include "support/heapbytes.h"

#include <QTest>

#include <limits>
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

    // Freed in parts from its end (clearing hours of statements): each part takes whole blocks
    // of at least the bytes asked for, unless fewer are left, and destroys their records (their
    // texts freed); the records left stay where they were, and the list fills on from its end.
    void releasedFromTheEnd_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<qulonglong>("partBytes");
        const int growing = 16 * ((1 << 9) - 1);
        const qulonglong fullBlock = 4096 * sizeof(Query);
        QTest::newRow("nothing") << 0 << 1ULL;
        QTest::newRow("one record") << 1 << 1ULL;
        QTest::newRow("a block a part") << growing + 4096 + 1 << 1ULL;
        QTest::newRow("two full blocks a part") << growing + 3 * 4096 << 2 * fullBlock;
        QTest::newRow("a part of a block and a half")
            << growing + 3 * 4096 + 5 << fullBlock + fullBlock / 2;
        QTest::newRow("all at once") << growing + 100 << std::numeric_limits<qulonglong>::max();
    }

    void releasedFromTheEnd()
    {
        QFETCH(int, count);
        QFETCH(qulonglong, partBytes);
        QueryList list;
        std::vector<const Query*> appendedAt;
        for (int i = 0; i < count; ++i) {
            Query query;
            query.rows = quint32(i);
            query.query = QString(256, QLatin1Char('x')) + QString::number(i);
            list.push_back(std::move(query));
            appendedAt.push_back(list.back());
        }
        const qint64 before = heapBytesInUse();
        std::size_t parts = 0;
        for (std::size_t got = 0; (got = list.releaseTail(std::size_t(partBytes))) > 0; ++parts) {
            QVERIFY2(got >= partBytes || list.empty(), qPrintable(QString::number(got)));
            for (std::size_t i : {std::size_t(0), list.size() / 2, list.size() - 1}) {
                if (i >= list.size())
                    continue;
                QCOMPARE(list[i], appendedAt[i]);
                QCOMPARE(list[i]->rows, quint32(i));
                QVERIFY(list[i]->query.toString().endsWith(QString::number(i)));
            }
            if (parts == 0 && !list.empty()) {
                // Fills on where the part ended, then lets go of that record again.
                const std::size_t at = list.size();
                Query next;
                next.rows = quint32(at);
                list.push_back(std::move(next));
                QCOMPARE(list.size(), at + 1);
                QCOMPARE(list.back()->rows, quint32(at));
                QCOMPARE(list[at - 1], appendedAt[at - 1]);
                appendedAt.resize(at);
                appendedAt.push_back(list.back());
            }
        }
        QVERIFY(list.empty());
        QCOMPARE(parts > 0, count > 0);
        // The records' own texts went with them.
        QVERIFY2(before - heapBytesInUse() >= qint64(count) * 256,
                 qPrintable(QString::number(before - heapBytesInUse())));
    }
};

QTEST_GUILESS_MAIN(tst_QueryList)
#include "tst_querylist.moc"
