// Session tabs and tool tabs: the session list's wiring, opening a session's tab from the session
// list or at a statement of the flow and finding it again, the common way every session tab is
// added, and disposing of a page taken out of the tab widget. What a clear of the session list
// empties besides the list itself.
#include "app/mainwindow.h"

#include "app/flowpage.h"
#include "app/mainwindowcells.h"
#include "app/memorynotice.h"
#include "app/plottermoved.h"
#include "app/sessionlistpage.h"
#include "app/tabwidget.h"
#include "look/appicons.h"
#include "look/displayunits.h"
#include "registry/mngrsessions.h"
#include "services/appservices.h"
#include "sessionviews/sessionwidget.h"
#include "settings/languageengine.h"
#include "ui_mainwindow.h"

#include <QClipboard>
#include <QDialog>

void disposeTabPage(QWidget* page)
{
    if (!page)
        return;
    // A page whose modal dialog (export, repeated statements) still runs goes once it closed:
    // the dialog's event loop is running on the stack of a slot of that page.
    if (auto* dialog = page->findChild<QDialog*>()) {
        QObject::connect(dialog, &QObject::destroyed, page, &QObject::deleteLater,
                         Qt::QueuedConnection);
        return;
    }
    page->deleteLater();
}

int MainWindow::sessionTabIndex(unsigned long id) const
{
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        const auto* view = qobject_cast<const SessionWidget*>(ui->tabWidget->widget(i));
        // A view whose data went away (history trimmed, list cleared) shows nothing: it is not
        // the session's tab any more, so reopening the session builds a new one.
        if (view && view->sessionId == id && !view->isGone())
            return i;
    }
    return -1;
}

SessionWidget* MainWindow::createSessionView(SessionData* data)
{
    auto* view = new SessionWidget(services(), data, nullptr);
    connect(view, &SessionWidget::clickedCopy, this, &MainWindow::copyToClipboard);
    connect(view, &SessionWidget::sqlTabRequested, this, &MainWindow::addSqlTab);
    if (appServices.mngr) {
        connect(appServices.mngr, &MngrSessions::newQueriesSession, view,
                &SessionWidget::addQueries, Qt::QueuedConnection);
        connect(appServices.mngr, &MngrSessions::queriesNotKeptSession, view,
                &SessionWidget::queriesNotKept);
    }
    return view;
}

void MainWindow::createSessionList()
{
    sessionPage = new SessionListPage(services(), archiveController.get(), ui->sessionsTab);
    ui->sessionsTab->layout()->addWidget(sessionPage);
    sessionPage->setTabLookup([this](SessionId id) { return sessionTabIndex(id) >= 0; });
    connect(sessionPage, &SessionListPage::sessionTabRequested, this, &MainWindow::showSessionTab);
    connect(sessionPage, &SessionListPage::sessionAdded, this, &MainWindow::onSessionAdded);
    connect(sessionPage, &SessionListPage::sessionClosed, this, &MainWindow::onSessionClosed);
    connect(sessionPage, &SessionListPage::sessionRemoved, this, &MainWindow::onSessionRemoved);
    connect(sessionPage, &SessionListPage::sessionCaptureChanged, this,
            &MainWindow::noteCaptureStatus);
    connect(sessionPage, &SessionListPage::connectErrorsChanged, ui->erCon,
            [this](quint64 count) { ui->erCon->setText(QString::number(count)); });
    connect(sessionPage, &SessionListPage::cleared, this, &MainWindow::onSessionsCleared);
    if (memoryNoticeTexts) {
        memoryNoticeTexts->setSessionList(sessionPage->memoryNoticeActions(
            [this] { ui->tabWidget->setCurrentWidget(ui->sessionsTab); }));
        // What the notice offers follows the list.
        connect(sessionPage, &SessionListPage::cleared, memoryNoticeTexts, &MemoryNotice::refresh);
    }
    connect(ui->tabWidget, &QTabWidget::currentChanged, sessionPage,
            &SessionListPage::onTabChanged);
}

SessionWidget* MainWindow::showSessionTab(SessionId id)
{
    if (const int existing = sessionTabIndex(id); existing >= 0) {
        ui->tabWidget->setCurrentIndex(existing);
        return qobject_cast<SessionWidget*>(ui->tabWidget->widget(existing));
    }
    SessionData* data = appServices.mngr ? appServices.mngr->sessionById(id) : nullptr;
    if (!data)
        return nullptr;
    setHighlightSession(id, true);
    SessionWidget* view = createSessionView(data);
    view->loadQueries();
    const int i = addSessionTab(view);
    ui->tabWidget->setCurrentIndex(i);
    if (appServices.mngr->checkActiveSession(id)) {
        ui->tabWidget->setTabColor(i, true);
        view->setFlagActive(true);
    } else {
        view->updateElapsedStat();
    }
    return view;
}

