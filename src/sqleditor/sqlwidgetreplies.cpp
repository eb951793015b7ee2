#include "sqleditor/sqlwidget.h"

#include "explain/responseexplainwidget.h"
#include "explain/responsevexplainwidget.h"
#include "look/statementtext.h"
#include "settings/languageengine.h"
#include "sqleditor/responsewidget.h"
#include "sqleditor/sqlwidgetparts.h"
#include "sqlrun/serverdiagnostics.h"
#include "ui_sqlwidget.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTableWidget>

// The presentation of replies: result tabs, EXPLAIN and profile views, error tabs and the rows of
// the execution log.

using namespace SqlWidgetParts;

void SqlWidget::deleteTabs()
{
    while (ui->tabWidget->count() > 0) {
        const int last = ui->tabWidget->count() - 1;
        QWidget* page = ui->tabWidget->widget(last);
        ui->tabWidget->removeTab(last);
        page->deleteLater();
    }
}

QString SqlWidget::resultTitle(const QString& stem) const
{
    QString title = QStringLiteral("%1 #%2").arg(stem).arg(number);
    const int count = ui->tabWidget->count();
    if (count > 0)
        title += QStringLiteral(".%1").arg(count + 1);
    return title;
}

void SqlWidget::logPostgres(const QString& sql, bool ok, qint64 rows, double ms,
                            const QString& message, const QString& toolTip)
{
    QTableWidget* log = ui->tableLog;
    const int r = log->rowCount();
    log->insertRow(r);
    // A row is one line high: the message's lines ("1046", line feed, text) are shown on one.
    QString oneLine = message;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString cells[LogColumns] = {
        QString::number(r + 1),
        ok ? QStringLiteral("yes") : QStringLiteral("no"),
        // The statement may hold 16 MiB: the cell shows its start, as every table does.
        cellText(sql),
        QString::number(rows),
        QLocale::system().toString(ms, 'f', 3),
        oneLine,
    };
    for (int c = 0; c < LogColumns; ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setData(Qt::ToolTipRole, toolTip.isNull() ? message : toolTip);
        log->setItem(r, c, item);
    }
    log->scrollToBottom();
}

QString SqlWidget::warningsText(qint64 count)
{
    return count == 1 ? tr("1 warning") : tr("%1 warnings").arg(count);
}

void SqlWidget::showOperationError(const QString& title, const QString& message,
                                   const QString& messageKey, const QString& objectName)
{
    auto* edit = new QPlainTextEdit(ui->tabWidget);
    edit->setObjectName(objectName);
    edit->setReadOnly(true);
    edit->setFrameShape(QFrame::NoFrame);
    bindTranslation(le, edit, [this, edit, message, messageKey] {
        const QString label = languageEngine::text(le->errorTexts, QStringLiteral("error_str"));
        const QString body = messageKey.isEmpty() ? message : le->sql(messageKey);
        edit->setPlainText(label + QStringLiteral(":\n") + body);
    });
    ui->tabWidget->addTab(edit, resultTitle(title));
    ui->tabWidget->setCurrentWidget(edit);
}

QString SqlWidget::selectionMessage(const SqlMetadata& metadata) const
{
    return metadata.transactionOpen ? le->sql(QStringLiteral("pg_finish_transaction"))
                                    : metadata.error;
}

ResponseWidget* SqlWidget::addResultTab(const SqlResultData& data, double elapsedMs,
                                        const QString& stem)
{
    const QString title = resultTitle(stem);
    auto* tab = new ResponseWidget(data, services, elapsedMs, title, ui->tabWidget);
    ui->tabWidget->addTab(tab, title);
    return tab;
}

void SqlWidget::onExecuted(const SqlBatchReply& reply)
{
    applyMetadata(reply.metadata, false);
    if (reply.metadata.ok) {
        deleteTabs();
        for (const SqlStatementReply& s : reply.statements) {
            for (const SqlResultData& d : s.results)
                addResultTab(d, s.elapsedMs, executeTitle)->setWarnings(s.warningCount, s.warnings);
            if (s.ok && s.warningCount > 0) {
                logPostgres(s.sql, true, s.rows, s.elapsedMs, warningsText(s.warningCount),
                            ResponseWidget::warningsToolTip(s.warningCount, s.warnings));
            } else {
                logPostgres(s.sql, s.ok, s.rows, s.elapsedMs, s.error);
            }
        }
        // The statement that failed (the worker stops there) shows its whole error where its
        // result would be.
        if (!reply.statements.isEmpty() && !reply.statements.constLast().ok) {
            showOperationError(executeTitle, reply.statements.constLast().error, QString(),
                               QStringLiteral("executeError"));
        }
        if (ui->tabWidget->count() > 0)
            ui->tabWidget->setCurrentIndex(ui->tabWidget->count() - 1);
    } else {
        logPostgres(QString(), false, 0, 0.0, selectionMessage(reply.metadata));
    }
    setBusy(false);
    emit operationFinished();
}

