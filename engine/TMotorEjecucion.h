// TMotorEjecucion: the execution engine. One Ejecutar turns the template's objects, evaluated in
// the run's execution context, into a renderable document. Exports TMotorEjecucion.
//
// Report executions compose every object in document order through the composition engine, close
// up the text-flow groups (RecolocarFlujoTexto) and hand the records to the pagination engine's
// Paginar, timing each phase into the performance diagnostics and adding up the timings that
// objects such as tables report. Label executions compose the objects once per detail record and
// place each record's output in the next label slot of a sheet, starting at the first label the
// run options name ("nEtiquetaInicial"); a progress callback may cancel them between labels. Their
// document spools its sheets as the page loop's does (TDocumentoRenderizable::kAutoSpoolObjects,
// kSpoolFromRecords).
//
// Collaborators are any objects and are called by name: the template loader ("IsLabelDocument",
// "GetPagina", "GetObjetos", "GetLabelLayout"), the data connector ("GetRegistrosDetalle"), the
// composition engine ("Componer"), the pagination engine ("Paginar", "DividirObjetos",
// "SetIgnorarSaltosPagina") and the execution context ("GetOpciones", "TieneProgreso",
// "InformarRegistroExaminado", "InformarPaginaGenerada", "SetEstadoPagina", "PushRegistroDetalle",
// "PopRegistroDetalle", "AddAviso"). The loader's queries, the connector's records and the context's
// "GetOpciones", "TieneProgreso" and "AddAviso" are optional and take their defaults when missing
// (no label document, an empty page description, no objects, no records, no options, no progress,
// no warning). The engine holds its collaborators without owning them: End drops them unended.
//
// Records keep the order the objects produced them in; nothing is sorted by z-order. Lengths are
// millimetres.
//
// Failure channel: values only, except that a required operation missing from its collaborator
// (composing, paginating, page state and record stack in label runs) is a fault of the caller's
// wiring and raises RuntimeError (UnknownMethod). A composed result outside the object contract is
// dropped with a warning; a cancelled label run ends its partial document and gives null.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/value.h"
#include "engine/TDocumentoRenderizable.h"

namespace tarnik {

class TMotorEjecucion : public Object {
public:
    // ---- Instance variables (all public), in order ----
    Value oPlantilla;          // template loader
    Value oConectorDatos;      // data connector
    Value oComposicion;        // composition engine
    Value oPaginacion;         // pagination engine
    Value oContextoEjecucion;  // execution context
    // "nSetupMs" "nCompositionMs" "nReflowMs" "nPaginationMs", the table totals "nTableSetupMs"
    // "nTableRecordLoopMs" "nTableFinishMs" "nTablePartitionMs" "nTableRenderLinesMs"
    // "nTableCellContentMs" "nTableAccumulateMs" (all 0.0) and "nTableRecordsExamined" (0).
    Value hPerformanceDiagnostics;
    // The millisecond clock the timings read (monotonic, with fractions); a test may replace it.
    std::function<double()> millisecondClock;

    static Ref<TMotorEjecucion> New(const Value& plantilla = Value(), const Value& conector = Value(),
                                    const Value& composicion = Value(), const Value& paginacion = Value(),
                                    const Value& contexto = Value());
    // Stores the five collaborators and resets the diagnostics.
    TMotorEjecucion& Init(const Value& plantilla, const Value& conector, const Value& composicion,
                          const Value& paginacion, const Value& contexto);
    TMotorEjecucion& Create() { return *this; }
    TMotorEjecucion& SetPlantilla(const Value& o);
    TMotorEjecucion& SetConectorDatos(const Value& o);
    TMotorEjecucion& SetComposicion(const Value& o);
    TMotorEjecucion& SetPaginacion(const Value& o);
    TMotorEjecucion& SetContextoEjecucion(const Value& o);

    // Runs the template once: a label execution when the loader says it is a label document, a
    // report execution otherwise. The new document belongs to the caller, who ends it; null when
    // a label run is cancelled or the pagination engine gives no document.
    Ref<TDocumentoRenderizable> Ejecutar();
    // A copy of the diagnostics of the last execution.
    Value GetPerformanceDiagnostics() const;

    // Drops the five collaborators (without ending them) and empties the diagnostics.
    void End() override;

    // ---- Steps, public for their tests ----
    // The label execution (see Ejecutar); null when cancelled.
    Ref<TDocumentoRenderizable> EjecutarEtiquetas();
    // Composes the object and appends what it gave to the list: a record, or the records of a list
    // in their order. A result outside the object contract is dropped with a warning.
    void AgregarRenderizableCompuesto(Array& list, const Value& object);
    // A non-empty array each element of which is a hash holding "tipo".
    static bool EsListaRenderizables(const Value& v);
    // A new list of the records in which the members of each text-flow group ("grupoFlujoTexto")
    // close the gaps that suppressed empty paragraphs and dropped empty texts leave, along the flow
    // direction of their rotation. Records outside a group are the given ones (each composition
    // builds its records afresh, so nothing else holds them); a member is a new record with its own
    // keys copied and its nested values shared, so the given records never change.
    static Value RecolocarFlujoTexto(const Value& records);
    // The loader's detail records (read on demand when it offers that: a TRegistrosDetalle) when
    // there are any, else a list of one empty record.
    Value RegistrosEtiquetas();
    // The label layout with the document's rules and defaults.
    static Value NormalizarLabelLayout(const Value& layout);
    struct Posicion {
        Value x;
        Value y;
    };
    // The top-left corner of a slot (0-based within its sheet) under the layout's flow.
    static Posicion PosicionEtiqueta(const Value& layout, int64_t slot);
    // The first label (1-based) the context's option "nEtiquetaInicial" names, within 1..slots.
    int64_t EtiquetaInicial(int64_t slots);
    // Shifts a record by the label's corner and tags it with "debugEtiqueta"; changes the hash in
    // place and leaves anything else alone.
    static void DesplazarRenderizableEtiqueta(const Value& record, const Posicion& offset, int64_t nRegistro,
                                              int64_t nSlot);

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TMotorEjecucion"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TMotorEjecucion() = default;

    Ref<TDocumentoRenderizable> EjecutarInforme(double start);
    // The records of every object of the list composed in order; on reports, the objects' timings
    // are added to the table totals.
    Value ComponerObjetos(const Value& objects, bool addTableTimings);
    void AddTableTimings(const Value& object);
    void ResetDiagnostics();
    void SetElapsed(std::string_view key, double since);
    // Whether the context's progress method (InformarRegistroExaminado, InformarPaginaGenerada)
    // answers false for n.
    bool ProgressCancels(std::string_view method, int64_t n);
};

}  // namespace tarnik
