// The texts a session keeps once (TextPool), the beginnings of a statement that cells show
// (SqlText::left, SqlText::trimmedHead) and the packed finish time of a statement (CaptureTime).
#include "sessions/capturedtext.h"

#include <QTest>

#include <memory>
#include <vector>

namespace {

// How a row hands a text to the pool.
enum class Into {
    Bytes, // TextPool::text(QByteArray), as the collector does with captured bytes
    String, // TextPool::text(QString)
    Short, // TextPool::string, for SQLSTATEs, modes and database names
};

struct PoolInput
{
    Into into = Into::Bytes;
    QString text;
    // Inputs of one row with the same group must come back as one shared text; -1 for a null
    // text, which holds nothing to share.
    int group = -1;
};

// `count` texts of `prefix` and a number, each in a group of its own from `firstGroup` on.
QList<PoolInput> numbered(Into into, const QString& prefix, int count, int firstGroup)
{
    QList<PoolInput> inputs;
    for (int i = 0; i < count; ++i)
        inputs.append({into, prefix + QString::number(i), firstGroup + i});
    return inputs;
}

// A text of exactly `bytes` UTF-8 bytes.
QString ofBytes(qsizetype bytes, char fill)
{
    return QString::fromLatin1(QByteArray(bytes, fill));
}

// What a table cell shows of a text: at most `maxChars` characters, and whether it was cut.
struct Shown
{
    QString text;
    bool cut = false;
    friend bool operator==(const Shown& a, const Shown& b)
    {
        return a.text == b.text && a.cut == b.cut;
    }
};

Shown shownOf(const QString& text, qsizetype maxChars)
{
    return {text.left(maxChars), text.size() > maxChars};
}

// QString::left, never ending inside a surrogate pair.
QString leftWhole(const QString& text, qsizetype maxChars)
{
    if (maxChars <= 0)
        return {};
    QString head = text.left(maxChars);
    if (maxChars < text.size() && head.back().isHighSurrogate())
        head.chop(1);
    return head;
}

} // namespace

Q_DECLARE_METATYPE(PoolInput)

namespace QTest {
template<>
char* toString(const Shown& shown)
{
    return qstrdup(qPrintable(QStringLiteral("%1 chars%2: \"%3\"")
                                  .arg(shown.text.size())
                                  .arg(shown.cut ? QStringLiteral(", cut") : QString())
                                  .arg(shown.text.left(40))));
}
} // namespace QTest

