// TTable's record loop: the records of one page (header, then per record its group header, detail
// lines and group footer while they fit, then the fixed separators and the footer), the record
// list and its positions, grouping with signatures and the boundary rule, keep-together and split
// records with their continuation, page breaks, accumulation, the timing diagnostics, and the
// tabular export.
//
// A block that starts at the top of the body is always placed (it may overflow the body), so a
// page always consumes or continues at least one record and the run never stalls on a block
// taller than the body. A record is accumulated only once its lines and its group footer are
// known to be placed on the page, so a record carried to the next page is never counted twice.
// Sample records stand in for missing data in design mode only; a real run without records
// prints the header and footer and no record line.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TConectorDatos.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TRegistrosDetalle.h"
#include "engine/TTable.h"
#include "engine/table/TableLayout.h"

namespace tarnik {

using table::LineSpec;
using table::LoopState;
using table::Mm;
using table::NumberOf;
using table::Pass;

namespace {

// GenerarRenderizable and GenerarDatosExportables both start with BeginPass, which fills a Pass
// from the context and pins the current layout, and then BeginLoop, which picks the record list
// through RecordList and reads the runtime list and the record total from the options. Each record
// is bracketed by PushRecord and PopRecord, so formulas that the context evaluates see that
// record. Grouping compares text signatures built from the group expressions, and these are cached
// by global position in the LoopState ring so that a neighbour's signature is reused. The context
// holds the continuation of a split record across calls through Get, Set and
// ClearContinuacionTabla. The export walks every record with no page limit and returns columns,
// rows and the inferred column types.
constexpr double kTolerance = TTable::TableLayoutToleranceMm;

using Lines = std::vector<const LineSpec*>;

// The diagnostics keys, in order; all but the record count are milliseconds.
constexpr std::string_view kDiagnosticsKeys[] = {"nSetupMs",       "nRecordLoopMs",  "nFinishMs",
                                                 "nPartitionMs",   "nRenderLinesMs", "nCellContentMs",
                                                 "nAccumulateMs",  "nRecordsExamined", "nTotalMs"};

// The sample records of design mode.
struct SampleRecord {
    std::string_view code, description;
    int quantity;
    double price, total;
};
constexpr SampleRecord kSampleRecords[] = {
    {"1001", "Articulo prueba 1", 1, 10.50, 10.50},
    {"1002", "Articulo prueba 2", 2, 5.25, 10.50},
    {"1003", "Articulo prueba 3", 3, 7.00, 21.00},
    {"1004", "Articulo prueba 4", 4, 3.50, 14.00},
};

// Builds one hash per entry of kSampleRecords, keyed by qualified field names, with price and
// total as two-decimal doubles. RecordList returns these only in design mode, when the context's
// data yields no records.
Value SampleRecords() {
    Value out = Value::NewArray();
    for (const SampleRecord& s : kSampleRecords) {
        Value record = Value::NewHash();
        Hash& h = record.AsHash();
        h.Set("LINEAS_FACTURA.CODIGO_ARTICULO", Value(s.code));
        h.Set("LINEAS_FACTURA.DESCRIPCION", Value(s.description));
        h.Set("LINEAS_FACTURA.CANTIDAD", Value(s.quantity));
        h.Set("LINEAS_FACTURA.PRECIO", Value::Double(s.price, 2));
        h.Set("LINEAS_FACTURA.TOTAL_LINEA", Value::Double(s.total, 2));
        out.AsArray().Append(record);
    }
    return out;
}

// A missing (nil) option gives the fallback. Any other value is truncated toward zero and
// saturated into int64, so 3.9 gives 3 and -2.5 gives -2.
int64_t IntegerOption(const Value& options, std::string_view key, int64_t fallback) {
    const Value v = HGet(options, key);
    return v.IsNil() ? fallback : SaturatingInt64(std::trunc(NumberOf(v)));
}

// The element at a 0-based position of a record list (an array or the run's TRegistrosDetalle), or nil.
Value At(const Value& list, int64_t position) {
    return DetailRecordAt(list, position);
}

// True when any line asks for a page break before it; an empty list gives false.
bool AnyBreakBefore(const Lines& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const LineSpec* l) { return l->breakBefore; });
}

bool AnyBreakAfter(const Lines& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const LineSpec* l) { return l->breakAfter; });
}

// Equal group values: same type, and both nil or equal scalars of a comparable type.
bool GroupValuesEqual(const Value& a, const Value& b) {
    // Different kinds are never equal, so a nil and a blank string count as a change of group.
    // Arrays, hashes and other kinds also count as a change, even when they hold the same content.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Kind::Nil: return true;
    case Kind::String:
    case Kind::Number:
    case Kind::Date:
    case Kind::Timestamp:
    case Kind::Logical: return ExactEqual(a, b);
    default: return false;
    }
}

// The record hashes of a record list from a 0-based position on: a new array.
Value HashElements(const Value& list, int64_t from) {
    // Elements that are not hashes are skipped, so the result can be shorter than the tail. For
    // example, from 2 in a list of 5 whose element 3 is not a hash, the result holds elements 2
    // and 4.
    Value out = Value::NewArray();
    for (int64_t k = from; k < DetailRecordCount(list); ++k)
        if (Value record = DetailRecordAt(list, k); record.IsHash()) out.AsArray().Append(std::move(record));
    return out;
}

