#include "app/archivecontroller.h"

#include "capture/threadhandover.h"
#include "look/statementtext.h"
#include "registry/mngrsessions.h"
#include "services/workerthread.h"
#include "sessionviews/archivewidget.h"
#include "settings/languageengine.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMessageBox>

#include <algorithm>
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

ArchiveController::ArchiveController(const AppServices& services, QWidget* dialogParent,
                                     qsizetype copySlice, ArchiveTimeouts timeouts, QObject* parent)
    : QObject(parent), services(services), dialogParent(dialogParent), timeouts(timeouts),
      saveQueue(copySlice,
                {[this] { return isPending(); },
                 [this](ArchiveSaveRequest request) { sendSave(std::move(request)); },
                 [this](ArchiveChangeRequest request) { sendChange(std::move(request)); },
                 [this](const QString& id) { savingSessions.remove(idOf(id)); },
                 [this](const QStringList& gone, bool written) { onCopied(gone, written); }}),
      reads([this](ArchiveReadRequest request) { sendRead(std::move(request)); })
{
    // Queued: the registry is numbering a session when it finds no id left above the archive's,
    // and a message box must not run its loop inside that.
    if (services.mngr)
        connect(services.mngr, &MngrSessions::sessionIdsExhausted, this,
                &ArchiveController::onSessionIdsExhausted, Qt::QueuedConnection);
}

ArchiveController::~ArchiveController()
{
    // Saves asked for are written before anything goes, and the archive is put back into
    // rollback mode; answers are no longer shown.
    stop(kShutdownWaitMs);
}

QString ArchiveController::path() const
{
    return services.settings->dataDir + kArchiveFileName;
}

ArchiveLocation ArchiveController::location(int timeoutMs) const
{
    // A damaged archive is only ever read, and read-only.
    return ArchiveLocation {
        path(),
        archiveState == ArchiveState::ReadOnly ? archiveReadOnlyOptions(QString()) : QString(),
        timeoutMs};
}

void ArchiveController::open()
{
    startOpening();
}

void ArchiveController::startOpening()
{
    archiveState = ArchiveState::Opening;
    ArchiveOpenRequest request;
    request.number = openNumber = ++requests;
    request.path = path();
    request.busyTimeoutMs = timeouts.readMs;
    ArchiveWorker* target = worker();
    threadhandover::post(target, [target, request] { target->open(request); });
}

bool ArchiveController::readable() const
{
    return archiveState == ArchiveState::Writable || archiveState == ArchiveState::ReadOnly
        || archiveState == ArchiveState::Checking;
}

QString ArchiveController::openMessage(const ArchiveOpenFailure& failure) const
{
    const QString file = QDir::toNativeSeparators(path());
    switch (failure.kind) {
    case ArchiveOpenFailure::Kind::None:
        return {};
    case ArchiveOpenFailure::Kind::Described:
        return failure.reason;
    case ArchiveOpenFailure::Kind::Upgrade:
        return errorText(QStringLiteral("archive_upgrade_error")).arg(file, failure.reason);
    case ArchiveOpenFailure::Kind::WalInReadOnlyFolder:
        return errorText(QStringLiteral("archive_wal_folder_error")).arg(file, failure.reason);
    case ArchiveOpenFailure::Kind::ReadableByOthers:
        return errorText(QStringLiteral("archive_readable_error")).arg(file, failure.reason);
    }
    return failure.reason;
}

void ArchiveController::onOpened(const ArchiveOpenResult& result)
{
    // A later opening decides instead.
    if (result.number != openNumber || !isOpening())
        return;
    archiveState = result.state;
    // Kept off before anything else runs: a session numbered now must not take an archived id.
    if (readable())
        keepOffArchivedIds(result.ids);
    if (result.failure.kind == ArchiveOpenFailure::Kind::ReadableByOthers)
        readOnlyMessage = errorText(QStringLiteral("archive_readable_read_only_error"))
                              .arg(QDir::toNativeSeparators(path()));
    // Taken off the queue before the message box runs its loop.
    QList<ArchiveSaveQueue::Job> refused;
    if (!isPending() && archiveState != ArchiveState::Writable)
        refused = saveQueue.takeAll();
    QList<std::function<void(bool)>> waiting;
    waiting.swap(waitingForOpen);
    if (const QString message = openMessage(result.failure); !message.isEmpty()) {
        if (stopping)
            qWarning("%s", qPrintable(message));
        else // a damaged archive still lists its sessions: a warning; anything else an error
            tell(archiveState == ArchiveState::ReadOnly ? Box::Problem : Box::Error, message);
    }
    if (result.failure.replaced) {
        const QString notice = errorText(QStringLiteral("archive_replaced_notice"))
                                   .arg(QDir::toNativeSeparators(path()));
        if (stopping)
            qWarning("%s", qPrintable(notice));
        else
            tell(Box::Notice, notice);
    }
    if (isChecking() && !stopping)
        startCheck();
    // The message said why nothing is written: what waited goes without another word.
    refuseJobs(refused);
    for (const auto& use : std::as_const(waiting))
        use(readable());
    if (!isPending() && !stopping)
        saveQueue.resume();
    emit opened();
}

