#include "filesizelimit.h"

#include "sqlrun/sqlresultstore.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Row = QList<QVariant>;

Row smallRow(int i)
{
    return {QVariant(i), QVariant(QStringLiteral("row %1").arg(i))};
}

// Writes rows 0..count-1 of make() and returns the finished store (null on failure).
template<typename Make>
std::shared_ptr<SqlResultStore> writeRows(int count, Make make, QString* error = nullptr)
{
    SqlResultWriter writer;
    for (int i = 0; i < count; ++i) {
        if (!writer.append(make(i)))
            break;
    }
    auto store = writer.finish();
    if (error)
        *error = writer.errorText();
    return store;
}

// Files in a directory, names only.
QStringList filesIn(const QString& path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class tst_SqlResultStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void estimate_data();
    void estimate();
    void estimateOfNumbers_data();
    void estimateOfNumbers();
    void pages_data();
    void pages();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void outOfRange();
    void oversizePage();
    void storeLifetime();
    void ownerOnlyFile();
    void writeFailureLeavesNoFile_data();
    void writeFailureLeavesNoFile();
    void damagedFile_data();
    void damagedFile();
    void deletedFileFailsNewReaderOnly();
    void emptyStore();

private:
    QTemporaryDir tempDir;
};

void tst_SqlResultStore::initTestCase()
{
    // Spill files land in a directory of this test's own, so that leftovers can be counted.
    QVERIFY(tempDir.isValid());
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
    QCOMPARE(QDir::tempPath(), QDir(tempDir.path()).canonicalPath());
}

void tst_SqlResultStore::init()
{
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

void tst_SqlResultStore::cleanup()
{
    // No test leaves a spill file behind once its stores are gone.
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

void tst_SqlResultStore::estimate_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("empty row") << Row() << qint64(24);
    QTest::newRow("null value") << Row {QVariant()} << qint64(24 + 64);
    // A typed NULL counts by the text QVariant gives it: "0" for an int.
    QTest::newRow("typed null int")
        << Row {QVariant(QMetaType::fromType<int>())} << qint64(24 + 64 + 2);
    QTest::newRow("text counts UTF-16 units twice")
        << Row {QVariant(QStringLiteral("caf\u00e9"))} << qint64(24 + 64 + 8);
    QTest::newRow("bytes count once") << Row {QVariant(QByteArray("abcde"))} << qint64(24 + 64 + 5);
    QTest::newRow("number by its text")
        << Row {QVariant(12345), QVariant(-1.5)} << qint64(24 + 2 * 64 + 10 + 8);
}

void tst_SqlResultStore::estimate()
{
    QFETCH(Row, row);
    QFETCH(qint64, bytes);
    QCOMPARE(estimatedRowBytes(row), bytes);
}

void tst_SqlResultStore::estimateOfNumbers_data()
{
    QTest::addColumn<QList<QVariant>>("values");
    QList<QVariant> doubles;
    QRandomGenerator random(21);
    for (int i = 0; i < 100000; ++i) {
        double d = 0;
        const quint64 bits = random.generate64();
        std::memcpy(&d, &bits, sizeof d);
        doubles.append(d);
    }
    QTest::newRow("doubles of any bits") << doubles;
    QList<QVariant> decimals;
    for (int i = -50000; i < 50000; ++i)
        decimals << QVariant(i * 1.25) << QVariant(i / 100.0) << QVariant(i / 7.0);
    QTest::newRow("decimal values") << decimals;
    QList<QVariant> scales;
    for (int e = -330; e <= 310; ++e) {
        for (double m : {1.0, 1.5, 9.99, 123456.0, -2.5, 4.9406564584124654})
            scales << QVariant(m * std::pow(10.0, e));
    }
    scales << QVariant(0.0) << QVariant(-0.0) << QVariant(qInf()) << QVariant(-qInf())
           << QVariant(qQNaN()) << QVariant(std::numeric_limits<double>::max())
           << QVariant(std::numeric_limits<double>::denorm_min())
           << QVariant(std::numeric_limits<double>::min()) << QVariant(1e21) << QVariant(1e-7)
           << QVariant(123456789012345680.0) << QVariant(0.0001) << QVariant(0.00001);
    QTest::newRow("powers of ten and specials") << scales;
    QList<QVariant> integers;
    for (qlonglong v :
         {0LL, 1LL, -1LL, 9LL, 10LL, -10LL, 99999LL, 100000LL,
          std::numeric_limits<qlonglong>::max(), std::numeric_limits<qlonglong>::min()})
        integers << QVariant(v) << QVariant(int(v)) << QVariant(uint(v)) << QVariant(qulonglong(v));
    integers << QVariant(std::numeric_limits<int>::min()) << QVariant(true) << QVariant(false)
             << QVariant(QMetaType::fromType<double>())
             << QVariant(QMetaType::fromType<qlonglong>());
    QTest::newRow("integers, booleans and typed nulls") << integers;
}

// Numbers are counted by the length of their text without building it: the count must be the
// length of toString() all the same.
void tst_SqlResultStore::estimateOfNumbers()
{
    QFETCH(QList<QVariant>, values);
    for (const QVariant& value : std::as_const(values)) {
        const qint64 expected = 24 + 64 + 2 * qint64(value.toString().size());
        if (estimatedRowBytes(Row {value}) != expected)
            QFAIL(qPrintable(
                QStringLiteral("%1 (%2)").arg(value.toString(), QLatin1String(value.typeName()))));
    }
}

void tst_SqlResultStore::pages_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("textLength");
    QTest::addColumn<QList<int>>("firstRows");

    QTest::newRow("one row") << 1 << 4 << QList<int> {0};
    QTest::newRow("127 rows, one page") << 127 << 4 << QList<int> {0};
    QTest::newRow("128 rows, one page") << 128 << 4 << QList<int> {0};
    QTest::newRow("129 rows, second page") << 129 << 4 << QList<int> {0, 128};
    QTest::newRow("257 rows") << 257 << 4 << QList<int> {0, 128, 256};
    // 24 + 64 + 2 * 174,720 = 349,528 per row: the third row passes 1 MiB and ends the page.
    QTest::newRow("1 MiB ends a page") << 7 << 174720 << QList<int> {0, 3, 6};
    // A row alone above 1,048,575 bytes of estimate is a page of its own at once.
    QTest::newRow("huge rows") << 3 << 600000 << QList<int> {0, 1, 2};
}

