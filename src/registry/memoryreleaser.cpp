#include "registry/memoryreleaser.h"

#include "capture/threadhandover.h"
#include "sessions/capturedtext.h"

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
