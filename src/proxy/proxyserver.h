#pragma once

#include "services/workerthread.h"
#include "sessions/monitorsnapshot.h"
#include "settings/settings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <memory>

class QTimer;
class CaptureBudget;
class DatabaseMonitor;
class DirectSocketNotifier;
class MngrSessions;
class PgProxy;
class Session;
class ThreadSession;
class languageEngine;

// The capture proxy's controller, on the GUI thread.
//
// It owns the network thread and, on it, the network object with the two listeners and every live
// relay. Starting profiling opens the listeners with capture: each connection accepted from then
// on gets a relay that also analyses it and a collector that the registry adopts. Stopping closes
// every relayed connection and, unless the settings keep relaying while profiling is stopped, the
// listeners too (then connections are relayed without capture). A connection keeps the capture
// setting it was accepted with. Once a second the registry's per-type statement counters become
// activity rates.
//
// The GUI thread meets the network thread only through two short blocking calls (listen, stop)
// and the queued adoption of each new collector; the two stop counts never cross otherwise.
class ProxyServer : public QObject
{
    Q_OBJECT

public:
    class Network;

    // How long a listener that ran out of descriptors waits before it tries again, when none of
    // its relays closed meanwhile (a descriptor may have been freed elsewhere in the process).
    static constexpr int kAcceptRetryMs = 100;
    // Connections taken from the listen queue per wake-up before other sockets get their turn.
    static constexpr int kMaxAcceptsPerWake = 64;
    // The queue of connections the kernel keeps for each listener until it accepts them: the
    // system's maximum (net.core.somaxconn, else SOMAXCONN).
    [[nodiscard]] static int listenBacklog();
    // Milliseconds between two activity ticks.
    static constexpr int kActivityIntervalMs = 1000;
    // How long shut-down waits for the monitor thread: a sample whose generation has passed gives
    // up after the statement in progress, which the connection's 5 s timeouts bound.
    static constexpr int kMonitorStopWaitMs = 6000;

    ProxyServer(Settings* settings, MngrSessions* mngr, languageEngine* le,
                QObject* parent = nullptr);
    ~ProxyServer() override;

    // Statements per second by type from the registry's six counts (total, SELECT, UPDATE,
    // INSERT, DELETE, other) gathered over ms milliseconds (never less than one).
    [[nodiscard]] static StatementRates ratesPerSecond(const QList<qint32>& counts, qint64 ms);

    // (Re)opens the listeners on the network thread with the current profile's proxy port and
    // waits for the outcome; false (with lastListenError() telling why) when they could not be
    // opened.
    [[nodiscard]] bool listenForClients(bool capture);

    // Profiling is on: from a successful start to the next stop.
    [[nodiscard]] bool isRunning() const { return running; }
    // The port the listeners listen on; 0 while they are closed.
    [[nodiscard]] quint16 listeningPort() const { return listenPort; }
    // Why the listeners could not be opened, the last time they could not.
    [[nodiscard]] QString lastListenError() const { return listenError; }
    // The generation of monitor snapshots this start takes; every start and stop moves it on.
    [[nodiscard]] quint64 monitorGenerationNow() const { return monitorGeneration->load(); }
    // The database monitor, on its own thread (null once the proxy is going).
    [[nodiscard]] const DatabaseMonitor* databaseMonitor() const { return monitor; }
    // The listeners and relays, on the network thread.
    [[nodiscard]] const Network* networkSide() const { return network; }
    // New statements are kept only while `keep` holds (set by the memory watch from its own
    // thread); the relays read it as they hand their statements over. Null: always kept.
    void followKeeping(std::shared_ptr<const std::atomic<bool>> keep);

public slots:
    void startProxy();
    void stopProxy();
    void stop();

signals:
    void serverStateChanged(bool state);
    void databaseStateChanged(bool state, QString error);
    // Statements per second by type since the previous tick, once a second while profiling.
    void profilerActivity(StatementRates rates);
    // Once per accepted monitor snapshot of either engine, after its rows are in the registry's
    // monitor tables; and a snapshot of no sample (unavailable, no version) at each start, so
    // that nothing of the previous run's server stays shown.
    void monitorStatistics(MonitorSnapshot statistics);
    // startProxy could not open the listeners; error is the listener's own text.
    void startFailed(QString error);
    // The process ran out of descriptors (limit: its open-files limit): the listeners wait for
    // one of the relayed connections to close before they accept again. Once per opening of the
    // listeners.
    void openFilesExhausted(qulonglong limit);

private slots:
    void updateProfilerActivity();
    // A monitor snapshot on the GUI thread: dropped unless profiling is on and its generation is
    // the current one; otherwise written to the registry's monitor tables (MonitorTables) and
    // passed on to the window.
    void applyMonitorSnapshot(quint64 generation, MonitorSnapshot snapshot);

private:
    // On the GUI thread: takes over a collector accepted on the network thread when the network
    // side's stop count was acceptedStopCount.
    void adoptCollector(Session* session, quint64 acceptedStopCount);
    [[nodiscard]] Profile currentProfile() const;
    // Shut-down: a bounded wait, never a termination.
    void stopMonitorThread();