void tst_SqlResultStore::pages()
{
    QFETCH(int, rows);
    QFETCH(int, textLength);
    QFETCH(QList<int>, firstRows);

    // One text column: a row of text length L estimates 24 + 64 + 2 * L bytes.
    const auto make
        = [&](int i) { return Row {QVariant(QString(textLength, QChar(u'a' + i % 26)))}; };
    auto store = writeRows(rows, make);
    QVERIFY(store);
    QCOMPARE(store->rowCount, rows);
    QCOMPARE(store->pageFirstRows, firstRows);
    QCOMPARE(store->pageOffsets.size(), firstRows.size() + 1);
    QCOMPARE(store->pageOffsets.first(), 0);
    QVERIFY(std::is_sorted(store->pageOffsets.cbegin(), store->pageOffsets.cend()));
    QCOMPARE(QFileInfo(store->filePath).size(), store->pageOffsets.last());

    // Each page is exactly one default QDataStream list of rows.
    QFile file(store->filePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (qsizetype p = 0; p < firstRows.size(); ++p) {
        QVERIFY(file.seek(store->pageOffsets.at(p)));
        QDataStream in(&file);
        QList<Row> page;
        in >> page;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(file.pos(), store->pageOffsets.at(p + 1));
        const int next = p + 1 < firstRows.size() ? firstRows.at(p + 1) : rows;
        QCOMPARE(page.size(), next - firstRows.at(p));
        QCOMPARE(page.first(), make(firstRows.at(p)));
    }
    file.close();

    // Read back in reverse and in order through one reader: every row as written.
    SqlResultReader reader(store);
    for (int i = rows - 1; i >= 0; --i)
        QCOMPARE(reader.row(i), make(i));
    for (int i = 0; i < rows; ++i)
        QCOMPARE(reader.row(i), make(i));
    QCOMPARE(reader.errorText(), QString());
}

void tst_SqlResultStore::valuesRoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("invalid") << QVariant();
    QTest::newRow("null int") << QVariant(QMetaType::fromType<int>());
    QTest::newRow("null string") << QVariant(QMetaType::fromType<QString>());
    QTest::newRow("null bytes") << QVariant(QMetaType::fromType<QByteArray>());
    QTest::newRow("null date-time") << QVariant(QMetaType::fromType<QDateTime>());
    QTest::newRow("null double") << QVariant(QMetaType::fromType<double>());
    QTest::newRow("null bool") << QVariant(QMetaType::fromType<bool>());
    QTest::newRow("string list") << QVariant(QStringList {QStringLiteral("a"), QString()});
    QTest::newRow("text (null)") << QVariant(QStringLiteral("(null)"));
    QTest::newRow("empty text") << QVariant(QString(""));
    QTest::newRow("empty bytes") << QVariant(QByteArray(""));
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff", 3));
    QTest::newRow("int") << QVariant(-7);
    QTest::newRow("uint") << QVariant(4294967295u);
    QTest::newRow("float") << QVariant(1.5f);
    QTest::newRow("qlonglong") << QVariant(qlonglong(-9223372036854775807LL - 1));
    QTest::newRow("qulonglong") << QVariant(qulonglong(18446744073709551615ULL));
    QTest::newRow("double") << QVariant(0.1);
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("date") << QVariant(QDate(2024, 2, 29));
    QTest::newRow("time") << QVariant(QTime(23, 59, 59, 999));
    QTest::newRow("date-time UTC")
        << QVariant(QDateTime(QDate(2024, 2, 29), QTime(1, 2, 3), Qt::UTC));
    QTest::newRow("non-ASCII text") << QVariant(QStringLiteral("\u00e9\u4e2d\U0001F600"));
}

