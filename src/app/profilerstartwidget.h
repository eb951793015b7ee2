#pragma once

#include "settings/settings.h"

#include <QWidget>

class languageEngine;
class QFrame;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The profiler tab's start page, shown until the first statements arrive: which connection is
// selected, whether the profiler runs, the proxy address to use, three steps of a first capture
// and shortcuts to other tools. It keeps no profiler state of its own: the main window pushes the
// context in with setContext and reacts to the button signals.
class ProfilerStartWidget : public QWidget
{
    Q_OBJECT

public:
    enum State { stopped = 0, starting = 1, running = 2 };
    Q_ENUM(State)

    explicit ProfilerStartWidget(languageEngine* engine, QWidget* parent = nullptr);
    ~ProfilerStartWidget() override;

    void setContext(const Profile& profile, ProfilerStartWidget::State state, bool historyCleared,
                    quint16 port);
    void setCaptureNotice(const QString& text);

signals:
    void startRequested();
    void connectionRequested();
    void sqlRequested();
    void monitorRequested();
    void indexesRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    // The page's parts, top to bottom; they set the members they make.
    QHBoxLayout* createHeader();
    QFrame* createConnectionCard();
    QFrame* createInstructions();
    void createActions(QVBoxLayout* page);
    void updateText();
    void updateTheme();

    languageEngine* lang = nullptr;
    State state = stopped;
    bool historyCleared = false;
    bool networkConnections = false;
    Engine dbType = Engine::MySQL;
    quint16 port = 0;
    QString profileName;
    QString serverText;
    QString themeKey;

    QLabel* profilerStartupHeading = nullptr;
    QLabel* profilerStartupDescription = nullptr;
    QLabel* profilerStartupState = nullptr;
    QLabel* profilerStartupProfileHeading = nullptr;
    QLabel* profilerStartupProfileName = nullptr;
    QLabel* profilerStartupServerHeading = nullptr;
    QLabel* profilerStartupServer = nullptr;
    QLabel* profilerStartupFirstTitle = nullptr;
    QLabel* profilerStartupFirstDescription = nullptr;
    QLabel* profilerStartupSecondTitle = nullptr;
    QLabel* profilerStartupSecondDescription = nullptr;
    QLabel* profilerStartupThirdTitle = nullptr;
    QLabel* profilerStartupThirdDescription = nullptr;
    QLabel* profilerStartupActions = nullptr;
    QLabel* profilerStartupFooter = nullptr;
    QLabel* profilerStartupNetworkHint = nullptr;
    QLabel* profilerStartupNotice = nullptr;
    QLineEdit* profilerStartupAddress = nullptr;
    QPushButton* profilerStartupStart = nullptr;
    QPushButton* profilerStartupConnection = nullptr;
    QPushButton* profilerStartupCopy = nullptr;
    QPushButton* profilerStartupSql = nullptr;
    QPushButton* profilerStartupMonitor = nullptr;
    QPushButton* profilerStartupIndexes = nullptr;
};
