// The live flow: statements announced by the registry are counted at once, queued, and flushed into
// the table at most once per flowTimer interval, a large flush in slices over a few event-loop
// passes; freezing, clearing and the statement preview.
#include "app/mainwindow.h"

#include "app/flowmodel.h"
#include "app/profilerstartwidget.h"
#include "look/displayunits.h"
#include "look/sortfilterproxymodel.h"
#include "look/themelookup.h"
#include "registry/mngrsessions.h"
#include "sessions/sessionarchive.h"
#include "settings/settings.h"
#include "sqleditor/codeeditor.h"
#include "ui_mainwindow.h"

#include <QLocale>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace {

// At most this many rows go into the flow in one event-loop pass: a flush of thousands is spread
// over passes of a few milliseconds each, so that input, timers and painting get their turn.
constexpr qsizetype kFlowSliceRows = 2000;

// A cap below 1 from a hand-edited settings file counts as 1.
[[nodiscard]] qsizetype flowCap(const Settings* settings)
{
    return std::max<qsizetype>(settings->maxLinesFlow, 1);
}

} // namespace

void MainWindow::newQueries(unsigned long id, unsigned int indexQuery, unsigned int count)
{
    SessionData* data = _mngr ? _mngr->sessionById(id) : nullptr;
    if (!data)
        return;
    const std::size_t size = data->queries.size();
    const std::size_t end = std::min<std::size_t>(std::size_t(indexQuery) + count, size);
    const std::size_t begin = std::min<std::size_t>(indexQuery, end);
    // Only the newest `cap` statements of a batch can reach the table: the older ones are counted
    // but never copied.
    const auto cap = std::size_t(flowCap(_settings));
    const std::size_t firstKept = end - std::min(end - begin, cap);
    for (std::size_t i = begin; i < end; ++i) {
        const Query& q = *data->queries[i];
        ++windowQueries;
        windowRows += q.rows;
        windowReceivedKb += double(q.responseKb);
        windowSentKb += double(q.requestKb);
        if (q.error)
            ++windowFailedQueries;
        if (i >= firstKept)
            pendingFlow.append({q, windowQueries, data->id, int(i), data->dbType});
    }
    if (end > begin) {
        profilerHasData = true;
        historyCleared = false;
    }

    trimPendingFlow(flowCap(_settings));
    if (!pendingFlow.isEmpty() && !flowTimer.isActive())
        flowTimer.start();
}

void MainWindow::trimPendingFlow(qsizetype cap)
{
    if (pendingFlow.size() <= cap)
        return;
    // The oldest go first; those of a flush under way are among them.
    const qsizetype dropped = pendingFlow.size() - cap;
    pendingFlow.erase(pendingFlow.begin(), pendingFlow.begin() + dropped);
    flowFlushDue = std::max<qsizetype>(flowFlushDue - dropped, 0);
}

void MainWindow::flushFlow()
{
    flowTimer.stop();
    appendFlow(pendingFlow.size());
}

void MainWindow::startFlowFlush()
{
    // Everything queued by now is due; the slices take it from the next event-loop pass on, so
    // none of them shares a pass with the registry's TOP flush, whose timer the same batches
    // started and which runs out with this one.
    flowFlushDue = pendingFlow.size();
    postFlowSlice();
}

void MainWindow::postFlowSlice()
{
    if (flowFlushDue <= 0 || flowSlicePosted)
        return;
    flowSlicePosted = true;
    QMetaObject::invokeMethod(this, &MainWindow::flushFlowSlice, Qt::QueuedConnection);
}

void MainWindow::flushFlowSlice()
{
    flowSlicePosted = false;
    appendFlow(std::min(flowFlushDue, kFlowSliceRows));
    postFlowSlice();
}

