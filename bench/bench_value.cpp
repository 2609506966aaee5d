// Value model benchmarks: JSON decode and encode of four 20 MB shapes (template-like objects,
// keys that never repeat, an array of ten million numbers, long strings) against
// nlohmann::ordered_json and RapidJSON in the same run; hash look-up at growing sizes; the cost
// of copying a shared value; serialising and reading back a stored page of the invoice and a
// small mixed value.
//
// Every side is measured the same way, so no side profits from the heap state another left:
// - the allocator's behaviour is fixed before any benchmark runs: every block comes from the
//   heap and freed memory is kept (glibc otherwise raises its mmap threshold after the first
//   large block is freed, so later large allocations take another path, and returns memory to
//   the system, so each iteration pays fresh page faults that depend on what ran before);
// - each benchmark runs a warm-up of its own before the measured iterations;
// - each measured iteration frees its result before the next begins, so every iteration starts
//   from the heap the previous one left.
// The decode benchmarks also report `peak_MB`, the most memory allocated through operator new
// at once during one more, untimed decode (RapidJSON allocates through malloc, so its figure
// reads 0).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/PeakMemory.h"
#include "core/json.h"
#include "core/value.h"
#include "core/value_ops.h"

namespace {

constexpr size_t kShapeBytes = 20'000'000;

// Objects shaped like template objects and data records: 15 keys that repeat throughout.
std::string TemplateLikeJson() {
    std::string s = "{\"cFormatVersion\":\"1.0\",\"aObjects\":[";
    for (int i = 0; s.size() < kShapeBytes; ++i) {
        if (i) s += ',';
        s += "{\"cType\":\"TText\",\"cName\":\"Texto ";
        s += std::to_string(i);
        s += "\",\"nLeft\":";
        s += std::to_string(i % 190);
        s += ".50,\"nTop\":";
        s += std::to_string(i % 270);
        s += ".25,\"nWidth\":40,\"nHeight\":6,\"cText\":\"DATOS.CLIENTE + ' ' + Str(DATOS.IMPORTE, 10, 2)\","
             "\"lVisible\":true,\"cFontName\":\"Arial\",\"nFontSize\":10,\"aBorders\":[0,0.25,0,1],"
             "\"hExtra\":{\"cColor\":\"#000000\",\"nRotation\":0,\"cNota\":\"caf\\u00e9 n\xC3\xBAmero\"}}";
    }
    s += "]}";
    return s;
}

// Records whose keys never repeat, as in data maps keyed by codes.
std::string UniqueKeysJson() {
    std::string s = "[";
    for (int i = 0; s.size() < kShapeBytes; ++i) {
        if (i) s += ',';
        s += '{';
        for (int k = 0; k < 8; ++k) {
            if (k) s += ',';
            s += "\"CLI" + std::to_string(i) + "_" + std::to_string(k) + "\":";
            if (k % 2)
                s += std::to_string(i * 8 + k);
            else
                s += "\"v" + std::to_string(i) + "\"";
        }
        s += '}';
    }
    s += ']';
    return s;
}

// Ten million one-digit numbers.
std::string NumbersJson() {
    std::string s = "[";
    for (int i = 0; i < 10'000'000; ++i) {
        if (i) s += ',';
        s += static_cast<char>('0' + i % 10);
    }
    s += ']';
    return s;
}

// Paragraphs of a few kilobytes with line breaks, quotes and accented letters.
std::string LongStringsJson() {
    const std::string sentence =
        "Entrega n\xC3\xBAmero 42 para el cliente \\\"Miravel\\\", calle Mayor 7; revisar el albar\xC3\xA1n.\\n";
    std::string s = "[";
    for (int i = 0; s.size() < kShapeBytes; ++i) {
        if (i) s += ',';
        s += '"';
        for (int r = 0; r < 20 + i % 40; ++r) s += sentence;
        s += '"';
    }
    s += ']';
    return s;
}

enum Shape { kTemplateLike, kUniqueKeys, kNumbers, kLongStrings };

const std::string& ShapeJson(int shape) {
    static const std::string texts[] = {TemplateLikeJson(), UniqueKeysJson(), NumbersJson(), LongStringsJson()};
    return texts[shape];
}

void SetShape(benchmark::State& state, int shape) {
    static constexpr const char* kNames[] = {"template-like", "unique-keys", "numbers", "long-strings"};
    state.SetLabel(kNames[shape]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ShapeJson(shape).size()));
}

