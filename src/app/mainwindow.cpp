#include "app/mainwindow.h"

#include "app/archivecontroller.h"
#include "app/capturenotice.h"
#include "app/databasemonitorpage.h"
#include "app/flowpage.h"
#include "app/graphstatistics.h"
#include "app/memorynotice.h"
#include "app/noticebar.h"
#include "app/plottermoved.h"
#include "app/profilerstartwidget.h"
#include "app/profilerwatermark.h"
#include "app/sessionlistpage.h"
#include "app/sidebar.h"
#include "app/versioncheck.h"
#include "capture/session.h"
#include "capture/threadhandover.h"
#include "indexes/indexanalyzerpage.h"
#include "look/appicons.h"
#include "look/displayunits.h"
#include "look/styleengine.h"
#include "proxy/monitortables.h"
#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "sessions/sessionarchive.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/sessionwidget.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "settings/windowtexts.h"
#include "settingsui/profilesdialog.h"
#include "settingsui/settingsdialog.h"
#include "sqleditor/sqlwidget.h"
#include "sqleditor/statementhighlighter.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>

#include <algorithm>

MainWindow::MainWindow(const AppServices& services, QWidget* parent,
                       ArchiveTimeouts archiveTimeouts, qsizetype archiveCopySlice)
    : QWidget(parent), appServices(services), ui(std::make_unique<Ui_MainWindow>()),
      graphTimer(new QTimer(this)), versionCheck(new VersionCheck(services.le, this)),
      archiveTimeouts(archiveTimeouts), archiveCopySlice(archiveCopySlice)
{
    // Every table highlights through the one highlighter, and the views' threads are left to the
    // one registry that shut-down waits for.
    Q_ASSERT(appServices.le && appServices.se && appServices.settings);
    Q_ASSERT(appServices.highlighter && appServices.workers);
    noDataText = QStringLiteral("None");
    graphTimer->setObjectName(QStringLiteral("graphTimer"));
    graphTimer->setInterval(1000);

    createForm();
    createNotices();
    // The registry's TOP and monitor statements are highlighted as the window highlights its own,
    // until the window goes.
    if (appServices.mngr)
        appServices.mngr->setHighlighter(
            [this](const QString& sql) { return toHighlightText(sql); });

    startBtnTexts = {QStringLiteral("Start"), QStringLiteral("Stop")};
    serverStateTexts = {QStringLiteral("Running"), QStringLiteral("Stopped")};

    connect(appServices.le, &languageEngine::languageChange, this, &MainWindow::changeLanguage);
    connect(this, &MainWindow::changedProfileSettings, this, &MainWindow::settingsUpdate);
    connectSidebar();

    createArchive();
    createSessionList();
    createGraphics();
    createTables();
    createProfilerStart();
    flowPage = new FlowPage(appServices, ui->tab_10);
    ui->flowTabLayout->addWidget(flowPage);
    connect(flowPage, &FlowPage::statementsCounted, this, &MainWindow::onStatementsCounted);
    connect(flowPage, &FlowPage::flowShown, this, &MainWindow::showFlowTotals);
    connect(flowPage, &FlowPage::sessionStatementRequested, this,
            &MainWindow::openSessionStatement);
    connect(flowPage, &FlowPage::sqlTabRequested, this, &MainWindow::addSqlTab);

    settingsUpdate();
    changeLanguage();
    moveToCenter();
    archiveController->open();

    connect(graphTimer, &QTimer::timeout, this, &MainWindow::updateProfilerGraphs);
    graphTimer->start();
}

