// Pagination benchmarks: one breakable text of 100 KB and of 1 MB cut into pages by DividirObjetos,
// to show that cutting grows linearly with the text's length (the 1 MB case against ten times the
// 100 KB case) whatever the text looks like.
//
// - BM_Paginate/<bytes>/<shape>: shapes 0 and 1 are a plain text ("texto") with short paragraphs
//   (about 100 characters) and with the whole text as one paragraph; shapes 2 and 3 the same texts
//   as a formatted text ("texto_formateado") with a style run every 30 characters or so, cut to
//   match each page. The text mixes one-, two- and three-byte characters. The box is 180 x 250 mm at
//   10 points: 98 characters a line, 70 lines a page. Records are built once, outside the timing.
// - BM_Reference/<bytes>: counting the text's characters and copying it once, the least any
//   cutting of it must do, in the same run.
//
// Compare the time of 1,000,000 against ten times that of 100,000 for each shape (bytes_per_second
// stays level when the cost is linear), and each shape against BM_Reference of the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "core/value.h"
#include "engine/TMotorPaginacion.h"

namespace {

using tarnik::Value;

constexpr int64_t kRunChars = 30;

// Text of about `bytes` bytes: words of 2 to 9 characters (some of them "ñ" or "€"), paragraphs of
// about `paragraphChars` characters, or none when that is 0.
std::string SampleText(int64_t bytes, int64_t paragraphChars) {
    static const char* const kLetters[] = {"a", "e", "o", "n", "s", "r", "t", "l", "ñ", "€"};
    std::string text;
    text.reserve(static_cast<size_t>(bytes) + 16);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    int64_t inParagraph = 0;
    while (static_cast<int64_t>(text.size()) < bytes) {
        int64_t letters = 2 + next() % 8;
        for (int64_t i = 0; i < letters; ++i) text += kLetters[next() % 10];
        inParagraph += letters + 1;
        if (paragraphChars > 0 && inParagraph >= paragraphChars) {
            text += '\n';
            inParagraph = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

// Style runs over the text: a run every kRunChars characters, alternating bold and colour.
Value RunsOf(const std::string& text) {
    Value runs = Value::NewArray();
    size_t start = 0;
    int64_t n = 0;
    while (start < text.size()) {
        size_t end = start;
        for (int64_t c = 0; c < kRunChars && end < text.size(); ++c)
            end += std::max<size_t>(1, tarnik::Utf8SequenceLength(text, end));
        Value run = Value::NewHash();
        run.AsHash().Set("cText", Value(text.substr(start, end - start)));
        run.AsHash().Set("cExpression", Value("\"...\""));
        run.AsHash().Set("lBold", Value(n % 2 == 0));
        run.AsHash().Set("cColor", Value(n % 3 == 0 ? "#aa0000" : "#000000"));
        runs.AsArray().Append(std::move(run));
        start = end;
        ++n;
    }
    return runs;
}

Value TextRecords(const std::string& text, bool formatted) {
    Value record = Value::NewHash();
    tarnik::Hash& h = record.AsHash();
    h.Set("id", Value("txtCuerpo"));
    h.Set("tipo", Value(formatted ? "texto_formateado" : "texto"));
    h.Set("x", Value(15));
    h.Set("y", Value(20));
    h.Set("ancho", Value(180));
    h.Set("alto", Value(250));
    h.Set("texto", Value(text));
    h.Set("tamano", Value(10));
    h.Set("ajusteLinea", Value(true));
    h.Set("permiteSaltoPagina", Value(true));
    h.Set("interlineado", Value(0));
    h.Set("espaciadoParrafo", Value(0));
    if (formatted) h.Set("runs", RunsOf(text));
    Value records = Value::NewArray();
    records.AsArray().Append(record);
    return records;
}

void BM_Paginate(benchmark::State& state) {
    int64_t bytes = state.range(0);
    int64_t shape = state.range(1);
    bool formatted = shape >= 2;
    std::string text = SampleText(bytes, shape % 2 == 0 ? 100 : 0);
    Value records = TextRecords(text, formatted);
    tarnik::Ref<tarnik::TMotorPaginacion> engine = tarnik::TMotorPaginacion::New();
    engine->Create();
    size_t pages = 0;
    for (auto _ : state) {
        Value result = engine->DividirObjetos(records);
        pages = result.AsArray().Len();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["pages"] = static_cast<double>(pages);
    state.SetLabel(std::string(formatted ? "formatted" : "plain") + (shape % 2 == 0 ? ", short paragraphs" : ", one paragraph"));
}

void BM_Reference(benchmark::State& state) {
    std::string text = SampleText(state.range(0), 100);
    for (auto _ : state) {
        int64_t characters = tarnik::Utf8Length(text);
        std::string copy = text;
        benchmark::DoNotOptimize(characters);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_Paginate)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
