#include "look/exportdialog.h"
#include "look/styleengine.h"
#include "look/tablebuttondelegate.h"
#include "resultfixtures.h"
#include "services/workerthreads.h"
#include "settings/databaseconnection.h"
#include "settings/languageengine.h"
#include "sqleditor/responsewidget.h"
#include "support/exportgate.h"
#include "support/exportplaces.h"
#include "support/modaldriver.h"
#include "support/temphome.h"
#include "support/testservers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QUuid>
#include <QXmlStreamReader>
#include <QtTest>

using namespace ResultFixtures;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray golden(const char* name)
{
    return readAll(QStringLiteral(TESSIVO_TEST_DATA_DIR "/results/") + QLatin1String(name));
}

// Every odd text a cell can hold: quotes, the CSV separator, CR/LF, tabs, non-ASCII, NULL against
// the text "(null)", bytes, empty texts; and column names that are and are not XML names.
SqlResultData awkward()
{
    const QStringList names {"id",  "user_name",   "caf\u00e9", "a.b-c",
                             "1st", "order total", "a:b",       ""};
    const QVariant nullText(QMetaType::fromType<QString>());
    QList<Row> rows;
    rows.append(Row {1, QStringLiteral("say \"hi\""), QStringLiteral("x;y"),
                     QStringLiteral("line1\r\nline2"), nullText, QStringLiteral("(null)"),
                     QByteArray("\x00\xff", 2), QString("")});
    rows.append(Row {2, QStringLiteral("na\u00efve \u2713"), QStringLiteral("\u20ac"),
                     QStringLiteral("tab\there"), QString(""), QStringLiteral("a\nb"),
                     QByteArray(""), QVariant(QMetaType::fromType<QByteArray>())});
    return result(names, rows, false,
                  QStringLiteral("SELECT * FROM \"t\" WHERE a < 'x' & 1 -- caf\u00e9"));
}

template<typename T>
T* child(QWidget& widget, const char* name)
{
    return widget.findChild<T*>(QLatin1String(name));
}

} // namespace

class tst_ResponseWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void statusLine_data();
    void statusLine();
    void emptyResult();
    void failedResult();
    void columnWidths();
    void filterTypingStartsOneScan();
    void csvGolden();
    void xmlGolden();
    void exportsEveryMatchingRow_data();
    void exportsEveryMatchingRow();
    void xmlReplacesCharactersXmlCannotHold_data();
    void xmlReplacesCharactersXmlCannotHold();
    void exportUnopenableFile();
    void exportChoosesFormatByName_data();
    void exportChoosesFormatByName();
    void readErrorStopsExportAndCopy();
    void clipboard_data();
    void clipboard();
    void profileMode_data();
    void profileMode();
    void profileFilter();
    void formatProfileTime_data();
    void formatProfileTime();
    void serverBytesExportAsHex_data();
    void serverBytesExportAsHex();
    void exportSaysWhereTheRowsWent();
    void exportWritesTheChosenColumns_data();
    void exportWritesTheChosenColumns();
    void exportButtonWritesOnAThread_data();
    void exportButtonWritesOnAThread();
    void closedFolderExportCancelledKeepsTheFile();
    void exportButtonReportsAnUnreadableSpillFile();
    void warningsInTheStatusLine();
    void ctrlEndReachesTheLastRow_data();
    void ctrlEndReachesTheLastRow();
    void sortedRowsShowWhole();

private:
    [[nodiscard]] AppServices services() const;
    enum class Ends { Written, Failed };
    // Exports as a user does: Export, then in its dialog CSV or XML and Export. The file is the
    // one the dialog proposes, the tab's title in the home folder: both are set so that it is
    // path (a file there is replaced, as the user agrees). `choose` acts on the dialog first.
    [[nodiscard]] bool exportTo(ResponseWidget& widget, bool xml, const QString& path,
                                Ends ends = Ends::Written,
                                const std::function<void(QDialog*)>& choose = {});

    std::unique_ptr<languageEngine> le;
    std::unique_ptr<StyleEngine> se;
    QTemporaryDir tempDir;
    QTemporaryDir spillDir;
};

void tst_ResponseWidget::initTestCase()
{
    QVERIFY(tempDir.isValid());
    QVERIFY(spillDir.isValid());
    qputenv("TMPDIR", QFile::encodeName(spillDir.path()));
    le = std::make_unique<languageEngine>(nullptr);
    QVERIFY(le->loadLanguage(QStringLiteral("english")));
    se = std::make_unique<StyleEngine>();
}

void tst_ResponseWidget::cleanupTestCase()
{
    se.reset();
    le.reset();
}

void tst_ResponseWidget::init()
{
    failOnUnexpectedWarnings();
}

AppServices tst_ResponseWidget::services() const
{
    AppServices s;
    s.le = le.get();
    s.se = se.get();
    s.clipboard = QGuiApplication::clipboard();
    return s;
}

bool tst_ResponseWidget::exportTo(ResponseWidget& widget, bool xml, const QString& path, Ends ends,
                                  const std::function<void(QDialog*)>& choose)
{
    const QFileInfo info(path);
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(info.absolutePath()));
    widget.setWindowTitle(info.completeBaseName());
    const QString title = languageEngine::text(le->exportTexts, QStringLiteral("export_title"));
    ModalDriver driver;
    driver.expectDialog(title, [&](QDialog* d) {
        if (choose)
            choose(d);
        d->findChild<QRadioButton*>(xml ? QStringLiteral("rbXml") : QStringLiteral("rbCsv"))
            ->setChecked(true);
        d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            d->findChild<QProgressBar*>(QStringLiteral("pbProgress"))->isHidden(), 30000);
        // A failure was told in a box and kept the dialog open.
        if (d->isVisible())
            d->reject();
    });
    if (info.exists())
        driver.expectBox(QMessageBox::Question, title, QRegularExpression(QStringLiteral(".*")),
                         QMessageBox::Yes);
    if (ends == Ends::Failed)
        driver.expectBox(QMessageBox::Critical,
                         languageEngine::text(le->errorTexts, QStringLiteral("error_str")),
                         QRegularExpression(QStringLiteral(".*")));
    child<QPushButton>(widget, "btnExport")->click();
    qputenv("HOME", home);
    if (!driver.ok())
        qWarning("%s", qPrintable(driver.report()));
    return driver.ok();
}

