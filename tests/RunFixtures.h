// Fixtures of the run suites (TQVEngineRunTest, TQVEnginePageCountTest): a detail list object that
// consumes records the way a detail table does, and an engine built over a template with that
// list placed among its objects.
#pragma once

#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/json.h"
#include "core/number.h"
#include "core/value_ops.h"
#include "engine/TContextoEjecucion.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TObjectBase.h"
#include "engine/TPlantilla.h"
#include "engine/TQVEngine.h"
#include "engine/TRegistrosDetalle.h"

namespace tarnik::runfixtures {

// A detail list: each page-run it prints up to `capacity` records from the run's first record
// ("nRegistroBase"), `lastCapacity` on a page known to be the last, never past "nRegistroFinRuntime".
// Each row is a text record whose id carries the record's absolute position as a table row's does
// ("lista_detail_r7_0_0_text"), with the row formula evaluated; each row adds to the
// accumulators and is marked consumed. Records left over leave a continuation.
class DetailList final : public TObjectBase {
public:
    int64_t capacity = 3;
    int64_t lastCapacity = 3;
    std::string rowFormula = "LINEAS.NOMBRE";
    std::string criticalError;  // set as the context's critical composition error when not ""
    bool consumes = true;

    static Ref<DetailList> New() {
        Ref<DetailList> list(new DetailList());
        list->Init(Value());
        list->cId = Value("lista");
        return list;
    }

    Value GenerarRenderizable(const Value& contextValue) override {
        auto* context = ObjectAs<TContextoEjecucion>(contextValue);
        const Value options = context->GetOpciones();
        const Value records = HGet(options, "aRegistrosDetalleRuntime");
        if (!criticalError.empty()) context->SetErrorCriticoComposicion(Value(criticalError));
        if (!IsDetailRecordList(records)) return Value();
        const int64_t n = DetailRecordCount(records);
        const int64_t base = IntegerValue(HGet(options, "nRegistroBase", Value(0)));
        const int64_t end = std::min(n, IntegerValue(HGet(options, "nRegistroFinRuntime", Value(n))));
        const bool last = HGet(options, "lTotalPaginasConocido").ToLogical() &&
                          context->nPaginaActual == context->nTotalPaginas;
        const int64_t stop = std::min(end, base + (last ? lastCapacity : capacity));
        Value rows = Value::NewArray();
        for (int64_t i = base; i < stop; ++i) {
            const Value empty = Value::NewHash();
            context->PushRegistroDetalle(DetailRecordAt(records, i), Value(i), Value(n),
                                         i > 0 ? DetailRecordAt(records, i - 1) : empty,
                                         i + 1 < n ? DetailRecordAt(records, i + 1) : empty);
            context->AcumularDetalle();
            Value row = Value::NewHash();
            Hash& h = row.AsHash();
            h.Set("id", Value("lista_detail_r" + std::to_string(i) + "_0_0_text"));
            h.Set("tipo", Value("texto"));
            h.Set("x", Value(10));
            h.Set("y", Value(20 + 5 * (i - base)));
            h.Set("texto", Value(ValorAString(context->EvaluarFormula(Value(rowFormula)))));
            h.Set("formula", Value(rowFormula));
            rows.AsArray().Append(std::move(row));
            if (consumes) context->MarcarRegistroDetalleConsumido(Value(i));
            context->PopRegistroDetalle();
        }
        if (stop < n && consumes)
            context->SetContinuacionTabla(cId, Value(stop), Value(0));
        else
            context->ClearContinuacionTabla(cId);
        return rows.AsArray().Empty() ? Value() : rows;
    }
    std::string_view ClassName() const override { return "DetailList"; }

private:
    DetailList() = default;
};

// A template loaded from JSON with the list inserted among its objects at the 0-based position.
inline Ref<TPlantilla> TemplateWithList(std::string_view json, const Ref<DetailList>& list, size_t position) {
    Ref<TPlantilla> loader = TPlantilla::New();
    loader->SetData(JsonDecode(json));
    loader->Create();
    auto& objects = loader->GetObjetos().AsArray().Items();
    objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(std::min(position, objects.size())), Value(list));
    return loader;
}

// An engine with the template opened, the customer variable sent and `records` detail lines
// LINEAS.NOMBRE "R1".. with LINEAS.IMPORTE 1..; the list, when given, placed in its template.
inline Ref<TQVEngine> EngineWith(std::string_view json, int records, const Ref<DetailList>& list = {},
                                 size_t position = 0) {
    Ref<TQVEngine> engine = TQVEngine::New();
    engine->SetEncodingUTF8();
    engine->SetPlantillaContent(Value(json));
    engine->OpenJob();
    Value vars = Value::NewHash();
    vars.AsHash().Set("CLIENTE", Value("ACME"));
    engine->SendDataVar(Value("DATOS"), vars);
    for (int i = 1; i <= records; ++i) {
        Value line = Value::NewHash();
        line.AsHash().Set("NOMBRE", Value("R" + std::to_string(i)));
        line.AsHash().Set("IMPORTE", Value(i));
        engine->SendDetalle(Value("LINEAS"), line);
    }
    if (list) {
        if (engine->oPlantillaRuntime.IsObject()) engine->oPlantillaRuntime.AsObject()->End();
        engine->oPlantillaRuntime = Value(TemplateWithList(json, list, position));
    }
    return engine;
}

// "id=texto" of every record of page n, separated by " | ".
inline std::string PageTexts(const Value& document, int64_t n) {
    std::string out;
    const Value page = ObjectAs<TDocumentoRenderizable>(document)->GetPagina(Value(n));
    for (const Value& record : HGet(page, "objetos").AsArray()) {
        if (!out.empty()) out += " | ";
        out += ValueString(HGet(record, "id")) + "=" + ValueString(HGet(record, "texto"));
    }
    return out;
}

inline int64_t PageCount(const Value& document) {
    return ObjectAs<TDocumentoRenderizable>(document)->TotalPaginas();
}

}  // namespace tarnik::runfixtures
