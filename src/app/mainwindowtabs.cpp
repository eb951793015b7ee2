// Session tabs and tool tabs: opening a session's tab from the session list or at a statement of
// the flow and finding it again, the common way every session tab is added, SQL editor tabs and
// their numbers, and disposing of a page taken out of the tab widget.
#include "app/mainwindow.h"

#include "app/mainwindowcells.h"
#include "app/tabwidget.h"
#include "look/appicons.h"
#include "registry/mngrsessions.h"
#include "services/appservices.h"
#include "sessionviews/sessionwidget.h"
#include "settings/languageengine.h"
#include "sqleditor/sqlwidget.h"
#include "ui_mainwindow.h"

#include <QClipboard>
#include <QDialog>
#include <QSet>
#include <QSortFilterProxyModel>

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

SessionWidget* MainWindow::sessionView(unsigned long id) const
{
    const int index = sessionTabIndex(id);
    return index < 0 ? nullptr : qobject_cast<SessionWidget*>(ui->tabWidget->widget(index));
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
    if (_mngr)
        connect(_mngr, &MngrSessions::newQueriesSession, view, &SessionWidget::addQueries,
                Qt::QueuedConnection);
    return view;
}

void MainWindow::openTabSession()
{
    flushSessionSelection();
    const QModelIndexList selected = ui->tableSessions->selectionModel()->selectedIndexes();
    QSet<int> handled;
    for (const QModelIndex& index : selected) {
        if (handled.contains(index.row()))
            continue;
        handled.insert(index.row());
        const SessionId id
            = sessionsProxy->index(index.row(), 0).data(kSessionIdRole).toULongLong();
        SessionData* data = _mngr ? _mngr->sessionById(id) : nullptr;
        if (!data || !data->auth)
            continue;
        const int existing = sessionTabIndex(id);
        if (existing >= 0) {
            ui->tabWidget->setCurrentIndex(existing);
            return;
        }
        setHighlightSession(id, true);
        SessionWidget* view = createSessionView(data);
        view->loadQueries();
        const int i = addSessionTab(view);
        ui->tabWidget->setCurrentIndex(i);
        if (_mngr->checkActiveSession(id)) {
            ui->tabWidget->setTabColor(i, true);
            view->setFlagActive(true);
        } else {
            view->updateElapsedStat();
        }
    }
}

int MainWindow::addSessionTab(SessionWidget* view)
{
    TabWidget* tabs = ui->tabWidget;
    const int i = tabs->addTab(view, AppIcons::icon(QStringLiteral("session"), QString()),
                               QString::number(view->sessionId));
    tabs->setSessionBackground(i, sessionBackground(view->sessionId).color());
    tabs->setTabClosable(i, TabWidget::close);
    tabs->setTabToolTip(i, _le->session(QStringLiteral("session_tooltip")));
    return i;
}

void MainWindow::copyToClipboard(QString text)
{
    if (_clipboard)
        _clipboard->setText(text, QClipboard::Clipboard);
}

void MainWindow::onTabClose(QWidget* page)
{
    if (const auto* view = qobject_cast<const SessionWidget*>(page))
        setHighlightSession(view->sessionId, false);
}

void MainWindow::openSessionStatement(unsigned long id, int statement)
{
    // A session that left the history, or whose login failed, has no tab to show.
    const int position = _mngr ? _mngr->getSessionIndex(id) : -1;
    if (position < 0)
        return;
    SessionData* data = _mngr->getSessionData(unsigned(position));
    if (!data || !data->auth)
        return;
    const int tab = sessionTabIndex(id);
    if (tab >= 0) {
        ui->tabWidget->setCurrentIndex(tab);
        if (auto* view = qobject_cast<SessionWidget*>(ui->tabWidget->widget(tab)))
            view->setCurrentQuery(statement);
        return;
    }
    setHighlightSession(id, true);
    SessionWidget* view = createSessionView(data);
    view->loadQueries();
    view->setCurrentQuery(statement);
    const int i = addSessionTab(view);
    ui->tabWidget->setCurrentIndex(i);
    if (_mngr->checkActiveSession(id)) {
        ui->tabWidget->setTabColor(i, true);
        view->setFlagActive(true);
    } else {
        view->updateElapsedStat();
    }
}