void tst_ResponseWidget::statusLine_data()
{
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("expected");
    // The system locale is English (main sets it): a group separator and a decimal point.
    QTest::newRow("below 1 ms, three decimals") << 0.5 << "Duration - 0.500 ms, Rows - 1300";
    QTest::newRow("1 ms and more, rounded") << 1234.6 << "Duration - 1,235 ms, Rows - 1300";
}

void tst_ResponseWidget::statusLine()
{
    QFETCH(double, elapsed);
    QFETCH(QString, expected);
    ResponseWidget widget(numbered(1300, true), services(), elapsed, QStringLiteral("Result 1"));
    QCOMPARE(child<QLabel>(widget, "lbStatus")->text(), expected);
    QCOMPARE(child<QLabel>(widget, "lbStatusHeader")->text(), QStringLiteral("Status:"));
    QCOMPARE(child<QLabel>(widget, "resultRowCounts")->text(),
             QStringLiteral("Loaded: 512 of 1300 matching rows"));
    QCOMPARE(child<QPushButton>(widget, "btnExport")->text(), QStringLiteral("Export"));
    QCOMPARE(child<QLabel>(widget, "label")->text(), QStringLiteral("Filter:"));
    QCOMPARE(widget.windowTitle(), QStringLiteral("Result 1"));
    auto* table = child<QTableView>(widget, "table");
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), -1);
    // The grid fetches as it scrolls; the label follows.
    widget.model()->fetchMore(QModelIndex());
    QCOMPARE(child<QLabel>(widget, "resultRowCounts")->text(),
             QStringLiteral("Loaded: 1024 of 1300 matching rows"));
    auto* progress = child<QProgressBar>(widget, "resultScanProgress");
    QVERIFY(progress);
    QVERIFY(progress->isHidden());
}

void tst_ResponseWidget::emptyResult()
{
    SqlResultData data;
    data.ok = true;
    ResponseWidget widget(data, services(), 3, QStringLiteral("Result"));
    QCOMPARE(child<QLabel>(widget, "lbStatus")->text(),
             QStringLiteral("Duration - 3 ms, Rows - 0"));
    QCOMPARE(child<QLabel>(widget, "resultRowCounts")->text(),
             QStringLiteral("Loaded: 0 of 0 matching rows"));
    QCOMPARE(widget.proxy.columnCount(), 0);
}

void tst_ResponseWidget::failedResult()
{
    SqlResultData data = numbered(3, false);
    data.ok = false;
    data.error = QSqlError(QStringLiteral("driver"), QStringLiteral("Table 'x' doesn't exist"),
                           QSqlError::StatementError);
    ResponseWidget widget(data, services(), 1, QStringLiteral("Result"));
    // The server's message, without the driver's own words beside it.
    QCOMPARE(child<QLabel>(widget, "lbStatus")->text(), QStringLiteral("Table 'x' doesn't exist"));
    QCOMPARE(widget.proxy.rowCount(), 3);
}

void tst_ResponseWidget::columnWidths()
{
    const QString longName = QStringLiteral("a_rather_long_column_name_for_short_values");
    SqlResultData data
        = result({longName, QStringLiteral("i"), QStringLiteral("wide")},
                 {Row {1, 2, QString(1000, u'W')}, Row {3, 4, QStringLiteral("w")}}, false);
    ResponseWidget widget(data, services(), 1, QStringLiteral("Result"));
    auto* table = child<QTableView>(widget, "table");
    const QFontMetrics metrics(table->font());
    QCOMPARE(table->columnWidth(0), std::min(metrics.horizontalAdvance(longName) + 32, 480));
    QCOMPARE(table->columnWidth(1), 60);
    QCOMPARE(table->columnWidth(2), 480);
}

void tst_ResponseWidget::filterTypingStartsOneScan()
{
    ResponseWidget widget(numbered(5000, true), services(), 1, QStringLiteral("Result"));
    auto* filter = child<QLineEdit>(widget, "edFilter");
    auto* exportButton = child<QPushButton>(widget, "btnExport");
    auto* table = child<QTableView>(widget, "table");
    QSignalSpy busy(widget.model(), &SqlResultModel::busyChanged);
    QTest::keyClicks(filter, QStringLiteral("t 4"));
    QVERIFY(!exportButton->isEnabled());
    QVERIFY(!table->isEnabled());
    QCOMPARE(busy.size(), 0);
    QTRY_VERIFY(!busy.isEmpty() && !busy.last().at(0).toBool());
    QCOMPARE(busy.size(), 2);
    QVERIFY(exportButton->isEnabled());
    QVERIFY(table->isEnabled());
    QCOMPARE(widget.model()->matchingRowCount(), 1111);
    QCOMPARE(child<QLabel>(widget, "resultRowCounts")->text(),
             QStringLiteral("Loaded: 512 of 1111 matching rows"));
}

void tst_ResponseWidget::csvGolden()
{
    ResponseWidget widget(awkward(), services(), 1, QStringLiteral("Result"));
    const QString path = tempDir.filePath(QStringLiteral("awkward.csv"));
    QVERIFY(exportTo(widget, false, path));
    if (qEnvironmentVariableIsSet("TESSIVO_WRITE_GOLDEN"))
        QFile::copy(path, QStringLiteral(TESSIVO_TEST_DATA_DIR "/results/awkward.csv.new"));
    QCOMPARE(readAll(path), golden("awkward.csv"));
}

void tst_ResponseWidget::xmlGolden()
{
    ResponseWidget widget(awkward(), services(), 1, QStringLiteral("Result"));
    const QString path = tempDir.filePath(QStringLiteral("awkward.xml"));
    QVERIFY(exportTo(widget, true, path));
    if (qEnvironmentVariableIsSet("TESSIVO_WRITE_GOLDEN"))
        QFile::copy(path, QStringLiteral(TESSIVO_TEST_DATA_DIR "/results/awkward.xml.new"));
    QCOMPARE(readAll(path), golden("awkward.xml"));

    // A reader gets every text back as it was, carriage returns included.
    QXmlStreamReader reader(readAll(path));
    QStringList cells;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() != QLatin1String("Execution") && reader.name() != QLatin1String("Data")
            && reader.name() != QLatin1String("Row"))
            cells.append(reader.readElementText());
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(cells.size(), 1 + 2 * 8);
    QCOMPARE(cells.at(0), awkward().sql);
    QCOMPARE(cells.at(4), QStringLiteral("line1\r\nline2"));
    QCOMPARE(cells.at(8 + 6), QStringLiteral("a\nb"));
}

