// TPlantilla: reading the template file, converting the older page/objects layout, building the
// document, and the page, object, variable and label-layout accessors.
#include "engine/TPlantilla.h"

#include <utility>

#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"

namespace tarnik {

namespace {

// One key of a converted object: the native key, the older key it comes from, and how.
enum class Conversion : uint8_t { Text, Number };

struct OlderKey {
    std::string_view native;
    std::string_view older;
    Conversion conversion;
};

// "cName" and "cType" are derived apart (see ConvertObject); these are taken one to one.
constexpr OlderKey kPositionKeys[] = {
    {"nLeft", "x", Conversion::Number},
    {"nTop", "y", Conversion::Number},
    {"nWidth", "ancho", Conversion::Number},
    {"nHeight", "alto", Conversion::Number},
    {"cText", "valor", Conversion::Text},
    {"cCondition", "condicion", Conversion::Text},
};

// A text value is shared, not copied (contents can be long).
Value Converted(const Hash& o, const OlderKey& key) {
    const Value* v = o.Find(key.older);
    if (key.conversion == Conversion::Number) return v ? ValueNumber(*v) : Value(0);
    if (v && v->IsString()) return *v;
    return Value(v ? ValueString(*v) : std::string());
}

// An object of the older layout as a native object hash.
Value ConvertObject(const Hash& o) {
    Value out = Value::NewHash();
    Hash& h = out.AsHash();
    h.Reserve(9);
    const Value* id = o.Find("id");
    const Value* name = o.Find("nombre");
    h.Set("cId", Value(id ? ValueString(*id) : std::string()));
    h.Set("cName", Value(name ? ValueString(*name) : id ? ValueString(*id) : std::string()));
    const Value* tipo = o.Find("tipo");
    h.Set("cType", Value(tipo && ValueString(*tipo) == "TRectangle" ? "TRectangle" : "TText"));
    for (const OlderKey& key : kPositionKeys) h.Set(key.native, Converted(o, key));
    return out;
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
    const Value pagina = data.GetOr("pagina", Value());
    const Value objetos = data.GetOr("objetos", Value());
    Value objects = Value::NewArray();
    if (objetos.IsArray()) {
        objects.AsArray().Reserve(objetos.AsArray().Len());
        for (const Value& o : objetos.AsArray())
            if (o.IsHash()) objects.AsArray().Append(ConvertObject(o.AsHash()));
    }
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
    native.Set("aObjects", std::move(objects));
    return out;
}

}  // namespace tarnik