void ArchiveController::onIdsRead(const ArchiveOpenResult& result)
{
    if (result.number == openNumber && isOpening())
        keepOffArchivedIds(result.ids);
}

void ArchiveController::keepOffArchivedIds(const std::vector<SessionId>& ids)
{
    MngrSessions* registry = services.mngr;
    if (!registry)
        return;
    // A session numbered before the archive's ids were known (another program held the archive
    // locked, or it was still being opened) may carry one of them: it is not that archived
    // session, and saving it gives it a free id.
    for (const SessionId id : ids) {
        if (registry->sessionById(id) && !savedFrom.contains(id))
            foreignIds.insert(id);
    }
    registry->reserveIds(ids);
}

SessionId ArchiveController::sessionOfArchived(SessionId archived) const
{
    if (const auto saved = savedFrom.constFind(archived); saved != savedFrom.constEnd())
        return saved.value();
    return foreignIds.contains(archived) ? 0 : archived;
}

SessionId ArchiveController::archivedIdOf(SessionId id, bool readBack) const
{
    if (readBack)
        return id;
    if (const auto saved = savedAs.constFind(id); saved != savedAs.constEnd())
        return saved.value();
    return foreignIds.contains(id) ? 0 : id;
}

QSet<SessionId> ArchiveController::archivedIdsInTabs() const
{
    QSet<SessionId> ids;
    if (!tabs.listed)
        return ids;
    for (const TabSession& shown : tabs.listed()) {
        if (const SessionId archived = archivedIdOf(shown.id, shown.readBack); archived != 0)
            ids.insert(archived);
    }
    return ids;
}

void ArchiveController::markTab(SessionId id, bool readBack, bool shown)
{
    if (!archivePanel)
        return;
    if (const SessionId archived = archivedIdOf(id, readBack); archived != 0)
        archivePanel->setBold(archived, shown);
}

void ArchiveController::whenOpened(std::function<void(bool readable)> use)
{
    if (isOpening())
        waitingForOpen << std::move(use);
    else
        use(readable());
}

void ArchiveController::onSessionIdsExhausted()
{
    tell(Box::Problem,
         errorText(QStringLiteral("ids_exhausted_error"))
             .arg(QDir::toNativeSeparators(path()), QString::number(kMaxSessionId)));
}

void ArchiveController::startCheck()
{
    // One check at a time; a stale one's answer is dropped by its number.
    checkThread.reset();
    checkCancel = std::make_shared<std::atomic<bool>>(false);
    checkThread = std::make_unique<WorkerThread>(QStringLiteral("Session archive check"));
    auto* checker = new ArchiveWorker(checkCancel);
    threadhandover::connectHandedOver(checker, &ArchiveWorker::checked, this,
                                      &ArchiveController::onChecked);
    const std::shared_ptr<std::atomic<bool>> cancel = checkCancel;
    if (!checkThread->start(checker, [cancel] { cancel->store(true); }))
        return;
    ArchiveCheckRequest request;
    request.number = checkNumber = ++requests;
    request.archive = location(timeouts.readMs);
    threadhandover::post(checker, [checker, request] { checker->check(request); });
}

void ArchiveController::onChecked(const ArchiveCheckResult& result)
{
    // A later opening decides instead.
    if (result.number != checkNumber || !isChecking() || result.verdict.cancelled)
        return;
    checkThread.reset();
    QString error;
    archiveState = archiveCheckState(path(), result.verdict, &error);
    // Taken off the queue before the message box runs its loop.
    QList<ArchiveSaveQueue::Job> refused;
    if (archiveState != ArchiveState::Writable)
        refused = saveQueue.takeAll();
    if (!error.isEmpty()) {
        if (stopping)
            qWarning("%s", qPrintable(error));
        else
            tell(archiveState == ArchiveState::ReadOnly ? Box::Problem : Box::Error, error);
    }
    // The message said why nothing is written: what waited goes without another word.
    refuseJobs(refused);
    if (!stopping)
        saveQueue.resume();
    emit checked();
}

