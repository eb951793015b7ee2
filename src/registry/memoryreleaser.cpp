#include "registry/memoryreleaser.h"

#include "sessions/capturedtext.h"

void MemoryReleaser::release(MemoryReleaser* releaser, Garbage garbage)
{
    QMetaObject::invokeMethod(
        releaser,
        [releaser, garbage = std::move(garbage)]() mutable { releaser->free(std::move(garbage)); },
        Qt::QueuedConnection);
}

void MemoryReleaser::free(Garbage garbage)
{
    garbage.reset();
    returnFreedMemory();
    emit released();
}