// The form with the window's own look: frameless boxes and panes, the themed icons and the fixed
// tabs.
void MainWindow::createForm()
{
    ui->setupUi(this);
    // The form's graph cards draw with the theme's colours.
    for (GraphStatistics* graph : findChildren<GraphStatistics*>())
        graph->setStyleEngine(appServices.se);

    // Frameless group boxes and tab panes.
    for (QGroupBox* box : {ui->groupBox, ui->groupBox_2}) {
        box->setStyleSheet(QStringLiteral("QGroupBox { border: none; }"));
        box->layout()->setContentsMargins(0, 0, 0, 0);
    }
    for (QGroupBox* box : {ui->groupTopDb, ui->groupTop}) {
        box->setStyleSheet(QStringLiteral("QGroupBox { border: none; margin-top: %1px; }"
                                          "QGroupBox::title { subcontrol-origin: margin; left: 0; "
                                          "padding: 0; }")
                               .arg(box->fontMetrics().height() + 6));
        box->layout()->setContentsMargins(0, 0, 0, 0);
    }
    for (QTabWidget* tabs : {ui->tabsTopDb, ui->tabsTop}) {
        tabs->setStyleSheet(QStringLiteral("QTabWidget::pane { border: none; }"));
        for (int i = 0; i < tabs->count(); ++i) {
            if (QLayout* layout = tabs->widget(i)->layout())
                layout->setContentsMargins(0, 0, 0, 0);
        }
    }

    AppIcons::apply(this);
    ui->lbDbHost_2->setPixmap(
        QIcon(QStringLiteral(":/images/vindle.svg"))
            .pixmap(QSize(16, 16), ui->lbDbHost_2->devicePixelRatioF(), QIcon::Normal, QIcon::Off));
    // Over the theme's icons: the sidebar draws its own in its colours.
    ui->frame->setUpButtons();

    // Fixed tabs: the profiler first, a 20 px gap, and the database monitor hidden until asked for.
    ui->tabWidget->setCurrentIndex(kProfilerTab);
    ui->tabWidget->setTabEnabled(kSpacerTab, false);
    ui->tabWidget->setTabClosable(kDatabaseMonitorTab, TabWidget::hide);
    ui->tabWidget->setTabVisible(kDatabaseMonitorTab, false);
    ui->tabWidget->setStyleSheet(QStringLiteral(
        "QTabBar::tab:disabled {width: 20px; color: transparent; background: transparent;}"));
    // Profiler, flow and session list stay in reach however many tabs are opened after them.
    ui->tabWidget->pinTabs(kPinnedTabs);
}

void MainWindow::createNotices()
{
    memoryNotice = new NoticeBar(this);
    memoryNotice->setObjectName(QStringLiteral("memoryNotice"));
    openFilesNotice = new NoticeBar(this);
    openFilesNotice->setObjectName(QStringLiteral("openFilesNotice"));
    ui->workspaceLayout->insertWidget(0, memoryNotice);
    ui->workspaceLayout->insertWidget(1, openFilesNotice);
    if (MemoryWatch* watch = appServices.memoryWatch) {
        // The registry follows the watch before the notice does: a notice that keeping stopped
        // counts the statements not kept from that moment on.
        // The watch runs on a thread of its own and starts there once the window is built: the
        // registry keeps statements until it hears otherwise.
        if (MngrSessions* mngr = appServices.mngr) {
            threadhandover::connectHandedOver(
                watch, &MemoryWatch::keepingChanged, mngr,
                [mngr](bool keep, const MemoryReading&) { mngr->setKeepStatements(keep); });
        }
        // What it offers of the session list is given with the list (createSessionPage).
        memoryNoticeTexts
            = new MemoryNotice(memoryNotice, *appServices.le, watch, appServices.mngr, this);
    }
}

void MainWindow::onOpenFilesExhausted(qulonglong limit)
{
    openFilesLimit = limit;
    openFilesNotice->tell(
        languageEngine::text(appServices.le->errorTexts, QStringLiteral("open_files_str"))
            .arg(QString::number(limit)));
}

// The sidebar's buttons and the tool tabs that check them.
void MainWindow::connectSidebar()
{
    connect(ui->btnSql, &QToolButton::clicked, this, [this] { addSqlTab(); });
    connect(ui->startBtn, &QAbstractButton::clicked, this, &MainWindow::onClickStartBtn);
    connect(ui->settingsBtn, &QAbstractButton::clicked, this, &MainWindow::onClickSettingsBtn);
    connect(ui->helpBtn, &QAbstractButton::clicked, this, &MainWindow::onClickHelpBtn);
    connect(ui->btnDatabaseMonitor, &QAbstractButton::clicked, this,
            &MainWindow::showDatabaseMonitor);
    connect(ui->btnIndexAnalyzer, &QAbstractButton::clicked, this, &MainWindow::openIndexAnalyzer);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::updateSidebarChecks);
    connect(ui->tabWidget, &TabWidget::tabsChanged, this, &MainWindow::updateSidebarChecks);
    connect(ui->tabWidget, &TabWidget::tabClose, this, &MainWindow::onTabClose);
    updateSidebarChecks();
}

