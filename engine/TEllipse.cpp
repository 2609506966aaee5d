// TEllipse: defaults and the ellipse record.
#include "engine/TEllipse.h"

#include "engine/TRectangle.h"

namespace tarnik {

namespace {

// An ellipse is drawn fully rounded whatever its template says.
constexpr int kEllipseRounding = 50;

// The names this class adds to the method table it inherits; only "New" is listed.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
};
static_assert(DistinctNames(kOwnMethods));

}  // namespace

// Pairs the class's own names with TObjectBase's table as its base table.
constinit const MethodTable TEllipse::kMethods{kOwnMethods, &TObjectBase::kMethods};

Ref<TEllipse> TEllipse::New(const Value& parent) {
    Ref<TEllipse> ellipse(new TEllipse());
    ellipse->Init(parent);
    return ellipse;
}

TEllipse& TEllipse::Init(const Value& parent) {
    TObjectBase::Init(parent);
    cName = Value("Elipse");
    cType = Value("TEllipse");
    nLeft = Value(20);
    nTop = Value(20);
    nWidth = Value(50);
    nHeight = Value(30);
    nBorderWidth = Value::Double(0.1, 1);
    nRounded = Value(kEllipseRounding);
    return *this;
}

Value TEllipse::GenerarRenderizable(const Value& context) {
    // An object that is not visible in this run yields nil instead of a record.
    if (!EsVisibleEnEjecucion(context)) return Value();
    Value record = NewRecord("elipse");
    Hash& h = record.AsHash();
    SetCommonRecordKeys(h, context, kShapeRecordKeys);
    // Set after the shared keys, so the record carries the fixed 50 whatever nRounded holds.
    h.Set("redondeo", Value(kEllipseRounding));
    return record;
}

}  // namespace tarnik
