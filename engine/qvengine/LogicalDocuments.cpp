// TQVEngine, logical documents: one batch of detail records split by a break on detail fields into
// runs of consecutive records with equal key values, each run produced as a document of its own
// (page numbers, totals and accumulators starting afresh) and the pages concatenated into one
// output document. Exports the break setters, the template's break, the ranges, the variable
// changes of one range, the input handed to a document's run and the documents' run itself.
//
// Cost: the batch is walked once for its keys. The variable changes are indexed once (sorted by
// record index, stable) and walked with one cursor across the documents, so a document's changes
// cost a binary search, the changes it holds and the variables in force. Each document runs in an
// engine of its own on copies of its own records, over the template the job loaded and analysed
// once; its pages join the output by reference. Progress and cancellation reach into each
// document's run, offset by the records and pages of the documents before it.
//
// Failure channel: values only. A break the detail cannot serve, a batch without records and a
// document whose run fails give nil with cLastError; a cancellation gives nil with WasCanceled().
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TMotorComposicion.h"
#include "engine/TQVEngine.h"

namespace tarnik {

namespace {

constexpr std::string_view kDefaultBreakGroup = "OMEMQUERY";
constexpr std::string_view kWholeDetail = "DOCUMENTO";
constexpr char kKeySeparator = '\x1E';
constexpr std::string_view kChangesOption = "aDataVarChangesRuntime";
constexpr std::string_view kReasonAllDocuments = "all-logical-documents-consumed";
constexpr std::string_view kReasonStopped = "stopped-before-all-data";
constexpr std::string_view kMissingFieldsMessage =
    "La ruptura logica de documentos requiere campos que no existen en el detalle ";
constexpr std::string_view kNoDocumentsMessage = "No se han podido determinar los documentos logicos del detalle.";
constexpr std::string_view kDocumentFailedMessage = "No se ha podido generar el documento logico ";
constexpr std::string_view kDocumentUnreadableMessage = "el documento producido en otro hilo no se puede leer.";
constexpr std::string_view kDocumentWarningPrefix = "Documento logico ";
// Performance figures of a document's run that do not add up into the batch's.
constexpr std::string_view kNotSummed[] = {"cMode", "nTotalMs"};

// Appends the warnings of one document's run to the batch's, each led by the document's number.
void CarryWarnings(const Value& documentWarnings, int64_t nDocument, Value& warnings) {
    if (!documentWarnings.IsArray()) return;
    for (const Value& warning : documentWarnings.AsArray())
        warnings.AsArray().Append(
            Value(std::string(kDocumentWarningPrefix) + std::to_string(nDocument) + ": " + ValueString(warning)));
}

bool IsFieldName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The items of a field list: an array as it is, a text split at "+"; nil for anything else.
Value FieldItems(const Value& fields) {
    if (fields.IsArray()) return fields;
    if (!fields.IsString()) return Value();
    Value items = Value::NewArray();
    std::string_view rest = fields.Str();
    for (size_t plus; (plus = rest.find('+')) != std::string_view::npos; rest.remove_prefix(plus + 1))
        items.AsArray().Append(Value(rest.substr(0, plus)));
    items.AsArray().Append(Value(rest));
    return items;
}

Value RangeRecord(int64_t nStart, int64_t nEnd, std::string key) {
    Value range = Value::NewHash();
    Hash& h = range.AsHash();
    h.Set("nStart", Value(nStart));
    h.Set("nEnd", Value(nEnd));
    h.Set("cKey", Value(std::move(key)));
    return range;
}

// A deep copy of the run options without the batch's variable changes (a document gets its own).
Value DocumentOptions(const Value& options) {
    Value out = Value::NewHash();
    if (!options.IsHash()) return out;
    for (const Hash::Entry& entry : options.AsHash())
        if (entry.key.Str() != kChangesOption) out.AsHash().Set(entry.key, DeepCopy(entry.value));
    return out;
}

const Value& Larger(const Value& a, const Value& b) {
    return CompareValues(b, a) > 0 ? b : a;
}

}  // namespace

// The variable changes of a batch, sorted once by record index (stable: changes for one index keep
// their list order) and sliced by ranges. The values in force before a range are merged in that
// order, as a run applies the changes, and kept up to date by a cursor: ranges are asked for in
// increasing order.
class TQVEngine::DataVarChangeIndex {
public:
    explicit DataVarChangeIndex(const Value& changes) {
        if (!changes.IsArray()) return;
        size_t position = 0;
        for (const Value& change : changes.AsArray())
            if (change.IsHash())
                entries_.push_back({IntegerValue(HGet(change, "nIndiceDetalle", Value(0))), position++, change});
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.index < b.index; });
    }

    // The changes of the 1-based records nStart..nEnd: the values in force before nStart as one
    // change at 0, then deep copies of the changes inside the range, in list order, re-based.
    Value Slice(int64_t nStart, int64_t nEnd) {
        const int64_t before = nStart - 1;
        const int64_t last = nEnd - 1;
        for (; cursor_ < entries_.size() && entries_[cursor_].index <= before; ++cursor_) Merge(entries_[cursor_].change);
        const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(cursor_);
        const auto end = std::upper_bound(first, entries_.end(), last,
                                          [](int64_t index, const Entry& e) { return index < e.index; });
        std::vector<const Entry*> inside;
        for (auto it = first; it != end; ++it) inside.push_back(&*it);
        std::sort(inside.begin(), inside.end(), [](const Entry* a, const Entry* b) { return a->position < b->position; });

        Value out = Value::NewArray();
        Array& list = out.AsArray();
        list.Reserve(inside.size() + 1);
        if (!merged_.AsHash().Empty()) {
            Value inForce = Value::NewHash();
            inForce.AsHash().Set("nIndiceDetalle", Value(0));
            inForce.AsHash().Set("hVariables", DeepCopy(merged_));
            list.Append(std::move(inForce));
        }
        for (const Entry* e : inside) {
            Value copy = DeepCopy(e->change);
            copy.AsHash().Set("nIndiceDetalle", Value(e->index - before));
            list.Append(std::move(copy));
        }
        return out;
    }

