// TDocument: settings with their normalisations, variable definitions, label layout, layers, the
// object factory and z-order, load and save.
#include "engine/TDocument.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TChart.h"
#include "engine/TEllipse.h"
#include "engine/TFormattedText.h"
#include "engine/TLine.h"
#include "engine/TQVBarcode.h"
#include "engine/TQVImage.h"
#include "engine/TRectangle.h"
#include "engine/TRichText.h"
#include "engine/TTable.h"
#include "engine/TText.h"

namespace tarnik {

namespace {

using D = FieldDefault;

// ---- Object factory: one row per template type ----

template <typename T>
Ref<TObjectBase> MakeObject(const Value& parent) {
    // Each instantiation gives the table a plain function pointer, so a row needs no captures; the
    // parent handed in is the document itself, as CreateObjectOfType passes it.
    return T::New(parent);
}

// A row pairs a template's type text with its maker; CreateObjectOfType compares the text exactly,
// so case and spacing must match.
struct ObjectType {
    std::string_view type;
    Ref<TObjectBase> (*make)(const Value& parent);
};

// Searched in order by CreateObjectOfType; a type not listed makes no object, and on load that
// entry is skipped. The rich-text row is keyed "richText" exactly as written.
constexpr ObjectType kObjectTypes[] = {
    {"TImage", MakeObject<TQVImage>},
    {"TLine", MakeObject<TLine>},
    {"TEllipse", MakeObject<TEllipse>},
    {"TBarcode", MakeObject<TQVBarcode>},
    {"TRectangle", MakeObject<TRectangle>},
    {"TFormattedText", MakeObject<TFormattedText>},
    {"TText", MakeObject<TText>},
    {"richText", MakeObject<TRichText>},
    {"TTable", MakeObject<TTable>},
    {"TChart", MakeObject<TChart>},
};

// ---- Paper sizes, in the order inference tries them ----

struct PaperSize {
    // Width and height use the same unit as nPaperWidth and nPaperHeight; Init's 210 by 297
    // matches the a4 row.
    std::string_view id;
    double width;
    double height;
};

// The first size whose sides match in either orientation wins, so both 210 by 297 and 297 by 210
// infer "a4".
constexpr PaperSize kPaperSizes[] = {
    {"a4", 210.0, 297.0},
    {"a5", 148.0, 210.0},
    {"letter", 215.9, 279.4},
    {"ticket-80", 80.0, 200.0},
    {"ticket-58", 58.0, 200.0},
};

// An absolute tolerance for Matches: 215.9 matches 215.905, but not 215.92, whose difference is
// 0.02.
constexpr double kPaperTolerance = 0.01;

// ---- Label layout record: key, conversion, lower bound, default ----

enum class LayoutValue : uint8_t {
    Length,  // number, at least the bound
    Count,   // integer, at least the bound
    Offset,  // number, unbounded
    Flow,    // exactly "row" or "column", else "row"
    Format,  // trimmed text, "" becomes the default
};

// minimum is read only for Length and Count; initial is used when a key is absent and, for Format,
// when the given text trims to empty.
struct LayoutKey {
    std::string_view key;
    LayoutValue kind;
    double minimum;
    FieldDefault initial;
};

// This order is the key order of every layout map that DefaultLabelLayout and
// NormalizarLabelLayout build. Examples: nColumns given as 0 becomes 1, nMarginLeft given as -2
// becomes 0.0, and cFlow given as "Row" becomes "row", because the check is exact.
constexpr LayoutKey kLabelLayout[] = {
    {"nLabelWidth", LayoutValue::Length, 1.0, D::Real(70.0, 1)},
    {"nLabelHeight", LayoutValue::Length, 1.0, D::Real(37.0, 1)},
    {"nColumns", LayoutValue::Count, 1, D::Integer(3)},
    {"nRows", LayoutValue::Count, 1, D::Integer(8)},
    {"nMarginLeft", LayoutValue::Length, 0.0, D::Real(0.0, 1)},
    {"nMarginTop", LayoutValue::Length, 0.0, D::Real(0.0, 1)},
    {"nGapHorizontal", LayoutValue::Length, 0.0, D::Real(0.0, 1)},
    {"nGapVertical", LayoutValue::Length, 0.0, D::Real(0.0, 1)},
    {"cFlow", LayoutValue::Flow, 0, D::Text("row")},
    {"cLabelFormat", LayoutValue::Format, 0, D::Text("manual")},
    {"nPrintOffsetX", LayoutValue::Offset, 0, D::Real(0.0, 1)},
    {"nPrintOffsetY", LayoutValue::Offset, 0, D::Real(0.0, 1)},
};

// ---- Fixed texts ----

constexpr std::string_view kReport = "report";
constexpr std::string_view kLabel = "label";
constexpr std::string_view kLandscape = "landscape";
constexpr std::string_view kPortrait = "portrait";
constexpr std::string_view kContent = "content";
constexpr std::string_view kFixed = "fixed";
constexpr std::string_view kCustom = "custom";
// The colour a layer takes when its cColor is not '#' followed by six hex digits.
constexpr std::string_view kBlackColour = "#000000";

// The methods a host can call by name, chained to Object's table through kMethods below; the "New"
// row carries no member invoker.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&TDocument::Init>},
    {"Create", InvokeMember<&TDocument::Create>},
    {"Load", InvokeMember<&TDocument::Load>},
    {"Save", InvokeMember<&TDocument::Save>},
    {"ToJSON", InvokeMember<&TDocument::ToJSON>},
    {"FromJSON", InvokeMember<&TDocument::FromJSON>},
    {"MarkDirty", InvokeMember<&TDocument::MarkDirty>},
    {"MarkSaved", InvokeMember<&TDocument::MarkSaved>},
    {"IsLabelDocument", InvokeMember<&TDocument::IsLabelDocument>},
    {"IsReportDocument", InvokeMember<&TDocument::IsReportDocument>},
    {"IsContinuousDocument", InvokeMember<&TDocument::IsContinuousDocument>},
    {"IsListDocument", InvokeMember<&TDocument::IsListDocument>},
    {"GetDefaultExtension", InvokeMember<&TDocument::GetDefaultExtension>},
    {"GetLayer", InvokeMember<&TDocument::GetLayer>},
    {"GetLayerCondition", InvokeMember<&TDocument::GetLayerCondition>},
    {"IsLayerVisibleInDesign", InvokeMember<&TDocument::IsLayerVisibleInDesign>},
    {"CreateObjectByType", InvokeMember<&TDocument::CreateObjectByType>},
    {"CreateObjectFromData", InvokeMember<&TDocument::CreateObjectFromData>},
    {"NormalizeZIndex", InvokeMember<&TDocument::NormalizeZIndex>},
};
// Compilation stops if two rows share a name.
static_assert(DistinctNames(kOwnMethods));

// The "cType" of an object's data, or null. The keys are scanned in order rather than hashed:
// the type comes first or nearly so in every object a document saves.
const Value* DeclaredType(const Hash& data) {
    const std::vector<Hash::Entry>& entries = data.Entries();
    const auto type = std::find_if(entries.begin(), entries.end(),
                                   [](const Hash::Entry& entry) { return entry.key.Str() == "cType"; });
    // Only the first "cType" entry counts; with none, CreateObjectFromData makes no object.
    return type == entries.end() ? nullptr : &type->value;
}

// The text of a value, trimmed and lower-cased.
std::string Folded(const Value& v) {
    // Used for every keyword comparison below, so " Landscape " and "landscape" read alike.
    return Lower(Trim(ValueString(v)));
}

// The number, or the bound (as a number with one decimal) when it is below it or not a number.
Value AtLeast(const Value& n, double minimum) {
    // The comparison uses AsDouble, but a value at or above the bound is returned as it came: 250
    // stays 250, while 0.5 against a bound of 1 becomes 1.0.
    return n.AsDouble() >= minimum ? n : Value::Double(minimum, 1);
}

// The decimal text of a layer id.
std::string LayerKey(int64_t id) {
    // NormalizarCapas stores each record under this text of its normalised id, so the result's
    // keys follow the ids and not the keys given.
    return std::to_string(id);
}

// "Capa " and the decimal text of id + 1 (computed without overflow at the int64 end).
std::string DefaultLayerName(int64_t id) {
    // Examples: id 0 gives "Capa 1", id -1 gives "Capa 0".
    return "Capa " + (id >= 0 ? std::to_string(static_cast<uint64_t>(id) + 1) : std::to_string(id + 1));
}

// GetLayer, DefaultLayer and NormalizarCapas all build their records here, so a layer always has
// the same five keys in the same order.
Value LayerRecord(int64_t id, std::string name, std::string condition, bool designerVisible, std::string colour) {
    Value record = Value::NewHash();
    Hash& h = record.AsHash();
    h.Reserve(5);
    h.Set("nId", Value(id));
    h.Set("cName", Value(std::move(name)));
    h.Set("cCondition", Value(std::move(condition)));
    h.Set("lDesignerVisible", Value(designerVisible));
    h.Set("cColor", Value(std::move(colour)));
    return record;
}

// Layer 0 as it stands when the template defines none.
Value DefaultLayer() {
    // Used when NormalizarCapas finds no id 0, and when GetLayer finds neither the asked id nor 0.
    return LayerRecord(0, "Capa 1", "", true, std::string(kBlackColour));
}

// The id of a layer entry: its "nId", else its key.
int64_t LayerEntryId(const Hash& entry, std::string_view key) {
    const Value* idValue = entry.Find("nId");
    // A list entry's key is its position, so the third list entry without nId gets id 2.
    return TDocument::ValueInt(idValue ? *idValue : Value(key));
}

std::string LayerEntryCondition(const Hash& entry) {
    return std::string(Trim(ValueString(entry.GetOr("cCondition", Value()))));
}

// One layer entry normalised into its record; the entry's key gives the id when it has no "nId".
Value NormalizeLayer(const Hash& entry, std::string_view key) {
    const int64_t id = LayerEntryId(entry, key);
    std::string name(Trim(ValueString(entry.GetOr("cName", Value()))));
    // A name that trims to empty takes the numbered default: id 2 becomes "Capa 3".
    if (name.empty()) name = DefaultLayerName(id);
    // The colour is trimmed and lower-cased before the hex check, so " #FFAA00 " is kept as
    // "#ffaa00"; anything failing the check becomes black.
    std::string colour = Folded(entry.GetOr("cColor", Value()));
    if (!TDocument::IsHexColor(Value(colour))) colour = kBlackColour;
    std::string condition = LayerEntryCondition(entry);
    // Absent (or null) shows the layer; a logical stands; any other value is read as a logical.
    const Value* visible = entry.Find("lDesignerVisible");
    const bool designerVisible = !visible || visible->IsNil() || ValueBool(*visible);
    return LayerRecord(id, std::move(name), std::move(condition), designerVisible, std::move(colour));
}

// Visits each layer entry of a list or map of layers with the key its id defaults to (a list
// entry's position from 0), in order.
template <class Visit>
void ForEachLayerEntry(const Value& layers, Visit&& visit) {
    // Positions count every list element, maps or not, so in [{...}, 5, {...}] the third element
    // defaults to id 2.
    if (layers.IsArray()) {
        int64_t index = 0;
        for (const Value& entry : layers.AsArray()) {
            const std::string key = LayerKey(index++);
            if (entry.IsHash()) visit(entry.AsHash(), key);
        }
    } else if (layers.IsHash()) {
        // A map entry keeps its own key text; entries whose value is not a map are skipped.
        for (const Hash::Entry& entry : layers.AsHash())
            if (entry.value.IsHash()) visit(entry.value.AsHash(), entry.key.Str());
    }
}

// The entry a layer id normalises from: the last one with that id (later entries replace earlier
// ones), or null. `key` receives its key.
const Hash* LastLayerEntry(const Value& layers, int64_t id, std::string& key) {
    const Hash* found = nullptr;
    ForEachLayerEntry(layers, [&](const Hash& entry, std::string_view entryKey) {
        // The scan never stops early, so the last match is the one kept, in step with
        // NormalizarCapas, where a later record replaces an earlier one with the same id.
        if (LayerEntryId(entry, entryKey) != id) return;
        found = &entry;
        // Copied into the caller's string because a list entry's key text lives only for one
        // visit.
        key = entryKey;
    });
    return found;
}

// One label layout value converted and bounded.
Value LayoutEntry(const LayoutKey& key, const Value& v) {
    switch (key.kind) {
    case LayoutValue::Length: return AtLeast(ValueNumber(v), key.minimum);
    case LayoutValue::Count: {
        const int64_t n = TDocument::ValueInt(v);
        // A count below the bound is raised to it: nRows of -4 becomes 1.
        return Value(n < static_cast<int64_t>(key.minimum) ? static_cast<int64_t>(key.minimum) : n);
    }
    // Offsets keep any sign: -1.5 stays -1.5.
    case LayoutValue::Offset: return ValueNumber(v);
    case LayoutValue::Flow: {
        std::string flow = ValueString(v);
        // The match is exact and untrimmed, so "column " falls back to "row".
        return Value(flow == "row" || flow == "column" ? flow : std::string("row"));
    }
    case LayoutValue::Format: {
        const std::string text = ValueString(v);
        const std::string_view format = Trim(text);
        // A text of spaces becomes the key's default, "manual" for cLabelFormat; other text is
        // kept trimmed but not lower-cased.
        return format.empty() ? key.initial.ToValue() : Value(format);
    }
    }
    return Value();
}

bool Matches(double a, double b) {
    return std::fabs(a - b) <= kPaperTolerance;
}

}  // namespace

