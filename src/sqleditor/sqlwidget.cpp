#include "sqleditor/sqlwidget.h"

#include "capture/threadhandover.h"
#include "look/appicons.h"
#include "look/displayunits.h"
#include "look/tablestatusdelegate.h"
#include "settings/languageengine.h"
#include "sqleditor/codeeditor.h"
#include "sqleditor/finddialog.h"
#include "sqleditor/sqlwidgetparts.h"
#include "ui_sqlwidget.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QUuid>

// The tab itself: its form, construction and destruction, the editor's tools and status strip,
// the panels, the tooltip and the language texts. Requests are in sqlwidgetrequests.cpp, the
// presentation of replies in sqlwidgetreplies.cpp.

using namespace SqlWidgetParts;

namespace {

// The busy indicator appears only for requests that take longer than this.
constexpr int kProgressDelayMs = 250;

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
    using threadhandover::connectHandedOver;
    connectHandedOver(worker, &SqlTabWorker::refreshed, this,
                      [this](const SqlMetadata& metadata) { finishMetadata(metadata); });
    connectHandedOver(worker, &SqlTabWorker::executed, this,
                      [this](const SqlBatchReply& reply) { onExecuted(reply); });
    connectHandedOver(worker, &SqlTabWorker::explained, this,
                      [this](const SqlExplainReply& reply) { onExplained(reply); });
    connectHandedOver(worker, &SqlTabWorker::profiled, this,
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
    ui->codeviewer->undo();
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
