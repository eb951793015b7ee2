#include "capture/epolleventdispatcher.h"

#include <QCoreApplication>
#include <QThread>
#include <QVarLengthArray>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Ready descriptors taken from one epoll_wait. More stay ready (the set is level-triggered) and
// come with the next pass.
constexpr int kMaxReadyPerPass = 64;

constexpr quint32 kEventsOfType[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};

} // namespace

DirectSocketNotifier::DirectSocketNotifier(Type type, std::function<void()> handler,
                                           QObject* parent)
    : QSocketNotifier(type, parent), handler(std::move(handler))
{
    connect(this, &QSocketNotifier::activated, this, [this] { this->handler(); });
}

struct EpollEventDispatcher::Batch
{
    struct Entry
    {
        QSocketNotifier* notifier;
        DirectSocketNotifier* direct;
    };
    QVarLengthArray<Entry, 2 * kMaxReadyPerPass> notifiers;
    Batch* outer = nullptr;
};

std::unique_ptr<EpollEventDispatcher> EpollEventDispatcher::create()
{
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd == -1) {
        qErrnoWarning("EpollEventDispatcher: epoll_create1");
        return nullptr;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd == -1) {
        qErrnoWarning("EpollEventDispatcher: eventfd");
        ::close(epollFd);
        return nullptr;
    }
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = wakeFd;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event) == -1) {
        qErrnoWarning("EpollEventDispatcher: epoll_ctl");
        ::close(wakeFd);
        ::close(epollFd);
        return nullptr;
    }
    return std::unique_ptr<EpollEventDispatcher>(new EpollEventDispatcher(epollFd, wakeFd));
}

EpollEventDispatcher::EpollEventDispatcher(int epollFd, int wakeFd)
    : epollFd(epollFd), wakeFd(wakeFd),
      window(QThread::idealThreadCount() >= kPollMinCpus ? kPollWindow
                                                         : std::chrono::microseconds(0))
{ }

EpollEventDispatcher::~EpollEventDispatcher()
{
    ::close(wakeFd);
    ::close(epollFd);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // An interrupt that came before this pass has already written the eventfd, so the wait below
    // returns at once.
    interrupted.store(false);
    QCoreApplication::sendPostedEvents();

    const bool withSockets = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    const bool withTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    int timeout = 0;
    if (flags.testFlag(QEventLoop::WaitForMoreEvents) && !interrupted.load())
        timeout = withTimers ? timerTimeout(Clock::now()) : -1;

    if (timeout != 0)
        emit aboutToBlock();
    epoll_event ready[kMaxReadyPerPass];
    int count = 0;
    if (withSockets) {
        if (timeout != 0 && window.count() > 0) {
            // Polling ends early for a timer that comes due.
            Clock::time_point pollEnd = lastActivity + window;
            if (withTimers)
                pollEnd = std::min(pollEnd, nextDeadline());
            if (Clock::now() < pollEnd) {
                count = pollUntil(pollEnd, ready);
                if (count == 0 && timeout > 0)
                    timeout = timerTimeout(Clock::now());
            }
        }
        if (count == 0)
            count = ::epoll_wait(epollFd, ready, kMaxReadyPerPass, timeout);
    } else {
        // The sockets stay in the epoll set, where a ready one would end every wait at once:
        // wait on the eventfd alone.
        pollfd wake {wakeFd, POLLIN, 0};
        count = ::poll(&wake, 1, timeout);
        if (count > 0) {
            ready[0].events = EPOLLIN;
            ready[0].data.fd = wakeFd;
        }
    }
    if (timeout != 0)
        emit awake();
    if (count == -1) {
        if (errno != EINTR)
            qErrnoWarning("EpollEventDispatcher: waiting for events");
        count = 0;
    }

    int processed = 0;
    Batch batch;
    for (int i = 0; i < count; ++i) {
        const int fd = ready[i].data.fd;
        const quint32 events = ready[i].events;
        if (fd == wakeFd) {
            drainWakeUps();
            ++processed;
            continue;
        }
        if (size_t(fd) >= descriptors.size())
            continue;
        const Descriptor& d = descriptors[size_t(fd)];
        // Like poll: an error or a hang-up wakes the readers and the writers.
        const bool failed = (events & (EPOLLERR | EPOLLHUP)) != 0;
        const auto add = [&batch, &d](QSocketNotifier::Type type) {
            batch.notifiers.append({d.notifiers[type], d.direct[type]});
        };
        if (d.notifiers[QSocketNotifier::Read] && (failed || (events & EPOLLIN)))
            add(QSocketNotifier::Read);
        if (d.notifiers[QSocketNotifier::Write] && (failed || (events & EPOLLOUT)))
            add(QSocketNotifier::Write);
        if (d.notifiers[QSocketNotifier::Exception] && (events & EPOLLPRI))
            add(QSocketNotifier::Exception);
    }

    if (!batch.notifiers.isEmpty()) {
        batch.outer = batches;
        batches = &batch;
        for (qsizetype i = 0; i < batch.notifiers.size() && !interrupted.load(); ++i) {
            const Batch::Entry entry = std::exchange(batch.notifiers[i], {});
            if (!entry.notifier)
                continue;
            if (entry.direct) {
                entry.direct->activate();
            } else {
                QEvent event(QEvent::SockAct);
                QCoreApplication::sendEvent(entry.notifier, &event);
            }
            ++processed;
        }
        batches = batch.outer;
        lastActivity = Clock::now();
    }

    if (withTimers && !interrupted.load())
        processed += fireTimers();
    return processed > 0;
}