// A field name the formula is, when it is one: the part after the last "." of a formula made of
// letters, digits, "_" and "." alone; else "".
std::string FieldOf(std::string_view formula) {
    // Case is ignored only for the character test, and the returned part keeps its own case.
    // "lineas_factura.total_linea" gives "total_linea"; "PRECIO * 2" gives "" because of the space
    // and "*"; "A.B." gives "".
    const std::string_view trimmed = Trim(formula);
    if (trimmed.empty()) return "";
    for (char c : trimmed) {
        const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.')) return "";
    }
    const size_t dot = trimmed.rfind('.');
    return std::string(dot == std::string_view::npos ? trimmed : trimmed.substr(dot + 1));
}

// The source text of a cell's content: what the export shows as the column's formula.
std::string SourceText(const table::CellSpec& cell) {
    // Reads the first key and falls back to the second only when the first is nil and a second key
    // is given. A cell object that is not a hash, or a cell type other than these four, gives an
    // empty string.
    auto first = [&](std::string_view a, std::string_view b) {
        const Value v = HGet(cell.object, a);
        return ValueString(v.IsNil() && !b.empty() ? HGet(cell.object, b) : v);
    };
    if (!cell.object.IsHash()) return "";
    if (cell.type == "TText") return first("cText", "cFormula");
    if (cell.type == "richText") return first("cContent", "cText");
    if (cell.type == "TBarcode") return first("cContent", "");
    if (cell.type == "TImage") return first("cSource", "");
    return "";
}

}  // namespace

// ---- Rendering ----

Value TTable::GetPerformanceDiagnostics() const {
    return ShallowCopy(hPerformanceDiagnostics);
}

