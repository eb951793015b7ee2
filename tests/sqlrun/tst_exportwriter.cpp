#include "sqlrun/exportwriter.h"
#include "sqlrun/exportwriterseam.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Rows that fail to be read from the given row on, as a spill file that cannot be read back.
class FailingRows : public ExportRows
{
public:
    FailingRows(qsizetype count, qsizetype failAt) : rowCount(count), failAt(failAt) { }
    [[nodiscard]] qsizetype count() const override { return rowCount; }
    void texts(qsizetype row, QList<QString>& out) const override
    {
        if (row >= failAt)
            failed = true;
        out = {QString::number(row)};
    }
    [[nodiscard]] QString readError() const override
    {
        return failed ? QStringLiteral("Cannot read SQL result temporary file") : QString();
    }

private:
    qsizetype rowCount;
    qsizetype failAt;
    mutable bool failed = false;
};

ExportJob job(ExportType type, const QString& path, QList<QList<QString>> rows,
              QList<int> ticked = {0, 1})
{
    ExportJob job;
    job.type = type;
    job.path = path;
    job.fieldNames = {QStringLiteral("Time"), QStringLiteral("Query")};
    job.xmlKeys = {QStringLiteral("time"), QStringLiteral("query")};
    job.rootName = QStringLiteral("Session");
    job.ticked = std::move(ticked);
    job.rows = std::make_shared<ExportTextRows>(std::move(rows));
    return job;
}

} // namespace

Q_DECLARE_METATYPE(ExportType)
Q_DECLARE_METATYPE(ExportOutcome::End)

// The one writer of every export: its formats byte for byte, and how each export ends.
class tst_ExportWriter : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void formats_data()
    {
        QTest::addColumn<ExportType>("type");
        QTest::addColumn<QList<QList<QString>>>("rows");
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<QByteArray>("golden");
        QTest::newRow("CSV, no rows") << ExportType::Csv << QList<QList<QString>> {}
                                      << QList<int> {0, 1} << QByteArray("\"Time\";\"Query\"\n");
        QTest::newRow("CSV, quotes doubled, separators kept")
            << ExportType::Csv << QList<QList<QString>> {{"1", "a \"b\";\nc"}} << QList<int> {0, 1}
            << QByteArray("\"Time\";\"Query\"\n\"1\";\"a \"\"b\"\";\nc\"\n");
        QTest::newRow("CSV, the second field")
            << ExportType::Csv << QList<QList<QString>> {{"1", "q"}, {"2"}} << QList<int> {1}
            << QByteArray("\"Query\"\n\"q\"\n\"\"\n");
        QTest::newRow("XML, escaped")
            << ExportType::Xml << QList<QList<QString>> {{"1", "a < b & c"}} << QList<int> {1}
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Session>\n  <Query>\n"
                          "    <query>a &lt; b &amp; c</query>\n  </Query>\n</Session>\n");
        QTest::newRow("XML, no rows")
            << ExportType::Xml << QList<QList<QString>> {} << QList<int> {0, 1}
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Session>\n</Session>\n");
    }
    void formats()
    {
        QFETCH(ExportType, type);
        QFETCH(QList<QList<QString>>, rows);
        QFETCH(QList<int>, ticked);
        QFETCH(QByteArray, golden);
        const QString path = dir.filePath(QStringLiteral("golden"));
        const ExportOutcome outcome = writeExport(job(type, path, rows, ticked));
        QVERIFY2(outcome.ok(), qPrintable(outcome.error));
        QCOMPARE(outcome.rows, rows.size());
        QCOMPARE(readAll(path), golden);
    }

    void endings_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("failAt"); // the row whose reading fails; -1: none
        QTest::addColumn<ExportOutcome::End>("end");
        QTest::addColumn<QString>("error");
        QTest::newRow("written") << "out.csv" << false << -1 << ExportOutcome::End::Written
                                 << QString();
        QTest::newRow("no such folder")
            << "missing/out.csv" << false << -1 << ExportOutcome::End::Failed << "*";
        // Regression: a full disk was "Unknown error".
        if (QFile::exists(QStringLiteral("/dev/full")))
            QTest::newRow("full device") << "/dev/full" << false << -1 << ExportOutcome::End::Failed
                                         << qt_error_string(ENOSPC);
        QTest::newRow("cancelled")
            << "out.csv" << true << -1 << ExportOutcome::End::Cancelled << QString();
        QTest::newRow("rows cannot be read")
            << "out.csv" << false << 600 << ExportOutcome::End::Failed
            << "Cannot read SQL result temporary file";
    }
    // How an export ends, and what it leaves: a file that was there stays as it was unless the
    // export was whole, and nothing is left beside it.
    void endings()
    {
        QFETCH(QString, target);
        QFETCH(bool, cancel);
        QFETCH(int, failAt);
        QFETCH(ExportOutcome::End, end);
        QFETCH(QString, error);
        QTemporaryDir place;
        const QString path = target.startsWith(u'/') ? target : place.filePath(target);
        const QByteArray earlier("earlier\n");
        if (!target.startsWith(u'/') && !target.contains(u'/'))
            writeFile(path, earlier);
        ExportJob written = job(ExportType::Csv, path, {});
        written.rows = std::make_shared<FailingRows>(2000, failAt < 0 ? 2000 : failAt);
        ExportProgress progress;
        if (cancel)
            QVERIFY(progress.cancel());
        const ExportOutcome outcome = writeExport(written, &progress);
        QCOMPARE(outcome.end, end);
        if (error == QLatin1String("*"))
            QVERIFY(!outcome.error.isEmpty());
        else
            QCOMPARE(outcome.error, error);
        QVERIFY(!outcome.inPlace);
        if (!target.startsWith(u'/') && !target.contains(u'/')) {
            if (end == ExportOutcome::End::Written) {
                QCOMPARE(readAll(path).count('\n'), 2001);
                QCOMPARE(progress.rows(), 2000);
            } else {
                QCOMPARE(readAll(path), earlier);
            }
            QCOMPARE(QDir(place.path()).entryList(QDir::Files | QDir::Hidden),
                     QStringList {target});
        }
    }

    // A cancel that comes once the file is taking its name is too late.
    void cancelTooLate()
    {
        const QString path = dir.filePath(QStringLiteral("late.csv"));
        ExportProgress progress;
        bool refused = false;
        exportseam::setGate([&](exportseam::Step step) {
            if (step == exportseam::Step::Committing)
                refused = !progress.cancel();
            return true;
        });
        const ExportOutcome outcome
            = writeExport(job(ExportType::Csv, path, {{"1", "q"}}), &progress);
        exportseam::setGate({});
        QVERIFY(refused);
        QVERIFY(outcome.ok());
        QCOMPARE(readAll(path), QByteArray("\"Time\";\"Query\"\n\"1\";\"q\"\n"));
    }
};

QTEST_GUILESS_MAIN(tst_ExportWriter)
#include "tst_exportwriter.moc"
