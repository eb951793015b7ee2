#include "sqleditor/sqlwidget.h"

#include "explain/responseexplainwidget.h"
#include "explain/responsevexplainwidget.h"
#include "look/appicons.h"
#include "look/displayunits.h"
#include "look/statementtext.h"
#include "look/tablestatusdelegate.h"
#include "settings/languageengine.h"
#include "sqleditor/codeeditor.h"
#include "sqleditor/responsewidget.h"
#include "sqlrun/mysqlstatements.h"
#include "sqlrun/postgresstatements.h"
#include "sqlrun/readonlystatement.h"
#include "ui_sqlwidget.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A statement captured without its parameter values carries this marker; it is never sent.
const QString kParametersUnavailable
    = QStringLiteral("/* Prepared statement parameters unavailable */");
const QString kParametersUnavailableMessage
    = QStringLiteral("Prepared statement parameters unavailable");
const QString kNoDatabase = QStringLiteral("...");

// The busy indicator appears only for requests that take longer than this.
constexpr int kProgressDelayMs = 250;

enum PendingAction { NoAction = 0, ExecuteAction, ExplainAction, ProfileAction, AnalyzeAction };

enum LogColumn { LogNumber, LogStatus, LogSql, LogRows, LogDuration, LogMessage, LogColumns };

// A framed line of plain text that tells why the tab does not do what it usually does; hidden
// until there is something to tell.
QLabel* noticeLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFrameShape(QFrame::StyledPanel);
    label->setMargin(4);
    label->hide();
    return label;
}

// The size of text in UTF-8, counted without converting it: one byte below U+0080, two below
// U+0800, three above, and four for a surrogate pair (two units of two each).
qint64 utf8Size(QStringView text)
{
    qint64 size = text.size();
    if (QtPrivate::isAscii(text))
        return size;
    for (const QChar c : text)
        size += qint64(c.unicode() >= 0x80) + qint64(c.unicode() >= 0x800 && !c.isSurrogate());
    return size;
}

} // namespace

FindDialog::FindDialog(const QString& buttonText, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FindDialog"));
    resize(316, 74);
    auto* layout = new QVBoxLayout(this);
    edFind = new QLineEdit(this);
    edFind->setObjectName(QStringLiteral("edFind"));
    layout->addWidget(edFind);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* button = new QPushButton(buttonText, this);
    button->setObjectName(QStringLiteral("btnFind"));
    button->setDefault(true);
    row->addWidget(button);
    layout->addLayout(row);
    QMetaObject::connectSlotsByName(this);
}

QString FindDialog::substring() const
{
    return edFind->text();
}

void FindDialog::on_btnFind_clicked()
{
    accept();
}