// Lays out one page of the table and returns its render items, or nil when the table is not
// visible in this run. Diagnostics are reset before the visibility test, so a hidden table reports
// zeros.
Value TTable::GenerarRenderizable(const Value& context) {
    const double start = table::NowMs();
    hCellRenderCache = Value::NewHash();
    hPerformanceDiagnostics = Value::NewHash();
    // nRecordsExamined starts as the integer 0 and every other key as a one-decimal 0.0.
    for (std::string_view key : kDiagnosticsKeys)
        hPerformanceDiagnostics.AsHash().Set(key, key == "nRecordsExamined" ? Value(0) : Value::Double(0.0, 1));
    if (!EsVisibleEnEjecucion(context)) return Value();

    // Setup: frame, layout, options, header and the body's limits.
    Pass pass;
    const std::shared_ptr<const table::Layout> layout = BeginPass(pass, context);
    pass.frame = ShapeRecord(context, "rectangulo");
    pass.z = NumberOf(nZIndex) + 0.01;
    pass.tableLeft = NumberOf(nLeft);
    pass.tableWidth = NumberOf(nWidth);
    // The frame width falls back to nWidth and is floored at 0.1, so the frame never has zero
    // width.
    pass.frameWidth = std::max(0.1, NumberOf(HGet(pass.frame, "ancho", nWidth)));
    pass.frameBorderColour = ValorAString(HGet(pass.frame, "colorBorde", cBorderColor));
    pass.fixedSeparators = table::TrueOnlyIfTrue(lFixedSeparators);
    // The frame is the first item appended, before any header line.
    pass.Append(pass.frame);

    CallContext(context, "ResetAcumuladores", {});
    Lines header, footer;
    PartitionSectionLines(pass, table::kHeader, -1, header, nullptr);
    // The footer is partitioned here only to measure its height for the body limit. It is
    // partitioned again after the loop, where it is rendered.
    PartitionSectionLines(pass, table::kFooter, -1, footer, nullptr);
    const double top = NumberOf(nTop);
    const double height = NumberOf(nHeight);
    // RenderSectionLines returns the y below the lines it drew, so the body begins where the
    // header ends.
    const double bodyStart = RenderSectionLines(pass, "header", header, top, -1);
    double y = bodyStart;
    const bool contentMode = ValorAString(cHeightMode) == "content";
    // In content mode the body has no practical limit. Otherwise it ends where the footer would
    // start, but never above the body start. For example, top 20, height 100, a 15 footer and a
    // header ending at 30 give a limit of 105; a 95 footer would give 25, which is raised to 30.
    const double limit = contentMode ? 1000000000.0 : std::max(y, top + std::max(0.0, height - SectionLinesHeight(footer)));
    // Any y within kTolerance of bodyStart counts as the top of the body, and that is what lets an
    // oversized block through.
    auto atStart = [&](double at) { return std::fabs(at - bodyStart) <= kTolerance; };

    LoopState loop;
    BeginLoop(pass, loop);
    const Value group = NormalizeGroup(hGroup);
    loop.breakExpression = std::string(Trim(HGet(group, "cBreakExpression").ToStr()));
    auto addExpression = [&](std::string_view e) {
        if (std::find(loop.expressions.begin(), loop.expressions.end(), e) == loop.expressions.end())
            loop.expressions.emplace_back(e);
    };
    // Expressions are gathered without duplicates: first the non-blank strings of
    // aBreakExpressions, then the expression of each group header line and each group footer line.
    const Value breakExpressions = HGet(group, "aBreakExpressions");
    for (const Value& e : breakExpressions.AsArray())
        if (e.IsString() && !IsBlank(e.Str())) addExpression(e.Str());
    for (int section : {table::kGroupHeader, table::kGroupFooter})
        for (const LineSpec& line : layout->sections[section].lines)
            if (!line.expression.empty()) addExpression(line.expression);
    // The break expression goes to the front only when it is missing. For example, ["A","B"] with
    // break "C" becomes ["C","A","B"], while a break already in the list keeps its place.
    if (!loop.breakExpression.empty() &&
        std::find(loop.expressions.begin(), loop.expressions.end(), loop.breakExpression) == loop.expressions.end())
        loop.expressions.insert(loop.expressions.begin(), loop.breakExpression);
    const bool hasGroupLines = !layout->sections[table::kGroupHeader].lines.empty() ||
                               !layout->sections[table::kGroupFooter].lines.empty();
    // Design mode groups even without expressions when group lines exist. With no expressions,
    // every signature is that of an empty list, so all records form one group.
    const bool grouping = !loop.expressions.empty() || (pass.designer && hasGroupLines);
    const bool skipEmpty = table::TrueOnlyIfTrue(HGet(group, "lSkipEmptyValues"));
    const bool alsoOnEmpty = layout->sections[table::kGroupFooter].alsoOnEmptyGroup;
    const bool concatNext = layout->sections[table::kGroupHeader].concatNextDataLine;
    const bool progress = ValorALogico(CallContext(context, "TieneProgreso", {}));

    // With a global record list the loop starts at the base position. Otherwise positions count
    // from 0 in the list that RecordList returned, and pass.Global maps them to global positions.
    const int64_t s = pass.globalRecords ? pass.base : 0;
    // nRegistroFinRuntime can lower the end, but never below the start and never past the record
    // count.
    const int64_t e = std::min(loop.n, std::max(s, IntegerOption(pass.options, "nRegistroFinRuntime", loop.n)));
    // Without records (or past the last one) a real run draws no record line.
    const int64_t end = (loop.n == 0 || s >= loop.n) && !pass.designer ? s : std::max(s + 1, e);
    Hash& diagnostics = hPerformanceDiagnostics.AsHash();
    diagnostics.Set("nSetupMs", Value::Double(table::NowMs() - start, 3));

    // The record loop.
    const double loopStart = table::NowMs();
    // groupOpen is set when a group has been opened and not yet closed by its footer. repeated
    // ensures that repeat-as-header lines are drawn at most once per call.
    bool groupOpen = false, repeated = false;
    // The y of the first detail line drawn; the fixed separators start there.
    std::optional<double> firstDetailY;
    int64_t examined = 0;
    Lines groupHeader, detail, heldBack, pendingFooter, repeatLines;
    const Value tableId(pass.id);
    for (int64_t p = s; p < end; ++p) {
        ++examined;
        if (progress) {
            // The context is given the 1-based position. An explicit false stops the loop before
            // the record is pushed, and any other answer carries on.
            const Value answer = CallContext(context, "InformarRegistroExaminado", {Value(p + 1)});
            if (answer.IsLogical() && !answer.Logical()) break;
        }
        // The cache is replaced for each record only when something was cached, which avoids a new
        // hash for every record.
        if (!hCellRenderCache.AsHash().Empty()) hCellRenderCache = Value::NewHash();
        if (!PushRecord(pass, loop, p)) break;
        const int64_t g = pass.Global(p);
        // Positions past the list read the first record.
        const Value record = p < loop.n ? At(loop.records, p) : At(loop.records, 0);
        bool consumed = false;
        // Every exit from here on undoes the push; "consumed" marks the record first.
        auto finish = [&] {
            if (consumed) CallContext(context, "MarcarRegistroDetalleConsumido", {Value(g), tableId});
            PopRecord(pass);
        };

        // Group decisions.
        const Value continuation = CallContext(context, "GetContinuacionTabla", {Value(pass.id)});
        const int64_t offset =
            IntegerOption(continuation, "nRegistro", -1) == g ? std::max<int64_t>(0, IntegerOption(continuation, "nLinea", 0)) : 0;
        bool eligible = false, active = false, sameGroup = false, startGroup = false, endGroup = false;
        Value previous, next;
        if (grouping) {
            // The runtime list by global position is tried first, then the local list. A result
            // that is not a hash becomes nil, and a nil neighbour marks a group edge.
            auto neighbour = [&](int64_t d) {
                Value v = At(loop.runtime, g + d);
                if (!v.IsHash()) v = At(loop.records, p + d);
                return v.IsHash() ? v : Value();
            };
            previous = neighbour(-1);
            next = neighbour(1);
            bool blank = false, previousBlank = false, nextBlank = false;
            const std::string signature = GroupSignature(pass, loop, record, g, blank);
            // With lSkipEmptyValues set, a blank signature makes the record ineligible outside
            // design mode. alsoOnEmptyGroup still keeps such a record active, so it can close a
            // group, but its group header lines are not partitioned.
            eligible = pass.designer || !skipEmpty || !blank;
            active = eligible || alsoOnEmpty;
            std::string previousSignature, nextSignature;
            if (!previous.IsNil()) previousSignature = GroupSignature(pass, loop, previous, g - 1, previousBlank);
            bool nextActive = false;
            if (!next.IsNil()) {
                nextSignature = GroupSignature(pass, loop, next, g + 1, nextBlank);
                nextActive = pass.designer || !skipEmpty || !nextBlank || alsoOnEmpty;
            }
            // A continued record (offset > 0) always belongs to the current group, so its group
            // header is not drawn again. With signatures A, A, B, the first record starts a group,
            // the second ends it, and the third both starts and ends one.
            sameGroup = offset > 0 || (active && !previous.IsNil() && previousSignature == signature);
            startGroup = active && !sameGroup && (previous.IsNil() || previousSignature != signature);
            endGroup = active && (next.IsNil() || !nextActive || nextSignature != signature);
        }

        // A block that starts at the top of the body is always placed.
        const bool blockAtStart = atStart(y);
        // A satisfied page-break condition ends the page before anything of this record is drawn,
        // unless the body is still empty. The record is not marked consumed, so it is taken again
        // on the next call.
        if (PageBreakHolds(pass) && !blockAtStart) {
            finish();
            break;
        }

        // Set when the detail's break-before has already been tested here, so that test is not
        // repeated below.
        bool concatTested = false;
        if (startGroup) {
            groupHeader.clear();
            // An ineligible record gets no group header lines. FilterBoundary then drops the lines
            // whose expression gives the same value as on the previous record.
            if (eligible) PartitionSectionLines(pass, table::kGroupHeader, p, groupHeader, nullptr);
            FilterBoundary(pass, loop, groupHeader, record, previous);
            double extra = 0;
            // When the header must go with the next data line, the detail is measured as well. The
            // whole detail counts if every line keeps together, otherwise only its first line
            // does, and the header moves on unless header and that height both fit.
            if (concatNext && !groupHeader.empty()) {
                PartitionSectionLines(pass, table::kDetail, p, detail, nullptr);
                if (!detail.empty()) {
                    const bool together =
                        std::all_of(detail.begin(), detail.end(), [](const LineSpec* l) { return l->keepTogether; });
                    // For example, detail lines of 6 and 4 that all keep together give 10; if
                    // either line may split, the extra is 6.
                    extra = together ? SectionLinesHeight(detail) : std::max(0.0, detail.front()->height);
                    if (AnyBreakBefore(detail) && !blockAtStart) {
                        finish();
                        break;
                    }
                }
                concatTested = true;
            }
            const double headerHeight = SectionLinesHeight(groupHeader);
            if (!blockAtStart && (AnyBreakBefore(groupHeader) || y + headerHeight > limit + kTolerance ||
                                  (extra > 0 && y + headerHeight + extra > limit + kTolerance))) {
                finish();
                break;
            }
            // The header's named accumulators are reset only after the fit tests have passed, just
            // before it renders.
            ResetNamedAccumulators(pass, groupHeader);
            y = RenderSectionLines(pass, "groupHeader", groupHeader, y, p);
            groupOpen = true;
        } else if (active && !groupOpen) {
            groupOpen = true;
        }

        // On a call that begins inside a group, the group header is partitioned again for this
        // record. If any of its lines has repeatAsHeader set, all of the partitioned lines are
        // drawn once at the top.
        if (eligible && sameGroup && !repeated && atStart(y)) {
            PartitionSectionLines(pass, table::kGroupHeader, p, repeatLines, nullptr);
            if (std::any_of(repeatLines.begin(), repeatLines.end(), [](const LineSpec* l) { return l->repeatAsHeader; })) {
                y = RenderSectionLines(pass, "groupHeaderRepeat", repeatLines, y, p);
                repeated = true;
            }
        }

        // PartitionSectionLines also fills heldBack, and its lines are checked below for
        // forceAccumulators when no detail height remains.
        PartitionSectionLines(pass, table::kDetail, p, detail, &heldBack);
        pendingFooter.clear();
        if (endGroup) {
            PartitionSectionLines(pass, table::kGroupFooter, p, pendingFooter, nullptr);
            // The group footer is filtered against the next record, in the same way the header is
            // filtered against the previous one.
            FilterBoundary(pass, loop, pendingFooter, record, next);
        }
        // Lines drawn on an earlier page are dropped, and an offset larger than the list empties
        // it.
        detail.erase(detail.begin(), detail.begin() + std::min<int64_t>(offset, static_cast<int64_t>(detail.size())));

        // The footer's height is reserved below the detail only when the footer will be drawn now:
        // the group ends, it is open, and it has lines.
        const bool keepFooter = endGroup && groupOpen && !pendingFooter.empty();
        if (AnyBreakBefore(pendingFooter) && keepFooter && !blockAtStart) {
            finish();
            break;
        }
        const double footerHeight = SectionLinesHeight(pendingFooter);
        const double reserve = keepFooter ? footerHeight : 0;
        const double detailHeight = SectionLinesHeight(detail);
        bool leave = false;
        if (detailHeight > 0) {
            if (AnyBreakBefore(detail) && !concatTested && !blockAtStart) {
                finish();
                break;
            }
            const bool splits =
                std::any_of(detail.begin(), detail.end(), [](const LineSpec* l) { return !l->keepTogether; });
            if (splits) {
                // room is what is left above the reserved footer, and it is never negative. For
                // example, limit 200, y 150 and a 20 footer leave a room of 30. Detail lines of
                // 12, 12 and 12 then fit two (24), and the third would reach 36.
                const double room = std::max(0.0, limit - y - reserve);
                size_t fitting = 0;
                double used = 0;
                for (const LineSpec* line : detail) {
                    const double h = line->BlockHeight();
                    // The first line is refused only away from the body top. At the top it is
                    // taken whatever its height, so the page always advances.
                    const bool refused = fitting == 0 ? (h > room + kTolerance && !blockAtStart)
                                                      : used + h > room + kTolerance;
                    if (refused) break;
                    used += h;
                    ++fitting;
                }
                if (fitting < detail.size()) {
                    // A partial fit draws the lines that fit and stores, in the context, the total
                    // count of this record's lines done so far, which is why offset is added. The
                    // record stays unconsumed and is not accumulated. With no fitting line nothing
                    // is drawn and the continuation is left unchanged.
                    if (fitting > 0) {
                        if (!firstDetailY) firstDetailY = y;
                        const Lines drawn(detail.begin(), detail.begin() + static_cast<std::ptrdiff_t>(fitting));
                        y = RenderSectionLines(pass, "detail", drawn, y, p);
                        CallContext(context, "SetContinuacionTabla",
                                    {Value(pass.id), Value(g), Value(offset + static_cast<int64_t>(fitting))});
                    }
                    finish();
                    break;
                }
            }
            // This is reached when every remaining line fits or all of them keep together. The
            // detail then moves as a whole and must fit together with the reserved footer, unless
            // it starts at the body top.
            if (y + detailHeight + reserve > limit + kTolerance && !blockAtStart) {
                finish();
                break;
            }
            if (!firstDetailY) firstDetailY = y;
            y = RenderSectionLines(pass, "detail", detail, y, p);
            // A record that is fully drawn leaves no continuation behind.
            CallContext(context, "ClearContinuacionTabla", {Value(pass.id)});
            Accumulate(pass);
            // A break after the detail ends the page with the record consumed. There are two
            // exceptions: after the last record, and when a group footer is still due, in which
            // case the footer is drawn first.
            if (AnyBreakAfter(detail) && p < loop.n - 1 && !(endGroup && !pendingFooter.empty())) {
                consumed = true;
                leave = true;
            }
        } else if (std::any_of(heldBack.begin(), heldBack.end(), [](const LineSpec* l) { return l->forceAccumulators; })) {
            // The footer must fit before the record counts, or the next page would count it again.
            if (endGroup && y + footerHeight > limit + kTolerance && !blockAtStart) {
                finish();
                break;
            }
            // The record has no detail height, yet it still counts, because a held-back line
            // forces accumulation.
            Accumulate(pass);
        }
        if (leave) {
            finish();
            break;
        }

        if (endGroup) {
            // Repeated here for records whose footer fit was not tested against the reserve, such
            // as a record with no detail height.
            if (y + footerHeight > limit + kTolerance && !blockAtStart) {
                finish();
                break;
            }
            hCellRenderCache = Value::NewHash();
            y = RenderSectionLines(pass, "groupFooter", pendingFooter, y, p);
            // The footer lines' named accumulators are reset after the footer has rendered with
            // their values.
            ResetNamedAccumulators(pass, pendingFooter);
            groupOpen = false;
            // A break after the footer ends the page with the record consumed, except after the
            // last record.
            if (AnyBreakAfter(pendingFooter) && p < loop.n - 1) {
                consumed = true;
                finish();
                break;
            }
            pendingFooter.clear();
        }
        // At this point the record's lines and any footer are placed, so it counts as consumed.
        consumed = true;
        finish();
    }
    diagnostics.Set("nRecordLoopMs", Value::Double(table::NowMs() - loopStart, 3));

    // Finish: fixed separators and the footer.
    const double finishStart = table::NowMs();
    hCellRenderCache = Value::NewHash();
    PartitionSectionLines(pass, table::kFooter, -1, footer, nullptr);
    const double footerTop = top + std::max(0.0, height - SectionLinesHeight(footer));
    double footerY = y;
    // Outside content mode, the footer is pinned at footerTop when
    // FalseOnlyIfFalse(lFooterOnBottom) holds; otherwise it follows the records but never goes
    // below footerTop. For example, top 20, height 100 and a 15 footer give a footerTop of 105,
    // and y 60 gives either 105 or 60.
    if (!contentMode) footerY = table::FalseOnlyIfFalse(lFooterOnBottom) ? footerTop : std::min(y, footerTop);
    // The separators span from the first detail line drawn, or from the body start when there is
    // none, down to the footer.
    RenderFixedSeparators(pass, firstDetailY.value_or(bodyStart), footerY);
    const double bottom = RenderSectionLines(pass, "footer", footer, footerY, -1);
    if (contentMode) {
        // In content mode the frame takes the height actually drawn, with a minimum of 0.1.
        pass.frame.AsHash().Set("alto", Mm(std::max(0.1, bottom - top)));
        pass.frame.AsHash().Set("modoAlto", Value("content"));
    }

    const double now = table::NowMs();
    diagnostics.Set("nFinishMs", Value::Double(now - finishStart, 3));
    diagnostics.Set("nPartitionMs", Value::Double(pass.partitionMs, 3));
    diagnostics.Set("nRenderLinesMs", Value::Double(pass.renderLinesMs, 3));
    diagnostics.Set("nCellContentMs", Value::Double(pass.cellContentMs, 3));
    diagnostics.Set("nAccumulateMs", Value::Double(pass.accumulateMs, 3));
    diagnostics.Set("nRecordsExamined", Value(examined));
    diagnostics.Set("nTotalMs", Value::Double(now - start, 3));
    return pass.out;
}

