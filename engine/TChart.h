// TChart: the template's chart object (cType "TChart"). It turns the run's detail records into
// chart data and leaves the drawing to the consumer: either a list of points (a label and a value
// per record) or a crosstab (values summed by row key and column key, with labels and styles). Its
// chart settings hash travels to the record unchanged; the keys it reads are listed below, any
// other key is the consumer's.
//
// Settings keys read (all optional):
//   points:   "cCategoryFormula" (label; default the empty text), "cValueFormula" (default "0")
//   crosstab: "aDefinitions", an array of definitions (else the settings hash is the only one);
//             a definition holds "nRowLevel", "nColumnLevel" (above 0: a summary row or column of
//             that level), "lShowRowSummary", "lShowColumnSummary" (false skips a summary
//             definition), "cRowFormula", "cColumnFormula" (keys; default the empty text),
//             "cCellFormula" (the value; blank skips the definition), "cRowLabelFormula",
//             "cColumnLabelFormula" (labels; blank gives ""), "hRowStyle", "hColumnStyle",
//             "hCellStyle" (styles passed through; an empty hash when not a hash).
//
// Records: the chart sees what a table sees, the run's whole detail list (the run option
// "aRegistrosDetalleRuntime", keyed group "." field with plain values), or, outside a run, the
// detail records the connector's data gives (the first "DetalleVar" group that yields records,
// typed values read as their "valor", else the first alternative record list). Each record is
// pushed into the context with its index, the record count and its neighbours while the chart's
// formulas are evaluated against it.
//
// Record keys, in order: points "puntos" (array of {"label", "value"}); crosstab "filas" (row key
// -> label), "columnas" (column key -> label), "celdas" (row key -> column key -> sum), "estilos"
// ({"filas", "columnas", "celdas"} in the same shapes); then "id", "tipo" (cChartKind), "x", "y",
// "ancho", "alto", "zIndex", "opacidad", "rotacion", "spec" (hChartSpec itself). Summary keys are
// "__summary_row_" and "__summary_col_" followed by the level, labelled "Total". Keys keep the
// order of their first appearance.
//
// Failure channel: values only. Bad settings values take their defaults; formula failures are
// the context's (it records warnings and yields its error values, read here as text or number).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/TObjectBase.h"

namespace tarnik {

class TChart : public TObjectBase {
public:
    // ---- Own fields, after the shared ones ----
    Value cChartKind;        // "crosstab" builds a crosstab, any other kind points; the record's "tipo"
    Value hChartSpec;        // the chart settings, passed through
    Value cQv12SourceJson;   // source text kept from an imported project; stored and saved only

    static Ref<TChart> New(const Value& parent = Value());
    // The shared fields, name "Grafico", kind "chart", an empty settings hash and no source text.
    TChart& Init(const Value& parent) override;
    // The shared keys; then, for a hash, the kind as text ("chart" when absent), the settings hash
    // when it is a hash (else a new empty one) and the source text ("" when absent).
    TChart& Load(const Value& hash) override;
    // The shared keys, then "cChartKind", "hChartSpec", "cQv12SourceJson".
    Value Save() override;
    // The chart's record, or nil when the object does not take part in the run.
    Value GenerarRenderizable(const Value& context) override;
    // Gives the chart a new empty settings hash (a shared one is left as it is) and forgets the parent.
    void End() override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TChart"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TChart() = default;

private:
    // The records the chart plots: the run option "aRegistrosDetalleRuntime" when it is a
    // non-empty list, else the detail records of the context's data (read as TConectorDatos reads
    // a data document), else an empty list.
    static Value DetailRecords(const Value& context);
    // Calls visit with each record pushed into the context as the current detail record (0-based
    // index, record count, the records before and after it, an empty hash at either end), popping
    // it afterwards.
    static void ForEachRecord(const Value& context, const Value& records, const std::function<void()>& visit);
    // The formula text under the key of a hash, or the fallback when the key is absent.
    static std::string FormulaOf(const Value& hash, std::string_view key, std::string_view fallback);
    // Sets "puntos" on the record.
    void BuildChart(const Value& context, const Value& records, Hash& record) const;
    // Sets "filas", "columnas", "celdas" and "estilos" on the record.
    void BuildCrosstab(const Value& context, const Value& records, Hash& record) const;
};

}  // namespace tarnik