class tst_CapturedText : public QObject
{
    Q_OBJECT

private slots:
    // Each text goes into the pool once: handing the same text in again, as bytes or as a
    // string, gives back the one already held; what the pool does not hold (null, empty, past
    // its size limit) is still kept whole, apart from every other text. The handles outlive
    // the pool.
    void textPool_data()
    {
        QTest::addColumn<QList<PoolInput>>("inputs");
        const QString select = QStringLiteral("SELECT * FROM t WHERE id = ?");
        QTest::newRow("same bytes twice")
            << QList<PoolInput> {{Into::Bytes, select, 0}, {Into::Bytes, select, 0}};
        QTest::newRow("bytes and string of one text")
            << QList<PoolInput> {{Into::Bytes, select, 0}, {Into::String, select, 0}};
        QTest::newRow("texts of one length")
            << QList<PoolInput> {{Into::Bytes, QStringLiteral("SELECT 1"), 0},
                                 {Into::Bytes, QStringLiteral("SELECT 2"), 1},
                                 {Into::Bytes, QStringLiteral("SELECT 1"), 0}};
        QTest::newRow("letter case differs")
            << QList<PoolInput> {{Into::Bytes, QStringLiteral("select 1"), 0},
                                 {Into::Bytes, QStringLiteral("SELECT 1"), 1}};
        QTest::newRow("not ASCII")
            << QList<PoolInput> {{Into::Bytes, QStringLiteral("SELECT 'Größe ✓ 𝄞'"), 0},
                                 {Into::String, QStringLiteral("SELECT 'Größe ✓ 𝄞'"), 0}};
        QTest::newRow("null and empty texts")
            << QList<PoolInput> {{Into::Bytes, QString(), -1},
                                 {Into::Bytes, QLatin1String(""), 1},
                                 {Into::String, QString(), -1},
                                 {Into::String, QLatin1String(""), 1}};
        QTest::newRow("null and empty names")
            << QList<PoolInput> {{Into::Short, QString(), -1},
                                 {Into::Short, QLatin1String(""), 1},
                                 {Into::Short, QLatin1String(""), 1}};
        QTest::newRow("names") << QList<PoolInput> {{Into::Short, QStringLiteral("42S02"), 0},
                                                    {Into::Short, QStringLiteral("shop"), 1},
                                                    {Into::Short, QStringLiteral("42S02"), 0}};
        QTest::newRow("a name and a statement of one text") << QList<PoolInput> {
            {Into::Short, QStringLiteral("shop"), 0}, {Into::Bytes, QStringLiteral("shop"), 1}};
        const QString atLimit = ofBytes(TextPool::kMaxPooledBytes, 'a');
        QTest::newRow("at the size limit")
            << QList<PoolInput> {{Into::Bytes, atLimit, 0}, {Into::String, atLimit, 0}};
        const QString pastLimit = ofBytes(TextPool::kMaxPooledBytes + 1, 'a');
        QTest::newRow("past the size limit")
            << QList<PoolInput> {{Into::Bytes, pastLimit, 0}, {Into::Bytes, pastLimit, 1}};
        // The table grows (64 cells, three quarters full) and every text must still be found.
        QList<PoolInput> grown = numbered(Into::Bytes, QStringLiteral("SELECT "), 1000, 0);
        grown += numbered(Into::Bytes, QStringLiteral("SELECT "), 1000, 0);
        QTest::newRow("a thousand texts, then each again") << grown;
        // Texts of 8 KiB fill a slab (1 MiB) about every 128: three slabs, texts on their
        // edges, each found again.
        QList<PoolInput> wide = numbered(Into::Bytes, QString(8 * 1024, QLatin1Char('w')), 300, 0);
        wide += numbered(Into::Bytes, QString(8 * 1024, QLatin1Char('w')), 300, 0);
        QTest::newRow("three hundred texts of 8 KiB, then each again") << wide;
        QList<PoolInput> limit;
        for (int i = 0; i < 40; ++i)
            limit.append({Into::Bytes,
                          ofBytes(TextPool::kMaxPooledBytes - 1, char('a' + i % 26))
                              + QString::number(i % 10),
                          i});
        QTest::newRow("texts at the size limit, fifteen to a slab") << limit;
        QList<PoolInput> names = numbered(Into::Short, QStringLiteral("db"), 300, 0);
        names += numbered(Into::Short, QStringLiteral("db"), 300, 0);
        QTest::newRow("three hundred names, then each again") << names;
    }