void SqlWidget::onExplained(const SqlExplainReply& reply)
{
    const QString stem = reply.analyze ? analyzeTitle : explainTitle;
    const QString errorName
        = reply.analyze ? QStringLiteral("analyzeError") : QStringLiteral("explainError");
    applyMetadata(reply.metadata, false);
    deleteTabs();
    if (reply.metadata.ok) {
        for (const SqlExplainPlan& p : reply.plans) {
            if (!isPostgres && p.result.ok) {
                showMysqlExplain(p);
                continue;
            }
            const QString message = p.result.ok ? QString()
                                                : p.result.error.nativeErrorCode()
                    + QLatin1Char('\n') + sqlErrorMessage(p.result.error);
            logPostgres(p.sql, p.result.ok, 0, p.elapsedMs, message);
            if (!p.result.ok) {
                deleteTabs();
                showOperationError(stem, sqlErrorMessage(p.result.error), QString(), errorName);
                break;
            }
            const QString title = resultTitle(stem);
            ui->tabWidget->addTab(new ResponseVExplainWidget(p.result, ui->tabWidget), title);
        }
    } else {
        const QString message = selectionMessage(reply.metadata);
        logPostgres(QString(), false, 0, 0.0, message);
        showOperationError(stem, message,
                           reply.metadata.transactionOpen ? QStringLiteral("pg_finish_transaction")
                                                          : QString(),
                           errorName);
    }
    if (ui->tabWidget->count() > 0)
        ui->tabWidget->setCurrentIndex(ui->tabWidget->count() - 1);
    setBusy(false);
    emit operationFinished();
}

void SqlWidget::showMysqlExplain(const SqlExplainPlan& plan)
{
    auto* tabs = new QTabWidget(ui->tabWidget);
    tabs->setDocumentMode(true);
    auto* table = new ResponseExplainWidget(plan.result, services, tabs);
    connect(le, &languageEngine::languageChange, table, &ResponseExplainWidget::updateToolTips);
    QWidget* visual = table->createVisualPlan(plan.json, tabs);
    const bool hasVisual = visual != nullptr;
    const int visualIndex = tabs->addTab(hasVisual ? visual : new QWidget(tabs), tr("Visual"));
    const int tableIndex = tabs->addTab(table, tr("Table"));
    if (!hasVisual) {
        tabs->setTabEnabled(visualIndex, false);
        tabs->setCurrentIndex(tableIndex);
    }

    auto* json = new QPlainTextEdit(tabs);
    json->setFrameShape(QFrame::NoFrame);
    json->setReadOnly(true);
    json->setLineWrapMode(QPlainTextEdit::NoWrap);
    json->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (plan.jsonOk) {
        json->setPlainText(plan.json);
    } else {
        bindTranslation(le, json, [json, error = plan.jsonError] {
            json->setPlainText(tr("JSON plan unavailable.\n%1")
                                   .arg(error.isEmpty() ? tr("No JSON plan returned.") : error));
        });
    }
    tabs->addTab(json, QStringLiteral("JSON"));
    bindTranslation(le, tabs, [tabs, visualIndex, tableIndex, hasVisual] {
        tabs->setTabText(visualIndex, tr("Visual"));
        tabs->setTabText(tableIndex, tr("Table"));
        if (!hasVisual)
            tabs->setTabToolTip(visualIndex, tr("Visual is unavailable for this execution plan."));
    });
    ui->tabWidget->addTab(tabs, resultTitle(explainTitle));
}

void SqlWidget::onProfiled(const SqlProfileReply& reply)
{
    applyMetadata(reply.metadata, false);
    deleteTabs();
    if (reply.metadata.ok && reply.profiled) {
        showProfile(reply);
    } else {
        const QString message = reply.metadata.transactionOpen
            ? le->sql(QStringLiteral("pg_finish_transaction"))
            : (reply.metadata.ok ? reply.error : reply.metadata.error);
        logPostgres(reply.sql, false, reply.rows, reply.elapsedMs, message);
        showOperationError(profileTitle, message,
                           reply.metadata.transactionOpen ? QStringLiteral("pg_finish_transaction")
                                                          : QString(),
                           QStringLiteral("profileError"));
    }
    setBusy(false);
    emit operationFinished();
}
