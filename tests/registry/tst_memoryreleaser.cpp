// The release thread: what a clear leaves behind is freed there, never on the caller's thread.
#include "registry/memoryreleaser.h"
#include "services/workerthread.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Stands for the records a clear hands over: says on which thread it was freed.
struct Probe
{
    explicit Probe(std::shared_ptr<std::atomic<QThread*>> freedOn) : freedOn(std::move(freedOn)) { }
    ~Probe() { freedOn->store(QThread::currentThread()); }
    std::shared_ptr<std::atomic<QThread*>> freedOn;
};

} // namespace

class tst_MemoryReleaser : public QObject
{
    Q_OBJECT

private slots:
    // Ten million statements freed on the window's thread held it for seconds.
    void freesOnItsOwnThread_data()
    {
        QTest::addColumn<int>("handovers");
        QTest::newRow("one") << 1;
        QTest::newRow("several in a row") << 5;
    }

    void freesOnItsOwnThread()
    {
        QFETCH(int, handovers);
        WorkerThread thread(QStringLiteral("Memory release test"));
        auto* releaser = new MemoryReleaser;
        // Counted on this thread: a QSignalSpy on the releaser would append on the releaser's
        // thread while this one reads it.
        int released = 0;
        QObject counter;
        connect(releaser, &MemoryReleaser::released, &counter, [&released] { ++released; });
        QVERIFY(thread.start(releaser));
        std::vector<std::shared_ptr<std::atomic<QThread*>>> freedOn;
        for (int i = 0; i < handovers; ++i) {
            freedOn.push_back(std::make_shared<std::atomic<QThread*>>(nullptr));
            MemoryReleaser::release(releaser, std::make_shared<Probe>(freedOn.back()));
        }
        QTRY_COMPARE(released, handovers);
        for (const auto& freed : freedOn) {
            QVERIFY(freed->load() != nullptr);
            QVERIFY(freed->load() != QThread::currentThread());
        }
        QVERIFY(thread.wait());
    }
};

QTEST_GUILESS_MAIN(tst_MemoryReleaser)
#include "tst_memoryreleaser.moc"
