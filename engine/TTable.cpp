// TTable: defaults, load and save, the normalisation of sections, lines, cells, backgrounds,
// borders, zebra patterns and group settings, the fitting of column widths to a line, and the
// native layout read from the normalised sections. Rendering and the record loop live in
// engine/table/.
#include "engine/TTable.h"

#include <algorithm>
#include <cmath>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/table/TableLayout.h"

namespace tarnik {

using table::FalseOnlyIfFalse;
using table::Mm;
using table::NumberOf;
using table::TrueOnlyIfTrue;

namespace {

// Normalises a table template into one fixed shape and reads that shape into a native layout. Load
// copies "hSections", moves an older top-level "hHeader" into it, and stores NormalizeSections'
// result as the cached sections. NormalizeSections rewrites hSections, hHeader and hGroup in
// place; sections, lines, cells, boxes, backgrounds, borders and zebra patterns each become a hash
// of known keys with defaults and clamps applied. CurrentLayout builds table::Layout from the
// cached sections and rebuilds it when the cache is replaced. Load and End clear the caches, so a
// new template reuses no cell objects or layout from the previous one.
constexpr Value (TTable::*kExportWithRowsHeld)(const Value&) = &TTable::GenerarDatosExportables;

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"NormalizeSections", InvokeMember<&TTable::NormalizeSections>},
    {"GetPerformanceDiagnostics", InvokeMember<&TTable::GetPerformanceDiagnostics>},
    {"GenerarDatosExportables", InvokeMember<kExportWithRowsHeld>},
    {"ClearCellObjectCache", InvokeMember<&TTable::ClearCellObjectCache>},
};
static_assert(DistinctNames(kOwnMethods));

// Content types a cell keeps; anything else makes an empty cell.
constexpr std::string_view kCellContentTypes[] = {"TText", "TBarcode", "TImage", "richText"};

// The sections in the order the page-break condition is looked for in lines.
constexpr std::string_view kPageBreakSearchOrder[] = {"header", "groupHeader", "groupFooter", "detail", "footer"};

// Which option keys a line carries in each section.
struct LineOptions {
    // Each flag says whether NormalizeLine writes that section's option keys;
    // keepWithPreviousDefault is the value used when lKeepWithPrevious is absent.
    bool pageBreakAfter, groupKeys, repeatAsHeader, forceAccumulators, zebra;
    bool keepWithPreviousDefault;
};

LineOptions OptionsOf(std::string_view section) {
    const bool groupHeader = section == "groupHeader";
    const bool groupFooter = section == "groupFooter";
    const bool detail = section == "detail";
    // "detail" sets pageBreakAfter, forceAccumulators and zebra; "groupFooter" sets
    // pageBreakAfter, groupKeys and keepWithPreviousDefault; "header" or an unknown key sets none.
    return {detail || section == "footer" || groupFooter, groupHeader || groupFooter, groupHeader, detail, detail,
            groupFooter};
}

// The string, else the fallback.
Value StringOr(const Value* v, std::string_view fallback) {
    // A non-string such as a number is replaced by the fallback, not converted.
    return v && v->IsString() ? *v : Value(fallback);
}

// A number key: absent gives the default; present, the tolerant number.
double NumberKey(const Hash& h, std::string_view key, double fallback) {
    const Value* v = h.Find(key);
    // Only absence gives the fallback; a present value that NumberOf cannot read, such as a hash,
    // gives 0.
    return v ? NumberOf(*v) : fallback;
}

const Hash& HashOr(const Value& v, const Value& empty) {
    // The returned reference may point into the fallback, so every caller declares that empty hash
    // as a local before the call.
    return v.IsHash() ? v.AsHash() : empty.AsHash();
}

Value Element(const Value& h, std::string_view key) {
    return HGet(h, key);
}

// {"nTop", "nRight", "nBottom", "nLeft"}, each at least 0.
Value NormalizeBox(const Value& box) {
    const Value empty = Value::NewHash();
    const Hash& h = HashOr(box, empty);
    Value out = Value::NewHash();
    for (std::string_view key : {"nTop", "nRight", "nBottom", "nLeft"})
        out.AsHash().Set(key, Mm(std::max(0.0, NumberKey(h, key, 0))));
    return out;
}