// Names missing from kOwnMethods are looked up in Object's table, given as this table's parent.
constinit const MethodTable TDocument::kMethods{kOwnMethods, &Object::kMethods};

Value DefaultLabelLayout() {
    Value layout = Value::NewHash();
    Hash& h = layout.AsHash();
    h.Reserve(std::size(kLabelLayout));
    // Each key at its initial value in table order, so a fresh document has a full layout without
    // going through NormalizarLabelLayout.
    for (const LayoutKey& key : kLabelLayout) h.Set(key.key, key.initial.ToValue());
    return layout;
}

// ---- Lifecycle ----

Ref<TDocument> TDocument::New(const Value& parent) {
    Ref<TDocument> document(new TDocument());
    // Init runs at once, so a new document holds its defaults before any Load.
    document->Init(parent);
    return document;
}

TDocument& TDocument::Init(const Value&) {
    // Any loaded objects are ended and dropped first, so calling Init resets a document in use;
    // the parent argument is ignored.
    EndObjects();
    cFormatVersion = "1.0";
    cTemplateId = "";
    cTemplateName = "Documento";
    cDocumentKind = kReport;
    cPaperFormat = "a4";
    cPaperOrientation = kPortrait;
    tModifiedAt = CurrentTimestamp();
    cFileName = "";
    cCurrentFileName = "";
    lDirty = false;
    lSaving = false;
    tLastSavedAt = "";
    nPaperWidth = Value(210);
    nPaperHeight = Value(297);
    cPaperHeightMode = kFixed;
    nDesignHeight = Value(250);
    nContinuousBottomMargin = Value(5);
    nZoom = Value(100);
    lFitPage = true;
    lShowGrid = true;
    hUserVars = Value::NewHash();
    hAcumVars = Value::NewHash();
    hImportMetadata = Value::NewHash();
    hLabelLayout = DefaultLabelLayout();
    // Layers start empty; GetLayer and NormalizarCapas still report layer 0 through DefaultLayer.
    hLayers = Value::NewHash();
    return *this;
}