void tst_SqlResultStore::valuesRoundTrip()
{
    QFETCH(QVariant, value);
    // The value between others, so that every kind is read to its exact end.
    const Row written {QVariant(QStringLiteral("before")), value, QVariant(7)};
    auto store = writeRows(2, [&](int) { return written; });
    QVERIFY(store);

    // The page holds exactly what a default QDataStream writes for the rows.
    QByteArray expected;
    {
        QDataStream out(&expected, QIODevice::WriteOnly);
        out << QList<Row> {written, written};
    }
    QFile file(store->filePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    file.close();

    SqlResultReader reader(store);
    for (int r = 0; r < 2; ++r) {
        const Row back = reader.row(r);
        QCOMPARE(back.size(), 3);
        QCOMPARE(back.at(1).metaType(), value.metaType());
        QCOMPARE(back.at(1).isNull(), value.isNull());
        QCOMPARE(back.at(1), value);
        QCOMPARE(back, written);
    }
    QCOMPARE(reader.errorText(), QString());
}

void tst_SqlResultStore::outOfRange()
{
    auto store = writeRows(3, smallRow);
    QVERIFY(store);
    SqlResultReader reader(store);
    QCOMPARE(reader.row(-1), Row());
    QCOMPARE(reader.row(3), Row());
    QCOMPARE(reader.errorText(), QString());
    QCOMPARE(reader.row(2), smallRow(2));
}

void tst_SqlResultStore::oversizePage()
{
    // Rows of 4,300,000 characters take 8,600,017 bytes in the file: each is a page of its own,
    // and each page costs more than the whole cache (8,192 KiB), so it goes to the oversize slot.
    const auto huge = [](int i) { return Row {QVariant(QString(4300000, QChar(u'A' + i)))}; };
    auto store = writeRows(3, huge);
    QVERIFY(store);
    QCOMPARE(store->pageFirstRows, (QList<int> {0, 1, 2}));

    SqlResultReader reader(store);
    QCOMPARE(reader.row(0), huge(0));
    QCOMPARE(reader.row(1), huge(1));
    // Page 1 now sits in the oversize slot and page 0 is gone from memory: with page 0 cut short in
    // the file, page 1 is still served, and reading page 0 again goes to the file and fails.
    QVERIFY(QFile::resize(store->filePath, store->pageOffsets.at(1) - 1));
    QCOMPARE(reader.row(1), huge(1));
    QCOMPARE(reader.row(0), Row());
    QCOMPARE(reader.errorText(), QStringLiteral("Cannot read SQL result temporary file"));
    QCOMPARE(reader.row(1), Row());
}

void tst_SqlResultStore::storeLifetime()
{
    auto store = writeRows(200, smallRow);
    QVERIFY(store);
    const QString path = store->filePath;
    QVERIFY(QFileInfo(path).isAbsolute());
    QVERIFY(QFile::exists(path));
    {
        auto reader = std::make_unique<SqlResultReader>(store);
        std::shared_ptr<const SqlResultStore> copy = store;
        store.reset();
        QVERIFY(QFile::exists(path));
        copy.reset();
        QVERIFY(QFile::exists(path));
        QCOMPARE(reader->row(150), smallRow(150));
        reader.reset();
    }
    QVERIFY(!QFile::exists(path));
}

void tst_SqlResultStore::ownerOnlyFile()
{
    auto store = writeRows(10, smallRow);
    QVERIFY(store);
    const QFileDevice::Permissions permissions = QFile::permissions(store->filePath);
    QCOMPARE(permissions & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::Permissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

void tst_SqlResultStore::writeFailureLeavesNoFile_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("textLength");
    // A page write that the file system refuses at once, and one that fails on a later page.
    QTest::newRow("first page") << 1 << 200000;
    QTest::newRow("later page") << 2000 << 100;
}

void tst_SqlResultStore::writeFailureLeavesNoFile()
{
    QFETCH(int, rows);
    QFETCH(int, textLength);
    QString error;
    std::shared_ptr<SqlResultStore> store;
    bool appendRefused = false;
    {
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.ok);
        SqlResultWriter writer;
        for (int i = 0; i < rows && !appendRefused; ++i)
            appendRefused = !writer.append(Row {QVariant(i), QVariant(QString(textLength, u'z'))});
        store = writer.finish();
        error = writer.errorText();
        if (appendRefused) {
            // A failed writer refuses everything afterwards.
            QVERIFY(!writer.append(smallRow(0)));
        }
    }
    QVERIFY(!store);
    QVERIFY(!error.isEmpty());
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

void tst_SqlResultStore::damagedFile_data()
{
    QTest::addColumn<int>("keepBytes");
    QTest::addColumn<QByteArray>("overwrite");
    QTest::newRow("truncated to nothing") << 0 << QByteArray();
    QTest::newRow("truncated inside a page") << 100 << QByteArray();
    // A row count of 2^32 - 2 at the start of the first page: nothing may be allocated for it.
    QTest::newRow("absurd row count") << -1 << QByteArray("\xff\xff\xff\xfe", 4);
    QTest::newRow("absurd value count") << -1 << QByteArray("\x00\x00\x00\x80\xff\xff\xff\xf0", 8);
}

void tst_SqlResultStore::damagedFile()
{
    QFETCH(int, keepBytes);
    QFETCH(QByteArray, overwrite);
    auto store = writeRows(300, smallRow);
    QVERIFY(store);

    // A reader that already holds page 0 keeps serving it; a new reader fails on that page, and the
    // failure is its own: the first reader goes on.
    SqlResultReader early(store);
    QCOMPARE(early.row(5), smallRow(5));

    if (keepBytes >= 0) {
        QVERIFY(QFile::resize(store->filePath, keepBytes));
    } else {
        QFile file(store->filePath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(overwrite), overwrite.size());
    }
    SqlResultReader late(store);
    QCOMPARE(late.row(5), Row());
    QCOMPARE(late.errorText(), QStringLiteral("Cannot read SQL result temporary file"));
    // Once failed, even rows of intact pages stay empty for that reader.
    QCOMPARE(late.row(299), Row());
    QCOMPARE(early.errorText(), QString());
    QCOMPARE(early.row(6), smallRow(6));
}

void tst_SqlResultStore::deletedFileFailsNewReaderOnly()
{
    auto store = writeRows(300, smallRow);
    QVERIFY(store);
    SqlResultReader early(store);
    QVERIFY(QFile::remove(store->filePath));
    SqlResultReader late(store);
    QVERIFY(!late.errorText().isEmpty());
    QCOMPARE(late.row(0), Row());
    // The open handle of the first reader still reaches the rows.
    QCOMPARE(early.row(299), smallRow(299));
    QCOMPARE(early.errorText(), QString());
}

void tst_SqlResultStore::emptyStore()
{
    SqlResultWriter writer;
    auto store = writer.finish();
    QVERIFY(store);
    QCOMPARE(store->rowCount, 0);
    QVERIFY(store->filePath.isEmpty());
    SqlResultReader reader(store);
    QCOMPARE(reader.errorText(), QString());
    QCOMPARE(reader.row(0), Row());
}

QTEST_GUILESS_MAIN(tst_SqlResultStore)
#include "tst_sqlresultstore.moc"
