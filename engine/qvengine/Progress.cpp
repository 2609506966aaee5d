// TQVEngine, progress reporting: the host's callback, called with the records processed, the
// records in total and the pages produced, at most once every kProgressIntervalMs except where a
// call is forced; the callback cancels the run by answering false. Also the two hooks the
// execution context calls through the run options, and the final call of a run.
//
// Reported counts never go down within a run and the line never exceeds the total. The callback
// runs synchronously; a fault it raises travels on to the caller.
#include <algorithm>

#include "core/number.h"
#include "core/value_ops.h"
#include "engine/TQVEngine.h"

namespace tarnik {

namespace {

// The page count of an output document, asked by name; 0 when it cannot tell.
int64_t PageCount(const Value& oDoc) {
    Object* document = oDoc.AsObject();
    return document->HasMethod("TotalPaginas") ? IntegerValue(document->Invoke("TotalPaginas")) : 0;
}

void EndDocument(const Value& oDoc) {
    if (oDoc.IsObject()) oDoc.AsObject()->End();
}

}  // namespace

TQVEngine& TQVEngine::SetProgressCallback(const Value& bCallback) {
    if (bCallback.IsBlock() || bCallback.IsNil()) bProgressCallback = bCallback;
    return *this;
}

TQVEngine& TQVEngine::ResetProgress() {
    lCanceled = false;
    lProgressDefinitive = true;
    lProgressNotified = false;
    nProgressLine = 0;
    nProgressTotal = aRegLine->Len();
    nProgressPages = 0;
    nProgressLastTime = 0.0;
    return *this;
}

bool TQVEngine::NotifyProgress(const Value& nLine, const Value& nTotal, const Value& nPages, const Value& lForce) {
    return NotifyProgress(IntegerValue(nLine), IntegerValue(nTotal), IntegerValue(nPages), lForce.ToLogical());
}

bool TQVEngine::NotifyProgress(int64_t nLine, int64_t nTotal, int64_t nPages, bool lForce) {
    if (lCanceled) return false;
    if (!bProgressCallback.IsBlock()) return true;
    nProgressTotal = std::max<int64_t>(nTotal, 0);
    nProgressLine = std::max(std::min(std::max<int64_t>(nLine, 0), nProgressTotal), nProgressLine);
    nProgressPages = std::max({nPages, int64_t{0}, nProgressPages});
    double now = progressClock_();
    if (!lForce && lProgressNotified && now - nProgressLastTime < kProgressIntervalMs) return true;
    nProgressLastTime = now;
    lProgressNotified = true;
    Value callback = bProgressCallback;  // held for the call, should the host replace it meanwhile
    Value answer = callback.AsBlock()(Value(nProgressLine), Value(nProgressTotal), Value(nProgressPages));
    if (answer.IsLogical() && !answer.Logical()) lCanceled = true;
    return !lCanceled;
}

Value TQVEngine::ApplyProgressOptions(const Value& hOpciones) {
    if (!bProgressCallback.IsBlock() || !hOpciones.IsHash()) return hOpciones;
    WeakRef<TQVEngine> self(this);
    Hash& options = hOpciones.AsHash();
    options.Set("lProgressActive", Value(true));
    options.Set("bProgressRecord", Value::NewBlock([self](std::span<const Value> args) {
        Ref<TQVEngine> engine = self.Lock();
        if (!engine) return Value(true);
        int64_t line = engine->lProgressDefinitive ? IntegerValue(Object::Arg(args, 0)) : engine->nProgressLine;
        return Value(engine->NotifyProgress(line, engine->nProgressTotal, engine->nProgressPages, false));
    }));
    options.Set("bProgressPage", Value::NewBlock([self](std::span<const Value> args) {
        Ref<TQVEngine> engine = self.Lock();
        if (!engine) return Value(true);
        int64_t pages = engine->lProgressDefinitive ? IntegerValue(Object::Arg(args, 0)) : engine->nProgressPages;
        return Value(engine->NotifyProgress(engine->nProgressLine, engine->nProgressTotal, pages, false));
    }));
    return hOpciones;
}

Value TQVEngine::FinishProgress(const Value& oDoc) {
    if (lCanceled) {
        EndDocument(oDoc);
        return Value();
    }
    if (!oDoc.IsObject()) return Value();
    if (!NotifyProgress(nProgressTotal, nProgressTotal, PageCount(oDoc), true)) {
        EndDocument(oDoc);
        return Value();
    }
    return oDoc;
}

}  // namespace tarnik
