// TLine: defaults, its two template keys and the line record.
#include "engine/TLine.h"

namespace tarnik {

namespace {

// Load reads these keys and Save writes them after the shared ones.
constexpr std::string_view kOrientation = "cOrientation";
constexpr std::string_view kLineStyle = "cLineStyle";

constexpr std::string_view kTransparent = "transparent";
constexpr std::string_view kHorizontal = "horizontal";

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

constinit const MethodTable TLine::kMethods{kOwnMethods, &TObjectBase::kMethods};

Ref<TLine> TLine::New(const Value& parent) {
    Ref<TLine> line(new TLine());
    line->Init(parent);
    return line;
}

TLine& TLine::Init(const Value& parent) {
    TObjectBase::Init(parent);
    cName = Value("L\xC3\xADnea");
    cType = Value("TLine");
    nLeft = Value(20);
    nTop = Value(20);
    nWidth = Value(50);
    nHeight = Value(1);
    cBackgroundColor = SharedText<kTransparent>();
    // A line draws no frame; its colour comes from the border colour in GenerarRenderizable.
    lBorderTop = lBorderRight = lBorderBottom = lBorderLeft = Value(false);
    cOrientation = SharedText<kHorizontal>();
    cLineStyle = Value("solid");
    return *this;
}

TLine& TLine::Load(const Value& hash) {
    TObjectBase::Load(hash);
    // A non-hash still runs the shared Load, and the own fields keep their values.
    if (!hash.IsHash()) return *this;
    const Hash& h = hash.AsHash();
    // Present keys are copied as given, without a type check; absent keys leave the field
    // unchanged.
    if (const Value* v = h.Find(kOrientation)) cOrientation = *v;
    if (const Value* v = h.Find(kLineStyle)) cLineStyle = *v;
    return *this;
}

Value TLine::Save() {
    Value saved = TObjectBase::Save();
    saved.AsHash().Set(kOrientation, cOrientation);
    saved.AsHash().Set(kLineStyle, cLineStyle);
    return saved;
}

Value TLine::GenerarRenderizable(const Value& context) {
    // Returns nil rather than an empty record when the object is not visible in the run.
    if (!EsVisibleEnEjecucion(context)) return Value();
    Value record = NewRecord("linea");
    Hash& h = record.AsHash();
    // The line's colour comes from the border colour and its formula, not from the background
    // colour.
    h.Set("color", Value(EvaluarColor(context, cBorderColorFormula, cBorderColor, Value(true))));
    // The border width becomes the thickness, converted to a number.
    h.Set("grosor", ValorANumero(nBorderWidth));
    h.Set("orientacion", Value(ValorAString(cOrientation)));
    h.Set("estilo", Value(ValorAString(cLineStyle)));
    // Built once at compile time; these keys follow the line's own keys in this order.
    static constexpr auto kTailKeys =
        CommonRecordKeys({"rotacionOriginal", "rotacion", "opacidad", "sombraTamano", "sombraTransparencia",
                          "sombraColor", "ordenOriginal", "capa", "zIndex"});
    SetCommonRecordKeys(h, context, kTailKeys);
    return record;
}

}  // namespace tarnik
