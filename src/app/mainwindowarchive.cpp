// Saved sessions as the window shows them: the archive tab, the session list's save and compare
// buttons, the saved column following what the archive holds, and the tabs of reopened sessions.
// The archive itself is ArchiveController's.
#include "app/mainwindow.h"

#include "app/archivecontroller.h"
#include "app/tabwidget.h"
#include "look/appicons.h"
#include "registry/mngrsessions.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/comparewidget.h"
#include "sessionviews/sessionwidget.h"
#include "settings/languageengine.h"
#include "ui_mainwindow.h"

#include <QSet>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

ArchiveController* MainWindow::archive() const
{
    return archiveController.get();
}

void MainWindow::createArchive()
{
    archiveController = std::make_unique<ArchiveController>(services(), this);
    ArchiveController* controller = archiveController.get();
    controller->setSessionTabs({[this](SessionId id) { return sessionTabIndex(id) >= 0; },
                                [this](SessionId id) {
                                    if (const int index = sessionTabIndex(id); index >= 0)
                                        ui->tabWidget->setCurrentIndex(index);
                                },
                                [this](SessionId id, bool bold) { setHighlightSession(id, bold); },
                                [this](std::unique_ptr<SessionData> rebuilt) {
                                    openArchivedSessionTab(std::move(rebuilt));
                                }});
    connect(controller, &ArchiveController::sessionSaved, this, [this](SessionId id) {
        setSessionSaved(id, true);
        ui->tableSessions->setFocus(Qt::OtherFocusReason);
    });
    connect(controller, &ArchiveController::sessionsDeleted, this, [this](const QStringList& ids) {
        for (const QString& id : ids)
            setSessionSaved(id.toULongLong(), false);
    });
    connect(controller, &ArchiveController::archiveCleared, this, [this] {
        for (int row = 0; row < sessionsModel->rowCount(); ++row)
            setSessionSaved(sessionsModel->index(row, 0).data(kSessionIdRole).toULongLong(), false);
    });
}

void MainWindow::setSessionSaved(SessionId id, bool saved)
{
    const auto it = sessionRows.constFind(id);
    if (it == sessionRows.constEnd() || !it->isValid())
        return;
    const QModelIndex cell = sessionsModel->index(it->row(), 9);
    sessionsModel->setData(cell, savedTexts.value(saved ? 0 : 1), Qt::EditRole);
    sessionsModel->setData(cell, saved, kSessionStateRole);
}

QList<SessionId> MainWindow::selectedSessionIds()
{
    flushSessionSelection();
    QList<SessionId> ids;
    QSet<int> seen;
    const QModelIndexList selected = ui->tableSessions->selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        const int row = sessionsProxy->mapToSource(index).row();
        if (row < 0 || seen.contains(row))
            continue;
        seen.insert(row);
        ids << sessionsModel->index(row, 0).data(kSessionIdRole).toULongLong();
    }
    return ids;
}

QList<SessionId> MainWindow::sessionsToSave()
{
    QList<SessionId> ids;
    for (const SessionId id : selectedSessionIds()) {
        // Already in the archive: the save stops here, the sessions before it stay saved and the
        // ones after it are not looked at.
        const auto row = sessionRows.constFind(id);
        if (row != sessionRows.constEnd() && row->isValid()
            && sessionsModel->index(row->row(), 9).data(kSessionStateRole).toBool())
            break;
        ids << id;
    }
    return ids;
}

void MainWindow::onClickSaveBtn()
{
    archiveController->save(sessionsToSave());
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
    // A panel opened while the archive cannot be read shows no rows; the message says why.
    (void)archiveController->ready(false);
    auto* panel = new ArchiveWidget(services(), archiveController->db(), this);
    archiveController->setPanel(panel);
    const int index = ui->tabWidget->addTab(
        panel, languageEngine::text(_le->archiveTexts, QStringLiteral("archive_title")));
    ui->tabWidget->setTabClosable(index, TabWidget::close);
    ui->tabWidget->setTabToolTip(
        index, languageEngine::text(_le->toolbarTexts, QStringLiteral("archive_tooltip")));
    ui->tabWidget->setCurrentIndex(index);
    ui->tabWidget->setTabIcon(index, AppIcons::icon(QStringLiteral("table_save"), QString()));
}

void MainWindow::on_btnCompareSessions_clicked()
{
    QList<SessionQueries> sessions;
    for (const SessionId id : selectedSessionIds()) {
        const SessionData* data = _mngr->sessionById(id);
        if (!data)
            continue;
        SessionQueries session;
        session.id = sessionIdText(id);
        session.queries.reserve(qsizetype(data->queries.size()));
        for (const auto& query : data->queries)
            session.queries << query->query;
        sessions << session;
    }
    // Sessions the registry dropped since the selection are left out; the others are compared
    // however few remain.
    CompareWidget compare(services(), sessions,
                          languageEngine::text(_le->compareTexts, QStringLiteral("title_str")),
                          this);
    compare.exec();
}

void MainWindow::openArchivedSessionTab(std::unique_ptr<SessionData> rebuilt)
{
    SessionData* data = _mngr->adoptArchivedSession(std::move(rebuilt));
    // Frozen: unlike a captured session's view it never follows the registry's statements.
    auto* view = new SessionWidget(services(), data);
    connect(view, &SessionWidget::clickedCopy, this, &MainWindow::copyToClipboard);
    connect(view, &SessionWidget::sqlTabRequested, this, &MainWindow::addSqlTab);
    MngrSessions* registry = _mngr;
    connect(view, &QObject::destroyed, registry,
            [registry, data] { registry->releaseArchivedSession(data); });
    view->updateElapsedStat();
    view->loadQueries();
    const int index = addSessionTab(view);
    ui->tabWidget->setCurrentIndex(index);
    view->setFocus(Qt::OtherFocusReason);
}
