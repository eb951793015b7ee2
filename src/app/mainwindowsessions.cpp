// The session list: a row per session of the registry's visible history, filled and finished as
// the registry reports, the deferred selection of the newest row, and the clear action.
#include "app/mainwindow.h"

#include "app/archivecontroller.h"
#include "app/capturenotice.h"
#include "app/flowpage.h"
#include "app/mainwindowcells.h"
#include "app/plottermoved.h"
#include "app/tabwidget.h"
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "registry/mngrsessions.h"
#include "sessionviews/archivewidget.h"
#include "sessionviews/sessionwidget.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "ui_mainwindow.h"

#include <QLocale>
#include <QScopedValueRollback>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableWidget>

#include <algorithm>

namespace {

constexpr int kRightAligned = Qt::AlignRight | Qt::AlignVCenter;

// A colour of the theme's sessions_tab section, or the fallback when the theme has none.
[[nodiscard]] QColor sessionsColor(const StyleEngine* se, const QString& key,
                                   const QColor& fallback)
{
    if (!se)
        return fallback;
    const QColor color(se->sessions_tab.value(key));
    return color.isValid() ? color : fallback;
}

// The tooltip of every cell of a PostgreSQL session's row, and of any session that is unavailable.
[[nodiscard]] QString sessionToolTip(const languageEngine& le, const SessionData& data)
{
    if (data.captureStatus.isEmpty())
        return QStringLiteral("PostgreSQL");
    return plainToolTip(captureStatusTip(le, data.captureStatus));
}

} // namespace

void MainWindow::addSession(unsigned long id)
{
    SessionData* data = _mngr ? _mngr->sessionById(id) : nullptr;
    if (!data)
        return;
    if (!profilerHasData && !data->captureStatus.isEmpty()) {
        captureNotice = data->captureStatus;
        updateProfilerStart();
    }
    // The oldest row added makes room, whatever the view's order. A cap below 1 counts as 1.
    const int cap = std::max(_settings->maxSessions, 1);
    if (sessionsModel->rowCount() >= cap) {
        const QScopedValueRollback changing(sessionRowsChanging, true);
        sessionsModel->removeRows(0, sessionsModel->rowCount() - cap + 1);
    }

    const QBrush link(StyleEngine::linkColor());
    const bool unavailable = !data->captureStatus.isEmpty();
    QList<QStandardItem*> items;
    auto* idItem = new QStandardItem(sessionIdText(id));
    idItem->setData(QVariant::fromValue(SessionId(id)), kSessionIdRole);
    idItem->setData(sessionBackground(id), Qt::BackgroundRole);
    items << idItem;
    items << new QStandardItem(sessionStatusText(*data));
    items << new QStandardItem(data->start.toString(QStringLiteral("dd.MM.yy hh:mm")));
    for (const QString& text : {data->dbName, data->userName}) {
        auto* item = new QStandardItem(cellText(text));
        item->setData(text, kSessionFullTextRole);
        items << item;
    }
    auto* queries = new QStandardItem(QString::number(data->queries.size()));
    queries->setData(kRightAligned, Qt::TextAlignmentRole);
    queries->setForeground(link);
    items << queries;
    auto* elapsed = new QStandardItem(activeSessionText);
    elapsed->setForeground(
        sessionsColor(_se, QStringLiteral("text_performed_clr"), QColor(0xd15257)));
    elapsed->setData(true, kSessionStateRole);
    items << elapsed;
    auto* rows = new QStandardItem(QString::number(data->totalRows));
    rows->setData(kRightAligned, Qt::TextAlignmentRole);
    rows->setForeground(link);
    items << rows;
    items << new QStandardItem(QLocale::system().toString(data->totalResponseKb, 'f', 3));
    auto* saved = new QStandardItem(savedTexts.value(1));
    saved->setData(false, kSessionStateRole);
    items << saved;
    if (data->dbType == Engine::PostgreSQL || unavailable) {
        const QString tip = sessionToolTip(*_le, *data);
        for (QStandardItem* item : std::as_const(items))
            item->setToolTip(tip);
    }
    const int row = sessionsModel->rowCount();
    {
        const QScopedValueRollback changing(sessionRowsChanging, true);
        sessionsModel->appendRow(items);
    }

    pendingSelection = QPersistentModelIndex(sessionsModel->index(row, 0));
    sessionRows.insert(id, pendingSelection);
    // The first session is selected at once; a burst of them once, on the newest.
    if (sessionsModel->rowCount() == 1)
        flushSessionSelection();
    else if (!selectionTimer.isActive())
        selectionTimer.start();

    if (_settings->autoOpenNewSession) {
        SessionWidget* view = createSessionView(data);
        const int i = addSessionTab(view);
        ui->tabWidget->setTabColor(i, true);
        ui->tabWidget->setCurrentIndex(i);
    }

    if (sessionsModel->rowCount() == 1) {
        ui->clearSessionsBtn->setEnabled(true);
        ui->saveBtn->setEnabled(true);
        ui->openTabSBtn->setEnabled(true);
    }
    ui->sessions->setText(QString::number(_mngr->history.size()));
}

