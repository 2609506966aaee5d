// TChart: defaults, load and save, the detail records a chart reads, and the points and crosstab
// built by evaluating the chart settings' formulas against each record.
#include "engine/TChart.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "engine/TConectorDatos.h"
#include "engine/TRegistrosDetalle.h"

namespace tarnik {

namespace {

// The cType that Init gives every chart.
constexpr std::string_view kType = "TChart";
constexpr std::string_view kDefaultKind = "chart";
// Compared exactly with the text of cChartKind, so only this spelling, in this case, builds a
// crosstab; any other kind builds points.
constexpr std::string_view kCrosstabKind = "crosstab";
// A formula whose value is the empty text.
constexpr std::string_view kEmptyTextFormula = "\"\"";
// A summary key is the prefix followed by the level: a definition with nRowLevel 2 puts every
// record under the row key "__summary_row_2".
constexpr std::string_view kRowSummaryPrefix = "__summary_row_";
constexpr std::string_view kColumnSummaryPrefix = "__summary_col_";
constexpr std::string_view kSummaryLabel = "Total";

// Only "New" is listed here; the other methods are found through the TObjectBase table that
// kMethods chains to below.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
};
static_assert(DistinctNames(kOwnMethods));

// The value under the key when it is a hash, else a new empty hash.
Value StyleOf(const Value& hash, std::string_view key) {
    Value v = HGet(hash, key);
    return v.IsHash() ? v : Value::NewHash();
}

// The hash under the key of a hash, created (appended) when missing.
Hash& Child(Hash& parent, std::string_view key) {
    // An existing value under the key that is not a hash is replaced by a new empty hash, so the
    // caller always gets a hash to write into.
    if (Value* v = parent.Find(key); v && v->IsHash()) return v->AsHash();
    parent.Set(key, Value::NewHash());
    return parent.Find(key)->AsHash();
}

}  // namespace

constinit const MethodTable TChart::kMethods{kOwnMethods, &TObjectBase::kMethods};

Ref<TChart> TChart::New(const Value& parent) {
    Ref<TChart> chart(new TChart());
    chart->Init(parent);
    return chart;
}

TChart& TChart::Init(const Value& parent) {
    // The shared fields are set first, so the chart's own defaults are applied after them.
    TObjectBase::Init(parent);
    cName = Value("Grafico");
    cType = Value(kType);
    cChartKind = Value(kDefaultKind);
    hChartSpec = Value::NewHash();
    cQv12SourceJson = Value("");
    return *this;
}

TChart& TChart::Load(const Value& hash) {
    // The base load runs even for a non-hash argument; in that case the chart's own fields keep
    // the values they already had.
    TObjectBase::Load(hash);
    if (!hash.IsHash()) return *this;
    const Hash& h = hash.AsHash();
    const Value* kind = h.Find("cChartKind");
    // A present key of any type is turned to text; only an absent key gives the default kind.
    cChartKind = Value(kind ? ValorAString(*kind) : std::string(kDefaultKind));
    const Value* spec = h.Find("hChartSpec");
    hChartSpec = spec && spec->IsHash() ? *spec : Value::NewHash();
    const Value* source = h.Find("cQv12SourceJson");
    cQv12SourceJson = Value(source ? ValorAString(*source) : std::string());
    return *this;
}

Value TChart::Save() {
    Value saved = TObjectBase::Save();
    Hash& h = saved.AsHash();
    h.Set("cChartKind", cChartKind);
    h.Set("hChartSpec", hChartSpec);
    h.Set("cQv12SourceJson", cQv12SourceJson);
    return saved;
}

Value TChart::GenerarRenderizable(const Value& context) {
    // An object that does not take part in the run gives nil, and its records are never read or
    // evaluated.
    if (!EsVisibleEnEjecucion(context)) return Value();
    const Value records = DetailRecords(context);
    Value out = Value::NewHash();
    Hash& record = out.AsHash();
    if (ValorAString(cChartKind) == kCrosstabKind)
        BuildCrosstab(context, records, record);
    else
        BuildChart(context, records, record);

    // Setting "id" before "tipo" and the frame keys after it, with "spec" last, gives the key
    // order documented for the record: content keys, "id", "tipo", frame keys, "spec".
    static constexpr auto kIdKey = CommonRecordKeys({"id"});
    static constexpr auto kFrameKeys = CommonRecordKeys({"x", "y", "ancho", "alto", "zIndex", "opacidad", "rotacion"});
    SetCommonRecordKeys(record, context, kIdKey);
    record.Set("tipo", Value(ValorAString(cChartKind)));
    SetCommonRecordKeys(record, context, kFrameKeys);
    record.Set("spec", hChartSpec);
    return out;
}

