// TPlantilla: reading the template file, converting the older page/objects layout, building the
// document, and the page, object, variable and label-layout accessors.
#include "engine/TPlantilla.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"

namespace tarnik {

namespace {

// The keys of an object of the older layout, and the native keys it converts into: "cId" from
// "id"; "cName" from "nombre", else "id"; "cType" "TRectangle" for the type "TRectangle", else
// "TText"; positions as numbers (0 when absent); the content and the condition as texts.
constexpr std::string_view kOlderKeys[] = {"id", "nombre", "tipo", "x", "y", "ancho", "alto", "valor", "condicion"};
constexpr std::string_view kNativeKeys[] = {"cId",  "cName",   "cType", "nLeft",     "nTop",
                                            "nWidth", "nHeight", "cText", "cCondition"};
enum OlderKey : size_t { kId, kNombre, kTipo, kX, kY, kAncho, kAlto, kValor, kCondicion };
static_assert(std::size(kOlderKeys) == std::size(kNativeKeys));

using NativeValues = std::array<Value, std::size(kNativeKeys)>;

// A text value shared (contents can be long), anything else as its text; "" when absent.
Value TextOf(const Value* v) {
    if (v && v->IsString()) return *v;
    return Value(v ? ValueString(*v) : std::string());
}

Value NumberOf(const Value* v) {
    return v ? ValueNumber(*v) : Value(0);
}

// The native values of an object of the older layout, in kNativeKeys order. Its keys are read in
// one pass; the type values are given, so a template's objects share them.
NativeValues ConvertedValues(const Hash& o, const Value& textType, const Value& rectangleType) {
    std::array<const Value*, std::size(kOlderKeys)> found{};
    for (const Hash::Entry& entry : o) {
        const auto key = std::find(std::begin(kOlderKeys), std::end(kOlderKeys), entry.key.Str());
        if (key != std::end(kOlderKeys)) found[key - std::begin(kOlderKeys)] = &entry.value;
    }
    const Value* tipo = found[kTipo];
    const bool rectangle = tipo && tipo->IsString() && tipo->Str() == "TRectangle";
    return {TextOf(found[kId]),
            TextOf(found[kNombre] ? found[kNombre] : found[kId]),
            rectangle ? rectangleType : textType,
            NumberOf(found[kX]),
            NumberOf(found[kY]),
            NumberOf(found[kAncho]),
            NumberOf(found[kAlto]),
            TextOf(found[kValor]),
            TextOf(found[kCondicion])};
}

// An object of the older layout as a new native object hash.
Value ConvertObject(const Hash& o) {
    NativeValues values = ConvertedValues(o, Value("TText"), Value("TRectangle"));
    Value out = Value::NewHash();
    Hash& h = out.AsHash();
    h.Reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) h.Set(kNativeKeys[i], std::move(values[i]));
    return out;
}

// Converts the objects of an older-layout template one after the other into one native hash it
// owns and reuses: its keys are built once and each object replaces their values, so a document
// built from the converted objects costs no hash per object. An object reads the hash while it
// loads and keeps only the values.
class OlderObjectConverter {
public:
    OlderObjectConverter() : native_(ConvertObject(Hash())) {}

    // The native form of an object of the older layout; valid until the next call.
    const Value& Convert(const Hash& o) {
        NativeValues values = ConvertedValues(o, textType_, rectangleType_);
        std::vector<Hash::Entry>& entries = native_.AsHash().Entries();
        for (size_t i = 0; i < values.size(); ++i) entries[i].value = std::move(values[i]);
        return native_;
    }

private:
    Value native_;
    const Value textType_ = Value("TText");
    const Value rectangleType_ = Value("TRectangle");
};

// The document-level keys of an older-layout template as a new native hash (no "aObjects").
Value OlderDocumentSettings(const Hash& data) {
    const Value pagina = data.GetOr("pagina", Value());
    const Value* nombre = data.Find("nombre");
    const Value* ancho = pagina.IsHash() ? pagina.AsHash().Find("ancho") : nullptr;
    const Value* alto = pagina.IsHash() ? pagina.AsHash().Find("alto") : nullptr;
    Value out = Value::NewHash();
    Hash& native = out.AsHash();
    native.Reserve(6);
    native.Set("cType", Value("TDocument"));
    native.Set("cFormatVersion", Value("1.0"));
    native.Set("cTemplateName", Value(nombre ? ValueString(*nombre) : std::string("Documento")));
    native.Set("nPaperWidth", ancho ? ValueNumber(*ancho) : Value(210));
    native.Set("nPaperHeight", alto ? ValueNumber(*alto) : Value(297));
    return out;
}

// Builds the document of an older-layout template: its settings, then each object converted
// through one reused hash (the document never sees the converted array NormalizarDocumento gives).
void LoadOlderLayout(TDocument& document, const Hash& data) {
    document.Load(OlderDocumentSettings(data));
    const Value* objetos = data.Find("objetos");
    if (!objetos || !objetos->IsArray()) return;
    document.aObjects.AsArray().Reserve(objetos->AsArray().Len());
    OlderObjectConverter converter;
    for (const Value& o : objetos->AsArray())
        if (o.IsHash()) document.AddObjectFromData(converter.Convert(o.AsHash()));
}

// Whether a hash is in the older layout: no "aObjects" array, and one of the older layout's keys.
bool IsOlderLayout(const Hash& h) {
    const Value* objects = h.Find("aObjects");
    if (objects && objects->IsArray()) return false;
    return h.Has("pagina") || h.Has("objetos");
}

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&TPlantilla::Init>},
    {"Create", InvokeMember<&TPlantilla::Create>},
    {"SetRuta", InvokeMember<&TPlantilla::SetRuta>},
    {"SetData", InvokeMember<&TPlantilla::SetData>},
    {"GetPagina", InvokeMember<&TPlantilla::GetPagina>},
    {"GetObjetos", InvokeMember<&TPlantilla::GetObjetos>},
    {"GetUserVars", InvokeMember<&TPlantilla::GetUserVars>},
    {"GetAcumVars", InvokeMember<&TPlantilla::GetAcumVars>},
    {"IsLabelDocument", InvokeMember<&TPlantilla::IsLabelDocument>},
    {"GetLabelLayout", InvokeMember<&TPlantilla::GetLabelLayout>},
    {"GetData", InvokeMember<&TPlantilla::GetData>},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

