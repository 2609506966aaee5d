// TQVEngine, page-count finalisation: whether a template's formulas ask for the total page count
// (functions pages(), totalpages(), lastpage(), pageby(), totalpagesby(), lastpageby()), whether a
// single pass can settle every such use afterwards, and the two fix-ups of a single pass:
// - the last page-run runs again knowing the total and that it makes the last pages; its pages
//   replace those it made as one block (it may make more or fewer), and when it no longer holds
//   the rest of the records once it knows it is last, it is laid out as a page-run that is not the
//   last and the rest runs after it;
// - every plain text whose formula asks for a page count is evaluated again on each page with the
//   final total, the totals its page-run ended with and the record its page-run started at (the
//   row's own record for a table row's text), and shows what the text object would show (trim and
//   blank-paragraph rules). Spooled pages take the new texts as patch lists; their texts come
//   from what the document noted when it stored them, so no stored page is read back.
// Texts a single pass cannot fix up (formatted and rich texts, breakable texts, formulas other
// than a text's content or a LastPage() condition) make the template run in two passes.
//
// Failure channel: values only; a critical composition error in a re-run leaves cLastError set for
// the page loop to report.
#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <vector>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TPlantilla.h"
#include "engine/TText.h"
#include "engine/qvengine/PageOrigins.h"
#include "engine/qvengine/RunSupport.h"