void ArchiveController::refuseJobs(const QList<ArchiveSaveQueue::Job>& refused)
{
    for (const ArchiveSaveQueue::Job& job : refused) {
        if (job.change) {
            if (job.change->kind == ArchiveChangeRequest::Kind::Comment && archivePanel)
                archivePanel->restoreComment(job.change->ids.value(0));
            reads.removalEnded(job.change->kind, job.change->ids);
            emit changeDone();
            continue;
        }
        for (const ArchiveSessionCopy& session : job.request.sessions)
            savingSessions.remove(idOf(session.fields.id));
        emit sessionsSaved();
    }
}

bool ArchiveController::ready(bool write)
{
    const QString file = QDir::toNativeSeparators(path());
    switch (archiveState) {
    case ArchiveState::Locked:
        // The lock may be gone: opened again, and the use waits for the answer.
        startOpening();
        return true;
    case ArchiveState::Opening:
    case ArchiveState::Checking:
    case ArchiveState::Writable:
        return true;
    case ArchiveState::ReadOnly:
        if (!write)
            return true;
        tell(Box::Error,
             !readOnlyMessage.isEmpty()
                 ? readOnlyMessage
                 : errorText(QStringLiteral("archive_read_only_error")).arg(file));
        return false;
    case ArchiveState::Unusable:
        break;
    }
    tell(Box::Error, errorText(QStringLiteral("archive_unusable_error")).arg(file));
    return false;
}

QString ArchiveController::errorText(const QString& key) const
{
    return languageEngine::text(services.le->errorTexts, key);
}

void ArchiveController::tell(Box box, const QString& text)
{
    const QString title = errorText(box == Box::Notice ? QStringLiteral("warning_title")
                                                       : QStringLiteral("error_str"));
    if (box == Box::Error)
        QMessageBox::critical(dialogParent, title, text, QMessageBox::Ok);
    else
        QMessageBox::warning(dialogParent, title, text, QMessageBox::Ok);
}

void ArchiveController::setSessionTabs(SessionTabs sessionTabs)
{
    tabs = std::move(sessionTabs);
}

void ArchiveController::setPanel(ArchiveWidget* panel)
{
    archivePanel = panel;
    if (!panel)
        return;
    panel->setRowsInTabs([this] { return archivedIdsInTabs(); });
    connect(panel, &ArchiveWidget::clickClearAll, this, &ArchiveController::clear);
    connect(panel, &ArchiveWidget::clickComment, this, &ArchiveController::comment);
    connect(panel, &ArchiveWidget::clickDelete, this, &ArchiveController::deleteSelected);
    // The panel answers which of its rows are selected, in selection order.
    connect(panel, &ArchiveWidget::clickOpenTab, this,
            [this, panel] { openSaved(panel->selectedIds()); });
    connect(panel, &ArchiveWidget::clickCompare, this, &ArchiveController::compare);
}

ArchiveWidget* ArchiveController::panel() const
{
    return archivePanel.data();
}

void ArchiveController::list()
{
    if (!archivePanel)
        return;
    // A panel opened while the archive cannot be read shows no rows; the message says why.
    if (!ready(false)) {
        archivePanel->setRows({});
        return;
    }
    whenOpened([this](bool canRead) {
        if (canRead)
            sendList();
        else if (archivePanel)
            archivePanel->setRows({});
    });
}

void ArchiveController::sendList()
{
    ArchiveListRequest request;
    request.number = listNumber = ++requests;
    request.archive = location(timeouts.readMs);
    ArchiveWorker* target = reader();
    threadhandover::post(target, [target, request] { target->list(request); });
}

void ArchiveController::onListed(const ArchiveListResult& result)
{
    // Asked again since (a change was answered meanwhile), or the panel has gone.
    if (result.number != listNumber)
        return;
    listNumber = 0;
    if (!archivePanel)
        return;
    archivePanel->setRows(result.rows);
    if (!result.listed && !stopping)
        tell(Box::Error,
             errorText(QStringLiteral("archive_list_error"))
                 .arg(QDir::toNativeSeparators(path()), result.error));
}