// ---- Passes ----

// What a rendering and an export share: the context, the options, the record base and the layout.
// The caller keeps the returned layout alive for the pass, which points into it.
std::shared_ptr<const table::Layout> TTable::BeginPass(Pass& pass, const Value& context) {
    pass.context = context;
    pass.out = Value::NewArray();
    pass.id = ValorAString(cId);
    CurrentLayout();
    std::shared_ptr<const table::Layout> layout = layout_;
    pass.layout = layout.get();
    pass.options = CallContext(context, "GetOpciones", {});
    // A context without a hash of options gets an empty one, so every option lookup falls back to
    // its default.
    if (!pass.options.IsHash()) pass.options = Value::NewHash();
    pass.designer = ValorALogico(CallContext(context, "EsModoDisenador", {}));
    pass.globalRecords = table::TrueOnlyIfTrue(HGet(pass.options, "lRegistrosDetalleGlobalRuntime"));
    // A negative base is clamped to 0.
    pass.base = std::max<int64_t>(0, IntegerOption(pass.options, "nRegistroBase", 0));
    return layout;
}

// The records the loop walks and the count handed to the context with each of them.
void TTable::BeginLoop(Pass& pass, LoopState& loop) {
    loop.records = RecordList(pass);
    loop.n = DetailRecordCount(loop.records);
    loop.runtime = HGet(pass.options, "aRegistrosDetalleRuntime");
    // A runtime value that is not a record list is dropped, so neighbours then come from the local
    // records alone.
    if (!IsDetailRecordList(loop.runtime)) loop.runtime = Value();
    // nTotalRegistrosRuntime can only raise the total. For example, 10 records with the option at
    // 8 give 10, and with it at 12 give 12.
    loop.total = std::max(loop.n, IntegerOption(pass.options, "nTotalRegistrosRuntime", loop.n));
}

