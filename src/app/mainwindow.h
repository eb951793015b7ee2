#pragma once

#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/archivesavequeue.h"
#include "app/totalsgrowth.h"
#include "services/appservices.h"
#include "services/memorywatch.h"
#include "sessions/archiveworker.h"
#include "sessions/monitorsnapshot.h"
#include "sessions/sessiondata.h"
#include "sqleditor/editorcommand.h"

class ArchiveController;
class BackgroundSortProxy;
class FlowPage;
class SessionWidget;
class DatabaseMonitorPage;
class PlotterMoved;
class QClipboard;
class QCloseEvent;

class QStackedWidget;
class QThread;
class QSortFilterProxyModel;
class QTableView;
class QTableWidget;
class TableButtonDelegate;
class TableQueryDelegate;
class languageEngine;
class MemoryNotice;
class MemoryWatch;
class MngrSessions;
struct WindowTexts;
class NoticeBar;
class ProfilerStartWidget;
class SessionListPage;
class Settings;
class StyleEngine;
class Ui_MainWindow;
class StatementHighlighter;
class VersionCheck;
class WorkerThreads;

// The program's one top-level window: the sidebar, the fixed tabs (profiler, flow, sessions, a
// spacer and the hidden database monitor) and the tool tabs opened after them. It is wiring: each
// page is its own class. It keeps the program's services that main() hands in (it owns none of
// them) and passes them on to the pages and views it builds; nothing reaches them through it.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    // The fixed tabs of tabWidget; tool tabs follow kDatabaseMonitorTab.
    static constexpr int kProfilerTab = 0;
    static constexpr int kSpacerTab = 3;
    // The profiler, flow and session list tabs, kept in a strip that never scrolls.
    static constexpr int kPinnedTabs = 3;
    static constexpr int kDatabaseMonitorTab = 4;

    // The services main() made, every one of them given (the session registry may be null: the
    // window then shows no captured sessions). The session archive's connections wait for
    // another program's locks as long as `archiveTimeouts` says, and a save is copied out of the
    // registry `archiveCopySlice` statements per pass of the event loop.
    explicit MainWindow(const AppServices& services, QWidget* parent = nullptr,
                        ArchiveTimeouts archiveTimeouts = {},
                        qsizetype archiveCopySlice = kArchiveCopySlice);
    ~MainWindow() override;

    // One line of highlighted rich text for a table cell; the text itself is unchanged.
    [[nodiscard]] QString toHighlightText(const QString& text) const;

    // Keeps the window within the primary screen's available height and centres it there.
    void moveToCenter();
    // Runs the connection-profiles dialog; true when the user accepted it.
    bool showConnectionsDialog();
    // Pushes the profiling state to the start page and shows the start page until statements
    // arrive, the statistics page afterwards.
    void updateProfilerStart();

    // The session archive: saving, changing and reading saved sessions.
    [[nodiscard]] ArchiveController* archive() const;
    // The live flow page of the Flow tab.
    [[nodiscard]] FlowPage* flow() const { return flowPage; }

signals:
    void startBtnPress();
    void stopBtnPress();
    void changedProfileSettings();

public slots:
    // Asks whether a newer version exists (VersionCheck); response marks a check the user asked
    // for, whose "no newer version" answer is shown too.
    void checkUpdates(bool response = true);
    // A new numbered SQL editor tab with query as its text; command executes or explains it
    // once the tab knows its databases, in dbName when that is not empty, unless doing so may
    // change data (SqlWidget::runCaptured): the query comes from a capture, not from the user.
    void addSqlTab(QString query = QString(), EditorCommand command = EditorCommand::None,
                   QString dbName = QString());
    void onClickStartBtn();
    // The proxy could not open its listeners: the error is shown and profiling returns to stopped.
    void onProxyStartFailed(const QString& error);
    // The proxy ran out of descriptors (limit: its open-files limit): a notice says that new
    // connections wait and what to do.
    void onOpenFilesExhausted(qulonglong limit);
    void onClickSettingsBtn();
    void on_profilesBtn_clicked();
    void settingsUpdate();
    void onServerStateChanged(bool state);
    void onDatabaseStateChanged(bool state, QString error);
    // Activity and statistics from the proxy; dropped while profiling is off.
    void updateProfilerActivity(const StatementRates& rates);
    void monitorStatisticsUpdate(const MonitorSnapshot& statistics);

