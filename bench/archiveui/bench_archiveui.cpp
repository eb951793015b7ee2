// Saved sessions in the open main window (offscreen): saving a session of 100,000 statements from
// the session list, building the archive panel over 10,000 archived sessions, reopening the
// 100,000-statement session in a tab, and comparing five archived sessions of 10,000 statements.
// The reference is the archive store's own read of the reopened session, with no view.
// Comparing runs as one handler of the window's event loop, so its time is also how long the
// loop is blocked. Saving and reopening read or write on a worker thread, and the
// panel and the reopened tab put their rows in a slice per pass of the loop: their times run
// from the click until the window has shown everything, and their blocks (save_block_ms,
// list_max_ms, reopen_max_ms) are the longest the loop went without running a timer meanwhile.
// max_block_ms is the longest block of all steps. Last, one archived session gets a comment of
// 50 MB and the archive tab is shown again: list_50mb_comment_ms is the time until it has shown
// every row, list_50mb_comment_peak_mb how far the process's peak resident memory rose meanwhile.
//
//   bench_archiveui [--rounds R]
//   bench_archiveui --start-archive DIR [--rounds R]
//
// With --start-archive, the program starts instead with a large archive: DIR/savedSessions, made
// once with the archive store's own code (3,000 sessions of 1,000 statements, about 600 MB) and
// kept for later runs. Each round drops the file's pages from the page cache, builds and shows
// the main window over it and prints the longest the GUI thread was blocked from the start until
// the window was shown (start_600mb_block_ms, the median of the rounds); the last round also waits
// for the archive's integrity check: start_600mb_check_ms until it answered, and
// start_600mb_check_block_ms the longest block meanwhile.
//
// A message box the window shows ends the run at once, with the box's text on stderr: offscreen
// nobody would answer it. The session is captured once the archive has been opened.
//
// Prints one line: "save100k_ms=N save_block_ms=N list10k_ms=N list_max_ms=N reopen100k_ms=N
// reopen_max_ms=N read100k_ms=N reopen100k_vs_read=R compare5x10k_ms=N compare_max_ms=N
// max_block_ms=N list_50mb_comment_ms=N list_50mb_comment_peak_mb=N" (medians of the rounds; the
// _max_ms fields are their longest blocks, the peak the largest of the rounds).
#include "app/archivecontroller.h"
#include "app/mainwindow.h"
#include "look/styleengine.h"
#include "registry/mngrsessions.h"
#include "services/appservices.h"
#include "services/workerthreads.h"
#include "sessions/sessionarchive.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/sessionwidget.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/statementhighlighter.h"
#include "support/archivepanel.h"
#include "support/capturedriver.h"

#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kLargeSession = 100000;
constexpr int kListedSessions = 10000;
constexpr int kComparedSessions = 5;
constexpr int kComparedStatements = 10000;

QString idText(int id)
{
    return QStringLiteral("%1").arg(id, 7, 10, QLatin1Char('0'));
}

QString statementText(int session, int i)
{
    // Sessions share most statements and differ at every seventh position.
    return QStringLiteral("SELECT o.id, o.total FROM orders o WHERE o.customer = %1 AND o.n = %2")
        .arg(i % 7 == 0 ? session : 0)
        .arg(i);
}

// Saves session `s` with `statements` statements through the archive store.
bool saveSession(QSqlDatabase& db, int s, int statements, QString* error)
{
    SessionData data;
    for (int i = 0; i < statements; ++i) {
        auto q = std::make_unique<Query>();
        q->query = statementText(s, i);
        q->elapsedMs = 0.1 + i % 13;
        q->responseKb = 0.5f;
        q->requestKb = 0.125f;
        q->db = QStringLiteral("shop");
        data.append(std::move(q));
    }
    return saveArchivedSession(
        db, data,
        {idText(s), QStringLiteral("01.02.24 10:00"), QStringLiteral("shop"), QStringLiteral("app"),
         QString::number(statements), QStringLiteral("00:00:10.000"), QStringLiteral("0"),
         QString::number(statements * 0.5, 'f', 3), QString(), QStringLiteral("yes")},
        error);
}

