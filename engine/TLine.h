// TLine: the template's line object (cType "TLine"). It adds its orientation and line style to
// the shared fields and emits one record of "tipo" "linea": the frame, the line colour (the
// border colour evaluated as a text colour), the border width as its thickness, orientation,
// style, rotation, opacity, shadow and z-order.
//
// Record keys, in order: "id", "tipo", "x", "y", "ancho", "alto", "color", "grosor",
// "orientacion", "estilo", "rotacionOriginal", "rotacion", "opacidad", "sombraTamano",
// "sombraTransparencia", "sombraColor", "ordenOriginal", "capa", "zIndex".
//
// Failure channel: values only (an invalid colour falls back with a warning in the context).
#pragma once

#include "engine/TObjectBase.h"

namespace tarnik {

class TLine : public TObjectBase {
public:
    // ---- Own fields, after the shared ones ----
    Value cOrientation;  // "horizontal" by default; carried to the record
    Value cLineStyle;    // "solid" by default; carried to the record

    static Ref<TLine> New(const Value& parent = Value());
    // The shared fields with a line's defaults (20, 20, 50 x 1 mm, transparent background, no
    // borders), and the own fields.
    TLine& Init(const Value& parent) override;
    // The shared keys, then "cOrientation" and "cLineStyle" when present, as given.
    TLine& Load(const Value& hash) override;
    // The shared keys, then "cOrientation" and "cLineStyle".
    Value Save() override;
    // The line's record, or nil when the object does not take part in the run.
    Value GenerarRenderizable(const Value& context) override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TLine"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TLine() = default;
};

}  // namespace tarnik