Value NormalizeBackground(const Value& background) {
    const Value empty = Value::NewHash();
    const Hash& h = HashOr(background, empty);
    Value out = Value::NewHash();
    Hash& o = out.AsHash();
    o.Set("cColor", StringOr(h.Find("cColor"), ""));
    o.Set("cColorFormula", StringOr(h.Find("cColorFormula"), ""));
    o.Set("cFillStyle", StringOr(h.Find("cFillStyle"), "solid"));
    o.Set("cFillColor2", StringOr(h.Find("cFillColor2"), "#ffffff"));
    o.Set("cFillColor3", StringOr(h.Find("cFillColor3"), "#ffffff"));
    // Absent opacity gives 1; values outside 0 to 1 are clamped.
    o.Set("nFillOpacity", Mm(Clamp(NumberKey(h, "nFillOpacity", 1), 0, 1)));
    return out;
}

Value NormalizeLineBorder(const Value& border, bool showGrid) {
    const Value empty = Value::NewHash();
    const Hash& h = HashOr(border, empty);
    Value out = Value::NewHash();
    Hash& o = out.AsHash();
    for (std::string_view key : {"lTop", "lBottom", "lLeft", "lRight"}) {
        const Value* v = h.Find(key);
        // An absent side is on; only a value FalseOnlyIfFalse rejects turns it off.
        o.Set(key, Value(!v || FalseOnlyIfFalse(*v)));
    }
    const Value* separators = h.Find("lVerticalSeparators");
    // Without a line setting, the vertical separators follow the section's lShowGrid.
    o.Set("lVerticalSeparators", Value(separators ? FalseOnlyIfFalse(*separators) : showGrid));
    o.Set("cColor", StringOr(h.Find("cColor"), ""));
    o.Set("cColorFormula", StringOr(h.Find("cColorFormula"), ""));
    o.Set("nWidth", Mm(std::max(0.0, NumberKey(h, "nWidth", 0))));
    o.Set("nRounded", Mm(Clamp(NumberKey(h, "nRounded", 0), 0, 100)));
    return out;
}

Value NormalizeCellBorder(const Value& border) {
    const Value empty = Value::NewHash();
    const Hash& h = HashOr(border, empty);
    Value out = Value::NewHash();
    Hash& o = out.AsHash();
    for (std::string_view key : {"lTop", "lRight", "lBottom", "lLeft"}) {
        const Value* v = h.Find(key);
        o.Set(key, Value(!v || FalseOnlyIfFalse(*v)));
    }
    o.Set("cColor", StringOr(h.Find("cColor"), ""));
    o.Set("nWidth", Mm(std::max(0.0, NumberKey(h, "nWidth", 0))));
    return out;
}

// {"cType", "hObject"} when the content names a kept type and carries an object hash; else nil.
Value NormalizeContent(const Value& content) {
    const Value type = HGet(content, "cType");
    const Value object = HGet(content, "hObject");
    // Missing type or object gives nil, which leaves the cell empty; the type must match a kept
    // type exactly, in case too.
    if (!type.IsString() || !object.IsHash()) return Value();
    if (std::find(std::begin(kCellContentTypes), std::end(kCellContentTypes), type.Str()) ==
        std::end(kCellContentTypes))
        return Value();
    Value out = Value::NewHash();
    out.AsHash().Set("cType", type);
    out.AsHash().Set("hObject", object);
    return out;
}

// A width greater than 0 stays (at least 0.1); anything else becomes the narrowest column.
double CellWidth(const Value& cell) {
    const Value* width = cell.IsHash() ? cell.AsHash().Find("nWidth") : nullptr;
    const double w = width ? NumberOf(*width) : 0;
    // 0.05 becomes 0.1; zero, negative, absent or a non-hash cell gets MinColumnWidth.
    return w > 0 ? std::max(0.1, w) : TTable::MinColumnWidth;
}