MainWindow::~MainWindow()
{
    // Saves asked for are written before anything goes; answers are no longer shown.
    archiveController->stop(ArchiveController::kShutdownWaitMs);
    // Tool tabs (saved sessions, editors) go before the archive's controller they report to.
    // The sidebar stops following the tabs first.
    ui->tabWidget->disconnect(this);
    while (ui->tabWidget->count() > kDatabaseMonitorTab + 1)
        delete ui->tabWidget->widget(ui->tabWidget->count() - 1);
    delete archiveController->panel();
    ui.reset();
    archiveController.reset();
    if (appServices.mngr)
        appServices.mngr->setHighlighter({});
}

void MainWindow::onProxyStartFailed(const QString& error)
{
    QMessageBox::critical(
        this, languageEngine::text(appServices.le->errorTexts, QStringLiteral("error_str")), error,
        QMessageBox::Ok);
    // The window still shows profiling as running: the toggle returns it (and the proxy) to
    // stopped.
    onClickStartBtn();
}

QString MainWindow::toHighlightText(const QString& text) const
{
    return appServices.highlighter->toHighlightText(text);
}

void MainWindow::showDatabaseMonitor()
{
    ui->tabWidget->setTabVisible(ui->tabWidget->indexOf(ui->databaseMonitorTab), true);
    ui->tabWidget->setCurrentWidget(ui->databaseMonitorTab);
    ui->btnDatabaseMonitor->setChecked(true);
}

// One index-analyser tab per MySQL/MariaDB profile: the button shows the profile's tab when it
// exists. PostgreSQL has no index analyser: the button says so instead of doing nothing.
void MainWindow::openIndexAnalyzer()
{
    const Profile* profile = appServices.settings ? appServices.settings->current() : nullptr;
    if (!profile || profile->isPostgres()) {
        updateSidebarChecks();
        if (profile) {
            // Not exec(): the window goes on while the note is open.
            auto* note = new QMessageBox(QMessageBox::Information, tr("Index Analyzer"),
                                         tr("The index analyser serves MySQL and MariaDB "
                                            "profiles. The current profile is a PostgreSQL one."),
                                         QMessageBox::Ok, this);
            note->setObjectName(QStringLiteral("indexAnalyzerUnavailable"));
            note->setAttribute(Qt::WA_DeleteOnClose);
            note->open();
        }
        return;
    }
    TabWidget* tabs = ui->tabWidget;
    for (int i = 0; i < tabs->count(); ++i) {
        auto* page = qobject_cast<IndexAnalyzerPage*>(tabs->widget(i));
        if (page && page->matchesProfile(*profile)) {
            tabs->setCurrentIndex(i);
            ui->btnIndexAnalyzer->setChecked(true);
            return;
        }
    }
    auto* page = new IndexAnalyzerPage(services(), *profile, tabs);
    const int index = tabs->addTab(
        page, AppIcons::icon(QStringLiteral("index_analyzer"), QString()), tr("Indexes"));
    tabs->setTabToolTip(index, tr("Index Analyzer"));
    tabs->setTabClosable(index, TabWidget::close);
    tabs->setCurrentIndex(index);
}

void MainWindow::updateSidebarChecks()
{
    ui->btnDatabaseMonitor->setChecked(
        ui->tabWidget->isTabVisible(ui->tabWidget->indexOf(ui->databaseMonitorTab)));
    bool archive = false;
    bool indexes = false;
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        QWidget* page = ui->tabWidget->widget(i);
        archive = archive || qobject_cast<ArchiveWidget*>(page);
        indexes = indexes || qobject_cast<IndexAnalyzerPage*>(page);
    }
    ui->btnArhive->setChecked(archive);
    ui->btnIndexAnalyzer->setChecked(indexes);
    ui->btnSql->setChecked(qobject_cast<SqlWidget*>(ui->tabWidget->currentWidget()) != nullptr);
}

