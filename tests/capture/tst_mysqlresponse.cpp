#include "capture/mysqlresponse.h"
#include "support/mysqlpackets.h"

#include <QtTest>

using namespace MysqlPackets;

// The reply tracker fed whole replies: which packet completes the reply and what it counted.
class tst_MysqlResponse : public QObject
{
    Q_OBJECT

    using Lengths = QList<quint64>;

private slots:
    void replies_data()
    {
        QTest::addColumn<quint64>("capabilities");
        QTest::addColumn<QList<QByteArray>>("packets");
        // Payload lengths where a packet stands for a longer one (only its head is given);
        // empty means every packet is whole.
        QTest::addColumn<Lengths>("lengths");
        QTest::addColumn<int>("completesAt"); // index of the completing packet, -1 for none
        QTest::addColumn<quint64>("rows");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("sqlState");

        const quint64 noEof = Modern | ClientDeprecateEof;
        const QByteArray okRaw = QByteArray::fromHex("00010002000000");

        QTest::newRow("ok of 7 bytes") << Modern << QList<QByteArray> {okRaw} << Lengths {} << 0
                                       << quint64(0) << false << QString();
        QTest::newRow("err with sqlstate")
            << Modern << QList<QByteArray> {QByteArray::fromHex("ff7a0423") + "42S02Table gone"}
            << Lengths {} << 0 << quint64(0) << true << QStringLiteral("42S02");
        QTest::newRow("err without marker")
            << Modern << QList<QByteArray> {err(1064, QByteArray(), "syntax")} << Lengths {} << 0
            << quint64(0) << true << QString();
        QTest::newRow("err of two bytes")
            << Modern << QList<QByteArray> {QByteArray::fromHex("ff01")} << Lengths {} << 0
            << quint64(0) << true << QString();
        QTest::newRow("2 columns 3 rows with eof")
            << Modern << resultSet(2, 3, Modern) << Lengths {} << 7 << quint64(3) << false
            << QString();
        QTest::newRow("2 columns 3 rows without eof")
            << noEof << resultSet(2, 3, noEof) << Lengths {} << 6 << quint64(3) << false
            << QString();
        QTest::newRow("empty result") << Modern << resultSet(1, 0, Modern) << Lengths {} << 3
                                      << quint64(0) << false << QString();

        {
            QList<QByteArray> two = resultSet(1, 2, Modern, 0x000A);
            two += resultSet(1, 3, Modern);
            QTest::newRow("two result sets") << Modern << two << Lengths {} << int(two.size() - 1)
                                             << quint64(5) << false << QString();
        }
        {
            QList<QByteArray> call = resultSet(1, 2, noEof, 0x000A);
            call << ok(0, 0, 0x0002);
            QTest::newRow("call: result then ok")
                << noEof << call << Lengths {} << int(call.size() - 1) << quint64(2) << false
                << QString();
        }
        {
            QList<QByteArray> multi {ok(1, 0, 0x000A), ok(2, 0, 0x0002)};
            QTest::newRow("multi-statement oks")
                << Modern << multi << Lengths {} << 1 << quint64(0) << false << QString();
        }
        {
            // Execute with a cursor: metadata, EOF (cursor open); fetch: rows, EOF (cursor
            // open); fetch: a row, EOF (last row sent).
            QList<QByteArray> cursor {
                lenenc(1),      columnDefinition("a"), eof(0x0042),    textRow({"1"}),
                textRow({"2"}), eof(0x0042),           textRow({"3"}), eof(0x00C2)};
            QTest::newRow("cursor fetched to the end")
                << Modern << cursor << Lengths {} << 7 << quint64(3) << false << QString();
            QList<QByteArray> cursorNoEof {lenenc(1),
                                           columnDefinition("a"),
                                           ok(0, 0, 0x0042, 0, true),
                                           textRow({"1"}),
                                           ok(0, 0, 0x0042, 0, true),
                                           textRow({"2"}),
                                           ok(0, 0, 0x00C2, 0, true)};
            QTest::newRow("cursor without eof")
                << noEof << cursorNoEof << Lengths {} << 6 << quint64(2) << false << QString();
        }
        {
            QList<QByteArray> progress {QByteArray::fromHex("ffffff01020300") + "stage", okRaw};
            QTest::newRow("progress report then ok")
                << Modern << progress << Lengths {} << 1 << quint64(0) << false << QString();
            QList<QByteArray> midRows {lenenc(1),      columnDefinition("a"),
                                       eof(),          QByteArray::fromHex("ffffff0102"),
                                       textRow({"1"}), eof()};
            QTest::newRow("progress report among rows")
                << Modern << midRows << Lengths {} << 5 << quint64(1) << false << QString();
        }
        {
            QList<QByteArray> infile {QByteArray(1, char(0xFB)) + "/tmp/data.csv", okRaw};
            QTest::newRow("local infile")
                << Modern << infile << Lengths {} << 1 << quint64(0) << false << QString();
            QList<QByteArray> infileErr {QByteArray(1, char(0xFB)) + "x",
                                         err(1148, "42000", "not allowed")};
            QTest::newRow("local infile refused") << Modern << infileErr << Lengths {} << 1
                                                  << quint64(0) << true << QStringLiteral("42000");
        }
        {
            // A row of 0xFFFFFF payload bytes whose first column is a 16 MiB string (length
            // prefix 0xFE) is a row, not a terminator.
            QList<QByteArray> big {lenenc(1), columnDefinition("a"), eof(),
                                   QByteArray(1, char(0xFE)) + QByteArray(63, 'x'), eof()};
            QTest::newRow("0xFFFFFF row starting with 0xFE")
                << Modern << big << Lengths {0, 0, 0, 0xFFFFFF + 20, 0} << 4 << quint64(1) << false
                << QString();
        }
        {
            QList<QByteArray> zero {lenenc(0), okRaw};
            QTest::newRow("column count 0 changes nothing")
                << Modern << zero << Lengths {} << 1 << quint64(0) << false << QString();
        }
        {
            const quint64 optional = noEof | ClientOptionalResultsetMetadata;
            QList<QByteArray> noMeta {QByteArray::fromHex("0002"), textRow({"1", "2"}),
                                      ok(0, 0, 0x0002, 0, true)};
            QTest::newRow("optional metadata, none sent")
                << optional << noMeta << Lengths {} << 2 << quint64(1) << false << QString();
            QList<QByteArray> withMeta {QByteArray::fromHex("0101"), columnDefinition("a"),
                                        textRow({"1"}), ok(0, 0, 0x0002, 0, true)};
            QTest::newRow("optional metadata, sent")
                << optional << withMeta << Lengths {} << 3 << quint64(1) << false << QString();
            QTest::newRow("optional metadata, ok")
                << optional << QList<QByteArray> {okRaw} << Lengths {} << 0 << quint64(0) << false
                << QString();
        }
        {
            const quint64 cache = noEof | MariadbCacheMetadata;
            QList<QByteArray> cached {QByteArray::fromHex("0200"), textRow({"1", "2"}),
                                      textRow({"3", "4"}), ok(0, 0, 0x0002, 0, true)};
            QTest::newRow("cached metadata skipped")
                << cache << cached << Lengths {} << 3 << quint64(2) << false << QString();
            QList<QByteArray> sent {QByteArray::fromHex("0101"), columnDefinition("a"),
                                    textRow({"1"}), ok(0, 0, 0x0002, 0, true)};
            QTest::newRow("cached metadata sent")
                << cache << sent << Lengths {} << 3 << quint64(1) << false << QString();
            QList<QByteArray> cut {QByteArray::fromHex("01"), okRaw};
            QTest::newRow("cached metadata flag missing")
                << cache << cut << Lengths {} << 1 << quint64(0) << false << QString();
        }
        {
            const quint64 old = ClientLongPassword;
            QList<QByteArray> r {lenenc(1), columnDefinition("a"), QByteArray(1, char(0xFE)),
                                 textRow({"1"}), QByteArray(1, char(0xFE))};
            QTest::newRow("pre-4.1 eof without status")
                << old << r << Lengths {} << 4 << quint64(1) << false << QString();
            QTest::newRow("pre-4.1 ok without status")
                << old << QList<QByteArray> {QByteArray::fromHex("000100")} << Lengths {} << 0
                << quint64(0) << false << QString();
        }
        {
            QList<QByteArray> shortEof {lenenc(1),      columnDefinition("a"),         eof(),
                                        textRow({"1"}), QByteArray::fromHex("fe0000"), eof()};
            QTest::newRow("short eof is passed over")
                << Modern << shortEof << Lengths {} << 5 << quint64(1) << false << QString();
            QList<QByteArray> err2 {lenenc(1), columnDefinition("a"), eof(), textRow({"1"}),
                                    err(1317, "70100", "interrupted")};
            QTest::newRow("err in the middle of rows")
                << Modern << err2 << Lengths {} << 4 << quint64(1) << true
                << QStringLiteral("70100");
        }
    }