void ArchiveController::compare(const QStringList& ids)
{
    if (ids.isEmpty() || !ready(false)) {
        emit comparisonRead();
        return;
    }
    whenOpened([this, ids](bool canRead) {
        if (!canRead) {
            emit comparisonRead();
            return;
        }
        ArchiveTextsRequest request;
        request.number = ++requests;
        request.archive = location(timeouts.readMs);
        request.ids = ids;
        ArchiveWorker* target = reader();
        threadhandover::post(target, [target, request] { target->readTexts(request); });
    });
}

void ArchiveController::onTextsRead(const ArchiveTextsResult& result)
{
    if (stopping)
        return;
    if (!result.failedId.isEmpty())
        tell(Box::Error,
             errorText(QStringLiteral("archive_read_error"))
                 .arg(result.failedId, QDir::toNativeSeparators(path()), result.error));
    else if (archivePanel)
        archivePanel->showComparison(result.ids, result.texts);
    emit comparisonRead();
}

ArchiveWorker* ArchiveController::worker()
{
    if (!thread) {
        thread = std::make_unique<WorkerThread>(QStringLiteral("Session archive"));
        archiveWorker = new ArchiveWorker();
        threadhandover::connectHandedOver(archiveWorker, &ArchiveWorker::saved, this,
                                          &ArchiveController::onSaved);
        threadhandover::connectHandedOver(archiveWorker, &ArchiveWorker::changed, this,
                                          &ArchiveController::onChanged);
        threadhandover::connectHandedOver(archiveWorker, &ArchiveWorker::opened, this,
                                          &ArchiveController::onOpened);
        threadhandover::connectHandedOver(archiveWorker, &ArchiveWorker::idsRead, this,
                                          &ArchiveController::onIdsRead);
        thread->start(archiveWorker);
    }
    return archiveWorker;
}

ArchiveWorker* ArchiveController::reader()
{
    if (!readThread) {
        readCancel = std::make_shared<std::atomic<bool>>(false);
        readThread = std::make_unique<WorkerThread>(QStringLiteral("Session archive reader"));
        archiveReader = new ArchiveWorker(readCancel);
        threadhandover::connectHandedOver(archiveReader, &ArchiveWorker::sessionsRead, this,
                                          &ArchiveController::onRead);
        threadhandover::connectHandedOver(archiveReader, &ArchiveWorker::listed, this,
                                          &ArchiveController::onListed);
        threadhandover::connectHandedOver(archiveReader, &ArchiveWorker::textsRead, this,
                                          &ArchiveController::onTextsRead);
        const std::shared_ptr<std::atomic<bool>> cancel = readCancel;
        readThread->start(archiveReader, [cancel] { cancel->store(true); });
    }
    return archiveReader;
}

void ArchiveController::stop(int timeoutMs)
{
    stopping = true;
    // Nobody is left to see a session read back: a read under way ends, the rest are dropped.
    reads.stop();
    waitingForOpen.clear();
    if (readThread) {
        if (!readThread->wait(QDeadlineTimer(timeoutMs)))
            qWarning("The session archive is still being read.");
        readThread.reset();
        archiveReader = nullptr;
    }
    if (checkThread) {
        if (saveQueue.isEmpty()) {
            // Nothing waits for the answer: the check stops within milliseconds.
            checkThread->stop();
            (void)checkThread->wait(QDeadlineTimer(timeoutMs));
        } else if (checkThread->finish(QDeadlineTimer(timeoutMs))) {
            // Saves asked for wait for the answer, which decides whether they are written.
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        }
        checkThread.reset();
    }
    if (isOpening() && thread) {
        // The opening decides whether what waits for it may be written.
        if (thread->finish(QDeadlineTimer(timeoutMs)))
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        thread.reset();
        archiveWorker = nullptr;
    }
    if (isPending() && !saveQueue.isEmpty()) {
        qWarning("The session archive was still being opened or checked; %lld saves and changes "
                 "were not written.",
                 static_cast<long long>(saveQueue.size()));
        (void)saveQueue.takeAll();
    }
    if (archiveState != ArchiveState::Writable)
        (void)saveQueue.takeAll();
    // Saves still being copied are copied whole and written too, and the changes behind them;
    // nobody is left to be told.
    saveQueue.flush();
    if (!thread && archiveState != ArchiveState::Writable)
        return;
    // The program's last connection to the file, once every other has gone: a file that another
    // program holds open stays in WAL mode, which opens as well (nothing to tell).
    if (archiveState == ArchiveState::Writable) {
        ArchiveWorker* target = worker();
        const ArchiveLocation archive = location(0);
        threadhandover::post(target, [target, archive] { target->leaveWal(archive); });
        // Once only, however often stop() runs.
        archiveState = ArchiveState::Unusable;
    }
    // Every request already made is written first; the worker goes with its thread.
    if (!thread->finish(QDeadlineTimer(timeoutMs)))
        qWarning("The session archive is still being written; the save may be lost.");
    thread.reset();
    archiveWorker = nullptr;
}

