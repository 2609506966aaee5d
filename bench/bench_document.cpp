// Template loading benchmark: a template of about 5 MB holding 5,000 objects is loaded into a
// document (decoded, converted where it has the older layout, every object built through the
// factory and loaded, settings normalised), against decoding the same text as JSON in the same run,
// the least any loader has to do. Three shapes: a template as the document model saves it (every
// key of every object, mixed types), a sparse one (few keys, long text contents) and one in the
// older page/objects layout. Compare Load with Decode of the same shape (CPU column).
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/json.h"
#include "core/value.h"
#include "engine/TDocument.h"
#include "engine/TPlantilla.h"

namespace {

using tarnik::Value;

constexpr int64_t kObjects = 5000;
constexpr size_t kTargetBytes = 5 * 1000 * 1000;

constexpr std::string_view kTypes[] = {"TText", "TText", "TText", "TFormattedText", "TRectangle",
                                       "TLine", "TEllipse", "TBarcode", "TImage", "TText"};

std::string Number(int64_t n) {
    return std::to_string(n);
}

// The pieces one after the other, built by appending.
std::string Join(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view piece : pieces) out.append(piece);
    return out;
}

// Text of `length` bytes made of words.
std::string Words(size_t length, int64_t seed) {
    std::string text;
    while (text.size() < length) {
        text += "Linea ";
        text += Number(seed++ % 9973);
        text += " de texto; ";
    }
    text.resize(length);
    return text;
}

// The document-level keys every shape carries.
void AddSettings(tarnik::Hash& h) {
    h.Set("cType", Value("TDocument"));
    h.Set("cTemplateName", Value("Factura"));
    h.Set("nPaperWidth", Value(210));
    h.Set("nPaperHeight", Value(297));
    h.Set("hUserVars", tarnik::JsonDecode(R"({"TOTAL":{"tipo":"numero","formula":"SUM.BASE * 1.21"}})"));
    h.Set("hLayers", tarnik::JsonDecode(R"([{"cName":"Base"},{"cName":"Pie","cCondition":"PAGINA() > 1"}])"));
}

// Every key of every object, as a document saves them; contents padded to reach the target size.
std::string SavedShape() {
    Value data = Value::NewHash();
    AddSettings(data.AsHash());
    Value objects = Value::NewArray();
    for (int64_t i = 0; i < kObjects; ++i) {
        Value o = Value::NewHash();
        o.AsHash().Set("cType", Value(kTypes[i % std::size(kTypes)]));
        o.AsHash().Set("cId", Value(Join({"OBJ", Number(i)})));
        o.AsHash().Set("nLeft", Value::Double(10.5 + static_cast<double>(i % 150), 1));
        o.AsHash().Set("nTop", Value::Double(20.25 + static_cast<double>(i % 250), 2));
        o.AsHash().Set("nLayerId", Value(i % 2));
        o.AsHash().Set("cText", Value(Join({"DATOS.CAMPO_", Number(i % 40), " + \" \" + \"", Words(40, i), "\""})));
        objects.AsArray().Append(o);
    }
    data.AsHash().Set("aObjects", objects);
    tarnik::Ref<tarnik::TDocument> document = tarnik::TDocument::New();
    document->Load(data);
    Value saved = document->Save();
    // Pad the text contents evenly up to the target size.
    const size_t bare = tarnik::JsonEncode(saved).size();
    const size_t pad = bare < kTargetBytes ? (kTargetBytes - bare) / kObjects : 0;
    int64_t i = 0;
    const Value savedObjects = tarnik::HGet(saved, "aObjects");
    for (Value& o : savedObjects.AsArray()) {
        if (tarnik::Value* text = o.AsHash().Find("cText")) *text = Value(Join({tarnik::ValueString(*text), Words(pad, i)}));
        else o.AsHash().Set("cNota", Value(Words(pad, i)));
        ++i;
    }
    return tarnik::JsonEncode(saved);
}

// Few keys per object, long text contents.
std::string SparseShape() {
    Value data = Value::NewHash();
    AddSettings(data.AsHash());
    Value objects = Value::NewArray();
    for (int64_t i = 0; i < kObjects; ++i) {
        Value o = Value::NewHash();
        o.AsHash().Set("cType", Value(i % 5 == 4 ? "TRectangle" : "TText"));
        o.AsHash().Set("cId", Value(Join({"T", Number(i)})));
        o.AsHash().Set("nLeft", Value(i % 180));
        o.AsHash().Set("nTop", Value(i % 270));
        o.AsHash().Set("nWidth", Value(30));
        o.AsHash().Set("nHeight", Value(5));
        o.AsHash().Set("cText", Value(Join({"\"", Words(kTargetBytes / kObjects - 120, i), "\""})));
        objects.AsArray().Append(o);
    }
    data.AsHash().Set("aObjects", objects);
    return tarnik::JsonEncode(data);
}

// The older page/objects layout.
std::string OlderShape() {
    Value data = Value::NewHash();
    data.AsHash().Set("nombre", Value("Antigua"));
    data.AsHash().Set("pagina", tarnik::JsonDecode(R"({"ancho":210,"alto":297})"));
    Value objects = Value::NewArray();
    for (int64_t i = 0; i < kObjects; ++i) {
        Value o = Value::NewHash();
        o.AsHash().Set("id", Value(i));
        o.AsHash().Set("nombre", Value(Join({"Campo ", Number(i)})));
        o.AsHash().Set("tipo", Value(i % 5 == 4 ? "TRectangle" : "texto"));
        o.AsHash().Set("x", Value::Double(static_cast<double>(i % 180) + 0.5, 1));
        o.AsHash().Set("y", Value(i % 270));
        o.AsHash().Set("ancho", Value(30));
        o.AsHash().Set("alto", Value(5));
        o.AsHash().Set("valor", Value(Join({"\"", Words(kTargetBytes / kObjects - 150, i), "\""})));
        o.AsHash().Set("condicion", Value(i % 3 == 0 ? "DATOS.TOTAL > 0" : ""));
        objects.AsArray().Append(o);
    }
    data.AsHash().Set("objetos", objects);
    return tarnik::JsonEncode(data);
}

const std::string& Shape(int64_t index) {
    static const std::string shapes[] = {SavedShape(), SparseShape(), OlderShape()};
    return shapes[index];
}

constexpr const char* kShapeNames[] = {"saved", "sparse", "older"};

void Label(benchmark::State& state) {
    const std::string& text = Shape(state.range(0));
    state.SetLabel(kShapeNames[state.range(0)]);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// The reference: decoding the text as JSON.
void BM_Decode(benchmark::State& state) {
    const std::string& text = Shape(state.range(0));
    for (auto _ : state) {
        Value decoded = tarnik::JsonDecode(text);
        benchmark::DoNotOptimize(decoded);
    }
    Label(state);
}

// Loading: the same decode, then the loader builds the document (older layout converted).
void BM_Load(benchmark::State& state) {
    const std::string& text = Shape(state.range(0));
    for (auto _ : state) {
        tarnik::Ref<tarnik::TPlantilla> loader = tarnik::TPlantilla::New();
        loader->SetData(tarnik::JsonDecode(text));
        loader->Create();
        benchmark::DoNotOptimize(loader->GetObjetos());
        loader->End();
    }
    Label(state);
}

BENCHMARK(BM_Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