void MainWindow::appendFlow(qsizetype count)
{
    if (!flowModel)
        return;
    const qsizetype cap = flowCap(_settings);
    trimPendingFlow(cap);
    count = std::clamp<qsizetype>(count, 0, pendingFlow.size());
    flowFlushDue = std::max<qsizetype>(flowFlushDue - count, 0);
    if (count == 0 && !flowTableHeld)
        return;

    const bool frozen = frozenFlowModel != nullptr;
    QItemSelectionModel* selection = ui->flowTable->selectionModel();
    const bool wasBlocked = selection->blockSignals(true);
    if (count > 0) {
        // The table neither repaints nor follows the selection until the flush is complete.
        if (!flowTableHeld) {
            ui->flowTable->setUpdatesEnabled(false);
            flowTableHeld = true;
        }
        // The oldest rows make room in one removal, before the new rows go in. The proxy keeps
        // sorting while they do: the new rows are numbered after every shown one, so it places
        // them as one block at one end, where pausing it would make it sort the whole table
        // afterwards.
        const qsizetype excess = count + flowModel->rowCount() - cap;
        if (excess > 0)
            flowModel->removeRows(0, int(std::min<qsizetype>(excess, flowModel->rowCount())));
        flowModel->append(pendingFlow, count);
        pendingFlow.remove(0, count);
    }
    if (flowFlushDue > 0) {
        selection->blockSignals(wasBlocked);
        return;
    }

    if (!frozen)
        selectNewestFlowRow();
    selection->blockSignals(wasBlocked);
    flowTableHeld = false;
    ui->flowTable->setUpdatesEnabled(true);

    const bool hasRows = flowModel->rowCount() > 0;
    ui->btnFilter->setEnabled(hasRows);
    ui->btnExport->setEnabled(hasRows);
    showFlowTotals();
    refreshTopBarMax();
    if (!frozen)
        onFlowSelectRow(ui->flowTable->currentIndex(), QModelIndex());
    if (profilerHasData && profilerStack && startPage
        && profilerStack->currentWidget() == startPage.data())
        updateProfilerStart();
}

void MainWindow::selectNewestFlowRow()
{
    const int rows = flowProxy->rowCount();
    if (rows == 0)
        return;
    const QModelIndex newest = flowProxy->index(_settings->flowNewestFirst ? 0 : rows - 1, 0);
    ui->flowTable->selectionModel()->setCurrentIndex(
        newest, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MainWindow::showFlowTotals()
{
    ui->queries->setText(QString::number(windowQueries));
    ui->rows->setText(QString::number(windowRows));
    ui->receivedKb->setText(kibSizeText(windowReceivedKb));
    ui->erQueries->setText(QString::number(windowFailedQueries));
}

void MainWindow::freezeFlow(bool frozen)
{
    flushFlow();
    if (frozen) {
        if (frozenFlowModel)
            return;
        auto* copy = new FlowModel(*flowModel, this);
        const int currentRow = ui->flowTable->currentIndex().row();
        frozenFlowModel = copy;
        flowProxy->setSourceModel(frozenFlowModel);
        if (currentRow >= 0)
            ui->flowTable->selectionModel()->setCurrentIndex(flowProxy->index(currentRow, 0),
                                                             QItemSelectionModel::ClearAndSelect
                                                                 | QItemSelectionModel::Rows);
        return;
    }
    if (!frozenFlowModel)
        return;
    flowProxy->setSourceModel(flowModel);
    delete frozenFlowModel;
    frozenFlowModel = nullptr;
    selectNewestFlowRow();
}

void MainWindow::clearFlow()
{
    flowTimer.stop();
    pendingFlow.clear();
    flowFlushDue = 0;
    if (flowTableHeld) {
        flowTableHeld = false;
        ui->flowTable->setUpdatesEnabled(true);
    }
    showFlowTotals();
    ui->flowTable->clearSelection();
    ui->flowTable->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    flowModel->removeRows(0, flowModel->rowCount());
    if (frozenFlowModel)
        frozenFlowModel->removeRows(0, frozenFlowModel->rowCount());
    ui->queryViewer->clear();
    showFlowFailure(QString());
    ui->btnExecute->setEnabled(false);
    ui->btnExplay->setEnabled(false);
}

void MainWindow::onFlowSelectRow(const QModelIndex& current, const QModelIndex& /*previous*/)
{
    const QModelIndex cell = flowProxy->index(current.row(), 3);
    if (!cell.isValid()) {
        ui->btnExecute->setEnabled(false);
        ui->btnExplay->setEnabled(false);
        ui->queryViewer->clear();
        showFlowFailure(QString());
        return;
    }
    // An incomplete prepared statement has no text that could run again.
    const bool runnable
        = cell.data(kFlowModeRole).toString() != QLatin1String("mysql-prepared-incomplete");
    ui->btnExecute->setEnabled(runnable);
    ui->btnExplay->setEnabled(runnable);
    const QString text = cell.data(kFlowTextRole).toString();
    if (ui->queryViewer->document()->toPlainText() != text)
        ui->queryViewer->setPlainText(text);
    showFlowFailure(cell.data(kFlowErrorRole).toString());
}

void MainWindow::showFlowFailure(const QString& failure)
{
    // Above the statement, in the theme's error colour; the statement itself stays as it was
    // sent, so that copying or running it again takes nothing else.
    QLabel* label = ui->flowError;
    if (!failure.isEmpty()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText,
                         themeUiColor(QStringLiteral("error_txt_clr"), QColor(0xb4, 0x23, 0x35)));
        label->setPalette(palette);
    }
    if (label->text() != failure)
        label->setText(failure);
    label->setVisible(!failure.isEmpty());
}