int EpollEventDispatcher::pollUntil(Clock::time_point until, epoll_event* ready)
{
    for (;;) {
        const int count = ::epoll_wait(epollFd, ready, kMaxReadyPerPass, 0);
        if (count != 0 || Clock::now() >= until)
            return count;
        ::sched_yield();
    }
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const qintptr socket = notifier->socket();
    const int type = int(notifier->type());
    if (socket < 0 || socket > INT_MAX || type < 0 || type > 2) {
        qWarning("EpollEventDispatcher: cannot watch descriptor %lld", qlonglong(socket));
        return;
    }
    const int fd = int(socket);
    if (size_t(fd) >= descriptors.size())
        descriptors.resize(size_t(fd) + 1);
    Descriptor& d = descriptors[size_t(fd)];
    if (d.notifiers[type] && d.notifiers[type] != notifier)
        qWarning("EpollEventDispatcher: a second notifier of one type for descriptor %d", fd);
    d.notifiers[type] = notifier;
    // Registration comes with every enabling, never from inside the constructor of a direct
    // notifier (it starts disabled), so the cast sees the notifier's own type.
    d.direct[type] = dynamic_cast<DirectSocketNotifier*>(notifier);
    updateRegistration(fd, &d);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    for (Batch* b = batches; b; b = b->outer) {
        for (Batch::Entry& entry : b->notifiers) {
            if (entry.notifier == notifier)
                entry = {};
        }
    }
    const qintptr socket = notifier->socket();
    const int type = int(notifier->type());
    if (socket < 0 || size_t(socket) >= descriptors.size() || type < 0 || type > 2)
        return;
    const int fd = int(socket);
    Descriptor& d = descriptors[size_t(fd)];
    if (d.notifiers[type] != notifier)
        return;
    d.notifiers[type] = nullptr;
    d.direct[type] = nullptr;
    updateRegistration(fd, &d);
}

void EpollEventDispatcher::updateRegistration(int fd, Descriptor* descriptor)
{
    quint32 wanted = 0;
    for (int type = 0; type < 3; ++type) {
        if (descriptor->notifiers[type])
            wanted |= kEventsOfType[type];
    }
    if (wanted == 0) {
        // Fails only when the descriptor was closed first, which took it out of the set anyway.
        (void)::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        descriptor->events = 0;
        return;
    }
    epoll_event event {};
    event.events = wanted;
    event.data.fd = fd;
    // A descriptor closed while registered left the set by itself, and its number may since have
    // come back for another socket: whichever operation fails, the other one is right.
    int op = descriptor->events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    int rc = ::epoll_ctl(epollFd, op, fd, &event);
    if (rc == -1 && (errno == EEXIST || errno == ENOENT)) {
        op = op == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        rc = ::epoll_ctl(epollFd, op, fd, &event);
    }
    if (rc == -1) {
        qErrnoWarning("EpollEventDispatcher: cannot watch descriptor %d", fd);
        descriptor->events = 0;
        return;
    }
    descriptor->events = wanted;
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject* object)
{
    if (timerId < 1 || interval < 0 || !object) {
        qWarning("EpollEventDispatcher: invalid timer");
        return;
    }
    const Clock::time_point now = Clock::now();
    insertTimer(Timer {timerId, interval, timerType, object,
                       now + std::chrono::milliseconds(interval), ++nextTimerSerial, false});
}

