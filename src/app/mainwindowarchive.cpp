// Saved sessions: the archive tab, saving sessions from the session list, comments, deleting and
// clearing archived sessions, comparing sessions and reopening an archived session in a tab.
// Every change is written into the archive first; the session list and the panel follow only
// once the archive has taken it, so a refused change leaves both as they were.
#include "app/mainwindow.h"

#include "app/tabwidget.h"
#include "look/appicons.h"
#include "registry/mngrsessions.h"
#include "sessions/sessionarchive.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/comparewidget.h"
#include "sessionviews/sessionwidget.h"
#include "settings/languageengine.h"
#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableWidget>

namespace {

// Session id of an id text; ids are compared as numbers, so "10000000" is never taken for
// "1000000" and leading zeros do not matter.
[[nodiscard]] quint32 idOf(const QString& text)
{
    return quint32(text.toULong() & 0xffffffffu);
}

} // namespace

int MainWindow::sessionListRow(quint32 id) const
{
    if (!sessionsModel)
        return -1;
    for (int row = 0; row < sessionsModel->rowCount(); ++row) {
        const QStandardItem* item = sessionsModel->item(row, 0);
        if (item && idOf(item->text()) == id)
            return row;
    }
    return -1;
}

void MainWindow::setSessionSaved(int row, bool saved)
{
    if (row < 0 || row >= sessionsModel->rowCount())
        return;
    const QModelIndex cell = sessionsModel->index(row, 9);
    sessionsModel->setData(cell, savedTexts.value(saved ? 0 : 1), Qt::EditRole);
    sessionsModel->setData(cell, saved, kSessionStateRole);
}

void MainWindow::showArchiveError(const QString& text)
{
    QMessageBox::critical(this, languageEngine::text(_le->errorTexts, QStringLiteral("error_str")),
                          text, QMessageBox::Ok);
}

void MainWindow::on_btnArhive_clicked()
{
    ui->btnArhive->setChecked(true);
    const QString title = languageEngine::text(_le->archiveTexts, QStringLiteral("archive_title"));
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        if (ui->tabWidget->tabText(i) == title) {
            ui->tabWidget->setCurrentIndex(i);
            return;
        }
    }
    archiveWidget = new ArchiveWidget(services(), _db, this);
    connect(archiveWidget, &QObject::destroyed, this, &MainWindow::deleteTabArchive);
    connect(archiveWidget, &ArchiveWidget::clickClearAll, this, &MainWindow::onClickClearSavedBtn);
    connect(archiveWidget, &ArchiveWidget::clickComment, this, &MainWindow::onClickCommentBtn);
    connect(archiveWidget, &ArchiveWidget::clickDelete, this, &MainWindow::onClickDeleteBtn);
    connect(archiveWidget, &ArchiveWidget::clickOpenTab, this, &MainWindow::openTabSavedSession);
    const int index = ui->tabWidget->addTab(archiveWidget, title);
    ui->tabWidget->setTabClosable(index, TabWidget::close);
    ui->tabWidget->setTabToolTip(
        index, languageEngine::text(_le->toolbarTexts, QStringLiteral("archive_tooltip")));
    ui->tabWidget->setCurrentIndex(index);
    ui->tabWidget->setTabIcon(index, AppIcons::icon(QStringLiteral("table_save"), QString()));
}

void MainWindow::deleteTabArchive()
{
    archiveWidget = nullptr;
}

