#include "capture/epolleventdispatcher.h"
#include "capture/threadhandover.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// A connected pair of non-blocking Unix stream sockets; closes whatever end is still open.
struct SocketPair
{
    int end[2] = {-1, -1};

    SocketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, end) == -1)
            end[0] = end[1] = -1;
    }
    ~SocketPair()
    {
        close(0);
        close(1);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    void close(int i)
    {
        if (end[i] != -1)
            ::close(std::exchange(end[i], -1));
    }
    [[nodiscard]] bool send(int i, QByteArrayView bytes) const
    {
        return ::write(end[i], bytes.data(), size_t(bytes.size())) == bytes.size();
    }
    // Reads up to max bytes (all there are when max is 0).
    QByteArray receive(int i, qsizetype max = 0) const
    {
        QByteArray bytes;
        char buffer[4096];
        for (;;) {
            const qsizetype want = max > 0 ? qMin<qsizetype>(max - bytes.size(), 4096) : 4096;
            if (want == 0)
                break;
            const ssize_t n = ::read(end[i], buffer, size_t(want));
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }
    // Writes until the kernel refuses more.
    void fill(int i) const
    {
        const QByteArray block(65536, 'x');
        while (::write(end[i], block.constData(), size_t(block.size())) > 0) { }
    }
};

// Hands each timer event to a function.
class TimerProbe : public QObject
{
public:
    std::function<void(QTimerEvent*)> onTimer;

protected:
    void timerEvent(QTimerEvent* event) override { onTimer(event); }
};

} // namespace

// Every test runs on a fresh thread with the dispatcher installed; `context` lives there and owns
// what a test makes on it. Counters the test thread reads are atomics; everything else is touched
// on the dispatcher's thread only. The whole set runs twice: with passes that sleep at once, and
// with a poll window long enough that the tests' waits and timers fall inside it.
class tst_EpollEventDispatcher : public QObject
{
    Q_OBJECT

public:
    explicit tst_EpollEventDispatcher(std::chrono::microseconds pollWindow) : pollWindow(pollWindow)
    { }

private:
    const std::chrono::microseconds pollWindow;
    QThread* thread = nullptr;
    EpollEventDispatcher* dispatcher = nullptr;
    QObject* context = nullptr;
    std::unique_ptr<SocketPair> pair;
    std::unique_ptr<SocketPair> otherPair;
    pid_t threadId = 0;

    // Runs f on the dispatcher's thread and waits for it.
    void onThread(const std::function<void()>& f) { threadhandover::call(context, f); }

    // The processor time the dispatcher's thread has used so far.
    std::chrono::nanoseconds threadCpuTime()
    {
        timespec t {};
        onThread([&] { ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t); });
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }

    // The scheduler state of the dispatcher's thread ('R' running or ready to run, 'S' asleep in a
    // wait, ...), read from /proc without disturbing it.
    char threadState()
    {
        if (threadId == 0)
            onThread([&] { threadId = ::gettid(); });
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(threadId));
        if (!stat.open(QIODevice::ReadOnly))
            return '?';
        // "tid (comm) state ...": the name may hold spaces and brackets, the state follows the
        // last closing bracket.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
    }

    // Whether one of `looks` at the thread, a millisecond apart, finds it running or ready to run
    // rather than asleep; stops at the first that does.
    bool seenRunning(int looks)
    {
        for (int i = 0; i < looks; ++i) {
            if (threadState() == 'R')
                return true;
            QThread::msleep(1);
        }
        return false;
    }

    // A write notifier on pair->end[0] that counts its activations and switches itself off in
    // each one.
    QSocketNotifier* pausingWriter(std::atomic<int>* activations)
    {
        QSocketNotifier* writer = notifier(pair->end[0], QSocketNotifier::Write);
        onThread([&] {
            connect(writer, &QSocketNotifier::activated, context, [activations, writer] {
                ++*activations;
                writer->setEnabled(false);
            });
        });
        return writer;
    }

    // Sets the poll window and opens it with one socket activation; false when none came.
    bool openPollWindow(std::chrono::microseconds window)
    {
        onThread([&] { dispatcher->setPollWindow(window); });
        auto activated = std::make_shared<std::atomic<bool>>(false);
        QSocketNotifier* reader = notifier(pair->end[0], QSocketNotifier::Read);
        onThread([&] {
            connect(reader, &QSocketNotifier::activated, context, [this, reader, activated] {
                pair->receive(0);
                reader->setEnabled(false);
                *activated = true;
            });
        });
        return pair->send(1, "!") && QTest::qWaitFor([&] { return activated->load(); });
    }

    // A few passes of the dispatcher's loop, each with a wait that returns at once: whatever is
    // ready by now has been delivered when this returns.
    void settle()
    {
        onThread([] {
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        });
    }

    QSocketNotifier* notifier(int fd, QSocketNotifier::Type type)
    {
        QSocketNotifier* n = nullptr;
        onThread([&] { n = new QSocketNotifier(fd, type, context); });
        return n;
    }