void TDocument::End() {
    // Only the objects are ended; settings and maps stay as they are.
    EndObjects();
}

TDocument::~TDocument() {
    // A document released without End still ends the objects it holds.
    EndObjects();
}

void TDocument::EndObjects() {
    // Taken out first: an object's End must not see a half-ended list.
    Value objects = std::exchange(aObjects, Value::NewArray());
    // If the field held no list, there is nothing to end.
    if (!objects.IsArray()) return;
    for (const Value& object : objects.AsArray())
        if (object.IsObject()) object.AsObject()->End();
}

// ---- Template ----

TDocument& TDocument::Load(const Value& hash) {
    // The previous template's objects are ended before any field changes.
    EndObjects();
    // A non-map input loads as an empty map; the fields LoadSettings reads only when present then
    // keep their current values.
    const Value source = hash.IsHash() ? hash : Value::NewHash();
    const Hash& h = source.AsHash();
    LoadSettings(h);
    const Value* userVars = h.Find("hUserVars");
    const Value* acumVars = h.Find("hAcumVars");
    // The newer key wins: "UserVar" is read only when "hUserVars" is absent, so an "hUserVars"
    // that is not a map normalises to an empty map even if "UserVar" is present.
    hUserVars = NormalizarDefinicionesVariables(userVars ? *userVars : h.GetOr("UserVar", Value()));
    hAcumVars = NormalizarDefinicionesVariables(acumVars ? *acumVars : h.GetOr("AcumVar", Value()));
    const Value metadata = h.GetOr("hImportMetadata", Value());
    // A deep copy, so later edits to the input map and the document's map do not reach each other.
    hImportMetadata = metadata.IsHash() ? DeepCopy(metadata) : Value::NewHash();
    hLabelLayout = NormalizarLabelLayout(h.GetOr("hLabelLayout", Value()));
    hLayers = NormalizarCapas(h.GetOr("hLayers", Value()));
    // Each object is numbered in z-order as it is appended.
    LoadObjects(h.GetOr("aObjects", Value()));
    return *this;
}