// ---- Saving ----

void ArchiveController::save(const QList<SessionId>& ids)
{
    MngrSessions* registry = services.mngr;
    ArchiveSaveRequest request;
    QList<QPointer<SessionData>> sources;
    QList<SessionId> taken;
    QStringList warnings;
    for (const SessionId id : ids) {
        // Being written by an earlier save, whose answer marks it.
        if (savingSessions.contains(id))
            continue;
        // Running or not is the registry's state, never the words a cell shows.
        if (registry && registry->checkActiveSession(id)) {
            warnings << errorText(QStringLiteral("sess_run_error"));
            continue;
        }
        SessionData* data = registry ? registry->sessionById(id) : nullptr;
        if (!data) {
            warnings << errorText(QStringLiteral("sess_gone_error")).arg(sessionIdText(id));
            continue;
        }
        // The record comes from the session itself; its statements follow a slice per
        // event-loop pass (ArchiveSaveQueue).
        ArchiveSessionCopy header;
        header.fields = archivedSessionRow(*data);
        header.dbType = data->dbType;
        header.captureStatus = data->captureStatus;
        header.auth = data->auth;
        header.authKnown = data->authKnown;
        header.notKept = data->notKept;
        header.queries.reserve(qsizetype(data->queries.size()));
        // The panel lists what the archive will hold, and reads the received KiB back as the
        // panel built from the archive does.
        const ArchivedSessionFields& fields = header.fields;
        savingSessions.insert(
            id,
            {fields, archivedReceivedKb(fields.receivedKb, data->totalResponseKb), data->notKept});
        request.sessions << header;
        sources << data;
        taken << id;
    }

    bool writing = !request.sessions.isEmpty();
    // A file that is not an archive, a damaged one and one another program holds locked take
    // nothing: the worker must not open it behind that decision. The message says why, once.
    if (writing && !ready(true)) {
        for (const SessionId id : std::as_const(taken))
            savingSessions.remove(id);
        writing = false;
    } else if (writing) {
        saveQueue.addSave(std::move(request), std::move(sources));
    }

    // One box for all of them, each reason once.
    warnings.removeDuplicates();
    if (!warnings.isEmpty())
        tell(Box::Notice, warnings.join(QLatin1Char('\n')));
    if (!writing)
        emit sessionsSaved();
}

void ArchiveController::onCopied(const QStringList& gone, bool written)
{
    QStringList lines;
    for (const QString& id : gone)
        lines << errorText(QStringLiteral("sess_gone_error")).arg(id);
    if (!lines.isEmpty())
        tell(Box::Notice, lines.join(QLatin1Char('\n')));
    if (!written)
        emit sessionsSaved();
}

void ArchiveController::sendSave(ArchiveSaveRequest request)
{
    request.number = ++requests;
    request.archive = location(timeouts.writeMs);
    // A session numbered before the archive's ids were known may carry one of them: it is saved
    // under a free id, above those given out so far.
    request.freeIdOnConflict = true;
    request.idFloor = services.mngr ? services.mngr->lastId() : 0;
    ArchiveWorker* target = worker();
    threadhandover::post(target, [target, request = std::move(request)] { target->save(request); });
}