void MainWindow::setDbName(unsigned long id, QString name)
{
    const auto it = sessionRows.constFind(id);
    if (it == sessionRows.constEnd() || !it->isValid())
        return;
    const QModelIndex cell = sessionsModel->index(it->row(), 3);
    // The first database a session names stays.
    if (cell.data().toString().isEmpty()) {
        sessionsModel->setData(cell, cellText(name));
        sessionsModel->setData(cell, name, kSessionFullTextRole);
    }
}

void MainWindow::closeSession(unsigned long id)
{
    const auto noLiveSession = [this] {
        return std::none_of(_mngr->liveSessions.cbegin(), _mngr->liveSessions.cend(),
                            [](const auto& session) { return !session.isNull(); });
    };
    if (sessionsModel->rowCount() == 0) {
        ui->clearSessionsBtn->setEnabled(noLiveSession());
        return;
    }
    SessionData* data = _mngr->sessionById(id);
    if (!data)
        return;
    const auto it = sessionRows.constFind(id);
    if (it != sessionRows.constEnd() && it->isValid()) {
        const int row = it->row();
        QStandardItem* elapsed = sessionsModel->item(row, 6);
        elapsed->setText(data->duration.toString(QStringLiteral("hh:mm:ss.zzz")));
        elapsed->setForeground(ui->tableSessions->palette().color(QPalette::WindowText));
        elapsed->setData(false, kSessionStateRole);
        if (!data->auth) {
            const QBrush failed(
                sessionsColor(_se, QStringLiteral("row_connect_error_clr"), QColor(0xeeeeee)));
            for (int column = 0; column < sessionsModel->columnCount(); ++column)
                sessionsModel->item(row, column)->setBackground(failed);
            ++windowConnectErrors;
            ui->erCon->setText(QString::number(windowConnectErrors));
        }
    }
    const int tab = sessionTabIndex(id);
    if (tab >= 0) {
        ui->tabWidget->setTabColor(tab, false);
        if (auto* view = qobject_cast<SessionWidget*>(ui->tabWidget->widget(tab)))
            view->updateElapsedStat();
        return;
    }
    ui->clearSessionsBtn->setEnabled(noLiveSession());
}

void MainWindow::removeSession(unsigned long id)
{
    const auto it = sessionRows.constFind(id);
    if (it != sessionRows.constEnd() && it->isValid()) {
        const QScopedValueRollback changing(sessionRowsChanging, true);
        sessionsModel->removeRow(it->row());
    }
    // The view of a session that left the history goes blank: its tab goes with the row. A
    // reopened saved session of the same id shows data of its own, and stays.
    const SessionData* data = _mngr ? _mngr->sessionById(id) : nullptr;
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        auto* view = qobject_cast<SessionWidget*>(ui->tabWidget->widget(i));
        if (view && view->sessionId == id && (data ? view->shows(data) : view->isGone())) {
            ui->tabWidget->removeTab(i);
            disposeTabPage(view);
            break;
        }
    }
}