void MainWindow::onClickSaveBtn()
{
    flushSessionSelection();
    QList<int> rows;
    QSet<int> seen;
    const QModelIndexList selected = ui->tableSessions->selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        const int row = sessionsProxy->mapToSource(index).row();
        if (row >= 0 && !seen.contains(row)) {
            seen.insert(row);
            rows << row;
        }
    }

    for (const int row : std::as_const(rows)) {
        const auto text = [&](int column) { return sessionsModel->item(row, column)->text(); };
        // Already in the archive: nothing to do for this one, the others are still saved.
        if (sessionsModel->index(row, 9).data(kSessionStateRole).toBool())
            continue;
        const quint32 id = idOf(text(0));
        // Running or not is the registry's state, never the words a cell shows.
        if (_mngr->checkActiveSession(id)) {
            QMessageBox::warning(
                this, QStringLiteral("Tessivo"),
                languageEngine::text(_le->errorTexts, QStringLiteral("sess_run_error")),
                QMessageBox::Ok);
            continue;
        }
        const int position = _mngr->getSessionIndex(id);
        const SessionData* data
            = position < 0 ? nullptr : _mngr->getSessionData(unsigned(position));
        if (!data) {
            QMessageBox::warning(
                this, QStringLiteral("Tessivo"),
                languageEngine::text(_le->errorTexts, QStringLiteral("sess_gone_error"))
                    .arg(text(0)),
                QMessageBox::Ok);
            continue;
        }
        const QStringList fields = {text(0), text(2), text(3), text(4),   text(5),
                                    text(6), text(7), text(8), QString(), text(1)};
        QString error;
        if (!saveArchivedSession(_db, *data, fields, &error)) {
            showArchiveError(error);
            continue;
        }
        if (archiveWidget) {
            archiveWidget->addSavedRow({text(0), text(1), text(2), text(3), text(4), text(5),
                                        text(6), text(7), text(8), QString()},
                                       archivedReceivedKb(text(8), data->totalResponseKb));
        }
        setSessionSaved(row, true);
        ui->tableSessions->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::onClickCommentBtn(QString id, QString comment)
{
    QString error;
    const bool stored = setArchivedComment(_db, id, comment, &error);
    if (archiveWidget) {
        QTableWidget* table = archiveWidget->table();
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->text() != id)
                continue;
            QTableWidgetItem* cell = table->item(row, 9);
            // The cell shows what the archive holds: the new text, or the old one again.
            if (stored)
                cell->setData(ArchiveWidget::kStoredCommentRole, comment);
            else
                cell->setData(Qt::DisplayRole, cell->data(ArchiveWidget::kStoredCommentRole));
        }
    }
    if (!stored)
        showArchiveError(error);
}

void MainWindow::onClickDeleteBtn()
{
    if (!archiveWidget)
        return;
    QTableWidget* table = archiveWidget->table();
    if (table->rowCount() == 0)
        return;
    QList<QTableWidgetItem*> kept;
    QSet<int> seen;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    for (QTableWidgetItem* item : selected) {
        if (seen.contains(item->row()))
            continue;
        seen.insert(item->row());
        kept << table->item(item->row(), 0);
    }
    QStringList ids;
    for (const QTableWidgetItem* item : std::as_const(kept))
        ids << item->text();
    if (ids.isEmpty())
        return;

    QString error;
    if (!deleteArchivedSessions(_db, ids, &error)) {
        showArchiveError(error);
        return;
    }
    for (const QString& id : std::as_const(ids))
        setSessionSaved(sessionListRow(idOf(id)), false);
    // Each row found again by its item: earlier removals move the rows after them.
    for (QTableWidgetItem* item : std::as_const(kept))
        table->removeRow(item->row());
    if (table->rowCount() == 0)
        archiveWidget->btnsSetActive(false);
}

void MainWindow::onClickClearSavedBtn()
{
    QString error;
    if (!clearArchivedSessions(_db, &error)) {
        showArchiveError(error);
        return;
    }
    for (int row = 0; row < sessionsModel->rowCount(); ++row)
        setSessionSaved(row, false);
    if (archiveWidget)
        archiveWidget->clearRows();
}

void MainWindow::onClickCompareSessionsBtn()
{
    QList<SessionQueries> sessions;
    QSet<int> seen;
    const QModelIndexList selected = ui->tableSessions->selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        const int row = sessionsProxy->mapToSource(index).row();
        if (row < 0 || seen.contains(row))
            continue;
        seen.insert(row);
        const QString id = sessionsModel->item(row, 0)->text();
        const SessionData* data = _mngr->sessionById(idOf(id));
        if (!data)
            continue;
        SessionQueries session;
        session.id = id;
        session.queries.reserve(qsizetype(data->queries.size()));
        for (const auto& query : data->queries)
            session.queries << query->query;
        sessions << session;
    }
    if (sessions.size() < 2)
        return;
    CompareWidget compare(services(), sessions,
                          languageEngine::text(_le->compareTexts, QStringLiteral("title_str")),
                          this);
    compare.exec();
}

void MainWindow::openTabSavedSession(QTableWidget* table)
{
    if (!table)
        return;
    QSet<int> seen;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    for (const QTableWidgetItem* item : selected) {
        const int row = item->row();
        if (seen.contains(row))
            continue;
        seen.insert(row);
        const QString idText = table->item(row, 0)->text();
        const quint32 id = idOf(idText);

        // A session already shown in a tab (captured or reopened) is only brought forward.
        for (int i = 0; i < ui->tabWidget->count(); ++i) {
            const auto* view = qobject_cast<SessionWidget*>(ui->tabWidget->widget(i));
            if (view && !view->isGone() && view->sessionId == id) {
                ui->tabWidget->setCurrentIndex(i);
                return;
            }
        }
        setHighlightSession(id, true);

        QString error;
        std::unique_ptr<SessionData> rebuilt = readArchivedSession(_db, idText, &error);
        if (!rebuilt) {
            showArchiveError(error);
            continue;
        }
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
}
