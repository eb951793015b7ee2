#pragma once

#include <QObject>

#include <cstddef>
#include <functional>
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
    // Garbage freed a part at a time: each call frees about `bytes` more of it (at least that
    // much, unless less is left) and says whether it freed anything.
    using Parts = std::function<bool(std::size_t bytes)>;
    // The size of a part: giving it back to the system takes a few milliseconds.
    static constexpr std::size_t kPartBytes = std::size_t(4) << 20;

    MemoryReleaser() = default;

    // Queues the freeing of `garbage` on the releaser's thread; called from the owner's thread.
    static void release(MemoryReleaser* releaser, Garbage garbage);
    // The same for garbage freed in parts, each part's memory given back to the system before
    // the next is freed: giving memory back holds the allocator's lock of every heap it trims for
    // as long as it works there, and the window's thread allocates from the heap most captured
    // texts came from. A gigabyte given back in one go kept the window waiting for seconds on a
    // busy machine.
    static void releaseInParts(MemoryReleaser* releaser, Parts parts);
    // Frees parts on the calling thread (no releaser), giving memory back once at the end.
    static void freeAllParts(Parts& parts);

signals:
    // Everything handed over before has been freed and the memory returned to the system.
    void released();

private:
    void free(Garbage garbage);
    void freeInParts(Parts parts);
};