void MainWindow::onMetadataChanged(unsigned long id)
{
    const int pos = _mngr->getSessionIndex(id);
    if (pos < 0)
        return;
    const SessionData* data = _mngr->getSessionData(unsigned(pos));
    if (!data)
        return;
    if (!profilerHasData && !data->captureStatus.isEmpty()) {
        captureNotice = data->captureStatus;
        updateProfilerStart();
    }
    const QString tip = plainToolTip(captureStatusTip(*_le, data->captureStatus));
    for (int row = 0; row < sessionsModel->rowCount(); ++row) {
        if (sessionsModel->index(row, 0).data(kSessionIdRole).toULongLong() != id)
            continue;
        sessionsModel->item(row, 1)->setText(QStringLiteral("unavailable"));
        for (int column = 0; column < sessionsModel->columnCount(); ++column)
            sessionsModel->item(row, column)->setToolTip(tip);
    }
}

void MainWindow::setHighlightSession(unsigned long id, bool bold)
{
    QFont font = ui->tableSessions->font();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    const auto it = sessionRows.constFind(id);
    if (it != sessionRows.constEnd() && it->isValid()) {
        for (int column = 0; column < sessionsModel->columnCount(); ++column)
            sessionsModel->item(it->row(), column)->setFont(font);
    }
    // A saved session is marked in the archive panel too, whether or not the session list still
    // has its row (a reopened saved session has none).
    ArchiveWidget* panel = archiveController ? archiveController->panel() : nullptr;
    if (!panel)
        return;
    QTableWidget* table = panel->table();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* idItem = table->item(row, 0);
        if (!idItem || idItem->text().toULongLong() != id)
            continue;
        for (int column = 0; column < table->columnCount(); ++column) {
            if (QTableWidgetItem* item = table->item(row, column))
                item->setFont(font);
        }
        return;
    }
}

void MainWindow::flushSessionSelection()
{
    selectionTimer.stop();
    if (!pendingSelection.isValid())
        return;
    const QModelIndex index = sessionsProxy->mapFromSource(pendingSelection);
    pendingSelection = QPersistentModelIndex();
    if (!index.isValid())
        return;
    QItemSelectionModel* selection = ui->tableSessions->selectionModel();
    const auto flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    if (ui->tableSessions->isVisible()) {
        selection->select(index, flags);
        ui->tableSessions->scrollTo(index, QAbstractItemView::EnsureVisible);
        return;
    }
    const bool wasBlocked = selection->blockSignals(true);
    selection->select(index, flags);
    updateSessionSelection();
    selection->blockSignals(wasBlocked);
}

void MainWindow::updateSessionSelection()
{
    const int columns = std::max(sessionsModel->columnCount(), 1);
    const auto selected = int(ui->tableSessions->selectionModel()->selectedIndexes().size());
    const int sessions = selected / columns;
    ui->btnCompareSessions->setEnabled(sessions >= 2 && sessions <= 5);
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

void MainWindow::onClickClearSessionsBtn()
{
    sessionsModel->setRowCount(0);
    if (_mngr)
        _mngr->clearAllSessions();
    deleteTabsSessions();
    ui->clearSessionsBtn->setEnabled(false);
    ui->saveBtn->setEnabled(false);
    ui->openTabSBtn->setEnabled(false);

    windowConnectErrors = 0;
    previousTotals = {0, 0, 0};
    ui->erCon->setText(QString::number(windowConnectErrors));
    ui->sessions->setText(QString::number(_mngr ? _mngr->history.size() : 0));

    if (profilerActivityGraph)
        profilerActivityGraph->clearGraph();
    // The flow's totals go back to 0 and are shown so.
    flowPage->reset();
    profilerHasData = false;
    historyCleared = true;
    updateProfilerStart();
}