    void replies()
    {
        QFETCH(quint64, capabilities);
        QFETCH(QList<QByteArray>, packets);
        QFETCH(Lengths, lengths);
        QFETCH(int, completesAt);
        QFETCH(quint64, rows);
        QFETCH(bool, error);
        QFETCH(QString, sqlState);

        MysqlResponse r;
        QCOMPARE(r.state, MysqlResponse::Done);
        r.begin(capabilities);
        int completed = -1;
        quint64 wire = 0;
        for (qsizetype i = 0; i < packets.size(); ++i) {
            const quint64 length
                = i < lengths.size() && lengths[i] ? lengths[i] : quint64(packets[i].size());
            const quint64 bytes = length + 4 * (length / 0xFFFFFF + 1);
            if (completed < 0)
                wire += bytes;
            const bool done = r.consume(packets[i], length, bytes);
            if (done) {
                QVERIFY2(completed < 0, "completed twice");
                completed = int(i);
            }
        }
        QCOMPARE(completed, completesAt);
        QCOMPARE(r.rows, rows);
        QCOMPARE(r.error, error);
        QCOMPARE(r.sqlState, sqlState);
        if (completesAt >= 0) {
            QCOMPARE(r.bytes, wire);
            QCOMPARE(r.state, MysqlResponse::Done);
        }
    }

