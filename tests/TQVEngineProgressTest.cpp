// TQVEngine progress: the callback's throttling, its counts, cancellation, the hooks handed to the
// execution context and the final call. The clock is replaced, so every case is exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/number.h"
#include "core/value_ops.h"
#include "engine/TQVEngine.h"

using namespace tarnik;

namespace {

// One recorded callback invocation as its three integer arguments; the defaulted == lets EXPECT_EQ
// compare whole vectors of calls in order.
struct Call {
    int64_t line, total, pages;
    bool operator==(const Call&) const = default;
};

// An engine with a fake clock and a callback that records its calls and answers `answer`.
struct Fixture {
    Ref<TQVEngine> engine = TQVEngine::New();
    // Fake clock read in milliseconds, advanced by hand so the 500 ms throttle window can be hit
    // exactly; it starts at 1000, not 0.
    double now = 1000.0;
    std::vector<Call> calls;
    // What the callback returns; setting it to Value(false) makes the next reported call cancel
    // the run.
    Value answer = Value(true);

    // Both lambdas capture this, so a Fixture has to stay where it was built; a copy would still
    // feed and record into the original.
    Fixture() {
        engine->SetProgressClock([this] { return now; });
        // The callback reads its arguments as line, total and pages, in that order, and hands back
        // whatever `answer` holds at that moment.
        engine->SetProgressCallback(Value::NewBlock([this](std::span<const Value> a) {
            calls.push_back({a[0].Int(), a[1].Int(), a[2].Int()});
            return answer;
        }));
    }
    bool Notify(int64_t line, int64_t total, int64_t pages, bool force = false) {
        return engine->NotifyProgress(line, total, pages, force);
    }
};

class FakeDocument : public Object {
public:
    static Ref<FakeDocument> New(int64_t pages) { return Ref<FakeDocument>(new FakeDocument(pages)); }
    int64_t TotalPaginas() const { return pages_; }
    void End() override { ended = true; }
    std::string_view ClassName() const override { return "FakeDocument"; }
    static const MethodTable kMethods;
    const MethodTable& Methods() const override { return kMethods; }
    bool ended = false;

private:
    explicit FakeDocument(int64_t pages) : pages_(pages) {}
    int64_t pages_;
};

constexpr MethodEntry kFakeDocumentMethods[] = {{"TotalPaginas", InvokeMember<&FakeDocument::TotalPaginas>}};
// Lookups that miss TotalPaginas fall through to Object's table through the second argument.
constinit const MethodTable FakeDocument::kMethods{kFakeDocumentMethods, &Object::kMethods};

}  // namespace

// With no callback installed, even a forced notification returns true, stores no line and marks
// nothing as notified; ApplyProgressOptions then adds no hooks.
TEST(TQVEngineProgressTest, WithoutACallbackNothingIsCalledOrRecorded) {
    Ref<TQVEngine> e = TQVEngine::New();
    EXPECT_TRUE(e->NotifyProgress(5, 10, 1, true));
    EXPECT_EQ(e->nProgressLine, 0);
    EXPECT_FALSE(e->lProgressNotified);
    Value options = Value::NewHash();
    e->ApplyProgressOptions(options);
    EXPECT_TRUE(options.AsHash().Empty());
    EXPECT_FALSE(e->WasCanceled());
}

// Trace: the forced call at 1000 is reported; 1100 and 1499 fall inside the 500 ms window and only
// store their counts; 1500 is exactly 500 ms later and is reported; 1501 is reported only because
// it is forced.
TEST(TQVEngineProgressTest, CallsAreThrottledUnlessForced) {
    Fixture f;
    EXPECT_TRUE(f.Notify(0, 10, 0, true));
    f.now += 100;
    EXPECT_TRUE(f.Notify(3, 10, 1));  // too soon: stored, not reported
    f.now += 399;
    EXPECT_TRUE(f.Notify(4, 10, 1));
    f.now += 1;
    EXPECT_TRUE(f.Notify(6, 10, 2));  // 500 ms after the last call
    f.now += 1;
    EXPECT_TRUE(f.Notify(7, 10, 2, true));
    EXPECT_EQ(f.calls, (std::vector<Call>{{0, 10, 0}, {6, 10, 2}, {7, 10, 2}}));
    EXPECT_EQ(f.engine->nProgressLine, 7);
}

// Trace: (2,10,1) cannot lower 4 and 3; 25 is capped at the total 10 and pages -1 keeps 3; total
// -3 becomes 0 while line -5 leaves 10.
TEST(TQVEngineProgressTest, CountsNeverGoBackAndTheLineNeverPassesTheTotal) {
    Fixture f;
    f.Notify(4, 10, 3, true);
    f.Notify(2, 10, 1, true);
    f.Notify(25, 10, -1, true);
    f.Notify(-5, -3, 0, true);  // a total below 0 counts as 0, the line keeps its last value
    EXPECT_EQ(f.calls, (std::vector<Call>{{4, 10, 3}, {4, 10, 3}, {10, 10, 3}, {10, 0, 3}}));
    // The Value overload, given a fractional line, a string total and nil pages, still reports,
    // and the counts stay at (10,0,3).
    EXPECT_TRUE(f.engine->NotifyProgress(Value::Double(2.9, 1), Value("x"), Value(), Value(true)));
    EXPECT_EQ(f.calls.back(), (Call{10, 0, 3}));
}