void TDocument::LoadSettings(const Hash& h) {
    // Only keys present are read; an absent key leaves its field as Init or an earlier Load left
    // it.
    if (const Value* v = h.Find("cFormatVersion")) cFormatVersion = ValueString(*v);
    if (const Value* v = h.Find("cTemplateId")) cTemplateId = ValueString(*v);
    if (const Value* v = h.Find("cTemplateName")) cTemplateName = ValueString(*v);
    // The size comes first: an absent format or orientation is inferred from it.
    if (const Value* v = h.Find("nPaperWidth")) nPaperWidth = ValueNumber(*v);
    if (const Value* v = h.Find("nPaperHeight")) nPaperHeight = ValueNumber(*v);
    const Value* kind = h.Find("cDocumentKind");
    // Unlike the fields above, an absent kind resets to "report".
    cDocumentKind = kind ? NormalizarDocumentKind(*kind) : std::string(kReport);
    const Value* format = h.Find("cPaperFormat");
    // With no cPaperFormat, a 148 by 210 page becomes "a5"; a given format is only folded and
    // never checked against the size.
    cPaperFormat = format ? NormalizarPaperFormat(*format) : InferirPaperFormat(nPaperWidth, nPaperHeight);
    const Value* orientation = h.Find("cPaperOrientation");
    // With no orientation given, 297 by 210 gives landscape; a square page gives portrait, since
    // only a strictly wider page counts as landscape.
    cPaperOrientation =
        orientation ? NormalizarPaperOrientation(*orientation) : InferirPaperOrientation(nPaperWidth, nPaperHeight);
    if (const Value* v = h.Find("tModifiedAt")) tModifiedAt = ValueString(*v);
    // Both file names are set, so the current name follows the loaded one.
    if (const Value* v = h.Find("cFileName")) cCurrentFileName = cFileName = ValueString(*v);
    const Value* heightMode = h.Find("cPaperHeightMode");
    cPaperHeightMode = heightMode ? NormalizarPaperHeightMode(*heightMode) : std::string(kFixed);
    // A design height under 1, or one that is not a number, becomes 1.0.
    if (const Value* v = h.Find("nDesignHeight")) nDesignHeight = AtLeast(ValueNumber(*v), 1.0);
    if (const Value* v = h.Find("nContinuousBottomMargin")) nContinuousBottomMargin = AtLeast(ValueNumber(*v), 0.0);
    if (const Value* v = h.Find("lShowGrid")) lShowGrid = ValueBool(*v);
}

