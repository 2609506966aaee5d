// TQVEngine::PageOrigins: the page-runs of a single pass, their totals kept serialised.
#include "engine/qvengine/PageOrigins.h"

#include <algorithm>
#include <string_view>

#include "core/value_ops.h"

namespace tarnik {

// Pages run from first to first + pages - 1, and a count of zero or less adds nothing. The run
// records where its bytes start before serialising. A size of 0 tells Totals to use the deep copy
// in kept.
void TQVEngine::PageOrigins::Add(int64_t first, int64_t pages, int64_t start, const Value& totals) {
    if (pages <= 0) return;
    Run run{first, first + pages - 1, start, bytes_.size(), 0, Value()};
    if (SerializeExactlyInto(totals, bytes_)) {
        run.size = bytes_.size() - run.offset;
    } else {
        run.kept = DeepCopy(totals);
    }
    runs_.push_back(std::move(run));
}

// Runs are appended in page order, so their bytes lie in the same order. Popping from the back and
// cutting bytes_ to each popped run's offset keeps both in step. For example, with runs 1-3 and
// 4-6, DropFrom(5) trims the last run to 4-4.
void TQVEngine::PageOrigins::DropFrom(int64_t first) {
    while (!runs_.empty() && runs_.back().firstPage >= first) {
        bytes_.resize(runs_.back().offset);
        runs_.pop_back();
    }
    if (!runs_.empty()) runs_.back().lastPage = std::min(runs_.back().lastPage, first - 1);
}

// The binary search relies on runs_ being sorted by firstPage. With runs 1-3 and 6-8, page 5 finds
// the run 1-3, lies past its lastPage, and gives -1.
int64_t TQVEngine::PageOrigins::RunOf(int64_t page) const {
    const auto after = std::ranges::upper_bound(runs_, page, {}, &Run::firstPage);
    if (after == runs_.begin()) return -1;
    const auto run = std::prev(after);
    return page <= run->lastPage ? run - runs_.begin() : -1;
}

// A size of 0 marks totals that were not serialised, so the deep copy in kept is copied again.
Value TQVEngine::PageOrigins::Totals(int64_t index) const {
    const Run& run = runs_[static_cast<size_t>(index)];
    if (run.size == 0) return DeepCopy(run.kept);
    return Deserialize(std::string_view(bytes_).substr(run.offset, run.size)).value;
}

}  // namespace tarnik
