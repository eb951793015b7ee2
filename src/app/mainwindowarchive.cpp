// Saved sessions: the archive tab, saving sessions from the session list, comments, deleting and
// clearing archived sessions, comparing sessions and reopening an archived session in a tab.
// Every change is written into the archive first; the session list and the panel follow only
// once the archive has taken it, so a refused change leaves both as they were. Saves are written
// by a worker on its own thread (a large session takes a second of SQLite work); the other
// changes are small and run on the GUI thread's connection, after the saves asked for before them.
#include "app/mainwindow.h"

#include "app/tabwidget.h"
#include "look/appicons.h"
#include "look/statementtext.h"
#include "registry/mngrsessions.h"
#include "sessions/archiveworker.h"
#include "sessions/sessionarchive.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/comparewidget.h"
#include "sessionviews/sessionwidget.h"
#include "settings/languageengine.h"
#include "ui_mainwindow.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QSqlError>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QThread>

#include <limits>
#include <utility>

namespace {

// Session id of an id text; ids are compared as numbers, so "10000000" is never taken for
// "1000000" and leading zeros do not matter. 0 (no session) for a text that is not an id.
[[nodiscard]] SessionId idOf(const QString& text)
{
    bool ok = false;
    const qulonglong id = text.toULongLong(&ok);
    return ok ? SessionId(id) : 0;
}

} // namespace

int MainWindow::sessionListRow(SessionId id) const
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
    showArchiveMessage(text, false);
}

QString MainWindow::archivePath() const
{
    return _settings->dataDir + kArchiveFileName;
}

bool MainWindow::archiveReady(bool write)
{
    QString message;
    bool reopened = false;
    const bool ready
        = prepareArchiveUse(_db, archivePath(), &archiveState, write, &message, &reopened);
    // Opened only now: new sessions are numbered above what it holds, as at start-up.
    if (reopened && _mngr)
        _mngr->lastId = std::max(_mngr->lastId, archivedLastId(_db));
    if (!message.isEmpty())
        showArchiveMessage(message, ready);
    return ready;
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
    // A panel opened while the archive cannot be read shows no rows; the message says why.
    (void)archiveReady(false);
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

    SaveJob job;
    ArchiveSaveRequest& request = job.request;
    QStringList warnings;
    for (const int row : std::as_const(rows)) {
        // The whole texts: a cell may show its text bounded.
        const auto text = [&](int column) {
            const QStandardItem* cell = sessionsModel->item(row, column);
            const QVariant whole = cell->data(kSessionFullTextRole);
            return whole.isValid() ? whole.toString() : cell->text();
        };
        // Already in the archive: the save stops here, the sessions before it stay saved and the
        // ones after it are not looked at.
        if (sessionsModel->index(row, 9).data(kSessionStateRole).toBool())
            break;
        const SessionId id = idOf(text(0));
        // Being written by an earlier save, whose answer marks it.
        if (savingSessions.contains(id))
            continue;
        // Running or not is the registry's state, never the words a cell shows.
        if (_mngr->checkActiveSession(id)) {
            warnings << languageEngine::text(_le->errorTexts, QStringLiteral("sess_run_error"));
            continue;
        }
        const int position = _mngr->getSessionIndex(id);
        SessionData* data = position < 0 ? nullptr : _mngr->getSessionData(unsigned(position));
        if (!data) {
            warnings << languageEngine::text(_le->errorTexts, QStringLiteral("sess_gone_error"))
                            .arg(text(0));
            continue;
        }
        const QStringList fields = {text(0), text(2), text(3), text(4),   text(5),
                                    text(6), text(7), text(8), QString(), text(1)};
        // The statements follow a slice per event-loop pass (copySaveSlice).
        ArchiveSessionCopy header;
        header.sessionRow = fields;
        header.dbType = data->dbType;
        header.captureStatus = data->captureStatus;
        header.auth = data->auth;
        header.authKnown = data->authKnown;
        header.queries.reserve(qsizetype(data->queries.size()));
        request.sessions << header;
        job.sources << data;
        savingSessions.insert(id,
                              {{text(0), text(1), text(2), text(3), text(4), text(5), text(6),
                                text(7), text(8), QString()},
                               archivedReceivedKb(text(8), data->totalResponseKb)});
    }

    bool writing = !request.sessions.isEmpty();
    // A file that is not an archive, a damaged one and one another program holds locked take
    // nothing: the worker must not open it behind that decision. The message says why, once.
    if (writing && !archiveReady(true)) {
        for (const ArchiveSessionCopy& session : std::as_const(request.sessions))
            savingSessions.remove(idOf(session.sessionRow.value(0)));
        writing = false;
    } else if (writing) {
        saveJobs << job;
        // The first slice now: a small session goes to the worker at once.
        if (!saveSlicePosted)
            copySaveSlice();
    }

    for (const QString& warning : std::as_const(warnings))
        QMessageBox::warning(this, QStringLiteral("Tessivo"), warning, QMessageBox::Ok);
    if (!writing)
        emit sessionsSaved();
}

