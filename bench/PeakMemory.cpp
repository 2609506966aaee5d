// Counting replacements of the global operator new and delete (see PeakMemory.h).
#include "bench/PeakMemory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

bool counting = false;
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

void* CountedAlloc(std::size_t n) {
    // Zero-byte requests ask malloc for one byte, because malloc(0) may return null and that would
    // be reported here as bad_alloc.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    if (counting) {
        // Counts the allocator's usable size rather than n, so that freeing the same block
        // subtracts exactly what was added.
        liveBytes += malloc_usable_size(p);
        peakBytes = std::max(peakBytes, liveBytes);
    }
    return p;
}

void CountedFree(void* p) noexcept {
    // Clamps at zero: a block allocated before StartPeakCount but freed during the count would
    // otherwise wrap the unsigned counter.
    if (p && counting) liveBytes -= std::min(liveBytes, malloc_usable_size(p));
    std::free(p);
}

}  // namespace

namespace tarnik::bench {

void StartPeakCount() noexcept {
    liveBytes = peakBytes = 0;
    counting = true;
}

std::size_t StopPeakCount() noexcept {
    counting = false;
    return peakBytes;
}

}  // namespace tarnik::bench

// Array and sized forms all go through the same counting pair.
void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