void TDocument::LoadObjects(const Value& objects) {
    // A non-list loads no objects; entries that are not maps, or whose type has no maker, are
    // skipped without a warning.
    if (!objects.IsArray()) return;
    aObjects.AsArray().Reserve(objects.AsArray().Len());
    for (const Value& data : objects.AsArray())
        if (data.IsHash()) AddObjectFromData(data);
}

Value TDocument::Save() {
    Value saved = Value::NewHash();
    Hash& h = saved.AsHash();
    // Exactly the 21 keys set below.
    h.Reserve(21);
    h.Set("cType", Value("TDocument"));
    h.Set("cFormatVersion", Value(cFormatVersion));
    h.Set("cTemplateId", Value(cTemplateId));
    h.Set("cTemplateName", Value(cTemplateName));
    // Each keyword field is normalised again on save, so a field set directly to "LABEL" is
    // written as "label".
    h.Set("cDocumentKind", Value(NormalizarDocumentKind(Value(cDocumentKind))));
    h.Set("cPaperFormat", Value(NormalizarPaperFormat(Value(cPaperFormat))));
    h.Set("cPaperOrientation", Value(NormalizarPaperOrientation(Value(cPaperOrientation))));
    h.Set("tModifiedAt", Value(tModifiedAt));
    h.Set("cFileName", Value(cFileName));
    // Width and height are written as they stand, without the bounds the design height and margin
    // get.
    h.Set("nPaperWidth", nPaperWidth);
    h.Set("nPaperHeight", nPaperHeight);
    h.Set("cPaperHeightMode", Value(NormalizarPaperHeightMode(Value(cPaperHeightMode))));
    h.Set("nDesignHeight", AtLeast(ValueNumber(nDesignHeight), 1.0));
    h.Set("nContinuousBottomMargin", AtLeast(ValueNumber(nContinuousBottomMargin), 0.0));
    h.Set("lShowGrid", Value(lShowGrid));
    h.Set("hUserVars", NormalizarDefinicionesVariables(hUserVars));
    h.Set("hAcumVars", NormalizarDefinicionesVariables(hAcumVars));
    h.Set("hImportMetadata", hImportMetadata.IsHash() ? DeepCopy(hImportMetadata) : Value::NewHash());
    h.Set("hLabelLayout", NormalizarLabelLayout(hLabelLayout));
    h.Set("hLayers", NormalizarCapas(hLayers));
    Value objects = Value::NewArray();
    if (aObjects.IsArray()) {
        Array& out = objects.AsArray();
        out.Reserve(aObjects.AsArray().Len());
        // Engine objects save through their own Save, any other object with a Save method is asked
        // by name, and any other element is left out of the saved list.
        for (const Value& element : aObjects.AsArray()) {
            if (auto* object = ObjectAs<TObjectBase>(element))
                out.Append(object->Save());
            else if (element.IsObject() && element.AsObject()->HasMethod("Save"))
                out.Append(element.AsObject()->Invoke("Save"));
        }
    }
    h.Set("aObjects", std::move(objects));
    return saved;
}