void tst_ResponseWidget::exportsEveryMatchingRow_data()
{
    QTest::addColumn<bool>("spill");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("sortOrder");
    QTest::addColumn<QStringList>("expectedFirst");
    QTest::addColumn<int>("expectedRows");
    for (bool spill : {false, true}) {
        const char* where = spill ? "spilled" : "in memory";
        QTest::addRow("unfiltered, %s", where)
            << spill << QString() << -1 << QStringList {"0", "1", "2"} << 10000;
        QTest::addRow("filtered to 11 rows, sorted, %s", where)
            << spill << QStringLiteral("TEXT 999") << int(Qt::DescendingOrder)
            << QStringList {"9999", "9998", "9997"} << 11;
        QTest::addRow("sorted, %s", where) << spill << QString() << int(Qt::DescendingOrder)
                                           << QStringList {"9999", "9998", "9997"} << 10000;
    }
}

void tst_ResponseWidget::exportsEveryMatchingRow()
{
    QFETCH(bool, spill);
    QFETCH(QString, filter);
    QFETCH(int, sortOrder);
    QFETCH(QStringList, expectedFirst);
    QFETCH(int, expectedRows);
    ResponseWidget widget(numbered(10000, spill), services(), 1, QStringLiteral("Result"));
    SqlResultModel* model = widget.model();
    if (!filter.isEmpty())
        model->setFilter(filter);
    if (sortOrder >= 0)
        child<QTableView>(widget, "table")->sortByColumn(1, Qt::SortOrder(sortOrder));
    QTRY_VERIFY(!model->isBusy());
    QCOMPARE(model->rowCount(), std::min(512, expectedRows));

    const QString path = tempDir.filePath(QStringLiteral("rows.csv"));
    QVERIFY(exportTo(widget, false, path));
    const QList<QByteArray> lines = readAll(path).split('\n');
    // Header, the rows, and the empty text after the last line feed.
    QCOMPARE(lines.size(), expectedRows + 2);
    QCOMPARE(lines.first(), QByteArray("\"n\";\"t\""));
    QVERIFY(lines.last().isEmpty());
    for (qsizetype i = 0; i < expectedFirst.size(); ++i)
        QCOMPARE(lines.at(i + 1),
                 QStringLiteral("\"%1\";\"text %1\"").arg(expectedFirst.at(i)).toUtf8());
    // Every line in the model's view order.
    for (int r = 0; r < expectedRows; r += 997)
        QCOMPARE(lines.at(r + 1),
                 QStringLiteral("\"%1\";\"%2\"")
                     .arg(model->valueAt(r, 0).toString(), model->valueAt(r, 1).toString())
                     .toUtf8());
}

// XML 1.0 cannot hold some characters at all: the grid writes each as U+FFFD, as the flow's
// export does, and the file parses with every other character of the value.
void tst_ResponseWidget::xmlReplacesCharactersXmlCannotHold_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // The statement, the column's name and the second row's value as a reader gets them back.
    QTest::addColumn<QStringList>("read");
    const QString fffd(QChar(QChar::ReplacementCharacter));
    QTest::newRow("control character in a cell")
        << "SELECT 1"
        << "v" << QStringLiteral("a\u0001b")
        << QStringList {"SELECT 1", "v", QStringLiteral("a") + fffd + QStringLiteral("b")};
    QTest::newRow("unpaired surrogate in a cell")
        << "SELECT 1"
        << "v" << QString(QChar(0xD800)) << QStringList {"SELECT 1", "v", fffd};
    QTest::newRow("U+FFFF in a cell")
        << "SELECT 1"
        << "v" << QString(QChar(0xFFFF)) << QStringList {"SELECT 1", "v", fffd};
    QTest::newRow("escape in the statement")
        << QStringLiteral("SELECT '\u001b'") << "v"
        << "ok" << QStringList {QStringLiteral("SELECT '") + fffd + QStringLiteral("'"), "v", "ok"};
    QTest::newRow("control character in a column name")
        << "SELECT 1" << QStringLiteral("a\u0002") << "ok"
        << QStringList {"SELECT 1", QStringLiteral("a") + fffd, "ok"};
}

void tst_ResponseWidget::xmlReplacesCharactersXmlCannotHold()
{
    QFETCH(QString, sql);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QStringList, read);
    const SqlResultData data
        = result({name}, {Row {QStringLiteral("fine \U0001F600")}, Row {value}}, false, sql);
    ResponseWidget widget(data, services(), 1, QStringLiteral("Result"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("replaced.xml"));
    QVERIFY(exportTo(widget, true, path));
    QVERIFY(
        child<QLabel>(widget, "lbStatus")->text().startsWith(QStringLiteral("Exported 2 rows")));

    QXmlStreamReader reader(readAll(path));
    QStringList texts;
    QStringList columnNames;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("Column"))
            columnNames.append(reader.attributes().value(QLatin1String("name")).toString());
        else if (reader.name() != QLatin1String("Execution")
                 && reader.name() != QLatin1String("Data") && reader.name() != QLatin1String("Row"))
            columnNames.append(reader.name().toString());
        if (reader.name() != QLatin1String("Execution") && reader.name() != QLatin1String("Data")
            && reader.name() != QLatin1String("Row"))
            texts.append(reader.readElementText());
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(texts.size(), 3);
    QCOMPARE(texts.at(0), read.at(0));
    QCOMPARE(columnNames.at(1), read.at(1));
    QCOMPARE(texts.at(1), QStringLiteral("fine \U0001F600"));
    QCOMPARE(texts.at(2), read.at(2));
}

