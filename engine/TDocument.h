// TDocument: the in-memory model of a native template. It holds the document-level settings
// (format version, identification, kind, paper format, orientation, size and height mode, design
// height, bottom margin of continuous documents, grid flag), the user-variable and accumulator
// definitions, import metadata, the label layout, the layers and the template objects in z-order.
// It loads itself from the template's document-level hash, normalising every value so the engines
// can rely on its type and range, and saves itself back to the same shape.
//
// Exports TDocument and DefaultLabelLayout (the label layout record with every default).
//
// Representation:
// - Texts are std::string, logicals bool; numbers stay Values, so a width given as 210 saves as 210
//   and one given as 215.9 keeps its display decimals. Variable definitions, metadata, the label
//   layout and the layers are hashes built afresh by Load: nothing in them is shared with the hash
//   the document was loaded from.
// - aObjects is an array of template objects (TObjectBase subclasses) that the document owns; each
//   object links back to the document through its non-owning oParent, so a document and its
//   objects free each other once the document is dropped. End (and the destructor) end every
//   object first, which clears its link.
// - The object factory is one constant table keyed by the template's "cType".
// - Layers are keyed by the decimal text of their id; layer 0 always exists.
//
// Lengths are millimetres.
//
// Failure channel: values only. Loading never fails: a missing or malformed value takes its
// default or normalised value, unknown object types and elements that are not hashes are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"
#include "engine/TObjectBase.h"

namespace tarnik {

// {"nLabelWidth": 70.0, "nLabelHeight": 37.0, "nColumns": 3, "nRows": 8, "nMarginLeft": 0.0,
//  "nMarginTop": 0.0, "nGapHorizontal": 0.0, "nGapVertical": 0.0, "cFlow": "row",
//  "cLabelFormat": "manual", "nPrintOffsetX": 0.0, "nPrintOffsetY": 0.0}, a new hash each call.
Value DefaultLabelLayout();

class TDocument : public Object {
public:
    // ---- Settings, in template order ----
    std::string cFormatVersion;
    std::string cTemplateId;
    std::string cTemplateName;
    std::string cDocumentKind;      // "report" or "label"
    std::string cPaperFormat;       // "a4", "a5", "letter", "ticket-80", "ticket-58", "custom", ...
    std::string cPaperOrientation;  // "portrait" or "landscape"
    std::string tModifiedAt;        // YYYYMMDDTHH:MM:SS
    std::string cFileName;
    std::string cCurrentFileName;
    bool lDirty = false;
    bool lSaving = false;
    std::string tLastSavedAt;
    Value nPaperWidth;
    Value nPaperHeight;
    std::string cPaperHeightMode;   // "fixed" or "content"
    Value nDesignHeight;            // at least 1.0
    Value nContinuousBottomMargin;  // at least 0.0
    Value nZoom;                    // designer state; neither loaded nor saved
    bool lFitPage = true;           // designer state; neither loaded nor saved
    bool lShowGrid = true;
    Value hUserVars;        // name -> {"tipo", "formula"}
    Value hAcumVars;        // name -> {"tipo", "formula"}
    Value hImportMetadata;  // carried unchanged
    Value hLabelLayout;     // the label layout record
    Value hLayers;          // layer id text -> {"nId", "cName", "cCondition", "lDesignerVisible", "cColor"}
    Value aObjects;         // the template objects, in z-order

    // ---- Lifecycle ----
    // A new document with every setting at its initial value (the parent is ignored).
    static Ref<TDocument> New(const Value& parent = Value());
    // Ends the objects held, then sets every variable to its initial value: tModifiedAt the
    // current time, the label layout its defaults, no layers, no objects.
    TDocument& Init(const Value& parent = Value());
    TDocument& Create() { return *this; }
    // Ends every object and drops them (aObjects becomes a new empty array); the settings stay.
    void End() override;
    ~TDocument() override;

    // ---- Template ----
    // Ends the objects held, then reads the document-level hash: every key optional, each value
    // normalised; a value that is not a hash counts as an empty hash. Objects are built through
    // the factory in array order and numbered in z-order.
    TDocument& Load(const Value& hash);
    // A new hash: "cType" "TDocument", the settings in template order, "aObjects" last holding each
    // object's Save in order.
    Value Save();
    Value ToJSON() { return Save(); }
    TDocument& FromJSON(const Value& hash) { return Load(hash); }
    TDocument& MarkDirty();
    // A non-empty text becomes the file name; then clean, not saving, saved now.
    TDocument& MarkSaved(const Value& fileName);