// ---- Records ----

Value TTable::RecordList(Pass& pass) {
    // The choice runs in order. With lSemanticDataRuntime set, a runtime list is used whole. Next,
    // a runtime list longer than the base is used whole for global positions, or from the base on;
    // for example, base 3 with 5 records gives records 3 and 4. Then comes the context's data, and
    // finally, in design mode only, the sample records.
    const Value runtime = HGet(pass.options, "aRegistrosDetalleRuntime");
    const bool listed = IsDetailRecordList(runtime);
    if (table::TrueOnlyIfTrue(HGet(pass.options, "lSemanticDataRuntime")) && listed) return runtime;
    if (listed && DetailRecordCount(runtime) > pass.base) {
        if (pass.globalRecords) return runtime;
        Value tail = HashElements(runtime, pass.base);
        // A tail with no hash record falls through to the context's data.
        if (!tail.AsArray().Empty()) return tail;
    }
    Value records = TConectorDatos::RegistrosDetalleDe(CallContext(pass.context, "GetData", {}));
    if (!records.AsArray().Empty() || !pass.designer) return records;
    return SampleRecords();
}

// Pushes the record with its global position, the total and both neighbours, using an empty hash
// where there is no neighbour. The fallback pushes the record alone as local variables. The result
// is false when the context offers neither, which stops the render loop and skips the record in
// the export.
bool TTable::PushRecord(Pass& pass, LoopState& loop, int64_t p) {
    const int64_t g = pass.Global(p);
    // Past the list the first record is used, and an empty hash when there are no records at all.
    const Value record = p < loop.n ? At(loop.records, p) : (loop.n > 0 ? At(loop.records, 0) : Value::NewHash());
    auto neighbour = [&](int64_t d) {
        Value v = At(loop.runtime, g + d);
        if (v.IsHash()) return v;
        if (p + d >= 0 && p + d < loop.n) return At(loop.records, p + d);
        return Value::NewHash();
    };
    if (Offers(pass.context, "PushRegistroDetalle")) {
        CallContext(pass.context, "PushRegistroDetalle", {record, Value(g), Value(loop.total), neighbour(-1), neighbour(1)});
        return true;
    }
    if (Offers(pass.context, "PushVariablesLocales")) {
        CallContext(pass.context, "PushVariablesLocales", {record});
        return true;
    }
    return false;
}

