// TPlantilla: the template loader. It turns a template, given as a file path or as decoded data,
// into the raw decoded data (walked by the engine's analysis of formulas and the run's checks) and
// a TDocument built from it, through which a run reads the page, the objects and the label layout.
// The older page/objects layout is converted to the native document layout before the document is
// built; the raw data keeps the layout as decoded.
//
// Exports TPlantilla.
//
// The older layout is a hash with "nombre", "pagina" ({"ancho", "alto"}) and "objetos" (objects
// with "id", "nombre", "tipo", "x", "y", "ancho", "alto", "valor", "condicion"). A hash is in the
// native layout when it has an array under "aObjects"; otherwise it is converted only when it has
// "pagina" or "objetos", so a native template without objects keeps its settings.
//
// hPlantilla is never written to: GetData() hands it out shared, and the document reads it only.
//
// Lengths are millimetres.
//
// Failure channel: values only. A missing, empty or non-JSON file, or data that is not a hash, gives
// empty data and a document with every default and no objects.
#pragma once

#include <string>

#include "core/value.h"
#include "engine/TDocument.h"

namespace tarnik {

class TPlantilla : public Object {
public:
    Value hPlantilla;            // the template data exactly as decoded
    Ref<TDocument> oDocumento;   // the document built by Create
    std::string cRuta;           // the template file; "" when the data was given directly

    // New(cRuta): a loader for the file (a non-string path counts as "").
    static Ref<TPlantilla> New(const Value& cRuta = Value());
    // The path when it is a string, else ""; empty data; no document.
    TPlantilla& Init(const Value& cRuta = Value());
    // Reads the file when a path is set (replacing data set before), then builds a new document
    // from the data, converted from the older layout where needed. A document built before is
    // ended first.
    TPlantilla& Create();
    // Ends the document, then empty data, no document, no path.
    void End() override;

    TPlantilla& SetRuta(const Value& c);
    // The data when it is a hash, else a new empty hash. Nothing is built until Create.
    TPlantilla& SetData(const Value& h);

    // {"ancho", "alto", "modoAlto", "altoDiseno", "margenInferiorContinuo", "unidad" "mm"} from the
    // document, or the document defaults without one.
    Value GetPagina() const;
    // The document's objects, or an empty array.
    Value GetObjetos() const;
    // The document's user-variable definitions, or an empty hash.
    Value GetUserVars() const;
    // The document's accumulator definitions, or an empty hash.
    Value GetAcumVars() const;
    bool IsLabelDocument() const;
    // The document's label layout, or the default layout.
    Value GetLabelLayout() const;
    // hPlantilla itself (shared, not a copy).
    Value GetData() const { return hPlantilla; }
    // oDocumento (null before Create and after End).
    Ref<TDocument> GetDocumento() const { return oDocumento; }

    // ---- Loading steps (used by Create; stateless) ----
    // The decoded hash of the file's JSON part (text after the first value is ignored); an empty
    // hash for "", a missing or unreadable file, blank content or anything but a hash.
    static Value CargarJson(const Value& cRuta);
    // The native form of template data: data with an "aObjects" array, and any other hash without
    // "pagina" or "objetos", as it stands; the older layout converted into a new hash; an empty hash
    // for anything but a hash.
    static Value NormalizarDocumento(const Value& h);

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TPlantilla"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TPlantilla() = default;
    void EndDocument();
};

}  // namespace tarnik
