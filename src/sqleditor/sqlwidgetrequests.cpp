#include "sqleditor/sqlwidget.h"

#include "capture/threadhandover.h"
#include "settings/languageengine.h"
#include "sqleditor/codeeditor.h"
#include "sqleditor/sqlwidgetparts.h"
#include "sqlrun/mysqlstatements.h"
#include "sqlrun/postgresstatements.h"
#include "sqlrun/readonlystatement.h"
#include "ui_sqlwidget.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

// Running statements: the requests the tab builds from the editor text and the pickers and posts
// to its worker, the busy state, the pending action that waits for the database list, and the
// database and schema pickers that the metadata reply fills.

using namespace SqlWidgetParts;

QStringList SqlWidget::splitQueries(QString sql)
{
    return splitMysqlStatements(sql);
}

SqlSelection SqlWidget::selection() const
{
    SqlSelection s;
    const QString db = ui->cbxDb->currentText();
    if (db != kNoDatabase)
        s.database = db;
    if (ui->cbxSchema->currentIndex() > 0)
        s.schema = ui->cbxSchema->currentText();
    return s;
}

QString SqlWidget::requestSql()
{
    if (!pendingSql.isNull()) {
        QString sql = pendingSql;
        pendingSql = QString();
        return sql;
    }
    return ui->codeviewer->wholeText();
}

void SqlWidget::requestMetadata()
{
    if (busy)
        return;
    metadataLoading = true;
    setBusy(true);
    threadhandover::post(worker, [w = worker, s = selection()] { w->refresh(s); });
}

void SqlWidget::refreshMysqlDatabases()
{
    requestMetadata();
}

QStringList SqlWidget::explainStatements(const QString& sql) const
{
    return isPostgres ? splitPostgresStatements(sql, nullptr) : splitQueries(sql);
}

bool SqlWidget::leavesDataAlone(int action, const QStringList& statements) const
{
    const Engine engine = profile.engine();
    return std::all_of(statements.cbegin(), statements.cend(), [&](const QString& statement) {
        switch (action) {
        case ExplainAction:
            // EXPLAIN without ANALYZE only plans; the check reads the EXPLAIN as the server
            // would and refuses one that ANALYZE (or anything it cannot read) would make run.
            return isReadOnlyStatement(QStringLiteral("EXPLAIN ") + statement, engine);
        case ExecuteAction:
            // Blank text sends nothing.
            return statement.trimmed().isEmpty() || isReadOnlyStatement(statement, engine);
        default:
            // EXPLAIN ANALYZE and the profile run the statement itself.
            return isReadOnlyStatement(statement, engine);
        }
    });
}

