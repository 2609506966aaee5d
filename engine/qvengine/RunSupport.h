// What the run units of TQVEngine share (qvengine/Run.cpp and qvengine/PageCount.cpp): the set of
// objects one execution needs, created together and ended together, and the small option and
// record helpers both build on.
//
// Failure channel: none; nothing here fails.
#pragma once

#include <cstdint>

#include "core/value.h"
#include "core/value_ops.h"
#include "engine/TConectorDatosReg.h"
#include "engine/TContextoEjecucion.h"
#include "engine/TEvaluadorFormulas.h"
#include "engine/TMotorComposicion.h"
#include "engine/TMotorEjecucion.h"
#include "engine/TMotorPaginacion.h"
#include "engine/TQVEngine.h"
#include "engine/TRegistrosDetalle.h"

namespace tarnik {

// Connector (loaded with the engine's variables and the given records), evaluator and context
// (with the given options), and, when asked for, the composition, pagination and execution
// engines over the template. The destructor ends them: execution engine, context, pagination,
// composition, evaluator, connector.
struct TQVEngine::RunKit {
    Ref<TConectorDatosReg> connector;
    Ref<TEvaluadorFormulas> evaluator;
    Ref<TMotorComposicion> composition;
    Ref<TMotorPaginacion> pagination;
    Ref<TContextoEjecucion> context;
    Ref<TMotorEjecucion> engine;

    RunKit(TQVEngine& owner, const Value& plantilla, const Value& records, const Value& options, bool withEngines)
        : connector(owner.CrearConector(records)), evaluator(TEvaluadorFormulas::New()) {
        evaluator->Create();
        context = TContextoEjecucion::New(Value(connector), Value(evaluator), options);
        context->Create();
        if (!withEngines) return;
        composition = TMotorComposicion::New();
        composition->Create();
        pagination = TMotorPaginacion::New();
        pagination->Create();
        engine = TMotorEjecucion::New(plantilla, Value(connector), Value(composition), Value(pagination),
                                      Value(context));
    }
    RunKit(const RunKit&) = delete;
    RunKit& operator=(const RunKit&) = delete;
    ~RunKit() {
        if (engine) engine->End();
        context->End();
        if (pagination) pagination->End();
        if (composition) composition->End();
        evaluator->End();
        connector->End();
    }
};

namespace qvengine {

// Sets the options through which the page-runs of a run see the keyed detail records: the list
// (shared, usually a TRegistrosDetalle), its length, and global mode (a position in the list is
// the record's position in the run).
inline void SetRunRecords(Hash& options, const Value& records) {
    options.Set("nTotalRegistrosRuntime", Value(DetailRecordCount(records)));
    options.Set("aRegistrosDetalleRuntime", records);
    options.Set("lRegistrosDetalleGlobalRuntime", Value(true));
}

// The options of one page-run over the options built once for its loop: the run's first record,
// the totals and table continuations carried into it, and the page number it starts at.
inline Value PageRunOptions(const Value& loopOptions, int64_t base, const Value& totals, const Value& continuations,
                            int64_t firstPage) {
    Value options = ShallowCopy(loopOptions);
    Hash& o = options.AsHash();
    o.Set("nRegistroBase", Value(base));
    o.Set("hAcumuladoresIniciales", totals);
    o.Set("hContinuacionesTabla", continuations);
    o.Set("lOmitirResetInicialAcumuladores", Value(!totals.AsHash().Empty()));
    o.Set("nPaginaActualRuntime", Value(firstPage));
    return options;
}

// The row at the 0-based position as a list of one; an empty list past the end.
inline Value OneRecord(const TFilasDetalle& rows, int64_t position) {
    Value list = Value::NewArray();
    if (position >= 0 && position < rows.Len()) list.AsArray().Append(rows.Row(position));
    return list;
}

inline void EndIfObject(const Value& v) {
    if (v.IsObject()) v.AsObject()->End();
}

}  // namespace qvengine

}  // namespace tarnik
