// TRectangle: defaults and the rectangle record.
#include "engine/TRectangle.h"

namespace tarnik {

namespace {

constexpr std::string_view kName = "Rect\xC3\xA1ngulo";
constexpr std::string_view kType = "TRectangle";

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

constinit const MethodTable TRectangle::kMethods{kOwnMethods, &TObjectBase::kMethods};

Ref<TRectangle> TRectangle::New(const Value& parent) {
    Ref<TRectangle> rectangle(new TRectangle());
    rectangle->Init(parent);
    return rectangle;
}

TRectangle& TRectangle::Init(const Value& parent) {
    TObjectBase::Init(parent);
    // The object gets its name and type as shared text.
    cName = SharedText<kName>();
    cType = SharedText<kType>();
    return *this;
}

Value TRectangle::GenerarRenderizable(const Value& context) {
    // An object that does not take part in the run gives nil and no record.
    if (!EsVisibleEnEjecucion(context)) return Value();
    return ShapeRecord(context, "rectangulo");
}

// Takes the record type so a subclass can emit the same keys under its own "tipo".
Value TRectangle::ShapeRecord(const Value& context, std::string_view tipo) {
    Value record = NewRecord(tipo);
    // The keys are evaluated with the run's context in kShapeRecordKeys order.
    SetCommonRecordKeys(record.AsHash(), context, kShapeRecordKeys);
    return record;
}

}  // namespace tarnik