void ArchiveController::onSaved(const ArchiveSaveResult& result)
{
    // What the user should know of sessions saved, in one box; and of sessions not saved, in
    // one more: a save of a hundred sessions onto a full disk is one failure, not a hundred.
    QStringList notices;
    // The sessions that failed, by reason, in the order the reasons came.
    QList<std::pair<QString, QStringList>> failures;
    for (const ArchiveSaveOutcome& outcome : result.outcomes) {
        const SessionId id = idOf(outcome.id);
        PendingSave pending = savingSessions.take(id);
        if (!outcome.saved) {
            const auto same = std::find_if(failures.begin(), failures.end(),
                                           [&](const auto& f) { return f.first == outcome.error; });
            if (same == failures.end())
                failures.append({outcome.error, {outcome.id}});
            else
                same->second.append(outcome.id);
            continue;
        }
        const SessionId archived = idOf(outcome.savedId);
        if (archived != id && archived != 0) {
            // Saved under a free id: no session numbered from now on takes it.
            savedFrom.insert(archived, id);
            savedAs.insert(id, archived);
            keepOffArchivedIds({archived});
            pending.fields.id = outcome.savedId;
            notices << errorText(QStringLiteral("archive_saved_as_notice"))
                           .arg(outcome.id, QDir::toNativeSeparators(path()), outcome.savedId);
        } else {
            foreignIds.remove(id);
        }
        // A list under way may have been read before the commit: it is read again.
        if (listNumber != 0)
            sendList();
        // A panel built after the worker committed already lists the session.
        else if (archivePanel && archivePanel->rowOfId(outcome.savedId) < 0)
            archivePanel->addSavedRow(pending.fields, pending.receivedKb, pending.notKept);
        // The archive holds what was kept and the number of the rest: a session saved while
        // memory was short is not whole, and the save says so.
        if (pending.notKept > 0)
            notices << errorText(QStringLiteral("archive_saved_not_kept_notice"))
                           .arg(outcome.savedId, pending.fields.queries,
                                QString::number(pending.notKept));
        emit sessionSaved(id);
    }
    if (!failures.isEmpty()) {
        const QString file = QDir::toNativeSeparators(path());
        QStringList lines;
        for (const auto& [error, ids] : std::as_const(failures))
            lines << (ids.size() == 1 ? errorText(QStringLiteral("archive_save_error"))
                                            .arg(ids.first(), file, error)
                                      : errorText(QStringLiteral("archive_save_errors"))
                                            .arg(ids.join(QStringLiteral(", ")), file, error));
        tell(Box::Error, lines.join(QLatin1Char('\n')));
    }
    if (!notices.isEmpty())
        tell(Box::Notice, notices.join(QLatin1Char('\n')));
    emit sessionsSaved();
}

// ---- Comments, deletes, clearing ----

void ArchiveController::queueChange(ArchiveChangeRequest request)
{
    reads.removalAsked(request.kind, request.ids);
    saveQueue.addChange(std::move(request));
}

void ArchiveController::sendChange(ArchiveChangeRequest request)
{
    request.number = ++requests;
    request.archive = location(timeouts.writeMs);
    ArchiveWorker* target = worker();
    threadhandover::post(target,
                         [target, request = std::move(request)] { target->change(request); });
}

void ArchiveController::comment(const QString& id, const QString& text)
{
    // A refusal of the archive's state has been told already; the cell shows the old text again.
    if (!ready(true)) {
        if (archivePanel)
            archivePanel->restoreComment(id);
        emit changeDone();
        return;
    }
    ArchiveChangeRequest request;
    request.kind = ArchiveChangeRequest::Kind::Comment;
    request.ids = QStringList {id};
    request.comment = text;
    queueChange(std::move(request));
}

void ArchiveController::deleteSelected()
{
    if (!archivePanel)
        return;
    const QStringList ids = archivePanel->selectedIds();
    if (ids.isEmpty())
        return;
    if (!ready(true)) {
        emit changeDone();
        return;
    }
    ArchiveChangeRequest request;
    request.kind = ArchiveChangeRequest::Kind::Delete;
    request.ids = ids;
    queueChange(std::move(request));
}

void ArchiveController::clear()
{
    if (!ready(true)) {
        emit changeDone();
        return;
    }
    ArchiveChangeRequest request;
    request.kind = ArchiveChangeRequest::Kind::Clear;
    queueChange(std::move(request));
}