SqlWidget::SqlWidget(const AppServices& services, int number, const QString& sql, QWidget* parent)
    : QWidget(parent), ui(new Ui_SqlWidget), thread(QStringLiteral("SQL editor"), services.workers),
      active(std::make_shared<std::atomic<bool>>(true)), services(services), le(services.le),
      lastAction(QStringLiteral("execute_btn")), number(number)
{
    executeTitle = le->sql(QStringLiteral("execute_tab_title"));
    profileTitle = le->sql(QStringLiteral("profile_tab_title"));
    explainTitle = le->sql(QStringLiteral("explain_tab_title"));
    analyzeTitle = le->sql(QStringLiteral("pg_analyze"));

    if (services.settings && services.settings->current())
        profile = *services.settings->current();
    isPostgres = profile.isPostgres();

    ui->setupUi(this);
    ui->tabWidget->setDocumentMode(true);
    ui->tabWidget->setTabBarAutoHide(true);
    ui->tabWidget->setStyleSheet(QStringLiteral("QTabWidget::pane { border: none; }"));
    AppIcons::apply(this);

    for (QComboBox* box : {ui->cbxDb, ui->cbxSchema}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setMinimumContentsLength(12);
    }

    ui->btnProfile->setVisible(!isPostgres);
    ui->btnAnalyze->setVisible(isPostgres);
    ui->labelSchema->setVisible(isPostgres);
    ui->cbxSchema->setVisible(isPostgres);
    ui->labelServer->setVisible(isPostgres);
    if (isPostgres)
        ui->labelServer->setText(profile.host + QLatin1Char(':') + QString::number(profile.port));

    ui->splitter->setHandleWidth(7);
    ui->splitter_2->setHandleWidth(7);
    ui->codeviewer->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    heldNotice = noticeLabel(QStringLiteral("sqlHeldNotice"), this);
    ui->verticalLayout_3->insertWidget(2, heldNotice);
    partNotice = noticeLabel(QStringLiteral("sqlPartNotice"), this);
    ui->verticalLayout->insertWidget(0, partNotice);
    connect(ui->codeviewer, &CodeEditor::shownPartChanged, this, &SqlWidget::showPartNotice);

    auto* btnRefreshDatabases = new QPushButton(this);
    btnRefreshDatabases->setObjectName(QStringLiteral("btnRefreshDatabases"));
    btnRefreshDatabases->setVisible(!isPostgres);
    ui->horizontalLayout->insertWidget(3, btnRefreshDatabases);
    connect(btnRefreshDatabases, &QPushButton::clicked, this, &SqlWidget::refreshMysqlDatabases);
    auto* btnMaximizeCode = new QPushButton(this);
    btnMaximizeCode->setObjectName(QStringLiteral("btnMaximizeCode"));
    btnMaximizeCode->setCheckable(true);
    ui->horizontalLayout_5->addWidget(btnMaximizeCode);
    connect(btnMaximizeCode, &QPushButton::clicked, this, [this] { maximizePanel(true); });
    auto* btnMaximizeLog = new QPushButton(this);
    btnMaximizeLog->setObjectName(QStringLiteral("btnMaximizeLog"));
    btnMaximizeLog->setCheckable(true);
    ui->horizontalLayout_5->addWidget(btnMaximizeLog);
    connect(btnMaximizeLog, &QPushButton::clicked, this, [this] { maximizePanel(false); });

    ui->tableLog->setColumnCount(LogColumns);
    ui->tableLog->setItemDelegateForColumn(LogStatus, new TableStatusDelegate(this));
    for (int c = 0; c < LogColumns; ++c) {
        ui->tableLog->horizontalHeader()->setSectionResizeMode(
            c, c == LogSql ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }

    connect(le, &languageEngine::languageChange, this, &SqlWidget::changeLanguage);
    connect(ui->codeviewer, &CodeEditor::changeCurPos, this, &SqlWidget::onChangeCurPos);

    ui->codeviewer->setWholeText(sql);
    ui->cbxDb->addItem(kNoDatabase);
    connect(ui->cbxDb, &QComboBox::currentIndexChanged, this, &SqlWidget::tabPreviewChanged);
    changeLanguage();

    auto* progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("sqlExecutionProgress"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->setMaximumWidth(320);
    progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    progress->hide();
    ui->horizontalLayout_2->setContentsMargins(12, 0, 0, 0);
    ui->horizontalLayout_2->insertWidget(0, progress, 1, Qt::AlignVCenter);
    auto* delay = new QTimer(progress);
    delay->setObjectName(QStringLiteral("sqlProgressDelay"));
    delay->setSingleShot(true);
    delay->setInterval(kProgressDelayMs);
    connect(delay, &QTimer::timeout, progress, [this, progress] {
        if (busy)
            progress->show();
    });

    connectionName
        = QStringLiteral("sql-tab-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    worker = new SqlTabWorker(profile, connectionName, active);
    qRegisterMetaType<SqlMetadata>();
    qRegisterMetaType<SqlBatchReply>();
    qRegisterMetaType<SqlExplainReply>();
    qRegisterMetaType<SqlProfileReply>();
    connect(worker, &SqlTabWorker::refreshed, this,
            [this](const SqlMetadata& metadata) { finishMetadata(metadata); });
    connect(worker, &SqlTabWorker::executed, this,
            [this](const SqlBatchReply& reply) { onExecuted(reply); });
    connect(worker, &SqlTabWorker::explained, this,
            [this](const SqlExplainReply& reply) { onExplained(reply); });
    connect(worker, &SqlTabWorker::profiled, this,
            [this](const SqlProfileReply& reply) { onProfiled(reply); });
    (void)thread.start(worker, [flag = active] { flag->store(false); });

    if (isPostgres) {
        ui->cbxDb->clear();
        ui->cbxDb->addItem(profile.database);
        ui->cbxSchema->addItem(kNoDatabase);
    }
    requestMetadata();
}

SqlWidget::~SqlWidget()
{
    // The worker notices at its next check and sends nothing more; the thread and the worker
    // delete themselves once the running request has ended.
    thread.stop();
    delete ui;
}

QStringList SqlWidget::splitQueries(QString sql)
{
    return splitMysqlStatements(sql);
}

// ---- request side ----------------------------------------------------------------------------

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
    QMetaObject::invokeMethod(
        worker, [w = worker, s = selection()] { w->refresh(s); }, Qt::QueuedConnection);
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

void SqlWidget::on_btnExecute_clicked()
{
    if (busy && metadataLoading) {
        pendingAction = ExecuteAction;
        pendingSql = ui->codeviewer->wholeText();
        return;
    }
    if (busy)
        return;
    executeSql(requestSql());
}

void SqlWidget::on_btnExplain_clicked()
{
    if (busy && metadataLoading) {
        pendingAction = ExplainAction;
        pendingSql = ui->codeviewer->wholeText();
        return;
    }
    if (busy)
        return;
    explainSql(requestSql(), false);
}

void SqlWidget::on_btnAnalyze_clicked()
{
    if (busy && metadataLoading) {
        pendingAction = AnalyzeAction;
        pendingSql = ui->codeviewer->wholeText();
        return;
    }
    if (busy || !isPostgres)
        return;
    explainSql(requestSql(), true);
}

void SqlWidget::on_btnProfile_clicked()
{
    if (busy && metadataLoading) {
        pendingAction = ProfileAction;
        pendingSql = ui->codeviewer->wholeText();
        return;
    }
    if (busy || isPostgres)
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
    QMetaObject::invokeMethod(
        worker, [w = worker, s = selection(), sql] { w->profile(s, sql); }, Qt::QueuedConnection);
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
    QMetaObject::invokeMethod(
        worker, [w = worker, s = selection(), statements] { w->execute(s, statements); },
        Qt::QueuedConnection);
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
    QMetaObject::invokeMethod(
        worker,
        [w = worker, s = selection(), statements, analyze] { w->explain(s, statements, analyze); },
        Qt::QueuedConnection);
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

QString SqlWidget::tabToolTip() const
{
    QString db = QString(QChar(0x2014));
    const int index = ui->cbxDb->currentIndex();
    if (index >= (isPostgres ? 0 : 1) && !ui->cbxDb->currentText().isEmpty())
        db = ui->cbxDb->currentText().toHtmlEscaped();
    const QString head = QStringLiteral("<b>%1:</b> %2")
                             .arg(le->sql(QStringLiteral("db_name_str")).toHtmlEscaped(), db);
    QTextBlock block = ui->codeviewer->document()->firstBlock();
    while (block.isValid() && block.text().trimmed().isEmpty())
        block = block.next();
    if (!block.isValid())
        return head;
    QString line = block.text().trimmed();
    if (line.size() > 100) {
        line.truncate(100);
        if (line.back().isHighSurrogate())
            line.chop(1);
        line += QChar(0x2026);
    } else {
        for (QTextBlock next = block.next(); next.isValid(); next = next.next()) {
            if (!next.text().trimmed().isEmpty()) {
                line += QStringLiteral(" ") + QChar(0x2026);
                break;
            }
        }
    }
    return head + QStringLiteral("<pre style=\"margin: 0;\">") + line.toHtmlEscaped()
        + QStringLiteral("</pre>");
}

void SqlWidget::onChangeCurPos()
{
    const QTextCursor cursor = ui->codeviewer->textCursor();
    ui->lbLines->setText(
        QStringLiteral("%1:%2").arg(cursor.blockNumber() + 1).arg(cursor.positionInBlock() + 1));
    // A text shown in part does not change; its size is counted once.
    const qint64 bytes
        = ui->codeviewer->showsPart() ? partBytes : utf8Size(ui->codeviewer->wholeText());
    ui->lbSize->setText(sizeText + QLatin1String(": ") + byteSizeText(bytes));
}

void SqlWidget::showPartNotice()
{
    const QString text = ui->codeviewer->wholeText();
    partBytes = ui->codeviewer->showsPart() ? utf8Size(text) : 0;
    const qsizetype start = ui->codeviewer->shownStart();
    const qsizetype shown = ui->codeviewer->document()->characterCount() - 1;
    // Find brings the part around a match into view.
    const QString part = start == 0
        ? tr("the first %1").arg(QLocale().toString(shown))
        : tr("characters %1 to %2")
              .arg(QLocale().toString(start + 1), QLocale().toString(start + shown));
    partNotice->setText(
        tr("Too large to edit here: this text has %1 characters (%2). The editor shows %3, "
           "read-only; %4 runs all of it, and copying after selecting all copies all of it. "
           "Typing or pasting over the whole selection replaces it.")
            .arg(QLocale().toString(text.size()), byteSizeText(partBytes), part,
                 le->sql(QStringLiteral("execute_btn"))));
    partNotice->setVisible(ui->codeviewer->showsPart());
    onChangeCurPos();
}

void SqlWidget::on_btnUndo_clicked()
{
    ui->codeviewer->undoEdit();
}

void SqlWidget::on_btnWordwrap_clicked(bool checked)
{
    ui->codeviewer->setLineWrapMode(checked ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void SqlWidget::on_btnHighlight_clicked(bool checked)
{
    ui->codeviewer->setEnabledHighlight(checked);
}

void SqlWidget::on_codeviewer_textChanged()
{
    emit tabPreviewChanged();
}

void SqlWidget::on_btnFind_clicked()
{
    FindDialog dialog(le->sql(QStringLiteral("find_btn")), this);
    dialog.setWindowTitle(le->sql(QStringLiteral("find_title")));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString needle = dialog.substring();
    if (needle.isEmpty())
        return;
    // The whole text, also where only part of it is shown. Nothing found: the cursor stays where
    // it was, and the user is told.
    if (!ui->codeviewer->findText(needle))
        QMessageBox::information(this, le->sql(QStringLiteral("find_title")),
                                 le->sql(QStringLiteral("find_not_found")).arg(needle));
}

void SqlWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F5 && ui->btnExecute->isEnabled())
        on_btnExecute_clicked();
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_F) {
        on_btnFind_clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SqlWidget::maximizePanel(bool code)
{
    const int target = code ? 1 : 2;
    if (maximizedPanel != 0) {
        ui->widget->show();
        ui->widget_2->show();
        ui->widget_3->setVisible(logVisible);
        ui->splitter->restoreState(splitterState);
        ui->splitter_2->restoreState(splitter2State);
    } else {
        splitterState = ui->splitter->saveState();
        splitter2State = ui->splitter_2->saveState();
    }
    if (maximizedPanel == target) {
        maximizedPanel = 0;
    } else {
        maximizedPanel = target;
        ui->widget_2->hide();
        if (target == 1) {
            ui->widget_3->hide();
        } else {
            // Also when explain or profile hid it: the log is what was asked for.
            ui->widget->hide();
            ui->widget_3->show();
        }
    }
    if (auto* b = findChild<QPushButton*>(QStringLiteral("btnMaximizeCode")))
        b->setChecked(maximizedPanel == 1);
    if (auto* b = findChild<QPushButton*>(QStringLiteral("btnMaximizeLog")))
        b->setChecked(maximizedPanel == 2);
}

void SqlWidget::setExecutionLogVisible(bool visible)
{
    if (visible) {
        logVisible = true;
        if (maximizedPanel != 1)
            ui->widget_3->show();
    } else {
        if (maximizedPanel == 2)
            maximizePanel(false);
        logVisible = false;
        ui->widget_3->hide();
    }
    // The maximise button stays: it brings the hidden log back, maximised.
}

void SqlWidget::changeLanguage()
{
    const auto text = [this](const char* key) { return le->sql(QLatin1String(key)); };
    ui->btnExecute->setText(text("execute_btn"));
    ui->btnProfile->setText(text("profile_btn"));
    ui->labelDb->setText(text("db_name_str"));
    ui->btnExplain->setText(text("explain_btn"));
    if (auto* b = findChild<QPushButton*>(QStringLiteral("btnRefreshDatabases")))
        b->setText(text("refresh_databases"));
    if (auto* b = findChild<QPushButton*>(QStringLiteral("btnMaximizeCode")))
        b->setText(text("maximize_code"));
    if (auto* b = findChild<QPushButton*>(QStringLiteral("btnMaximizeLog")))
        b->setText(text("maximize_log"));
    ui->labelLog->setText(text("log_title_str"));
    ui->labelSchema->setText(text("pg_schema"));
    ui->btnAnalyze->setText(text("pg_analyze"));
    ui->btnAnalyze->setToolTip(text("pg_analyze_executes"));
    if (isPostgres)
        ui->btnExplain->setToolTip(text("pg_explain_only"));

    const QString newExecute = text("execute_tab_title");
    const QString newProfile = text("profile_tab_title");
    const QString newExplain = text("explain_tab_title");
    const QString newAnalyze = text("pg_analyze");
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        QString title = ui->tabWidget->tabText(i);
        title.replace(executeTitle, newExecute);
        title.replace(profileTitle, newProfile);
        title.replace(explainTitle, newExplain);
        title.replace(analyzeTitle, newAnalyze);
        ui->tabWidget->setTabText(i, title);
    }
    executeTitle = newExecute;
    profileTitle = newProfile;
    explainTitle = newExplain;
    analyzeTitle = newAnalyze;

    ui->tableLog->setHorizontalHeaderLabels(
        {text("num_col"), QString(), text("query_col"), text("rows_col"), text("duration_col"),
         languageEngine::text(le->errorTexts, QStringLiteral("error_str"))});

    // Icon buttons: their names are the tooltips (and what a screen reader says).
    const std::pair<QPushButton*, const char*> tools[] = {
        {ui->btnUndo, "undo_btn"},
        {ui->btnFind, "find_btn"},
        {ui->btnWordwrap, "wordwrap_btn"},
        {ui->btnHighlight, "highlight_btn"},
    };
    for (const auto& [button, key] : tools) {
        button->setToolTip(text(key));
        button->setAccessibleName(text(key));
    }

    sizeText = text("size_str");
    onChangeCurPos();
    if (heldAction != NoAction)
        setHeldAction(heldAction);
    if (ui->codeviewer->showsPart())
        showPartNotice();

    if (auto* progress = findChild<QProgressBar*>(QStringLiteral("sqlExecutionProgress")))
        progress->setAccessibleName(metadataLoading ? text("refresh_databases")
                                                    : le->sql(lastAction));
}

// ---- presentation ----------------------------------------------------------------------------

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
            const QString message = p.result.ok
                ? QString()
                : p.result.error.nativeErrorCode() + QLatin1Char('\n') + p.result.error.text();
            logPostgres(p.sql, p.result.ok, 0, p.elapsedMs, message);
            if (!p.result.ok) {
                deleteTabs();
                showOperationError(stem, p.result.error.text(), QString(), errorName);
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