    // The network thread: waited for when the proxy goes, however long its relays take to close.
    WorkerThread networkThread {QStringLiteral("Network")};
    Network* network = nullptr; // lives on networkThread
    quint16 listenPort = 0;
    quint64 stopCount = 0;
    QString listenError;
    Settings* settings = nullptr;
    MngrSessions* sessions = nullptr;
    QTimer* activityTimer = nullptr;
    QElapsedTimer activityClock;
    bool running = false;
    languageEngine* language = nullptr;
    Profile profile;
    // Shared with the monitor, which only loads it: each start and each stop moves it on, so a
    // sample of an earlier start or of a stopped one is worthless to both sides.
    std::shared_ptr<std::atomic<quint64>> monitorGeneration;
    WorkerThread monitorThread {QStringLiteral("Database monitor")}; // see stopMonitorThread
    DatabaseMonitor* monitor = nullptr; // lives on monitorThread
};

// The network side: lives on the network thread with both listeners and every live relay.
class ProxyServer::Network : public QObject
{
public:
    // Accepts connections for its network object; nothing else.
    //
    // QTcpServer listens, but the accepting is done here: Qt's own loop takes the open-files limit
    // for a passing error and asks again at once, while the queued client keeps the listening
    // socket readable, so the thread spins on a full core. Out of descriptors (EMFILE, ENFILE, or
    // the kernel out of socket memory), this listener stops watching its socket until one of the
    // network object's relays closes, or kAcceptRetryMs later; clients wait in the kernel's queue
    // meanwhile, and relayed connections go on as before.
    class Listener : public QTcpServer
    {
    public:
        explicit Listener(Network* network);

        // Listens like QTcpServer::listen and starts accepting.
        [[nodiscard]] bool open(const QHostAddress& address, quint16 port);
        // Stops listening; connections already accepted are not touched.
        void shut();
        // A listener that ran out of descriptors accepts again; otherwise nothing happens.
        void resume();
        [[nodiscard]] bool isPaused() const { return paused; }

    protected:
        void incomingConnection(qintptr socketDescriptor) override;

    private:
        void acceptPending();
        void pause();

        DirectSocketNotifier* notifier = nullptr;
        QTimer* retryTimer = nullptr;
        bool paused = false;
    };

    // What opening the listeners came to: the port they listen on (0 when they could not be
    // opened) and, when not, the listener's error text and whether another socket holds the port.
    struct ListenOutcome
    {
        quint16 port = 0;
        QString error;
        bool addressInUse = false;
    };

    // With the PostgreSQL relay (whose capture events go to `sessions`); nothing listens yet.
    Network(ProxyServer* owner, MngrSessions* sessions);
    // Deletes every relay still alive; their connections close at once.
    ~Network() override;

    // Closes the listeners (relayed connections are not touched), takes the profile and capture
    // switch for the connections accepted from now on and opens the listeners again on
    // proxyPort: on every address when `everywhere`, else on both loopback addresses.
    [[nodiscard]] ListenOutcome listen(const Profile& profile, bool capture, quint32 proxyPort,
                                       bool everywhere);
    // The network side of a stop: capture off, the controller's stop count taken over, every
    // relayed connection of either engine closed (the PostgreSQL ones' last events handed on)
    // and, unless `keepListening`, the listeners closed.
    void stopRelays(quint64 stopCount, bool keepListening);
    // Relays (and with capture also collects) one accepted connection.
    void acceptClient(qintptr socketDescriptor);

    [[nodiscard]] const Listener* mainListener() const { return listener; }
    [[nodiscard]] const PgProxy* postgresRelay() const { return pgProxy; }
    // What the relays may hand to the registry's thread before it has taken it, shared by every
    // relay of either engine.
    [[nodiscard]] const CaptureBudget& captureBudget() const { return *budget; }
    void followKeeping(std::shared_ptr<const std::atomic<bool>> keep);

private:
    // Closes both listeners; relayed connections are not touched.
    void closeListeners();
    // A listener found no descriptor for a new connection (error: the errno of the failure).
    void acceptStarved(int error);
    // A descriptor may be free again: paused listeners accept again.
    void resumeListeners();

    ProxyServer* owner = nullptr;
    Profile profile;
    quint64 stopCount = 0;
    bool capture = false;
    QSet<ThreadSession*> relays;
    // The user has been told, since the listeners last opened, that descriptors ran out.
    bool starvationTold = false;
    Listener* listener = nullptr;
    Listener* ipv6Listener = nullptr;
    // Relays the connections of a PostgreSQL profile; they report capture events instead of
    // having collectors.
    PgProxy* pgProxy = nullptr;
    std::shared_ptr<CaptureBudget> budget;
};
