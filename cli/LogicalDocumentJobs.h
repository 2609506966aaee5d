// The logical documents of one batch produced on several threads (`tarnik render --jobs N`).
// Exports RunEngineWithJobs.
//
// Each further thread builds an engine of its own from the batch's template and data (an engine
// and every value it touches stay on its thread), claims the next documents not yet taken, runs
// them and hands each over as bytes; the caller's engine joins them in order into its output,
// running itself each document no thread has taken when the join reaches it, so the document, its
// diagnostics and its errors are those of the run on one thread. Threads run at most a few
// documents ahead of the join, so what waits to be joined does not grow with the batch.
#pragma once

#include <functional>

#include "core/value.h"
#include "engine/TQVEngine.h"

namespace tarnik::cli {

// An engine fed with the batch's template and data, its job open and ready to run, built on the
// calling thread; null when it cannot be built. Called from several threads at once.
using EngineFactory = std::function<Ref<TQVEngine>()>;

// engine.RunEngine(), with the logical documents of a batch that has them produced on `jobs`
// threads: the calling one, with `engine`, which joins them in order, and jobs - 1 more, each
// with an engine built by `factory` on its thread. jobs <= 1, or a run in another mode, is the plain RunEngine (no thread is started).
// Failure channel: RunEngine's (nil with cLastError, "" on cancel). A fault raised while a
// document is produced is raised again on the calling thread when the join reaches that document,
// as the run on one thread raises it there.
Value RunEngineWithJobs(TQVEngine& engine, const EngineFactory& factory, int jobs);

}  // namespace tarnik::cli