    void textPool()
    {
        QFETCH(QList<PoolInput>, inputs);
        const qint64 slabBytesBefore = capturedtext::slabTextBytes();
        auto pool = std::make_unique<TextPool>();
        std::vector<SqlText> texts(std::size_t(inputs.size()));
        std::vector<SharedString> strings(std::size_t(inputs.size()));
        QSet<QByteArray> pooled;
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const PoolInput& in = inputs.at(i);
            const auto at = std::size_t(i);
            if (in.into == Into::Short)
                strings[at] = pool->string(in.text);
            else if (in.into == Into::String)
                texts[at] = pool->text(in.text);
            else
                texts[at] = pool->text(in.text.isNull() ? QByteArray() : in.text.toUtf8());
            if (in.into != Into::Short && !in.text.isEmpty()
                && in.text.toUtf8().size() <= TextPool::kMaxPooledBytes)
                pooled.insert(in.text.toUtf8());
        }
        QCOMPARE(pool->textCount(), std::size_t(pooled.size()));
        // A pool of a few texts (a short session) keeps them in the heap and takes no slab; a
        // large one keeps most in slabs.
        qint64 pooledBytes = 0;
        for (const QByteArray& bytes : std::as_const(pooled))
            pooledBytes += bytes.size();
        if (pooledBytes < qint64(TextPool::kHeapTextBytes) / 2)
            QCOMPARE(capturedtext::slabTextBytes(), slabBytesBefore);
        if (pooledBytes > 2 * qint64(TextPool::kHeapTextBytes))
            QVERIFY(capturedtext::slabTextBytes() - slabBytesBefore > pooledBytes / 2);
        const auto check = [&] {
            for (qsizetype i = 0; i < inputs.size(); ++i) {
                const PoolInput& in = inputs.at(i);
                const auto at = std::size_t(i);
                const bool isNull
                    = in.into == Into::Short ? strings[at].isNull() : texts[at].isNull();
                const QString back
                    = in.into == Into::Short ? strings[at].toString() : texts[at].toString();
                QCOMPARE(isNull, in.text.isNull());
                QCOMPARE(back.isNull(), in.text.isNull());
                QCOMPARE(back, in.text);
                for (qsizetype j = 0; j < i; ++j) {
                    const PoolInput& other = inputs.at(j);
                    // Null handles hold no text to share.
                    if ((other.into == Into::Short) != (in.into == Into::Short) || in.text.isNull()
                        || other.text.isNull())
                        continue;
                    const bool shared = in.into == Into::Short
                        ? strings[at].sharesWith(strings[std::size_t(j)])
                        : texts[at].sharesWith(texts[std::size_t(j)]);
                    const bool sameGroup = in.group >= 0 && in.group == other.group;
                    if (shared != sameGroup)
                        QFAIL(qPrintable(QStringLiteral("inputs %1 and %2: shared %3, expected %4")
                                             .arg(j)
                                             .arg(i)
                                             .arg(shared)
                                             .arg(sameGroup)));
                }
            }
        };
        check();
        if (QTest::currentTestFailed())
            return;
        // What the handles hold stays theirs once the pool has gone (and its slabs with the
        // last of their texts).
        pool.reset();
        check();
        texts.clear();
        strings.clear();
        QCOMPARE(capturedtext::slabTextBytes(), slabBytesBefore);
    }

    // A cell shows the first kMaxCellChars characters of a statement, decoded from the start of
    // its UTF-8 bytes only: left() and trimmedHead() must show what the whole decoded text would,
    // whatever characters stand where the bytes are cut, and say that the text goes on exactly
    // when it does.
    void headCuts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        const int m = 10;
        // Past trimmedHead's window of 4 * maxChars + 64 bytes, where it decodes only a part.
        const int far = 4 * m + 64 + 1;
        const QString euro = QStringLiteral("€"); // 3 bytes, 1 unit
        const QString clef = QStringLiteral("𝄞"); // 4 bytes, 2 units
        const QString umlaut = QStringLiteral("ö"); // 2 bytes, 1 unit
        QTest::newRow("empty") << QString() << m;
        QTest::newRow("short ASCII") << QStringLiteral("SELECT 1") << m;
        QTest::newRow("ASCII at the limit") << QString(m, u'a') << m;
        QTest::newRow("ASCII one past the limit") << QString(m + 1, u'a') << m;
        QTest::newRow("none asked for") << QStringLiteral("SELECT 1") << 0;
        QTest::newRow("two-byte characters") << umlaut.repeated(far) << m;
        QTest::newRow("three-byte characters") << euro.repeated(far) << m;
        QTest::newRow("a pair across the limit") << QString(m - 1, u'a') + clef.repeated(far) << m;
        QTest::newRow("a pair ending at the limit")
            << QString(m - 2, u'a') + clef.repeated(far) << m;
        QTest::newRow("pairs only") << clef.repeated(far) << m;
        QTest::newRow("pairs only, odd limit") << clef.repeated(far) << m + 1;
        QTest::newRow("one ASCII then three-byte ones") << u'a' + euro.repeated(far) << m;
        QTest::newRow("at the window") << QString(4 * m + 64, u'a') << m;
        QTest::newRow("one past the window") << QString(4 * m + 65, u'a') << m;
        QTest::newRow("white space around a short text")
            << QStringLiteral(" \t\n SELECT 1 \r\n ") << m;
        QTest::newRow("leading ASCII white space, long")
            << QString(far, u' ') + QStringLiteral("SELECT ") + QString(far, u'x') << m;
        QTest::newRow("white space only, long") << QString(3 * far, u' ') << m;
        QTest::newRow("leading no-break spaces, long")
            << QString(far, QChar(0x00A0)) + QStringLiteral("SELECT 1") << m;
        QTest::newRow("leading ideographic spaces, long")
            << QStringLiteral("  ") + QString(far, QChar(0x3000)) + QStringLiteral("SELECT 1") << m;
        QTest::newRow("white space past the window, then more")
            << QStringLiteral("SELECT 1") + QString(far, u' ') + QStringLiteral("; DELETE FROM t")
            << m;
        QTest::newRow("trailing white space past the window")
            << QStringLiteral("SELECT 1") + QString(3 * far, u' ') << m;
        QTest::newRow("cell limit, long statement")
            << QStringLiteral("SELECT ") + QStringLiteral("ünï𝄞 ").repeated(2000) << 1000;
    }

    void headCuts()
    {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        const SqlText sql(text);
        QCOMPARE(sql.left(maxChars), leftWhole(text, maxChars));
        QCOMPARE(shownOf(sql.trimmedHead(maxChars), maxChars), shownOf(text.trimmed(), maxChars));
    }

    // A statement's finish time packs into 8 bytes and comes back as the same moment with the same
    // offset from UTC, before 1970 as after it; a time the packing cannot hold is invalid rather
    // than another time.
    void captureTime_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<bool>("valid");
        const auto at = [](qint64 ms, int offsetSeconds) {
            return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offsetSeconds);
        };
        // The milliseconds take 46 bits beside the offset: +-(2^45 - 1), about 1,100 years.
        const qint64 limit = (qint64(1) << 45) - 1;
        QTest::newRow("the epoch") << at(0, 0) << true;
        QTest::newRow("now, UTC+2") << at(1718000000123, 7200) << true;
        QTest::newRow("one millisecond before 1970") << at(-1, 0) << true;
        QTest::newRow("before 1970, a second and a bit") << at(-1001, 0) << true;
        QTest::newRow("last millisecond of 1969, UTC+14") << at(-1, 14 * 3600) << true;
        QTest::newRow("1969, UTC-12") << at(-1234567, -12 * 3600) << true;
        QTest::newRow("1900, UTC-03:30") << at(-2208988800123, -(3 * 3600 + 1800)) << true;
        QTest::newRow("local mean time offset, 1890") << at(-2524521600000, 561) << true;
        QTest::newRow("earliest held") << at(-limit, 0) << true;
        QTest::newRow("one before the earliest") << at(-limit - 1, 0) << false;
        QTest::newRow("latest held") << at(limit, 0) << true;
        QTest::newRow("one after the latest") << at(limit + 1, 0) << false;
        QTest::newRow("invalid") << QDateTime() << false;
    }

    void captureTime()
    {
        QFETCH(QDateTime, time);
        QFETCH(bool, valid);
        const CaptureTime packed(time);
        QCOMPARE(packed.isValid(), valid);
        if (!valid) {
            QVERIFY(!packed.toDateTime().isValid());
            QCOMPARE(packed.toMSecsSinceEpoch(), 0);
            return;
        }
        const QDateTime back = packed.toDateTime();
        QCOMPARE(back, time);
        QCOMPARE(back.offsetFromUtc(), time.offsetFromUtc());
        QCOMPARE(packed.toMSecsSinceEpoch(), time.toMSecsSinceEpoch());
        QCOMPARE(packed.date(), time.date());
        QCOMPARE(packed.time(), time.time());
        QCOMPARE(packed, CaptureTime(back));
    }
};

QTEST_GUILESS_MAIN(tst_CapturedText)
#include "tst_capturedtext.moc"
