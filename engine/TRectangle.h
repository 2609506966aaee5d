// TRectangle: the template's rectangle object (cType "TRectangle"), and the base of the table.
// It has only the shared fields and emits one record of "tipo" "rectangulo" with the frame and
// every style key of a filled shape: border, background, fill, rounding, rotation, opacity,
// shadow and z-order. Colours are evaluated as plain colours (a formula's valid result, else the
// configured colour unchanged).
//
// Exports kShapeRecordKeys, the style keys of a filled shape in record order after "id", "tipo",
// "x", "y", "ancho", "alto", shared with the ellipse:
//   "colorBorde", "grosorBorde", "bordeSuperior", "bordeDerecho", "bordeInferior",
//   "bordeIzquierdo", "colorFondo", "estiloRelleno", "patronRelleno", "colorRelleno2",
//   "colorRelleno3", "opacidadRelleno", "factorGradienteRelleno", "redondeo",
//   "rotacionOriginal", "rotacion", "opacidad", "sombraTamano", "sombraTransparencia",
//   "sombraColor", "ordenOriginal", "capa", "zIndex".
//
// Failure channel: values only (an invalid colour formula falls back with a warning).
#pragma once

#include "engine/TObjectBase.h"

namespace tarnik {

inline constexpr auto kShapeRecordKeys = CommonRecordKeys(
    {"colorBorde", "grosorBorde", "bordeSuperior", "bordeDerecho", "bordeInferior", "bordeIzquierdo", "colorFondo",
     "estiloRelleno", "patronRelleno", "colorRelleno2", "colorRelleno3", "opacidadRelleno", "factorGradienteRelleno",
     "redondeo", "rotacionOriginal", "rotacion", "opacidad", "sombraTamano", "sombraTransparencia", "sombraColor",
     "ordenOriginal", "capa", "zIndex"});

class TRectangle : public TObjectBase {
public:
    static Ref<TRectangle> New(const Value& parent = Value());
    // The shared fields with their defaults, named "Rectángulo" of type "TRectangle".
    TRectangle& Init(const Value& parent) override;
    // The rectangle's record, or nil when the object does not take part in the run.
    Value GenerarRenderizable(const Value& context) override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TRectangle"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TRectangle() = default;

    // A filled shape's record of the given type: the frame and kShapeRecordKeys.
    Value ShapeRecord(const Value& context, std::string_view tipo);
};

}  // namespace tarnik