// Runs one decode per iteration; the decoded value is freed before the next. One more decode,
// untimed and counted, gives the peak.
template <typename Decode>
void MeasureDecode(benchmark::State& state, Decode decode) {
    const int shape = static_cast<int>(state.range(0));
    const std::string& text = ShapeJson(shape);
    for (auto _ : state) decode(text);
    SetShape(state, shape);
    tarnik::bench::StartPeakCount();
    decode(text);
    const size_t peakBytes = tarnik::bench::StopPeakCount();
    state.counters["peak_MB"] = static_cast<double>(peakBytes) / 1e6;
}

void BM_DecodeTarnik(benchmark::State& state) {
    MeasureDecode(state, [](const std::string& text) { benchmark::DoNotOptimize(tarnik::JsonDecode(text)); });
}

void BM_DecodeNlohmannOrdered(benchmark::State& state) {
    MeasureDecode(state, [](const std::string& text) { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text)); });
}

void BM_DecodeRapidJson(benchmark::State& state) {
    MeasureDecode(state, [](const std::string& text) {
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(doc);
    });
}

// Encodes one decoded value per iteration; the text is freed before the next.
void BM_EncodeTarnik(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const tarnik::Value v = tarnik::JsonDecode(ShapeJson(shape));
    for (auto _ : state) benchmark::DoNotOptimize(tarnik::JsonEncode(v));
    SetShape(state, shape);
}

void BM_EncodeNlohmannOrdered(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(ShapeJson(shape));
    for (auto _ : state) benchmark::DoNotOptimize(j.dump());
    SetShape(state, shape);
}

void BM_EncodeRapidJson(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    rapidjson::Document doc;
    doc.Parse(ShapeJson(shape).data(), ShapeJson(shape).size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    SetShape(state, shape);
}

// Look-up of existing keys in a hash of state.range(0) keys: flat time means O(1).
void BM_HashLookup(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    tarnik::Value h = tarnik::Value::NewHash();
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) {
        keys.push_back(std::string("DATOS.CAMPO").append(std::to_string(i)));
        h.AsHash().Set(keys.back(), tarnik::Value(i));
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.AsHash().Find(keys[next]));
        next = (next + 7919) % keys.size();
    }
}

// Copying a Value that holds a 10,000-key hash shares the hash.
void BM_CopySharedHash(benchmark::State& state) {
    tarnik::Value h = tarnik::Value::NewHash();
    for (int i = 0; i < 10000; ++i) h.AsHash().Set(std::to_string(i), tarnik::Value(i));
    for (auto _ : state) {
        tarnik::Value copy = h;
        benchmark::DoNotOptimize(copy);
    }
    state.counters["sizeof(Value)"] = sizeof(tarnik::Value);
}

// ---- Serialisation ----

using tarnik::Value;

Value Record(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
    Value record = Value::NewHash();
    for (const auto& [key, value] : pairs) record.AsHash().Set(key, value);
    return record;
}