// Fills a new archive: 10,000 sessions, of which five have 10,000 statements each.
bool fillArchive(const QString& path)
{
    bool ok = false;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
        QString error;
        ok = openSessionArchive(db, path, &error);
        for (int s = 1; ok && s <= kComparedSessions; ++s)
            ok = saveSession(db, s, kComparedStatements, &error);
        ok = ok && db.transaction();
        QSqlQuery insert(db);
        ok = ok
            && insert.prepare(QStringLiteral(
                "INSERT INTO sessions (id,datetime,db,user,queries,elapsed,rows,receivedKb,comment,"
                "error) VALUES (?,?,?,?,?,?,?,?,?,?)"));
        for (int s = kComparedSessions + 1; ok && s <= kListedSessions; ++s) {
            insert.addBindValue(idText(s));
            insert.addBindValue(QStringLiteral("%1.02.24 10:%2")
                                    .arg(1 + s % 28, 2, 10, QLatin1Char('0'))
                                    .arg(s % 60, 2, 10, QLatin1Char('0')));
            insert.addBindValue(QStringLiteral("shop"));
            insert.addBindValue(QStringLiteral("app"));
            insert.addBindValue(QString::number(s % 500));
            insert.addBindValue(QStringLiteral("00:00:01.250"));
            insert.addBindValue(QString::number(s % 97));
            insert.addBindValue(QString::number(s * 0.125, 'f', 3));
            insert.addBindValue(s % 10 ? QString() : QStringLiteral("comment %1").arg(s));
            insert.addBindValue(QStringLiteral("yes"));
            ok = insert.exec();
        }
        insert.finish();
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
    return ok;
}

double msSince(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The longest the event loop went without running a timer that asks to run every millisecond.
class LoopProbe
{
public:
    LoopProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const double now = msSince(clock);
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        clock.start();
        last = 0;
        longest = 0;
        timer.start();
    }
    // Counts the time since the last tick too, for a loop still blocked when it stops.
    double stop()
    {
        timer.stop();
        return std::max(longest, msSince(clock) - last);
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    double last = 0;
    double longest = 0;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), -1 when it cannot be read.
qint64 statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a measure of the peak resident memory from now: the kernel's high-water mark is set back
// to the current size (clear_refs 5). Returns the current size in KiB.
qint64 startPeakMeasure()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKb("VmRSS");
}

// Selects the panel rows of the given ids.
void selectIds(QTableWidget* table, const QStringList& ids)
{
    table->clearSelection();
    for (int r = 0; r < table->rowCount(); ++r) {
        if (ids.contains(table->item(r, 0)->text()))
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select
                                                | QItemSelectionModel::Rows);
    }
}

// Ends the run when the window shows a box: offscreen nobody answers it, and the step that
// waits for it would wait for ever. The box's text says what went wrong.
void failOnAnyBox(QTimer* watch)
{
    watch->setInterval(50);
    QObject::connect(watch, &QTimer::timeout, [] {
        const auto* box = qobject_cast<const QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        std::fprintf(stderr, "the window showed a box: %s: %s\n", qPrintable(box->windowTitle()),
                     qPrintable(box->text()));
        std::fflush(stdout);
        std::_Exit(1);
    });
    watch->start();
}

constexpr int kLargeArchiveSessions = 3000;
constexpr int kLargeArchiveStatements = 1000;