private slots:
    void init()
    {
        threadId = 0;
        pair = std::make_unique<SocketPair>();
        otherPair = std::make_unique<SocketPair>();
        QVERIFY(pair->end[0] != -1 && otherPair->end[0] != -1);
        std::unique_ptr<EpollEventDispatcher> made = EpollEventDispatcher::create();
        QVERIFY(made);
        dispatcher = made.get();
        dispatcher->setPollWindow(pollWindow);
        thread = new QThread;
        // What the thread did is seen here once it has ended: QThread::wait() synchronises
        // through Qt's own lock, which ThreadSanitizer does not see.
        connect(
            thread, &QThread::finished, thread, [t = thread] { threadhandover::release(t); },
            Qt::DirectConnection);
        thread->setEventDispatcher(made.release());
        context = new QObject;
        context->moveToThread(thread);
        thread->start();
        QCOMPARE(QAbstractEventDispatcher::instance(thread), dispatcher);
    }

    void cleanup()
    {
        if (thread && thread->isRunning()) {
            onThread([this] { delete context; });
            thread->quit();
            QVERIFY(thread->wait(5000));
        } else {
            delete context;
        }
        if (thread)
            threadhandover::acquire(thread);
        context = nullptr;
        delete thread;
        thread = nullptr;
        dispatcher = nullptr;
        pair.reset();
        otherPair.reset();
    }

    // Posted events reach the thread's objects, and the thread runs on this dispatcher.
    void postedEventsRun()
    {
        QThread* ranOn = nullptr;
        onThread([&] { ranOn = QThread::currentThread(); });
        QCOMPARE(ranOn, thread);
    }

    void readNotifierDeliversEveryWrite()
    {
        QByteArray received;
        std::atomic<int> size {0};
        QSocketNotifier* reader = notifier(pair->end[0], QSocketNotifier::Read);
        onThread([&] {
            connect(reader, &QSocketNotifier::activated, context, [&] {
                received += pair->receive(0);
                size = int(received.size());
            });
        });
        QVERIFY(pair->send(1, "abc"));
        QTRY_COMPARE(size.load(), 3);
        QVERIFY(pair->send(1, "def"));
        QTRY_COMPARE(size.load(), 6);
        QByteArray copy;
        onThread([&] { copy = received; });
        QCOMPARE(copy, QByteArray("abcdef"));
    }

    // Level-triggered: a reader that takes one byte per activation is activated once per byte.
    void readNotifierRepeatsUntilDrained()
    {
        std::atomic<int> activations {0};
        QSocketNotifier* reader = notifier(pair->end[0], QSocketNotifier::Read);
        onThread([&] {
            connect(reader, &QSocketNotifier::activated, context, [&] {
                if (pair->receive(0, 1).size() == 1)
                    ++activations;
            });
        });
        QVERIFY(pair->send(1, "xyz"));
        QTRY_COMPARE(activations.load(), 3);
        settle();
        QCOMPARE(activations.load(), 3);
    }

    void writeNotifierFiresUntilDisabled()
    {
        std::atomic<int> activations {0};
        QSocketNotifier* writer = pausingWriter(&activations);
        QTRY_COMPARE(activations.load(), 1);
        settle();
        QCOMPARE(activations.load(), 1);
        onThread([&] { writer->setEnabled(true); });
        QTRY_COMPARE(activations.load(), 2);
    }

    void disabledNotifierStaysQuiet()
    {
        std::atomic<int> activations {0};
        QSocketNotifier* reader = notifier(pair->end[0], QSocketNotifier::Read);
        onThread([&] {
            reader->setEnabled(false);
            connect(reader, &QSocketNotifier::activated, context, [&] {
                pair->receive(0);
                ++activations;
            });
        });
        QVERIFY(pair->send(1, "q"));
        settle();
        QCOMPARE(activations.load(), 0);
        onThread([&] { reader->setEnabled(true); });
        QTRY_COMPARE(activations.load(), 1);
    }

    // Two notifiers ready in the same wait; whichever is activated first deletes or disables the
    // other, which must then not be activated (a deleted one would be a use after free).
    void notifierRemovedByAnotherActivation_data()
    {
        QTest::addColumn<bool>("sameDescriptor");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("direct");
        for (const bool direct : {false, true}) {
            const char* kind = direct ? "direct" : "plain";
            QTest::addRow("%s, other descriptor, deleted", kind) << false << true << direct;
            QTest::addRow("%s, other descriptor, disabled", kind) << false << false << direct;
            QTest::addRow("%s, same descriptor's writer, deleted", kind) << true << true << direct;
            QTest::addRow("%s, same descriptor's writer, disabled", kind)
                << true << false << direct;
        }
    }

    void notifierRemovedByAnotherActivation()
    {
        QFETCH(bool, sameDescriptor);
        QFETCH(bool, remove);
        QFETCH(bool, direct);
        QVERIFY(pair->send(1, "1"));
        QVERIFY(otherPair->send(1, "2"));
        std::atomic<int> activations {0};
        onThread([&] {
            QSocketNotifier* first = nullptr;
            QSocketNotifier* second = nullptr;
            auto handle = [&, remove](QSocketNotifier* self, QPointer<QSocketNotifier> other) {
                ++activations;
                self->setEnabled(false);
                if (other && remove)
                    delete other.data();
                else if (other)
                    other->setEnabled(false);
            };
            // Each handler reaches the other notifier through a pointer filled in below.
            auto both = std::make_shared<std::pair<QSocketNotifier*, QSocketNotifier*>>();
            const auto make = [&, direct, both](int fd, QSocketNotifier::Type type,
                                                bool isFirst) -> QSocketNotifier* {
                auto onActivated = [handle, both, isFirst] {
                    QSocketNotifier* self = isFirst ? both->first : both->second;
                    handle(self, QPointer<QSocketNotifier>(isFirst ? both->second : both->first));
                };
                QSocketNotifier* n = nullptr;
                if (direct) {
                    n = new DirectSocketNotifier(type, onActivated, context);
                } else {
                    n = new QSocketNotifier(type, context);
                    connect(n, &QSocketNotifier::activated, context, onActivated);
                }
                n->setSocket(fd);
                return n;
            };
            first = make(pair->end[0], QSocketNotifier::Read, true);
            second = sameDescriptor ? make(pair->end[0], QSocketNotifier::Write, false)
                                    : make(otherPair->end[0], QSocketNotifier::Read, false);
            *both = {first, second};
            first->setEnabled(true);
            second->setEnabled(true);
        });
        QTRY_COMPARE(activations.load(), 1);
        settle();
        QCOMPARE(activations.load(), 1);
    }

    // A notifier that deletes itself later from its own activation, then the descriptor closes.
    void notifierDeletedLaterFromItsActivation()
    {
        std::atomic<bool> destroyed {false};
        QSocketNotifier* reader = notifier(pair->end[0], QSocketNotifier::Read);
        onThread([&] {
            connect(reader, &QObject::destroyed, [&] { destroyed = true; });
            connect(reader, &QSocketNotifier::activated, context, [&] {
                pair->receive(0);
                reader->deleteLater();
            });
        });
        QVERIFY(pair->send(1, "bye"));
        QTRY_VERIFY(destroyed.load());
        onThread([&] { pair->close(0); });
        settle();
    }

    // A direct notifier is called without an event under this dispatcher, and through its
    // activated signal, with the event, under Qt's own dispatcher (this test's main thread).
    void directNotifierIsCalledPlainly_data()
    {
        QTest::addColumn<bool>("onEpoll");
        QTest::newRow("epoll dispatcher") << true;
        QTest::newRow("Qt's dispatcher") << false;
    }

    void directNotifierIsCalledPlainly()
    {
        QFETCH(bool, onEpoll);
        // Counts the activation events the notifier receives; made on the notifier's thread.
        struct EventCounter : QObject
        {
            std::atomic<int>* events;
            explicit EventCounter(std::atomic<int>* events, QObject* parent)
                : QObject(parent), events(events)
            { }
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::SockAct)
                    ++*events;
                return false;
            }
        };
        std::atomic<int> events {0};
        std::atomic<int> calls {0};
        DirectSocketNotifier* reader = nullptr;
        const auto make = [&] {
            reader = new DirectSocketNotifier(QSocketNotifier::Read, [&] {
                pair->receive(0);
                ++calls;
            });
            reader->installEventFilter(new EventCounter(&events, reader));
            reader->setSocket(pair->end[0]);
            reader->setEnabled(true);
        };
        if (onEpoll)
            onThread(make);
        else
            make();
        QVERIFY(pair->send(1, "a"));
        QTRY_COMPARE(calls.load(), 1);
        QVERIFY(pair->send(1, "b"));
        QTRY_COMPARE(calls.load(), 2);
        QCOMPARE(events.load(), onEpoll ? 0 : 2);
        if (onEpoll)
            onThread([&] { delete reader; });
        else
            delete reader;
    }

    // The peer closes: the reader sees the end of the stream.
    void readerSeesPeerClose()
    {
        std::atomic<int> endOfStream {0};
        QSocketNotifier* reader = notifier(pair->end[0], QSocketNotifier::Read);
        onThread([&] {
            connect(reader, &QSocketNotifier::activated, context, [&] {
                char c;
                if (::read(pair->end[0], &c, 1) == 0) {
                    ++endOfStream;
                    reader->setEnabled(false);
                }
            });
        });
        pair->close(1);
        QTRY_COMPARE(endOfStream.load(), 1);
        settle();
        QCOMPARE(endOfStream.load(), 1);
    }

    // A writer waiting for room in a full buffer is woken by the peer's hang-up, as poll would.
    void writerWokenByHangUp()
    {
        pair->fill(0);
        std::atomic<int> activations {0};
        pausingWriter(&activations);
        settle();
        QCOMPARE(activations.load(), 0);
        pair->close(1);
        QTRY_COMPARE(activations.load(), 1);
    }

    void singleShotTimerFiresOnceNotEarly()
    {
        std::atomic<int> fired {0};
        std::atomic<qint64> elapsedMs {0};
        onThread([&] {
            auto* clock = new QElapsedTimer;
            clock->start();
            QTimer::singleShot(30, Qt::PreciseTimer, context, [&, clock] {
                elapsedMs = clock->elapsed();
                delete clock;
                ++fired;
            });
        });
        QTRY_COMPARE(fired.load(), 1);
        QVERIFY2(elapsedMs.load() >= 30, QByteArray::number(elapsedMs.load()));
        settle();
        QCOMPARE(fired.load(), 1);
    }

    void repeatingTimerKeepsItsInterval()
    {
        std::atomic<int> fired {0};
        std::atomic<qint64> elapsedMs {0};
        onThread([&] {
            auto* timer = new QTimer(context);
            auto* clock = new QElapsedTimer;
            timer->setTimerType(Qt::PreciseTimer);
            // The time is stored before the fifth count: the test reads it once it sees five.
            connect(timer, &QTimer::timeout, context, [&, timer, clock] {
                if (fired.load() == 4) {
                    elapsedMs = clock->elapsed();
                    timer->stop();
                    delete clock;
                }
                ++fired;
            });
            clock->start();
            timer->start(10);
        });
        QTRY_COMPARE(fired.load(), 5);
        QVERIFY2(elapsedMs.load() >= 50, QByteArray::number(elapsedMs.load()));
    }

    // Stopped from inside its first event: a later timer finds it did not fire again.
    void timerStoppedInsideItsEvent()
    {
        std::atomic<int> fired {0};
        std::atomic<bool> later {false};
        onThread([&] {
            auto* probe = new TimerProbe;
            probe->setParent(context);
            probe->onTimer = [&, probe](QTimerEvent* event) {
                ++fired;
                probe->killTimer(event->timerId());
            };
            probe->startTimer(5);
            QTimer::singleShot(60, context, [&] { later = true; });
        });
        QTRY_VERIFY(later.load());
        QCOMPARE(fired.load(), 1);
    }

    // Stopped and started again from inside its event (the freed id may come straight back): the
    // new timer fires in a later pass, once.
    void timerRestartedInsideItsEvent()
    {
        std::atomic<int> fired {0};
        onThread([&] {
            auto* probe = new TimerProbe;
            probe->setParent(context);
            probe->onTimer = [&, probe](QTimerEvent* event) {
                probe->killTimer(event->timerId());
                if (++fired == 1)
                    probe->startTimer(0);
            };
            probe->startTimer(1);
        });
        QTRY_COMPARE(fired.load(), 2);
        settle();
        QCOMPARE(fired.load(), 2);
    }

    // A zero-interval timer runs once a pass and never blocks the socket notifiers.
    void zeroTimerLeavesSocketsServed()
    {
        std::atomic<int> ticks {0};
        std::atomic<bool> read {false};
        QTimer* idle = nullptr;
        QSocketNotifier* reader = notifier(pair->end[0], QSocketNotifier::Read);
        onThread([&] {
            idle = new QTimer(context);
            connect(idle, &QTimer::timeout, context, [&] { ++ticks; });
            idle->start(0);
            connect(reader, &QSocketNotifier::activated, context, [&] {
                pair->receive(0);
                read = true;
            });
        });
        QTRY_VERIFY(ticks.load() > 10);
        QVERIFY(pair->send(1, "!"));
        QTRY_VERIFY(read.load());
        onThread([&] { idle->stop(); });
    }

    void timerBookkeeping()
    {
        int id = 0;
        int left = 0;
        QList<QAbstractEventDispatcher::TimerInfo> listed;
        int leftAfterKill = 0;
        qsizetype listedAfterKill = 0;
        qint64 spentMs = 0;
        onThread([&] {
            auto* probe = new TimerProbe;
            probe->setParent(context);
            probe->onTimer = [](QTimerEvent*) {};
            QElapsedTimer clock;
            clock.start();
            id = probe->startTimer(1000, Qt::CoarseTimer);
            left = dispatcher->remainingTime(id);
            spentMs = clock.elapsed();
            listed = dispatcher->registeredTimers(probe);
            probe->killTimer(id);
            leftAfterKill = dispatcher->remainingTime(id);
            listedAfterKill = dispatcher->registeredTimers(probe).size();
        });
        // However long a crowded machine held the thread between the two calls.
        QVERIFY2(left >= 1000 - spentMs && left <= 1000,
                 QByteArray::number(left) + " ms left after " + QByteArray::number(spentMs));
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().timerId, id);
        QCOMPARE(listed.first().interval, 1000);
        QCOMPARE(leftAfterKill, -1);
        QCOMPARE(listedAfterKill, 0);
    }

    void deleteLaterInsideTheLoop_data()
    {
        QTest::addColumn<bool>("fromOwnThread");
        QTest::newRow("from the object's thread") << true;
        QTest::newRow("from another thread") << false;
    }

    void deleteLaterInsideTheLoop()
    {
        QFETCH(bool, fromOwnThread);
        std::atomic<bool> destroyed {false};
        QObject* object = nullptr;
        onThread([&] {
            object = new QObject;
            connect(object, &QObject::destroyed, [&] { destroyed = true; });
        });
        if (fromOwnThread)
            threadhandover::post(context, [object] { object->deleteLater(); });
        else
            object->deleteLater();
        QTRY_VERIFY(destroyed.load());
    }

    // The thread waits with nothing to do; wakeUp() from here ends the wait.
    void wakeUpFromAnotherThread()
    {
        std::atomic<int> blocked {0};
        std::atomic<int> woken {0};
        // The counters live on this stack: the handlers go before it does, however the test ends.
        const auto disconnectHandlers = qScopeGuard(
            [this] { onThread([this] { disconnect(dispatcher, nullptr, dispatcher, nullptr); }); });
        // Connected on the thread, between its waits: connected from here, they could miss the
        // aboutToBlock of a wait already in progress and count its awake alone, and the counts
        // would never show a wait again.
        onThread([&] {
            connect(
                dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [&] { ++blocked; },
                Qt::DirectConnection);
            connect(
                dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [&] { ++woken; },
                Qt::DirectConnection);
        });
        // Between aboutToBlock and awake the thread waits, and the pass before has read its
        // wake-ups: a wake-up now must end the wait. (One that comes while a pass reads the
        // eventfd is meant for events already posted, which that pass's successor sends.) On a
        // crowded machine the thread may take seconds to get that far.
        QTRY_VERIFY_WITH_TIMEOUT(blocked.load() > woken.load(), 30000);
        const int before = woken.load();
        dispatcher->wakeUp();
        QTRY_VERIFY(woken.load() > before);
    }

    // interrupt() ends a processEvents() that waits for more events.
    void interruptEndsAWait()
    {
        std::atomic<bool> blocked {false};
        std::atomic<bool> interrupting {false};
        std::atomic<bool> returned {false};
        threadhandover::post(context, [&] {
            // The wake-up that brought this call here may still be unread: take it first.
            dispatcher->processEvents(QEventLoop::AllEvents);
            // Connected here, so that only the waits below count, not one of the loop around
            // this call that a slow start of the thread left for later.
            connect(
                dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                [&] { blocked = true; }, Qt::DirectConnection);
            // That wake-up may also be written only now, by a posting thread that the machine
            // held up between queueing the call and writing: a wait it ends early waits again.
            do {
                dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
            } while (!interrupting.load());
            disconnect(dispatcher, nullptr, dispatcher, nullptr);
            returned = true;
        });
        QTRY_VERIFY(blocked.load());
        QVERIFY(!returned.load());
        interrupting = true;
        dispatcher->interrupt();
        QTRY_VERIFY(returned.load());
    }

    // Excluded notifiers are not activated, and a ready one does not end a wait for other events.
    void excludeSocketNotifiers()
    {
        QVERIFY(pair->send(1, "r"));
        std::atomic<int> activations {0};
        bool fired = false;
        int passes = 0;
        int activationsWhileExcluded = 0;
        bool processed = false;
        QSocketNotifier* reader = notifier(pair->end[0], QSocketNotifier::Read);
        onThread([&] {
            connect(reader, &QSocketNotifier::activated, context, [&] {
                pair->receive(0);
                ++activations;
            });
            QTimer::singleShot(20, context, [&] { fired = true; });
            while (!fired && passes < 100) {
                dispatcher->processEvents(QEventLoop::ExcludeSocketNotifiers
                                          | QEventLoop::WaitForMoreEvents);
                ++passes;
            }
            activationsWhileExcluded = activations;
            processed = dispatcher->processEvents(QEventLoop::AllEvents);
        });
        QVERIFY(fired);
        QVERIFY2(passes < 10, QByteArray::number(passes));
        QCOMPARE(activationsWhileExcluded, 0);
        QVERIFY(processed);
        QCOMPARE(activations.load(), 1);
    }

    // After socket activity the thread polls for the window, then sleeps: an idle relay must not
    // keep a processor busy.
    void pollingEndsWithTheWindow()
    {
        using namespace std::chrono_literals;
        QVERIFY(openPollWindow(2s));
        // A polling thread never sleeps: it is running, or ready to run while a crowded machine
        // gives its processor to others. A sleeping one is found asleep at every look. Processor
        // time would not tell them apart, as a crowded machine may hardly run either.
        QVERIFY(seenRunning(500));
        // Once the window has passed the thread sleeps.
        QTRY_VERIFY_WITH_TIMEOUT(!seenRunning(50), 30000);
        const auto idleStart = threadCpuTime();
        QTest::qSleep(1000);
        const auto idle = threadCpuTime() - idleStart;
        QVERIFY2(idle < 250ms, QByteArray::number(qint64(idle.count())));
    }

    // A timer that comes due inside the window fires when due, not when the window closes.
    void pollingEndsForADueTimer()
    {
        using namespace std::chrono_literals;
        QVERIFY(openPollWindow(30s));
        std::atomic<bool> fired {false};
        QElapsedTimer clock;
        clock.start();
        onThread([&] { QTimer::singleShot(50, Qt::PreciseTimer, context, [&] { fired = true; }); });
        QTRY_VERIFY_WITH_TIMEOUT(fired.load(), 10000);
        QVERIFY2(clock.elapsed() < 5000, QByteArray::number(clock.elapsed()));
        // The thread must not go on polling after the test: close the window.
        onThread([&] { dispatcher->setPollWindow(0ms); });
    }

    void quitEndsTheLoop_data()
    {
        QTest::addColumn<bool>("fromActivation");
        QTest::newRow("from another thread while waiting") << false;
        QTest::newRow("from a notifier's activation") << true;
    }

    void quitEndsTheLoop()
    {
        QFETCH(bool, fromActivation);
        onThread([&] {
            auto* reader = new QSocketNotifier(pair->end[0], QSocketNotifier::Read, context);
            connect(reader, &QSocketNotifier::activated, context, [&, reader] {
                pair->receive(0);
                reader->setEnabled(false);
                QThread::currentThread()->quit();
            });
        });
        if (fromActivation)
            QVERIFY(pair->send(1, "."));
        else
            thread->quit();
        QVERIFY(thread->wait(5000));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    using namespace std::chrono_literals;
    int failures = 0;
    for (const std::chrono::microseconds window : {0us, 20000us}) {
        std::printf("poll window %lld us\n", static_cast<long long>(window.count()));
        tst_EpollEventDispatcher test(window);
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}
#include "tst_epolleventdispatcher.moc"
