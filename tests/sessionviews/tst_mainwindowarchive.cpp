// The main window's archive actions on a real archive file: the archive tab, saving from the
// session list, comments, deletes, clearing, comparing and reopening, and an archive that refuses
// every change.
#include "../sqlrun/filesizelimit.h"
#include "app/archivecontroller.h"
#include "app/mainwindowcells.h"
#include "app/sessionlistmodel.h"
#include "app/sessionlistpage.h"
#include "app/tabwidget.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/commentdialog.h"
#include "sessionviews/comparewidget.h"
#include "sessionviews/sessionwidget.h"
#include "sqleditor/sqlwidget.h"
#include "support/archivefixture.h"
#include "support/archivepanel.h"
#include "support/modaldriver.h"
#include "support/unprivileged.h"
#include "support/windowfixture.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSqlQuery>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <optional>

using namespace archivetest;

// Saving runs on a worker thread; a sanitizer build writes 20,000 statements in seconds.
constexpr int kSaveWaitMs = 60000;
// Statements the window's archive copies out of the registry per pass of the event loop: what
// happens between two passes is the same with a slice of this size as with the program's own, and
// the sessions that span several passes stay small.
constexpr int kSliceStatements = 200;
// Large enough that copying and writing it takes many passes of the event loop.
constexpr int kLargeSession = 10 * kSliceStatements;
// A save stays unanswered until the event loop runs again, whatever its size: the tests of what
// happens meanwhile need no large session.
constexpr int kPendingSession = 500;
// How long the test waits for what must not wait for the lock it holds. The window's writer
// gives up on a lock after kArchiveBusyTimeoutMs: what the test checks beside the lock must be
// answered before that, and the test lets the lock go once it has been.
constexpr int kBesideTheLockMs = 30000;
// The lock timeouts of a window whose test holds a lock it never lets go: what the program does
// when it gives up is the same after 300 ms as after its own 5 or 10 s.
constexpr ArchiveTimeouts kShortLockTimeouts {300, 300};

class tst_MainWindowArchive : public QObject
{
    Q_OBJECT

    WindowFixture f;

