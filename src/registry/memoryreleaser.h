#pragma once

#include <QObject>

#include <memory>

// Frees what clearing the captured sessions leaves behind, on a thread of its own. Ten million
// statements are hundreds of millions of bytes in tens of millions of blocks: freeing them on the
// window's thread held the window for seconds. The registry hands their records over (plain
// data, never a QObject), and this worker frees them, then gives the memory the allocator keeps
// free back to the system and says so. Lives on its own thread (WorkerThread); reached only
// through release().
class MemoryReleaser : public QObject
{
    Q_OBJECT

public:
    // Whatever is to be freed, with its own deleter; nothing else may still reach it.
    using Garbage = std::shared_ptr<void>;

    MemoryReleaser() = default;

    // Queues the freeing of `garbage` on the releaser's thread; called from the owner's thread.
    static void release(MemoryReleaser* releaser, Garbage garbage);

signals:
    // Everything handed over before has been freed and the memory returned to the system.
    void released();

private:
    void free(Garbage garbage);
};