void MainWindow::moveToCenter()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const int height = std::min(this->height(), std::max(available.height() - 40, minimumHeight()));
    resize(width(), height);
    QRect frame = frameGeometry();
    frame.moveCenter(available.center());
    move(frame.topLeft());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window is going: a failed save can only be said on stderr.
    (void)appServices.settings->saveGeneral();
    event->accept();
}

bool MainWindow::showConnectionsDialog()
{
    ProfilesDialog dialog(appServices.le, appServices.settings, this, appServices.workers);
    ui->profilesBtn->setChecked(true);
    const bool accepted = dialog.exec() != 0;
    ui->profilesBtn->setChecked(false);
    return accepted;
}

void MainWindow::onClickStartBtn()
{
    const Profile* profile = appServices.settings->current();
    ui->lbProfPort->setText(QString::number(profile->profilerPort));
    if (!capturing) {
        // The proxy reports a start that failed by calling back here. During the settings
        // dialog's start/stop pair the window is stopped and stays so: the pair's own stop
        // follows, and a second start would only fail and report again.
        if (proxyRestartPending)
            return;
        ui->startBtn->setIcon(ui->frame->icon(QStringLiteral("stop")));
        ui->startBtn->setText(startBtnTexts.value(1));
        ui->startBtn->setToolTip(startBtnTexts.value(1));
        ui->startBtn->setAccessibleName(startBtnTexts.value(1));
        ui->startBtn->setChecked(true);
        capturing = true;
        serverRunning = false;
        serverStarting = true;
        captureNotice.clear();
        followRegistry(true);
        updateProfilerStart();
        emit startBtnPress();
        return;
    }
    ui->startBtn->setIcon(ui->frame->icon(QStringLiteral("run")));
    ui->startBtn->setText(startBtnTexts.value(0));
    ui->startBtn->setToolTip(startBtnTexts.value(0));
    ui->startBtn->setAccessibleName(startBtnTexts.value(0));
    ui->startBtn->setChecked(false);
    capturing = false;
    serverRunning = false;
    serverStarting = false;
    updateProfilerStart();
    emit stopBtnPress();
    // What arrived before the stop is shown now, not after the timers.
    flowPage->flushFlow();
    sessionPage->flushSessionSelection();
    followRegistry(false);
}

void MainWindow::updateProfilerStart()
{
    if (!startPage)
        return;
    const ProfilerStartWidget::State state = serverRunning ? ProfilerStartWidget::running
        : serverStarting                                   ? ProfilerStartWidget::starting
                                                           : ProfilerStartWidget::stopped;
    startPage->setContext(*appServices.settings->current(), state, historyCleared, listenPort);
    startPage->setCaptureNotice(
        captureNotice.isEmpty() ? QString() : ::captureNotice(*appServices.le, captureNotice));
    if (profilerStack)
        profilerStack->setCurrentWidget(profilerHasData ? profilerStatsPage : startPage.data());
}

void MainWindow::onServerStateChanged(bool state)
{
    serverRunning = state;
    serverStarting = false;
    listenPort = 0;
    if (state) {
        // The port the listeners really opened on: a proxy port of 0 lets the system choose.
        if (auto* proxy = qobject_cast<ProxyServer*>(sender()))
            listenPort = proxy->listeningPort();
        updateProfilerStart();
        ui->lbProfState->setText(serverStateTexts.value(0));
        ui->lbIconProfState->setPixmap(AppIcons::pixmap(QStringLiteral("server_on"), this, 16));
        return;
    }
    updateProfilerStart();
    ui->lbProfState->setText(serverStateTexts.value(1));
    ui->lbIconProfState->setPixmap(AppIcons::pixmap(QStringLiteral("server_off"), this, 16));
    onDatabaseStateChanged(false, QString());
}