void TTable::PopRecord(Pass& pass) {
    // Must mirror PushRecord: the detail pop when the context offers it, otherwise the
    // local-variable pop.
    if (Offers(pass.context, "PopRegistroDetalle"))
        CallContext(pass.context, "PopRegistroDetalle", {});
    else
        CallContext(pass.context, "PopVariablesLocales", {});
}

// ---- Grouping ----

Value TTable::GroupValue(Pass& pass, const std::string& expression, const Value& record) {
    if (expression.empty()) return Value();
    // An expression that is itself a key of the record is read directly, with no evaluation.
    if (record.IsHash())
        if (const Value* own = record.AsHash().Find(expression)) return *own;
    // The record is pushed as local variables only when it is a non-empty hash and both push and
    // pop are offered.
    const bool push = record.IsHash() && !record.AsHash().Empty() && Offers(pass.context, "PushVariablesLocales") &&
                      Offers(pass.context, "PopVariablesLocales");
    if (push) CallContext(pass.context, "PushVariablesLocales", {record});
    Value value;
    if (Offers(pass.context, "EvaluarFormulaConEstado")) {
        const Value answer = CallContext(pass.context, "EvaluarFormulaConEstado", {Value(expression)});
        // An evaluation that reports lError gives nil.
        if (!table::TrueOnlyIfTrue(HGet(answer, "lError"))) value = HGet(answer, "valor");
    } else {
        value = CallContext(pass.context, "EvaluarFormula", {Value(expression)});
    }
    if (push) CallContext(pass.context, "PopVariablesLocales", {});
    return value;
}