namespace tarnik {

namespace {

using qvengine::EndIfObject;
using qvengine::OneRecord;
using qvengine::PageRunOptions;
using qvengine::SetRunRecords;

// Keys of conditions that a re-run of the last page-run settles when LastPage() is all they ask.
constexpr std::array<std::string_view, 3> kConditionKeys = {"cpagebreakcondition", "formula", "cconditionformula"};
// Keys of a plain text's content formula, fixed up on every page.
constexpr std::array<std::string_view, 2> kTextContentKeys = {"ctext", "cformula"};
// Object types whose content is no plain text record.
constexpr std::array<std::string_view, 2> kNonPlainTextTypes = {"TFormattedText", "richText"};
// The table sections whose rows write their record's position in their ids ("_detail_r7_").
constexpr std::array<std::string_view, 6> kTableSections = {"header", "detail", "footer", "groupHeader",
                                                           "groupFooter", "groupHeaderRepeat"};

template <size_t N>
bool IsOneOf(std::string_view s, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// The formula lower-cased without blanks, as the page-count tests read it.
std::string Folded(std::string_view formula) {
    std::string out;
    out.reserve(formula.size());
    for (char c : formula)
        if (c != ' ') out += AsciiLower(c);
    return out;
}

// Only LastPage() among the page-count calls.
bool OnlyLastPage(std::string_view folded) {
    return folded.find("lastpage(") != std::string_view::npos && folded.find("pages(") == std::string_view::npos &&
           folded.find("pageby(") == std::string_view::npos;
}

// Whether the content formulas of this object hash are fixed up afterwards: a plain text that
// does not break across pages.
bool FixableTextObject(const Value& hash) {
    const Hash& h = hash.AsHash();
    if (IsOneOf(ValueString(h.GetOr("cType", Value(""))), kNonPlainTextTypes)) return false;
    return !ValueBool(h.GetOr("lAllowPageBreak", Value(false)));
}

// A string of the template under its key (and the object hash it belongs to) passes when a single
// pass can settle it.
bool StringSettles(std::string_view text, const Value& key, bool fixableText) {
    if (!UsesPageCountText(text)) return true;
    const std::string k = AsciiLower(Trim(EngineValueString(key)));
    if (IsOneOf(k, kTextContentKeys)) return fixableText;
    if (IsOneOf(k, kConditionKeys)) return OnlyLastPage(Folded(text));
    return !TQVEngine::EsClaveExpresion(Value(k));
}

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- When the total is needed ----

bool TQVEngine::UsaPaginacionPrevia(const Value& oPlantilla) {
    const bool built = !oPlantilla.IsObject();
    const Value plantilla = built ? Value(CrearPlantilla()) : oPlantilla;
    const bool uses = ContieneFuncionPaginacionPrevia(InvokeIfOffered(plantilla, "GetData", {}));
    if (built) plantilla.AsObject()->End();
    return uses;
}

bool TQVEngine::ContieneFuncionPaginacionPrevia(const Value& x) {
    bool found = false;
    struct Visitor {
        bool& found;
        void Scalar(const Value& v) { found = found || (v.IsString() && UsesPageCountText(v.Str())); }
        void Repeat(const Value&) {}
        void Open(const Value&) {}
        void Close(const Value&) {}
        void Element(const Value&, size_t) {}
    };
    WalkNested(x, Visitor{found});
    return found;
}

bool TQVEngine::PermiteFinalizacionSelectiva(const Value& x, const Value& cClave) {
    // Work list of values with the key they stand under and whether they belong to a fixable text.
    struct Item {
        Value value;
        Value key;
        bool fixableText;
    };
    std::vector<Item> work{{x, cClave, true}};
    std::vector<const HeapCell*> seen;
    while (!work.empty()) {
        Item item = std::move(work.back());
        work.pop_back();
        const Value& v = item.value;
        if (v.IsString()) {
            if (!StringSettles(v.Str(), item.key, item.fixableText)) return false;
        } else if (v.IsArray() || v.IsHash()) {
            const HeapCell* id = static_cast<const HeapCell*>(v.ContainerId());
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
            seen.push_back(id);
            if (v.IsArray()) {
                for (const Value& element : v.AsArray()) work.push_back({element, item.key, item.fixableText});
            } else {
                const bool fixable = FixableTextObject(v);
                for (const Hash::Entry& entry : v.AsHash()) work.push_back({entry.value, entry.key, fixable});
            }
        }
    }
    return true;
}

// ---- The fix-ups ----

Value TQVEngine::FinalizarPaginacionRuntime(const Value& oDoc, PageOrigins& aOrigenes,
                                            const EstadoPageRun& hUltimo, const Value& oPlantilla,
                                            const Value& aRegistros, bool lSoloUltimaPagina) {
    auto* document = ObjectAs<TDocumentoRenderizable>(oDoc);
    if (!document || document->TotalPaginas() == 0) return oDoc;
    const int64_t n = DetailRecordCount(aRegistros);
    Value totals = DeepCopy(hUltimo.hAcumuladores);
    Value continuations = DeepCopy(hUltimo.hContinuaciones);
    int64_t base = hUltimo.nBase;
    int64_t first = hUltimo.nPrimeraPagina;
    int64_t total = document->TotalPaginas();
    Hash& pagination = hPaginationDiagnostics.AsHash();

    Value baseOptions = OpcionesBaseEjecucion(oPlantilla);
    SetRunRecords(baseOptions.AsHash(), aRegistros);
    baseOptions.AsHash().Set("lTotalPaginasConocido", Value(true));

    // The page-run at page `first` from record `base`, seeing `seenTotal` pages in all; ending at
    // record `end` when it is not negative. Its result, or nil when it gives nothing usable.
    auto rerun = [&](int64_t seenTotal, int64_t end) -> Value {
        Value options = PageRunOptions(baseOptions, base, totals, continuations, first);
        Hash& o = options.AsHash();
        o.Set("nTotalPaginasRuntime", Value(seenTotal));
        if (end >= 0) o.Set("nRegistroFinRuntime", Value(end));
        Value result = ResultadoEjecucion(options, OneRecord(*aRegLine, base), oPlantilla);
        const Value produced = HGet(result, "oDocumento");
        auto* pages = ObjectAs<TDocumentoRenderizable>(produced);
        if (pages && pages->TotalPaginas() > 0 && IntegerValue(HGet(result, "nConsumidos")) > 0) return result;
        if (pages) pages->End();
        return Value();
    };
    // The result's pages take the place of pages `first` onwards; its document is ended.
    auto place = [&](const Value& result) {
        auto* pages = ObjectAs<TDocumentoRenderizable>(HGet(result, "oDocumento"));
        const Value endTotals = HGet(result, "hAcumuladores");
        if (first <= document->TotalPaginas()) document->QuitarPaginasDesde(Value(first));
        aOrigenes.DropFrom(first);
        for (int64_t p = 1; p <= pages->TotalPaginas(); ++p)
            document->AddPagina(HGet(pages->GetPagina(Value(p)), "objetos"));
        const int64_t placed = pages->TotalPaginas();
        aOrigenes.Add(first, placed, base, endTotals);
        pages->End();
        return placed;
    };

    while (base < n) {
        Value result = rerun(total, -1);
        if (result.IsNil()) break;
        int64_t consumed = IntegerValue(HGet(result, "nConsumidos"));
        if (base + consumed >= n) {
            // The block may make another number of pages than before: once more with that total.
            const int64_t blockTotal = first - 1 + ObjectAs<TDocumentoRenderizable>(HGet(result, "oDocumento"))->TotalPaginas();
            if (blockTotal != total) {
                Value again = rerun(blockTotal, -1);
                if (!again.IsNil() && base + IntegerValue(HGet(again, "nConsumidos")) >= n) {
                    EndIfObject(HGet(result, "oDocumento"));
                    result = again;
                } else {
                    EndIfObject(HGet(again, "oDocumento"));
                }
            }
            place(result);
            base += IntegerValue(HGet(result, "nConsumidos"));
            pagination.Set("nLastDataLine", Value(std::min(n, base)));
            if (pagination.GetOr("lLastPageSplit", Value(false)).ToLogical())
                pagination.Set("cTerminationReason", Value("all-data-consumed-after-lastpage-split"));
            break;
        }
        // Knowing it is the last, the page-run no longer holds the rest: lay it out as one that
        // is not the last, ending where it ended, and run the rest after it.
        EndIfObject(HGet(result, "oDocumento"));
        pagination.Set("lLastPageSplit", Value(true));
        pagination.Set("nLastPageSplitPages", Value(IntegerValue(pagination.Get("nLastPageSplitPages")) + 1));
        result = rerun(total + 1, base + consumed);
        if (result.IsNil()) break;
        consumed = IntegerValue(HGet(result, "nConsumidos"));
        totals = HGet(result, "hAcumuladores");
        continuations = HGet(result, "hContinuaciones");
        first += place(result);
        base += consumed;
        pagination.Set("nLastDataLine", Value(std::min(n, base)));
        total = first;
    }
    if (!lSoloUltimaPagina)
        ActualizarTextosPaginacion(oDoc, aOrigenes, document->TotalPaginas(), oPlantilla, aRegistros);
    return oDoc;
}

void TQVEngine::ActualizarTextosPaginacion(const Value& oDoc, const PageOrigins& aOrigenes,
                                           int64_t nTotal, const Value& oPlantilla, const Value& aRegistros) {
    auto* document = ObjectAs<TDocumentoRenderizable>(oDoc);
    if (!document) return;
    Value baseOptions = OpcionesBaseEjecucion(oPlantilla);
    Hash& b = baseOptions.AsHash();
    b.Set("nTotalPaginasRuntime", Value(nTotal));
    b.Set("lTotalPaginasConocido", Value(true));
    b.Set("aRegistrosDetalleRuntime", aRegistros);
    b.Set("nTotalRegistrosRuntime", Value(DetailRecordCount(aRegistros)));
    RunKit kit(*this, oPlantilla, OneRecord(*aRegLine, 0), baseOptions, false);
    const Value context(kit.context);

    int64_t current = -1;
    for (int64_t p = 1; p <= document->TotalPaginas(); ++p) {
        // The page-run's first record and ending totals, set once for all the pages it made.
        const int64_t run = aOrigenes.RunOf(p);
        if (run >= 0 && run != current) {
            const Value totals = aOrigenes.Totals(run);
            const int64_t start = aOrigenes.Start(run);
            Value options = ShallowCopy(baseOptions);
            Hash& o = options.AsHash();
            const bool hasTotals = totals.IsHash() && !totals.AsHash().Empty();
            o.Set("nRegistroBase", Value(start));
            if (hasTotals) o.Set("hAcumuladoresIniciales", totals);
            o.Set("lOmitirResetInicialAcumuladores", Value(hasTotals));
            o.Set("nPaginaActualRuntime", Value(p));
            kit.connector->SendDataLine(aStructLine, OneRecord(*aRegLine, start));
            kit.context->SetOpciones(options);
            kit.context->Create();
            current = run;
        }
        kit.context->SetEstadoPagina(Value(p), Value(nTotal));
        Value patches = Value::NewArray();
        document->ForEachPageCountText(Value(p), [&](int64_t index, const Value& record) {
            if (!ActualizarTextoPaginacion(record, context, aRegistros)) return;
            Value patch = Value::NewHash();
            patch.AsHash().Set("nIndex", Value(index));
            patch.AsHash().Set("uTexto", HGet(record, "texto"));
            patches.AsArray().Append(std::move(patch));
        });
        if (document->IsPageSpooling() && !patches.AsArray().Empty()) document->SetParchesTextoPagina(Value(p), patches);
    }
}

bool TQVEngine::ActualizarTextoPaginacion(const Value& hObjeto, const Value& oContexto, const Value& aRegistros) {
    if (!IsPageCountText(hObjeto)) return false;
    Hash& record = hObjeto.AsHash();
    const Value formula = record.Get("formula");
    auto* context = ObjectAs<TContextoEjecucion>(oContexto);
    if (!context) return false;

    const int64_t position = IndiceRegistroRender(record.GetOr("id", Value("")));
    const int64_t count = DetailRecordCount(aRegistros);
    const bool pushed = position >= 0 && position < count;
    if (pushed) {
        const Value empty = Value::NewHash();
        context->PushRegistroDetalle(DetailRecordAt(aRegistros, position), Value(position), Value(count),
                                     position > 0 ? DetailRecordAt(aRegistros, position - 1) : empty,
                                     position + 1 < count ? DetailRecordAt(aRegistros, position + 1) : empty);
    }
    std::string text = ValorAString(context->EvaluarFormula(formula));
    if (ValueBool(record.GetOr("optimizarEspacios", Value(false)))) text = std::string(Trim(text));
    const Value keep = record.GetOr("conservarParrafosVacios", Value(true));
    if (keep.IsLogical() && !keep.Logical()) text = TText::SinParrafosVacios(text);
    record.Set("texto", Value(text));
    if (pushed) context->PopRegistroDetalle();
    return true;
}

int64_t TQVEngine::IndiceRegistroRender(const Value& cId) {
    if (!cId.IsString()) return -1;
    const std::string_view id = cId.Str();
    int64_t found = -1;
    for (size_t at = id.find("_r"); at != std::string_view::npos; at = id.find("_r", at + 1)) {
        const size_t digitsStart = at + 2;
        const size_t digitsEnd = id.find('_', digitsStart);
        if (digitsEnd == std::string_view::npos) break;
        const std::string_view digits = id.substr(digitsStart, digitsEnd - digitsStart);
        if (!AllDigits(digits) || (digits.size() > 1 && digits[0] == '0') || digits.size() > 18) continue;
        const std::string_view before = id.substr(0, at);
        const bool afterSection = std::any_of(kTableSections.begin(), kTableSections.end(), [before](std::string_view s) {
            return before.size() > s.size() && before.ends_with(s) && before[before.size() - s.size() - 1] == '_';
        });
        if (!afterSection) continue;
        int64_t value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        found = value;
    }
    return found;
}

}  // namespace tarnik