void MainWindow::onDatabaseStateChanged(bool state, QString error)
{
    ui->lbState->setText(state ? serverStateTexts.value(0) : serverStateTexts.value(1));
    ui->lbState->setToolTip(error);
    ui->lbIconState->setPixmap(AppIcons::pixmap(
        state ? QStringLiteral("server_on") : QStringLiteral("server_off"), this, 16));
}

void MainWindow::onClickSettingsBtn()
{
    {
        SettingsDialog dialog(appServices.le, appServices.settings, this);
        ui->settingsBtn->setChecked(true);
        dialog.exec();
        ui->settingsBtn->setChecked(false);
    }

    const bool onTop = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (appServices.settings->stayOnTop) {
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
        show();
    } else if (onTop) {
        setWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
        show();
    }

    flowPage->trimToCap();
    sessionPage->applyRowCap();

    // Open and close the listeners once, so that a changed proxy port or relaying setting takes
    // effect now; the window stays stopped whatever the proxy reports.
    if (!capturing) {
        proxyRestartPending = true;
        emit startBtnPress();
        emit stopBtnPress();
        proxyRestartPending = false;
    }
}

void MainWindow::on_profilesBtn_clicked()
{
    if (showConnectionsDialog()) {
        // Nothing of the previous profile's server stays in the TOP and monitor tables; the
        // process list is replaced by the next monitor snapshot.
        if (appServices.mngr) {
            appServices.mngr->clearProfilerTop();
            MonitorTables(appServices.mngr, appServices.le).clear();
        }
        monitorPage->clearGraphs();
        profilerActivityGraph->clearGraph();
        for (GraphStatistics* card : {ui->graphProfConnect, ui->graphProfDownload,
                                      ui->graphProfQueries, ui->graphProfUpload})
            card->clearGraph();
        // Profiling always runs afterwards, on the new profile.
        if (capturing)
            onClickStartBtn();
        onClickStartBtn();
        profilerHasData = false;
        historyCleared = false;
        captureNotice.clear();
        updateProfilerStart();
    }
    emit changedProfileSettings();
}

void MainWindow::settingsUpdate()
{
    const Profile* profile = appServices.settings->current();
    ui->lbProfPort->setText(QString::number(profile->profilerPort));
    ui->lbDbPort->setText(profile->connectionMethod != 0
                              ? appServices.le->statistics(QStringLiteral("stat_nodata_str"))
                              : QString::number(profile->port));
    ui->lbDbHost->setText(profile->host + QLatin1Char(':'));
    ui->lbDbUser->setText(profile->user);
    ui->btnSql->setEnabled(true);
    ui->btnSql->setToolTip(
        languageEngine::text(appServices.le->toolbarTexts, QStringLiteral("sql_btn")));
    switch (profile->dbType) {
    case Engine::MySQL:
        ui->lbDbIcon->setPixmap(AppIcons::pixmap(QStringLiteral("mysql"), this, 16));
        ui->lbDbType->setText(QStringLiteral("MySQL"));
        break;
    case Engine::MariaDB:
        ui->lbDbIcon->setPixmap(AppIcons::pixmap(QStringLiteral("mariadb"), this, 16));
        ui->lbDbType->setText(QStringLiteral("MariaDB"));
        break;
    case Engine::Percona:
        ui->lbDbIcon->setPixmap(QPixmap(QStringLiteral(":/images/percona.png")));
        ui->lbDbType->setText(QStringLiteral("Percona Server"));
        break;
    case Engine::PostgreSQL:
        ui->lbDbIcon->setPixmap(AppIcons::pixmap(QStringLiteral("postgresql"), this, 16));
        ui->lbDbType->setText(QStringLiteral("PostgreSQL"));
        break;
    }
    configurePostgresMonitor();
    updateProfilerStart();
}

