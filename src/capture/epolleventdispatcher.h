#pragma once

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

struct epoll_event;

// A socket notifier whose activation is one plain call under EpollEventDispatcher. Qt's way, an
// event sent through the application's notify to the notifier's event handler, which emits two
// signals, costs more than a relay's own work on a small message, and a relay is woken for every
// message. Under any other dispatcher it is an ordinary notifier: activated fires and calls the
// same handler. The handler sees what a slot on activated would see, except event filters; it must
// not delete the notifier (deleteLater does).
class DirectSocketNotifier : public QSocketNotifier
{
public:
    DirectSocketNotifier(Type type, std::function<void()> handler, QObject* parent = nullptr);

    void activate() { handler(); }

private:
    std::function<void()> handler;
};

// The network thread's event dispatcher: one epoll set, level-triggered, that holds every enabled
// socket notifier's descriptor and an eventfd for wake-ups. A pass sends the posted events, waits
// in epoll_wait until a descriptor is ready, the wake-up descriptor is written or the nearest
// timer is due, then activates the ready notifiers and fires the due timers. Qt's default
// dispatcher rebuilds its poll set every pass; this one changes the set only when a notifier is
// enabled or disabled, which a relay does only under back-pressure.
//
// Waking a sleeping thread costs tens of microseconds, most of all inside a virtual machine, and a
// relayed round trip pays it twice on our side alone. So after socket activity a pass does not
// sleep at once: for the poll window it keeps asking epoll, without a timeout, whether something is
// ready, giving the processor away to any other runnable thread in between. A connection that
// sends back to back then never waits for our wake-up, at the price of up to one core while its
// traffic flows; an idle relay sleeps as before. The window is open only on machines with at least
// kPollMinCpus processors, where that core does not starve the client or the server.
//
// Made on the thread that starts the network thread and installed with
// QThread::setEventDispatcher before that thread starts; the thread owns it from then on. Every
// member but wakeUp() and interrupt() runs on the thread it is installed on.
class EpollEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    // Null when the kernel refuses the epoll set or the eventfd: the thread then keeps Qt's own
    // dispatcher.
    [[nodiscard]] static std::unique_ptr<EpollEventDispatcher> create();
    ~EpollEventDispatcher() override;

    // How long a pass polls after the last socket activity before it sleeps.
    static constexpr std::chrono::microseconds kPollWindow {200};
    // Processors this process may run on for create() to open the poll window.
    static constexpr int kPollMinCpus = 4;
    // Replaces the window create() chose; zero: every pass that finds nothing ready sleeps at once.
    void setPollWindow(std::chrono::microseconds pollWindow) { window = pollWindow; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    [[nodiscard]] QList<TimerInfo> registeredTimers(QObject* object) const override;
    [[nodiscard]] int remainingTime(int timerId) override;

    // Both may be called from any thread.
    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;

    // The notifiers enabled on one descriptor, by QSocketNotifier::Type (Read, Write, Exception),
    // each one's direct form when it has one, and the epoll events registered for them (0: not in
    // the epoll set).
    struct Descriptor
    {
        QSocketNotifier* notifiers[3] = {};
        DirectSocketNotifier* direct[3] = {};
        quint32 events = 0;
    };

    // Ordered by deadline; timers with equal deadlines keep the order they were armed in.
    struct Timer
    {
        int id;
        qint64 interval; // milliseconds
        Qt::TimerType type;
        QObject* object;
        Clock::time_point deadline;
        // Tells a timer apart from a later one that was given the same id.
        quint64 serial;
        // Its event is being delivered: a nested event loop must not fire it again.
        bool delivering;
    };

    // The notifiers one pass is about to activate. unregisterSocketNotifier clears a notifier from
    // every batch in progress (nested passes included), so none is activated once disabled or
    // deleted, even when it is enabled again before its turn.
    struct Batch;

    EpollEventDispatcher(int epollFd, int wakeFd);

    // Brings the epoll registration of fd in line with its enabled notifiers.
    void updateRegistration(int fd, Descriptor* descriptor);
    // The deadline of the nearest timer that may fire; time_point::max() when there is none.
    [[nodiscard]] Clock::time_point nextDeadline() const;
    // Milliseconds until the nearest timer that may fire, -1 when there is none.
    [[nodiscard]] int timerTimeout(Clock::time_point now) const;
    void insertTimer(const Timer& timer);
    // Fires every timer that was due when the call began, each at most once; returns how many.
    int fireTimers();
    // Reads the eventfd empty and allows the next wakeUp() to write it again.
    void drainWakeUps();
    // Asks epoll without waiting until something is ready or until is reached; returns what
    // epoll_wait returned last.
    int pollUntil(Clock::time_point until, epoll_event* ready);

    const int epollFd;
    const int wakeFd;
    std::atomic<bool> wakePending {false};
    std::atomic<bool> interrupted {false};
    std::vector<Descriptor> descriptors; // indexed by descriptor number
    std::vector<Timer> timers;
    quint64 nextTimerSerial = 0;
    Batch* batches = nullptr; // innermost pass first
    std::chrono::microseconds window {0};
    // When a pass last activated a socket notifier.
    Clock::time_point lastActivity;
};
