// RunEngineWithJobs: the joining engine takes its logical documents from a relay that starts the
// producing threads (one less than the jobs: the joining thread is one of them) when the join asks
// for the first document, so a run in another mode starts none. Documents are handed out in order
// to whichever thread is free; the join runs itself the document it waits for when no thread has
// taken it yet, and takes the others as their threads hand them over.
//
// Failure channel: values, as RunEngine. A producing thread whose engine cannot be built, or whose
// run ends before its documents, leaves them to the others and to the join. A fault a thread
// raises is kept with the document it was producing and raised again by the join.
#include "cli/LogicalDocumentJobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tarnik::cli {

namespace {

using Outcome = TQVEngine::LogicalDocumentOutcome;

// How many documents per thread may be produced ahead of the one the join waits for.
constexpr int64_t kLookAheadPerThread = 4;

class DocumentRelay {
public:
    DocumentRelay(const EngineFactory& factory, int jobs) : factory_(factory), jobs_(jobs) {}
    ~DocumentRelay() { Stop(); }

    // Document n of nCount for the joining engine: starts the threads on the first call; then the
    // document handed over, or one marked to be run by the join (not taken by any thread yet, or
    // no thread left to produce it).
    Outcome Take(int64_t n, int64_t nCount);
    // Tells the threads to stop (a document being produced is cancelled) and waits for them.
    void Stop();

private:
    struct Produced {
        Outcome outcome;
        std::exception_ptr fault;
    };

    void Start(int64_t nCount);
    // The producing thread's body.
    void Produce();
    // Whether the calling thread is to produce document n; waits while n is too far ahead.
    bool Claim(int64_t n);
    void Deliver(int64_t n, Produced produced);

    const EngineFactory& factory_;
    const int jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int64_t, Produced> ready_;  // produced, not yet joined
    int64_t nextClaim_ = 1;              // the first document no thread has claimed
    int64_t joining_ = 1;                // the document the join waits for
    int64_t lookAhead_ = 0;
    int running_ = 0;
    bool started_ = false;
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> threads_;
};

Outcome DocumentRelay::Take(int64_t n, int64_t nCount) {
    if (!started_) Start(nCount);
    std::unique_lock lock(mutex_);
    joining_ = n;
    changed_.notify_all();
    changed_.wait(lock, [&] { return ready_.contains(n) || n == nextClaim_ || running_ == 0; });
    const auto found = ready_.find(n);
    if (found == ready_.end()) {
        if (n == nextClaim_) ++nextClaim_;
        Outcome here;
        here.lRunHere = true;
        return here;
    }
    Produced produced = std::move(found->second);
    ready_.erase(found);
    lock.unlock();
    if (produced.fault) std::rethrow_exception(produced.fault);
    return std::move(produced.outcome);
}

void DocumentRelay::Start(int64_t nCount) {
    started_ = true;
    const int64_t threads = std::min<int64_t>(nCount, jobs_) - 1;
    lookAhead_ = kLookAheadPerThread * jobs_;
    running_ = static_cast<int>(threads);
    for (int64_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Produce(); });
}

void DocumentRelay::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void DocumentRelay::Produce() {
    int64_t current = 0;  // the document being produced, 0 between documents
    try {
        Ref<TQVEngine> engine = factory_();
        if (engine) {
            TQVEngine::LogicalDocumentProducer producer;
            producer.claim = [this, &current](int64_t n, int64_t) {
                if (!Claim(n)) return false;
                current = n;
                return true;
            };
            producer.deliver = [this, &current](int64_t n, Outcome outcome) {
                current = 0;
                Deliver(n, {std::move(outcome), nullptr});
            };
            engine->SetLogicalDocumentProducer(std::move(producer));
            // A document's run is cancelled once the join has stopped.
            engine->SetProgressCallback(Value::NewBlock([this](std::span<const Value>) { return Value(!stop_); }));
            engine->RunEngine();
            engine->End();
        }
    } catch (...) {
        if (current > 0) Deliver(current, {Outcome(), std::current_exception()});
    }
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
}

bool DocumentRelay::Claim(int64_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || n != nextClaim_ || n < joining_ + lookAhead_; });
    if (stop_ || n != nextClaim_) return false;
    ++nextClaim_;
    return true;
}

void DocumentRelay::Deliver(int64_t n, Produced produced) {
    std::lock_guard lock(mutex_);
    ready_.emplace(n, std::move(produced));
    changed_.notify_all();
}

// Clears the engine's source when the run ends, however it ends.
struct SourceGuard {
    TQVEngine& engine;
    ~SourceGuard() { engine.SetLogicalDocumentSource({}); }
};

}  // namespace

Value RunEngineWithJobs(TQVEngine& engine, const EngineFactory& factory, int jobs) {
    if (jobs <= 1) return engine.RunEngine();
    DocumentRelay relay(factory, jobs);
    SourceGuard guard{engine};
    engine.SetLogicalDocumentSource([&relay](int64_t n, int64_t nCount) { return relay.Take(n, nCount); });
    return engine.RunEngine();
}

}  // namespace tarnik::cli