void MainWindow::onArchiveSaved(const ArchiveSaveResult& result)
{
    for (const ArchiveSaveOutcome& outcome : result.outcomes) {
        const SessionId id = idOf(outcome.id);
        const PendingSave pending = savingSessions.take(id);
        if (!outcome.saved) {
            showArchiveError(outcome.error);
            continue;
        }
        // A panel built after the worker committed already lists the session.
        if (archiveWidget && archiveWidget->rowOfId(outcome.id) < 0)
            archiveWidget->addSavedRow(pending.panelCells, pending.receivedKb);
        setSessionSaved(sessionListRow(id), true);
        ui->tableSessions->setFocus(Qt::OtherFocusReason);
    }
    runChangesAfterSaves();
    emit sessionsSaved();
}

void MainWindow::runChangesAfterSaves()
{
    if (!savingSessions.isEmpty())
        return;
    // Taken whole: a change may show a box whose event loop lets new ones queue up.
    const QList<std::function<void()>> changes = std::exchange(changesAfterSaves, {});
    for (const auto& change : changes)
        change();
}

std::optional<MainWindow::SaveJob> MainWindow::copySaveStatements(qsizetype budget)
{
    if (saveJobs.isEmpty())
        return std::nullopt;
    SaveJob& job = saveJobs.first();
    while (budget > 0 && job.current < job.request.sessions.size()) {
        ArchiveSessionCopy& copy = job.request.sessions[job.current];
        const SessionData* source = job.sources.at(job.current);
        if (!source) {
            // Gone from the registry (history trimmed, list cleared) before it was copied whole.
            const QString id = copy.sessionRow.value(0);
            job.gone << id;
            savingSessions.remove(idOf(id));
            job.request.sessions.removeAt(job.current);
            job.sources.removeAt(job.current);
            continue;
        }
        // A session is saved only once it has ended, so its statements no longer change.
        const qsizetype total = qsizetype(source->queries.size());
        const qsizetype begin = copy.queries.size();
        const qsizetype end = begin + std::min(budget, total - begin);
        budget -= end - begin;
        for (qsizetype at = begin; at < end; ++at)
            copy.queries.append(*source->queries[std::size_t(at)]);
        if (copy.queries.size() >= total)
            ++job.current;
    }
    if (job.current < job.request.sessions.size())
        return std::nullopt;
    return saveJobs.takeFirst();
}

void MainWindow::copySaveSlice()
{
    saveSlicePosted = false;
    std::optional<SaveJob> done = copySaveStatements(saveCopySlice);
    if (!saveJobs.isEmpty())
        postSaveSlice();
    if (done)
        finishSaveCopy(std::move(*done));
}

void MainWindow::postSaveSlice()
{
    if (saveSlicePosted)
        return;
    saveSlicePosted = true;
    QMetaObject::invokeMethod(this, &MainWindow::copySaveSlice, Qt::QueuedConnection);
}

void MainWindow::finishSaveCopy(SaveJob job)
{
    const bool writing = !job.request.sessions.isEmpty();
    if (writing)
        sendSave(std::move(job.request));
    for (const QString& id : std::as_const(job.gone))
        QMessageBox::warning(
            this, QStringLiteral("Tessivo"),
            languageEngine::text(_le->errorTexts, QStringLiteral("sess_gone_error")).arg(id),
            QMessageBox::Ok);
    if (!writing) {
        runChangesAfterSaves();
        emit sessionsSaved();
    }
}