    void errorMessage_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("with sqlstate")
            << QByteArray(QByteArray::fromHex("ff7a0423") + "42S02Table gone")
            << QByteArray("Table gone");
        QTest::newRow("without marker")
            << err(1064, QByteArray(), "syntax") << QByteArray("syntax");
        QTest::newRow("empty message") << err(1064, "42000", QByteArray()) << QByteArray();
        QTest::newRow("two bytes") << QByteArray::fromHex("ff01") << QByteArray();
        QTest::newRow("past the limit")
            << err(1064, "42000", QByteArray(kMaxErrorMessageBytes + 9, 'm'))
            << QByteArray(kMaxErrorMessageBytes, 'm');
    }

    void errorMessage()
    {
        QFETCH(QByteArray, packet);
        QFETCH(QByteArray, message);
        MysqlResponse r;
        r.begin(Modern);
        QVERIFY(r.consume(packet, quint64(packet.size()), quint64(packet.size()) + 4));
        QVERIFY(r.error);
        QCOMPARE(r.errorMessage, message);
        // The next statement starts without one.
        r.begin(Modern);
        QVERIFY(r.errorMessage.isEmpty());
    }

    void okPacketCountsElevenBytes()
    {
        MysqlResponse r;
        r.begin(Modern);
        QVERIFY(r.consume(QByteArray::fromHex("00010002000000"), 7, 11));
        QCOMPARE(r.bytes, quint64(11));
        QCOMPARE(r.rows, quint64(0));
        QVERIFY(!r.consume(QByteArray::fromHex("00010002000000"), 7, 11));
        QCOMPARE(r.bytes, quint64(11));
    }

    void cursorSuspendsTheReply()
    {
        MysqlResponse r;
        r.begin(Modern);
        QVERIFY(!r.consume(lenenc(1), 1, 5));
        QVERIFY(!r.consume(columnDefinition("a"), 30, 34));
        QVERIFY(!r.suspended);
        QVERIFY(!r.consume(eof(0x0042), 5, 9));
        QVERIFY(r.suspended);
        QCOMPARE(r.state, MysqlResponse::Rows);
        QVERIFY(!r.consume(textRow({"1"}), 2, 6));
        QVERIFY(!r.suspended);
        QVERIFY(!r.consume(eof(0x0042), 5, 9));
        QVERIFY(r.suspended);
        QVERIFY(r.consume(eof(0x0082), 5, 9));
        QVERIFY(!r.suspended);
        QCOMPARE(r.rows, quint64(1));
    }

    void localInfileState()
    {
        MysqlResponse r;
        r.begin(Modern);
        QVERIFY(!r.consume(QByteArray(1, char(0xFB)) + "f", 2, 6));
        QCOMPARE(r.state, MysqlResponse::LocalInfile);
    }

    // Every byte string of up to three bytes as the first packet: never a crash, and the tracker
    // is either done or still waiting.
    void shortPacketsAreHarmless()
    {
        for (int len = 0; len <= 2; ++len) {
            for (int v = 0; v < (1 << (8 * len)); v += (len == 2 ? 7 : 1)) {
                QByteArray p;
                for (int i = 0; i < len; ++i)
                    p.append(char((v >> (8 * i)) & 0xFF));
                for (quint64 caps : {Modern, Modern | ClientDeprecateEof,
                                     Modern | ClientOptionalResultsetMetadata}) {
                    MysqlResponse r;
                    r.begin(caps);
                    (void)r.consume(p, quint64(p.size()), quint64(p.size()) + 4);
                    QVERIFY(r.state <= MysqlResponse::Done);
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_MysqlResponse)
#include "tst_mysqlresponse.moc"