private:
    struct Entry {
        int64_t index;
        size_t position;  // in the change list
        Value change;
    };

    void Merge(const Value& change) {
        const Value variables = HGet(change, "hVariables");
        if (!variables.IsHash()) return;
        for (const Hash::Entry& v : variables.AsHash()) merged_.AsHash().Set(v.key, v.value);
    }

    std::vector<Entry> entries_;
    size_t cursor_ = 0;
    Value merged_ = Value::NewHash();
};

// ---- The break ----

TQVEngine& TQVEngine::SetLogicalDocumentBreak(const Value& cGrupo, const Value& xCampos) {
    hLogicalDocumentBreak = NormalizeLogicalDocumentBreak(cGrupo, xCampos);
    lLogicalDocumentBreakDisabled = false;
    return *this;
}

TQVEngine& TQVEngine::DisableLogicalDocumentBreak() {
    lLogicalDocumentBreakDisabled = true;
    return *this;
}

TQVEngine& TQVEngine::LoadLogicalDocumentBreak(const Value& oPlantilla) {
    if (lLogicalDocumentBreakDisabled) return *this;
    const Value source = HGet(InvokeIfOffered(oPlantilla, "GetData", {}), "hLogicalDocumentBreak");
    if (!source.IsHash()) return *this;
    Value fields = HGet(source, "aFields");
    if (!fields.IsArray() || fields.AsArray().Empty()) fields = HGet(source, "cSourceExpression", Value(""));
    hLogicalDocumentBreak = NormalizeLogicalDocumentBreak(HGet(source, "cDetailGroup", Value(kDefaultBreakGroup)), fields);
    return *this;
}

bool TQVEngine::HasLogicalDocumentBreak() const {
    return !lLogicalDocumentBreakDisabled && hLogicalDocumentBreak.IsHash() && !hLogicalDocumentBreak.AsHash().Empty();
}