private slots:
    void onClickHelpBtn();
    void changeLanguage();
    void deleteTabSql();
    void updateProfilerGraphs();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The services as one record, for the pages and views the window builds.
    [[nodiscard]] const AppServices& services() const { return appServices; }
    void showDatabaseMonitor();
    void openIndexAnalyzer();
    int sqlTabCounter = 0;
    void updateSidebarChecks();
    void createGraphics();
    // One point per statistics card of the profiler tab: the live sessions, and the statement
    // totals' growth since the last tick.
    void addProfilerPoints(double live, double queries, double receivedKb, double sentKb);
    void createProfilerStart();
    void configurePostgresMonitor();

    // The sidebar and every page; built from the form in the constructor.
    void createForm();
    // The notices above the tabs: memory running short, descriptors used up.
    void createNotices();
    // The memory notice's text for reading, in the current language.
    void connectSidebar();

    AppServices appServices;
    std::unique_ptr<Ui_MainWindow> ui;
    // Ticks the profiler's statistics cards once a second.
    QTimer* graphTimer = nullptr;
    // Asked at start-up and from the about box.
    VersionCheck* versionCheck = nullptr;

    QStringList startBtnTexts;
    QStringList serverStateTexts;
    QString noDataText;
    TotalsGrowth totalsGrowth;

    // Profiling as far as the window knows; only onClickStartBtn changes it.
    bool capturing = false;
    bool serverRunning = false;
    bool serverStarting = false;
    quint16 listenPort = 0;
    bool historyCleared = false;
    bool profilerHasData = false;
    QString captureNotice;
    // True while the settings dialog's start/stop pair runs: a failed start then reports back
    // into a stopped window, which must stay stopped rather than start a second attempt.
    bool proxyRestartPending = false;

    NoticeBar* memoryNotice = nullptr;
    MemoryNotice* memoryNoticeTexts = nullptr; // what memoryNotice says; null without a watch
    NoticeBar* openFilesNotice = nullptr;
    qulonglong openFilesLimit = 0;

    FlowPage* flowPage = nullptr;
    // Built by the table set-up; absent until then, and every user checks.
    SessionListPage* sessionPage = nullptr;
    QPointer<ProfilerStartWidget> startPage;
    QStackedWidget* profilerStack = nullptr;
    QWidget* profilerStatsPage = nullptr;

    // The profiler tab's activity graph, and the database monitor tab with its own graph and bars.
    PlotterMoved* profilerActivityGraph = nullptr;
    DatabaseMonitorPage* monitorPage = nullptr;

    // ---- Tables (mainwindowtables.cpp); the live flow and the session list are pages of their
    // own, the window shows their sessions' tabs ----
public:
    // Bold or normal font on the session's rows of the session list and the archive panel;
    // `readBack` for a session read back from the archive.
    void setHighlightSession(unsigned long id, bool bold, bool readBack = false);
    // Closes the tabs of the captured sessions a clear of the session list dropped.
    void deleteTabsSessions();
    // The tab showing the session (a view whose data is gone does not count), or -1.
    [[nodiscard]] int sessionTabIndex(unsigned long id) const;
    // The view shows a session read back from the archive, not one of this run.
    [[nodiscard]] bool showsReadBack(const SessionWidget* view) const;
    // Adds a session view as a closable tab in its session's colour; its index.
    int addSessionTab(SessionWidget* view);

public slots:
    void copyToClipboard(QString text);

private slots:
    // The flow page counted statements: the profiler's start page gives way to the statistics.
    void onStatementsCounted(unsigned long id, qsizetype count, bool failed);
    // The profiler's statement totals as the flow page counted them.
    void showFlowTotals();
    // Shows statement `statement` of session id in the session's tab, opened when it has none.
    void openSessionStatement(unsigned long id, int statement);
    void onTopUpdating();
    void onTopUpdated();
    // A double click on a row of a statement TOP runs its statement in a new SQL editor tab.
    void on_tableTopQueries_doubleClicked(const QModelIndex& index);
    void on_tableTopQueriesDb_doubleClicked(const QModelIndex& index);

private:
    void createTables();
    // Headers and state texts of the tables in the current language.
    void retranslateTables();
    // Titles and tooltips of the tabs in the language of `texts`; editor and session tabs keep
    // their titles.
    void retranslateTabs(const WindowTexts& texts);
    // While profiling, the registry's session signals reach the flow and the session list.
    void followRegistry(bool follow);
    void refreshTopBarMax();
    // Runs the statement of a statement-TOP row in a new SQL editor tab, in the row's database.
    void openTopStatement(const QTableView* view, const QModelIndex& index);
    // Session tabs and the session list's wiring (mainwindowtabs.cpp).
    void createSessionList();
    // A view of the session wired to the window and the registry's live statements.
    [[nodiscard]] SessionWidget* createSessionView(SessionData* data);
    // Brings the session's tab forward, or opens one for it; the view shown, null when the
    // registry has no such session.
    SessionWidget* showSessionTab(SessionId id);
    void onTabClose(QWidget* page);
    void onSessionAdded(SessionId id);
    void onSessionClosed(SessionId id);
    void onSessionRemoved(SessionId id);
    // A session whose capture cannot go on is what the start page tells about, until statements
    // arrive.
    void noteCaptureStatus(SessionId id);
    void onSessionsCleared();

    BackgroundSortProxy* topProxy = nullptr;
    TableQueryDelegate* queryDelegate = nullptr;
    TableButtonDelegate* topCountDelegate = nullptr;
    bool followingRegistry = false;

    // ---- Saved sessions (mainwindowarchive.cpp) ----
private slots:
    void on_btnArhive_clicked();

private:
    // Builds the archive controller and wires it to the session tabs.
    void createArchive();
    void openArchivedSessionTab(std::unique_ptr<SessionData> rebuilt);

    const ArchiveTimeouts archiveTimeouts;
    const qsizetype archiveCopySlice;
    std::unique_ptr<ArchiveController> archiveController;
};
