#pragma once

#include "indexes/indexanalyzer.h"
#include "indexrules/indexanalysis.h"
#include "services/appservices.h"
#include "services/workerthread.h"
#include "settings/settings.h"

#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class IndexAnalysisWorker;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

// The index-analyser tab of one MySQL/MariaDB connection profile: a database picker, the analyse
// button, four summary cards and three result tabs (duplicates and overlaps, potentially unused,
// query suggestions). It owns one "Index Analyzer" thread with its worker, keeps at most one
// request running and one waiting, and drops replies that a later action has made stale: every
// request takes a new number from the generation counter it shares with the worker.
//
// The dynamic property "indexBusy" says whether the page counts as busy: from a request until its
// reply has arrived and the result widgets have filled their tables.
class IndexAnalyzerPage : public QWidget
{
    Q_OBJECT

public:
    IndexAnalyzerPage(const AppServices& services, const Profile& profile,
                      QWidget* parent = nullptr);
    ~IndexAnalyzerPage() override;

    // The same server and credentials as the page's own profile.
    [[nodiscard]] bool matchesProfile(const Profile& other) const;

    void request(IndexJob job);
    void dispatch();
    void refreshDatabases();
    void complete(const IndexAnalysisReply& reply);
    void runAnalysis(const IndexAnalysisReply& reply, IndexAnalyzer::Mode mode,
                     QVBoxLayout* layout);
    void setBusy(bool busy);

    // The result widget a tab shows, null while it shows none.
    [[nodiscard]] IndexAnalyzer* resultView(IndexAnalyzer::Mode mode) const;
    // A request has been sent to the worker and its reply has not come back yet.
    [[nodiscard]] bool awaitingReply() const { return running; }
    // A request waits until the worker is free.
    [[nodiscard]] bool hasWaitingRequest() const { return pending.has_value(); }
    // The "Index Analyzer" thread and its worker, alive until the thread's loop ends.
    [[nodiscard]] QThread* workerThread() const { return thread.thread(); }
    [[nodiscard]] IndexAnalysisWorker* analysisWorker() const { return worker; }

signals:
    void stateChanged();

private:
    QLabel* makeSummaryCard(const QString& objectName, const char* title, const char* tooltip);
    // The page's parts, top to bottom; they set the members they make.
    QHBoxLayout* createTopRow();
    QWidget* createCards();
    QTabWidget* createTabs();
    void updateButtons();
    void updateCandidates();
    void onDatabaseChanged();
    [[nodiscard]] bool anyRendering() const;

    AppServices services;
    Profile profile;
    // The "Index Analyzer" thread and its worker; never waited for (see WorkerThread).
    WorkerThread thread;
    IndexAnalysisWorker* worker = nullptr;
    std::shared_ptr<std::atomic<quint64>> generation;
    std::optional<IndexAnalysisRequest> pending;
    bool running = false;
    QProgressBar* progress = nullptr;
    QComboBox* databases = nullptr;
    QLabel* status = nullptr;
    QLabel* dataSizeValue = nullptr;
    QLabel* indexSizeValue = nullptr;
    QLabel* indexShareValue = nullptr;
    QLabel* candidateValue = nullptr;
    QPlainTextEdit* sql = nullptr;
    QVBoxLayout* overlapLayout = nullptr;
    QVBoxLayout* unusedLayout = nullptr;
    QVBoxLayout* suggestionLayout = nullptr;
    QTabWidget* tabs = nullptr;
    QPushButton* scanButton = nullptr;
    QPushButton* suggestButton = nullptr;
    QWidget* cards = nullptr;
};