void MainWindow::changeLanguage()
{
    const WindowTexts texts = windowTexts(*appServices.le);
    updateProfilerStart();
    startBtnTexts = {texts.startButton, texts.stopButton};
    ui->startBtn->setText(capturing ? texts.stopButton : texts.startButton);

    ui->btnSql->setText(texts.sqlButton);
    ui->btnIndexAnalyzer->setText(texts.indexAnalyzerButton);
    ui->btnArhive->setText(texts.archiveButton);
    ui->profilesBtn->setText(texts.profilesButton);
    ui->btnDatabaseMonitor->setText(texts.monitorButton);
    ui->settingsBtn->setText(texts.settingsButton);
    ui->helpBtn->setText(texts.helpButton);
    for (QToolButton* button :
         {ui->profilesBtn, ui->startBtn, ui->btnSql, ui->btnDatabaseMonitor, ui->btnIndexAnalyzer,
          ui->btnArhive, ui->settingsBtn, ui->helpBtn}) {
        button->setToolTip(button->text());
        button->setAccessibleName(button->text());
    }
    ui->btnArhive->setToolTip(texts.archiveButtonToolTip);

    const QString closeTip
        = languageEngine::text(appServices.le->errorTexts, QStringLiteral("close_notice_tooltip"));
    memoryNotice->setCloseToolTip(closeTip);
    openFilesNotice->setCloseToolTip(closeTip);
    // A notice on show takes the new language.
    if (memoryNoticeTexts)
        memoryNoticeTexts->refresh();
    if (openFilesNotice->isVisibleTo(this))
        onOpenFilesExhausted(openFilesLimit);

    retranslateTabs(texts);
    monitorPage->activityGraph()->setLabelsGraph(texts.monitorGraphMain, texts.monitorGraphOther);
    profilerActivityGraph->setLabelsGraph(texts.profilerGraphMain, texts.profilerGraphOther);

    ui->lbl1->setTitle(texts.serverGroup);
    ui->lbHeadUptime->setText(texts.uptimeHeading);
    ui->lbHeadAvg->setText(texts.averageHeading);
    ui->lbDbHeadUser->setText(texts.userHeading);

    // Values already shown stay; only placeholders take the new text.
    const bool noAverage = ui->statAvg->text() == noDataText;
    for (QLabel* label : {ui->lbDbVersion, ui->statUptime, ui->statAvg})
        label->setText(relabelledPlaceholder(label->text(), noDataText, texts.noData));
    if (noAverage)
        monitorPage->activityGraph()->setLabelsGraph(texts.monitorGraphNoStatus, QString());
    noDataText = texts.noData;

    ui->lbState->setText(
        relabelledServerState(ui->lbState->text(), serverStateTexts.value(1), texts));
    serverStateTexts = {texts.running, texts.stopped};

    ui->lbl5->setTitle(texts.profilerGroup);
    ui->lbQueriesSent->setText(texts.queriesSentHeading);
    ui->lbRowReceived->setText(texts.rowsHeading);
    ui->lbDataReceived->setText(texts.dataHeading);
    ui->lbSessions->setText(texts.sessionsHeading);
    ui->lbErCon->setText(texts.connectionErrorsHeading);
    ui->lbErQueries->setText(texts.queryErrorsHeading);
    ui->lbProfStat->setTitle(texts.profilerServerGroup);
    ui->tabsDatabaseStat->setTabText(0, texts.liveDataTab);
    ui->tabsStat->setTabText(0, texts.liveDataTab);

    for (GraphStatistics* card : {ui->graphDbConnect, ui->graphProfConnect})
        card->setHeader(texts.connectionsGraph);
    for (GraphStatistics* card : {ui->graphDbQueries, ui->graphProfQueries})
        card->setHeader(texts.queriesGraph);
    for (GraphStatistics* card : {ui->graphDbUpload, ui->graphProfUpload})
        card->setHeader(texts.uploadGraph);
    for (GraphStatistics* card : {ui->graphDbDownload, ui->graphProfDownload})
        card->setHeader(texts.downloadGraph);

    ui->lbProfState->setText(capturing ? texts.running : texts.stopped);

    ui->groupTop->setTitle(texts.topGroup);
    ui->tabsTop->setTabText(0, texts.topQueriesTab);
    ui->groupTopDb->setTitle(texts.topDbGroup);
    const QString topDbTabs[] = {texts.processesTab, texts.dbQueriesTab, texts.tablesTab,
                                 texts.databasesTab, texts.commandsTab};
    for (int i = 0; i < 5; ++i)
        ui->tabsTopDb->setTabText(i, topDbTabs[i]);

    sessionPage->changeLanguage();
    retranslateTables();
    // The switch relabels an open archive panel but never creates one.
    if (ArchiveWidget* archiveWidget = archiveController->panel())
        archiveWidget->changeLanguage();
    configurePostgresMonitor();
}