Value TQVEngine::NormalizeLogicalDocumentBreak(const Value& cGrupo, const Value& xCampos) {
    const std::string group = NormalizarNombre(cGrupo);
    if (group.empty() || NormalizarNombre(Value(ValueString(xCampos))) == kWholeDetail) return Value::NewHash();
    const Value items = FieldItems(xCampos);
    if (!items.IsArray()) return Value::NewHash();
    Value names = Value::NewArray();
    for (const Value& item : items.AsArray()) {
        if (!item.IsString()) continue;
        std::string_view text = Trim(item.Str());
        if (const size_t dot = text.rfind('.'); dot != std::string_view::npos) text.remove_prefix(dot + 1);
        const Value name(NormalizarNombre(Value(text)));
        if (!IsFieldName(name.Str())) return Value::NewHash();
        if (ArraySearch(names.AsArray(), name) == 0) names.AsArray().Append(name);
    }
    if (names.AsArray().Empty()) return Value::NewHash();
    Value out = Value::NewHash();
    out.AsHash().Set("cDetailGroup", Value(group));
    out.AsHash().Set("aFields", std::move(names));
    return out;
}

// ---- Ranges ----

Value TQVEngine::LogicalDocumentFieldIndexes(const Value& hBreak) {
    const std::string group = ValueString(HGet(hBreak, "cDetailGroup"));
    const Value fields = HGet(hBreak, "aFields");
    if (!fields.IsArray() || fields.AsArray().Empty()) return Value::NewArray();
    const Array& names = fields.AsArray();
    std::vector<int64_t> positions(names.Len(), -1);
    int64_t position = 0;
    for (const Value& description : aStructLine.AsArray()) {
        if (NormalizarNombre(HGet(description, "grupo")) == group) {
            const std::string name = NormalizarNombre(HGet(description, "nombre"));
            for (size_t i = 0; i < positions.size(); ++i)
                if (ValueString(names.Items()[i]) == name) positions[i] = position;
        }
        ++position;
    }
    Value out = Value::NewArray();
    for (const int64_t p : positions) {
        if (p < 0) {
            cLastError = std::string(kMissingFieldsMessage) + group + ": " + ValueToExpression(fields);
            return Value::NewArray();
        }
        out.AsArray().Append(Value(p));
    }
    return out;
}

std::string TQVEngine::LogicalDocumentRecordKey(const Value& aRegistro, const Value& aIndices) {
    std::string key;
    const int64_t length = aRegistro.IsArray() ? static_cast<int64_t>(aRegistro.AsArray().Len()) : 0;
    bool first = true;
    for (const Value& index : aIndices.AsArray()) {
        if (!first) key += kKeySeparator;
        first = false;
        const int64_t i = IntegerValue(index);
        key += i >= 0 && i < length ? ValueToExpression(aRegistro.AsArray().Items()[static_cast<size_t>(i)]) : "NIL";
    }
    return key;
}

Value TQVEngine::LogicalDocumentRanges() {
    Value ranges = Value::NewArray();
    const int64_t n = aRegLine->Len();
    if (n == 0) return ranges;
    const Value indexes = LogicalDocumentFieldIndexes(hLogicalDocumentBreak);
    if (indexes.AsArray().Empty()) return ranges;
    std::string previous = LogicalDocumentRecordKey(aRegLine->Row(0), indexes);
    int64_t start = 1;
    for (int64_t i = 2; i <= n; ++i) {
        std::string key = LogicalDocumentRecordKey(aRegLine->Row(i - 1), indexes);
        if (key == previous) continue;
        ranges.AsArray().Append(RangeRecord(start, i - 1, std::move(previous)));
        previous = std::move(key);
        start = i;
    }
    ranges.AsArray().Append(RangeRecord(start, n, std::move(previous)));
    return ranges;
}

// ---- One document's input ----

Value TQVEngine::SliceLogicalDataVarChanges(const Value& nStart, const Value& nEnd) const {
    return DataVarChangeIndex(aDataVarChanges).Slice(IntegerValue(nStart), IntegerValue(nEnd));
}

Value TQVEngine::CloneLogicalDocumentInput(const Value& oEngine, const Value& nStart, const Value& nEnd) const {
    if (auto* engine = ObjectAs<TQVEngine>(oEngine))
        CloneInput(*engine, IntegerValue(nStart), IntegerValue(nEnd), SliceLogicalDataVarChanges(nStart, nEnd));
    return oEngine;
}