void MainWindow::sendSave(ArchiveSaveRequest request)
{
    request.number = ++archiveRequests;
    request.archive = archiveLocation();
    ArchiveWorker* target = archiveWorker();
    QMetaObject::invokeMethod(
        target, [target, request = std::move(request)] { target->save(request); },
        Qt::QueuedConnection);
}

void MainWindow::afterArchiveSaves(std::function<void()> change)
{
    if (savingSessions.isEmpty())
        change();
    else
        changesAfterSaves << std::move(change);
}

ArchiveWorker* MainWindow::archiveWorker()
{
    if (!archiveThread) {
        archiveThread = new QThread();
        archiveThread->setObjectName(QStringLiteral("Session archive"));
        worker = new ArchiveWorker();
        worker->moveToThread(archiveThread);
        connect(archiveThread, &QThread::finished, worker, &QObject::deleteLater);
        connect(worker, &ArchiveWorker::saved, this, &MainWindow::onArchiveSaved);
        connect(worker, &ArchiveWorker::sessionsRead, this, &MainWindow::onArchivedSessionsRead);
        archiveThread->start();
    }
    return worker;
}

ArchiveLocation MainWindow::archiveLocation() const
{
    return ArchiveLocation {_db.databaseName(), _db.connectOptions()};
}

void MainWindow::stopArchiveWorker(int timeoutMs)
{
    // Saves still being copied are copied whole and written too; nobody is left to be told.
    while (!saveJobs.isEmpty()) {
        if (std::optional<SaveJob> done = copySaveStatements(std::numeric_limits<qsizetype>::max());
            done && !done->request.sessions.isEmpty())
            sendSave(std::move(done->request));
    }
    if (!archiveThread)
        return;
    // Queued behind the requests already made, so that each of them is done first.
    QThread* thread = archiveThread;
    QMetaObject::invokeMethod(
        worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    if (archiveThread->wait(QDeadlineTimer(timeoutMs))) {
        // The worker was deleted on its own thread as it finished.
        delete archiveThread;
    } else {
        qWarning("The session archive is still being written; the save may be lost.");
    }
    archiveThread = nullptr;
    worker = nullptr;
}

void MainWindow::onClickCommentBtn(QString id, QString comment)
{
    afterArchiveSaves([this, id, comment] { storeArchivedComment(id, comment); });
}

void MainWindow::storeArchivedComment(const QString& id, const QString& comment)
{
    QString error;
    // A refusal of the archive's state has been told already; the driver's is told below.
    const bool ready = archiveReady(true);
    const bool stored = ready && setArchivedComment(_db, id, comment, &error);
    if (archiveWidget) {
        QTableWidget* table = archiveWidget->table();
        const int row = archiveWidget->rowOfId(id);
        if (row >= 0) {
            QTableWidgetItem* cell = table->item(row, 9);
            // The cell shows what the archive holds: the new text, or the old one again.
            if (stored) {
                cell->setData(ArchiveWidget::kStoredCommentRole, comment);
                cell->setData(ArchiveWidget::kCommentCutRole, false);
            } else {
                cell->setData(Qt::DisplayRole,
                              cellText(cell->data(ArchiveWidget::kStoredCommentRole).toString()));
            }
        }
    }
    if (ready && !stored)
        showArchiveError(error);
}

void MainWindow::onClickDeleteBtn()
{
    if (!archiveWidget)
        return;
    QTableWidget* table = archiveWidget->table();
    if (table->rowCount() == 0)
        return;
    QStringList ids;
    QSet<int> seen;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    for (QTableWidgetItem* item : selected) {
        if (seen.contains(item->row()))
            continue;
        seen.insert(item->row());
        ids << table->item(item->row(), 0)->text();
    }
    if (ids.isEmpty())
        return;
    afterArchiveSaves([this, ids] { deleteArchived(ids); });
}

void MainWindow::deleteArchived(const QStringList& ids)
{
    if (!archiveReady(true))
        return;
    QString error;
    if (!deleteArchivedSessions(_db, ids, &error)) {
        showArchiveError(error);
        return;
    }
    for (const QString& id : ids)
        setSessionSaved(sessionListRow(idOf(id)), false);
    if (!archiveWidget)
        return;
    // Found by id: the panel may have been sorted or built again since the click.
    for (const QString& id : ids) {
        const int row = archiveWidget->rowOfId(id);
        if (row >= 0)
            archiveWidget->table()->removeRow(row);
    }
    if (archiveWidget->table()->rowCount() == 0)
        archiveWidget->btnsSetActive(false);
}

void MainWindow::onClickClearSavedBtn()
{
    afterArchiveSaves([this] { clearArchived(); });
}

void MainWindow::clearArchived()
{
    if (!archiveReady(true))
        return;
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

void MainWindow::on_btnCompareSessions_clicked()
{
    flushSessionSelection();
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
    // Sessions the registry dropped since the selection are left out; the others are compared
    // however few remain.
    CompareWidget compare(services(), sessions,
                          languageEngine::text(_le->compareTexts, QStringLiteral("title_str")),
                          this);
    compare.exec();
}

void MainWindow::openTabSavedSession(QTableWidget* table)
{
    if (!table)
        return;
    ArchiveReadRequest request;
    bool focus = false;
    SessionId focusId = 0;
    QSet<int> seen;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    for (const QTableWidgetItem* item : selected) {
        const int row = item->row();
        if (seen.contains(row))
            continue;
        seen.insert(row);
        const QString idText = table->item(row, 0)->text();
        const SessionId id = idOf(idText);
        // A session already shown in a tab (captured or reopened) is only brought forward, once
        // the sessions before it are open; one being read is brought forward by its own read.
        if (reopeningSessions.contains(id))
            break;
        if (sessionTabIndex(id) >= 0) {
            focus = true;
            focusId = id;
            break;
        }
        setHighlightSession(id, true);
        reopeningSessions.insert(id);
        request.ids << idText;
    }

    if (request.ids.isEmpty()) {
        if (focus)
            ui->tabWidget->setCurrentIndex(sessionTabIndex(focusId));
        emit savedSessionsOpened();
        return;
    }
    request.number = ++archiveRequests;
    if (focus)
        focusAfterRead.insert(request.number, focusId);
    if (!archiveReady(false)) {
        // Nothing is read: the rows no longer show tabs, and the message said why.
        for (const QString& id : std::as_const(request.ids)) {
            reopeningSessions.remove(idOf(id));
            if (sessionTabIndex(idOf(id)) < 0)
                setHighlightSession(idOf(id), false);
        }
        focusAfterRead.remove(request.number);
        if (focus)
            ui->tabWidget->setCurrentIndex(sessionTabIndex(focusId));
        emit savedSessionsOpened();
        return;
    }
    // Read on the worker: a session of 100,000 statements takes a few hundred milliseconds.
    request.archive = archiveLocation();
    ArchiveWorker* target = archiveWorker();
    QMetaObject::invokeMethod(
        target, [target, request] { target->read(request); }, Qt::QueuedConnection);
}

void MainWindow::onArchivedSessionsRead(const ArchiveReadResult& result)
{
    for (const ArchiveReadOutcome& outcome : result.outcomes) {
        const SessionId id = idOf(outcome.id);
        reopeningSessions.remove(id);
        if (!outcome.content) {
            // No tab came of it: the row no longer shows one, unless the session's own opened.
            if (sessionTabIndex(id) < 0)
                setHighlightSession(id, false);
            showArchiveError(outcome.error);
            continue;
        }
        // A tab opened meanwhile (the captured session's own) is brought forward instead.
        if (const int index = sessionTabIndex(outcome.content->id); index >= 0) {
            ui->tabWidget->setCurrentIndex(index);
            continue;
        }
        openArchivedSessionTab(sessionFromArchive(std::move(*outcome.content)));
    }
    if (const auto focus = focusAfterRead.constFind(result.number);
        focus != focusAfterRead.constEnd()) {
        const int index = sessionTabIndex(focus.value());
        if (index >= 0)
            ui->tabWidget->setCurrentIndex(index);
        focusAfterRead.erase(focus);
    }
    emit savedSessionsOpened();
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