void ArchiveController::onChanged(const ArchiveChangeResult& result)
{
    reads.removalEnded(result.kind, result.ids);
    if (!result.done) {
        if (result.kind == ArchiveChangeRequest::Kind::Comment && archivePanel)
            archivePanel->restoreComment(result.ids.value(0));
        tell(Box::Error,
             errorText(QStringLiteral("archive_change_error"))
                 .arg(QDir::toNativeSeparators(path()), result.error));
        emit changeDone();
        return;
    }
    // A list under way may have been read before the change: it is read again.
    if (listNumber != 0)
        sendList();
    switch (result.kind) {
    case ArchiveChangeRequest::Kind::Comment:
        if (archivePanel)
            archivePanel->setStoredComment(result.ids.value(0), result.comment);
        break;
    case ArchiveChangeRequest::Kind::Delete: {
        // The session list marks the sessions whose saved copies went, which are not always
        // those of the same ids.
        QList<SessionId> unsaved;
        for (const QString& text : result.ids) {
            const SessionId archived = idOf(text);
            if (const SessionId session = sessionOfArchived(archived); session != 0)
                unsaved << session;
            if (const auto saved = savedFrom.constFind(archived); saved != savedFrom.constEnd()) {
                savedAs.remove(saved.value());
                savedFrom.erase(saved);
            }
            foreignIds.remove(archived);
        }
        emit sessionsDeleted(unsaved);
        if (archivePanel)
            archivePanel->removeIds(result.ids);
        break;
    }
    case ArchiveChangeRequest::Kind::Clear:
        savedFrom.clear();
        savedAs.clear();
        foreignIds.clear();
        emit archiveCleared();
        if (archivePanel)
            archivePanel->clearRows();
        break;
    }
    emit changeDone();
}

// ---- Reopening ----

void ArchiveController::openSaved(const QStringList& ids)
{
    ArchiveReadRequest request;
    // The sessions read, by their numbers; the request names them by their id texts.
    QList<SessionId> read;
    // A session whose tab comes forward after those read.
    bool focus = false;
    SessionId focusId = 0;
    for (const QString& idText : ids) {
        const SessionId id = idOf(idText);
        // A session already shown in a tab (captured or reopened) is only brought forward, once
        // the sessions before it are open; one being read is brought forward by its own read.
        if (reopeningSessions.contains(id))
            break;
        if (const SessionId shown = sessionOfArchived(id); shown != 0 && tabs.has(shown)) {
            focus = true;
            focusId = shown;
            break;
        }
        tabs.highlight(id, true);
        reopeningSessions.insert(id);
        request.ids << idText;
        read << id;
    }

    // Nothing to read, or an archive that cannot be read now (a message said why): the rows no
    // longer show tabs, unless their own are open.
    const auto readNothing = [this, read, focus, focusId] {
        for (const SessionId id : read) {
            reopeningSessions.remove(id);
            if (!tabs.has(id))
                tabs.highlight(id, false);
        }
        if (focus)
            tabs.show(focusId);
        emit savedSessionsOpened();
    };
    if (read.isEmpty() || !ready(false)) {
        readNothing();
        return;
    }
    request.number = ++requests;
    if (focus)
        focusAfterRead.insert(request.number, focusId);
    whenOpened([this, readNothing, request = std::move(request)](bool canRead) mutable {
        if (!canRead) {
            focusAfterRead.remove(request.number);
            readNothing();
            return;
        }
        reads.read(std::move(request));
    });
}

void ArchiveController::sendRead(ArchiveReadRequest request)
{
    // Read on the reader: a session of 100,000 statements takes a few hundred milliseconds.
    request.archive = location(timeouts.readMs);
    ArchiveWorker* target = reader();
    threadhandover::post(target, [target, request = std::move(request)] { target->read(request); });
}

void ArchiveController::onRead(const ArchiveReadResult& result)
{
    for (const ArchiveReadOutcome& outcome : result.outcomes) {
        const SessionId id = idOf(outcome.id);
        reopeningSessions.remove(id);
        if (!outcome.content) {
            // No tab came of it: the row no longer shows one, unless the session's own opened.
            if (!tabs.has(id))
                tabs.highlight(id, false);
            tell(Box::Error,
                 errorText(QStringLiteral("archive_read_error"))
                     .arg(outcome.id, QDir::toNativeSeparators(path()), outcome.error));
            continue;
        }
        // A tab opened meanwhile (the captured session's own) is brought forward instead.
        if (const SessionId shown = sessionOfArchived(outcome.content->id);
            shown != 0 && tabs.has(shown)) {
            tabs.show(shown);
            continue;
        }
        tabs.open(sessionFromArchive(std::move(*outcome.content)));
    }
    if (const auto focus = focusAfterRead.constFind(result.number);
        focus != focusAfterRead.constEnd()) {
        tabs.show(focus.value());
        focusAfterRead.erase(focus);
    }
    emit savedSessionsOpened();
}