void MainWindow::setHighlightSession(unsigned long id, bool bold, bool readBack)
{
    sessionPage->setHighlightSession(id, bold, readBack);
}

void MainWindow::onSessionAdded(SessionId id)
{
    noteCaptureStatus(id);
    // Every new session's tab opens at once when the settings ask for it; its row is not made
    // bold on this path.
    if (SessionData* data = appServices.mngr->sessionById(id);
        data && appServices.settings->autoOpenNewSession) {
        SessionWidget* view = createSessionView(data);
        const int i = addSessionTab(view);
        ui->tabWidget->setTabColor(i, true);
        ui->tabWidget->setCurrentIndex(i);
    }
    ui->sessions->setText(QString::number(appServices.mngr->history().size()));
}

void MainWindow::noteCaptureStatus(SessionId id)
{
    const SessionData* data = appServices.mngr ? appServices.mngr->sessionById(id) : nullptr;
    if (!data || profilerHasData || data->captureStatus.isEmpty())
        return;
    captureNotice = data->captureStatus;
    updateProfilerStart();
}

void MainWindow::onSessionClosed(SessionId id)
{
    const int tab = sessionTabIndex(id);
    if (tab < 0)
        return;
    ui->tabWidget->setTabColor(tab, false);
    if (auto* view = qobject_cast<SessionWidget*>(ui->tabWidget->widget(tab)))
        view->updateElapsedStat();
}

void MainWindow::onSessionRemoved(SessionId id)
{
    // The view of a session that left the history goes blank: its tab goes with the row. A
    // reopened saved session of the same id shows data of its own, and stays.
    const SessionData* data = appServices.mngr ? appServices.mngr->sessionById(id) : nullptr;
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        auto* view = qobject_cast<SessionWidget*>(ui->tabWidget->widget(i));
        if (view && view->sessionId == id && (data ? view->shows(data) : view->isGone())) {
            ui->tabWidget->removeTab(i);
            disposeTabPage(view);
            break;
        }
    }
}

void MainWindow::deleteTabsSessions()
{
    // Only the tabs of the captured sessions the clear dropped go: their views went blank with
    // their data. Editor tabs (with what the user typed), index-analyser tabs, the archive tab
    // and the tabs of reopened saved sessions have nothing to do with the list, and stay.
    TabWidget* tabs = ui->tabWidget;
    for (int i = tabs->count() - 1; i >= 0; --i) {
        auto* view = qobject_cast<SessionWidget*>(tabs->widget(i));
        if (!view || !view->isGone())
            continue;
        tabs->removeTab(i);
        disposeTabPage(view);
    }
}

void MainWindow::onSessionsCleared()
{
    deleteTabsSessions();
    totalsGrowth = TotalsGrowth();
    ui->sessions->setText(
        QString::number(appServices.mngr ? appServices.mngr->history().size() : 0));

    if (profilerActivityGraph)
        profilerActivityGraph->clearGraph();
    // The flow's totals go back to 0 and are shown so.
    flowPage->reset();
    profilerHasData = false;
    historyCleared = true;
    updateProfilerStart();
}

int MainWindow::addSessionTab(SessionWidget* view)
{
    TabWidget* tabs = ui->tabWidget;
    const int i = tabs->addTab(view, AppIcons::icon(QStringLiteral("session"), QString()),
                               QString::number(view->sessionId));
    tabs->setSessionBackground(i, sessionBackground(view->sessionId).color());
    tabs->setTabClosable(i, TabWidget::close);
    tabs->setTabToolTip(i, appServices.le->session(QStringLiteral("session_tooltip")));
    return i;
}

void MainWindow::copyToClipboard(QString text)
{
    if (appServices.clipboard)
        appServices.clipboard->setText(text, QClipboard::Clipboard);
}

void MainWindow::onTabClose(QWidget* page)
{
    if (const auto* view = qobject_cast<const SessionWidget*>(page))
        setHighlightSession(view->sessionId, false, showsReadBack(view));
}

void MainWindow::openSessionStatement(unsigned long id, int statement)
{
    // A session that left the history, or whose login failed, has no tab to show.
    const int position = appServices.mngr ? appServices.mngr->getSessionIndex(id) : -1;
    if (position < 0)
        return;
    SessionData* data = appServices.mngr->getSessionData(unsigned(position));
    if (!data || !data->auth)
        return;
    if (SessionWidget* view = showSessionTab(id))
        view->setCurrentQuery(statement);
}