TDocument& TDocument::MarkDirty() {
    lDirty = true;
    return *this;
}

TDocument& TDocument::MarkSaved(const Value& fileName) {
    // A name that is not non-empty text leaves both file names as they were; the dirty and saving
    // flags clear either way.
    if (fileName.IsString() && !fileName.Str().empty()) cCurrentFileName = cFileName = std::string(fileName.Str());
    lDirty = false;
    lSaving = false;
    tLastSavedAt = CurrentTimestamp();
    return *this;
}

// ---- Layers ----

// Only the entry asked for is normalised: objects ask for their layer's condition on every record.
const Hash* TDocument::LayerEntry(const Value& layerId, std::string& key) const {
    const int64_t id = ValueInt(layerId);
    const Hash* entry = LastLayerEntry(hLayers, id, key);
    // With no entry for the id, layer 0's entry is used, so an object on an undefined layer takes
    // layer 0's condition and visibility.
    return entry || id == 0 ? entry : LastLayerEntry(hLayers, 0, key);
}

Value TDocument::GetLayer(const Value& layerId) const {
    std::string key;
    // Only the found entry is normalised; when there is none, not even for id 0, the built-in
    // layer 0 is returned.
    if (const Hash* entry = LayerEntry(layerId, key)) return NormalizeLayer(*entry, key);
    return DefaultLayer();
}