void TChart::End() {
    // A new hash is assigned rather than the current one being emptied, so a hash shared with
    // another value stays as it is.
    hChartSpec = Value::NewHash();
    TObjectBase::End();
}

// ---- Building ----

void TChart::BuildChart(const Value& context, const Value& records, Hash& record) const {
    // An unset category formula evaluates to the empty text, so each point gets the label "".
    const Value category(FormulaOf(hChartSpec, "cCategoryFormula", kEmptyTextFormula));
    const Value valueFormula(FormulaOf(hChartSpec, "cValueFormula", "0"));
    Value points = Value::NewArray();
    points.AsArray().Reserve(static_cast<size_t>(DetailRecordCount(records)));
    ForEachRecord(context, records, [&] {
        Value point = Value::NewHash();
        point.AsHash().Set("label", Value(ValorAString(CallContext(context, "EvaluarFormula", {category}))));
        point.AsHash().Set("value", ValorANumero(CallContext(context, "EvaluarFormula", {valueFormula})));
        points.AsArray().Append(std::move(point));
    });
    record.Set("puntos", std::move(points));
}

void TChart::BuildCrosstab(const Value& context, const Value& records, Hash& record) const {
    Value rows = Value::NewHash(), columns = Value::NewHash(), cells = Value::NewHash();
    Value rowStyles = Value::NewHash(), columnStyles = Value::NewHash(), cellStyles = Value::NewHash();

    const Value listed = HGet(hChartSpec, "aDefinitions");
    // When "aDefinitions" is not an array, the settings hash itself becomes the only definition.
    Value definitions = listed;
    if (!listed.IsArray()) {
        definitions = Value::NewArray();
        definitions.AsArray().Append(hChartSpec);
    }
    // A blank label formula gives "" without being evaluated.
    auto text = [&](const std::string& formula) {
        return IsBlank(formula) ? std::string() : ValorAString(CallContext(context, "EvaluarFormula", {Value(formula)}));
    };
    for (const Value& definition : definitions.AsArray()) {
        if (!definition.IsHash()) continue;
        const Hash& d = definition.AsHash();
        const int64_t rowLevel = ValorAEntero(HGet(definition, "nRowLevel"));
        const int64_t columnLevel = ValorAEntero(HGet(definition, "nColumnLevel"));
        const Value* showRows = d.Find("lShowRowSummary");
        const Value* showColumns = d.Find("lShowColumnSummary");
        const std::string cellFormula = FormulaOf(definition, "cCellFormula", "");
        // A summary definition is skipped only when its show flag is present and false; an absent
        // flag shows it. A blank cell formula skips the definition whatever its levels are.
        if ((rowLevel > 0 && showRows && !ValorALogico(*showRows)) ||
            (columnLevel > 0 && showColumns && !ValorALogico(*showColumns)) || IsBlank(cellFormula))
            continue;
        const std::string rowFormula = FormulaOf(definition, "cRowFormula", kEmptyTextFormula);
        const std::string columnFormula = FormulaOf(definition, "cColumnFormula", kEmptyTextFormula);
        const std::string rowLabelFormula = FormulaOf(definition, "cRowLabelFormula", "");
        const std::string columnLabelFormula = FormulaOf(definition, "cColumnLabelFormula", "");
        const Value rowStyle = StyleOf(definition, "hRowStyle");
        const Value columnStyle = StyleOf(definition, "hColumnStyle");
        const Value cellStyle = StyleOf(definition, "hCellStyle");

        ForEachRecord(context, records, [&] {
            // At a summary level the key is fixed per level and the row formula is not evaluated.
            // For example, nRowLevel 1 gives "__summary_row_1" for every record.
            const Value rowKey(rowLevel > 0 ? std::string(kRowSummaryPrefix) + std::to_string(rowLevel)
                                            : ValorAString(CallContext(context, "EvaluarFormula", {Value(rowFormula)})));
            const Value columnKey(columnLevel > 0
                                      ? std::string(kColumnSummaryPrefix) + std::to_string(columnLevel)
                                      : ValorAString(CallContext(context, "EvaluarFormula", {Value(columnFormula)})));
            const Value amount = ValorANumero(CallContext(context, "EvaluarFormula", {Value(cellFormula)}));
            const std::string rowLabel = text(rowLabelFormula);
            const std::string columnLabel = text(columnLabelFormula);

            // The label is set again for each record, so the last record's label for a key wins. A
            // summary gets "Total", and an empty label falls back to the key itself.
            rows.AsHash().Set(rowKey.Str(), rowLevel > 0 ? Value(kSummaryLabel) : rowLabel.empty() ? rowKey : Value(rowLabel));
            columns.AsHash().Set(columnKey.Str(), columnLevel > 0 ? Value(kSummaryLabel)
                                                  : columnLabel.empty() ? columnKey : Value(columnLabel));
            // Styles are also overwritten per record, so the last definition to reach a key
            // decides its style.
            rowStyles.AsHash().Set(rowKey.Str(), rowStyle);
            columnStyles.AsHash().Set(columnKey.Str(), columnStyle);
            Child(cellStyles.AsHash(), rowKey.Str()).Set(columnKey.Str(), cellStyle);
            Hash& row = Child(cells.AsHash(), rowKey.Str());
            // Each cell starts at 0 and accumulates. Amounts 3 and 4 for the same row and column
            // key give 7, including when they come from different definitions.
            row.Set(columnKey.Str(), Add(row.GetOr(columnKey.Str(), Value(0)), amount));
        });
    }

    Value styles = Value::NewHash();
    styles.AsHash().Set("filas", std::move(rowStyles));
    styles.AsHash().Set("columnas", std::move(columnStyles));
    styles.AsHash().Set("celdas", std::move(cellStyles));
    record.Set("filas", std::move(rows));
    record.Set("columnas", std::move(columns));
    record.Set("celdas", std::move(cells));
    record.Set("estilos", std::move(styles));
}