void TQVEngine::CloneInput(TQVEngine& engine, int64_t nStart, int64_t nEnd, Value changes) const {
    engine.aStructVar = DeepCopy(aStructVar);
    engine.aRegVar = DeepCopy(aRegVar);
    engine.hStructVarIndex = DeepCopy(hStructVarIndex);
    engine.aStructLine = DeepCopy(aStructLine);
    engine.hStructLineIndex = DeepCopy(hStructLineIndex);
    engine.hOpcionesRuntime = DocumentOptions(hOpcionesRuntime);
    engine.aRegLine = aRegLine->Slice(nStart - 1, nEnd - 1);
    engine.aDataVarChanges = changes;
    engine.hOpcionesRuntime.AsHash().Set(kChangesOption, std::move(changes));
}

// ---- The documents' run ----

// One logical document ready to be joined: its pages (null when its run failed, with the reason),
// its performance figures and pagination warnings, and what ends it once its pages are in the output.
struct TQVEngine::LogicalDocumentPages {
    Ref<TDocumentoRenderizable> document;
    Value hPerformance;
    Value aWarnings;
    bool lCanceled = false;
    std::string cError;
    Ref<TQVEngine> engine;  // the engine that ran it here; null for a document received
    bool lRunHere = false;  // the source left the document to this engine

    void End() {
        if (engine) engine->End();  // which ends its document
        else if (document) document->End();
    }
};

Value TQVEngine::GenerarDocumentosLogicos(const Value& oPlantilla) {
    const Value ranges = LogicalDocumentRanges();
    if (ranges.AsArray().Empty()) {
        if (cLastError.empty()) cLastError = kNoDocumentsMessage;
        return Value();
    }
    if (logicalProducer_.claim) return ProduceLogicalDocuments(oPlantilla, ranges);
    const int64_t total = aRegLine->Len();
    const int64_t count = Length(ranges);
    DataVarChangeIndex changes(aDataVarChanges);
    Ref<TDocumentoRenderizable> output;
    int64_t covered = 0;
    int64_t produced = 0;
    Value warnings = Value::NewArray();
    // The batch's pagination diagnostics, with the documents' warnings when there are any.
    auto diagnose = [&](int64_t nPages) {
        SetLogicalDocumentDiagnostics(covered, produced, nPages);
        if (!warnings.AsArray().Empty()) hPaginationDiagnostics.AsHash().Set("aWarnings", warnings);
    };
    auto fail = [&]() {
        diagnose(0);
        if (output) output->End();
        return Value();
    };
    for (const Value& range : ranges.AsArray()) {
        const int64_t nStart = IntegerValue(HGet(range, "nStart"));
        const int64_t nEnd = IntegerValue(HGet(range, "nEnd"));
        LogicalDocumentPages run;
        if (logicalSource_) run = ReceiveLogicalDocument(produced + 1, count);
        if (!logicalSource_ || run.lRunHere)
            run = RunLogicalDocument(oPlantilla, nStart, nEnd, changes, covered, output ? output->TotalPaginas() : 0);
        TDocumentoRenderizable* pages = run.document.get();
        CarryWarnings(run.aWarnings, produced + 1, warnings);
        if (!pages) {
            if (run.lCanceled) lCanceled = true;
            if (!lCanceled)
                cLastError = std::string(kDocumentFailedMessage) + std::to_string(produced + 1) +
                             (run.cError.empty() ? "." : ": " + run.cError);
            run.End();
            return fail();
        }
        if (!output) {
            output = TDocumentoRenderizable::New(pages->nAncho, pages->nAlto);
            output->SetPaperHeightMode(Value(pages->cPaperHeightMode));
            output->SetAutoPageSpooling(Value(TDocumentoRenderizable::kAutoSpoolObjects));
            if (total >= nSpoolFromRecords) output->EnablePageSpooling();
        } else {
            output->SetTamano(Larger(output->nAncho, pages->nAncho), Larger(output->nAlto, pages->nAlto));
            if (pages->cPaperHeightMode == "content") output->SetPaperHeightMode(Value("content"));
        }
        for (int64_t page = 1; page <= pages->TotalPaginas() && !output->HasPageSpoolError(); ++page)
            output->AddPagina(HGet(pages->GetPagina(Value(page)), "objetos"));
        AddLogicalDocumentPerformance(run.hPerformance);
        run.End();
        if (output->HasPageSpoolError()) {
            cLastError = output->GetPageSpoolError();
            return fail();
        }
        covered += nEnd - nStart + 1;
        ++produced;
        if (!NotifyProgress(covered, total, output->TotalPaginas(), false)) return fail();
    }
    diagnose(output->TotalPaginas());
    return Value(output);
}