// A text record of the invoice's page as the composer stores it. Header texts name their formula
// error right after the formula; detail texts add it at the end, so the two orders alternate in a
// page like they do in a real one.
Value TextRecord(const std::string& id, const std::string& text, const std::string& formula, double y,
                 bool header) {
    Value record = Record({{"id", Value(id)}, {"tipo", Value("texto")}, {"x", Value(39)},
                           {"y", Value::Double(y, 4)}, {"ancho", Value(88)}, {"alto", Value::Double(3.8806, 4)},
                           {"texto", Value(text)}, {"formula", Value(formula)}});
    tarnik::Hash& h = record.AsHash();
    if (header) {
        h.Set("formulaError", Value(false));
        h.Set("formulaErrorMessage", Value(""));
    }
    for (const auto& [key, value] : std::initializer_list<std::pair<std::string_view, Value>>{
             {"fuente", Value("DejaVu Sans")}, {"tamano", Value(9)}, {"precisionFuente", Value(0)},
             {"familiaPitchFuente", Value(0)}, {"color", Value("#000000")}, {"opacidadTexto", Value(1)},
             {"alineacion", Value(header ? "left" : "right")}, {"posicionDecimal", Value(-10)},
             {"alineacionVertical", Value("top")}, {"negrita", Value(header)}, {"cursiva", Value(false)},
             {"subrayado", Value(false)}, {"tachado", Value(false)}, {"modoAjusteTexto", Value("condense")},
             {"ajusteLinea", Value(false)}, {"forzarParticionPalabra", Value(false)},
             {"permiteSaltoPagina", Value(false)}, {"interlineado", Value::Double(0.523, 3)},
             {"espaciadoParrafo", Value(0)}, {"conservarParrafosVacios", Value(true)},
             {"ajustado", Value(false)}, {"optimizarEspacios", Value(false)}, {"grupoFlujoTexto", Value("")},
             {"ordenFlujoTexto", Value(0)}, {"alturaLineaFlujoTexto", Value(0)},
             {"alturaSuprimidaFlujoTexto", Value(0)}, {"colorFondo", Value("transparent")},
             {"colorBorde", Value("#000000")}, {"grosorBorde", Value::Double(0.1, 1)},
             {"bordeSuperior", Value(false)}, {"bordeDerecho", Value(false)}, {"bordeInferior", Value(false)},
             {"bordeIzquierdo", Value(false)}, {"redondeo", Value(0)}, {"rotacionOriginal", Value(0)},
             {"rotacion", Value(0)}, {"opacidad", Value(1)}, {"sombraTamano", Value(0)},
             {"sombraTransparencia", Value(50)}, {"sombraColor", Value("#000000")},
             {"ordenOriginal", Value::Double(11.03, 2)}, {"capa", Value::Double(11.03, 2)},
             {"zIndex", Value::Double(11.03, 2)}, {"paddingSuperior", Value::Double(0.7056, 4)},
             {"paddingDerecho", Value::Double(1.0583, 4)}, {"paddingInferior", Value::Double(0.0, 4)},
             {"paddingIzquierdo", Value::Double(1.0583, 4)}})
        h.Set(key, value);
    if (!header) {
        h.Set("formulaError", Value(false));
        h.Set("formulaErrorMessage", Value(""));
    }
    return record;
}

Value LineRecord(const std::string& id, double y) {
    return Record({{"id", Value(id)}, {"tipo", Value("rectangulo")}, {"x", Value(15)}, {"y", Value::Double(y, 4)},
                   {"ancho", Value(180)}, {"alto", Value::Double(4.5861, 4)}, {"colorBorde", Value("#000000")},
                   {"grosorBorde", Value::Double(0.1, 1)}, {"bordeSuperior", Value(false)},
                   {"bordeDerecho", Value(false)}, {"bordeInferior", Value(false)},
                   {"bordeIzquierdo", Value(false)}, {"colorFondo", Value("transparent")},
                   {"estiloRelleno", Value("solid")}, {"colorRelleno2", Value("#ffffff")},
                   {"colorRelleno3", Value("#ffffff")}, {"opacidadRelleno", Value(1)}, {"redondeo", Value(0)},
                   {"redondeoMm", Value(0)}, {"rotacionOriginal", Value(0)}, {"rotacion", Value(0)},
                   {"opacidad", Value(1)}, {"sombraTamano", Value(0)}, {"sombraTransparencia", Value(50)},
                   {"sombraColor", Value("#000000")}, {"ordenOriginal", Value::Double(11.01, 2)},
                   {"capa", Value::Double(11.01, 2)}, {"zIndex", Value::Double(11.01, 2)}});
}