    [[nodiscard]] ArchiveController* archive() const { return f.window->archive(); }
    // Whether `spy` has recorded `count` signals within `timeoutMs`: the wait wakes at each signal
    // rather than polling, so an answer of the archive's threads is taken as soon as it comes.
    [[nodiscard]] static bool reached(QSignalSpy& spy, int count, int timeoutMs = kSaveWaitMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (spy.count() < count && !deadline.hasExpired())
            (void)spy.wait(int(std::max<qint64>(1, deadline.remainingTime())));
        return spy.count() >= count;
    }
    [[nodiscard]] TabWidget* tabs() const
    {
        return f.window->findChild<TabWidget*>(QStringLiteral("tabWidget"));
    }
    [[nodiscard]] QAbstractButton* button(const char* name) const
    {
        return f.window->findChild<QAbstractButton*>(QLatin1String(name));
    }
    [[nodiscard]] QTableView* sessionTable() const
    {
        return f.window->findChild<QTableView*>(QStringLiteral("tableSessions"));
    }
    [[nodiscard]] QSortFilterProxyModel* proxy() const
    {
        return qobject_cast<QSortFilterProxyModel*>(sessionTable()->model());
    }
    [[nodiscard]] SessionListModel* sessions() const
    {
        return qobject_cast<SessionListModel*>(proxy()->sourceModel());
    }
    // The test's own connection to the window's archive file, opened at its first use.
    std::unique_ptr<Connection> archiveReader;
    [[nodiscard]] const QSqlDatabase& db()
    {
        if (!archiveReader)
            archiveReader = std::make_unique<Connection>(archivePath());
        return archiveReader->db;
    }
    [[nodiscard]] QString archivePath() const { return archive()->path(); }
    [[nodiscard]] QString err(const char* key) const
    {
        return languageEngine::text(f.le->errorTexts, QLatin1String(key));
    }
    [[nodiscard]] QString archiveTitle() const
    {
        return languageEngine::text(f.le->archiveTexts, QStringLiteral("archive_title"));
    }
    [[nodiscard]] static QString idText(int id)
    {
        return QStringLiteral("%1").arg(id, 7, 10, QLatin1Char('0'));
    }
    // The session-list row of an id, -1 when none.
    [[nodiscard]] int listRow(int id) const
    {
        for (int r = 0; r < sessions()->rowCount(); ++r) {
            if (sessions()->index(r, 0).data().toString() == idText(id))
                return r;
        }
        return -1;
    }
    [[nodiscard]] QString savedCell(int id) const
    {
        return sessions()->index(listRow(id), 9).data().toString();
    }
    [[nodiscard]] QStringList archivedIds()
    {
        QStringList ids;
        for (const QStringList& row : rows(db(),
                                           QStringLiteral("SELECT id FROM sessions ORDER BY "
                                                          "CAST(id AS INTEGER)")))
            ids << row.value(0);
        return ids;
    }
    // A captured session that has ended: `n` statements, the odd ones failed.
    void capturedSession(const QString& name, int n)
    {
        f.capture->open(name, QStringLiteral("user_") + name, QStringLiteral("db_") + name);
        QList<CapturedStatement> batch;
        for (int i = 0; i < n; ++i) {
            CapturedStatement s;
            s.sql = QStringLiteral("SELECT %1 /* %2 */").arg(i).arg(name);
            s.elapsedMs = 0.5 + i;
            s.error = i % 2;
            s.sqlstate = i % 2 ? QStringLiteral("42S02") : QString();
            s.mode = i % 3 ? QStringLiteral("simple") : QStringLiteral("mysql-prepared");
            batch << s;
        }
        if (!batch.isEmpty())
            f.capture->batch(name, batch);
        f.capture->bye(name, QTime(0, 1, 2, 345));
    }
    // Selects session-list rows by id, in that order.
    void selectSessions(const QList<int>& ids)
    {
        QItemSelectionModel* selection = sessionTable()->selectionModel();
        selection->clearSelection();
        for (int id : ids) {
            const QModelIndex index = proxy()->mapFromSource(sessions()->index(listRow(id), 0));
            selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Clicks "Save" and waits until the window has shown the archive's answer.
    void clickSave()
    {
        QSignalSpy saved(archive(), &ArchiveController::sessionsSaved);
        button("saveBtn")->click();
        QVERIFY(reached(saved, 1, kSaveWaitMs));
    }
    // Runs `act`, which asks for a comment, a delete or a clear, and waits until the window shows
    // what the archive made of it.
    void change(const std::function<void()>& act)
    {
        QSignalSpy done(archive(), &ArchiveController::changeDone);
        act();
        QVERIFY(reached(done, 1, kSaveWaitMs));
    }
    // Asks the panel to open its selected sessions in tabs and waits until they are shown.
    void openSelected(ArchiveWidget* panel)
    {
        QSignalSpy opened(archive(), &ArchiveController::savedSessionsOpened);
        emit panel->clickOpenTab();
        QVERIFY(reached(opened, 1, kSaveWaitMs));
    }
    // Opens the archive tab and waits until it shows the archive's rows.
    ArchiveWidget* openPanel()
    {
        button("btnArhive")->click();
        ArchiveWidget* panel = archive()->panel();
        if (panel && panel->isFilling()) {
            QSignalSpy filled(panel, &ArchiveWidget::filled);
            if (!reached(filled, 1))
                qWarning("the archive panel did not fill");
        }
        return panel;
    }
    // Has `driver` answer Yes to the question the panel's "Delete" (or, with `clearAll`, its
    // "Clear all") asks before `sessions` saved sessions go.
    void expectRemoval(ModalDriver& driver, bool clearAll, int sessions) const
    {
        const auto text = [this](const char* key) {
            return languageEngine::text(f.le->archiveTexts, QLatin1String(key));
        };
        driver.expectBox(QMessageBox::Question, text(clearAll ? "clear_all_btn" : "delete_btn"),
                         text(clearAll ? "clear_confirm_str" : "delete_confirm_str").arg(sessions),
                         QMessageBox::Yes);
    }
    static void selectPanelIds(ArchiveWidget* panel, const QStringList& ids)
    {
        QTableWidget* t = savedTable(panel);
        t->clearSelection();
        for (const QString& id : ids) {
            for (int r = 0; r < t->rowCount(); ++r) {
                if (t->item(r, 0)->text() == id)
                    t->selectionModel()->select(t->model()->index(r, 0),
                                                QItemSelectionModel::Select
                                                    | QItemSelectionModel::Rows);
            }
        }
    }
    static QStringList panelIds(ArchiveWidget* panel)
    {
        QStringList ids;
        for (int r = 0; r < savedTable(panel)->rowCount(); ++r)
            ids << savedTable(panel)->item(r, 0)->text();
        return ids;
    }
    // The font weights of the cells of the panel's row listing `id`.
    static QList<int> rowWeights(ArchiveWidget* panel, const QString& id)
    {
        QList<int> weights;
        QTableWidget* t = savedTable(panel);
        const int row = panel->rowOfId(id);
        for (int c = 0; row >= 0 && c < t->columnCount(); ++c)
            weights << t->item(row, c)->font().weight();
        return weights;
    }
    // Clicks the close button of the tab of `page`.
    void clickTabClose(QWidget* page)
    {
        const auto side = static_cast<QTabBar::ButtonPosition>(tabs()->style()->styleHint(
            QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabs()->tabBar()));
        auto* close = qobject_cast<QAbstractButton*>(
            tabs()->tabBar()->tabButton(tabs()->indexOf(page), side));
        QVERIFY(close);
        close->click();
    }
    // Another program holds the archive (sessions 1 to 5) locked at start-up while this run's
    // session 1, of two statements, is captured; once the lock has gone it is saved, under the
    // free id 6, which the user is told.
    void saveSessionCapturedDuringALock()
    {
        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, err("error_str"),
                         QRegularExpression(QStringLiteral(".*locked by another program.*"),
                                            QRegularExpression::DotMatchesEverythingOption));
        std::unique_ptr<Connection> other;
        QVERIFY(startOver(
            [&other](const QString& path) {
                if (!writeArchive(path, {idText(1), idText(2), idText(3), idText(4), idText(5)}, 4))
                    return false;
                other = std::make_unique<Connection>(path);
                return QSqlQuery(other->db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
            },
            kShortLockTimeouts));
        QCOMPARE(archive()->state(), ArchiveState::Locked);
        // Numbered while the archive's ids are not known.
        capturedSession(QStringLiteral("a"), 2);
        QVERIFY(listRow(1) >= 0);
        QVERIFY(QSqlQuery(other->db).exec(QStringLiteral("ROLLBACK")));
        other.reset();

        driver.expectBox(QMessageBox::Warning, err("warning_title"),
                         err("archive_saved_as_notice")
                             .arg(idText(1), QDir::toNativeSeparators(archivePath()), idText(6)));
        selectSessions({1});
        clickSave();
        TESSIVO_VERIFY_MODALS(driver);
    }
    void closeArchiveTab()
    {
        const int index = tabs()->indexOf(archive()->panel());
        QVERIFY(index >= 0);
        emit tabs()->tabCloseRequested(index);
        QWidget* page = tabs()->widget(index);
        if (qobject_cast<ArchiveWidget*>(page)) {
            tabs()->removeTab(index);
            delete page;
        }
        QTRY_VERIFY(!archive()->panel());
    }
    // Takes write access to the archive file away for as long as it lives, as when its user lost
    // write access to the file: the program can read the archive and not write into it. For a
    // user who is not root the file's own mode does it. Root writes any file, so the file goes
    // to the unprivileged user with read access alone, the files SQLite keeps beside it in WAL
    // mode too (still writable: a reader of that mode needs them), that user may reach the
    // folder, and the whole process runs as that user (Unprivileged) until this ends.
    class ReadOnlyArchive
    {
    public:
        explicit ReadOnlyArchive(const QString& path)
            : path(path), permissions(QFile::permissions(path)), ok(makeReadOnly())
        { }
        ~ReadOnlyArchive()
        {
            if (!unprivileged)
                (void)QFile::setPermissions(path, permissions);
        }
        ReadOnlyArchive(const ReadOnlyArchive&) = delete;
        ReadOnlyArchive& operator=(const ReadOnlyArchive&) = delete;

    private:
        const QString path;
        const QFileDevice::Permissions permissions;
        std::optional<Unprivileged> unprivileged;

        [[nodiscard]] bool makeReadOnly()
        {
            if (::geteuid() != 0)
                return QFile::setPermissions(path, QFileDevice::ReadOwner);
            const auto toNobody = [](const QString& file) {
                return ::chown(QFile::encodeName(file).constData(), Unprivileged::kNobody,
                               Unprivileged::kNobody)
                    == 0;
            };
            for (const QString& suffix : kWalFiles) {
                if (QFileInfo::exists(path + suffix) && !toNobody(path + suffix))
                    return false;
            }
            const QFileDevice::Permissions folder = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
            if (!toNobody(path) || !QFile::setPermissions(path, QFileDevice::ReadOwner)
                || !QFile::setPermissions(QFileInfo(path).absolutePath(), folder))
                return false;
            unprivileged.emplace();
            return unprivileged->ok;
        }

    public:
        const bool ok;
    };
    // Overwrites the first page of `table` in the archive `path` (no connection may hold it open)
    // with bytes that are no B-tree page: every read of the table fails, the rest still reads.
    [[nodiscard]] static bool damageTable(const QString& path, const QString& table)
    {
        qint64 page = 0;
        qint64 pageSize = 0;
        {
            Connection reader(path);
            QSqlQuery q(reader.db);
            if (!q.exec(QStringLiteral("PRAGMA page_size")) || !q.next())
                return false;
            pageSize = q.value(0).toLongLong();
            if (!q.exec(
                    QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name='%1'").arg(table))
                || !q.next())
                return false;
            page = q.value(0).toLongLong();
        }
        QFile file(path);
        if (page < 2 || !file.open(QIODevice::ReadWrite) || !file.seek((page - 1) * pageSize))
            return false;
        return file.write(QByteArray(int(pageSize), '\xff')) == pageSize;
    }
    // Holds the archive's write lock on a connection of the test's own, as a writer in the middle
    // of its transaction (a save being committed, another program) does. Closing that connection
    // lets it go.
    [[nodiscard]] std::unique_ptr<Connection> holdWriteLock()
    {
        auto writer = std::make_unique<Connection>(archivePath());
        QSqlQuery lock(writer->db);
        if (!lock.exec(QStringLiteral("BEGIN EXCLUSIVE"))
            || !lock.exec(QStringLiteral("INSERT INTO sessions (id) VALUES ('0000009')")))
            return nullptr;
        return writer;
    }

    // Builds the window over settings `tweak` changed first, shows it and starts the proxy, and
    // waits until the archive's opening has answered.
    [[nodiscard]] bool start(const std::function<void(Settings&)>& tweak = {})
    {
        if (!f.build(tweak))
            return false;
        // The opening's answer comes through the event loop, which has not run since it was asked
        // for.
        QSignalSpy opened(archive(), &ArchiveController::opened);
        f.window->onClickStartBtn();
        return !archive()->isOpening() || (reached(opened, 1) && !archive()->isOpening());
    }
    // Starts the window again, over an archive file that `prepare` makes at the path it is given
    // before the window opens it, its archive waiting for locks as `timeouts` says.
    [[nodiscard]] bool startOver(const std::function<bool(const QString& path)>& prepare,
                                 ArchiveTimeouts timeouts = {})
    {
        archiveReader.reset();
        f.reset();
        f.archiveTimeouts = timeouts;
        bool prepared = false;
        const bool started = start(
            [&](Settings& settings) { prepared = prepare(settings.dataDir + kArchiveFileName); });
        return started && prepared;
    }

private slots:
    void init()
    {
        failOnUnexpectedWarnings();
        f.archiveTimeouts = {};
        f.archiveCopySlice = kSliceStatements;
        QVERIFY(start());
    }

    void cleanup()
    {
        archiveReader.reset();
        f.reset();
    }

    void archiveTabOpensOnceAndIsBuiltAgain()
    {
        QVERIFY(button("btnArhive")->isEnabled());
        const int before = tabs()->count();
        ArchiveWidget* panel = openPanel();
        QVERIFY(panel);
        QCOMPARE(tabs()->count(), before + 1);
        QCOMPARE(tabs()->currentWidget(), panel);
        QCOMPARE(tabs()->tabText(before), archiveTitle());
        QCOMPARE(tabs()->tabToolTip(before),
                 languageEngine::text(f.le->toolbarTexts, QStringLiteral("archive_tooltip")));
        QVERIFY(button("btnArhive")->isChecked());
        tabs()->setCurrentIndex(0);
        button("btnArhive")->click();
        QCOMPARE(tabs()->count(), before + 1);
        QCOMPARE(tabs()->currentWidget(), panel);

        capturedSession(QStringLiteral("a"), 1);
        selectSessions({1});
        clickSave();
        closeArchiveTab();
        QCOMPARE(tabs()->count(), before);
        // Saved while no panel exists: only the archive and the list change.
        capturedSession(QStringLiteral("b"), 2);
        selectSessions({2});
        clickSave();
        QCOMPARE(savedCell(2), QStringLiteral("Yes"));
        ArchiveWidget* again = openPanel();
        QVERIFY(again);
        QCOMPARE(panelIds(again), (QStringList {idText(2), idText(1)}));
    }

    void archiveTabFollowsTheLanguage()
    {
        ArchiveWidget* panel = openPanel();
        f.le->archiveTexts[QStringLiteral("archive_title")] = QStringLiteral("Archiv");
        f.le->archiveTexts[QStringLiteral("delete_btn")] = QStringLiteral("Löschen");
        emit f.le->languageChange();
        const int index = tabs()->indexOf(panel);
        QCOMPARE(tabs()->tabText(index), QStringLiteral("Archiv"));
        QCOMPARE(panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->text(),
                 QStringLiteral("Löschen"));
        tabs()->setCurrentIndex(0);
        const int tabCount = tabs()->count();
        button("btnArhive")->click();
        QCOMPARE(tabs()->count(), tabCount);
        QCOMPARE(tabs()->currentWidget(), panel);
    }

    void saveSequences_data()
    {
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<QList<int>>("savedBefore");
        QTest::addColumn<int>("running");
        QTest::addColumn<QStringList>("archived");
        // The save stops at a session already saved: the ones before it are saved, the ones after
        // it are not looked at. (Skipping it and saving the rest was a departure.)
        QTest::newRow("A, saved B, C saves only A")
            << QList<int> {1, 2, 3} << QList<int> {2} << 0 << QStringList {idText(1), idText(2)};
        QTest::newRow("already saved first")
            << QList<int> {2, 1} << QList<int> {2} << 0 << QStringList {idText(2)};
        QTest::newRow("saved last") << QList<int> {1, 3, 2} << QList<int> {2} << 0
                                    << QStringList {idText(1), idText(2), idText(3)};
        QTest::newRow("running in the middle")
            << QList<int> {1, 4, 3} << QList<int> {} << 4 << QStringList {idText(1), idText(3)};
        QTest::newRow("nothing new")
            << QList<int> {2} << QList<int> {2} << 0 << QStringList {idText(2)};
    }
    void saveSequences()
    {
        QFETCH(QList<int>, selection);
        QFETCH(QList<int>, savedBefore);
        QFETCH(int, running);
        QFETCH(QStringList, archived);
        capturedSession(QStringLiteral("a"), 2);
        capturedSession(QStringLiteral("b"), 1);
        capturedSession(QStringLiteral("c"), 3);
        f.capture->open(QStringLiteral("d"));
        f.capture->query(QStringLiteral("d"));
        for (int id : savedBefore) {
            selectSessions({id});
            clickSave();
        }
        ArchiveWidget* panel = openPanel();
        ModalDriver driver;
        if (running)
            driver.expectBox(QMessageBox::Warning, err("warning_title"), err("sess_run_error"));
        selectSessions(selection);
        clickSave();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), archived);
        for (int id = 1; id <= 4; ++id) {
            const bool saved = archived.contains(idText(id));
            QCOMPARE(savedCell(id), saved ? QStringLiteral("Yes") : QStringLiteral("No"));
            QCOMPARE(sessions()
                         ->index(listRow(id), 9)
                         .data(SessionListModel::kSessionStateRole)
                         .toBool(),
                     saved);
        }
        QStringList listed = archived;
        std::reverse(listed.begin(), listed.end());
        QCOMPARE(panelIds(panel), listed);
    }

    // A session saved while memory was short looked complete: the session list said "10 (+10 not
    // kept)", the archive panel and the reopened tab "10". The save now says how many were not
    // kept, and the panel (its row put in by the save, or listed from the file) and the reopened
    // tab show them as the list does.
    void sessionSavedWithStatementsNotKeptSaysSo_data()
    {
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("notKept");
        QTest::addColumn<bool>("panelOpenBefore");
        QTest::newRow("10 kept, 10 not kept, panel opened after") << 10 << 10 << false;
        QTest::newRow("10 kept, 10 not kept, panel open during the save") << 10 << 10 << true;
        QTest::newRow("none kept") << 0 << 4 << false;
        QTest::newRow("all kept") << 3 << 0 << true;
    }
    void sessionSavedWithStatementsNotKeptSaysSo()
    {
        QFETCH(int, kept);
        QFETCH(int, notKept);
        QFETCH(bool, panelOpenBefore);
        f.capture->open(QStringLiteral("a"));
        const auto statements = [](int n) { return QList<CapturedStatement>(n); };
        if (kept > 0)
            f.capture->batch(QStringLiteral("a"), statements(kept));
        f.mngr->setKeepStatements(false);
        if (notKept > 0)
            f.capture->batch(QStringLiteral("a"), statements(notKept));
        f.mngr->setKeepStatements(true);
        f.capture->bye(QStringLiteral("a"));
        const QString count = notKept > 0
            ? QStringLiteral("%1 (+%2 not kept)").arg(kept).arg(notKept)
            : QString::number(kept);
        QCOMPARE(sessions()->index(0, SessionListModel::kQueriesColumn).data().toString(), count);

        ArchiveWidget* panel = panelOpenBefore ? openPanel() : nullptr;
        ModalDriver driver;
        if (notKept > 0)
            driver.expectBox(QMessageBox::Warning, err("warning_title"),
                             err("archive_saved_not_kept_notice")
                                 .arg(idText(1), QString::number(kept), QString::number(notKept)));
        selectSessions({1});
        clickSave();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), QStringList {idText(1)});