// ---- Records ----

Value TChart::DetailRecords(const Value& context) {
    // The run's own list takes precedence whenever it holds at least one record; otherwise the
    // connector reads the context's data.
    Value runtime = HGet(CallContext(context, "GetOpciones", {}), "aRegistrosDetalleRuntime");
    if (DetailRecordCount(runtime) > 0) return runtime;
    return TConectorDatos::RegistrosDetalleDe(CallContext(context, "GetData", {}));
}

std::string TChart::FormulaOf(const Value& hash, std::string_view key, std::string_view fallback) {
    // A present key gives its text even when that text is empty, so an explicit "" cell formula
    // counts as blank. The fallback applies only to an absent key or a non-hash.
    const Value* v = hash.IsHash() ? hash.AsHash().Find(key) : nullptr;
    return v ? ValorAString(*v) : std::string(fallback);
}

// A chart reads every record of the run on every page it appears on: each is read once per walk
// and kept only while it is the previous, current or next one. A run's TRegistrosDetalle builds
// them apart from its cache, which stays with the table walking the page-run's records.
void TChart::ForEachRecord(const Value& context, const Value& records, const std::function<void()>& visit) {
    const int64_t n = DetailRecordCount(records);
    // A TRegistrosDetalle builds each record on demand. Any other list is read by index.
    auto* lazy = ObjectAs<TRegistrosDetalle>(records);
    auto read = [&](int64_t i) {
        // An index past the end gives an empty hash: the last record's next record is empty, and
        // with no records read(0) is empty and the loop does not run.
        if (i >= n) return Value::NewHash();
        return lazy ? lazy->Build(i) : DetailRecordAt(records, i);
    };
    Value previous = Value::NewHash();
    Value current = read(0);
    for (int64_t i = 0; i < n; ++i) {
        Value next = read(i + 1);
        // The current record is pushed with its index, the count and its neighbours, then popped
        // after visit, so formulas evaluated in visit see only this record.
        CallContext(context, "PushRegistroDetalle", {current, Value(i), Value(n), previous, next});
        visit();
        CallContext(context, "PopRegistroDetalle", {});
        // The three-record window slides forward by moves, so each record is built once per walk.
        previous = std::move(current);
        current = std::move(next);
    }
}

}  // namespace tarnik