// A stored page of the invoice: ten header texts, then 35 lines of a rule, five column texts
// (each column with its own formula, the texts mostly unique) and a closing rule: 255 records.
Value InvoicePage() {
    static const char* const kFormulas[] = {
        "lines.code",
        "IF(Len(lines.description) <= 48, lines.description, Left(lines.description, 48))",
        "AllTrim(Str(lines.quantity))",
        "AllTrim(Transform((Round(lines.unit_price * 100, 0)) / 100, '@E 999.999.999.999.999,99'))",
        "AllTrim(Transform((lines.quantity * Round(lines.unit_price * 100, 0)) / 100, '@E 999.999,99'))"};
    Value records = Value::NewArray();
    tarnik::Array& list = records.AsArray();
    for (int i = 0; i < 10; ++i)
        list.Append(TextRecord("cabecera_" + std::to_string(i), "Tarnik Demo S.L. " + std::to_string(i),
                               "company.field" + std::to_string(i), 15 + 5 * i, true));
    for (int line = 0; line < 35; ++line) {
        const std::string row = "detalle_detail_r" + std::to_string(line + 66);
        const double y = 70 + 4.5861 * line;
        list.Append(LineRecord(row + "_line_0", y));
        for (int column = 0; column < 5; ++column)
            list.Append(TextRecord(row + "_0_" + std::to_string(column) + "_text",
                                   column == 1 ? "Sinfin broca silicona inox blanco " + std::to_string(line)
                                               : std::to_string(1000 + line * 7 + column),
                                   kFormulas[column], y, false));
        list.Append(LineRecord(row + "_line_2", y + 4.5));
    }
    return Record({{"objetos", records}});
}

// A small value of every kind: a page's totals or text patches.
Value MixedValue() {
    Value scalars = Value::NewArray();
    for (const Value& v : {Value(), Value(true), Value(-7), Value::Integer(5, 2), Value::Double(1234.5, 2),
                           Value("corto"), Value("un texto de más de ocho bytes"), Value::Date(2460000),
                           Value::Timestamp(212529120000000)})
        scalars.AsArray().Append(v);
    return Record({{"nPagina", Value(3)},
                   {"aValores", scalars},
                   {"hTotales", Record({{"base", Value::Double(30370.08, 2)}, {"iva", Value::Double(6377.72, 2)},
                                        {"cliente", Value("Miravel Suministros")}})}});
}

enum SerialShape { kInvoicePage, kMixed };

const Value& SerialValue(int shape) {
    static const Value values[] = {InvoicePage(), MixedValue()};
    return values[shape];
}

void SetSerialShape(benchmark::State& state, size_t bytes) {
    static constexpr const char* kNames[] = {"invoice-page", "mixed"};
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Writes a value into a buffer reused across iterations, as a spool does.
void BM_Serialize(benchmark::State& state) {
    const Value& v = SerialValue(static_cast<int>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        out.clear();
        tarnik::SerializeInto(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    SetSerialShape(state, out.size());
}

// What storing a page does: check that the value reads back exactly, then write it.
void BM_CheckThenSerialize(benchmark::State& state) {
    const Value& v = SerialValue(static_cast<int>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        out.clear();
        if (tarnik::SerializesExactly(v)) tarnik::SerializeInto(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    SetSerialShape(state, out.size());
}

// Reads a value back; it is freed before the next iteration.
void BM_Deserialize(benchmark::State& state) {
    const std::string bytes = tarnik::Serialize(SerialValue(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(tarnik::Deserialize(bytes));
    SetSerialShape(state, bytes.size());
}

void SerialArgs(benchmark::internal::Benchmark* b) {
    b->Arg(kInvoicePage)->Arg(kMixed)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);
}

void ShapeArgs(benchmark::internal::Benchmark* b) {
    for (int shape : {kTemplateLike, kUniqueKeys, kNumbers, kLongStrings}) b->Arg(shape);
    b->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.1);
}

}  // namespace

BENCHMARK(BM_DecodeTarnik)->Apply(ShapeArgs);
BENCHMARK(BM_DecodeNlohmannOrdered)->Apply(ShapeArgs);
BENCHMARK(BM_DecodeRapidJson)->Apply(ShapeArgs);
BENCHMARK(BM_EncodeTarnik)->Apply(ShapeArgs);
BENCHMARK(BM_EncodeNlohmannOrdered)->Apply(ShapeArgs);
BENCHMARK(BM_EncodeRapidJson)->Apply(ShapeArgs);
BENCHMARK(BM_HashLookup)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CopySharedHash);
BENCHMARK(BM_Serialize)->Apply(SerialArgs);
BENCHMARK(BM_CheckThenSerialize)->Apply(SerialArgs);
BENCHMARK(BM_Deserialize)->Apply(SerialArgs);

int main(int argc, char** argv) {
    // One allocation path for every block, whatever the benchmarks before have freed: all
    // blocks come from the heap (never mmap) and freed memory stays for reuse (never trimmed), so
    // after its warm-up no side pays for fresh pages.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