TQVEngine::LogicalDocumentPages TQVEngine::RunLogicalDocument(const Value& oPlantilla, int64_t nStart, int64_t nEnd,
                                                              DataVarChangeIndex& changes, int64_t nCovered,
                                                              int64_t nPagesBefore) {
    LogicalDocumentPages run;
    run.engine = LogicalDocumentEngine(oPlantilla, nCovered, nPagesBefore);
    CloneInput(*run.engine, nStart, nEnd, changes.Slice(nStart, nEnd));
    const Value document = run.engine->RunEngine();
    run.engine->oPlantillaRuntime = Value();  // the batch's template outlives the document's engine
    run.document = Ref<TDocumentoRenderizable>(ObjectAs<TDocumentoRenderizable>(document));
    run.hPerformance = run.engine->hPerformanceDiagnostics;
    run.aWarnings = HGet(run.engine->hPaginationDiagnostics, "aWarnings");
    run.lCanceled = run.engine->lCanceled;
    run.cError = run.engine->cLastError;
    return run;
}

// ---- Documents produced by other engines ----

TQVEngine& TQVEngine::SetLogicalDocumentProducer(LogicalDocumentProducer producer) {
    logicalProducer_ = std::move(producer);
    return *this;
}

TQVEngine& TQVEngine::SetLogicalDocumentSource(LogicalDocumentSource source) {
    logicalSource_ = std::move(source);
    return *this;
}

namespace {

// A produced document as bytes: {"nAncho", "nAlto", "cPaperHeightMode", "aPaginas" (the records
// of each page), "hPerformance", "aWarnings"}.
std::string SerializeLogicalDocument(TDocumentoRenderizable& pages, const Value& performance, const Value& warnings) {
    Value records = Value::NewArray();
    records.AsArray().Reserve(static_cast<size_t>(pages.TotalPaginas()));
    for (int64_t page = 1; page <= pages.TotalPaginas(); ++page)
        records.AsArray().Append(HGet(pages.GetPagina(Value(page)), "objetos"));
    Value document = Value::NewHash();
    Hash& h = document.AsHash();
    h.Set("nAncho", pages.nAncho);
    h.Set("nAlto", pages.nAlto);
    h.Set("cPaperHeightMode", Value(pages.cPaperHeightMode));
    h.Set("aPaginas", std::move(records));
    h.Set("hPerformance", performance);
    h.Set("aWarnings", warnings);
    return Serialize(document);
}

}  // namespace

Value TQVEngine::ProduceLogicalDocuments(const Value& oPlantilla, const Value& ranges) {
    DataVarChangeIndex changes(aDataVarChanges);
    const int64_t count = Length(ranges);
    for (int64_t n = 1; n <= count; ++n) {
        if (!logicalProducer_.claim(n, count)) continue;
        const Value& range = ranges.AsArray().Items()[static_cast<size_t>(n - 1)];
        const int64_t nStart = IntegerValue(HGet(range, "nStart"));
        LogicalDocumentPages run = RunLogicalDocument(oPlantilla, nStart, IntegerValue(HGet(range, "nEnd")), changes, nStart - 1, 0);
        LogicalDocumentOutcome outcome;
        outcome.lProduced = static_cast<bool>(run.document);
        outcome.lCanceled = run.lCanceled;
        outcome.cError = run.cError;
        if (run.document) outcome.cDocument = SerializeLogicalDocument(*run.document, run.hPerformance, run.aWarnings);
        run.End();
        logicalProducer_.deliver(n, std::move(outcome));
    }
    return Value();
}