// Nil, zero, true and a string all count as carrying on; only Value(false) cancels. Once
// cancelled, NotifyProgress returns false without calling out, until ResetProgress.
TEST(TQVEngineProgressTest, OnlyALogicalFalseCancels) {
    Fixture f;
    for (Value answer : {Value(), Value(0), Value(true), Value("no")}) {
        f.answer = answer;
        EXPECT_TRUE(f.Notify(1, 2, 0, true));
    }
    EXPECT_FALSE(f.engine->WasCanceled());
    f.answer = Value(false);
    EXPECT_FALSE(f.Notify(1, 2, 0, true));
    EXPECT_TRUE(f.engine->WasCanceled());
    size_t made = f.calls.size();
    EXPECT_FALSE(f.Notify(2, 2, 0, true));  // a cancelled run calls no more
    EXPECT_EQ(f.calls.size(), made);
    f.engine->ResetProgress();
    EXPECT_FALSE(f.engine->WasCanceled());
}

// A non-block value leaves the installed block in place, while nil removes it, so the later forced
// call reaches nobody.
TEST(TQVEngineProgressTest, SetProgressCallbackTakesBlocksAndNilOnly) {
    Fixture f;
    f.engine->SetProgressCallback(Value("not a block"));
    EXPECT_TRUE(f.engine->bProgressCallback.IsBlock());
    f.engine->SetProgressCallback(Value());
    EXPECT_TRUE(f.engine->bProgressCallback.IsNil());
    f.Notify(1, 1, 1, true);
    EXPECT_TRUE(f.calls.empty());
}

// Each hook goes through the same throttle, hence the 600 ms steps. The record hook moves the line
// and the page hook moves the pages. Once lProgressDefinitive is false the hooks still report, but
// 15 and 9 change nothing.
TEST(TQVEngineProgressTest, HooksReportThroughTheEngineAndHoldOnlyDuringTheMeasuringPass) {
    Fixture f;
    Value options = f.engine->ApplyProgressOptions(Value::NewHash());
    const Hash& h = options.AsHash();
    EXPECT_TRUE(h.Get("lProgressActive").Logical());
    const Block& record = h.Get("bProgressRecord").AsBlock();
    const Block& page = h.Get("bProgressPage").AsBlock();

    f.Notify(0, 20, 0, true);
    f.now += 600;
    EXPECT_TRUE(record(Value(5)).Logical());
    f.now += 600;
    EXPECT_TRUE(page(Value(2)).Logical());
    f.engine->lProgressDefinitive = false;
    f.now += 600;
    record(Value(15));
    f.now += 600;
    page(Value(9));
    EXPECT_EQ(f.calls, (std::vector<Call>{{0, 20, 0}, {5, 20, 0}, {5, 20, 2}, {5, 20, 2}, {5, 20, 2}}));

    f.answer = Value(false);
    f.now += 600;
    EXPECT_FALSE(record(Value(6)).Logical());
    // After the engine is released, a hook finds no engine and answers true instead of cancelling.
    f.engine.reset();  // the hooks hold the engine weakly
    EXPECT_TRUE(record(Value(7)).Logical());
}

// The final call is forced, with the line raised to the total (8 of 8) and the pages taken from
// TotalPaginas (3). It returns the document unless the call cancels.
TEST(TQVEngineProgressTest, TheFinalCallReportsEveryRecordAndThePages) {
    Fixture f;
    f.Notify(0, 8, 0, true);
    Ref<FakeDocument> doc = FakeDocument::New(3);
    EXPECT_TRUE(ExactEqual(f.engine->FinishProgress(doc), Value(doc)));
    EXPECT_EQ(f.calls.back(), (Call{8, 8, 3}));
    EXPECT_FALSE(doc->ended);
    // A value that is not a document gives nil.
    EXPECT_TRUE(f.engine->FinishProgress(Value(4)).IsNil());

    f.answer = Value(false);  // cancelled at the final call: the document is ended
    EXPECT_TRUE(f.engine->FinishProgress(doc).IsNil());
    EXPECT_TRUE(doc->ended);
    Ref<FakeDocument> later = FakeDocument::New(1);
    size_t made = f.calls.size();
    // An already cancelled run ends each later document without calling the callback.
    EXPECT_TRUE(f.engine->FinishProgress(later).IsNil());  // already cancelled
    EXPECT_TRUE(later->ended);
    EXPECT_EQ(f.calls.size(), made);
}