void MainWindow::retranslateTabs(const WindowTexts& texts)
{
    TabWidget* tabs = ui->tabWidget;
    tabs->setTabText(0, texts.profilerTab);
    tabs->setTabToolTip(0, texts.profilerTab);
    tabs->setTabText(1, texts.flowTab);
    tabs->setTabToolTip(1, texts.flowTabToolTip);
    tabs->setTabText(2, texts.sessionsTab);
    tabs->setTabToolTip(2, texts.sessionsTabToolTip);
    const int monitorIndex = tabs->indexOf(ui->databaseMonitorTab);
    tabs->setTabText(monitorIndex, texts.monitorTab);
    tabs->setTabToolTip(monitorIndex, texts.monitorTabToolTip);
    // Editor and session tabs keep their titles; only their tooltips follow the language.
    for (int i = 4; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        if (auto* editor = qobject_cast<SqlWidget*>(page))
            tabs->setTabToolTip(i, editor->tabToolTip());
        else if (qobject_cast<SessionWidget*>(page))
            tabs->setTabToolTip(i, texts.sessionTabToolTip);
    }
    for (int i = 0; i < tabs->count(); ++i) {
        if (qobject_cast<IndexAnalyzerPage*>(tabs->widget(i))) {
            tabs->setTabText(i, texts.indexesTab);
            tabs->setTabToolTip(i, texts.indexesTabToolTip);
        }
    }
    // The archive tab is found by its panel, so it follows the language.
    if (ArchiveWidget* archiveWidget = archiveController->panel()) {
        if (const int archiveIndex = tabs->indexOf(archiveWidget); archiveIndex >= 0) {
            tabs->setTabText(archiveIndex, texts.archiveTab);
            tabs->setTabToolTip(archiveIndex, texts.archiveTabToolTip);
        }
    }
}

void MainWindow::createGraphics()
{
    monitorPage = new DatabaseMonitorPage(ui.get(), services(), this);

    ui->graphProfConnect->setMetric(GraphStatistics::connections);
    ui->graphProfQueries->setMetric(GraphStatistics::queries);
    ui->graphProfQueries->setUnit(QStringLiteral("queries/s"));
    ui->graphProfUpload->setMetric(GraphStatistics::upload);
    ui->graphProfUpload->setUnit(kibPerSecondUnit());
    ui->graphProfDownload->setMetric(GraphStatistics::download);
    ui->graphProfDownload->setUnit(kibPerSecondUnit());
    for (GraphStatistics* card :
         {ui->graphProfConnect, ui->graphProfQueries, ui->graphProfUpload, ui->graphProfDownload})
        card->setMinimumHeight(88);

    auto* layout = new QHBoxLayout(ui->frame_4);
    layout->setContentsMargins(0, 0, 0, 0);
    profilerActivityGraph = new PlotterMoved(ui->frame_4);
    profilerActivityGraph->setStyleEngine(appServices.se);
    profilerActivityGraph->setObjectName(QStringLiteral("profilerActivityGraph"));
    profilerActivityGraph->setMaxY(20);
    profilerActivityGraph->setLabelsGraph(
        appServices.le->flow(QStringLiteral("stat_schedule_str")),
        appServices.le->flow(QStringLiteral("stat_shedule_other_str")));
    layout->addWidget(profilerActivityGraph);
}

