// TEllipse: the template's ellipse object (cType "TEllipse"). It has only the shared fields and
// emits one record of "tipo" "elipse" with the same keys, in the same order, as the rectangle's
// record (engine/TRectangle.h); its "redondeo" is always 50, whatever nRounded holds.
//
// Failure channel: values only (an invalid colour formula falls back with a warning).
#pragma once

#include "engine/TObjectBase.h"

namespace tarnik {

class TEllipse : public TObjectBase {
public:
    static Ref<TEllipse> New(const Value& parent = Value());
    // The shared fields with an ellipse's defaults: 20, 20, 50 x 30 mm, border 0.1, rounding 50.
    TEllipse& Init(const Value& parent) override;
    // The ellipse's record, or nil when the object does not take part in the run.
    Value GenerarRenderizable(const Value& context) override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TEllipse"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TEllipse() = default;
};

}  // namespace tarnik
