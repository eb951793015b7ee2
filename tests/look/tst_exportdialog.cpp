#include "../sqlrun/filesizelimit.h"
#include "look/exportdialog.h"
#include "looktestsupport.h"
#include "services/workerthreads.h"
#include "sqlrun/exportencoding.h"
#include "support/exportgate.h"
#include "support/exportplaces.h"
#include "support/modaldriver.h"
#include "support/unprivileged.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <optional>

#include <sys/stat.h>

Q_DECLARE_METATYPE(exportseam::Step)

namespace {

const QList<QString> kFields {"Time", "Elapsed", "Query", "Rows"};
const QList<QString> kKeys {"time", "elapsed", "query", "rows"};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

ExportDialog::RowSource rowsOf(QList<QList<QString>> rows)
{
    return [held = std::make_shared<ExportTextRows>(std::move(rows))] {
        return std::shared_ptr<ExportRows>(held);
    };
}

// count rows of four fields, each some tens of characters.
QList<QList<QString>> manyRows(int count)
{
    QList<QList<QString>> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i)
        rows.append({QStringLiteral("12:00:%1").arg(i), QString::number(i),
                     QStringLiteral("SELECT * FROM orders WHERE id = %1 AND state = 'open'").arg(i),
                     QString::number(i % 7)});
    return rows;
}

} // namespace