// The widths fitted to the available width: scaled down (to one decimal) when they exceed it,
// and the last cell absorbing the remainder when they were scaled or already (nearly) fill it.
void FitWidths(std::vector<double>& widths, double available) {
    constexpr double kTolerance = 0.01;
    double sum = 0;
    for (double w : widths) sum += w;
    // Example: widths 40, 40, 40 in 100 sum to 120, above 100.01; the factor 0.8333 gives 33.3
    // each, summing 99.9.
    const bool scaled = sum > available + kTolerance;
    if (scaled) {
        const double factor = available / sum;
        for (double& w : widths) w = RoundHalfAway(w * factor, 1);
    }
    // Widths that fall short of the available width by more than the tolerance stay as given: 30
    // and 30 in 100 remain, leaving the line partly empty.
    if (!scaled && std::fabs(sum - available) > kTolerance) return;
    double fitted = 0;
    for (double w : widths) fitted += w;
    const double difference = available - fitted;
    // Continuing the example, the last width gets the 0.1 remainder and becomes 33.4; it never
    // drops below 0.1, so the total can exceed the available width slightly.
    if (std::fabs(difference) > 0.000001) widths.back() = std::max(0.1, widths.back() + difference);
}

Value ZebraColour(const Value* v, std::string_view fallback) {
    // Only "#" with six hex digits is kept, lower-cased; "#FFF" or "red" give the fallback.
    if (v && v->IsString() && table::IsHexColour(v->Str())) return Value(AsciiLower(v->Str()));
    return Value(fallback);
}

Value NormalizeZebra(const Value& zebra) {
    const Value empty = Value::NewHash();
    const Hash& h = HashOr(zebra, empty);
    Value out = Value::NewHash();
    Hash& o = out.AsHash();
    const Value* enabled = h.Find("lEnabled");
    o.Set("lEnabled", Value(enabled && TrueOnlyIfTrue(*enabled)));
    // Truncated toward zero, saturated to 64 bits, then raised to 0: 2.9 gives 2 and -3 gives 0.
    o.Set("nPattern", Value(std::max<int64_t>(0, SaturatingInt64(std::trunc(NumberKey(h, "nPattern", 0))))));
    o.Set("cColor1", ZebraColour(h.Find("cColor1"), "#ffffff"));
    o.Set("cColor2", ZebraColour(h.Find("cColor2"), "#f3f4f6"));
    o.Set("nColor1Opacity", Mm(Clamp(NumberKey(h, "nColor1Opacity", 1), 0, 1)));
    o.Set("nColor2Opacity", Mm(Clamp(NumberKey(h, "nColor2Opacity", 1), 0, 1)));
    return out;
}

// The string elements of a list, in order; others dropped.
Value StringElements(const Value* list) {
    Value out = Value::NewArray();
    if (list && list->IsArray())
        for (const Value& v : list->AsArray())
            if (v.IsString()) out.AsArray().Append(v);
    return out;
}

}  // namespace

// TRectangle's table is linked as the parent of this class's own entries.
constinit const MethodTable TTable::kMethods{kOwnMethods, &TRectangle::kMethods};

// ---- Lifecycle ----

Ref<TTable> TTable::New(const Value& parent) {
    Ref<TTable> table(new TTable());
    table->Init(parent);
    return table;
}

TTable& TTable::Init(const Value& parent) {
    TRectangle::Init(parent);
    cName = Value("Tabla");
    cType = Value("TTable");
    nWidth = Value(80);
    nHeight = Value(45);
    cBackgroundColor = Value("#f8fafc");
    hHeader = Value::NewHash();
    hSections = Value::NewHash();
    hGroup = Value::NewHash();
    cPageBreakCondition = Value("");
    lFixedSeparators = Value(false);
    lFooterOnBottom = Value(true);
    cHeightMode = Value("fixed");
    hCellObjectCache = Value::NewHash();
    hCellRenderCache = Value::NewHash();
    // A nil section cache makes the first CurrentLayout call normalise and build the layout.
    hNormalizedSectionsCache = Value();
    hPerformanceDiagnostics = Value::NewHash();
    layout_.reset();
    return *this;
}

TTable& TTable::Create() {
    TRectangle::Create();
    // Only the header is normalised at creation; the other sections wait for NormalizeSections.
    hHeader = NormalizeSection(hHeader, "header");
    return *this;
}