void tst_ResponseWidget::exportUnopenableFile()
{
    ResponseWidget widget(numbered(3, false), services(), 1, QStringLiteral("Result"));
    const QString path = tempDir.filePath(QStringLiteral("no/such/dir/x.csv"));
    QVERIFY(exportTo(widget, false, path, Ends::Failed));
    QVERIFY(!QFile::exists(path));
    const QString status = child<QLabel>(widget, "lbStatus")->text();
    QVERIFY2(status.startsWith(
                 QStringLiteral("Cannot write the file %1: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(status));
}

void tst_ResponseWidget::exportChoosesFormatByName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("xml");
    QTest::newRow("proposed .xml") << "Result 7" << true;
}

// The dialog proposes the tab's title with ".xml" in the home folder, with XML chosen.
void tst_ResponseWidget::exportChoosesFormatByName()
{
    QFETCH(QString, title);
    QFETCH(bool, xml);
    ResponseWidget widget(numbered(3, false), services(), 1, title);
    QCOMPARE(QFileInfo(widget.proposedExportPath()).fileName(), title + QStringLiteral(".xml"));
    TempHome home;
    QVERIFY(home.dir.isValid());
    bool startedXml = false;
    ModalDriver driver;
    driver.expectDialog(
        languageEngine::text(le->exportTexts, QStringLiteral("export_title")), [&](QDialog* d) {
            startedXml = d->findChild<QRadioButton*>(QStringLiteral("rbXml"))->isChecked();
            d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
        });
    child<QPushButton>(widget, "btnExport")->click();
    TESSIVO_VERIFY_MODALS(driver);
    QCOMPARE(startedXml, xml);
    const QByteArray written = readAll(home.filePath(title + QStringLiteral(".xml")));
    QCOMPARE(written.startsWith("<?xml"), xml);
}

void tst_ResponseWidget::readErrorStopsExportAndCopy()
{
    SqlResultData data = numbered(600, true);
    QVERIFY(QFile::resize(data.store->filePath, data.store->pageOffsets.at(1)));
    ResponseWidget widget(data, services(), 1, QStringLiteral("Result"));
    data = SqlResultData();
    auto* table = child<QTableView>(widget, "table");
    auto* status = child<QLabel>(widget, "lbStatus");
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Before the damage is known, rows of the first page copy as usual.
    clipboard->setText(QStringLiteral("before"));
    table->selectionModel()->select(widget.proxy.index(1, 1), QItemSelectionModel::Select);
    widget.copyProfileSelection(false);
    QCOMPARE(clipboard->text(), QStringLiteral("text 1"));

    // A copy that meets an unreadable row copies nothing and says why.
    clipboard->setText(QStringLiteral("before"));
    table->selectionModel()->select(widget.proxy.index(300, 1), QItemSelectionModel::Select);
    widget.copyProfileSelection(false);
    QCOMPARE(clipboard->text(), QStringLiteral("before"));
    QCOMPARE(widget.property("resultReadError").toString(),
             QStringLiteral("Cannot read SQL result temporary file"));
    QCOMPARE(status->text(),
             QStringLiteral("Nothing was copied: Cannot read SQL result temporary file"));
    // From now on nothing copies, not even a readable cell.
    table->selectionModel()->clearSelection();
    table->selectionModel()->select(widget.proxy.index(1, 1), QItemSelectionModel::Select);
    widget.copyProfileSelection(false);
    QCOMPARE(clipboard->text(), QStringLiteral("before"));

    // Exports neither create nor replace the chosen file, and leave nothing beside it.
    QTemporaryDir dir;
    for (const bool xml : {false, true}) {
        const QString path
            = dir.filePath(xml ? QStringLiteral("damaged.xml") : QStringLiteral("damaged.csv"));
        {
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly | QIODevice::Truncate));
            existing.write("kept");
        }
        QVERIFY(exportTo(widget, xml, path, Ends::Failed));
        QCOMPARE(readAll(path), QByteArray("kept"));
        QVERIFY(QFile::remove(path));
        QVERIFY(exportTo(widget, xml, path, Ends::Failed));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(status->text(),
                 QStringLiteral("Cannot write the file %1: Cannot read SQL result "
                                "temporary file")
                     .arg(QDir::toNativeSeparators(path)));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void tst_ResponseWidget::clipboard_data()
{
    QTest::addColumn<QList<QPoint>>("cells"); // (row, column)
    QTest::addColumn<bool>("rows");
    QTest::addColumn<QString>("expected");
    // Row 0: 1 | say "hi" | x;y | line1\r\nline2 | (null) | (null) | bytes | ""
    QTest::newRow("one cell, unquoted") << QList<QPoint> {{0, 1}} << false << "say \"hi\"";
    QTest::newRow("two cells apart")
        << QList<QPoint> {{0, 1}, {1, 3}} << false << "\"say \"\"hi\"\"\"\t\n\t\"tab\there\"";
    QTest::newRow("line breaks quoted")
        << QList<QPoint> {{0, 3}, {0, 4}} << false << "\"line1\r\nline2\"\t(null)";
    QTest::newRow("one cell, whole row")
        << QList<QPoint> {{1, 0}} << true
        << QStringLiteral("2\tna\u00efve \u2713\t\u20ac\t\"tab\there\"\t\t\"a\nb\"\t\t(null)");
}

void tst_ResponseWidget::clipboard()
{
    QFETCH(QList<QPoint>, cells);
    QFETCH(bool, rows);
    QFETCH(QString, expected);
    ResponseWidget widget(awkward(), services(), 1, QStringLiteral("Result"));
    auto* table = child<QTableView>(widget, "table");
    for (const QPoint& cell : cells)
        table->selectionModel()->select(widget.proxy.index(cell.x(), cell.y()),
                                        QItemSelectionModel::Select);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    widget.copyProfileSelection(rows);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // The two table actions do the same, and nothing happens without a selection.
    const QList<QAction*> actions = table->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Copy"));
    QCOMPARE(actions.at(0)->shortcut(), QKeySequence(QKeySequence::Copy));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Copy rows"));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    actions.at(rows ? 1 : 0)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    table->selectionModel()->clearSelection();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    widget.copyProfileSelection(rows);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

void tst_ResponseWidget::profileMode_data()
{
    QTest::addColumn<QList<Row>>("stages");
    QTest::addColumn<QStringList>("durations");
    QTest::addColumn<QStringList>("shares");
    QTest::addColumn<int>("barColumn");

    const QVariant null(QMetaType::fromType<QString>());
    QTest::newRow("valid") << QList<Row> {{"starting", "0.000100", "x"},
                                          {"executing", "0.000300", "y"}}
                           << QStringList {QStringLiteral("100 \u00b5s"),
                                           QStringLiteral("300 \u00b5s")}
                           << QStringList {"25.00%", "75.00%"} << 1;
    QTest::newRow("one NULL duration")
        << QList<Row> {{"starting", null, "x"}, {"executing", "0.5", "y"}}
        << QStringList {QStringLiteral("\u2014"), QStringLiteral("500 ms")}
        << QStringList {QStringLiteral("\u2014"), QStringLiteral("\u2014")} << 1;
    QTest::newRow("all zero") << QList<Row> {{"starting", "0", "x"}, {"end", "0.000000", "y"}}
                              << QStringList {QStringLiteral("0 \u00b5s"),
                                              QStringLiteral("0 \u00b5s")}
                              << QStringList {QStringLiteral("\u2014"), QStringLiteral("\u2014")}
                              << -1;
    QTest::newRow("negative and text")
        << QList<Row> {{"a", "-1", "x"}, {"b", "abc", "y"}, {"c", "2", "z"}}
        << QStringList {QStringLiteral("\u2014"), QStringLiteral("\u2014"), QStringLiteral("2 s")}
        << QStringList {QStringLiteral("\u2014"), QStringLiteral("\u2014"),
                        QStringLiteral("\u2014")}
        << 1;
}

void tst_ResponseWidget::profileMode()
{
    QFETCH(QList<Row>, stages);
    QFETCH(QStringList, durations);
    QFETCH(QStringList, shares);
    QFETCH(int, barColumn);
    const SqlResultData data
        = result({QStringLiteral("Status"), QStringLiteral("Duration"), QStringLiteral("CPU_user")},
                 stages, false);
    ResponseWidget widget(data, services(), 0, QStringLiteral("Table"), nullptr, true);
    QVERIFY(!widget.model());
    QVERIFY(child<QWidget>(widget, "wStatus")->isHidden());
    widget.setProfileTimeUnit(ProfileTimeUnit::Automatic);
    auto* stageModel = qobject_cast<QStandardItemModel*>(widget.proxy.sourceModel());
    QVERIFY(stageModel);
    QCOMPARE(stageModel->columnCount(), 4);
    QCOMPARE(stageModel->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Status"));
    QCOMPARE(stageModel->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Duration"));
    QCOMPARE(stageModel->headerData(2, Qt::Horizontal).toString(), QStringLiteral("CPU_user"));
    QCOMPARE(stageModel->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Share"));
    for (int r = 0; r < stages.size(); ++r) {
        QCOMPARE(stageModel->item(r, 0)->text(), stages.at(r).at(0).toString());
        QCOMPARE(stageModel->item(r, 1)->text(), durations.at(r));
        QCOMPARE(stageModel->item(r, 3)->text(), shares.at(r));
        QCOMPARE(stageModel->item(r, 3)->data(Qt::UserRole).isValid(),
                 shares.at(r) != QStringLiteral("\u2014"));
        QCOMPARE(stageModel->item(r, 3)->textAlignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
    auto* delegate
        = qobject_cast<TableButtonDelegate*>(child<QTableView>(widget, "table")->itemDelegate());
    QVERIFY(delegate);
    QCOMPARE(delegate->barColumn, barColumn);
    QCOMPARE(delegate->upperColumn, 0);
    // Copy actions follow the selection.
    const QList<QAction*> actions = child<QTableView>(widget, "table")->actions();
    QVERIFY(!actions.at(0)->isEnabled());
    child<QTableView>(widget, "table")
        ->selectionModel()
        ->select(widget.proxy.index(0, 0), QItemSelectionModel::Select);
    QVERIFY(actions.at(0)->isEnabled());
    QVERIFY(actions.at(1)->isEnabled());
}

void tst_ResponseWidget::profileFilter()
{
    const SqlResultData data = result(
        {QStringLiteral("Status"), QStringLiteral("Duration")},
        {{"Opening tables", "0.1"}, {"executing", "0.2"}, {"closing TABLES", "0.3"}}, false);
    ResponseWidget widget(data, services(), 0, QStringLiteral("Table"), nullptr, true);
    child<QLineEdit>(widget, "edFilter")->setText(QStringLiteral("tables"));
    QCOMPARE(widget.proxy.rowCount(), 2);
    QCOMPARE(widget.proxy.index(1, 0).data().toString(), QStringLiteral("closing TABLES"));
    // Sorted by the seconds, not by the text.
    child<QTableView>(widget, "table")->sortByColumn(1, Qt::DescendingOrder);
    QCOMPARE(widget.proxy.index(0, 0).data().toString(), QStringLiteral("closing TABLES"));

    const QString path = tempDir.filePath(QStringLiteral("profile.csv"));
    widget.setProfileTimeUnit(ProfileTimeUnit::Milliseconds);
    QVERIFY(exportTo(widget, false, path));
    QCOMPARE(readAll(path),
             QStringLiteral("\"Status\";\"Duration\";\"Share\"\n"
                            "\"closing TABLES\";\"300 ms\";\"50.00%\"\n"
                            "\"Opening tables\";\"100 ms\";\"16.67%\"\n")
                 .toUtf8());
    QVERIFY(QFile::remove(path));
}

void tst_ResponseWidget::formatProfileTime_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("expected");
    const int automatic = int(ProfileTimeUnit::Automatic);
    QTest::newRow("1.5 s") << 1.5 << automatic << "1.5 s";
    QTest::newRow("0.25 s") << 0.25 << automatic << "250 ms";
    QTest::newRow("exactly 1 ms") << 0.001 << automatic << "1 ms";
    QTest::newRow("12.5 us") << 0.0000125 << automatic << QStringLiteral("12.5 \u00b5s");
    QTest::newRow("zero") << 0.0 << automatic << QStringLiteral("0 \u00b5s");
    QTest::newRow("negative") << -0.5 << automatic << QStringLiteral("-500,000 \u00b5s");
    QTest::newRow("fixed seconds") << 0.0000125 << int(ProfileTimeUnit::Seconds) << "1.25E-05 s";
    QTest::newRow("fixed ms") << 1500.0 << int(ProfileTimeUnit::Milliseconds) << "1,500,000 ms";
    QTest::newRow("fixed us") << 2.0 << int(ProfileTimeUnit::Microseconds)
                              << QStringLiteral("2,000,000 \u00b5s");
}

void tst_ResponseWidget::formatProfileTime()
{
    QFETCH(double, seconds);
    QFETCH(int, unit);
    QFETCH(QString, expected);
    QCOMPARE(::formatProfileTime(seconds, ProfileTimeUnit(unit), 15), expected);
}

void tst_ResponseWidget::serverBytesExportAsHex_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QByteArray>("csv");
    // Byte columns of each server, read by its own driver, spilled (600 rows), then exported.
    QTest::newRow("MariaDB BLOB, BINARY and BIT")
        << int(Engine::MariaDB)
        << QStringLiteral("SELECT CAST(x'00ff10' AS BINARY) AS b, b'1010101010' AS bt, "
                          "CAST('x' AS BINARY(2)) AS bn, CAST(NULL AS BINARY) AS nb, 'text' AS t "
                          "FROM (WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s "
                          "WHERE n < 600) SELECT n FROM s) q")
        << QByteArray("\"b\";\"bt\";\"bn\";\"nb\";\"t\"\n"
                      "\"0x00ff10\";\"0x02aa\";\"0x7800\";\"(null)\";\"text\"\n");
    QTest::newRow("PostgreSQL bytea")
        << int(Engine::PostgreSQL)
        << QStringLiteral("SELECT '\\x00ff10'::bytea AS b, ''::bytea AS e, NULL::bytea AS nb, "
                          "'text' AS t FROM generate_series(1, 600)")
        << QByteArray("\"b\";\"e\";\"nb\";\"t\"\n\"0x00ff10\";\"0x\";\"(null)\";\"text\"\n");
}

void tst_ResponseWidget::serverBytesExportAsHex()
{
    QFETCH(int, server);
    QFETCH(QString, sql);
    QFETCH(QByteArray, csv);
    const auto engine = Engine(server);
    TESSIVO_REQUIRE_SERVER(engine);
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        const Profile profile = TestServers::profile(engine);
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        QString error;
        QVERIFY2(configureDatabase(db, profile, &error), qPrintable(error));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        query.setForwardOnly(true);
        QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
        const SqlResultData data = readPagedSqlResult(query, {});
        QVERIFY2(data.ok, qPrintable(data.error.text()));
        QVERIFY(data.store);

        ResponseWidget widget(data, services(), 1, QStringLiteral("Result"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bytes.csv"));
        QVERIFY(exportTo(widget, false, path));
        const QByteArray written = readAll(path);
        QCOMPARE(written.left(csv.size()), csv);
        QCOMPARE(written.count('\n'), 601);

        const QString xmlPath = dir.filePath(QStringLiteral("bytes.xml"));
        QVERIFY(exportTo(widget, true, xmlPath));
        QVERIFY(readAll(xmlPath).contains("<b>0x00ff10</b>"));
    }
    QSqlDatabase::removeDatabase(name);
}

// Regression: an export ended with no word of where the file went.
void tst_ResponseWidget::exportSaysWhereTheRowsWent()
{
    ResponseWidget widget(numbered(1300, true), services(), 1, QStringLiteral("Result"));
    auto* status = child<QLabel>(widget, "lbStatus");
    const QString path = tempDir.filePath(QStringLiteral("where.csv"));
    QVERIFY(exportTo(widget, false, path));
    QCOMPARE(status->text(),
             QStringLiteral("Exported 1300 rows to ") + QDir::toNativeSeparators(path));
    QVERIFY(QFile::remove(path));
}

void tst_ResponseWidget::exportWritesTheChosenColumns_data()
{
    QTest::addColumn<bool>("xml");
    QTest::addColumn<QList<int>>("columns");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("CSV, the second column")
        << false << QList<int> {1} << QByteArray("\"t\"\n\"text 0\"\n\"text 1\"\n");
    QTest::newRow("CSV, both") << false << QList<int> {0, 1}
                               << QByteArray("\"n\";\"t\"\n\"0\";\"text 0\"\n\"1\";\"text 1\"\n");
    QTest::newRow("XML, the first column")
        << true << QList<int> {0}
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Execution>\n    "
                      "<Query>SELECT 1</Query>\n    <Data>\n        <Row>\n            "
                      "<n>0</n>\n        </Row>\n        <Row>\n            <n>1</n>\n        "
                      "</Row>\n    </Data>\n</Execution>\n");
}

// The export dialog's field list: only the ticked columns are written, in the grid's order.
void tst_ResponseWidget::exportWritesTheChosenColumns()
{
    QFETCH(bool, xml);
    QFETCH(QList<int>, columns);
    QFETCH(QByteArray, expected);
    ResponseWidget widget(numbered(2, false), services(), 1, QStringLiteral("Result"));
    const QString path
        = tempDir.filePath(xml ? QStringLiteral("columns.xml") : QStringLiteral("columns.csv"));
    QVERIFY(exportTo(widget, xml, path, Ends::Written, [&](QDialog* d) {
        auto* fields = d->findChild<QListWidget*>(QStringLiteral("lwFields"));
        for (int c = 0; c < fields->count(); ++c) {
            QListWidgetItem* item = fields->item(c);
            item->setCheckState(columns.contains(c) ? Qt::Checked : Qt::Unchecked);
            emit fields->itemClicked(item);
        }
    }));
    QCOMPARE(readAll(path), expected);
    QVERIFY(QFile::remove(path));
}

void tst_ResponseWidget::exportButtonWritesOnAThread_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("spill");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("sortOrder");
    QTest::addColumn<bool>("xml");
    QTest::addColumn<bool>("cancel");
    const int large = int(ExportDialog::kInPlaceRows) * 3;
    QTest::newRow("CSV, sorted, spilled")
        << large << true << QString() << int(Qt::DescendingOrder) << false << false;
    QTest::newRow("XML, filtered, spilled")
        << large << true << QStringLiteral("text 1") << -1 << true << false;
    QTest::newRow("CSV, in memory") << large << false << QString() << -1 << false << false;
    QTest::newRow("cancelled while writing") << 100000 << true << QString() << -1 << false << true;
}

// Regression: the grid's Export wrote a large result on the window's thread (seconds for a
// million rows, the window frozen). As the session tab's, it is written on the dialog's thread,
// which reads the grid's view (sorted and filtered) through a reader of its own, while the
// dialog shows how far it got and can cancel it; the status line says how the export ended.
void tst_ResponseWidget::exportButtonWritesOnAThread()
{
    QFETCH(int, count);
    QFETCH(bool, spill);
    QFETCH(QString, filter);
    QFETCH(int, sortOrder);
    QFETCH(bool, xml);
    QFETCH(bool, cancel);
    WorkerThreads workers;
    AppServices withWorkers = services();
    withWorkers.workers = &workers;
    ResponseWidget widget(numbered(count, spill), withWorkers, 1, QStringLiteral("Result"));
    SqlResultModel* model = widget.model();
    if (!filter.isEmpty())
        model->setFilter(filter);
    if (sortOrder >= 0)
        child<QTableView>(widget, "table")->sortByColumn(0, Qt::SortOrder(sortOrder));
    QTRY_VERIFY(!model->isBusy());
    const int matching = model->matchingRowCount();

    const TempHome home;
    QVERIFY(home.dir.isValid());
    const QString path
        = home.filePath(xml ? QStringLiteral("Result.xml") : QStringLiteral("Result.csv"));
    const QByteArray earlier("\"an earlier export\"\n");
    if (cancel) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    const QString title = languageEngine::text(le->exportTexts, QStringLiteral("export_title"));
    bool writing = false;
    ModalDriver driver;
    driver.expectDialog(title, [&](QDialog* d) {
        if (!xml)
            d->findChild<QRadioButton*>(QStringLiteral("rbCsv"))->setChecked(true);
        d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
        writing = !d->findChild<QProgressBar*>(QStringLiteral("pbProgress"))->isHidden();
        if (cancel)
            d->findChild<QPushButton*>(QStringLiteral("pbCancel"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 30000);
    });
    if (cancel)
        driver.expectBox(QMessageBox::Question, title,
                         QStringLiteral("%1 already exists. Do you want to replace it?")
                             .arg(QDir::toNativeSeparators(path)),
                         QMessageBox::Yes);
    child<QPushButton>(widget, "btnExport")->click();
    TESSIVO_VERIFY_MODALS(driver);
    QVERIFY(writing);
    auto* status = child<QLabel>(widget, "lbStatus");
    if (cancel) {
        QCOMPARE(status->text(),
                 QStringLiteral("Export to %1 cancelled").arg(QDir::toNativeSeparators(path)));
        QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
        QCOMPARE(readAll(path), earlier);
        QCOMPARE(QDir(home.path()).entryList(QDir::Files),
                 QStringList {QFileInfo(path).fileName()});
        return;
    }
    QCOMPARE(
        status->text(),
        QStringLiteral("Exported %1 rows to %2").arg(matching).arg(QDir::toNativeSeparators(path)));
    const QByteArray written = readAll(path);
    if (xml) {
        // As the grid's XML always was: the statement, then a Row element per row in view order.
        QVERIFY(written.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Execution>\n    "
                                   "<Query>SELECT 1</Query>\n    <Data>\n        <Row>\n"));
        QXmlStreamReader reader(written);
        QStringList numbers;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement
                && reader.name() == QLatin1String("n"))
                numbers.append(reader.readElementText());
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QCOMPARE(numbers.size(), matching);
        for (int r = 0; r < matching; r += 397)
            QCOMPARE(numbers.at(r), model->valueAt(r, 0).toString());
    } else {
        const QList<QByteArray> lines = written.split('\n');
        QCOMPARE(lines.size(), matching + 2);
        QCOMPARE(lines.first(), QByteArray("\"n\";\"t\""));
        for (int r = 0; r < matching; r += 397)
            QCOMPARE(lines.at(r + 1),
                     QStringLiteral("\"%1\";\"%2\"")
                         .arg(model->valueAt(r, 0).toString(), model->valueAt(r, 1).toString())
                         .toUtf8());
    }
    QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
}

// Regression: the grid's export over a file in a folder closed to new files (a home owned by
// root), cancelled while it wrote the file in place, left the file empty and said only that it
// was cancelled. It goes the Export button's way (the dialog and its thread), as nobody when root
// runs the test, and the file is as it was, with nothing beside it.
void tst_ResponseWidget::closedFolderExportCancelledKeepsTheFile()
{
    WorkerThreads workers;
    AppServices withWorkers = services();
    withWorkers.workers = &workers;
    ResponseWidget widget(numbered(20000, false), withWorkers, 1, QStringLiteral("Result"));
    const QByteArray earlier = QByteArray("\"an earlier export\"\n").repeated(1000);
    ExportPlaces::PrivateCache cache;
    QVERIFY(cache.ok);
    ExportPlaces::ClosedFolder closed;
    QVERIFY(closed.ok);
    const QString path = closed.put(QStringLiteral("Result.csv"), earlier);
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(closed.folder));
    const QString title = languageEngine::text(le->exportTexts, QStringLiteral("export_title"));
    ExportGate gate(exportseam::Step::FirstRow);
    ModalDriver driver;
    driver.expectDialog(title, [&](QDialog* d) {
        d->findChild<QRadioButton*>(QStringLiteral("rbCsv"))->setChecked(true);
        d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
        QVERIFY(gate.reached());
        // Written in place: emptied, and its content kept meanwhile.
        QCOMPARE(readAll(path), QByteArray());
        d->findChild<QPushButton*>(QStringLiteral("pbCancel"))->click();
        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 30000);
    });
    driver.expectBox(QMessageBox::Question, title,
                     QRegularExpression(QRegularExpression::escape(
                                            QStringLiteral("%1 already exists. Do you want to "
                                                           "replace it? Its folder does not let "
                                                           "new files be made")
                                                .arg(QDir::toNativeSeparators(path)))
                                        + QStringLiteral(".*")),
                     QMessageBox::Yes);
    {
        Unprivileged program;
        QVERIFY(program.ok);
        child<QPushButton>(widget, "btnExport")->click();
        QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
    }
    qputenv("HOME", home);
    TESSIVO_VERIFY_MODALS(driver);
    QVERIFY(readAll(path) == earlier);
    QCOMPARE(closed.entries(), QStringList {QStringLiteral("Result.csv")});
    QCOMPARE(child<QLabel>(widget, "lbStatus")->text(),
             QStringLiteral("Export to %1 cancelled").arg(QDir::toNativeSeparators(path)));
}

// A spill file that cannot be read back, met by the export's thread: the export fails with the
// reason and creates no file, and the grid copies nothing more, as when it met the damage itself.
void tst_ResponseWidget::exportButtonReportsAnUnreadableSpillFile()
{
    SqlResultData data = numbered(int(ExportDialog::kInPlaceRows) * 2, true);
    QVERIFY(QFile::resize(data.store->filePath, data.store->pageOffsets.at(1)));
    WorkerThreads workers;
    AppServices withWorkers = services();
    withWorkers.workers = &workers;
    ResponseWidget widget(data, withWorkers, 1, QStringLiteral("Result"));
    data = SqlResultData();
    const TempHome home;
    QVERIFY(home.dir.isValid());
    const QString path = home.filePath(QStringLiteral("Result.xml"));
    const QString unreadable = QStringLiteral("Cannot read SQL result temporary file");
    ModalDriver driver;
    driver.expectDialog(
        languageEngine::text(le->exportTexts, QStringLiteral("export_title")), [](QDialog* d) {
            auto* progress = d->findChild<QProgressBar*>(QStringLiteral("pbProgress"));
            d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
            QVERIFY(!progress->isHidden());
            // The failure is told in a box; the dialog stays open.
            QTRY_VERIFY_WITH_TIMEOUT(progress->isHidden(), 30000);
            QVERIFY(d->isVisible());
            d->findChild<QPushButton*>(QStringLiteral("pbCancel"))->click();
        });
    driver.expectBox(QMessageBox::Critical,
                     languageEngine::text(le->errorTexts, QStringLiteral("error_str")),
                     QRegularExpression(QStringLiteral(".*") + unreadable));
    child<QPushButton>(widget, "btnExport")->click();
    TESSIVO_VERIFY_MODALS(driver);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(home.path()).entryList(QDir::Files), QStringList());
    QCOMPARE(child<QLabel>(widget, "lbStatus")->text(),
             QStringLiteral("Cannot write the file %1: %2")
                 .arg(QDir::toNativeSeparators(path), unreadable));
    QCOMPARE(widget.property("resultReadError").toString(), unreadable);
}

// Regression: a statement that left warnings showed as a complete result.
void tst_ResponseWidget::warningsInTheStatusLine()
{
    ResponseWidget widget(numbered(3, false), services(), 2, QStringLiteral("Result"));
    auto* status = child<QLabel>(widget, "lbStatus");
    const QString line = status->text();
    widget.setWarnings(0, {});
    QCOMPARE(status->text(), line);
    widget.setWarnings(3, {QStringLiteral("Warning 1931: cut <x>"), QStringLiteral("Note 1: n")});
    QCOMPARE(status->text(), line + QStringLiteral(", Warnings - 3"));
    QCOMPARE(status->toolTip(),
             QStringLiteral("<qt>Warning 1931: cut &lt;x&gt;<br/>Note 1: n<br/>"
                            "... and 1 more</qt>"));
}

void tst_ResponseWidget::ctrlEndReachesTheLastRow_data()
{
    QTest::addColumn<bool>("sorted");
    QTest::newRow("result order") << false;
    QTest::newRow("sorted") << true;
}

// Regression: Ctrl+End in a large grid stopped at row 512, the last row fetched so far.
void tst_ResponseWidget::ctrlEndReachesTheLastRow()
{
    QFETCH(bool, sorted);
    ResponseWidget widget(numbered(2000, true), services(), 1, QStringLiteral("Result"));
    auto* table = child<QTableView>(widget, "table");
    widget.resize(600, 400);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    if (sorted) {
        table->sortByColumn(1, Qt::DescendingOrder);
        QTRY_VERIFY(!widget.model()->isBusy());
    }
    QCOMPARE(widget.model()->rowCount(), 512);
    table->setFocus();
    table->setCurrentIndex(widget.proxy.index(0, 0));
    QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(widget.model()->rowCount(), 2000);
    QCOMPARE(table->currentIndex().row(), 1999);
    // Ctrl+End also goes to the last column.
    QCOMPARE(table->currentIndex().data().toString(),
             sorted ? QStringLiteral("text 0") : QStringLiteral("text 1999"));
}

// Regression: after a sort, the "..." button of cells wider than the first rows had been covered
// the rest of their text (the columns kept the widths of the rows shown before).
void tst_ResponseWidget::sortedRowsShowWhole()
{
    QList<Row> rows;
    const QString wide = QStringLiteral("1400000 and more");
    for (int i = 0; i < 200; ++i)
        rows.append(Row {i, i < 100 ? QStringLiteral("7") : wide});
    ResponseWidget widget(result({QStringLiteral("n"), QStringLiteral("seven")}, rows, false),
                          services(), 1, QStringLiteral("Result"));
    auto* table = child<QTableView>(widget, "table");
    const QFontMetrics metrics(table->font());
    const int narrow = table->columnWidth(1);
    QVERIFY(narrow < metrics.horizontalAdvance(wide) + 24);

    table->sortByColumn(1, Qt::AscendingOrder); // "1400000 ..." before "7"
    QTRY_VERIFY(!widget.model()->isBusy());
    QCOMPARE(widget.model()->valueAt(0, 1).toString(), wide);
    QCOMPARE(table->columnWidth(1), metrics.horizontalAdvance(wide) + 24);
    QVERIFY(metrics.horizontalAdvance(wide)
            < table->columnWidth(1) - TableButtonDelegate::kFitMargin);

    // A column only grows: the width a user gave it stays when narrower rows come first.
    table->setColumnWidth(1, 300);
    table->sortByColumn(1, Qt::DescendingOrder);
    QTRY_VERIFY(!widget.model()->isBusy());
    QCOMPARE(table->columnWidth(1), 300);
}

int main(int argc, char** argv)
{
    // The status line is written in the system locale: make it English for every run.
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    tst_ResponseWidget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_responsewidget.moc"