class tst_ExportDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharedInstances> shared;
    QTemporaryDir dir;

    QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }

    static QListWidget* fields(ExportDialog& d)
    {
        return d.findChild<QListWidget*>(QStringLiteral("lwFields"));
    }
    static QPushButton* button(ExportDialog& d, const char* name)
    {
        return d.findChild<QPushButton*>(QLatin1String(name));
    }
    // An export on its thread is running (the dialog shows how far it got).
    static bool writing(ExportDialog& d)
    {
        return !d.findChild<QProgressBar*>(QStringLiteral("pbProgress"))->isHidden();
    }
    // Presses Export as the user does, and waits until an export on its thread has ended.
    static void exportNow(ExportDialog& d, bool xml = false)
    {
        if (xml)
            d.findChild<QRadioButton*>(QStringLiteral("rbXml"))->setChecked(true);
        button(d, "pbExport")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!writing(d), 30000);
    }
    // Ticks or unticks a field as a click on its check box would, and tells the dialog.
    static void tick(ExportDialog& d, int row, bool on)
    {
        QListWidgetItem* item = fields(d)->item(row);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        emit fields(d)->itemClicked(item);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shared = std::make_unique<SharedInstances>();
        QTest::failOnWarning(QRegularExpression(QStringLiteral("connectSlotsByName")));
    }
    void cleanupTestCase() { shared.reset(); }

    void buildsForm()
    {
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, {}, file("a.csv"),
                       QStringLiteral("Flow"));
        QCOMPARE(fields(d)->count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(fields(d)->item(i)->text(), kFields.at(i));
            QCOMPARE(fields(d)->item(i)->checkState(), Qt::Checked);
            QVERIFY(fields(d)->item(i)->flags() & Qt::ItemIsUserCheckable);
        }
        QCOMPARE(d.findChild<QLineEdit*>(QStringLiteral("lePath"))->text(), file("a.csv"));
        QVERIFY(d.findChild<QRadioButton*>(QStringLiteral("rbCsv"))->isChecked());
        QVERIFY(button(d, "pbExport")->isEnabled());
        const auto text = [this](const char* key) {
            return languageEngine::text(shared->le->exportTexts, QLatin1String(key));
        };
        QCOMPARE(d.windowTitle(), text("export_title"));
        QCOMPARE(d.findChild<QGroupBox*>(QStringLiteral("gbFields"))->title(),
                 text("fields_group"));
        QCOMPARE(d.findChild<QGroupBox*>(QStringLiteral("gbFile"))->title(), text("file_group"));
        QCOMPARE(d.findChild<QGroupBox*>(QStringLiteral("gbTypeFile"))->title(),
                 text("type_file_group"));
        QCOMPARE(button(d, "pbBrowser")->text(), text("browse_btn"));
        QCOMPARE(button(d, "pbExport")->text(), text("ok_btn"));
        QCOMPARE(button(d, "pbCancel")->text(), text("cancel_btn"));
        for (const char* key : {"export_title", "fields_group", "file_group", "browse_btn",
                                "ok_btn", "cancel_btn", "type_file_group", "export_error_str"})
            QVERIFY2(text(key) != QLatin1String("no_translate"), key);

        button(d, "pbCancel")->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!QFile::exists(file("a.csv")));
    }

    void exportTicksEnableExport()
    {
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, {}, file("t.csv"),
                       QStringLiteral("Flow"));
        for (int i = 0; i < 4; ++i)
            tick(d, i, false);
        QVERIFY(!button(d, "pbExport")->isEnabled());
        tick(d, 2, true);
        QVERIFY(button(d, "pbExport")->isEnabled());
    }

    void extensionFollowsType_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("asXml");
        QTest::newRow("csv") << "/tmp/flow.csv"
                             << "/tmp/flow.xml";
        QTest::newRow("upper case stays") << "/tmp/flow.CSV"
                                          << "/tmp/flow.CSV";
        QTest::newRow("other ending") << "/tmp/flow.txt"
                                      << "/tmp/flow.txt";
        QTest::newRow("short") << "csv"
                               << "csv";
        QTest::newRow("just the ending") << ".csv"
                                         << ".xml";
    }
    void extensionFollowsType()
    {
        QFETCH(QString, start);
        QFETCH(QString, asXml);
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, {}, start,
                       QStringLiteral("Flow"));
        auto* path = d.findChild<QLineEdit*>(QStringLiteral("lePath"));
        d.findChild<QRadioButton*>(QStringLiteral("rbXml"))->setChecked(true);
        QCOMPARE(path->text(), asXml);
        d.findChild<QRadioButton*>(QStringLiteral("rbCsv"))->setChecked(true);
        QCOMPARE(path->text(), start);
    }

    void csvGolden_data()
    {
        QTest::addColumn<QList<QList<QString>>>("rows");
        QTest::addColumn<QList<int>>("unticked");
        QTest::addColumn<QByteArray>("golden");
        QTest::newRow("no rows") << QList<QList<QString>> {} << QList<int> {}
                                 << QByteArray("\"Time\";\"Elapsed\";\"Query\";\"Rows\"\n");
        QTest::newRow("values written between quotes")
            << QList<QList<QString>> {{"12:00:01", "3", "SELECT a;\nb", "1"}} << QList<int> {}
            << QByteArray("\"Time\";\"Elapsed\";\"Query\";\"Rows\"\n"
                          "\"12:00:01\";\"3\";\"SELECT a;\nb\";\"1\"\n");
        QTest::newRow("second and fourth field")
            << QList<QList<QString>> {{"t1", "e1", "q1", "r1"}, {"t2", "e2", "q2", "r2"}}
            << QList<int> {0, 2}
            << QByteArray("\"Elapsed\";\"Rows\"\n\"e1\";\"r1\"\n\"e2\";\"r2\"\n");
        QTest::newRow("quotes doubled by the dialog")
            << QList<QList<QString>> {{"t", "e", "SELECT \"a\" FROM 'b'", "r"}}
            << QList<int> {0, 1, 3} << QByteArray("\"Query\"\n\"SELECT \"\"a\"\" FROM 'b'\"\n");
        QTest::newRow("short row gives empty values")
            << QList<QList<QString>> {{"t"}, {}} << QList<int> {}
            << QByteArray("\"Time\";\"Elapsed\";\"Query\";\"Rows\"\n"
                          "\"t\";\"\";\"\";\"\"\n\"\";\"\";\"\";\"\"\n");
        QTest::newRow("UTF-8 without byte-order mark")
            << QList<QList<QString>> {{QStringLiteral("ä€"), "", "", ""}} << QList<int> {1, 2, 3}
            << QByteArray("\"Time\"\n\"\xc3\xa4\xe2\x82\xac\"\n");
    }
    void csvGolden()
    {
        QFETCH(QList<QList<QString>>, rows);
        QFETCH(QList<int>, unticked);
        QFETCH(QByteArray, golden);
        const QString path = file("golden.csv");
        QFile::remove(path);
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf(rows), path,
                       QStringLiteral("Flow"));
        for (const int field : unticked)
            tick(d, field, false);
        button(d, "pbExport")->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(readAll(path), golden);
    }

    void xmlGolden()
    {
        const QString path = file("golden.xml");
        const QList<QList<QString>> rows {{"t1", "5", "SELECT 1 < 2 & 3 > 1 \"q\"", "1"},
                                          {"t2", "6", "SELECT 2", "2"}};
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf(rows), path,
                       QStringLiteral("Session"));
        d.findChild<QRadioButton*>(QStringLiteral("rbXml"))->setChecked(true);
        tick(d, 0, false);
        tick(d, 2, true);
        tick(d, 3, false);
        button(d, "pbExport")->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const QByteArray golden("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<Session>\n"
                                "  <Query>\n"
                                "    <elapsed>5</elapsed>\n"
                                "    <query>SELECT 1 &lt; 2 &amp; 3 &gt; 1 \"q\"</query>\n"
                                "  </Query>\n"
                                "  <Query>\n"
                                "    <elapsed>6</elapsed>\n"
                                "    <query>SELECT 2</query>\n"
                                "  </Query>\n"
                                "</Session>\n");
        QCOMPARE(readAll(path), golden);
        QDomDocument document;
        QVERIFY(document.setContent(golden));
        QCOMPARE(document.documentElement()
                     .firstChildElement(QStringLiteral("Query"))
                     .firstChildElement(QStringLiteral("query"))
                     .text(),
                 QStringLiteral("SELECT 1 < 2 & 3 > 1 \"q\""));
    }

    void xmlEmptyTableAndNoFields()
    {
        const QString path = file("empty.xml");
        QFile::remove(path);
        {
            ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, {}, path,
                           QStringLiteral("Flow"));
            exportNow(d, true);
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(readAll(path),
                     QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Flow>\n</Flow>\n"));
        }
        for (const bool xml : {true, false}) {
            const QString written = file(xml ? "nofields.xml" : "nofields.csv");
            QFile::remove(written);
            ExportDialog d(shared->le.get(), nullptr, {}, {}, rowsOf({{"a"}, {"b"}}),
                           file("nofields.csv"), QStringLiteral("Flow"));
            QVERIFY(button(d, "pbExport")->isEnabled());
            exportNow(d, xml);
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(readAll(written),
                     xml ? QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Flow>\n"
                                      "  <Query>\n  </Query>\n  <Query>\n  </Query>\n</Flow>\n")
                         : QByteArray("\n\n\n"));
        }
    }

    // Captured statements may carry any bytes; the XML file must parse whatever they hold, and
    // missing or unusable names are replaced by generated ones.
    void xmlAlwaysParses()
    {
        QString binary = QStringLiteral("a");
        binary += QChar(0x0001);
        binary += QChar(0x001f);
        binary += QChar(0xd800); // lone high surrogate
        binary += QStringLiteral("b");
        binary += QChar(0xdc00); // lone low surrogate
        binary += QChar(0xfffe);
        binary += QStringLiteral("\t\r\n");
        binary += QString::fromUcs4(U"\U0001F600");
        const QString path = file("binary.xml");
        QFile::remove(path);
        ExportDialog d(shared->le.get(), nullptr, kFields, {"time", "", "1bad"},
                       rowsOf({{binary, "x"}}), path, QStringLiteral("Flow"));
        exportNow(d, true);
        QDomDocument document;
        QString error;
        QVERIFY2(document.setContent(readAll(path), &error), qPrintable(error));
        const QDomElement query = document.documentElement().firstChildElement();
        const QString expected = QStringLiteral("a\uFFFD\uFFFD\uFFFDb\uFFFD\uFFFD\t\r\n")
            + QString::fromUcs4(U"\U0001F600");
        QCOMPARE(query.firstChildElement(QStringLiteral("time")).text(), expected);
        QCOMPARE(query.firstChildElement(QStringLiteral("field2")).text(), QStringLiteral("x"));
        QCOMPARE(query.firstChildElement(QStringLiteral("field3")).text(), QString());
        QCOMPARE(query.firstChildElement(QStringLiteral("field4")).text(), QString());

        QFile::remove(path);
        ExportDialog badRoot(shared->le.get(), nullptr, kFields, kKeys, {}, path,
                             QStringLiteral("a b"));
        exportNow(badRoot, true);
        QVERIFY(document.setContent(readAll(path)));
    }

    // A file that cannot be written is told in a box with the system's reason, and keeps the
    // dialog open.
    void failedExportIsReported_data()
    {
        QTest::addColumn<bool>("xml");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        const QString missing = file("missing/dir/out.csv");
        QTest::newRow("no such folder, CSV") << false << missing << QString();
        QTest::newRow("no such folder, XML") << true << missing << QString();
        // Regression: a full disk was told as "Unknown error".
        if (QFile::exists(QStringLiteral("/dev/full"))) {
            QTest::newRow("full device, CSV") << false << "/dev/full" << qt_error_string(ENOSPC);
            QTest::newRow("full device, XML") << true << "/dev/full" << qt_error_string(ENOSPC);
        }
    }
    void failedExportIsReported()
    {
        QFETCH(bool, xml);
        QFETCH(QString, path);
        QFETCH(QString, reason);
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf({{"a", "b", "c", "d"}}),
                       path, QStringLiteral("Flow"));
        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical,
                         languageEngine::text(shared->le->errorTexts, QStringLiteral("error_str")),
                         QRegularExpression(QStringLiteral(".*")));
        exportNow(d, xml);
        TESSIVO_VERIFY_MODALS(driver);
        const QString text = d.endText();
        QVERIFY2(text.startsWith(QStringLiteral("Cannot write the file %1: ")
                                     .arg(QDir::toNativeSeparators(d.filePath()))),
                 qPrintable(text));
        if (!reason.isEmpty())
            QVERIFY2(text.endsWith(reason), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("Unknown error")));
        QVERIFY(d.result() != int(QDialog::Accepted));
    }

    void fullDiskKeepsTheFileAndSaysWhy_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("xml");
        QTest::addColumn<int>("rows");
        const int atOnce = int(ExportDialog::kInPlaceRows);
        const int onThread = int(ExportDialog::kInPlaceRows) + 1;
        QTest::newRow("beside, CSV written at once") << false << false << atOnce;
        QTest::newRow("beside, XML written at once") << false << true << atOnce;
        QTest::newRow("beside, CSV written on its thread") << false << false << onThread;
        QTest::newRow("in place, CSV written at once") << true << false << atOnce;
        QTest::newRow("in place, XML written on its thread") << true << true << onThread;
    }

    // Regression: an export that met a full disk said "Unknown error" (written beside the file)
    // or "Writing canceled by the application" (written in place, in a folder closed to new
    // files), and the one in place left the file empty. The file that was there stays whole, with
    // nothing beside it, and the box and the line give the system's reason. As root the disk is a
    // small tmpfs and the export runs as nobody; for another user a file-size limit stands in.
    void fullDiskKeepsTheFileAndSaysWhy()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, xml);
        QFETCH(int, rows);
        WorkerThreads workers;
        ExportPlaces::SmallDisk disk(256 * 1024);
        const bool realDisk = disk.ok;
        // Most of the disk (or of the limit) is taken by the earlier export.
        const QByteArray earlier
            = QByteArray("\"an earlier export\"\n").repeated(realDisk ? 10000 : 1600);
        ExportPlaces::PrivateCache cache;
        QVERIFY(cache.ok);
        std::optional<ExportPlaces::ClosedFolder> closed;
        QString path;
        QTemporaryDir open((realDisk ? disk.path() : ExportPlaces::sharedTemp())
                           + QStringLiteral("/open-XXXXXX"));
        if (inPlace) {
            closed.emplace(realDisk ? disk.path() : QString());
            QVERIFY(closed->ok);
            path = closed->put(xml ? QStringLiteral("full.xml") : QStringLiteral("full.csv"),
                               earlier);
        } else {
            QVERIFY(open.isValid());
            QVERIFY(ExportPlaces::giveToProgram(open.path()));
            path = open.filePath(xml ? QStringLiteral("full.xml") : QStringLiteral("full.csv"));
            writeFile(path, earlier);
            QVERIFY(QFile::setPermissions(path, ExportPlaces::kEveryoneWrites));
        }
        QVERIFY(!path.isEmpty());
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf(manyRows(rows)), path,
                       QStringLiteral("Flow"), &workers);
        const QString reason = qt_error_string(realDisk ? ENOSPC : EFBIG);
        const QString failure = QStringLiteral("Cannot write the file %1: %2")
                                    .arg(QDir::toNativeSeparators(path), reason);
        ModalDriver driver;
        driver.expectBox(
            QMessageBox::Question,
            languageEngine::text(shared->le->exportTexts, QStringLiteral("export_title")),
            QRegularExpression(
                QRegularExpression::escape(QStringLiteral("%1 already exists. Do you want to "
                                                          "replace it?")
                                               .arg(QDir::toNativeSeparators(path)))
                + (inPlace ? QStringLiteral(" Its folder .*") : QString())),
            QMessageBox::Yes);
        driver.expectBox(QMessageBox::Critical,
                         languageEngine::text(shared->le->errorTexts, QStringLiteral("error_str")),
                         failure);
        {
            Unprivileged program;
            QVERIFY(program.ok);
            std::optional<FileSizeLimit> limit;
            if (!realDisk) {
                limit.emplace(rlim_t(earlier.size() + 8192));
                QVERIFY(limit->ok);
            }
            exportNow(d, xml);
        }
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(d.endText(), failure);
        QVERIFY(d.result() != int(QDialog::Accepted));
        QVERIFY(readAll(path) == earlier);
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList {QFileInfo(path).fileName()});
        // Nothing is left of the kept copy once the file has it back.
        QCOMPARE(QDir(cache.keptFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
    }

    // A large table is written on the dialog's thread while the dialog shows how far it got; the
    // file is whole once the dialog closes, accepted.
    void largeTableIsWrittenOnAThreadOfItsOwn()
    {
        WorkerThreads workers;
        const int count = int(ExportDialog::kInPlaceRows) * 3;
        const QString path = file("large.csv");
        QFile::remove(path);
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf(manyRows(count)), path,
                       QStringLiteral("Flow"), &workers);
        button(d, "pbExport")->click();
        QVERIFY(writing(d));
        QVERIFY(!button(d, "pbExport")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 30000);
        QVERIFY(!writing(d));
        QCOMPARE(d.endText(),
                 QStringLiteral("Exported %1 rows to %2")
                     .arg(count)
                     .arg(QDir::toNativeSeparators(path)));
        const QList<QByteArray> lines = readAll(path).split('\n');
        QCOMPARE(lines.size(), count + 2); // the header, the rows, and nothing after the last
        QCOMPARE(lines.at(count),
                 QByteArray("\"12:00:%1\";\"%1\";\"SELECT * FROM orders WHERE id "
                            "= %1 AND state = 'open'\";\"%2\"")
                     .replace("%1", QByteArray::number(count - 1))
                     .replace("%2", QByteArray::number((count - 1) % 7)));
        QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
    }

    void cancelledExportLeavesTheFileAsItWas_data()
    {
        QTest::addColumn<exportseam::Step>("held");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("cancel while the rows are written")
            << exportseam::Step::FirstRow << false << true;
        QTest::newRow("cancel as the file takes its name")
            << exportseam::Step::Committing << false << false;
        QTest::newRow("in place: cancel while the rows are written")
            << exportseam::Step::FirstRow << true << true;
        QTest::newRow("in place: cancel as the file takes its name")
            << exportseam::Step::Committing << true << false;
    }

    // Cancel while a large table is being written: the dialog closes once the export has ended,
    // and nothing of it stays (the file that was there is as it was, nothing is left beside it).
    // Regression: a file written in place (its folder closed to new files) was left empty, and
    // the line said only that the export was cancelled: its content is put back from the copy
    // kept meanwhile. A cancel that comes as the file takes its name is too late: the dialog
    // stays open and the export ends whole. The export is held at the step on its thread until
    // the cancel has landed.
    void cancelledExportLeavesTheFileAsItWas()
    {
        QFETCH(exportseam::Step, held);
        QFETCH(bool, inPlace);
        QFETCH(bool, cancelled);
        WorkerThreads workers;
        const int count = int(ExportDialog::kInPlaceRows) * 2;
        const QByteArray earlier("\"an earlier export\"\n");
        ExportPlaces::PrivateCache cache;
        QVERIFY(cache.ok);
        ExportPlaces::ClosedFolder closed;
        QVERIFY(closed.ok);
        QString path = file("cancelled.csv");
        if (inPlace) {
            path = closed.put(QStringLiteral("cancelled.csv"), earlier);
        } else {
            writeFile(path, earlier);
        }
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf(manyRows(count)), path,
                       QStringLiteral("Flow"), &workers);
        ExportGate gate(held);
        QSignalSpy rejected(&d, &QDialog::rejected);
        ModalDriver driver;
        driver.expectBox(
            QMessageBox::Question,
            languageEngine::text(shared->le->exportTexts, QStringLiteral("export_title")),
            QRegularExpression(QStringLiteral(".*")), QMessageBox::Yes);
        {
            std::optional<Unprivileged> program;
            if (inPlace) {
                program.emplace();
                QVERIFY(program->ok);
            }
            button(d, "pbExport")->click();
            TESSIVO_VERIFY_MODALS(driver);
            QVERIFY(writing(d));
            QVERIFY(gate.reached());
            if (inPlace && held == exportseam::Step::FirstRow) {
                // Emptied for the new content, which is being written.
                QCOMPARE(readAll(path), QByteArray());
            }
            button(d, "pbCancel")->click();
            // The dialog stays until the export has ended and put the file back.
            QCOMPARE(rejected.size(), 0);
            gate.open();
            QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
            QTRY_VERIFY(!writing(d));
        }
        if (cancelled) {
            QCOMPARE(rejected.size(), 1);
            QVERIFY(readAll(path) == earlier);
            // The view's line says so: the line of an earlier export would pass for this one.
            QCOMPARE(d.endText(),
                     QStringLiteral("Export to %1 cancelled").arg(QDir::toNativeSeparators(path)));
        } else {
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(readAll(path).count('\n'), count + 1);
            QCOMPARE(d.endText(),
                     QStringLiteral("Exported %1 rows to %2")
                         .arg(count)
                         .arg(QDir::toNativeSeparators(path)));
        }
        QCOMPARE(QDir(QFileInfo(path).absolutePath())
                     .entryList({QStringLiteral("cancelled.csv*")}, QDir::Files | QDir::Hidden),
                 QStringList {QStringLiteral("cancelled.csv")});
        QCOMPARE(QDir(cache.keptFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Regression: an export written in place that was killed half-way left half a file and
    // nothing of what it held. Its content was kept before it was emptied: the next start finds
    // the copy, names it after the file and says where it is, once.
    void killedInPlaceExportIsFoundAtTheNextStart()
    {
        WorkerThreads workers;
        const QByteArray earlier = QByteArray("\"an earlier export\"\n").repeated(100);
        ExportPlaces::PrivateCache cache;
        QVERIFY(cache.ok);
        ExportPlaces::ClosedFolder closed;
        QVERIFY(closed.ok);
        const QString path = closed.put(QStringLiteral("0000001.csv"), earlier);
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys,
                       rowsOf(manyRows(int(ExportDialog::kInPlaceRows) * 2)), path,
                       QStringLiteral("Flow"), &workers);
        ExportGate gate(exportseam::Step::FirstRow, ExportGate::At::Kill);
        ModalDriver driver;
        driver.expectBox(
            QMessageBox::Question,
            languageEngine::text(shared->le->exportTexts, QStringLiteral("export_title")),
            QStringLiteral("%1 already exists. Do you want to replace it? Its folder "
                           "does not let new files be made, so the file itself is "
                           "written over. Until the export has ended, its present "
                           "content is kept in %2; it is put back if the export "
                           "fails or is cancelled.")
                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(cache.keptFolder())),
            QMessageBox::Yes);
        {
            Unprivileged program;
            QVERIFY(program.ok);
            button(d, "pbExport")->click();
            QVERIFY(gate.reached());
            QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
            TESSIVO_VERIFY_MODALS(driver);
            // What the killed export left: part of the new file.
            QVERIFY(readAll(path) != earlier);

            const QList<AbandonedExport> found = takeAbandonedExports();
            QCOMPARE(found.size(), 1);
            QCOMPARE(found.at(0).target, path);
            QCOMPARE(found.at(0).copy, cache.keptFolder() + QStringLiteral("/0000001.csv"));
            QVERIFY(readAll(found.at(0).copy) == earlier);
            QCOMPARE(ExportDialog::abandonedText(shared->le.get(), found),
                     QStringLiteral("An export into %1 did not end (the program stopped while "
                                    "writing it), so the file may hold only part of it. Its "
                                    "content from before that export is kept in %2.")
                         .arg(QDir::toNativeSeparators(path),
                              QDir::toNativeSeparators(found.at(0).copy)));
            // Told once.
            QCOMPARE(takeAbandonedExports().size(), 0);
        }
        d.reject();
    }

    // The content of a file written in place cannot be kept (no room, or no private folder for
    // it): the user is told before anything is touched and chooses. No leaves the file as it
    // was; Yes writes it, knowing a failure would leave it empty.
    void unkeptContentIsAskedAbout_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("No keeps the file") << int(QMessageBox::No);
        QTest::newRow("Yes writes it") << int(QMessageBox::Yes);
    }
    void unkeptContentIsAskedAbout()
    {
        QFETCH(int, answer);
        const QByteArray earlier("\"an earlier export\"\n");
        // A cache folder that is a file: nothing can be kept below it.
        QTemporaryDir place(ExportPlaces::sharedTemp() + QStringLiteral("/place-XXXXXX"));
        QVERIFY(place.isValid());
        QVERIFY(ExportPlaces::giveToProgram(place.path()));
        const QString notAFolder = place.filePath(QStringLiteral("cache"));
        writeFile(notAFolder, "x");
        QVERIFY(ExportPlaces::giveToProgram(notAFolder));
        const QByteArray previous = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(notAFolder));
        ExportPlaces::ClosedFolder closed;
        QVERIFY(closed.ok);
        const QString path = closed.put(QStringLiteral("unkept.csv"), earlier);
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf(manyRows(3)), path,
                       QStringLiteral("Flow"));
        const QString title
            = languageEngine::text(shared->le->exportTexts, QStringLiteral("export_title"));
        ModalDriver driver;
        driver.expectBox(QMessageBox::Question, title, QRegularExpression(QStringLiteral(".*")),
                         QMessageBox::Yes);
        driver.expectBox(
            QMessageBox::Question, title,
            QRegularExpression(
                QRegularExpression::escape(QDir::toNativeSeparators(path))
                + QStringLiteral(" is written over in place \\(its folder does not let new files "
                                 "be made\\), and its present content cannot be kept in .*: .*\\. "
                                 "If the export then fails or is cancelled, the file is left "
                                 "empty\\. Export anyway\\?")),
            QMessageBox::StandardButton(answer));
        {
            Unprivileged program;
            QVERIFY(program.ok);
            exportNow(d);
        }
        qputenv("XDG_CACHE_HOME", previous);
        TESSIVO_VERIFY_MODALS(driver);
        if (answer == QMessageBox::No) {
            QVERIFY(d.result() != int(QDialog::Accepted));
            QCOMPARE(readAll(path), earlier);
        } else {
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(readAll(path).count('\n'), 4);
        }
        QCOMPARE(closed.entries(), QStringList {QStringLiteral("unkept.csv")});
    }

    void exportOverAFileAsksFirst_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("there");
        QTest::addColumn<int>("answer");
        const int large = int(ExportDialog::kInPlaceRows) + 1;
        QTest::newRow("no file, no question") << 3 << false << int(QMessageBox::NoButton);
        QTest::newRow("No keeps the file") << 3 << true << int(QMessageBox::No);
        QTest::newRow("No starts no writing") << large << true << int(QMessageBox::No);
        QTest::newRow("Yes replaces it") << 3 << true << int(QMessageBox::Yes);
        QTest::newRow("Yes replaces it on the export's thread")
            << large << true << int(QMessageBox::Yes);
    }

    // Regression: Export wrote over a file that was there without a word, also at the path the
    // dialog proposes ($HOME/0000001.csv, whose number comes again in each run). It asks first,
    // as a save dialog does; No leaves the file as it was, and the dialog open.
    void exportOverAFileAsksFirst()
    {
        QFETCH(int, rows);
        QFETCH(bool, there);
        QFETCH(int, answer);
        WorkerThreads workers;
        const QString path = file("asked.csv");
        const QByteArray earlier("\"an earlier export\"\n");
        QFile::remove(path);
        if (there)
            writeFile(path, earlier);
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf(manyRows(rows)), path,
                       QStringLiteral("Flow"), &workers);
        ModalDriver driver;
        if (there)
            driver.expectBox(
                QMessageBox::Question,
                languageEngine::text(shared->le->exportTexts, QStringLiteral("export_title")),
                QStringLiteral("%1 already exists. Do you want to replace it?")
                    .arg(QDir::toNativeSeparators(path)),
                QMessageBox::StandardButton(answer));
        button(d, "pbExport")->click();
        TESSIVO_VERIFY_MODALS(driver);
        if (answer == QMessageBox::No) {
            QVERIFY(!writing(d));
            QVERIFY(d.result() != int(QDialog::Accepted));
            QVERIFY(button(d, "pbExport")->isEnabled());
            QCOMPARE(d.endText(), QString());
            QCOMPARE(readAll(path), earlier);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 30000);
            QCOMPARE(readAll(path).count('\n'), rows + 1);
        }
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("asked.csv*")}, QDir::Files),
                 QStringList {QStringLiteral("asked.csv")});
    }

    void exportInAFolderClosedToNewFilesWritesInPlace_data()
    {
        QTest::addColumn<bool>("xml");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("sizeLimit"); // bytes a file may have; 0: no limit
        QTest::newRow("CSV written at once") << false << 3 << 0;
        QTest::newRow("XML written at once") << true << 3 << 0;
        QTest::newRow("CSV written on its thread")
            << false << int(ExportDialog::kInPlaceRows) + 1 << 0;
        QTest::newRow("cut short: put back as it was") << false << 200 << 4096;
    }

    // Regression: an export over a file the user may write, in a folder where the user may not
    // create files (a shared folder of mode 0555), failed: the new file had no room beside it.
    // It writes into the file itself, and an export that fails there puts the file back as it
    // was. Root may create files anywhere: it runs the program's side as another user.
    void exportInAFolderClosedToNewFilesWritesInPlace()
    {
        QFETCH(bool, xml);
        QFETCH(int, rows);
        QFETCH(int, sizeLimit);
        const QByteArray earlier("\"an earlier export\"\n");
        ExportPlaces::PrivateCache cache;
        QVERIFY(cache.ok);
        ExportPlaces::ClosedFolder closed;
        QVERIFY(closed.ok);
        const QString path
            = closed.put(xml ? QStringLiteral("out.xml") : QStringLiteral("out.csv"), earlier);
        WorkerThreads workers;
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf(manyRows(rows)), path,
                       QStringLiteral("Flow"), &workers);
        ModalDriver driver;
        driver.expectBox(
            QMessageBox::Question,
            languageEngine::text(shared->le->exportTexts, QStringLiteral("export_title")),
            QRegularExpression(QStringLiteral(".*")), QMessageBox::Yes);
        if (sizeLimit > 0)
            driver.expectBox(
                QMessageBox::Critical,
                languageEngine::text(shared->le->errorTexts, QStringLiteral("error_str")),
                QStringLiteral("Cannot write the file %1: %2")
                    .arg(QDir::toNativeSeparators(path), qt_error_string(EFBIG)));
        {
            Unprivileged program;
            QVERIFY(program.ok);
            std::optional<FileSizeLimit> limit;
            if (sizeLimit > 0) {
                limit.emplace(rlim_t(sizeLimit));
                QVERIFY(limit->ok);
            }
            exportNow(d, xml);
        }
        TESSIVO_VERIFY_MODALS(driver);
        const QByteArray written = readAll(path);
        if (sizeLimit > 0) {
            QVERIFY(d.result() != int(QDialog::Accepted));
            QCOMPARE(written, earlier);
        } else {
            QCOMPARE(d.result(), int(QDialog::Accepted));
            if (xml)
                QVERIFY(written.startsWith("<?xml") && written.endsWith("</Flow>\n"));
            else
                QCOMPARE(written.count('\n'), rows + 1);
        }
        QCOMPARE(closed.entries(), QStringList {QFileInfo(path).fileName()});
        QCOMPARE(QDir(cache.keptFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // An export into something that is no regular file (a device, a pipe) writes into it:
    // replacing it, as a file is replaced, would remove it.
    void exportIntoAPipeWritesIntoIt()
    {
        const QString fifo = file("pipe.csv");
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile reader(fifo);
        // Opening a pipe's read end without a writer blocks: it is opened with the writer below.
        QByteArray received;
        QThread* thread = QThread::create([&] {
            if (reader.open(QIODevice::ReadOnly))
                received = reader.readAll();
        });
        thread->start();
        ExportDialog d(shared->le.get(), nullptr, kFields, kKeys, rowsOf({{"a", "b", "c", "d"}}),
                       fifo, QStringLiteral("Flow"));
        exportNow(d);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(thread->wait(30000));
        delete thread;
        QCOMPARE(received,
                 QByteArray("\"Time\";\"Elapsed\";\"Query\";\"Rows\"\n"
                            "\"a\";\"b\";\"c\";\"d\"\n"));
        struct stat info
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    }

    // The dialog of a view with an XML layout of its own (the result grid): the same fields,
    // format and file choices; XML is written by the view's format, with the ticked fields.
    void viewFormatGetsTheChoices_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("chooseCsv");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("a proposed .xml starts as XML")
            << "r.xml" << false << "r.xml" << QByteArray("<Elapsed|Rows>[b|d]</>");
        QTest::newRow("CSV chosen instead")
            << "r.xml" << true << "r.csv" << QByteArray("\"Elapsed\";\"Rows\"\n\"b\";\"d\"\n");
        QTest::newRow("a proposed .csv starts as CSV")
            << "r.csv" << false << "r.csv" << QByteArray("\"Elapsed\";\"Rows\"\n\"b\";\"d\"\n");
    }
    void viewFormatGetsTheChoices()
    {
        QFETCH(QString, path);
        QFETCH(bool, chooseCsv);
        QFETCH(QString, written);
        QFETCH(QByteArray, content);
        // Writes the names of its fields, then each row's texts.
        class Brackets : public ExportFormat
        {
        public:
            Brackets(QIODevice* device, QList<QString> names) : device(device), names(names) { }
            void begin() override
            {
                device->write('<' + names.join(QLatin1Char('|')).toUtf8() + '>');
            }
            void row(const QList<QString>& texts) override
            {
                device->write('[' + texts.join(QLatin1Char('|')).toUtf8() + ']');
            }
            bool ok() const override { return true; }
            bool end(bool whole) override { return !whole || device->write("</>") == 3; }

        private:
            QIODevice* device;
            QList<QString> names;
        };
        const QString target = file(qPrintable(written));
        QFile::remove(target);
        ExportDialog d(
            shared->le.get(), nullptr, kFields,
            [] {
                return std::make_shared<ExportTextRows>(
                    QList<QList<QString>> {{"a", "b", "c", "d"}});
            },
            file(qPrintable(path)),
            [](QIODevice* device, const QList<int>& fields) {
                QList<QString> names;
                for (const int field : fields)
                    names.append(kFields.at(field));
                return std::make_unique<Brackets>(device, names);
            });
        QCOMPARE(d.findChild<QRadioButton*>(QStringLiteral("rbXml"))->isChecked(),
                 path.endsWith(QLatin1String(".xml")));
        if (chooseCsv)
            d.findChild<QRadioButton*>(QStringLiteral("rbCsv"))->setChecked(true);
        tick(d, 0, false);
        tick(d, 2, false);
        button(d, "pbExport")->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(readAll(target), content);
        QCOMPARE(d.filePath(), target);
        QCOMPARE(d.endText(),
                 QStringLiteral("Exported 1 rows to ") + QDir::toNativeSeparators(target));
    }

    void numberText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("c");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::newRow("8.381") << 8.381 << "8.381"
                               << "8.381"
                               << "8,381";
        QTest::newRow("whole") << 5.0 << "5"
                               << "5"
                               << "5";
        QTest::newRow("below 1") << 0.25 << "0.25"
                                 << "0.25"
                                 << "0,25";
        // No group separators: the views show none.
        QTest::newRow("thousands") << 1234.567 << "1234.567"
                                   << "1234.567"
                                   << "1234,567";
        QTest::newRow("no exponent") << 1000000.0 << "1000000"
                                     << "1000000"
                                     << "1000000";
        QTest::newRow("every digit") << 123456789.125 << "123456789.125"
                                     << "123456789.125"
                                     << "123456789,125";
    }
    void numberText()
    {
        QFETCH(double, value);
        QFETCH(QString, c);
        QFETCH(QString, english);
        QFETCH(QString, german);
        QCOMPARE(ExportDialog::numberText(value, QLocale::c()), c);
        QCOMPARE(ExportDialog::numberText(value, QLocale(QLocale::English, QLocale::UnitedStates)),
                 english);
        QCOMPARE(ExportDialog::numberText(value, QLocale(QLocale::German, QLocale::Germany)),
                 german);
    }

    // The one encoder every export uses: CSV quoting, and XML character data that always parses.
    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("xml");
        const QString fffd(QChar(QChar::ReplacementCharacter));
        QTest::newRow("quotes") << "a\"b"
                                << "\"a\"\"b\""
                                << "a\"b";
        QTest::newRow("markup") << "<&>'\""
                                << "\"<&>'\"\"\""
                                << "&lt;&amp;&gt;'\"";
        QTest::newRow("separators and line breaks") << "a;b\r\nc"
                                                    << "\"a;b\r\nc\""
                                                    << "a;b&#13;\nc";
        QTest::newRow("last control character") << QStringLiteral("\u001f") << "\"\u001f\"" << fffd;
        QTest::newRow("first character") << QStringLiteral(" ") << "\" \""
                                         << " ";
        QTest::newRow("U+FFFD kept")
            << fffd << QStringLiteral("\"") + fffd + QStringLiteral("\"") << fffd;
        QTest::newRow("U+FFFE") << QString(QChar(0xFFFE)) << QStringLiteral("\"\uFFFE\"") << fffd;
        QTest::newRow("lone low surrogate")
            << QString(QChar(0xDC00)) << QStringLiteral("\"") + QChar(0xDC00) + QStringLiteral("\"")
            << fffd;
        QTest::newRow("pair kept")
            << QString::fromUcs4(U"\U0001F600") << QStringLiteral("\"\U0001F600\"")
            << QString::fromUcs4(U"\U0001F600");
        QTest::newRow("empty") << QString() << "\"\"" << QString();
    }
    void escaping()
    {
        QFETCH(QString, text);
        QFETCH(QString, csv);
        QFETCH(QString, xml);
        QCOMPARE(csvField(text), csv);
        QCOMPARE(xmlCharacterData(text), xml);
    }
};

QTEST_MAIN(tst_ExportDialog)
#include "tst_exportdialog.moc"