void TTable::End() {
    // Cached cell objects are ended, not only dropped, before the other caches reset.
    ClearCellObjectCache();
    hCellRenderCache = Value::NewHash();
    hNormalizedSectionsCache = Value();
    hPerformanceDiagnostics = Value::NewHash();
    layout_.reset();
    TRectangle::End();
}

TTable& TTable::ClearCellObjectCache() {
    if (hCellObjectCache.IsHash())
        for (const Hash::Entry& entry : hCellObjectCache.AsHash())
            if (entry.value.IsObject()) entry.value.AsObject()->End();
    hCellObjectCache = Value::NewHash();
    return *this;
}

// ---- Template ----

TTable& TTable::Load(const Value& hash) {
    // Cleared before the base load, so no cell object or cached section survives into the new
    // template.
    ClearCellObjectCache();
    hNormalizedSectionsCache = Value();
    TRectangle::Load(hash);
    if (hash.IsHash()) {
        const Hash& h = hash.AsHash();
        cPageBreakCondition = StringOr(h.Find("cPageBreakCondition"), "");
        const Value* fixed = h.Find("lFixedSeparators");
        // An absent key gives false here but true for lFooterOnBottom, each decided by its own
        // truth test.
        lFixedSeparators = Value(fixed && TrueOnlyIfTrue(*fixed));
        const Value* bottom = h.Find("lFooterOnBottom");
        lFooterOnBottom = Value(!bottom || FalseOnlyIfFalse(*bottom));
        const Value* mode = h.Find("cHeightMode");
        // " Content " or "CONTENT" gives "content"; anything else, including absence, gives
        // "fixed".
        const bool content = mode && mode->IsString() && AsciiLower(Trim(mode->Str())) == "content";
        cHeightMode = Value(content ? "content" : "fixed");
        const Value* sections = h.Find("hSections");
        // A copy, so that adding the older header never changes the caller's hash.
        hSections = sections && sections->IsHash() ? ShallowCopy(*sections) : Value::NewHash();
        const Value olderHeader = HGet(hash, "hHeader");
        const Value sectionHeader = HGet(hSections, "header");
        // The sections' own header wins over the older top-level "hHeader".
        if (sectionHeader.IsHash())
            hHeader = sectionHeader;
        else
            hHeader = olderHeader.IsHash() ? olderHeader : Value::NewHash();
        hGroup = NormalizeGroup(HGet(hash, "hGroup"));
        // The older header goes into the sections only when they have none, so NormalizeSections
        // finds it there.
        if (!sectionHeader.IsHash() && olderHeader.IsHash()) hSections.AsHash().Set("header", olderHeader);
    }
    // Runs for non-hash input too, normalising whatever state Init or an earlier load left.
    hNormalizedSectionsCache = NormalizeSections();
    return *this;
}

Value TTable::Save() {
    Value saved = TRectangle::Save();
    Hash& h = saved.AsHash();
    // Normalising on save also rewrites hSections, hHeader and hGroup on the object itself.
    const Value sections = NormalizeSections();
    h.Set("hSections", sections);
    h.Set("cPageBreakCondition", Value(ValorAString(cPageBreakCondition)));
    h.Set("lFixedSeparators", Value(TrueOnlyIfTrue(lFixedSeparators)));
    h.Set("lFooterOnBottom", Value(FalseOnlyIfFalse(lFooterOnBottom)));
    h.Set("cHeightMode", Value(ValorAString(cHeightMode) == "content" ? "content" : "fixed"));
    // The normalised header is written under the older key as well.
    h.Set("hHeader", HGet(sections, "header"));
    h.Set("hGroup", NormalizeGroup(hGroup));
    return saved;
}

// ---- Normalisation ----

Value TTable::NormalizeSections() {
    if (!hSections.IsHash()) hSections = Value::NewHash();
    // Must run before hSections is replaced: it reads the lines' raw cPageBreakCondition, a key
    // NormalizeLine does not write.
    MigratePageBreakCondition();
    const Value headerSource = HGet(hSections, "header");
    // Without a header hash in the sections, the stored hHeader is normalised instead.
    hHeader = NormalizeSection(headerSource.IsHash() ? headerSource : hHeader, "header");
    Value out = Value::NewHash();
    Hash& o = out.AsHash();
    o.Set("header", hHeader);
    // Only these five keys survive, so any other key in hSections is dropped by the assignment
    // below.
    for (std::string_view key : {"detail", "footer", "groupHeader", "groupFooter"})
        o.Set(key, NormalizeSection(HGet(hSections, key), key));
    hSections = out;
    hGroup = NormalizeGroup(hGroup);
    return out;
}