std::string TDocument::GetLayerCondition(const Value& layerId) const {
    std::string key;
    const Hash* entry = LayerEntry(layerId, key);
    // No entry at all gives an empty condition.
    return entry ? LayerEntryCondition(*entry) : std::string();
}

bool TDocument::IsLayerVisibleInDesign(const Value& layerId) const {
    // GetLayer always returns a record with lDesignerVisible, so an unknown id reports layer 0's
    // setting, or true when no layer 0 is defined.
    return HGet(GetLayer(layerId), "lDesignerVisible").ToLogical();
}

// ---- Objects ----

Ref<TObjectBase> TDocument::CreateObjectByType(const Value& type) {
    // Text is matched as it stands; any other value is matched through its ValueString text.
    return type.IsString() ? CreateObjectOfType(type.Str()) : CreateObjectOfType(ValueString(type));
}

Ref<TObjectBase> TDocument::CreateObjectOfType(std::string_view type) {
    for (const ObjectType& entry : kObjectTypes)
        if (entry.type == type) return entry.make(Value::FromObject(this));
    return {};
}

Ref<TObjectBase> TDocument::CreateObjectFromData(const Value& hash) {
    const Value* type = hash.IsHash() ? DeclaredType(hash.AsHash()) : nullptr;
    Ref<TObjectBase> object = type ? CreateObjectByType(*type) : Ref<TObjectBase>();
    // A missing or unlisted cType yields an empty Ref; a made object then runs Load and Create, in
    // that order.
    if (!object) return {};
    object->Load(hash);
    object->Create();
    return object;
}

bool TDocument::AddObjectFromData(const Value& hash) {
    Ref<TObjectBase> object = CreateObjectFromData(hash);
    if (!object) return false;
    if (!aObjects.IsArray()) aObjects = Value::NewArray();
    Array& objects = aObjects.AsArray();
    objects.Append(Value(object));
    // The z-index is the list length after appending: the first object gets 1 and the second 2,
    // the same numbering NormalizeZIndex uses.
    object->nZIndex = Value(objects.Len());
    return true;
}

TDocument& TDocument::NormalizeZIndex() {
    if (!aObjects.IsArray()) return *this;
    int64_t position = 0;
    for (const Value& element : aObjects.AsArray()) {
        // Every element takes a position, engine object or not: [object, other, object] numbers
        // the objects 1 and 3.
        ++position;
        if (auto* object = ObjectAs<TObjectBase>(element)) object->nZIndex = Value(position);
    }
    return *this;
}

// ---- Normalisations ----

std::string TDocument::NormalizarDocumentKind(const Value& v) {
    std::string kind = Folded(v);
    // Only "label", after trimming and lower-casing, stays; anything else, empty included, reads
    // as "report".
    return kind == kLabel ? std::string(kLabel) : std::string(kReport);
}

std::string TDocument::NormalizarPaperFormat(const Value& v) {
    std::string format = Folded(v);
    // Any non-empty folded text is kept, even one not in the paper table; only empty becomes
    // "custom".
    return format.empty() ? std::string(kCustom) : format;
}

std::string TDocument::NormalizarPaperOrientation(const Value& v) {
    return std::string(Folded(v) == kLandscape ? kLandscape : kPortrait);
}

std::string TDocument::NormalizarPaperHeightMode(const Value& v) {
    return std::string(Folded(v) == kContent ? kContent : kFixed);
}