        if (!panel)
            panel = openPanel();
        QVERIFY(panel);
        QTableWidget* table = savedTable(panel);
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, ArchiveWidget::kQueriesColumn)->text(), count);
        QCOMPARE(table->item(0, ArchiveWidget::kQueriesColumn)->toolTip().isEmpty(), notKept == 0);

        // The captured session has no tab: the archived copy opens in one of its own.
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        auto* view = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(view);
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(1));
        QCOMPARE(f.mngr->archivedData().begin()->first->notKept, quint64(notKept));
        // Its first line; the others hold the statistics a narrow line leaves out.
        QCOMPARE(
            view->findChild<QLabel*>(QStringLiteral("statQuery"))->toolTip().section('\n', 0, 0),
            QStringLiteral("Queries: ") + count);
    }

    void runningSessionIsRefusedWhateverItsCellSays()
    {
        f.capture->open(QStringLiteral("a"));
        f.capture->query(QStringLiteral("a"));
        // As if the language changed and the cell no longer read as the running text.
        SessionData* live = f.mngr->sessionById(1);
        QVERIFY(live);
        live->duration = QTime(0, 0, 1);
        QVERIFY(sessions()->finish(*live));
        QCOMPARE(sessions()->index(0, 6).data().toString(), QStringLiteral("00:00:01.000"));
        QVERIFY(f.mngr->checkActiveSession(1));
        ModalDriver driver;
        driver.expectBox(QMessageBox::Warning, err("warning_title"), err("sess_run_error"));
        selectSessions({1});
        clickSave();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), QStringList());
    }

    void sessionGoneFromTheRegistryIsSkipped()
    {
        capturedSession(QStringLiteral("a"), 1);
        capturedSession(QStringLiteral("b"), 1);
        // While profiling is off the list does not follow the registry: clearing the registry
        // leaves the rows.
        f.window->onClickStartBtn();
        f.mngr->clearAllSessions();
        QCOMPARE(sessions()->rowCount(), 2);
        ModalDriver driver;
        // One box names both.
        driver.expectBox(QMessageBox::Warning, err("warning_title"),
                         err("sess_gone_error").arg(idText(1)) + QLatin1Char('\n')
                             + err("sess_gone_error").arg(idText(2)));
        selectSessions({1, 2});
        clickSave();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), QStringList());
        QCOMPARE(savedCell(1), QStringLiteral("No"));
    }

    void sessionGoneWhileBeingCopiedIsSkipped()
    {
        // More than one slice: the rest of it waits for the next pass of the event loop.
        capturedSession(QStringLiteral("a"), kSliceStatements + 250);
        capturedSession(QStringLiteral("b"), 3);
        // While profiling is off the list keeps its rows when the registry is cleared.
        f.window->onClickStartBtn();
        ModalDriver driver;
        // One box names both.
        driver.expectBox(QMessageBox::Warning, err("warning_title"),
                         err("sess_gone_error").arg(idText(1)) + QLatin1Char('\n')
                             + err("sess_gone_error").arg(idText(2)));
        QSignalSpy saved(archive(), &ArchiveController::sessionsSaved);
        selectSessions({1, 2});
        button("saveBtn")->click();
        // A slice was copied in the click; the rest waits for the event loop.
        QCOMPARE(saved.count(), 0);
        f.mngr->clearAllSessions();
        QVERIFY(reached(saved, 1, kSaveWaitMs));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), QStringList());
        QCOMPARE(count(db(), QStringLiteral("SELECT COUNT(*) FROM queries")), 0);
        QCOMPARE(savedCell(1), QStringLiteral("No"));
        QCOMPARE(savedCell(2), QStringLiteral("No"));
        QVERIFY(!archive()->isSaving());
    }

    void saveTakesTheRowTheUserClicked_data()
    {
        QTest::addColumn<int>("clicked");
        QTest::addColumn<int>("saved");
        // Sessions 1 to 3 are listed when the user clicks; 4 to 6 come before "Save session".
        QTest::newRow("an older session") << 1 << 1;
        // The newest row picked is the list following the newest session.
        QTest::newRow("the newest session") << 3 << 6;
    }
    // With short connections arriving, a click on an older finished session was undone by the
    // selection of the next new session a moment later (only the focus frame stayed on the
    // clicked row), and "Save session" saved the newest session instead.
    void saveTakesTheRowTheUserClicked()
    {
        QFETCH(int, clicked);
        QFETCH(int, saved);
        f.window->show();
        tabs()->setCurrentWidget(f.window->findChild<QWidget*>(QStringLiteral("sessionsTab")));
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        for (const char* name : {"a", "b", "c"})
            capturedSession(QLatin1String(name), 1);
        QTableView* view = sessionTable();
        const QModelIndex row = proxy()->mapFromSource(sessions()->index(listRow(clicked), 3));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
        for (const char* name : {"d", "e", "f"})
            capturedSession(QLatin1String(name), 1);
        // What a waiting selection of the newest row would have done by the time the user
        // reaches the button.
        f.window->findChild<SessionListPage*>()->flushSessionSelection();
        clickSave();
        QCOMPARE(archivedIds(), QStringList {idText(saved)});
        const QModelIndex current = proxy()->mapToSource(view->currentIndex());
        QCOMPARE(current.row(), listRow(saved));
    }

    void savedRowsEqualTheArchiveAfterRebuilding()
    {
        capturedSession(QStringLiteral("a"), 3);
        capturedSession(QStringLiteral("b"), 0);
        ArchiveWidget* panel = openPanel();
        selectSessions({2, 1});
        clickSave();
        QCOMPARE(panelIds(panel), (QStringList {idText(2), idText(1)}));
        QStringList shown;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 10; ++c)
                shown << savedTable(panel)->item(r, c)->text();
        }
        closeArchiveTab();
        panel = openPanel();
        QStringList rebuilt;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 10; ++c)
                rebuilt << savedTable(panel)->item(r, c)->text();
        }
        // Received KiB is written again from its value, the rest as saved.
        for (int i : {8, 18}) {
            QCOMPARE(
                savedTable(panel)->item(i / 10, 8)->data(ArchiveWidget::kReceivedKbRole).toDouble(),
                QLocale::system().toDouble(
                    sessions()->index(listRow(i == 8 ? 2 : 1), 8).data().toString()));
            shown[i] = rebuilt[i];
        }
        QCOMPARE(rebuilt, shown);
        // The session list's texts, in the archive's column order.
        const QStringList stored
            = rows(db(), QStringLiteral("SELECT * FROM sessions WHERE id='%1'").arg(idText(1)))
                  .value(0);
        const int row = listRow(1);
        QCOMPARE(
            stored.mid(0, 10),
            (QStringList {sessions()->index(row, 0).data().toString(),
                          sessions()->index(row, 2).data().toString(),
                          sessions()->index(row, 3).data().toString(),
                          sessions()->index(row, 4).data().toString(),
                          sessions()->index(row, 5).data().toString(),
                          sessions()->index(row, 6).data().toString(),
                          sessions()->index(row, 7).data().toString(),
                          sessions()->index(row, 8).data().toString(), QStringLiteral("<null>"),
                          sessions()->index(row, 1).data().toString()}));
        QCOMPARE(count(db(),
                       QStringLiteral("SELECT COUNT(*) FROM queries WHERE id='%1'").arg(idText(1))),
                 3);
    }

    // The archive record was read back from the session list's cells: a session that ended while
    // the list did not follow the registry (profiling stopped) was archived with the running text
    // as its duration and the statement count the list last showed. It comes from the session.
    void savedRecordComesFromTheSessionNotItsCells()
    {
        f.capture->open(QStringLiteral("a"), QStringLiteral("app"), QStringLiteral("shop"));
        f.capture->query(QStringLiteral("a"));
        // Profiling stops: the list keeps its row as it was.
        f.window->onClickStartBtn();
        CapturedStatement failing;
        failing.error = true;
        failing.sqlstate = QStringLiteral("42S02");
        f.capture->batch(QStringLiteral("a"), {CapturedStatement(), failing});
        f.capture->bye(QStringLiteral("a"), QTime(0, 1, 2, 345));
        QCOMPARE(sessions()->index(0, 5).data().toString(), QStringLiteral("1"));
        QVERIFY(sessions()->index(0, 6).data(SessionListModel::kSessionStateRole).toBool());
        selectSessions({1});
        clickSave();
        const QStringList stored
            = rows(db(), QStringLiteral("SELECT id,db,user,queries,elapsed,error FROM sessions"))
                  .value(0);
        QCOMPARE(stored,
                 (QStringList {idText(1), QStringLiteral("shop"), QStringLiteral("app"),
                               QStringLiteral("3"), QStringLiteral("00:01:02.345"),
                               QStringLiteral("no")}));
        QCOMPARE(rowsOfSession(db(), idText(1)), 2 + 2 * 3);
    }

    // A delete made while another program held the archive ran on the GUI thread's connection:
    // the window waited for the lock and then reported the delete as refused. The worker waits
    // for it instead, and the delete goes through once the lock is gone.
    void deleteWaitsForALockOffTheGuiThread()
    {
        capturedSession(QStringLiteral("a"), 1);
        capturedSession(QStringLiteral("b"), 1);
        selectSessions({1, 2});
        clickSave();
        ArchiveWidget* panel = openPanel();
        Connection other(archivePath());
        QSqlQuery lock(other.db);
        QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QSignalSpy done(archive(), &ArchiveController::changeDone);
        ModalDriver driver;
        expectRemoval(driver, false, 1);
        selectPanelIds(panel, {idText(1)});
        panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->click();
        TESSIVO_VERIFY_MODALS(driver);
        // Nothing was decided on this thread: the panel and the list wait for the archive.
        QCOMPARE(done.count(), 0);
        QCOMPARE(panelIds(panel), (QStringList {idText(2), idText(1)}));
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QVERIFY(reached(done, 1, kSaveWaitMs));
        QCOMPARE(panelIds(panel), QStringList {idText(2)});
        QCOMPARE(archivedIds(), QStringList {idText(2)});
        QCOMPARE(savedCell(1), QStringLiteral("No"));
        QCOMPARE(savedCell(2), QStringLiteral("Yes"));
    }

    void commentIsStoredAsTypedAndSurvives_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::newRow("quotes and comment marks")
            << QStringLiteral("it's \"x\"'); DELETE FROM sessions; --");
        QTest::newRow("non-ASCII") << QStringLiteral("медленный запрос ✓ 遅い");
    }
    void commentIsStoredAsTypedAndSurvives()
    {
        QFETCH(QString, comment);
        capturedSession(QStringLiteral("a"), 1);
        capturedSession(QStringLiteral("b"), 1);
        selectSessions({1, 2});
        clickSave();
        ArchiveWidget* panel = openPanel();
        savedTable(panel)->setCurrentCell(1, 0);
        ModalDriver driver;
        driver.expectDialog(languageEngine::text(f.le->archiveTexts, QStringLiteral("comment_btn")),
                            [&](QDialog* d) {
                                d->findChild<QTextEdit*>()->setPlainText(comment);
                                d->accept();
                            });
        change([&] { panel->findChild<QPushButton*>(QStringLiteral("commentBtn"))->click(); });
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(
            rows(db(), QStringLiteral("SELECT id,comment FROM sessions ORDER BY id")),
            (QList<QStringList> {{idText(1), comment}, {idText(2), QStringLiteral("<null>")}}));
        closeArchiveTab();
        panel = openPanel();
        QCOMPARE(savedTable(panel)->item(1, ArchiveWidget::kCommentColumn)->text(), comment);
        QCOMPARE(savedTable(panel)->item(0, ArchiveWidget::kCommentColumn)->text(), QString());
    }

    void deleteLeavesNoOrphansAndTheIdSavesAgain()
    {
        capturedSession(QStringLiteral("a"), 4);
        capturedSession(QStringLiteral("b"), 2);
        capturedSession(QStringLiteral("c"), 1);
        selectSessions({1, 2, 3});
        clickSave();
        ArchiveWidget* panel = openPanel();
        ModalDriver driver;
        expectRemoval(driver, false, 2);
        selectPanelIds(panel, {idText(1), idText(3)});
        change([&] { panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->click(); });
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(panelIds(panel), QStringList {idText(2)});
        QCOMPARE(archivedIds(), QStringList {idText(2)});
        for (int id : {1, 3})
            QCOMPARE(rowsOfSession(db(), idText(id)), 0);
        QCOMPARE(savedCell(1), QStringLiteral("No"));
        QCOMPARE(savedCell(2), QStringLiteral("Yes"));
        QCOMPARE(savedCell(3), QStringLiteral("No"));
        // Saved again under the same id without a key conflict.
        selectSessions({1});
        clickSave();
        QCOMPARE(archivedIds(), (QStringList {idText(1), idText(2)}));
        QCOMPARE(rowsOfSession(db(), idText(1)), 2 + 2 * 4);

        expectRemoval(driver, false, 2);
        selectPanelIds(panel, {idText(1), idText(2)});
        change([&] { panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->click(); });
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(savedTable(panel)->rowCount(), 0);
        QVERIFY(!panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->isEnabled());
    }

    void clearAllEmptiesTheArchive()
    {
        capturedSession(QStringLiteral("a"), 2);
        capturedSession(QStringLiteral("b"), 2);
        selectSessions({1, 2});
        clickSave();
        ArchiveWidget* panel = openPanel();
        ModalDriver driver;
        expectRemoval(driver, true, 2);
        change([&] { panel->findChild<QPushButton*>(QStringLiteral("clearSavedBtn"))->click(); });
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(savedTable(panel)->rowCount(), 0);
        for (const char* table : {"sessions", "queries", "session_metadata", "query_metadata"})
            QCOMPARE(
                count(db(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))),
                0);
        QCOMPARE(savedCell(1), QStringLiteral("No"));
        QCOMPARE(savedCell(2), QStringLiteral("No"));
        selectSessions({2});
        clickSave();
        QCOMPARE(archivedIds(), QStringList {idText(2)});
    }

    void refusingArchiveChangesNothing_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("locked by another connection") << false;
        QTest::newRow("opened read-only") << true;
    }
    void refusingArchiveChangesNothing()
    {
        QFETCH(bool, readOnly);
        // The window's writer gives up on the lock after its timeout.
        QVERIFY(startOver([](const QString&) { return true; }, kShortLockTimeouts));
        capturedSession(QStringLiteral("a"), 2);
        capturedSession(QStringLiteral("b"), 2);
        selectSessions({1});
        clickSave();
        ArchiveWidget* panel = openPanel();
        const QList<QStringList> before = rows(db(), QStringLiteral("SELECT * FROM sessions"));
        const QString path = archivePath();

        Connection other(path);
        QSqlQuery lock(other.db);
        std::optional<ReadOnlyArchive> readOnlyArchive;
        if (readOnly) {
            readOnlyArchive.emplace(path);
            QVERIFY(readOnlyArchive->ok);
        } else {
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        }
        // Each refusal names the archive once (and a save its session), and why.
        const QString file = QRegularExpression::escape(QDir::toNativeSeparators(path));
        const QString why = QRegularExpression::escape(qt_error_string(EACCES));
        const QRegularExpression refused(
            QStringLiteral("[^/]*%1[^/]*(locked|: %2|Unable)[^/]*").arg(file, why),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpression saveRefused(
            QStringLiteral("[^/]*%1[^/]*%2[^/]*(locked|: %3|Unable)[^/]*")
                .arg(idText(2), file, why),
            QRegularExpression::DotMatchesEverythingOption);
        const QString title = err("error_str");
        const QString comment = savedTable(panel)->item(0, ArchiveWidget::kCommentColumn)->text();

        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, title, saveRefused);
        selectSessions({2});
        clickSave();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(savedCell(2), QStringLiteral("No"));
        QCOMPARE(panelIds(panel), QStringList {idText(1)});

        driver.expectBox(QMessageBox::Critical, title, refused);
        savedTable(panel)->setCurrentCell(0, 0);
        // As the panel does on an accepted comment: the cell shows it before the archive answers.
        savedTable(panel)->item(0, ArchiveWidget::kCommentColumn)->setText(QStringLiteral("new"));
        change([&] { emit panel->clickComment(idText(1), QStringLiteral("new")); });
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(savedTable(panel)->item(0, ArchiveWidget::kCommentColumn)->text(), comment);

        expectRemoval(driver, false, 1);
        driver.expectBox(QMessageBox::Critical, title, refused);
        selectPanelIds(panel, {idText(1)});
        change([&] { panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->click(); });
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(panelIds(panel), QStringList {idText(1)});
        QCOMPARE(savedCell(1), QStringLiteral("Yes"));

        expectRemoval(driver, true, 1);
        driver.expectBox(QMessageBox::Critical, title, refused);
        change([&] { panel->findChild<QPushButton*>(QStringLiteral("clearSavedBtn"))->click(); });
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(panelIds(panel), QStringList {idText(1)});
        QCOMPARE(savedCell(1), QStringLiteral("Yes"));

        if (!readOnly)
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        readOnlyArchive.reset();
        QCOMPARE(rows(db(), QStringLiteral("SELECT * FROM sessions")), before);
        QCOMPARE(count(db(), QStringLiteral("SELECT COUNT(*) FROM queries")), 2);
    }

    void largeSaveKeepsTheEventLoopRunning()
    {
        capturedSession(QStringLiteral("a"), kLargeSession);
        selectSessions({1});
        int ticks = 0;
        ArchiveWidget* panel = nullptr;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            if (!archive()->isSaving())
                return;
            ++ticks;
            // The panel reads the archive while the worker writes into it.
            if (!panel)
                panel = openPanel();
        });
        timer.start(1);
        QSignalSpy saved(archive(), &ArchiveController::sessionsSaved);
        button("saveBtn")->click();
        // Nothing was written on this thread: the answer comes through the event loop.
        QCOMPARE(saved.count(), 0);
        QVERIFY(reached(saved, 1, kSaveWaitMs));
        timer.stop();
        QVERIFY(ticks >= 1);
        QVERIFY(panel);
        // Listed once, whether the panel was built before or after the worker committed.
        QCOMPARE(panelIds(panel), QStringList {idText(1)});
        QCOMPARE(savedCell(1), QStringLiteral("Yes"));
        QCOMPARE(rowsOfSession(db(), idText(1)), 2 + 2 * kLargeSession);
    }

    void refusedSaveChangesNothingAndCanBeRepeated()
    {
        capturedSession(QStringLiteral("a"), 3);
        capturedSession(QStringLiteral("b"), 2);
        ArchiveWidget* panel = openPanel();
        std::optional<ReadOnlyArchive> readOnlyArchive(std::in_place, archivePath());
        QVERIFY(readOnlyArchive->ok);
        // One box names the sessions and the archive (once), and the system's reason rather
        // than SQLite's "attempt to write a readonly database".
        const QString file = QDir::toNativeSeparators(archivePath());
        ModalDriver driver;
        driver.expectBox(
            QMessageBox::Critical, err("error_str"),
            err("archive_save_errors")
                .arg(idText(1) + QStringLiteral(", ") + idText(2), file, qt_error_string(EACCES)));
        selectSessions({1, 2});
        clickSave();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), QStringList());
        for (const char* table : {"sessions", "queries", "session_metadata", "query_metadata"})
            QCOMPARE(
                count(db(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))),
                0);
        QCOMPARE(panelIds(panel), QStringList());
        QCOMPARE(savedCell(1), QStringLiteral("No"));
        QCOMPARE(savedCell(2), QStringLiteral("No"));

        // Once the archive takes writes, the same selection saves: nothing was left waiting.
        readOnlyArchive.reset();
        clickSave();
        QCOMPARE(archivedIds(), (QStringList {idText(1), idText(2)}));
        QCOMPARE(panelIds(panel), (QStringList {idText(2), idText(1)}));
        QCOMPARE(savedCell(1), QStringLiteral("Yes"));
    }

    // Regression: saving sessions onto a full disk opened one box per session (the list holds up
    // to 100). One box names them all, with the reason. The disk stands full through a file-size
    // limit: no file of the archive may grow.
    void savesOntoAFullDiskAreToldInOneBox()
    {
        for (const char* name : {"a", "b", "c", "d"})
            capturedSession(QLatin1String(name), 3);
        QCOMPARE(archivedIds(), QStringList());
        const QString file = QDir::toNativeSeparators(archivePath());
        ModalDriver driver;
        driver.expectBox(
            QMessageBox::Critical, err("error_str"),
            QRegularExpression(
                QRegularExpression::escape(
                    err("archive_save_errors")
                        .arg(QStringList {idText(1), idText(2), idText(3), idText(4)}.join(
                                 QStringLiteral(", ")),
                             file, QString()))
                + QStringLiteral("[^\\n]+")));
        selectSessions({1, 2, 3, 4});
        {
            FileSizeLimit full(1);
            QVERIFY(full.ok);
            clickSave();
        }
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), QStringList());
        for (int id = 1; id <= 4; ++id)
            QCOMPARE(savedCell(id), QStringLiteral("No"));
    }

    void secondSaveWhileOneIsWritten()
    {
        capturedSession(QStringLiteral("a"), kPendingSession);
        capturedSession(QStringLiteral("b"), 2);
        ModalDriver driver;
        QSignalSpy saved(archive(), &ArchiveController::sessionsSaved);
        selectSessions({1});
        button("saveBtn")->click();
        // The first is still being written: it is not written twice, the other is queued.
        selectSessions({1, 2});
        button("saveBtn")->click();
        QVERIFY(reached(saved, 2, kSaveWaitMs));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), (QStringList {idText(1), idText(2)}));
        QCOMPARE(rowsOfSession(db(), idText(1)), 2 + 2 * kPendingSession);
        QCOMPARE(rowsOfSession(db(), idText(2)), 2 + 2 * 2);
        QCOMPARE(savedCell(1), QStringLiteral("Yes"));
        QCOMPARE(savedCell(2), QStringLiteral("Yes"));
    }

    void changesWaitForTheSaveBeforeThem_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("archived");
        QTest::newRow("delete") << QStringLiteral("delete") << QStringList {idText(2)};
        QTest::newRow("clear all") << QStringLiteral("clear") << QStringList {};
        QTest::newRow("comment") << QStringLiteral("comment") << QStringList {idText(1), idText(2)};
    }
    void changesWaitForTheSaveBeforeThem()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, archived);
        capturedSession(QStringLiteral("a"), 1);
        capturedSession(QStringLiteral("b"), kPendingSession);
        selectSessions({1});
        clickSave();
        ArchiveWidget* panel = openPanel();
        QSignalSpy saved(archive(), &ArchiveController::sessionsSaved);
        QSignalSpy done(archive(), &ArchiveController::changeDone);
        selectSessions({2});
        button("saveBtn")->click();
        // Made while the large session is being written; the archive takes it afterwards. Asked
        // as the panel asks once the user has confirmed it: the question's own event loop would
        // let the save go first.
        if (change == QLatin1String("delete")) {
            selectPanelIds(panel, {idText(1)});
            emit panel->clickDelete();
        } else if (change == QLatin1String("clear")) {
            emit panel->clickClearAll();
        } else {
            savedTable(panel)
                ->item(0, ArchiveWidget::kCommentColumn)
                ->setText(QStringLiteral("later"));
            emit panel->clickComment(idText(1), QStringLiteral("later"));
        }
        QVERIFY(reached(saved, 1, kSaveWaitMs));
        QVERIFY(reached(done, 1, kSaveWaitMs));
        QCOMPARE(archivedIds(), archived);
        QStringList listed = archived;
        std::reverse(listed.begin(), listed.end());
        QCOMPARE(panelIds(panel), listed);
        for (int id : {1, 2}) {
            QCOMPARE(savedCell(id),
                     archived.contains(idText(id)) ? QStringLiteral("Yes") : QStringLiteral("No"));
        }
        if (change == QLatin1String("comment")) {
            QCOMPARE(count(db(),
                           QStringLiteral("SELECT COUNT(*) FROM sessions WHERE id='%1' AND "
                                          "comment='later'")
                               .arg(idText(1))),
                     1);
        }
        QCOMPARE(rowsOfSession(db(), idText(1)), archived.contains(idText(1)) ? 2 + 2 : 0);
    }

    void closingWaitsForTheSaveUnderWay()
    {
        // Three slices: most of it is still to be copied when the window goes.
        const int statements = 3 * kSliceStatements;
        capturedSession(QStringLiteral("a"), statements);
        const QString path = archivePath();
        selectSessions({1});
        button("saveBtn")->click();
        f.window.reset();
        Connection archive(path);
        QVERIFY(archive.db.isOpen());
        QCOMPARE(rowsOfSession(archive.db, idText(1)), 2 + 2 * statements);
    }

    void compareFromTheSessionList()
    {
        capturedSession(QStringLiteral("a"), 2);
        capturedSession(QStringLiteral("b"), 3);
        capturedSession(QStringLiteral("c"), 1);
        selectSessions({1});
        QVERIFY(!button("btnCompareSessions")->isEnabled());
        selectSessions({3, 1});
        QVERIFY(button("btnCompareSessions")->isEnabled());
        ModalDriver driver;
        QStringList headers;
        int rowsShown = 0;
        driver.expectDialog(
            languageEngine::text(f.le->compareTexts, QStringLiteral("title_str")), [&](QDialog* d) {
                auto* t = d->findChild<QTableWidget*>(QStringLiteral("tableCompare"));
                for (int c = 1; c < t->columnCount(); ++c)
                    headers << t->horizontalHeaderItem(c)->text();
                rowsShown = t->rowCount();
                d->accept();
            });
        button("btnCompareSessions")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(headers.size(), 2);
        QVERIFY(headers.contains(idText(1)) && headers.contains(idText(3)));
        QCOMPARE(rowsShown, 2);
    }

    // Sessions that left the registry after they were selected are left out; the comparison
    // opens with those that remain, however few.
    void compareOpensWithTheSessionsThatRemain_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("compared");
        QTest::newRow("one remains") << QList<int> {1, 3} << QStringList {idText(3)};
        QTest::newRow("none remains") << QList<int> {1, 2} << QStringList();
    }

    void compareOpensWithTheSessionsThatRemain()
    {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, compared);
        capturedSession(QStringLiteral("a"), 2);
        capturedSession(QStringLiteral("b"), 3);
        // While profiling is off the list keeps its rows when the registry is cleared.
        f.window->onClickStartBtn();
        f.mngr->clearAllSessions();
        f.window->onClickStartBtn();
        capturedSession(QStringLiteral("c"), 1);
        QCOMPARE(sessions()->rowCount(), 3);
        selectSessions(selected);
        QVERIFY(button("btnCompareSessions")->isEnabled());
        ModalDriver driver;
        QStringList headers;
        driver.expectDialog(
            languageEngine::text(f.le->compareTexts, QStringLiteral("title_str")), [&](QDialog* d) {
                auto* t = d->findChild<QTableWidget*>(QStringLiteral("tableCompare"));
                for (int c = 1; c < t->columnCount(); ++c)
                    headers << t->horizontalHeaderItem(c)->text();
                d->accept();
            });
        button("btnCompareSessions")->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(headers, compared);
    }

    // A session with a tab is bold in the archive panel as in the session list, also when it
    // has no session-list row any more (a reopened saved session).
    void archivePanelRowFollowsTheHighlight()
    {
        capturedSession(QStringLiteral("a"), 1);
        capturedSession(QStringLiteral("b"), 1);
        selectSessions({1, 2});
        clickSave();
        QPointer<ArchiveWidget> panel = openPanel();
        const auto weights = [&panel](int id) { return rowWeights(panel, idText(id)); };
        const QList<int> bold(ArchiveWidget::kColumns, QFont::Bold);
        const QList<int> normal(ArchiveWidget::kColumns, QFont::Normal);

        f.window->setHighlightSession(1, true);
        QCOMPARE(weights(1), bold);
        QCOMPARE(weights(2), normal);
        QCOMPARE(sessions()->index(listRow(1), 4).data(Qt::FontRole).value<QFont>().weight(),
                 QFont::Bold);
        f.window->setHighlightSession(1, false);
        QCOMPARE(weights(1), normal);

        f.window->findChild<SessionListPage*>()->removeSession(1);
        QCOMPARE(listRow(1), -1);
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        auto* view = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(view);
        QCOMPARE(view->sessionId, 1u);
        QCOMPARE(weights(1), bold);
        // The panel closed with its close button and opened again while the tab stays: the row
        // comes in bold.
        clickTabClose(panel);
        QTRY_VERIFY(!panel);
        panel = openPanel();
        QVERIFY(panel);
        QCOMPARE(weights(1), bold);
        QCOMPARE(weights(2), normal);
        // Closing the tab (what its close button announces) takes the bold away.
        emit tabs()->tabClose(view);
        QCOMPARE(weights(1), normal);
        QCOMPARE(weights(2), normal);
    }

    // Regression: a session of this run reopened from the archive left its session-list row
    // normal, as if no tab showed it; its panel row went bold. Both rows follow the tab.
    void reopenedSessionOfThisRunBoldsItsListRow()
    {
        capturedSession(QStringLiteral("a"), 2);
        capturedSession(QStringLiteral("b"), 1);
        selectSessions({1});
        clickSave();
        QPointer<ArchiveWidget> panel = openPanel();
        QVERIFY(panel);
        const auto listWeight = [this](int id) {
            return sessions()->index(listRow(id), 4).data(Qt::FontRole).value<QFont>().weight();
        };
        QCOMPARE(listWeight(1), QFont::Normal);
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        QPointer<SessionWidget> reopened = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(reopened && reopened->sessionId == 1);
        QVERIFY(!reopened->shows(f.mngr->sessionById(1)));
        QCOMPARE(listWeight(1), QFont::Bold);
        QCOMPARE(listWeight(2), QFont::Normal);
        QCOMPARE(rowWeights(panel, idText(1)), QList<int>(ArchiveWidget::kColumns, QFont::Bold));
        clickTabClose(reopened);
        QCOMPARE(listWeight(1), QFont::Normal);
        QCOMPARE(rowWeights(panel, idText(1)), QList<int>(ArchiveWidget::kColumns, QFont::Normal));
    }

    // A saved session that cannot be read back gets no tab, and its rows do not show one.
    void failedReopenLeavesTheRowsUnmarked()
    {
        capturedSession(QStringLiteral("a"), 1);
        selectSessions({1});
        clickSave();
        ArchiveWidget* panel = openPanel();
        selectPanelIds(panel, {idText(1)});
        // Gone from the archive behind the panel's back.
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM sessions")));
        const int tabCount = tabs()->count();
        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, err("error_str"),
                         QRegularExpression(QStringLiteral(".*%1.*").arg(idText(1))));
        openSelected(panel);
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(tabs()->count(), tabCount);
        QCOMPARE(sessions()->index(listRow(1), 4).data(Qt::FontRole).value<QFont>().weight(),
                 QFont::Normal);
        const int row = panel->rowOfId(idText(1));
        QCOMPARE(savedTable(panel)->item(row, 0)->font().weight(), QFont::Normal);
    }

    void reopenedSessionEqualsTheCapturedOne()
    {
        // Copied for the worker over three passes of the event loop.
        capturedSession(QStringLiteral("a"), 2 * kSliceStatements + 1);
        selectSessions({1});
        clickSave();
        const SessionData* original = f.mngr->sessionById(1);
        ArchiveWidget* panel = openPanel();
        savedTable(panel)->setCurrentCell(0, 0);
        selectPanelIds(panel, {idText(1)});
        // The captured session has no tab: the archived copy opens in one of its own.
        const int before = tabs()->count();
        QSignalSpy opened(archive(), &ArchiveController::savedSessionsOpened);
        panel->findChild<QPushButton*>(QStringLiteral("openTabSavBtn"))->click();
        QVERIFY(reached(opened, 1));
        QCOMPARE(tabs()->count(), before + 1);
        auto* view = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(view);
        QCOMPARE(view->sessionId, 1u);
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(1));
        const SessionData* copy = f.mngr->archivedData().begin()->first;
        QCOMPARE(copy->queries.size(), original->queries.size());
        QCOMPARE(statementDifference(*original, *copy), QString());
        QCOMPARE(copy->duration, QTime(0, 1, 2, 345));
        QCOMPARE(copy->dbName, original->dbName);
        QCOMPARE(copy->totalRows, original->totalRows);
        QCOMPARE(copy->dbType, original->dbType);

        // Opened again: the tab is found, nothing is rebuilt.
        tabs()->setCurrentWidget(panel);
        emit savedTable(panel)->doubleClicked(savedTable(panel)->model()->index(0, 0));
        QCOMPARE(opened.count(), 2);
        QCOMPARE(tabs()->count(), before + 1);
        QCOMPARE(tabs()->currentWidget(), view);
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(1));

        // Closing the tab releases the rebuilt data.
        delete view;
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(0));
    }

    // "Open in SQL editor" on a reopened saved session ran a captured UPDATE again at once: it
    // now opens without running, and the editor tab says so.
    void reopenedSessionOpensAWriteWithoutRunningIt()
    {
        f.capture->open(QStringLiteral("w"), QStringLiteral("app"), QStringLiteral("shop"));
        CapturedStatement update;
        update.sql = QStringLiteral("UPDATE customers SET email=CONCAT(email,'x') WHERE id=3");
        f.capture->query(QStringLiteral("w"), update);
        f.capture->bye(QStringLiteral("w"));
        selectSessions({1});
        clickSave();
        ArchiveWidget* panel = openPanel();
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        auto* view = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(view);
        auto* rows = view->findChild<QTableView*>(QStringLiteral("tableQueries"));
        rows->selectionModel()->setCurrentIndex(rows->model()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect
                                                    | QItemSelectionModel::Rows);
        view->findChild<QPushButton*>(QStringLiteral("btnToSql"))->click();
        auto* editor = qobject_cast<SqlWidget*>(tabs()->currentWidget());
        QVERIFY(editor);
        auto* notice = editor->findChild<QLabel*>(QStringLiteral("sqlHeldNotice"));
        QVERIFY(notice && notice->isVisibleTo(editor));
        QVERIFY(notice->text().contains(QLatin1String("may change data")));
        QCOMPARE(editor->findChild<QTableWidget*>(QStringLiteral("tableLog"))->rowCount(), 0);
    }

    // Clearing the session list closed the reopened session's tab too: it is no session of the
    // list. Its tab and its data stay until the tab is closed.
    void clearingTheListKeepsReopenedSessionTabs()
    {
        capturedSession(QStringLiteral("a"), 3);
        selectSessions({1});
        clickSave();
        ArchiveWidget* panel = openPanel();
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        QPointer<SessionWidget> view = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(view);
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(1));
        button("clearSessionsBtn")->click();
        QCoreApplication::processEvents();
        QVERIFY(view);
        QVERIFY(!view->isGone());
        QVERIFY(tabs()->indexOf(view) >= 0);
        QVERIFY(tabs()->indexOf(panel) >= 0);
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(1));
        QCOMPARE(f.mngr->archivedData().begin()->first->queries.size(), std::size_t(3));
        delete view.data();
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(0));
    }

    // Another program held the archive locked at start-up: every save and read was refused until
    // a restart, even once the lock had gone. The next use tries again.
    void archiveLockedAtStartIsOpenedByTheNextUse()
    {
        const QRegularExpression locked(QStringLiteral(".*locked by another program.*"),
                                        QRegularExpression::DotMatchesEverythingOption);
        ModalDriver driver;
        for (int box = 0; box < 3; ++box)
            driver.expectBox(QMessageBox::Critical, err("error_str"), locked);
        // A session another run saved, numbered above this run's, in a file another program
        // holds locked while the window opens it.
        std::unique_ptr<Connection> other;
        QVERIFY(startOver(
            [&other](const QString& path) {
                if (!writeArchive(path, {idText(50)}))
                    return false;
                other = std::make_unique<Connection>(path);
                return QSqlQuery(other->db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
            },
            kShortLockTimeouts));
        QCOMPARE(driver.handledCount(), 1);
        QCOMPARE(archive()->state(), ArchiveState::Locked);
        capturedSession(QStringLiteral("a"), 2);

        selectSessions({1});
        clickSave();
        QCOMPARE(driver.handledCount(), 2);
        QCOMPARE(savedCell(1), QStringLiteral("No"));
        QCOMPARE(archive()->state(), ArchiveState::Locked);
        ArchiveWidget* panel = openPanel();
        QTRY_COMPARE(driver.handledCount(), 3);
        QCOMPARE(savedTable(panel)->rowCount(), 0);
        closeArchiveTab();

        QVERIFY(QSqlQuery(other->db).exec(QStringLiteral("ROLLBACK")));
        clickSave();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(driver.handledCount(), 3);
        QCOMPARE(archive()->state(), ArchiveState::Writable);
        QCOMPARE(savedCell(1), QStringLiteral("Yes"));
        QCOMPARE(archivedIds(), (QStringList {idText(1), idText(50)}));
        // Opened now: new sessions are numbered above what it holds.
        QCOMPARE(f.mngr->lastId(), SessionId(50));
        capturedSession(QStringLiteral("b"), 1);
        QCOMPARE(sessions()->index(listRow(51), 0).data().toString(), idText(51));
        panel = openPanel();
        QCOMPARE(panelIds(panel), (QStringList {idText(50), idText(1)}));
    }

    // Another program held the archive (sessions 1 to 5) locked at start-up, and a session was
    // captured meanwhile: it took id 1, an archived session's, and its save failed on SQLite's
    // "UNIQUE constraint failed", however often it was tried. It is saved under a free id, which
    // the user is told and the panel lists; the archived 0000001 stays the earlier run's own when
    // it is reopened and when it is deleted.
    void sessionCapturedWhileTheArchiveIsLockedIsSavedUnderAFreeId()
    {
        saveSessionCapturedDuringALock();
        if (QTest::currentTestFailed())
            return;
        ModalDriver driver;
        QCOMPARE(archive()->state(), ArchiveState::Writable);
        QCOMPARE(savedCell(1), QStringLiteral("Yes"));
        QCOMPARE(archivedIds(),
                 (QStringList {idText(1), idText(2), idText(3), idText(4), idText(5), idText(6)}));
        QCOMPARE(rowsOfSession(db(), idText(1)), 2 + 2 * 4);
        QCOMPARE(rowsOfSession(db(), idText(6)), 2 + 2 * 2);
        // Numbered above what the archive holds now.
        capturedSession(QStringLiteral("b"), 1);
        QVERIFY(listRow(7) >= 0);

        ArchiveWidget* panel = openPanel();
        QCOMPARE(panelIds(panel),
                 (QStringList {idText(6), idText(5), idText(4), idText(3), idText(2), idText(1)}));
        // This run's session 1 has a tab; the archived 0000001 is another session.
        selectSessions({1});
        button("openTabSBtn")->click();
        auto* captured = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(captured);
        QVERIFY(captured->shows(f.mngr->sessionById(1)));
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        auto* reopened = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(reopened);
        QVERIFY(reopened != captured);
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(1));
        QVERIFY(reopened->shows(f.mngr->archivedData().begin()->first));
        QCOMPARE(f.mngr->archivedData().begin()->first->queries.size(), std::size_t(4));

        // Deleting the earlier run's 0000001 leaves this run's session 1 saved; deleting its copy
        // does not.
        expectRemoval(driver, false, 1);
        selectPanelIds(panel, {idText(1)});
        change([&] { panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->click(); });
        QCOMPARE(savedCell(1), QStringLiteral("Yes"));
        expectRemoval(driver, false, 1);
        selectPanelIds(panel, {idText(6)});
        change([&] { panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->click(); });
        QCOMPARE(savedCell(1), QStringLiteral("No"));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), (QStringList {idText(2), idText(3), idText(4), idText(5)}));
    }

    // This run's session saved under a free id was looked up in the archive panel by its own id:
    // its tab made the earlier run's row of that id bold, and its own row stayed normal. The bold
    // follows the id each session was archived under; a saved session read back keeps its own.
    void panelBoldsTheRowTheSessionWasSavedUnder()
    {
        saveSessionCapturedDuringALock();
        if (QTest::currentTestFailed())
            return;
        const QList<int> bold(ArchiveWidget::kColumns, QFont::Bold);
        const QList<int> normal(ArchiveWidget::kColumns, QFont::Normal);
        QPointer<ArchiveWidget> panel = openPanel();
        QVERIFY(panel);
        QCOMPARE(rowWeights(panel, idText(6)), normal);
        QCOMPARE(rowWeights(panel, idText(1)), normal);

        selectSessions({1});
        button("openTabSBtn")->click();
        QPointer<SessionWidget> captured = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(captured && captured->shows(f.mngr->sessionById(1)));
        QCOMPARE(rowWeights(panel, idText(6)), bold);
        QCOMPARE(rowWeights(panel, idText(1)), normal);
        // Listed again while the tab stays: the rows come in so.
        clickTabClose(panel);
        QTRY_VERIFY(!panel);
        panel = openPanel();
        QVERIFY(panel);
        QCOMPARE(rowWeights(panel, idText(6)), bold);
        QCOMPARE(rowWeights(panel, idText(1)), normal);

        // The earlier run's 0000001 read back beside it.
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        QPointer<SessionWidget> reopened = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(reopened && reopened != captured);
        QCOMPARE(rowWeights(panel, idText(1)), bold);
        QCOMPARE(rowWeights(panel, idText(6)), bold);
        QCOMPARE(sessions()->index(listRow(1), 4).data(Qt::FontRole).value<QFont>().weight(),
                 QFont::Bold);
        clickTabClose(captured);
        QCOMPARE(rowWeights(panel, idText(6)), normal);
        QCOMPARE(rowWeights(panel, idText(1)), bold);
        clickTabClose(reopened);
        QCOMPARE(rowWeights(panel, idText(1)), normal);
        QCOMPARE(rowWeights(panel, idText(6)), normal);

        // The session's saved copy read back with the session's own tab closed.
        selectPanelIds(panel, {idText(6)});
        openSelected(panel);
        reopened = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(reopened && reopened->sessionId == 6);
        QCOMPARE(rowWeights(panel, idText(6)), bold);
        QCOMPARE(rowWeights(panel, idText(1)), normal);
        // Its list row is the one of the session it was saved from.
        QCOMPARE(sessions()->index(listRow(1), 4).data(Qt::FontRole).value<QFont>().weight(),
                 QFont::Bold);
        clickTabClose(reopened);
        QCOMPARE(sessions()->index(listRow(1), 4).data(Qt::FontRole).value<QFont>().weight(),
                 QFont::Normal);

        // The earlier run's 0000001 read back while this run's session 1 has no tab: the session
        // list's row 1 stays normal.
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        QCOMPARE(rowWeights(panel, idText(1)), bold);
        QCOMPARE(sessions()->index(listRow(1), 4).data(Qt::FontRole).value<QFont>().weight(),
                 QFont::Normal);
    }

    // A damaged archive is opened read-only: it lists and reopens its sessions, and takes no new
    // one (nothing reaches the worker).
    void damagedArchiveTakesNothing()
    {
        const QRegularExpression readOnly(QStringLiteral(".*read-only.*"),
                                          QRegularExpression::DotMatchesEverythingOption);
        ModalDriver driver;
        driver.expectBox(QMessageBox::Warning, err("error_str"),
                         QRegularExpression(QStringLiteral(".*damaged.*"),
                                            QRegularExpression::DotMatchesEverythingOption));
        driver.expectBox(QMessageBox::Critical, err("error_str"), readOnly);
        QString file;
        QVERIFY(startOver([&file](const QString& path) {
            file = path;
            return writeArchive(path, {idText(1)}, 2) && damageArchive(path);
        }));
        const QByteArray before = fileBytes(file);
        // The integrity check answers on a thread of its own.
        QTRY_COMPARE_WITH_TIMEOUT(driver.handledCount(), 1, kSaveWaitMs);
        QCOMPARE(archive()->state(), ArchiveState::ReadOnly);
        capturedSession(QStringLiteral("a"), 2);

        selectSessions({2});
        clickSave();
        QCOMPARE(driver.handledCount(), 2);
        QCOMPARE(savedCell(2), QStringLiteral("No"));
        QVERIFY(!archive()->isSaving());
        ArchiveWidget* panel = openPanel();
        QCOMPARE(panelIds(panel), QStringList {idText(1)});
        QCOMPARE(driver.handledCount(), 2);
        expectRemoval(driver, false, 1);
        driver.expectBox(QMessageBox::Critical, err("error_str"), readOnly);
        selectPanelIds(panel, {idText(1)});
        change([&] { panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->click(); });
        QCOMPARE(driver.handledCount(), 4);
        QCOMPARE(panelIds(panel), QStringList {idText(1)});
        QCOMPARE(archivedIds(), QStringList {idText(1)});
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        auto* view = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(view);
        QCOMPARE(view->sessionId, 1u);
        QCOMPARE(f.mngr->archivedData().begin()->first->queries.size(), std::size_t(2));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(driver.handledCount(), 4);
        QCOMPARE(fileBytes(file), before);
    }

    void reopeningTwiceWhileReadingOpensOneTab()
    {
        capturedSession(QStringLiteral("a"), kPendingSession);
        selectSessions({1});
        clickSave();
        ArchiveWidget* panel = openPanel();
        selectPanelIds(panel, {idText(1)});
        const int before = tabs()->count();
        QSignalSpy opened(archive(), &ArchiveController::savedSessionsOpened);
        emit panel->clickOpenTab();
        // Read on the worker: nothing is shown before the event loop runs again.
        QCOMPARE(opened.count(), 0);
        QCOMPARE(tabs()->count(), before);
        emit panel->clickOpenTab();
        QVERIFY(reached(opened, 2, kSaveWaitMs));
        QCOMPARE(tabs()->count(), before + 1);
        auto* view = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(view);
        QCOMPARE(view->sessionId, 1u);
        QCOMPARE(f.mngr->archivedData().size(), std::size_t(1));
        QCOMPARE(f.mngr->archivedData().begin()->first->queries.size(),
                 std::size_t(kPendingSession));
    }

    // A save being committed held the archive's exclusive lock, and the panel, which reads on the
    // GUI thread, waited for it and then listed nothing; comparing archived sessions failed the
    // same way. A writer holding the lock keeps neither waiting now.
    void panelAndCompareReadPastAWriter()
    {
        capturedSession(QStringLiteral("a"), 2);
        capturedSession(QStringLiteral("b"), 3);
        selectSessions({1, 2});
        clickSave();
        // A read that waited for the lock would give up on it and list nothing.
        std::unique_ptr<Connection> writer = holdWriteLock();
        QVERIFY(writer);

        ArchiveWidget* panel = openPanel();
        QCOMPARE(panelIds(panel), (QStringList {idText(2), idText(1)}));
        selectPanelIds(panel, {idText(1), idText(2)});
        ModalDriver driver;
        QStringList headers;
        int positions = 0;
        driver.expectDialog(
            languageEngine::text(f.le->compareTexts, QStringLiteral("title_str")), [&](QDialog* d) {
                auto* t = d->findChild<QTableWidget*>(QStringLiteral("tableCompare"));
                for (int c = 1; c < t->columnCount(); ++c)
                    headers << t->horizontalHeaderItem(c)->text();
                positions = t->rowCount();
                d->accept();
            });
        panel->findChild<QPushButton*>(QStringLiteral("btnCompareSaved"))->click();
        TESSIVO_WAIT_MODALS(driver, kBesideTheLockMs);
        QCOMPARE(headers.size(), 2);
        QCOMPARE(positions, 3);
    }

    // Reading a saved session back for its tab queued behind the saves asked for before it: a
    // save waiting for another program's lock held the tab back until it was written. The read
    // runs beside the writer now, and the save still lands once the lock has gone.
    void reopenAnswersWhileASaveWaits()
    {
        capturedSession(QStringLiteral("a"), 2);
        capturedSession(QStringLiteral("b"), 2);
        selectSessions({1});
        clickSave();
        ArchiveWidget* panel = openPanel();
        // A save that gave up on the lock would be reported: no box is expected.
        ModalDriver driver;
        std::unique_ptr<Connection> writer = holdWriteLock();
        QVERIFY(writer);
        QSignalSpy saved(archive(), &ArchiveController::sessionsSaved);
        selectSessions({2});
        button("saveBtn")->click();
        QVERIFY(archive()->isSaving(2));

        const int before = tabs()->count();
        selectPanelIds(panel, {idText(1)});
        QSignalSpy opened(archive(), &ArchiveController::savedSessionsOpened);
        emit panel->clickOpenTab();
        QVERIFY(reached(opened, 1, kBesideTheLockMs));
        QCOMPARE(tabs()->count(), before + 1);
        auto* view = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(view);
        QCOMPARE(view->sessionId, 1u);
        QCOMPARE(saved.count(), 0);
        QVERIFY(archive()->isSaving(2));

        writer.reset();
        QVERIFY(reached(saved, 1, kSaveWaitMs));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(archivedIds(), (QStringList {idText(1), idText(2)}));
        QCOMPARE(savedCell(2), QStringLiteral("Yes"));
    }

    // With reads beside the writer, a session whose delete was asked for but not yet written
    // would open in a tab. A read of a session being deleted waits for the delete and finds it
    // gone, as the user asked; other sessions open meanwhile.
    void reopenAfterADeleteFindsTheSessionGone()
    {
        capturedSession(QStringLiteral("a"), 2);
        capturedSession(QStringLiteral("b"), 2);
        selectSessions({1, 2});
        clickSave();
        ArchiveWidget* panel = openPanel();
        std::unique_ptr<Connection> writer = holdWriteLock();
        QVERIFY(writer);
        QSignalSpy done(archive(), &ArchiveController::changeDone);
        ModalDriver driver;
        expectRemoval(driver, false, 1);
        selectPanelIds(panel, {idText(1)});
        panel->findChild<QPushButton*>(QStringLiteral("deleteBtn"))->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(done.count(), 0);

        const int before = tabs()->count();
        QSignalSpy opened(archive(), &ArchiveController::savedSessionsOpened);
        selectPanelIds(panel, {idText(2)});
        emit panel->clickOpenTab();
        QVERIFY(reached(opened, 1, kBesideTheLockMs));
        QCOMPARE(tabs()->count(), before + 1);
        QVERIFY(f.window->sessionTabIndex(2) >= 0);
        QCOMPARE(done.count(), 0);

        // Still listed until the archive has taken the delete.
        driver.expectBox(QMessageBox::Critical, err("error_str"),
                         QRegularExpression(QStringLiteral(".*%1.*").arg(idText(1))));
        selectPanelIds(panel, {idText(1)});
        emit panel->clickOpenTab();
        writer.reset();
        QVERIFY(reached(done, 1, kSaveWaitMs));
        QVERIFY(reached(opened, 2, kSaveWaitMs));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(tabs()->count(), before + 1);
        QVERIFY(f.window->sessionTabIndex(1) < 0);
        QCOMPARE(archivedIds(), QStringList {idText(2)});
    }

    // While the program writes into it, the archive is in WAL mode with its -wal and -shm files
    // beside it, as private as the archive. Closing the window puts it back into rollback mode,
    // so that the file alone is the archive again; a file another program still has open stays
    // in WAL mode, without a word, and opens.
    void closingLeavesTheArchiveInRollbackMode_data()
    {
        QTest::addColumn<bool>("heldOpen");
        QTest::newRow("closed by the program alone") << false;
        QTest::newRow("held open by another program") << true;
    }
    void closingLeavesTheArchiveInRollbackMode()
    {
        QFETCH(bool, heldOpen);
        capturedSession(QStringLiteral("a"), 3);
        selectSessions({1});
        clickSave();
        const QString path = archivePath();
        QCOMPARE(journalVersion(path), 2);
        // Read back on the reader's connection, which closing stops too.
        ArchiveWidget* panel = openPanel();
        selectPanelIds(panel, {idText(1)});
        openSelected(panel);
        QVERIFY(f.window->sessionTabIndex(1) >= 0);
        for (const QString& suffix : kWalFiles) {
            QVERIFY2(QFileInfo::exists(path + suffix), qPrintable(suffix));
            QVERIFY2(isOwnerOnly(path + suffix), qPrintable(suffix));
        }
        std::unique_ptr<Connection> other;
        if (heldOpen) {
            other = std::make_unique<Connection>(path);
            QCOMPARE(count(other->db, QStringLiteral("SELECT COUNT(*) FROM queries")), 3);
        }

        archiveReader.reset();
        f.window.reset();
        QCOMPARE(journalVersion(path), heldOpen ? 2 : 1);
        if (!heldOpen) {
            for (const QString& suffix : kWalFiles)
                QVERIFY2(!QFileInfo::exists(path + suffix), qPrintable(suffix));
        }
        other.reset();
        Connection after(path, QStringLiteral("QSQLITE_OPEN_READONLY"));
        QCOMPARE(count(after.db, QStringLiteral("SELECT COUNT(*) FROM queries")), 3);
    }

    // Another program holding the archive locked kept the window waiting: it appeared 5 s late
    // (the start-up opened the file on the GUI thread), and the archive tab and "Compare" waited
    // as long for their reads. The window's thread never touches the file now: it goes on while
    // the lock is held, and what it asked for arrives once the lock has gone.
    void windowNeverWaitsForALockedArchive_data()
    {
        QTest::addColumn<QString>("use");
        QTest::newRow("start-up") << QStringLiteral("start");
        QTest::newRow("archive tab") << QStringLiteral("panel");
        QTest::newRow("compare") << QStringLiteral("compare");
    }
    void windowNeverWaitsForALockedArchive()
    {
        QFETCH(QString, use);
        // An archive in rollback mode, as another run of the program leaves it: there a lock of
        // another program keeps every reader out.
        std::unique_ptr<Connection> other;
        const auto lock = [&other](const QString& path) {
            other = std::make_unique<Connection>(path);
            return QSqlQuery(other->db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
        };
        const bool atStart = use == QLatin1String("start");
        // Nothing gives up on the lock while the test holds it: no box may come.
        const ArchiveTimeouts patient {kBesideTheLockMs, kBesideTheLockMs};
        archiveReader.reset();
        f.reset();
        f.archiveTimeouts = patient;
        bool prepared = false;
        QVERIFY(f.build([&](Settings& settings) {
            const QString path = settings.dataDir + kArchiveFileName;
            prepared = writeArchive(path, {idText(1), idText(2)}, 2) && (!atStart || lock(path));
        }));
        QVERIFY(prepared);
        ModalDriver driver;
        f.window->show();
        if (atStart) {
            QVERIFY(archive()->isOpening());
        } else {
            QTRY_VERIFY(!archive()->isOpening());
            QVERIFY(lock(archivePath()));
        }
        ArchiveWidget* panel = nullptr;
        QStringList headers;
        if (use != QLatin1String("start")) {
            button("btnArhive")->click();
            panel = archive()->panel();
            QVERIFY(panel);
            QCOMPARE(tabs()->currentWidget(), panel);
        }
        if (use == QLatin1String("compare")) {
            // Rows as the archive panel holds them, selected before the lock came.
            panel->setRows({});
            panel->addSavedRow(ArchivedSessionFields::fromRow({idText(1)}), 0);
            panel->addSavedRow(ArchivedSessionFields::fromRow({idText(2)}), 0);
            selectPanelIds(panel, {idText(1), idText(2)});
            driver.expectDialog(
                languageEngine::text(f.le->compareTexts, QStringLiteral("title_str")),
                [&](QDialog* d) {
                    auto* t = d->findChild<QTableWidget*>(QStringLiteral("tableCompare"));
                    for (int c = 1; c < t->columnCount(); ++c)
                        headers << t->horizontalHeaderItem(c)->text();
                    d->accept();
                });
            panel->findChild<QPushButton*>(QStringLiteral("btnCompareSaved"))->click();
        }
        // The window's loop runs while the lock is held; nothing is shown that needed the file.
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
        tick.start(1);
        QTRY_VERIFY(ticks >= 20);
        tick.stop();
        QCOMPARE(driver.handledCount(), 0);
        if (atStart)
            QVERIFY(archive()->isOpening());
        else if (use == QLatin1String("panel"))
            QVERIFY(panel->isFilling());
        QVERIFY(headers.isEmpty());

        QVERIFY(QSqlQuery(other->db).exec(QStringLiteral("ROLLBACK")));
        other.reset();
        if (use == QLatin1String("compare")) {
            TESSIVO_WAIT_MODALS(driver, kBesideTheLockMs);
            headers.sort();
            QCOMPARE(headers, (QStringList {idText(1), idText(2)}));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!archive()->isOpening(), kBesideTheLockMs);
        QVERIFY(archive()->state() != ArchiveState::Locked);
        if (!panel)
            panel = openPanel();
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isFilling(), kBesideTheLockMs);
        QCOMPARE(panelIds(panel), (QStringList {idText(2), idText(1)}));
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(driver.handledCount(), 0);
    }

    // The archive panel listed nothing, without a word, when the archive's sessions table could
    // not be read (a damaged page), while the start-up warning said the sessions could still be
    // listed. The panel now says so, naming the file and SQLite's reason.
    void unreadableSessionsTableIsTold()
    {
        QString file;
        ModalDriver driver;
        driver.expectBox(QMessageBox::Warning, err("error_str"),
                         QRegularExpression(QStringLiteral(".*damaged.*"),
                                            QRegularExpression::DotMatchesEverythingOption));
        QVERIFY(startOver([&file](const QString& path) {
            file = path;
            return writeArchive(path, {idText(1)}, 2)
                && damageTable(path, QStringLiteral("sessions"));
        }));
        QTRY_COMPARE_WITH_TIMEOUT(driver.handledCount(), 1, kSaveWaitMs);
        QCOMPARE(archive()->state(), ArchiveState::ReadOnly);
        driver.expectBox(
            QMessageBox::Critical, err("error_str"),
            QRegularExpression(
                QRegularExpression::escape(
                    err("archive_list_error").arg(QDir::toNativeSeparators(file), QString()))
                + QStringLiteral(".+")));
        ArchiveWidget* panel = openPanel();
        QVERIFY(panel);
        TESSIVO_WAIT_MODALS(driver, kSaveWaitMs);
        QCOMPARE(savedTable(panel)->rowCount(), 0);
    }

    void reopeningStopsAtATabAlreadyOpen()
    {
        for (const char* name : {"a", "b", "c"})
            capturedSession(QLatin1String(name), 1);
        selectSessions({1, 2, 3});
        clickSave();
        ArchiveWidget* panel = openPanel();
        selectPanelIds(panel, {idText(2)});
        openSelected(panel);
        auto* second = qobject_cast<SessionWidget*>(tabs()->currentWidget());
        QVERIFY(second);
        const int tabCount = tabs()->count();
        selectPanelIds(panel, {idText(1), idText(2), idText(3)});
        openSelected(panel);
        // The first opened, the second brought forward, the third left alone.
        QCOMPARE(tabs()->count(), tabCount + 1);
        QCOMPARE(tabs()->currentWidget(), second);
        QVERIFY(f.window->sessionTabIndex(1) >= 0);
        QVERIFY(f.window->sessionTabIndex(3) < 0);
    }
};

QTEST_MAIN(tst_MainWindowArchive)
#include "tst_mainwindowarchive.moc"