bool SqlWidget::confirmRun(int action, const QStringList& statements)
{
    if (leavesDataAlone(action, statements))
        return true;
    const QString name = le->sql(action == ExplainAction       ? QStringLiteral("explain_btn")
                                     : action == ProfileAction ? QStringLiteral("profile_btn")
                                                               : QStringLiteral("pg_analyze"));
    QMessageBox box(
        QMessageBox::Question, name,
        tr("%1 runs this statement on the server, and it may change data. Run it?").arg(name),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void SqlWidget::runCaptured(EditorCommand command)
{
    const QString sql = ui->codeviewer->wholeText();
    if (command == EditorCommand::Execute) {
        if (leavesDataAlone(ExecuteAction, {sql}))
            on_btnExecute_clicked();
        else
            setHeldAction(ExecuteAction);
    } else if (command == EditorCommand::Explain) {
        if (leavesDataAlone(ExplainAction, explainStatements(sql)))
            on_btnExplain_clicked();
        else
            setHeldAction(ExplainAction);
    }
}

void SqlWidget::setHeldAction(int action)
{
    heldAction = action;
    if (action == ExecuteAction)
        heldNotice->setText(tr("Not run: this statement may change data. %1 runs it.")
                                .arg(le->sql(QStringLiteral("execute_btn"))));
    else if (action == ExplainAction)
        heldNotice->setText(
            tr("Not explained: explaining this statement would run it, and it may change "
               "data. %1 explains it.")
                .arg(le->sql(QStringLiteral("explain_btn"))));
    heldNotice->setVisible(action != NoAction);
}

bool SqlWidget::heldForMetadata(int action)
{
    if (!busy || !metadataLoading)
        return false;
    pendingAction = action;
    pendingSql = ui->codeviewer->wholeText();
    return true;
}

void SqlWidget::on_btnExecute_clicked()
{
    if (heldForMetadata(ExecuteAction) || busy)
        return;
    executeSql(requestSql());
}

void SqlWidget::on_btnExplain_clicked()
{
    if (heldForMetadata(ExplainAction) || busy)
        return;
    explainSql(requestSql(), false);
}

void SqlWidget::on_btnAnalyze_clicked()
{
    if (heldForMetadata(AnalyzeAction) || busy || !isPostgres)
        return;
    explainSql(requestSql(), true);
}

void SqlWidget::on_btnProfile_clicked()
{
    if (heldForMetadata(ProfileAction) || busy || isPostgres)
        return;
    const QString sql = requestSql();
    // Asked before anything on screen changes: "No" leaves the tab as it was.
    if (!sql.trimmed().isEmpty() && !sql.contains(kParametersUnavailable)
        && !confirmRun(ProfileAction, {sql}))
        return;
    setExecutionLogVisible(false);
    if (sql.trimmed().isEmpty())
        return;
    if (sql.contains(kParametersUnavailable)) {
        deleteTabs();
        showOperationError(profileTitle, kParametersUnavailableMessage, QString(),
                           QStringLiteral("profileError"));
        return;
    }
    lastAction = QStringLiteral("profile_btn");
    setBusy(true);
    threadhandover::post(worker, [w = worker, s = selection(), sql] { w->profile(s, sql); });
}

void SqlWidget::executeSql(const QString& sql)
{
    setExecutionLogVisible(true);
    if (sql.trimmed().isEmpty())
        return;
    if (sql.contains(kParametersUnavailable)) {
        logPostgres(sql, false, 0, 0.0, kParametersUnavailableMessage);
        return;
    }
    QStringList statements;
    if (isPostgres) {
        if (postgresUsesClientCopy(sql)) {
            logPostgres(sql, false, 0, 0.0, le->sql(QStringLiteral("pg_copy_client")));
            return;
        }
        // PostgreSQL runs the text as one simple query: the server splits it itself.
        statements.append(sql);
    } else {
        statements = splitQueries(sql);
    }
    lastAction = QStringLiteral("execute_btn");
    setBusy(true);
    threadhandover::post(worker,
                         [w = worker, s = selection(), statements] { w->execute(s, statements); });
}

void SqlWidget::explainSql(const QString& sql, bool analyze)
{
    const QString title = analyze ? analyzeTitle : explainTitle;
    const QString objectName
        = analyze ? QStringLiteral("analyzeError") : QStringLiteral("explainError");
    const QStringList statements = explainStatements(sql);
    // Asked before anything on screen changes, and only for what would reach the server: "No"
    // leaves the tab as it was.
    const bool sent = !sql.contains(kParametersUnavailable)
        && (isPostgres ? statements.size() == 1 : !statements.isEmpty());
    if (sent && !confirmRun(analyze ? AnalyzeAction : ExplainAction, statements))
        return;
    setExecutionLogVisible(false);
    if (sql.contains(kParametersUnavailable)) {
        logPostgres(sql, false, 0, 0.0, kParametersUnavailableMessage);
        deleteTabs();
        showOperationError(title, kParametersUnavailableMessage, QString(), objectName);
        return;
    }
    if (isPostgres && statements.size() != 1) {
        const QString key = QStringLiteral("pg_single_explain");
        logPostgres(sql, false, 0, 0.0, le->sql(key));
        deleteTabs();
        showOperationError(title, le->sql(key), key, objectName);
        return;
    }
    if (statements.isEmpty())
        return;
    lastAction = analyze ? QStringLiteral("pg_analyze") : QStringLiteral("explain_btn");
    setBusy(true);
    threadhandover::post(worker, [w = worker, s = selection(), statements, analyze] {
        w->explain(s, statements, analyze);
    });
}

void SqlWidget::setBusy(bool b)
{
    busy = b;
    // Whatever was held back, the user has now sent something of their own.
    if (b && !metadataLoading && heldAction != NoAction)
        setHeldAction(NoAction);
    auto* progress = findChild<QProgressBar*>(QStringLiteral("sqlExecutionProgress"));
    auto* delay
        = progress ? progress->findChild<QTimer*>(QStringLiteral("sqlProgressDelay")) : nullptr;
    if (progress && delay) {
        if (b) {
            QString colour = QStringLiteral("#35c759");
            if (!metadataLoading) {
                if (lastAction == QLatin1String("explain_btn"))
                    colour = QStringLiteral("#4198ef");
                else if (lastAction == QLatin1String("profile_btn")
                         || lastAction == QLatin1String("pg_analyze"))
                    colour = QStringLiteral("#e05260");
            }
            progress->setStyleSheet(
                QStringLiteral("QProgressBar#sqlExecutionProgress { border: none; background: "
                               "transparent; border-radius: 2px; }"
                               "QProgressBar#sqlExecutionProgress::chunk { background: %1; "
                               "border-radius: 2px; width: 60px; }")
                    .arg(colour));
            delay->start();
        } else {
            delay->stop();
            progress->hide();
        }
        progress->setAccessibleName(metadataLoading ? le->sql(QStringLiteral("refresh_databases"))
                                                    : le->sql(lastAction));
    }
    for (QWidget* w : std::initializer_list<QWidget*> {
             ui->btnExecute, ui->btnExplain, ui->btnProfile, ui->btnAnalyze,
             findChild<QPushButton*>(QStringLiteral("btnRefreshDatabases")), ui->cbxDb,
             ui->cbxSchema}) {
        if (w)
            w->setEnabled(!b);
    }
}

void SqlWidget::finishMetadata(const SqlMetadata& metadata)
{
    metadataLoading = false;
    applyMetadata(metadata, true);
    if (!metadata.ok) {
        logPostgres(pendingSql.isNull() ? QString() : pendingSql, false, 0, 0.0,
                    selectionMessage(metadata));
        pendingAction = NoAction;
        pendingSql = QString();
    }
    setBusy(false);
    const int action = pendingAction;
    pendingAction = NoAction;
    switch (action) {
    case ExecuteAction:
        on_btnExecute_clicked();
        break;
    case ExplainAction:
        on_btnExplain_clicked();
        break;
    case ProfileAction:
        on_btnProfile_clicked();
        break;
    case AnalyzeAction:
        on_btnAnalyze_clicked();
        break;
    default:
        emit operationFinished();
        break;
    }
}

void SqlWidget::applyMetadata(const SqlMetadata& metadata, bool fillDatabases)
{
    if (fillDatabases && metadata.ok) {
        QString wanted = ui->cbxDb->currentText();
        if (!pendingDatabase.isEmpty()) {
            wanted = pendingDatabase;
            pendingDatabase.clear();
        }
        const bool blocked = ui->cbxDb->blockSignals(true);
        ui->cbxDb->clear();
        if (!isPostgres)
            ui->cbxDb->addItem(kNoDatabase);
        ui->cbxDb->addItems(metadata.databases);
        if (isPostgres && !wanted.isEmpty()
            && ui->cbxDb->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            ui->cbxDb->addItem(wanted);
        ui->cbxDb->setCurrentIndex(
            std::max(0, ui->cbxDb->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive)));
        emit tabPreviewChanged();
        ui->cbxDb->blockSignals(blocked);
    }
    if (isPostgres && !metadata.schemas.isEmpty()) {
        // A connection made again to the same database keeps the chosen schema (the worker
        // applies it); after a switch of database the list starts at "...".
        const QString kept
            = ui->cbxSchema->currentIndex() > 0 && metadata.databaseName == schemaListDatabase
            ? ui->cbxSchema->currentText()
            : QString();
        schemaListDatabase = metadata.databaseName;
        const bool blocked = ui->cbxSchema->blockSignals(true);
        ui->cbxSchema->clear();
        ui->cbxSchema->addItem(kNoDatabase);
        ui->cbxSchema->addItems(metadata.schemas);
        if (!kept.isEmpty())
            ui->cbxSchema->setCurrentIndex(std::max(
                0, ui->cbxSchema->findText(kept, Qt::MatchExactly | Qt::MatchCaseSensitive)));
        ui->cbxSchema->blockSignals(blocked);
    }
}

void SqlWidget::setDbName(const QString& name)
{
    pendingDatabase = name;
    const auto flags = Qt::MatchExactly | Qt::MatchCaseSensitive;
    if (isPostgres && ui->cbxDb->findText(name, flags) < 0)
        ui->cbxDb->addItem(name);
    const int index = ui->cbxDb->findText(name, flags);
    if (index >= 0)
        ui->cbxDb->setCurrentIndex(index);
    if (!metadataLoading)
        pendingDatabase.clear();
}
