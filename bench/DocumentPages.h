// What the run benchmarks do with a run's output: count its pages and end it, the ending kept out
// of the timing (ending a spooled output deletes its page files, which belongs to the host's side).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/value.h"
#include "engine/TDocumentoRenderizable.h"

namespace tarnik::bench {

// The page count of `document`, or -1 when it is not a document (the run failed); ends it with
// `timed`'s clock paused when one is given.
inline int64_t PagesThenEnd(const Value& document, benchmark::State* timed) {
    if (!document.IsObject()) return -1;
    if (timed) timed->PauseTiming();
    const int64_t pages = ObjectAs<TDocumentoRenderizable>(document)->TotalPaginas();
    document.AsObject()->End();
    if (timed) timed->ResumeTiming();
    return pages;
}

}  // namespace tarnik::bench
