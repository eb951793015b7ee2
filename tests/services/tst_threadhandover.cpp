// Calls handed to another thread: a queued one runs there with what it captured and lets it go
// there or wherever the last reference is dropped; a blocking one returns what it wrote; one
// whose target goes first is dropped unrun; a signal emitted on another thread reaches its slot
// here with its arguments, and never a receiver that went. Under scripts/tsan none of them is
// reported; elsewhere the marks are nothing and these tests hold the calls to what they do.
#include "capture/threadhandover.h"
#include "services/workerthread.h"

#include <QPointer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <utility>

// Builds a list on its own thread and emits it.
class Announcer : public QObject
{
    Q_OBJECT

public:
    void announce(int count)
    {
        QStringList items;
        for (int i = 1; i <= count; ++i)
            items << QString::number(i);
        emit announced(items);
    }

    void tell(bool ok, const QString& text) { emit told(ok, text); }
    void finish() { emit finished(); }

signals:
    void announced(const QStringList& items);
    void told(bool ok, const QString& text);
    void finished();
};

class Listener : public QObject
{
    Q_OBJECT

public:
    void hear(const QStringList& items)
    {
        heard = items;
        heardOn = QThread::currentThread();
    }

    QStringList heard;
    QThread* heardOn = nullptr;
};

class tst_ThreadHandover : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkerThread> thread;
    QPointer<QObject> target;

private slots:
    void init()
    {
        thread = std::make_unique<WorkerThread>(QStringLiteral("Hand-over test"));
        target = new QObject;
        QVERIFY(thread->start(target));
    }

    void cleanup()
    {
        QVERIFY(thread->wait(QDeadlineTimer(30000)));
        thread.reset();
    }

    void postRunsOnTheTargetsThreadWithItsCaptures()
    {
        // Written here before the call is made; read there.
        QString text = QStringLiteral("made on the caller's thread");
        text.append(QStringLiteral(", then changed"));
        auto held = std::make_shared<int>(7);
        std::atomic<QThread*> ranOn {nullptr};
        std::atomic<bool> sawCaptures {false};
        QVERIFY(threadhandover::post(target, [text, held, &ranOn, &sawCaptures] {
            sawCaptures
                = text == QStringLiteral("made on the caller's thread, then changed") && *held == 7;
            ranOn = QThread::currentThread();
        }));
        QTRY_VERIFY(ranOn.load() != nullptr);
        QCOMPARE(ranOn.load(), target->thread());
        QVERIFY(sawCaptures.load());
        // The call and its captures are gone once it has run, on whichever thread dropped it last.
        QTRY_COMPARE(held.use_count(), 1);
    }

    void callReturnsWhatItWrote()
    {
        QStringList written;
        QThread* ranOn = nullptr;
        QVERIFY(threadhandover::call(target, [&] {
            written << QStringLiteral("one") << QStringLiteral("two");
            ranOn = QThread::currentThread();
        }));
        QCOMPARE(written, QStringList({QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(ranOn, target->thread());
    }

    void postToATargetThatGoesFirstIsDroppedUnrun()
    {
        auto* local = new QObject;
        auto held = std::make_shared<int>(1);
        bool ran = false;
        QVERIFY(threadhandover::post(local, [held, &ran] { ran = true; }));
        QCOMPARE(held.use_count(), 2);
        delete local;
        QCOMPARE(held.use_count(), 1);
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void signalFromAnotherThreadReachesTheSlotWithItsArgument()
    {
        auto* announcer = new Announcer;
        announcer->moveToThread(target->thread());
        Listener listener;
        threadhandover::connectHandedOver(announcer, &Announcer::announced, &listener,
                                          &Listener::hear);
        QVERIFY(threadhandover::post(target, [announcer] { announcer->announce(3); }));
        QTRY_COMPARE(listener.heard, QStringList({"1", "2", "3"}));
        QCOMPARE(listener.heardOn, QThread::currentThread());
        QVERIFY(threadhandover::call(target, [announcer] { delete announcer; }));
    }

    // A signal of any arguments, to a function object: each emission runs it once, here, with
    // the arguments it was emitted with; none runs once the receiver went.
    void signalsOfAnyArgumentsReachAFunctionOnTheReceiversThread()
    {
        auto* announcer = new Announcer;
        announcer->moveToThread(target->thread());
        auto receiver = std::make_unique<QObject>();
        QList<std::pair<bool, QString>> told;
        int finished = 0;
        QList<QThread*> ranOn;
        threadhandover::connectHandedOver(announcer, &Announcer::told, receiver.get(),
                                          [&](bool ok, const QString& text) {
                                              told.append(std::pair(ok, text));
                                              ranOn.append(QThread::currentThread());
                                          });
        threadhandover::connectHandedOver(announcer, &Announcer::finished, receiver.get(), [&] {
            ++finished;
            ranOn.append(QThread::currentThread());
        });
        QVERIFY(threadhandover::post(target, [announcer] {
            announcer->tell(true, QStringLiteral("first"));
            announcer->tell(false, QStringLiteral("second"));
            announcer->finish();
        }));
        QTRY_COMPARE(finished, 1);
        QCOMPARE(told,
                 (QList<std::pair<bool, QString>> {{true, QStringLiteral("first")},
                                                   {false, QStringLiteral("second")}}));
        QCOMPARE(ranOn, QList<QThread*>(3, QThread::currentThread()));

        // Emitted while the receiver is here, delivered after it went: dropped.
        QVERIFY(threadhandover::call(target, [announcer] { announcer->finish(); }));
        receiver.reset();
        QCoreApplication::processEvents();
        QCOMPARE(finished, 1);
        QVERIFY(threadhandover::call(target, [announcer] { delete announcer; }));
    }
};

QTEST_GUILESS_MAIN(tst_ThreadHandover)
#include "tst_threadhandover.moc"
