// Peak heap use of a stretch of benchmark code. Linking PeakMemory.cpp replaces the global
// operator new and delete of the benchmark with counting ones; counting is on only between
// StartPeakCount and StopPeakCount, so timed runs allocate as usual.
#pragma once

#include <cstddef>

namespace tarnik::bench {

// Starts counting with no bytes live.
void StartPeakCount() noexcept;

// Stops counting and returns the most bytes (as the allocator sized them) live at once since
// StartPeakCount. Memory allocated before the start and freed during the count is not subtracted.
std::size_t StopPeakCount() noexcept;

}  // namespace tarnik::bench
