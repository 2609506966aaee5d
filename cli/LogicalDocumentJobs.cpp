// RunEngineWithJobs: the joining engine takes its logical documents from a relay that starts the
// producing threads when the join asks for the first document (so a run in another mode starts
// none), hands out documents in order to whichever thread is free, and keeps what they produced
// until the join takes it.
//
// Failure channel: values, as RunEngine. A producing thread whose engine cannot be built, or whose
// run ends before its documents, leaves them to the others; when none is left for a document the
// join waits for, that document fails with a message. A fault a thread raises is kept with the
// document it was producing and raised again by the join.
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
constexpr std::string_view kNoProducerMessage =
    "ningun hilo ha podido producir el documento (el motor de cada hilo no se ha podido preparar)";

class DocumentRelay {
public:
    DocumentRelay(const EngineFactory& factory, int jobs) : factory_(factory), jobs_(jobs) {}
    ~DocumentRelay() { Stop(); }

    // Document n of nCount for the joining engine: starts the threads on the first call, then
    // waits until the document is there or no thread is left to produce it.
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
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> threads_;
};

Outcome DocumentRelay::Take(int64_t n, int64_t nCount) {
    if (threads_.empty()) Start(nCount);
    std::unique_lock lock(mutex_);
    joining_ = n;
    changed_.notify_all();
    changed_.wait(lock, [&] { return ready_.contains(n) || running_ == 0; });
    const auto found = ready_.find(n);
    if (found == ready_.end()) {
        Outcome missing;
        missing.cError = kNoProducerMessage;
        return missing;
    }
    Produced produced = std::move(found->second);
    ready_.erase(found);
    lock.unlock();
    if (produced.fault) std::rethrow_exception(produced.fault);
    return std::move(produced.outcome);
}

void DocumentRelay::Start(int64_t nCount) {
    const int64_t threads = std::clamp<int64_t>(nCount, 1, jobs_);
    lookAhead_ = kLookAheadPerThread * threads;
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
