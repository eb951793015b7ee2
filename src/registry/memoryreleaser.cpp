#include "registry/memoryreleaser.h"

#include "capture/threadhandover.h"
#include "sessions/capturedtext.h"

#include <chrono>
#include <thread>

void MemoryReleaser::release(MemoryReleaser* releaser, Garbage garbage)
{
    threadhandover::post(releaser, [releaser, garbage = std::move(garbage)]() mutable {
        releaser->free(std::move(garbage));
    });
}

void MemoryReleaser::free(Garbage garbage)
{
    garbage.reset();
    returnFreedMemory();
    emit released();
}

void MemoryReleaser::releaseInParts(MemoryReleaser* releaser, Parts parts)
{
    threadhandover::post(releaser, [releaser, parts = std::move(parts)]() mutable {
        releaser->freeInParts(std::move(parts));
    });
}

void MemoryReleaser::freeAllParts(Parts& parts)
{
    while (parts(kPartBytes)) { }
    parts = nullptr;
    returnFreedMemory();
}

void MemoryReleaser::freeInParts(Parts parts)
{
    while (parts(kPartBytes)) {
        returnFreedMemory();
        // A thread that waited for the allocator meanwhile gets it before the next part is freed:
        // woken, it would otherwise find the lock taken again by this thread's next free.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    parts = nullptr;
    returnFreedMemory();
    emit released();
}
