#pragma once

#include "sessions/capturedtext.h"

#include <QtGlobal>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (its interface header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

// Heap bytes the program has allocated and not freed, from whichever allocator runs, with the
// texts the pools keep in slabs of their own: a count of memory, never a time.
[[nodiscard]] inline qint64 heapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    const auto heap = qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    const auto heap = qint64(m.uordblks + m.hblkhd);
#endif
    return heap + capturedtext::slabTextBytes();
}