// The profiler tab becomes a stack: the start page until statements arrive, then the statistics
// page, which keeps the tab's form layout and gets the logo watermark under its summary column.
void MainWindow::createProfilerStart()
{
    QVBoxLayout* summary = ui->verticalLayout_8;
    if (summary->count() > 0 && summary->itemAt(summary->count() - 1)->spacerItem())
        delete summary->takeAt(summary->count() - 1);
    auto* watermark = new ProfilerWatermark(ui->widget_5);
    watermark->setObjectName(QStringLiteral("profilerVindleWatermark"));
    watermark->setAttribute(Qt::WA_TransparentForMouseEvents);
    watermark->setFocusPolicy(Qt::NoFocus);
    watermark->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    summary->addWidget(watermark, 1);

    // Setting the tab's layout on the new page moves it there with every widget in it.
    profilerStatsPage = new QWidget();
    profilerStatsPage->setObjectName(QStringLiteral("profilerStatisticsPage"));
    profilerStatsPage->setLayout(ui->statisticsTab->layout());

    auto* layout = new QVBoxLayout(ui->statisticsTab);
    layout->setContentsMargins(0, 0, 0, 0);
    profilerStack = new QStackedWidget(ui->statisticsTab);
    profilerStack->setObjectName(QStringLiteral("profilerPageStack"));
    layout->addWidget(profilerStack);

    startPage = new ProfilerStartWidget(appServices.le, profilerStack);
    profilerStack->addWidget(startPage);
    profilerStack->addWidget(profilerStatsPage);

    // A start-page button acts as a click on its sidebar button, and not at all while that one is
    // disabled.
    connect(startPage, &ProfilerStartWidget::startRequested, ui->startBtn, &QAbstractButton::click);
    connect(startPage, &ProfilerStartWidget::connectionRequested, ui->profilesBtn,
            &QAbstractButton::click);
    connect(startPage, &ProfilerStartWidget::sqlRequested, ui->btnSql, &QAbstractButton::click);
    connect(startPage, &ProfilerStartWidget::monitorRequested, ui->btnDatabaseMonitor,
            &QAbstractButton::click);
    connect(startPage, &ProfilerStartWidget::indexesRequested, ui->btnIndexAnalyzer,
            &QAbstractButton::click);
}

void MainWindow::configurePostgresMonitor()
{
    monitorPage->setContext(capturing, appServices.settings->current()->dbType, noDataText);
    monitorPage->configurePostgresMonitor();
}

void MainWindow::updateProfilerActivity(const StatementRates& rates)
{
    if (capturing)
        profilerActivityGraph->addRates(rates);
}

void MainWindow::updateProfilerGraphs()
{
    qsizetype live = 0;
    if (appServices.mngr) {
        for (const QPointer<Session>& session : std::as_const(appServices.mngr->liveSessions()))
            live += session ? 1 : 0;
    }
    const FlowPage::Totals counted = flowPage->relayedTotals();
    addProfilerPoints(static_cast<double>(live), static_cast<double>(counted.queries),
                      counted.receivedKb, counted.sentKb);
}

void MainWindow::addProfilerPoints(double live, double queries, double receivedKb, double sentKb)
{
    ui->graphProfConnect->addPoint(live);
    const TotalsGrowth::Growth growth = totalsGrowth.next({queries, receivedKb, sentKb});
    GraphStatistics* const cards[]
        = {ui->graphProfQueries, ui->graphProfUpload, ui->graphProfDownload};
    for (std::size_t i = 0; i < growth.size(); ++i) {
        if (growth[i])
            cards[i]->addPoint(*growth[i]);
    }
}

void MainWindow::showFlowTotals()
{
    const FlowPage::Totals& counted = flowPage->totals();
    ui->queries->setText(QString::number(counted.queries));
    ui->rows->setText(QString::number(counted.rows));
    ui->receivedKb->setText(kibSizeText(counted.receivedKb));
    ui->erQueries->setText(QString::number(counted.failedQueries));
    refreshTopBarMax();
    if (profilerHasData && profilerStack && startPage
        && profilerStack->currentWidget() == startPage.data())
        updateProfilerStart();
}

void MainWindow::onStatementsCounted(unsigned long /*id*/, qsizetype count, bool /*failed*/)
{
    if (count > 0) {
        profilerHasData = true;
        historyCleared = false;
    }
}

void MainWindow::monitorStatisticsUpdate(const MonitorSnapshot& statistics)
{
    monitorPage->setContext(capturing, appServices.settings->current()->dbType, noDataText);
    monitorPage->monitorStatisticsUpdate(statistics);
}