void EpollEventDispatcher::insertTimer(const Timer& timer)
{
    const auto at = std::upper_bound(
        timers.begin(), timers.end(), timer.deadline,
        [](Clock::time_point deadline, const Timer& t) { return deadline < t.deadline; });
    timers.insert(at, timer);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto it = std::find_if(timers.begin(), timers.end(),
                                 [timerId](const Timer& t) { return t.id == timerId; });
    if (it == timers.end())
        return false;
    timers.erase(it);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    const auto first = std::remove_if(timers.begin(), timers.end(),
                                      [object](const Timer& t) { return t.object == object; });
    if (first == timers.end())
        return false;
    timers.erase(first, timers.end());
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    for (const Timer& t : timers) {
        if (t.object == object)
            list.append(TimerInfo(t.id, int(qMin<qint64>(t.interval, INT_MAX)), t.type));
    }
    return list;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto it = std::find_if(timers.begin(), timers.end(),
                                 [timerId](const Timer& t) { return t.id == timerId; });
    if (it == timers.end())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->deadline - Clock::now());
    return int(std::clamp<qint64>(left.count(), 0, INT_MAX));
}

EpollEventDispatcher::Clock::time_point EpollEventDispatcher::nextDeadline() const
{
    for (const Timer& t : timers) {
        if (!t.delivering)
            return t.deadline;
    }
    return Clock::time_point::max();
}

int EpollEventDispatcher::timerTimeout(Clock::time_point now) const
{
    const Clock::time_point deadline = nextDeadline();
    if (deadline == Clock::time_point::max())
        return -1;
    if (deadline <= now)
        return 0;
    // Rounded up: a wait never ends before the deadline, so a timer never fires early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return int(std::min<qint64>(left.count(), INT_MAX));
}

int EpollEventDispatcher::fireTimers()
{
    if (timers.empty())
        return 0;
    const Clock::time_point now = Clock::now();
    // Taken first: a timer armed or re-armed by an event of this pass waits for the next pass,
    // so a zero-interval timer runs once per pass and cannot hold the thread.
    QVarLengthArray<std::pair<int, quint64>, 16> due;
    for (const Timer& t : timers) {
        if (t.deadline > now)
            break;
        if (!t.delivering)
            due.append({t.id, t.serial});
    }
    int fired = 0;
    for (const auto& [id, serial] : due) {
        const auto match = [id = id, serial = serial](const Timer& t) {
            return t.id == id && t.serial == serial;
        };
        auto it = std::find_if(timers.begin(), timers.end(), match);
        // Stopped (or stopped and started again) by an earlier event of this pass.
        if (it == timers.end() || it->delivering || interrupted.load())
            continue;
        Timer timer = *it;
        timers.erase(it);
        // The next deadline keeps to the timer's rhythm unless the thread fell a whole interval
        // behind; then it counts from now, without making up the missed events.
        const std::chrono::milliseconds interval(timer.interval);
        timer.deadline += interval;
        if (timer.deadline <= now)
            timer.deadline = now + interval;
        timer.delivering = true;
        QObject* object = timer.object;
        insertTimer(timer);
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        it = std::find_if(timers.begin(), timers.end(), match);
        if (it != timers.end())
            it->delivering = false;
    }
    return fired;
}

void EpollEventDispatcher::wakeUp()
{
    // Every posted event calls this; one unread write is enough for any number of them.
    if (wakePending.load(std::memory_order_relaxed) || wakePending.exchange(true))
        return;
    const quint64 one = 1;
    while (::write(wakeFd, &one, sizeof one) == -1 && errno == EINTR) { }
}

void EpollEventDispatcher::interrupt()
{
    interrupted.store(true);
    // The flag may be set already with the write still unread: it ends the wait just the same.
    wakeUp();
}

void EpollEventDispatcher::drainWakeUps()
{
    quint64 count = 0;
    while (::read(wakeFd, &count, sizeof count) == -1 && errno == EINTR) { }
    // Cleared after the read: an event posted from here on writes again. One posted before is
    // already queued and goes out with the next pass's posted events.
    wakePending.store(false);
}