constinit const MethodTable TPlantilla::kMethods{kOwnMethods, &Object::kMethods};

// ---- Lifecycle ----

Ref<TPlantilla> TPlantilla::New(const Value& cRuta) {
    Ref<TPlantilla> loader(new TPlantilla());
    loader->Init(cRuta);
    return loader;
}

TPlantilla& TPlantilla::Init(const Value& ruta) {
    cRuta = ruta.IsString() ? std::string(ruta.Str()) : std::string();
    hPlantilla = Value::NewHash();
    oDocumento.reset();
    return *this;
}

TPlantilla& TPlantilla::Create() {
    if (!cRuta.empty()) hPlantilla = CargarJson(Value(cRuta));
    EndDocument();
    Ref<TDocument> document = TDocument::New();
    document->Create();
    if (hPlantilla.IsHash() && IsOlderLayout(hPlantilla.AsHash()))
        LoadOlderLayout(*document, hPlantilla.AsHash());
    else
        document->Load(NormalizarDocumento(hPlantilla));
    oDocumento = std::move(document);
    return *this;
}

void TPlantilla::End() {
    EndDocument();
    hPlantilla = Value::NewHash();
    cRuta.clear();
}

void TPlantilla::EndDocument() {
    if (Ref<TDocument> document = std::exchange(oDocumento, {})) document->End();
}

TPlantilla& TPlantilla::SetRuta(const Value& c) {
    cRuta = c.IsString() ? std::string(c.Str()) : std::string();
    return *this;
}

TPlantilla& TPlantilla::SetData(const Value& h) {
    hPlantilla = h.IsHash() ? h : Value::NewHash();
    return *this;
}

// ---- Accessors ----

Value TPlantilla::GetPagina() const {
    Value page = Value::NewHash();
    Hash& h = page.AsHash();
    h.Reserve(6);
    if (oDocumento) {
        h.Set("ancho", oDocumento->nPaperWidth);
        h.Set("alto", oDocumento->nPaperHeight);
        h.Set("modoAlto", Value(oDocumento->cPaperHeightMode));
        h.Set("altoDiseno", oDocumento->nDesignHeight);
        h.Set("margenInferiorContinuo", oDocumento->nContinuousBottomMargin);
    } else {
        h.Set("ancho", Value::Double(210.0, 1));
        h.Set("alto", Value::Double(297.0, 1));
        h.Set("modoAlto", Value("fixed"));
        h.Set("altoDiseno", Value::Double(250.0, 1));
        h.Set("margenInferiorContinuo", Value::Double(5.0, 1));
    }
    h.Set("unidad", Value("mm"));
    return page;
}

Value TPlantilla::GetObjetos() const {
    return oDocumento ? oDocumento->aObjects : Value::NewArray();
}

Value TPlantilla::GetUserVars() const {
    return oDocumento ? oDocumento->hUserVars : Value::NewHash();
}

Value TPlantilla::GetAcumVars() const {
    return oDocumento ? oDocumento->hAcumVars : Value::NewHash();
}

bool TPlantilla::IsLabelDocument() const {
    return oDocumento && oDocumento->IsLabelDocument();
}

Value TPlantilla::GetLabelLayout() const {
    return oDocumento ? oDocumento->hLabelLayout : DefaultLabelLayout();
}

// ---- Loading steps ----

Value TPlantilla::CargarJson(const Value& ruta) {
    const std::string path = ValueString(ruta);
    if (path.empty() || !FileExists(path)) return Value::NewHash();
    const std::string text = ReadFile(path);
    if (IsBlank(text)) return Value::NewHash();
    Value decoded = JsonDecode(text);
    return decoded.IsHash() ? decoded : Value::NewHash();
}

Value TPlantilla::NormalizarDocumento(const Value& h) {
    if (!h.IsHash()) return Value::NewHash();
    const Hash& data = h.AsHash();
    if (!IsOlderLayout(data)) return h;
    Value objects = Value::NewArray();
    const Value* objetos = data.Find("objetos");
    if (objetos && objetos->IsArray()) {
        objects.AsArray().Reserve(objetos->AsArray().Len());
        for (const Value& o : objetos->AsArray())
            if (o.IsHash()) objects.AsArray().Append(ConvertObject(o.AsHash()));
    }
    Value out = OlderDocumentSettings(data);
    out.AsHash().Set("aObjects", std::move(objects));
    return out;
}

}  // namespace tarnik
