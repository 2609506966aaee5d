// TQVImage: defaults, its template keys, and the image record built from the resolved source.
#include "engine/TQVImage.h"

#include "core/helpers.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TImageUtil.h"

namespace tarnik {

namespace {

// The hash keys that Load reads and Save writes for the four own fields.
constexpr std::string_view kSource = "cSource";
constexpr std::string_view kSourceType = "cSourceType";
constexpr std::string_view kKeepRatio = "lKeepRatio";
constexpr std::string_view kFit = "cFit";

constexpr std::string_view kDefaultSource = "RUTA_LOGO";

// Only "New" is listed here; kMethods below chains to TObjectBase::kMethods for every other name.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
};
// Compile-time check that no name is listed twice.
static_assert(DistinctNames(kOwnMethods));

}  // namespace

constinit const MethodTable TQVImage::kMethods{kOwnMethods, &TObjectBase::kMethods};

Ref<TQVImage> TQVImage::New(const Value& parent) {
    Ref<TQVImage> image(new TQVImage());
    image->Init(parent);
    return image;
}

TQVImage& TQVImage::Init(const Value& parent) {
    // The base Init runs first so that the assignments below replace its defaults.
    TObjectBase::Init(parent);
    cName = Value("Imagen");
    cType = Value("TImage");
    lBorderTop = lBorderRight = lBorderBottom = lBorderLeft = Value(false);
    cSource = SharedText<kDefaultSource>();
    cSourceType = Value("auto");
    lKeepRatio = Value(true);
    cFit = Value("contain");
    return *this;
}

TQVImage& TQVImage::Load(const Value& hash) {
    TObjectBase::Load(hash);
    // Runs before the hash check, so every Load drops the memo and the prototype, even one given
    // no hash.
    ClearCaches();
    if (!hash.IsHash()) return *this;
    const Hash& h = hash.AsHash();
    if (const Value* v = h.Find(kSource)) cSource = *v;
    if (const Value* v = h.Find(kSourceType)) cSourceType = *v;
    // lKeepRatio is normalised to a logical; the other three are stored as given.
    if (const Value* v = h.Find(kKeepRatio)) lKeepRatio = Value(ValorALogico(*v));
    if (const Value* v = h.Find(kFit)) cFit = *v;
    return *this;
}

Value TQVImage::Save() {
    Value saved = TObjectBase::Save();
    // Assumes the base Save returns a hash.
    Hash& h = saved.AsHash();
    h.Set(kSource, cSource);
    h.Set(kSourceType, cSourceType);
    h.Set(kKeepRatio, lKeepRatio);
    h.Set(kFit, cFit);
    return saved;
}

Value TQVImage::GenerarRenderizable(const Value& context) {
    if (!EsVisibleEnEjecucion(context)) return Value();
    // A source blank as text is passed on unevaluated; any other goes through the context's
    // EvaluarFormula.
    const Value source = IsBlank(ValorAString(cSource)) ? cSource : CallContext(context, "EvaluarFormula", {cSource});
    const Value resolved = Resolve(context, source);
    // Outside a TTable, or with any colour formula set, every call builds the record key by key.
    if (!CanUseRecordPrototype()) return FullRecord(context, resolved);
    // Built without a context: with every colour formula blank no key depends on it.
    if (!hRecordPrototype.IsHash()) hRecordPrototype = FullRecord(Value(), Value());
    // A shallow copy, so the per-row Set calls below replace keys of the copy and leave
    // hRecordPrototype as built.
    Value record = ShallowCopy(hRecordPrototype);
    Hash& h = record.AsHash();
    SetPlacementKeys(h);
    SetSourceKeys(h, resolved);
    // Of the common keys, only zIndex is recomputed per row with the real context.
    static constexpr auto kOrderKeys = CommonRecordKeys({"zIndex"});
    SetCommonRecordKeys(h, context, kOrderKeys);
    return record;
}

void TQVImage::End() {
    // Caches go before the base End runs.
    ClearCaches();
    TObjectBase::End();
}

Value TQVImage::FullRecord(const Value& context, const Value& resolved) {
    Value record = NewRecord("imagen");
    Hash& h = record.AsHash();
    // Source keys come before "ajuste" and "mantenerProporcion", matching the record order given
    // in the header.
    SetSourceKeys(h, resolved);
    h.Set("ajuste", Value(ValorAString(cFit)));
    h.Set("mantenerProporcion", Value(ValorALogico(lKeepRatio)));
    static constexpr auto kStyleKeys = CommonRecordKeys(
        {"colorFondo", "colorBorde", "grosorBorde", "bordeSuperior", "bordeDerecho", "bordeInferior", "bordeIzquierdo",
         "redondeo", "rotacion", "opacidad", "sombraTamano", "sombraTransparencia", "sombraColor", "zIndex",
         "paddingSuperior", "paddingDerecho", "paddingInferior", "paddingIzquierdo"});
    // In the prototype case, context is nil here, which is why the prototype is allowed only when
    // no colour formula is set.
    SetCommonRecordKeys(h, context, kStyleKeys);
    return record;
}

void TQVImage::SetSourceKeys(Hash& record, const Value& resolved) {
    // Built once per thread; the record keys themselves are set, and their strings are used to
    // look up the resolution result.
    thread_local const Value dataUri = RecordKey("dataUri"), mime = RecordKey("mime"), error = RecordKey("error");
    // All three keys are always set, so a result without "error" gives "" there.
    for (const Value* key : {&dataUri, &mime, &error}) record.Set(*key, HGet(resolved, key->Str(), Value("")));
}

bool TQVImage::CanUseRecordPrototype() const {
    // A parent that is not a TObjectBase fails the cast and gets no prototype.
    auto* parent = dynamic_cast<TObjectBase*>(Parent());
    if (!parent || ValorAString(parent->cType) != "TTable") return false;
    for (const Value* formula : {&cBackgroundColorFormula, &cBorderColorFormula, &cShadowColorFormula})
        if (!IsBlank(ValorAString(*formula))) return false;
    return true;
}

void TQVImage::ClearCaches() {
    oResolvedContext.reset();
    hResolvedSources = Value();
    hRecordPrototype = Value();
}

Value TQVImage::Resolve(const Value& context, const Value& source) {
    constexpr size_t kMaxNameBytes = 1024;
    constexpr size_t kMaxSources = 64;
    // A non-string source, one longer than 1024 bytes, or a context that is no object is resolved
    // every time, without the memo.
    if (!source.IsString() || source.Str().size() > kMaxNameBytes || !context.IsObject())
        return TImageUtil::New()->Resolver(source, cSourceType);
    // The memo is compared by context identity; a different context object, or a memo cleared by
    // ClearCaches, starts an empty one.
    if (oResolvedContext.get() != context.AsObject() || !hResolvedSources.IsHash()) {
        oResolvedContext = WeakRef<Object>(context.AsObject());
        hResolvedSources = Value::NewHash();
    }
    // The source type is part of the key, so the same source under two types is kept twice; for
    // example, "auto" and "logo" give "auto|logo".
    const std::string key = ValorAString(cSourceType) + "|" + std::string(source.Str());
    if (const Value* known = hResolvedSources.AsHash().Find(key)) return *known;
    Value resolved = TImageUtil::New()->Resolver(source, cSourceType);
    // Once 64 entries are held, new sources are still resolved but not stored, while the stored
    // ones keep being reused.
    if (hResolvedSources.AsHash().Len() < kMaxSources) hResolvedSources.AsHash().Set(key, resolved);
    return resolved;
}

}  // namespace tarnik