std::string TTable::GroupSignature(Pass& pass, LoopState& loop, const Value& record, int64_t global, bool& blank) {
    // Signatures are cached by global position in a fixed ring, so a signature computed for the
    // next record as a neighbour is reused when that record becomes current. Negative positions
    // are never served from the cache.
    for (const LoopState::Signature& known : loop.signatures)
        if (known.global == global && known.global >= 0) {
            blank = known.blank;
            return known.text;
        }
    Value values = Value::NewArray();
    // blank stays true only when every value is nil or a blank string; with no expressions it
    // stays true.
    blank = true;
    for (const std::string& expression : loop.expressions) {
        Value v = GroupValue(pass, expression, record);
        if (!v.IsNil() && !(v.IsString() && IsBlank(v.Str()))) blank = false;
        values.AsArray().Append(std::move(v));
    }
    // Each new signature overwrites the oldest slot of the ring.
    LoopState::Signature& slot = loop.signatures[loop.nextSignature];
    loop.nextSignature = (loop.nextSignature + 1) % loop.signatures.size();
    slot.global = global;
    slot.text = ValueToExpression(values);
    slot.blank = blank;
    return slot.text;
}

void TTable::FilterBoundary(Pass& pass, LoopState& loop, Lines& entries, const Value& record, const Value& neighbour) {
    // Lines are removed when their expression, or the break expression if a line has none, gives
    // equal values on the record and its neighbour. Lines with no expression at all stay. When the
    // neighbour is nil, at either end of the list, every line stays.
    if (neighbour.IsNil()) return;
    std::erase_if(entries, [&](const LineSpec* line) {
        const std::string& expression = line->expression.empty() ? loop.breakExpression : line->expression;
        if (expression.empty()) return false;
        return GroupValuesEqual(GroupValue(pass, expression, record), GroupValue(pass, expression, neighbour));
    });
}

// ---- Accumulators and conditions ----

void TTable::ResetNamedAccumulators(Pass& pass, const Lines& entries) {
    // The names from all lines are gathered into one list and the context is called once, with
    // duplicates kept. Nothing is called when no line names any accumulator.
    Value names = Value::NewArray();
    for (const LineSpec* line : entries)
        if (line->resetAccumulators.IsArray())
            for (const Value& name : line->resetAccumulators.AsArray()) names.AsArray().Append(name);
    if (!names.AsArray().Empty()) CallContext(pass.context, "ResetAcumuladoresSeleccionados", {names});
}

void TTable::Accumulate(Pass& pass) {
    // The time spent is added to pass.accumulateMs, which is reported as nAccumulateMs.
    const double start = table::NowMs();
    CallContext(pass.context, "AcumularDetalle", {});
    pass.accumulateMs += table::NowMs() - start;
}

bool TTable::PageBreakHolds(Pass& pass) {
    const std::string condition = ValorAString(cPageBreakCondition);
    // A page break never holds in design mode or with a blank condition. The evaluation is told
    // that lLastPageDisponible is false.
    if (IsBlank(condition) || pass.designer) return false;
    Value state = Value::NewHash();
    state.AsHash().Set("lLastPageDisponible", Value(false));
    const std::string label = "Condicion de salto no valida en tabla " + pass.id;
    // Three context calls are tried in order. An invalid condition is reported, as a critical
    // composition error when that call is offered and as a warning otherwise, and it counts as no
    // break.
    if (Offers(pass.context, "EvaluarCondicionConEstado")) {
        const Value answer = CallContext(pass.context, "EvaluarCondicionConEstado", {Value(condition), state});
        if (table::TrueOnlyIfTrue(HGet(answer, "lError"))) {
            std::string message = label + ": " + condition;
            const std::string error = ValueString(HGet(answer, "cError"));
            if (!error.empty()) message += " -> " + error;
            if (Offers(pass.context, "SetErrorCriticoComposicion"))
                CallContext(pass.context, "SetErrorCriticoComposicion", {Value(message)});
            else
                Warn(pass.context, message);
            return false;
        }
        return table::TrueOnlyIfTrue(HGet(answer, "lVisible"));
    }
    if (Offers(pass.context, "CumpleCondicionConEstado"))
        return ValorALogico(CallContext(pass.context, "CumpleCondicionConEstado", {Value(condition), state}));
    if (!Offers(pass.context, "EvaluarCondicion")) return false;
    const Value answer = CallContext(pass.context, "EvaluarCondicion", {Value(condition)});
    if (table::TrueOnlyIfTrue(HGet(answer, "lVisible"))) return true;
    // On this last path only the reason "condicion no valida" is warned about.
    if (ValueString(HGet(answer, "cMotivo")) == "condicion no valida")
        Warn(pass.context, label + ": " + std::string(Trim(condition)));
    return false;
}

