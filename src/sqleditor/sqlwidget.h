#pragma once

#include "services/appservices.h"
#include "services/workerthread.h"
#include "settings/settings.h"
#include "sqleditor/editorcommand.h"
#include "sqlrun/sqltabworker.h"

#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>

class QAbstractItemModel;
class QComboBox;
class QKeyEvent;
class QLabel;
class ResponseWidget;
class languageEngine;
class Ui_SqlWidget;

// One SQL editor tab: a code editor, the database (and PostgreSQL schema) picker, the actions
// Execute, Explain, Profile (MySQL/MariaDB) or EXPLAIN ANALYZE (PostgreSQL), the result tabs and
// the execution log. The tab never touches the database: its SqlTabWorker does, on the tab's own
// thread, one request at a time. The tab builds requests from the editor text and the pickers,
// keeps a second request from starting while one runs, and shows every reply. It works against a
// copy of the profile that was current when it was built.
class SqlWidget : public QWidget
{
    Q_OBJECT

public:
    SqlWidget(const AppServices& services, int number, const QString& sql, QWidget* parent);
    ~SqlWidget() override;

    [[nodiscard]] QString tabToolTip() const;
    void setDbName(const QString& name);

    // The MySQL/MariaDB statement splitter the tab uses for execute and explain.
    [[nodiscard]] static QStringList splitQueries(QString sql);

    // Profile result pages over the stage model (column 0 stage name, column 1 user role the
    // duration in seconds or invalid), in the time unit of unitCombo. Their texts follow le's
    // language when le is given.
    [[nodiscard]] static QWidget* createProfileOverview(languageEngine* le,
                                                        const QAbstractItemModel* model,
                                                        const QString& message,
                                                        QComboBox* unitCombo, QWidget* parent);
    [[nodiscard]] static QWidget* createProfileTimeline(languageEngine* le,
                                                        const QAbstractItemModel* model,
                                                        QComboBox* unitCombo, QWidget* parent);

    // For a statement the user did not type (opened from a capture): executes or explains it at
    // once when that only reads. A statement that may change data, or
    // whose explain would run it, is not sent: the tab says so and leaves it to the user's own
    // click on the button named there.
    void runCaptured(EditorCommand command);

public slots:
    void on_btnExecute_clicked();
    void on_btnExplain_clicked();

signals:
    void tabPreviewChanged();
    void operationFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void changeLanguage();
    void on_btnProfile_clicked();
    void on_btnAnalyze_clicked();
    void on_btnFind_clicked();
    void on_btnUndo_clicked();
    void on_btnWordwrap_clicked(bool checked);
    void on_btnHighlight_clicked(bool checked);
    void on_codeviewer_textChanged();
    void onChangeCurPos();

private:
    void refreshMysqlDatabases();
    void requestMetadata();
    [[nodiscard]] SqlSelection selection() const;
    [[nodiscard]] QString requestSql();
    void setBusy(bool b);
    void applyMetadata(const SqlMetadata& metadata, bool fillDatabases);
    void executeSql(const QString& sql);
    void explainSql(const QString& sql, bool analyze);
    // The statements explainSql sends one EXPLAIN each for.
    [[nodiscard]] QStringList explainStatements(const QString& sql) const;
    // Whether the read-only check clears what action (ExecuteAction to AnalyzeAction) would make
    // the server run of these statements.
    [[nodiscard]] bool leavesDataAlone(int action, const QStringList& statements) const;
    // Every action but Execute runs a statement only on the way to something else (a plan, a
    // profile); one that may change data runs so only after the user says yes ("No" is the
    // default). True when it may go ahead.
    [[nodiscard]] bool confirmRun(int action, const QStringList& statements);
    // While the connection's metadata loads, a button's action waits for it with the text as it
    // is now (the last one asked for wins). True when the action was held so.
    bool heldForMetadata(int action);
    // Shows, or hides for 0, the line saying why the action (1 execute, 2 explain) was held back.
    void setHeldAction(int action);
    // Shows, or hides, the line saying that the editor shows only the start of its text.
    void showPartNotice();
    void maximizePanel(bool code);
    void setExecutionLogVisible(bool visible);
    // Runs a pending action, or emits operationFinished when there is none.
    void finishMetadata(const SqlMetadata& metadata);

    // Presentation of replies.
    void deleteTabs();
    [[nodiscard]] QString resultTitle(const QString& stem) const;
    // toolTip, when not null, replaces the message as the row's tooltip.
    void logPostgres(const QString& sql, bool ok, qint64 rows, double ms, const QString& message,
                     const QString& toolTip = QString());
    // The log's words for a statement's warnings: "2 warnings".
    [[nodiscard]] static QString warningsText(qint64 count);
    void showOperationError(const QString& title, const QString& message, const QString& messageKey,
                            const QString& objectName);
    [[nodiscard]] QString selectionMessage(const SqlMetadata& metadata) const;
    void onExecuted(const SqlBatchReply& reply);
    void onExplained(const SqlExplainReply& reply);
    void onProfiled(const SqlProfileReply& reply);
    void showMysqlExplain(const SqlExplainPlan& plan);
    void showProfile(const SqlProfileReply& reply);
    ResponseWidget* addResultTab(const SqlResultData& data, double elapsedMs, const QString& stem);

    QByteArray splitterState;
    QByteArray splitter2State;
    int maximizedPanel = 0;
    Ui_SqlWidget* ui;
    // The "SQL editor" thread and its worker; never waited for (see WorkerThread).
    WorkerThread thread;
    SqlTabWorker* worker = nullptr;
    std::shared_ptr<std::atomic<bool>> active;
    QString connectionName;
    QString pendingDatabase;
    // PostgreSQL: the database whose schemas cbxSchema lists.
    QString schemaListDatabase;
    QString pendingSql;
    bool busy = false;
    bool metadataLoading = false;
    int pendingAction = 0;
    // The action runCaptured held back (0 none, 1 execute, 2 explain) until the user asks.
    int heldAction = 0;
    QLabel* heldNotice = nullptr;
    QLabel* partNotice = nullptr;
    // The UTF-8 size of the text the editor shows in part.
    qint64 partBytes = 0;
    AppServices services;
    languageEngine* le;
    QString lastAction;
    QString executeTitle;
    QString profileTitle;
    QString explainTitle;
    QString analyzeTitle;
    int number;
    bool logVisible = true;
    QString sizeText;
    bool isPostgres;
    Profile profile;
};