void TTable::MigratePageBreakCondition() {
    // A non-blank table condition is kept. Otherwise the first non-blank line condition wins,
    // trimmed, so a blank header followed by " X > 1" on a detail line gives "X > 1".
    if (!IsBlank(ValorAString(cPageBreakCondition))) return;
    for (std::string_view key : kPageBreakSearchOrder) {
        Value section = HGet(hSections, key);
        // The header falls back to hHeader, as in NormalizeSections.
        if (key == "header" && !section.IsHash()) section = hHeader;
        const Value lines = HGet(section, "aLines");
        if (!lines.IsArray()) continue;
        for (const Value& line : lines.AsArray()) {
            const Value condition = HGet(line, "cPageBreakCondition");
            if (condition.IsString() && !IsBlank(condition.Str())) {
                cPageBreakCondition = Value(Trim(condition.Str()));
                return;
            }
        }
    }
}

Value TTable::NormalizeSection(const Value& section, std::string_view key) {
    const Value showGridValue = HGet(section, "lShowGrid");
    // Grid shown unless FalseOnlyIfFalse rejects lShowGrid; an absent key keeps it on.
    const bool showGrid = FalseOnlyIfFalse(showGridValue);
    Value out = Value::NewHash();
    Hash& o = out.AsHash();
    Value lines = Value::NewArray();
    const Value source = HGet(section, "aLines");
    if (source.IsArray()) {
        int64_t position = 0;
        for (const Value& line : source.AsArray())
            lines.AsArray().Append(NormalizeLine(line, ++position, key, showGrid));
    }
    o.Set("aLines", lines);
    // These flags exist only on their own section; other sections never carry them.
    if (key == "groupHeader") o.Set("lConcatNextDataLine", Value(TrueOnlyIfTrue(HGet(section, "lConcatNextDataLine"))));
    if (key == "groupFooter") o.Set("lAlsoOnEmptyGroup", Value(TrueOnlyIfTrue(HGet(section, "lAlsoOnEmptyGroup"))));
    return out;
}