// Makes DIR/savedSessions as a session archive of kLargeArchiveSessions sessions unless it is
// there; written under another name first, so a run stopped midway leaves no half archive.
bool ensureLargeArchive(const QString& dir)
{
    const QString path = dir + QStringLiteral("/savedSessions");
    if (QFile::exists(path))
        return true;
    QDir().mkpath(dir);
    const QString part = path + QStringLiteral(".part");
    QFile::remove(part);
    bool ok = false;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-large"));
        QString error;
        ok = openSessionArchive(db, part, &error);
        QSqlQuery pragma(db);
        ok = ok && pragma.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        for (int s = 1; ok && s <= kLargeArchiveSessions; ++s) {
            ok = saveSession(db, s, kLargeArchiveStatements, &error);
            if (!ok)
                std::fprintf(stderr, "cannot save session %d: %s\n", s, qPrintable(error));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-large"));
    return ok && QFile::rename(part, path);
}

// Drops the file's pages from the page cache, as after a reboot.
bool dropFromCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool dropped
        = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped;
}

// The main window built and shown over the large archive in DIR, round by round.
int startWithLargeArchive(QApplication& app, const QString& dir, int rounds)
{
    if (!ensureLargeArchive(dir)) {
        std::fprintf(stderr, "cannot make the large archive in %s\n", qPrintable(dir));
        return 1;
    }
    const QString path = dir + QStringLiteral("/savedSessions");
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dir));
    Settings settings;
    languageEngine le(&settings);
    le.loadLanguage(QStringLiteral("english"));
    StyleEngine se;
    // The window's services as main() hands them down.
    StatementHighlighter highlighter;
    WorkerThreads workers;
    std::vector<double> blocks;
    double checkMs = -1;
    double checkBlock = -1;
    for (int r = 0; r < rounds; ++r) {
        MngrSessions mngr(&settings, nullptr, 10000);
        if (!dropFromCache(path)) {
            std::fprintf(stderr, "cannot drop the archive from the page cache\n");
            return 1;
        }
        LoopProbe probe;
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>(AppServices {
            &le, &se, &settings, &mngr, QGuiApplication::clipboard(), &highlighter, &workers});
        // The constructor is one handler of the loop: all of it blocks.
        const double built = msSince(clock);
        probe.start();
        window->show();
        while (!window->windowHandle() || !window->windowHandle()->isExposed())
            app.processEvents(QEventLoop::AllEvents, 5);
        window->repaint();
        app.processEvents();
        blocks.push_back(std::max(built, probe.stop()));
        if (r + 1 == rounds) {
            ArchiveController* archive = window->archive();
            probe.start();
            if (archive->isChecking()) {
                QEventLoop checked;
                QObject::connect(archive, &ArchiveController::checked, &checked, &QEventLoop::quit);
                checked.exec();
            }
            checkBlock = probe.stop();
            checkMs = msSince(clock);
            if (archive->state() != ArchiveState::Writable) {
                std::fprintf(stderr, "the large archive did not pass its check\n");
                return 1;
            }
        }
        window.reset();
        app.processEvents();
    }
    std::printf("start_600mb_block_ms=%.0f start_600mb_check_ms=%.0f "
                "start_600mb_check_block_ms=%.0f archive_mb=%.0f\n",
                median(blocks), checkMs, checkBlock,
                double(QFileInfo(path).size()) / (1024.0 * 1024.0));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Rounds."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    parser.addOption(roundsOption);
    const QCommandLineOption startOption(QStringLiteral("start-archive"),
                                         QStringLiteral("Start over the large archive in dir."),
                                         QStringLiteral("dir"));
    parser.addOption(startOption);
    parser.process(app);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    QTimer boxWatch;
    failOnAnyBox(&boxWatch);

    QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
    if (parser.isSet(startOption))
        return startWithLargeArchive(app, parser.value(startOption), rounds);
    QTemporaryDir dataDir;
    qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
    if (!fillArchive(dataDir.filePath(QStringLiteral("savedSessions")))) {
        std::fprintf(stderr, "cannot fill the archive\n");
        return 1;
    }

    Settings settings;
    languageEngine le(&settings);
    le.loadLanguage(QStringLiteral("english"));
    StyleEngine se;
    MngrSessions mngr(&settings, nullptr, 10000);
    // The window's services as main() hands them down.
    StatementHighlighter highlighter;
    WorkerThreads workers;
    auto window = std::make_unique<MainWindow>(AppServices {
        &le, &se, &settings, &mngr, QGuiApplication::clipboard(), &highlighter, &workers});
    window->show();
    // Captured once the archive's ids are known, as a session captured after start-up is: its id
    // is then the one the archive lists, whatever the disk's speed.
    if (window->archive()->isOpening()) {
        QEventLoop opened;
        QObject::connect(window->archive(), &ArchiveController::opened, &opened, &QEventLoop::quit);
        opened.exec();
    }
    window->onClickStartBtn();
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    tabs->setCurrentIndex(2);

    // The large session, captured as a connection would deliver it, then closed.
    CaptureDriver capture(mngr);
    capture.open(QStringLiteral("large"));
    for (int done = 0; done < kLargeSession;) {
        QList<CapturedStatement> batch;
        for (int i = 0; i < 10000 && done < kLargeSession; ++i, ++done) {
            CapturedStatement s;
            s.sql = statementText(99, done);
            s.elapsedMs = 0.05 + done % 97 * 0.731;
            s.error = done % 50 == 0;
            s.sqlstate = s.error ? QStringLiteral("42S02") : QString();
            batch << s;
        }
        capture.batch(QStringLiteral("large"), batch);
    }
    capture.bye(QStringLiteral("large"));
    QCoreApplication::processEvents();
    const SessionData* large = mngr.history().empty() ? nullptr : mngr.history().back();
    if (!large || large->queries.size() != std::size_t(kLargeSession)) {
        std::fprintf(stderr, "the large session was not captured\n");
        return 1;
    }
    const QString largeId = idText(int(large->id));

    // Saving from the session list.
    auto* sessionsTable = window->findChild<QTableView*>(QStringLiteral("tableSessions"));
    sessionsTable->selectRow(0);
    QEventLoop answered;
    QObject::connect(window->archive(), &ArchiveController::sessionsSaved, &answered,
                     &QEventLoop::quit);
    LoopProbe probe;
    QElapsedTimer clock;
    clock.start();
    probe.start();
    window->findChild<QPushButton*>(QStringLiteral("saveBtn"))->click();
    answered.exec();
    const double save = msSince(clock);
    const double saveBlock = probe.stop();
    // The bench's own connection to the window's archive, for what it checks and reads itself.
    QSqlDatabase archive
        = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-archive"));
    archive.setDatabaseName(window->archive()->path());
    if (!archive.open()) {
        std::fprintf(stderr, "cannot open the archive\n");
        return 1;
    }
    {
        QSqlQuery count(archive);
        if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM queries WHERE id='%1'").arg(largeId))
            || !count.next() || count.value(0).toInt() != kLargeSession) {
            std::fprintf(stderr, "the large session was not saved\n");
            return 1;
        }
    }

    // Building the panel over the archive.
    std::vector<double> lists;
    std::vector<double> listBlocks;
    ArchiveWidget* panel = nullptr;
    for (int r = 0; r < rounds; ++r) {
        if (panel) {
            tabs->removeTab(tabs->indexOf(panel));
            delete panel;
            QCoreApplication::processEvents();
        }
        clock.restart();
        probe.start();
        window->findChild<QToolButton*>(QStringLiteral("btnArhive"))->click();
        panel = window->findChild<ArchiveWidget*>();
        // The panel shows at once; its rows go in over a few passes of the loop.
        if (panel && panel->isFilling()) {
            QEventLoop filled;
            QObject::connect(panel, &ArchiveWidget::filled, &filled, &QEventLoop::quit);
            filled.exec();
        }
        QCoreApplication::processEvents();
        lists.push_back(msSince(clock));
        listBlocks.push_back(probe.stop());
    }
    if (!panel || savedTable(panel)->rowCount() != kListedSessions + 1) {
        std::fprintf(stderr, "the panel lists %d sessions\n",
                     panel ? savedTable(panel)->rowCount() : -1);
        return 1;
    }

    // Reopening the large session, against the archive's own read of it.
    std::vector<double> reopens;
    std::vector<double> reopenBlocks;
    std::vector<double> reads;
    for (int r = 0; r < rounds; ++r) {
        clock.restart();
        QString error;
        const auto data = readArchivedSession(archive, largeId, &error);
        reads.push_back(msSince(clock));
        if (!data || data->queries.size() != std::size_t(kLargeSession)) {
            std::fprintf(stderr, "reading back failed: %s\n", qPrintable(error));
            return 1;
        }

        tabs->setCurrentWidget(panel);
        selectIds(savedTable(panel), {largeId});
        QEventLoop shown;
        const QMetaObject::Connection done = QObject::connect(
            window->archive(), &ArchiveController::savedSessionsOpened, &shown, &QEventLoop::quit);
        clock.restart();
        probe.start();
        panel->findChild<QPushButton*>(QStringLiteral("openTabSavBtn"))->click();
        shown.exec();
        QObject::disconnect(done);
        auto* view = qobject_cast<SessionWidget*>(tabs->currentWidget());
        if (!view || view->sessionId != large->id) {
            std::fprintf(stderr, "the session did not reopen\n");
            return 1;
        }
        // The tab shows at once; its rows go in over a few passes of the loop.
        if (view->isLoading()) {
            QEventLoop filled;
            QObject::connect(view, &SessionWidget::loaded, &filled, &QEventLoop::quit);
            filled.exec();
        }
        reopens.push_back(msSince(clock));
        reopenBlocks.push_back(probe.stop());
        tabs->removeTab(tabs->indexOf(view));
        delete view;
        QCoreApplication::processEvents();
    }

    // Comparing five archived sessions.
    std::vector<double> compares;
    QStringList compared;
    for (int s = 1; s <= kComparedSessions; ++s)
        compared << idText(s);
    for (int r = 0; r < rounds; ++r) {
        tabs->setCurrentWidget(panel);
        selectIds(savedTable(panel), compared);
        double shown = -1;
        clock.restart();
        // The sessions are read on the archive's reader thread; the dialog opens when they
        // arrive. The poll runs inside the dialog's own loop once it is built and shown.
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shown = msSince(clock);
                dialog->accept();
            }
        });
        poll.start();
        panel->findChild<QPushButton*>(QStringLiteral("btnCompareSaved"))->click();
        QElapsedTimer waited;
        waited.start();
        while (shown < 0 && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        poll.stop();
        if (shown < 0) {
            std::fprintf(stderr, "the comparison did not open\n");
            return 1;
        }
        compares.push_back(shown);
    }

    // One comment of 50 MB among the archived sessions, written by SQLite itself so that this
    // process never holds it; then the archive tab shown anew.
    {
        QSqlQuery big(archive);
        if (!big.exec(QStringLiteral("UPDATE sessions SET comment=replace(hex(zeroblob(26214400)),"
                                     "'0','c') WHERE id='%1'")
                          .arg(idText(kComparedSessions + 1)))) {
            std::fprintf(stderr, "cannot write the large comment\n");
            return 1;
        }
    }
    std::vector<double> bigLists;
    double bigPeakMb = 0;
    for (int r = 0; r < rounds; ++r) {
        if (panel) {
            tabs->removeTab(tabs->indexOf(panel));
            delete panel;
            panel = nullptr;
            QCoreApplication::processEvents();
        }
        const qint64 baseKb = startPeakMeasure();
        clock.restart();
        window->findChild<QToolButton*>(QStringLiteral("btnArhive"))->click();
        panel = window->findChild<ArchiveWidget*>();
        if (panel && panel->isFilling()) {
            QEventLoop filled;
            QObject::connect(panel, &ArchiveWidget::filled, &filled, &QEventLoop::quit);
            filled.exec();
        }
        // Shown: painted once, as the user sees it.
        if (panel)
            savedTable(panel)->viewport()->repaint();
        QCoreApplication::processEvents();
        bigLists.push_back(msSince(clock));
        const qint64 peakKb = statusKb("VmHWM");
        if (baseKb >= 0 && peakKb >= 0)
            bigPeakMb = std::max(bigPeakMb, double(peakKb - baseKb) / 1024.0);
    }
    if (!panel || savedTable(panel)->rowCount() != kListedSessions + 1) {
        std::fprintf(stderr, "the panel with the large comment lists %d sessions\n",
                     panel ? savedTable(panel)->rowCount() : -1);
        return 1;
    }

    const double list = median(lists);
    const double reopen = median(reopens);
    const double read = median(reads);
    const double compare = median(compares);
    const double listMax = *std::max_element(listBlocks.begin(), listBlocks.end());
    const double reopenMax = *std::max_element(reopenBlocks.begin(), reopenBlocks.end());
    const double compareMax = *std::max_element(compares.begin(), compares.end());
    const double maxBlock = std::max({saveBlock, listMax, reopenMax, compareMax});

    // The window started over the archive while another program holds it locked, against the
    // same start without the lock: the longest the GUI thread was blocked from the start until
    // the window was shown.
    archive.close();
    window.reset();
    QCoreApplication::processEvents();
    const auto startBlock = [&](bool locked) {
        QSqlDatabase other
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-lock"));
        other.setDatabaseName(dataDir.filePath(QStringLiteral("savedSessions")));
        other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        bool held = other.open();
        if (held && locked)
            held = QSqlQuery(other).exec(QStringLiteral("BEGIN EXCLUSIVE"));
        double block = -1;
        if (held) {
            MngrSessions startMngr(&settings, nullptr, 10000);
            LoopProbe startProbe;
            QElapsedTimer startClock;
            startClock.start();
            auto started = std::make_unique<MainWindow>(
                AppServices {&le, &se, &settings, &startMngr, QGuiApplication::clipboard(),
                             &highlighter, &workers});
            const double built = msSince(startClock);
            startProbe.start();
            started->show();
            while (!started->windowHandle() || !started->windowHandle()->isExposed())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            started->repaint();
            QCoreApplication::processEvents();
            block = std::max(built, startProbe.stop());
            if (locked)
                (void)QSqlQuery(other).exec(QStringLiteral("ROLLBACK"));
            other.close();
            // The opening answers once the lock has gone; the window then closes at once.
            while (started->archive()->isOpening())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            started.reset();
            QCoreApplication::processEvents();
        }
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-lock"));
        return block;
    };
    std::vector<double> lockedStarts;
    std::vector<double> unlockedStarts;
    for (int r = 0; r < rounds; ++r) {
        lockedStarts.push_back(startBlock(true));
        unlockedStarts.push_back(startBlock(false));
    }
    if (*std::min_element(lockedStarts.begin(), lockedStarts.end()) < 0) {
        std::fprintf(stderr, "cannot hold the archive locked\n");
        return 1;
    }
    std::printf("save100k_ms=%.0f save_block_ms=%.0f list10k_ms=%.0f list_max_ms=%.0f "
                "reopen100k_ms=%.0f reopen_max_ms=%.0f read100k_ms=%.0f "
                "reopen100k_vs_read=%.2f compare5x10k_ms=%.0f compare_max_ms=%.0f "
                "max_block_ms=%.0f list_50mb_comment_ms=%.0f list_50mb_comment_peak_mb=%.0f "
                "list10k_block_ms=%.0f locked_start_block_ms=%.0f start_unlocked_block_ms=%.0f\n",
                save, saveBlock, list, listMax, reopen, reopenMax, read, reopen / read, compare,
                compareMax, maxBlock, median(bigLists), bigPeakMb, listMax, median(lockedStarts),
                median(unlockedStarts));
    archive = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-archive"));
    return 0;
}
