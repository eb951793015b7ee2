#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

#include "settings/settings.h"

class languageEngine;
class WorkerThread;
class WorkerThreads;

namespace Ui {
class ProfilesDialog;
}

// The modal dialog that keeps the connection profiles: edits the profiles of Settings in place,
// tests them against their server, and on OK saves the list with the tested profile as the current
// one. Cancel puts the profiles back as they were when the dialog opened.
//
// A connection test runs on a thread of its own while the dialog's event loop goes on; the dialog
// takes no input until the test has answered. Closing the dialog meanwhile drops the test: its
// answer is never shown and its thread ends when the driver gives up.
class ProfilesDialog : public QDialog
{
    Q_OBJECT

public:
    // Both services are required: the dialog edits the settings' profiles in place. workers, when
    // given, is where shut-down finds a connection test still running.
    ProfilesDialog(languageEngine* le, Settings* settings, QWidget* parent = nullptr,
                   WorkerThreads* workers = nullptr);
    ~ProfilesDialog() override;

    // What the dialog tells the user about a damaged settings.ini: what was kept, what was left
    // in the file and where the file as it was is copied; empty when the last load found nothing
    // wrong.
    [[nodiscard]] static QString damageText(const Settings& settings, const languageEngine& le);

    // A connection test is running.
    [[nodiscard]] bool testRunning() const { return testThread != nullptr; }

signals:
    // A connection test ended; its outcome is shown or acted on right after.
    void connectionTested(bool ok, const QString& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void accept() override;
    void reject() override;
    void setValuesProfile();

private slots:
    void on_listProfiles_currentRowChanged(int currentRow);
    void on_btnNew_clicked();
    void on_cbxConMet_currentIndexChanged(int index);
    void on_edName_textChanged(const QString& text);
    void on_btnDelete_clicked();
    void on_edName_editingFinished();
    void on_edHost_editingFinished();
    void on_btnTest_clicked();
    void on_cbxDbType_currentIndexChanged(int index);
    void on_chbSCheck_clicked(bool checked);
    void on_chbInterPass_clicked(bool checked);

private:
    void loadLanguage();
    void loadListProfiles();
    void writeProfile(int row);
    void updateDatabaseFields();
    // Resizes the dialog to its contents, word-wrapped rows included.
    void fitToContents();
    void addProfile();
    // Why a connection test runs: the test button shows its outcome, OK accepts on success.
    enum class TestPurpose { Show, Accept };
    // Asks for an interactive password, then starts testing the shown profile; false when there
    // is nothing to test or the prompt was cancelled (promptCancelled).
    bool startConnectionTest(TestPurpose purpose);
    void finishConnectionTest(TestPurpose purpose, bool ok, const QString& error);

    // Enables the socket or the port pair for the selected engine and method; changes no value.
    void applyMethodState();
    [[nodiscard]] Engine selectedKind() const;
    [[nodiscard]] Profile* shownProfile() const;

    Ui::ProfilesDialog* ui;
    Settings* settings = nullptr;
    QList<Profile*>* profileList = nullptr;
    languageEngine* le = nullptr;
    int shownRow = -1;
    bool skipWrite = false;
    bool loading = false;
    // The last connection test ended at a cancelled password prompt.
    bool promptCancelled = false;
    qint32 nextNumber = 2;
    WorkerThreads* workers = nullptr;
    // The running connection test; its answer counts only while testSerial is unchanged.
    std::unique_ptr<WorkerThread> testThread;
    quint64 testSerial = 0;
    QPointer<QWidget> focusBeforeTest;

    // The profiles and the current index as they were when the dialog opened: Cancel restores
    // them, so a password typed at an earlier prompt survives a cancelled edit.
    QList<Profile> openedProfiles;
    qint32 openedCurrent = 0;
};
