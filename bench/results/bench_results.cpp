// A large SELECT through the editor's result path against plain in-memory work on the same data:
// one server's result of N rows (int, 100-character text, numeric) from a table, read on
// a thread of its own with the paged reader (spilling to the temporary file), handed to a result
// tab that is shown (offscreen) and painted; then sorting and filtering the spilled result on the
// model's scan thread against std::stable_sort and a plain loop over the same texts in memory;
// sorting the numeric column by value; paging through the sorted grid 50 rows at a time; CSV export
// unsorted and sorted through the grid's Export button and dialog.
//
//   bench_results --server mariadb|postgresql --rows N
//
// Prints one line: "server=S rows=N first_rows_s=X plain_read_s=X retained_mb=X peak_mb=X sort_s=X
// memory_sort_s=X sort_vs_memory=R number_sort_s=X number_sort_vs_memory=R filter_s=X
// memory_filter_s=X filter_vs_memory=R page_ms_max=X page_ms_p95=X deep_page_ms_max=X export_s=X
// export_sorted_s=X export_block_ms=X". The in-memory reference of both sorts is the text sort;
// export_block_ms is the longest time the window did not answer from the click on Export until
// the file was written, over both exports.
#include "../guiblock.h"
#include "look/styleengine.h"
#include "settings/databaseconnection.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/responsewidget.h"
#include "sqleditor/sqlresultmodel.h"
#include "sqlrun/sqlresultdata.h"
#include "sqlrun/sqlresultstore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>

