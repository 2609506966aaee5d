// TQVEngine::PageOrigins: where the pages of a single pass came from, for the page-count fix-up
// (qvengine/PageCount.cpp): per page-run, the record it started at, the pages it made and the
// totals it ended with.
//
// The totals are kept serialised, all page-runs in one buffer, so a run of thousands of page-runs
// holds a few dozen bytes per page-run instead of a hash each; what Totals gives is a fresh copy,
// never a hash a later page-run goes on adding to. Totals that serialisation cannot restore
// exactly are kept as a deep copy instead.
//
// Failure channel: none; a page no page-run made has no origin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.h"
#include "engine/TQVEngine.h"

namespace tarnik {

class TQVEngine::PageOrigins {
public:
    // Pages first to first + pages - 1 came from the page-run that started at record `start` and
    // ended with `totals`.
    void Add(int64_t first, int64_t pages, int64_t start, const Value& totals);
    // Forgets pages `first` onwards.
    void DropFrom(int64_t first);
    // The page-run that made the 1-based page: its index, or -1 when no page-run is known for it.
    int64_t RunOf(int64_t page) const;
    // The first record and a fresh copy of the ending totals of a page-run of RunOf.
    int64_t Start(int64_t run) const { return runs_[static_cast<size_t>(run)].start; }
    Value Totals(int64_t run) const;

private:
    struct Run {
        int64_t firstPage = 0;
        int64_t lastPage = 0;
        int64_t start = 0;
        size_t offset = 0;  // the serialised totals in bytes_
        size_t size = 0;
        Value kept;  // the totals, when they are not serialised
    };
    std::vector<Run> runs_;
    std::string bytes_;
};

}  // namespace tarnik