Value TTable::NormalizeLine(const Value& line, int64_t position, std::string_view key, bool showGrid) {
    const Value empty = Value::NewHash();
    const Hash& h = HashOr(line, empty);
    const LineOptions options = OptionsOf(key);

    // Cells, fitted to the width the line leaves them.
    Value sourceCells = Element(line, "aCells");
    // A line without cells gets one cell as wide as the table; FitWidths then shrinks it to the
    // width the line leaves.
    if (!sourceCells.IsArray() || sourceCells.AsArray().Empty()) {
        Value cell = Value::NewHash();
        cell.AsHash().Set("nWidth", nWidth);
        sourceCells = Value::NewArray();
        sourceCells.AsArray().Append(cell);
    }
    const Value padding = NormalizeBox(Element(line, "hPadding"));
    const Value reserved = NormalizeBox(Element(line, "hReservedSpace"));
    // Example: nWidth 80, reserved left 2, padding left 1 and right 1 leave 76; the result never
    // drops below MinColumnWidth.
    const double available =
        std::max(MinColumnWidth, NumberOf(nWidth) - NumberOf(HGet(reserved, "nLeft")) -
                                     NumberOf(HGet(reserved, "nRight")) - NumberOf(HGet(padding, "nLeft")) -
                                     NumberOf(HGet(padding, "nRight")));
    std::vector<double> widths;
    for (const Value& cell : sourceCells.AsArray()) widths.push_back(CellWidth(cell));
    FitWidths(widths, available);
    Value cells = Value::NewArray();
    size_t k = 0;
    for (const Value& cell : sourceCells.AsArray()) {
        Value c = Value::NewHash();
        Hash& ch = c.AsHash();
        // The index follows the source cell order, the same order in which widths was filled.
        ch.Set("nWidth", Mm(widths[k++]));
        ch.Set("hContent", NormalizeContent(HGet(cell, "hContent")));
        ch.Set("hBackground", NormalizeBackground(HGet(cell, "hBackground")));
        ch.Set("hBorder", NormalizeCellBorder(HGet(cell, "hBorder")));
        cells.AsArray().Append(c);
    }

    Value out = Value::NewHash();
    Hash& o = out.AsHash();
    const Value* name = h.Find("cName");
    // Unnamed lines get "Cabecera" plus their position in every section, not only the header.
    o.Set("cName", name ? Value(ValorAString(*name)) : Value("Cabecera " + std::to_string(position)));
    // Absent height gives 8; anything below 1 is raised to 1.
    o.Set("nHeight", Mm(std::max(1.0, NumberKey(h, "nHeight", 8))));
    o.Set("cConditionFormula", StringOr(h.Find("cConditionFormula"), ""));
    o.Set("lKeepTogether", Value(FalseOnlyIfFalse(HGet(line, "lKeepTogether"))));
    o.Set("lIgnoreEmpty", Value(TrueOnlyIfTrue(HGet(line, "lIgnoreEmpty"))));
    o.Set("lPageBreakBefore", Value(TrueOnlyIfTrue(HGet(line, "lPageBreakBefore"))));
    o.Set("cSuppressCondition", StringOr(h.Find("cSuppressCondition"), ""));
    if (options.pageBreakAfter) o.Set("lPageBreakAfter", Value(TrueOnlyIfTrue(HGet(line, "lPageBreakAfter"))));
    if (options.groupKeys) {
        o.Set("cGroupExpression", StringOr(h.Find("cGroupExpression"), ""));
        const Value* keep = h.Find("lKeepWithPrevious");
        // Absent, it is on only for group footers, from keepWithPreviousDefault.
        o.Set("lKeepWithPrevious", Value(keep ? TrueOnlyIfTrue(*keep) : options.keepWithPreviousDefault));
        o.Set("aResetAcumuladores", StringElements(h.Find("aResetAcumuladores")));
    }
    if (options.repeatAsHeader) o.Set("lRepeatAsHeader", Value(TrueOnlyIfTrue(HGet(line, "lRepeatAsHeader"))));
    if (options.forceAccumulators)
        o.Set("lForceAccumulators", Value(TrueOnlyIfTrue(HGet(line, "lForceAccumulators"))));
    if (options.zebra) o.Set("hZebraPattern", NormalizeZebra(HGet(line, "hZebraPattern")));
    o.Set("hBackground", NormalizeBackground(HGet(line, "hBackground")));
    o.Set("hBorder", NormalizeLineBorder(HGet(line, "hBorder"), showGrid));
    o.Set("hPadding", padding);
    o.Set("hReservedSpace", reserved);
    o.Set("aCells", cells);
    return out;
}

Value TTable::NormalizeGroup(const Value& group) {
    const Value breakExpression = HGet(group, "cBreakExpression");
    const std::string first = breakExpression.IsString() ? std::string(breakExpression.Str()) : std::string();
    std::vector<std::string> expressions;
    const Value list = HGet(group, "aBreakExpressions");
    if (list.IsArray())
        for (const Value& v : list.AsArray())
            if (v.IsString() && !IsBlank(v.Str()) &&
                std::find(expressions.begin(), expressions.end(), v.Str()) == expressions.end())
                expressions.emplace_back(v.Str());
    // Blank and repeated list entries are dropped. The single expression goes first only when not
    // already listed: "A" with ["B", "A", "", "B"] gives ["B", "A"]; "A" with ["B"] gives ["A",
    // "B"].
    if (!first.empty() && std::find(expressions.begin(), expressions.end(), first) == expressions.end())
        expressions.insert(expressions.begin(), first);
    Value out = Value::NewHash();
    Hash& o = out.AsHash();
    o.Set("cBreakExpression", Value(first));
    Value normalised = Value::NewArray();
    for (const std::string& e : expressions) normalised.AsArray().Append(Value(e));
    o.Set("aBreakExpressions", normalised);
    o.Set("lSkipEmptyValues", Value(TrueOnlyIfTrue(HGet(group, "lSkipEmptyValues"))));
    return out;
}