std::string TDocument::InferirPaperFormat(const Value& width, const Value& height) {
    const double w = ValueNumber(width).AsDouble();
    const double h = ValueNumber(height).AsDouble();
    for (const PaperSize& size : kPaperSizes)
        if ((Matches(w, size.width) && Matches(h, size.height)) || (Matches(w, size.height) && Matches(h, size.width)))
            return std::string(size.id);
    return std::string(kCustom);
}

std::string TDocument::InferirPaperOrientation(const Value& width, const Value& height) {
    return std::string(ValueNumber(width).AsDouble() > ValueNumber(height).AsDouble() ? kLandscape : kPortrait);
}

Value TDocument::NormalizarDefinicionesVariables(const Value& v) {
    Value out = Value::NewHash();
    if (!v.IsHash()) return out;
    Hash& result = out.AsHash();
    for (const Hash::Entry& entry : v.AsHash()) {
        const std::string_view name = Trim(entry.key.Str());
        // Names are trimmed before use as keys, and names that trim to empty are dropped.
        if (name.empty()) continue;
        // A record keeps only tipo and formula: a missing tipo becomes "texto", a missing formula
        // "", a definition that is not a map takes both defaults, and other keys are dropped.
        const Value* tipo = entry.value.IsHash() ? entry.value.AsHash().Find("tipo") : nullptr;
        const Value* formula = entry.value.IsHash() ? entry.value.AsHash().Find("formula") : nullptr;
        Value record = Value::NewHash();
        record.AsHash().Set("tipo", Value(tipo ? ValueString(*tipo) : std::string("texto")));
        record.AsHash().Set("formula", Value(formula ? ValueString(*formula) : std::string()));
        result.Set(name, std::move(record));
    }
    return out;
}

Value TDocument::NormalizarLabelLayout(const Value& v) {
    Value out = Value::NewHash();
    Hash& layout = out.AsHash();
    layout.Reserve(std::size(kLabelLayout));
    const Hash* given = v.IsHash() ? &v.AsHash() : nullptr;
    for (const LayoutKey& key : kLabelLayout) {
        const Value* value = given ? given->Find(key.key) : nullptr;
        // Every table key is written in table order; input keys outside the table are dropped, and
        // an absent key's default still passes through LayoutEntry.
        layout.Set(key.key, LayoutEntry(key, value ? *value : key.initial.ToValue()));
    }
    return out;
}

Value TDocument::NormalizarCapas(const Value& v) {
    Value out = Value::NewHash();
    Hash& layers = out.AsHash();
    ForEachLayerEntry(v, [&](const Hash& entry, std::string_view key) {
        Value record = NormalizeLayer(entry, key);
        const int64_t id = record.AsHash().Get("nId").Int();
        // The key comes from the normalised id, not the entry's key, so a map entry under "7" with
        // nId 2 is stored under "2".
        layers.Set(LayerKey(id), std::move(record));
    });
    // The result always has layer 0, added from DefaultLayer when no entry has id 0.
    if (!layers.Has("0")) layers.Set("0", DefaultLayer());
    return out;
}

std::string TDocument::CurrentTimestamp() {
    constexpr int64_t kMillisPerDay = 86400000;
    const int64_t millis = Now().Millis();
    // Day and time come from the milliseconds by integer division: millis 90061000 give day 1 and
    // second 3661, written as the date then "T01:01:01".
    const int64_t secondOfDay = (millis % kMillisPerDay) / 1000;
    auto two = [](int64_t n) { return PadLeft(std::to_string(n), 2, '0'); };
    return DateToText(Value::Date(millis / kMillisPerDay)) + "T" + two(secondOfDay / 3600) + ":" +
           two(secondOfDay / 60 % 60) + ":" + two(secondOfDay % 60);
}

// ---- Value conversions ----

int64_t TDocument::ValueInt(const Value& v) {
    return IntegerValue(ValueNumber(v));
}

bool TDocument::IsHexColor(const Value& v) {
    const std::string text = ValueString(v);
    // Exactly '#' then six hex digits of either case: "#0a0B0c" passes; "#abc" and "0a0b0c0" fail.
    if (text.size() != 7 || text[0] != '#') return false;
    for (char c : std::string_view(text).substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace tarnik