namespace {

// VmRSS or VmHWM of this process in MiB.
double memoryMb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

Profile profileFor(const QString& server)
{
    const bool pg = server == QLatin1String("postgresql");
    const QString prefix = pg ? QStringLiteral("TEST_PG_") : QStringLiteral("TEST_MYSQL_");
    const auto env = [&](const char* key) {
        return qEnvironmentVariable(qPrintable(prefix + QLatin1String(key)));
    };
    Profile p;
    p.dbType = pg ? Engine::PostgreSQL : Engine::MariaDB;
    p.host = env("HOST");
    p.port = env("PORT").toInt();
    p.user = env("USER");
    p.password = env("PASSWORD");
    p.database = env("DB");
    return p;
}

// The rows live in a table that bench/results.sh fills once per run: the time measured is the
// server sending rows and the client taking them, not the server computing them.
QString tableFor(int rows)
{
    return QStringLiteral("bench_results_%1").arg(rows);
}

QString selectFor(int rows)
{
    return QStringLiteral("SELECT id, txt, num FROM %1 ORDER BY id").arg(tableFor(rows));
}

// Runs the statement on a thread of its own, on its own connection, as the editor's worker does;
// paged keeps at most 512 rows in memory and spills the rest, else every row stays in memory.
SqlResultData readOnThread(const Profile& profile, const QString& sql, bool paged)
{
    SqlResultData data;
    QThread* thread = QThread::create([&] {
        const QString name = QStringLiteral("bench-results");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
            QString error;
            if (!configureDatabase(db, profile, &error))
                qFatal("profile: %s", qPrintable(error));
            if (!profile.isPostgres())
                db.setDatabaseName(profile.database);
            if (!db.open())
                qFatal("connect: %s", qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.setNumericalPrecisionPolicy(QSql::HighPrecision);
            if (!query.exec(sql))
                qFatal("query: %s", qPrintable(query.lastError().text()));
            data = paged ? readPagedSqlResult(query, {}) : readSqlResult(query, {});
        }
        QSqlDatabase::removeDatabase(name);
    });
    thread->start();
    thread->wait();
    delete thread;
    if (!data.ok)
        qFatal("read: %s", qPrintable(data.error.text()));
    return data;
}

// Waits for the model's last request to be applied.
void settle(SqlResultModel* model)
{
    if (!model->isBusy())
        return;
    QEventLoop loop;
    QObject::connect(model, &SqlResultModel::busyChanged, &loop, [&](bool busy) {
        if (!busy)
            loop.quit();
    });
    loop.exec();
}

// Shows the widget and waits until its grid has painted.
void showAndPaint(QWidget* widget, QTableView* table)
{
    struct PaintWatch : QObject
    {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    } watch;
    table->viewport()->installEventFilter(&watch);
    widget->resize(1000, 1100); // about 50 rows of 20 pixels
    widget->show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    table->viewport()->removeEventFilter(&watch);
}

// An export of a million rows takes seconds; one that has not ended after this never will.
constexpr int kExportTimeoutMs = 600000;

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("server"), QStringLiteral("mariadb or postgresql"),
                      QStringLiteral("server"), QStringLiteral("postgresql")});
    parser.addOption({QStringLiteral("rows"), QStringLiteral("rows of the result"),
                      QStringLiteral("n"), QStringLiteral("1000000")});
    parser.process(app);
    const QString server = parser.value(QStringLiteral("server"));
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    const Profile profile = profileFor(server);
    const QString sql = selectFor(rows);

    QTemporaryDir spillDir;
    qputenv("TMPDIR", QFile::encodeName(spillDir.path()));
    languageEngine le(nullptr);
    le.loadLanguage(QStringLiteral("english"));
    StyleEngine se;
    AppServices services;
    services.le = &le;
    services.se = &se;

    // Warm the server's caches and load the driver; what the process holds then is the baseline of
    // the memory figures. Then the reference: every row in memory.
    (void)readOnThread(profile, QStringLiteral("SELECT count(*) FROM %1").arg(tableFor(rows)),
                       true);
    malloc_trim(0);
    const double baseline = memoryMb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    {
        const SqlResultData plain = readOnThread(profile, sql, false);
        if (plain.rowCount() != rows)
            qFatal("plain read: %d rows", plain.rowCount());
    }
    const double plainRead = seconds(timer);

    // Our path: request, paged read with spill, result tab shown and painted.
    malloc_trim(0);
    resetPeak();
    timer.start();
    auto widget = std::make_unique<ResponseWidget>(readOnThread(profile, sql, true), services, 0,
                                                   QStringLiteral("Result"));
    auto* table = widget->findChild<QTableView*>(QStringLiteral("table"));
    showAndPaint(widget.get(), table);
    const double firstRows = seconds(timer);
    const double peak = memoryMb("VmHWM:") - baseline;
    malloc_trim(0);
    const double retained = memoryMb("VmRSS:") - baseline;
    SqlResultModel* model = widget->model();
    if (model->matchingRowCount() != rows)
        qFatal("paged read: %d rows", model->matchingRowCount());

    // The reference keys: the same texts in memory, gathered before timing.
    struct Key
    {
        int row;
        QString text;
    };
    QList<Key> keys;
    QList<std::array<QString, 3>> texts;
    keys.reserve(rows);
    texts.reserve(rows);
    for (int first = 0; first < rows; first += 65536) {
        for (const QList<QVariant>& values : model->rowsAt(first, 65536)) {
            keys.append(Key {int(keys.size()), values.value(1).toString()});
            texts.append({values.value(0).toString(), values.value(1).toString(),
                          values.value(2).toString()});
        }
    }
    timer.start();
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return SqlResultModel::sortsBefore(a.text, b.text, Qt::AscendingOrder);
    });
    const double memorySort = seconds(timer);
    const QString filter = QStringLiteral("ab");
    timer.start();
    int matched = 0;
    for (const auto& row : std::as_const(texts)) {
        if (std::any_of(row.cbegin(), row.cend(),
                        [&](const QString& t) { return t.contains(filter, Qt::CaseInsensitive); }))
            ++matched;
    }
    const double memoryFilter = seconds(timer);
    keys = {};
    texts = {};

    // The spilled result sorted and filtered on the scan thread (the grid's own sort).
    timer.start();
    table->sortByColumn(1, Qt::AscendingOrder);
    settle(model);
    const double sortTime = seconds(timer);
    timer.start();
    model->setFilter(filter);
    settle(model);
    const double filterTime = seconds(timer);
    if (model->matchingRowCount() != matched)
        qFatal("filter: %d rows, expected %d", model->matchingRowCount(), matched);
    model->setFilter(QString());
    settle(model);
    // The numeric column by value (its decimals come as the server's texts, as in the editor),
    // then back to the text sort for the pages and the sorted export.
    timer.start();
    table->sortByColumn(2, Qt::DescendingOrder);
    settle(model);
    const double numberSortTime = seconds(timer);
    if (model->valueAt(0, 0).toInt() != rows)
        qFatal("number sort: %s first", qPrintable(model->valueAt(0, 0).toString()));
    table->sortByColumn(1, Qt::AscendingOrder);
    settle(model);

    // Scrolling the sorted grid 50 rows at a time over its first 10,000 rows (the grid fetches
    // as it goes), each page painted at once; then 50-row pages anywhere in the sorted result, as
    // a jump of the scroll bar would ask for them.
    double pageMax = 0;
    QList<double> pageTimes;
    for (int top = 0; top < 10000; top += 50) {
        timer.start();
        while (model->rowCount() < top + 100 && model->canFetchMore(QModelIndex()))
            model->fetchMore(QModelIndex());
        table->verticalScrollBar()->setValue(top);
        table->viewport()->repaint();
        pageTimes.append(seconds(timer) * 1000);
        pageMax = std::max(pageMax, pageTimes.last());
    }
    std::sort(pageTimes.begin(), pageTimes.end());
    const double pageP95 = pageTimes.at(pageTimes.size() * 95 / 100);
    double deepPageMax = 0;
    QRandomGenerator random(42);
    for (int i = 0; i < 200; ++i) {
        const int top = random.bounded(rows - 50);
        timer.start();
        for (int r = top; r < top + 50; ++r) {
            for (int c = 0; c < model->columnCount(); ++c)
                (void)model->valueAt(r, c);
        }
        deepPageMax = std::max(deepPageMax, seconds(timer) * 1000);
    }

    // CSV export of every row, sorted (as the grid is now) and in result order, as a user does
    // it: the grid's Export button, CSV and Export in the dialog as soon as it shows, until the
    // file has its name and the dialog is gone; the longest time the window did not answer
    // meanwhile.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString csv = home.filePath(QStringLiteral("Result.csv"));
    auto* exportButton = widget->findChild<QPushButton*>(QStringLiteral("btnExport"));
    double exportBlock = 0;
    const auto exportCsv = [&] {
        QFile::remove(csv);
        bool pressed = false;
        double waited = -1;
        const double block = longestBlockUntilMs(
            [exportButton] { exportButton->click(); },
            [&csv] { return QFile::exists(csv) && !QApplication::activeModalWidget(); },
            kExportTimeoutMs,
            [&pressed] {
                QWidget* dialog = QApplication::activeModalWidget();
                if (pressed || !dialog)
                    return;
                pressed = true;
                dialog->findChild<QRadioButton*>(QStringLiteral("rbCsv"))->setChecked(true);
                dialog->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
            },
            &waited);
        if (waited < 0)
            qFatal("export: no file after %d ms", kExportTimeoutMs);
        exportBlock = std::max(exportBlock, block);
        return waited / 1000;
    };
    const double exportSorted = exportCsv();
    const qint64 sortedSize = QFileInfo(csv).size();
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    model->sort(-1, Qt::AscendingOrder);
    settle(model);
    const double exportUnsorted = exportCsv();
    if (QFileInfo(csv).size() != sortedSize || sortedSize < qint64(rows) * 100)
        qFatal("export sizes differ: %lld and %lld", sortedSize, QFileInfo(csv).size());

    widget.reset();
    std::printf("server=%s rows=%d first_rows_s=%.2f plain_read_s=%.2f retained_mb=%.1f "
                "peak_mb=%.1f sort_s=%.2f memory_sort_s=%.2f sort_vs_memory=%.2f "
                "number_sort_s=%.2f number_sort_vs_memory=%.2f filter_s=%.2f "
                "memory_filter_s=%.2f filter_vs_memory=%.2f page_ms_max=%.1f "
                "page_ms_p95=%.1f deep_page_ms_max=%.1f export_s=%.2f export_sorted_s=%.2f "
                "export_block_ms=%.1f\n",
                qPrintable(server), rows, firstRows, plainRead, retained, peak, sortTime,
                memorySort, sortTime / memorySort, numberSortTime, numberSortTime / memorySort,
                filterTime, memoryFilter, filterTime / memoryFilter, pageMax, pageP95, deepPageMax,
                exportUnsorted, exportSorted, exportBlock);
    return 0;
}