    // ---- Queries ----
    bool IsLabelDocument() const { return cDocumentKind == "label"; }
    bool IsReportDocument() const { return cDocumentKind == "report"; }
    bool IsContinuousDocument() const { return cPaperHeightMode == "content"; }
    bool IsListDocument() const { return false; }
    std::string GetDefaultExtension() const { return ".lbl"; }

    // ---- Layers ----
    // The record of the layer whose id is the integer of the value, normalised afresh from
    // hLayers; layer 0 when there is no such layer.
    Value GetLayer(const Value& layerId) const;
    // The layer's condition text ("" when none).
    std::string GetLayerCondition(const Value& layerId) const;
    // Whether the layer is shown in design-mode runs.
    bool IsLayerVisibleInDesign(const Value& layerId) const;

    // ---- Objects ----
    // A new object of the class the type name selects (exact, case-sensitive), with this document
    // as parent; null for an unknown or empty type name.
    Ref<TObjectBase> CreateObjectByType(const Value& type);
    // The object of the hash's "cType", loaded from the hash and created; null for an unknown type.
    Ref<TObjectBase> CreateObjectFromData(const Value& hash);
    // Appends the object CreateObjectFromData builds from the hash to aObjects, numbered with its
    // position there as NormalizeZIndex numbers it; false (nothing appended) for an unknown type.
    bool AddObjectFromData(const Value& hash);
    // Sets each object's nZIndex to its 1-based position in aObjects.
    TDocument& NormalizeZIndex();

    // ---- Normalisations (used by Load; stateless) ----
    // Trimmed and lower-cased; "report" and "label" stay, anything else is "report".
    static std::string NormalizarDocumentKind(const Value& v);
    // Trimmed and lower-cased; "" becomes "custom", any other text stays.
    static std::string NormalizarPaperFormat(const Value& v);
    // Trimmed and lower-cased "landscape" stays, anything else is "portrait".
    static std::string NormalizarPaperOrientation(const Value& v);
    // Trimmed and lower-cased "content" stays, anything else is "fixed".
    static std::string NormalizarPaperHeightMode(const Value& v);
    // The id of the first known paper size matching within 0.01 mm in either orientation, else
    // "custom".
    static std::string InferirPaperFormat(const Value& width, const Value& height);
    // "landscape" when the width is strictly greater than the height, else "portrait".
    static std::string InferirPaperOrientation(const Value& width, const Value& height);
    // A new hash: trimmed name -> {"tipo" (default "texto"), "formula" (default "")}; blank names
    // are dropped, a later repeat of a name replaces the earlier record.
    static Value NormalizarDefinicionesVariables(const Value& v);
    // A new label layout record: each key from the value or its default, converted and bounded.
    static Value NormalizarLabelLayout(const Value& v);
    // A new hash of layer records keyed by id text, from a hash keyed by id or an array in id
    // order; layer 0 appended last when missing.
    static Value NormalizarCapas(const Value& v);
    // The current date and time as YYYYMMDDTHH:MM:SS.
    static std::string CurrentTimestamp();

    // ---- Value conversions ----
    static int64_t ValueInt(const Value& v);  // the integer part of ValueNumber, toward zero
    // Exactly "#" and six hexadecimal digits (the text is not trimmed).
    static bool IsHexColor(const Value& v);

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TDocument"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TDocument() = default;
    // Ends every object held and gives aObjects a new empty array.
    void EndObjects();
    // Reads the scalar settings of the template hash, in template order.
    void LoadSettings(const Hash& h);
    void LoadObjects(const Value& objects);
    // The object of a type name (exact, case-sensitive) with this document as parent; null when unknown.
    Ref<TObjectBase> CreateObjectOfType(std::string_view type);
    // The hLayers entry a layer id reads from (that layer's, else layer 0's), or null when neither
    // is defined; `key` receives the entry's key.
    const Hash* LayerEntry(const Value& layerId, std::string& key) const;
};

}  // namespace tarnik