// ---- Export ----

Value TTable::GenerarDatosExportables(const Value& context) {
    DataTableRows rows;
    // The rows go into a local row store used only for this call.
    return GenerarDatosExportables(context, rows);
}

Value TTable::GenerarDatosExportables(const Value& context, DataTableRows& rows) {
    Pass pass;
    const std::shared_ptr<const table::Layout> layout = BeginPass(pass, context);

    // Columns: one per detail cell, titled by the header cell at the same position.
    std::vector<const table::CellSpec*> headerCells;
    for (const LineSpec& line : layout->sections[table::kHeader].lines)
        for (const table::CellSpec& cell : line.cells) headerCells.push_back(&cell);
    struct Column {
        int64_t line;  // index of its detail line
        std::string formula, field, title;
        Value type = Value("U");
        Value formulaValue;  // the formula as the value each row's evaluation is asked with
    };
    std::vector<Column> columns;
    for (const LineSpec& line : layout->sections[table::kDetail].lines)
        for (const table::CellSpec& cell : line.cells) {
            // Detail cells are paired with header cells by running position across all lines, not
            // by their placement. For example, 3 header cells and 4 detail cells leave the fourth
            // column titled by its field name.
            Column column{line.index, SourceText(cell), "", "", Value("U"), Value()};
            column.field = FieldOf(column.formula);
            column.title = column.field;
            column.formulaValue = Value(column.formula);
            if (columns.size() < headerCells.size()) {
                const std::string headerText = SourceText(*headerCells[columns.size()]);
                if (!IsBlank(headerText)) {
                    // The header cell's source is evaluated as a formula, and a result that is not
                    // a string or is blank keeps the field as the title.
                    const Value title = CallContext(context, "EvaluarFormula", {Value(headerText)});
                    if (title.IsString() && !IsBlank(title.Str())) column.title = std::string(Trim(title.Str()));
                }
            }
            columns.push_back(std::move(column));
        }

    // Rows: one per record with at least one visible, unsuppressed detail line.
    LoopState loop;
    BeginLoop(pass, loop);
    rows.Reserve(static_cast<size_t>(loop.n));
    int64_t count = 0;
    const std::string_view detailKey = table::kSectionKeys[table::kDetail];
    std::vector<bool> noted;
    for (int64_t p = 0; p < loop.n; ++p) {
        // Records that are not hashes, or that the context refuses to push, give no row. Grouping
        // and page limits play no part in the export.
        if (!At(loop.records, p).IsHash() || !PushRecord(pass, loop, p)) continue;
        noted.clear();
        bool any = false;
        for (const LineSpec& line : layout->sections[table::kDetail].lines) {
            const bool shown = LineVisible(pass, line, detailKey) && !LineSuppressed(pass, line, detailKey);
            noted.push_back(shown);
            any = any || shown;
        }
        if (any) {
            Value row = Value::NewArray();
            row.AsArray().Reserve(columns.size());  // the data tables stay with the document: no slack
            for (Column& column : columns) {
                Value value;
                // Cells of a hidden or suppressed line give nil, and a blank formula gives an
                // empty string without any evaluation.
                if (noted[static_cast<size_t>(column.line)])
                    value = IsBlank(column.formula) ? Value("")
                                                    : CallContext(context, "EvaluarFormula", {column.formulaValue});
                // A column's type is the type letter of its first non-nil value, and a column that
                // never has one stays "U".
                if (column.type.Str() == "U" && !value.IsNil()) column.type = Value(std::string(1, value.TypeLetter()));
                row.AsArray().Append(std::move(value));
            }
            rows.Add(std::move(row));
            ++count;
        }
        PopRecord(pass);
    }

    Value out = Value::NewHash();
    Hash& h = out.AsHash();
    h.Set("cId", Value(pass.id));
    const std::string name = ValorAString(cName);
    h.Set("cName", Value(IsBlank(name) ? pass.id : name));
    Value columnList = Value::NewArray();
    int64_t number = 0;
    for (const Column& column : columns) {
        Value c = Value::NewHash();
        Hash& ch = c.AsHash();
        // Column ids are 1-based in column order: column_1, column_2, and so on.
        ch.Set("cId", Value("column_" + std::to_string(++number)));
        ch.Set("cTitle", Value(column.title));
        ch.Set("cField", Value(column.field));
        ch.Set("cFormula", Value(column.formula));
        ch.Set("cType", column.type);
        columnList.AsArray().Append(c);
    }
    h.Set("aColumns", columnList);
    h.Set("aRows", rows.Rows());
    h.Set("nRecordCount", Value(count));
    // The group and total flags are always false in the export.
    h.Set("lHasGroupHeaders", Value(false));
    h.Set("lHasGroupFooters", Value(false));
    h.Set("lHasTotals", Value(false));
    return out;
}

}  // namespace tarnik