// ---- Layout ----

const table::Layout& TTable::CurrentLayout() {
    // A nil cache is refilled and the layout dropped, so the layout is rebuilt from the new
    // sections.
    if (!hNormalizedSectionsCache.IsHash()) {
        hNormalizedSectionsCache = NormalizeSections();
        layout_.reset();
    }
    // Rebuilt when the layout's source and the cache report different ContainerId values, as after
    // Load stores a new cache.
    if (!layout_ || layout_->source.ContainerId() != hNormalizedSectionsCache.ContainerId())
        layout_ = std::make_shared<const table::Layout>(table::BuildLayout(hNormalizedSectionsCache));
    return *layout_;
}

namespace table {

namespace {

CellSpec ReadCell(const Value& cell) {
    CellSpec spec;
    // An absent width is read as 1; zero or negative becomes 0.
    const double width = NumberOf(HGet(cell, "nWidth", Value(1)));
    spec.width = width > 0 ? width : 0;
    const Value content = HGet(cell, "hContent");
    if (content.IsHash()) {
        spec.type = std::string(HGet(content, "cType").ToStr());
        spec.object = HGet(content, "hObject");
    }
    spec.background = HGet(cell, "hBackground");
    spec.backgroundByFormula = HasColourFormula(spec.background);
    spec.backgroundColour = StaticColour(spec.background);
    // A missing formula or a colour that is not #rrggbb leaves the cell "transparent".
    if (spec.backgroundColour.empty()) spec.backgroundColour = "transparent";
    const Value border = HGet(cell, "hBorder");
    // Only left and right cell borders are read, and each is on only for a value TrueOnlyIfTrue
    // accepts.
    spec.borderLeft = TrueOnlyIfTrue(HGet(border, "lLeft"));
    spec.borderRight = TrueOnlyIfTrue(HGet(border, "lRight"));
    return spec;
}

LineSpec ReadLine(const Value& line, int64_t index) {
    LineSpec spec;
    spec.index = index;
    // The default 8 applies when the sections were not normalised first.
    spec.height = NumberOf(HGet(line, "nHeight", Value(8)));
    const Value reserved = HGet(line, "hReservedSpace");
    spec.reservedTop = NumberOf(HGet(reserved, "nTop"));
    spec.reservedRight = NumberOf(HGet(reserved, "nRight"));
    spec.reservedBottom = NumberOf(HGet(reserved, "nBottom"));
    spec.reservedLeft = NumberOf(HGet(reserved, "nLeft"));
    const Value padding = HGet(line, "hPadding");
    spec.padTop = NumberOf(HGet(padding, "nTop"));
    spec.padRight = NumberOf(HGet(padding, "nRight"));
    spec.padBottom = NumberOf(HGet(padding, "nBottom"));
    spec.padLeft = NumberOf(HGet(padding, "nLeft"));
    spec.condition = std::string(HGet(line, "cConditionFormula").ToStr());
    spec.suppress = std::string(HGet(line, "cSuppressCondition").ToStr());
    spec.expression = std::string(Trim(HGet(line, "cGroupExpression").ToStr()));
    spec.keepTogether = FalseOnlyIfFalse(HGet(line, "lKeepTogether"));
    spec.ignoreEmpty = TrueOnlyIfTrue(HGet(line, "lIgnoreEmpty"));
    spec.breakBefore = TrueOnlyIfTrue(HGet(line, "lPageBreakBefore"));
    spec.breakAfter = TrueOnlyIfTrue(HGet(line, "lPageBreakAfter"));
    spec.repeatAsHeader = TrueOnlyIfTrue(HGet(line, "lRepeatAsHeader"));
    spec.forceAccumulators = TrueOnlyIfTrue(HGet(line, "lForceAccumulators"));
    spec.resetAccumulators = HGet(line, "aResetAcumuladores");
    const Value zebra = HGet(line, "hZebraPattern");
    spec.zebra = TrueOnlyIfTrue(HGet(zebra, "lEnabled"));
    spec.zebraColour1 = HGet(zebra, "cColor1");
    spec.zebraColour2 = HGet(zebra, "cColor2");
    spec.zebraOpacity1 = Clamp(NumberOf(HGet(zebra, "nColor1Opacity", Value(1))), 0, 1);
    spec.zebraOpacity2 = Clamp(NumberOf(HGet(zebra, "nColor2Opacity", Value(1))), 0, 1);
    spec.background = HGet(line, "hBackground");
    spec.border = HGet(line, "hBorder");
    spec.fillByFormula = HasColourFormula(spec.background);
    spec.fill = StaticColour(spec.background);
    if (spec.fill.empty()) spec.fill = "transparent";
    spec.borderByFormula = HasColourFormula(spec.border);
    spec.borderColour = StaticColour(spec.border);
    spec.borderTop = FalseOnlyIfFalse(HGet(spec.border, "lTop"));
    spec.borderRight = FalseOnlyIfFalse(HGet(spec.border, "lRight"));
    spec.borderBottom = FalseOnlyIfFalse(HGet(spec.border, "lBottom"));
    spec.borderLeft = FalseOnlyIfFalse(HGet(spec.border, "lLeft"));
    spec.borderWidth = NumberOf(HGet(spec.border, "nWidth"));
    spec.rounded = NumberOf(HGet(spec.border, "nRounded"));
    const Value cells = HGet(line, "aCells");
    if (cells.IsArray())
        for (const Value& cell : cells.AsArray()) spec.cells.push_back(ReadCell(cell));
    return spec;
}

}  // namespace

Layout BuildLayout(const Value& sections) {
    Layout layout;
    layout.source = sections;
    for (int s = 0; s < kSectionCount; ++s) {
        const Value section = HGet(sections, kSectionKeys[s]);
        SectionSpec& spec = layout.sections[s];
        const Value lines = HGet(section, "aLines");
        if (lines.IsArray()) {
            int64_t index = 0;
            // Line indexes here start at 0, unlike the positions used for names.
            for (const Value& line : lines.AsArray()) spec.lines.push_back(ReadLine(line, index++));
        }
        spec.concatNextDataLine = TrueOnlyIfTrue(HGet(section, "lConcatNextDataLine"));
        spec.alsoOnEmptyGroup = TrueOnlyIfTrue(HGet(section, "lAlsoOnEmptyGroup"));
    }
    return layout;
}

double NumberOf(const Value& v) {
    if (v.IsNumber()) return v.AsDouble();
    // Commas become dots first, so "1,5" is read as the decimal 1.5; any other type is 0.
    if (v.IsString()) return TextToNumber(ReplaceAll(v.Str(), ",", ".")).AsDouble();
    return 0;
}

// The smallest count of decimals (up to six) that writes the number within 1e-9 of its value,
// found by scaling, so no text is formatted on the way.
Value Mm(double x) {
    // NaN and infinities give 0.
    if (!std::isfinite(x)) return Value(0);
    double scale = 1;
    for (int places = 0; places <= 6; ++places, scale *= 10) {
        const double scaled = x * scale;
        const double rounded = std::round(scaled);
        // The tolerance scales with the power of ten, so it bounds the error in the original
        // units. Example: 1.25 fails at 0 and 1 places and is exact at 2; one third reaches 6
        // places and gives 0.333333.
        if (std::fabs(scaled - rounded) < 1e-9 * scale || places == 6) return NumberFromDouble(rounded / scale, places);
    }
    return Value(0);
}

bool HasColourFormula(const Value& colours) {
    const Value formula = HGet(colours, "cColorFormula");
    return !IsBlank(ValueString(formula));
}

std::string StaticColour(const Value& colours) {
    const Value colour = HGet(colours, "cColor");
    const std::string text(Trim(ValueString(colour)));
    // The colour is trimmed, kept only as #rrggbb and lower-cased; otherwise the result is the
    // empty string.
    return IsHexColour(text) ? AsciiLower(text) : std::string();
}

bool IsHexColour(std::string_view s) {
    // Exactly seven characters: "#" followed by six hex digits in either case, so "#abc" is
    // rejected.
    if (s.size() != 7 || s[0] != '#') return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace table

}  // namespace tarnik
