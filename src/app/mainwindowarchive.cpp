// Saved sessions as the window shows them: the archive tab and the tabs of reopened sessions. The
// archive itself is ArchiveController's; the session list follows it on its own.
#include "app/mainwindow.h"

#include "app/archivecontroller.h"
#include "app/tabwidget.h"
#include "look/appicons.h"
#include "registry/mngrsessions.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/sessionwidget.h"
#include "settings/languageengine.h"
#include "ui_mainwindow.h"

ArchiveController* MainWindow::archive() const
{
    return archiveController.get();
}

void MainWindow::createArchive()
{
    archiveController
        = std::make_unique<ArchiveController>(services(), this, archiveCopySlice, archiveTimeouts);
    ArchiveController* controller = archiveController.get();
    controller->setSessionTabs(
        {[this](SessionId id) { return sessionTabIndex(id) >= 0; },
         [this](SessionId id) {
             if (const int index = sessionTabIndex(id); index >= 0)
                 ui->tabWidget->setCurrentIndex(index);
         },
         // The controller marks the sessions it reads back.
         [this](SessionId id, bool bold) { setHighlightSession(id, bold, true); },
         [this](std::unique_ptr<SessionData> rebuilt) {
             openArchivedSessionTab(std::move(rebuilt));
         },
         [this] {
             QList<ArchiveController::TabSession> listed;
             for (int i = 0; i < ui->tabWidget->count(); ++i) {
                 const auto* view = qobject_cast<const SessionWidget*>(ui->tabWidget->widget(i));
                 if (view && !view->isGone())
                     listed.append({view->sessionId, showsReadBack(view)});
             }
             return listed;
         }});
}

bool MainWindow::showsReadBack(const SessionWidget* view) const
{
    const SessionData* captured
        = appServices.mngr ? appServices.mngr->sessionById(view->sessionId) : nullptr;
    return !captured || !view->shows(captured);
}

void MainWindow::on_btnArhive_clicked()
{
    ui->btnArhive->setChecked(true);
    // Found by the panel itself, not by the title a language switch may have changed.
    if (ArchiveWidget* open = archiveController->panel();
        open && ui->tabWidget->indexOf(open) >= 0) {
        ui->tabWidget->setCurrentWidget(open);
        return;
    }
    // Shown at once; its rows follow when the archive's reader has them.
    auto* panel = new ArchiveWidget(services(), this);
    archiveController->setPanel(panel);
    archiveController->list();
    const int index = ui->tabWidget->addTab(
        panel, languageEngine::text(appServices.le->archiveTexts, QStringLiteral("archive_title")));
    ui->tabWidget->setTabClosable(index, TabWidget::close);
    ui->tabWidget->setTabToolTip(
        index,
        languageEngine::text(appServices.le->toolbarTexts, QStringLiteral("archive_tooltip")));
    ui->tabWidget->setCurrentIndex(index);
    ui->tabWidget->setTabIcon(index, AppIcons::icon(QStringLiteral("table_save"), QString()));
}

void MainWindow::openArchivedSessionTab(std::unique_ptr<SessionData> rebuilt)
{
    SessionData* data = appServices.mngr->adoptArchivedSession(std::move(rebuilt));
    // Frozen: unlike a captured session's view it never follows the registry's statements.
    auto* view = new SessionWidget(services(), data);
    connect(view, &SessionWidget::clickedCopy, this, &MainWindow::copyToClipboard);
    connect(view, &SessionWidget::sqlTabRequested, this, &MainWindow::addSqlTab);
    MngrSessions* registry = appServices.mngr;
    connect(view, &QObject::destroyed, registry,
            [registry, data] { registry->releaseArchivedSession(data); });
    view->updateElapsedStat();
    view->loadQueries();
    const int index = addSessionTab(view);
    ui->tabWidget->setCurrentIndex(index);
    view->setFocus(Qt::OtherFocusReason);
}
