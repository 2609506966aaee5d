// TQVImage: the template's image object (cType "TImage"). Its source formula yields a file name,
// a data URI or the image bytes; TImageUtil turns that into a data URI, so the record never
// refers to a file. The fit mode and the aspect-ratio flag are hints for whoever draws the
// record; no image dimensions are read.
//
// Record keys, in order: "id", "tipo" ("imagen"), "x", "y", "ancho", "alto", "dataUri", "mime",
// "error" ("Imagen no disponible" when the source gave no image, else ""), "ajuste",
// "mantenerProporcion", "colorFondo", "colorBorde", "grosorBorde", "bordeSuperior",
// "bordeDerecho", "bordeInferior", "bordeIzquierdo", "redondeo", "rotacion", "opacidad",
// "sombraTamano", "sombraTransparencia", "sombraColor", "zIndex", "paddingSuperior",
// "paddingDerecho", "paddingInferior", "paddingIzquierdo".
//
// Sources resolved in the current run are kept by source type and value (names up to 1 KB, at
// most 64 of them): a run reuses its execution context across its page-runs, so an image that every
// record of a table names is read and encoded once per run. A new context starts afresh; Load and
// End forget them. An image in a table without colour formulas copies a record prototype built
// once and sets only what changes by row: placement, z order and the source's keys.
//
// Failure channel: values only. An image that cannot be found or recognised still gives its
// record, with empty "dataUri" and "mime" and the message in "error".
#pragma once

#include "engine/TObjectBase.h"

namespace tarnik {

class TQVImage : public TObjectBase {
public:
    // ---- Own fields, after the shared ones ----
    Value cSource;      // formula giving the source; "RUTA_LOGO" by default
    Value cSourceType;  // "datos": the source never names a file; "auto" by default
    Value lKeepRatio;   // keep the aspect ratio (a hint); true by default
    Value cFit;         // fit mode (a hint); "contain" by default

    static Ref<TQVImage> New(const Value& parent = Value());
    // The shared fields without borders, and the own fields' defaults.
    TQVImage& Init(const Value& parent) override;
    // The shared keys, then, when present: "cSource", "cSourceType" and "cFit" as given,
    // "lKeepRatio" read as a logical.
    TQVImage& Load(const Value& hash) override;
    // The shared keys, then "cSource", "cSourceType", "lKeepRatio", "cFit".
    Value Save() override;
    // The image's record, or nil when the object does not take part in the run. A blank source
    // is resolved as it stands; any other is evaluated as a formula first.
    Value GenerarRenderizable(const Value& context) override;

    // Forgets the resolved sources, then ends as the base.
    void End() override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TQVImage"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TQVImage() = default;

private:
    // The resolution result of the source value, from this run's memo when it is there.
    Value Resolve(const Value& context, const Value& source);
    // The record built key by key.
    Value FullRecord(const Value& context, const Value& resolved);
    // "dataUri", "mime" and "error" from the resolution result ("" for each one it lacks).
    static void SetSourceKeys(Hash& record, const Value& resolved);
    // An image in a table whose colour formulas are all blank: its record differs from row to row
    // only in the keys the table sets (placement, z order) and the source's.
    bool CanUseRecordPrototype() const;
    // Forgets what a change of the fields makes stale.
    void ClearCaches();

    WeakRef<Object> oResolvedContext;  // the context the memo belongs to
    Value hResolvedSources;            // source type, "|", source -> resolution result
    Value hRecordPrototype;            // a table cell image's record without its row's values, nil before
};

}  // namespace tarnik