TQVEngine::LogicalDocumentPages TQVEngine::ReceiveLogicalDocument(int64_t n, int64_t nCount) {
    LogicalDocumentOutcome outcome = logicalSource_(n, nCount);
    LogicalDocumentPages run;
    run.lRunHere = outcome.lRunHere;
    run.lCanceled = outcome.lCanceled;
    run.cError = std::move(outcome.cError);
    if (!outcome.lProduced) return run;
    const Deserialized received = Deserialize(outcome.cDocument);
    outcome.cDocument = std::string();
    if (!received.ok) {
        run.cError = kDocumentUnreadableMessage;
        return run;
    }
    const Value& document = received.value;
    run.document = TDocumentoRenderizable::New(HGet(document, "nAncho"), HGet(document, "nAlto"));
    run.document->SetPaperHeightMode(HGet(document, "cPaperHeightMode"));
    const Value pages = HGet(document, "aPaginas");
    if (pages.IsArray())
        for (const Value& records : pages.AsArray()) run.document->AddPagina(records);
    run.hPerformance = HGet(document, "hPerformance");
    run.aWarnings = HGet(document, "aWarnings");
    return run;
}

Ref<TQVEngine> TQVEngine::LogicalDocumentEngine(const Value& oPlantilla, int64_t nCovered, int64_t nPagesBefore) {
    Ref<TQVEngine> inner = TQVEngine::New();
    inner->cInputEncoding = cInputEncoding;
    inner->cOutputEncoding = cOutputEncoding;
    inner->cPlantilla = cPlantilla;
    inner->cPlantillaContent = cPlantillaContent;
    inner->cPlantillaMode = cPlantillaMode;
    inner->oPlantillaRuntime = oPlantilla;
    inner->hVariablesUsadas = hVariablesUsadas;
    inner->hAskStrings = hAskStrings;
    inner->lAskStringsAnalizados = lAskStringsAnalizados;
    inner->lJobAbierto = lJobAbierto;
    inner->nSpoolFromRecords = nSpoolFromRecords;
    inner->lLogicalDocumentPart_ = true;
    inner->DisableLogicalDocumentBreak();
    if (bProgressCallback.IsBlock()) {
        inner->progressClock_ = progressClock_;
        WeakRef<TQVEngine> self(this);
        const int64_t total = aRegLine->Len();
        inner->bProgressCallback = Value::NewBlock([self, nCovered, total, nPagesBefore](std::span<const Value> args) {
            Ref<TQVEngine> engine = self.Lock();
            if (!engine) return Value(true);
            return Value(engine->NotifyProgress(nCovered + IntegerValue(Object::Arg(args, 0)), total,
                                                nPagesBefore + IntegerValue(Object::Arg(args, 2)), false));
        });
    }
    return inner;
}

void TQVEngine::AddLogicalDocumentPerformance(const Value& diagnostics) {
    if (!diagnostics.IsHash()) return;
    Hash& mine = hPerformanceDiagnostics.AsHash();
    for (const Hash::Entry& entry : diagnostics.AsHash()) {
        if (!entry.value.IsNumber() ||
            std::find(std::begin(kNotSummed), std::end(kNotSummed), entry.key.Str()) != std::end(kNotSummed))
            continue;
        mine.Set(entry.key, Add(mine.GetOr(entry.key.Str(), Value(0)), entry.value));
    }
}

void TQVEngine::SetLogicalDocumentDiagnostics(int64_t nCovered, int64_t nProduced, int64_t nPages) {
    const int64_t total = aRegLine->Len();
    Value diagnostics = Value::NewHash();
    Hash& d = diagnostics.AsHash();
    d.Set("nTotalDataLines", Value(total));
    d.Set("nLastDataLine", Value(nCovered));
    d.Set("nPages", Value(nPages));
    d.Set("nLogicalDocuments", Value(nProduced));
    d.Set("cTerminationReason", Value(nCovered >= total ? kReasonAllDocuments : kReasonStopped));
    d.Set("lLastPageSplit", Value(false));
    d.Set("nLastPageSplitPages", Value(0));
    hPaginationDiagnostics = std::move(diagnostics);
}

}  // namespace tarnik
