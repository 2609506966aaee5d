// TTable's lines and cells: which lines of a section take part (visibility, suppression and
// emptiness conditions), the line rectangle with its background, zebra fill, border colour and the
// previous-bottom rule, the cells' backgrounds and content objects (created once per render name
// and cell position, their records carried from the emptiness probe to the real rendering), the
// per-line separators, the border overlay and the fixed separators over the whole body. Also the
// bottom-border index of a rendering and the small shared helpers of engine/table/.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TQVBarcode.h"
#include "engine/TQVImage.h"
#include "engine/TRichText.h"
#include "engine/TTable.h"
#include "engine/TText.h"
#include "engine/table/TableLayout.h"

namespace tarnik {

using table::CellSpec;
using table::LineSpec;
using table::Mm;
using table::NumberOf;
using table::Pass;

namespace {

// The slack used when matching positions: previous bottom borders by left edge and width, the
// top-border drop, and the minimum body height for fixed separators.
constexpr double kTolerance = TTable::TableLayoutToleranceMm;
// The cMotivo text on which LineVisible and LineSuppressed add a second warning naming the
// formula.
constexpr std::string_view kInvalidCondition = "condicion no valida";

// The content objects a cell may hold, by content type.
struct ContentType {
    // FindContentType scans this table linearly. A cell whose cType is not listed, or that has no
    // object hash, renders no content.
    std::string_view type;
    // Used as the last part of the content record's id. TText and richText both use "text".
    std::string_view kind;  // the identifier's last part
    Ref<TObjectBase> (*make)(const Value& parent);
};

// Adapts each type's New to the one function-pointer shape the table needs.
template <typename T>
Ref<TObjectBase> MakeContent(const Value& parent) {
    return T::New(parent);
}

constexpr ContentType kContentTypes[] = {
    {"TText", "text", MakeContent<TText>},
    {"richText", "text", MakeContent<TRichText>},
    {"TBarcode", "barcode", MakeContent<TQVBarcode>},
    {"TImage", "image", MakeContent<TQVImage>},
};

const ContentType* FindContentType(std::string_view type) {
    for (const ContentType& entry : kContentTypes)
        if (entry.type == type) return &entry;
    return nullptr;
}

// "T_S", or "T_S_rR" for a line rendered for record r.
std::string IdPrefix(const Pass& pass, std::string_view renderName, int64_t r) {
    // With r < 0, meaning a line not tied to a record, there is no "_r" part. For cId "t1", render
    // name "detail" and r 4 the prefix is "t1_detail_r4".
    std::string id = pass.id;
    id += '_';
    id += renderName;
    if (r >= 0) {
        id += "_r";
        id += std::to_string(r);
    }
    return id;
}

// The keys every drawn rectangle, line and stroke of a table ends with, after its own.
void SetPlainStyle(Hash& h, double z) {
    // This writes "redondeo" again after LineRecord has set it. The prototype indices in
    // LineRecordFrom count it once, so the record has 28 keys.
    h.Set("redondeo", Value(0));
    h.Set("rotacionOriginal", Value(0));
    h.Set("rotacion", Value(0));
    h.Set("opacidad", Value(1));
    h.Set("sombraTamano", Value(0));
    h.Set("sombraTransparencia", Value(50));
    h.Set("sombraColor", Value("#000000"));
    const Value zv = Mm(z);
    h.Set("ordenOriginal", zv);
    h.Set("capa", zv);
    h.Set("zIndex", zv);
}

// Width and height are floored at 0.1 mm. Reserve(28) matches the key count of a line record.
Value NewFramedRecord(std::string id, std::string_view tipo, double x, double y, double width, double height) {
    Value record = Value::NewHash();
    Hash& h = record.AsHash();
    h.Reserve(28);
    h.Set("id", Value(std::move(id)));
    h.Set("tipo", Value(tipo));
    h.Set("x", Mm(x));
    h.Set("y", Mm(y));
    h.Set("ancho", Mm(std::max(0.1, width)));
    h.Set("alto", Mm(std::max(0.1, height)));
    return record;
}

void SetFlags(Hash& h, bool top, bool right, bool bottom, bool left) {
    h.Set("bordeSuperior", Value(top));
    h.Set("bordeDerecho", Value(right));
    h.Set("bordeInferior", Value(bottom));
    h.Set("bordeIzquierdo", Value(left));
}

// A line rectangle (or its border overlay).
struct LineRect {
    double x, y, width, height;
    std::string colour, fill;
    double borderWidth, opacity, roundedMm, z;
    bool top, right, bottom, left;
};

// The order of the Set calls fixes the positions LineRecordFrom writes into: 0 id, 2–5 x y ancho
// alto, 6 colorBorde, 7 grosorBorde, 8–11 borders, 12 colorFondo, 16 opacidadRelleno, 18
// redondeoMm, 25–27 ordenOriginal, capa and zIndex.
Value LineRecord(std::string id, const LineRect& r) {
    Value record = NewFramedRecord(std::move(id), "rectangulo", r.x, r.y, r.width, r.height);
    Hash& h = record.AsHash();
    h.Set("colorBorde", Value(r.colour));
    h.Set("grosorBorde", Mm(r.borderWidth));
    SetFlags(h, r.top, r.right, r.bottom, r.left);
    h.Set("colorFondo", Value(r.fill));
    h.Set("estiloRelleno", Value("solid"));
    h.Set("colorRelleno2", Value("#ffffff"));
    h.Set("colorRelleno3", Value("#ffffff"));
    h.Set("opacidadRelleno", Mm(r.opacity));
    h.Set("redondeo", Value(0));
    h.Set("redondeoMm", Mm(r.roundedMm));
    SetPlainStyle(h, r.z);
    return record;
}

// A vertical stroke of width w whose left edge is at x0.
Value SeparatorRecord(std::string id, double x0, double y, double w, double height, const std::string& colour,
                      double z) {
    const double width = std::max(0.1, w);
    // The drawn stroke is at least 0.1 mm wide and centred on x0 + w/2. For w = 0.04 the width is
    // 0.1 and x is x0 − 0.03.
    Value record = NewFramedRecord(std::move(id), "linea", x0 + w / 2 - width / 2, y, width, height);
    Hash& h = record.AsHash();
    h.Set("color", Value(colour));
    h.Set("grosor", Mm(std::max(0.1, w)));
    h.Set("orientacion", Value("vertical"));
    h.Set("estilo", Value("solid"));
    h.Set("colorBorde", Value(colour));
    h.Set("grosorBorde", Value(0));
    SetFlags(h, false, false, false, false);
    h.Set("colorFondo", Value(colour));
    SetPlainStyle(h, z);
    return record;
}

// Line records and separators after the first of a rendering copy it and set the values that
// change by their position in the record's key order.
Value LineRecordFrom(Value& prototype, std::string id, const LineRect& r) {
    // The first call of a rendering builds the prototype in full. Later calls copy it and
    // overwrite by position, which avoids a key look-up per field. Positions not written (tipo,
    // fill style, the plain style) keep the prototype's values.
    if (!prototype.IsHash()) prototype = LineRecord(id, r);
    Value record = ShallowCopy(prototype);
    std::vector<Hash::Entry>& e = record.AsHash().Entries();
    e[0].value = Value(std::move(id));
    e[2].value = Mm(r.x);
    e[3].value = Mm(r.y);
    e[4].value = Mm(std::max(0.1, r.width));
    e[5].value = Mm(std::max(0.1, r.height));
    e[6].value = Value(r.colour);
    e[7].value = Mm(r.borderWidth);
    e[8].value = Value(r.top);
    e[9].value = Value(r.right);
    e[10].value = Value(r.bottom);
    e[11].value = Value(r.left);
    e[12].value = Value(r.fill);
    e[16].value = Mm(r.opacity);
    e[18].value = Mm(r.roundedMm);
    // Positions 25–27 are the three layer keys, all set to the same z.
    e[25].value = e[26].value = e[27].value = Mm(r.z);
    return record;
}

Value SeparatorRecordFrom(Value& prototype, std::string id, double x0, double y, double w, double height,
                          const std::string& colour, double z) {
    // The separator's key order gives: 4 ancho and 7 grosor, 6 color, 10 colorBorde and 16
    // colorFondo, 24–26 the layer keys.
    if (!prototype.IsHash()) prototype = SeparatorRecord(id, x0, y, w, height, colour, z);
    const double width = std::max(0.1, w);
    Value record = ShallowCopy(prototype);
    std::vector<Hash::Entry>& e = record.AsHash().Entries();
    e[0].value = Value(std::move(id));
    e[2].value = Mm(x0 + w / 2 - width / 2);
    e[3].value = Mm(y);
    e[4].value = e[7].value = Mm(width);
    e[5].value = Mm(std::max(0.1, height));
    e[6].value = e[10].value = e[16].value = Value(colour);
    e[24].value = e[25].value = e[26].value = Mm(z);
    return record;
}

// Only a logical true in lVisible counts. A missing, nil or non-logical answer is not visible.
bool AnswerVisible(const Value& answer) {
    return table::TrueOnlyIfTrue(HGet(answer, "lVisible"));
}

// A record that shows something: a text or barcode with a non-blank text, or any other record.
bool HasContent(const Value& record) {
    // A nil record, such as a missing content object or an unknown type, counts as empty.
    if (!record.IsHash()) return false;
    const Value type = HGet(record, "tipo");
    const std::string_view tipo = type.ToStr();
    if (tipo == "texto" || tipo == "barcode") return !IsBlank(ValueString(HGet(record, "texto")));
    return true;
}

}  // namespace

// ---- Pass ----

namespace table {

// Every record goes to out. A rectangle whose bordeInferior is true also updates the index entry
// for its exact x and width, stored as read back from the record. A repeat at the same key
// replaces the bottom and takes a newer sequence, so the index holds only the latest per key.
void Pass::Append(Value record) {
    if (record.IsHash()) {
        const Hash& h = record.AsHash();
        const Value* tipo = h.Find("tipo");
        const Value* bottom = h.Find("bordeInferior");
        if (tipo && tipo->ToStr() == "rectangulo" && bottom && TrueOnlyIfTrue(*bottom)) {
            const double x = NumberOf(HGet(record, "x"));
            const double width = NumberOf(HGet(record, "ancho"));
            const double end = NumberOf(HGet(record, "y")) + NumberOf(HGet(record, "alto"));
            auto same = std::find_if(bottoms.begin(), bottoms.end(),
                                     [&](const BottomBorder& b) { return b.x == x && b.width == width; });
            // A new entry's bottom and sequence are set by the next two lines, like those of an
            // existing one.
            if (same == bottoms.end()) same = bottoms.insert(bottoms.end(), BottomBorder{x, width, end, 0});
            same->bottom = end;
            same->sequence = ++sequence;
        }
    }
    out.AsArray().Append(std::move(record));
}

// Among entries within the tolerance in both x and width, the one with the highest sequence wins,
// which is the most recently appended. The scan is linear over the distinct keys, not over the
// page.
std::optional<double> Pass::PreviousBottom(double x, double w) const {
    const BottomBorder* latest = nullptr;
    for (const BottomBorder& b : bottoms)
        if (std::fabs(b.x - x) <= kTolerance && std::fabs(b.width - w) <= kTolerance &&
            (!latest || b.sequence > latest->sequence))
            latest = &b;
    if (!latest) return std::nullopt;
    return latest->bottom;
}

// This is a steady clock, so only differences between two readings mean anything. They feed the
// *Ms sums.
double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace table

// ---- Which lines take part ----

void TTable::PartitionSectionLines(Pass& pass, int section, int64_t r, std::vector<const LineSpec*>& taking,
                                   std::vector<const LineSpec*>* heldBack) {
    // Each line is first tested for visibility. Invisible lines are dropped entirely, and
    // suppressed or empty ones go to heldBack when it is given. LineEmpty runs only when the line
    // is not suppressed, so no probe record is cached for a suppressed line.
    const double start = table::NowMs();
    taking.clear();
    if (heldBack) heldBack->clear();
    const std::string_view key = table::kSectionKeys[section];
    for (const LineSpec& line : pass.layout->sections[section].lines) {
        if (!LineVisible(pass, line, key)) continue;
        if (LineSuppressed(pass, line, key) || LineEmpty(pass, line, key, r)) {
            if (heldBack) heldBack->push_back(&line);
            continue;
        }
        taking.push_back(&line);
    }
    pass.partitionMs += table::NowMs() - start;
}

bool TTable::LineVisible(Pass& pass, const LineSpec& line, std::string_view section) {
    // With no condition, in designer mode, or when the context cannot evaluate, the line is
    // visible. Otherwise a false answer warns with the context's reason.
    if (IsBlank(line.condition) || pass.designer || !Offers(pass.context, "EvaluarCondicion")) return true;
    const Value answer = CallContext(pass.context, "EvaluarCondicion", {Value(line.condition)});
    if (AnswerVisible(answer)) return true;
    std::string reason = ValueString(HGet(answer, "cMotivo"));
    if (reason.empty()) reason = "condicion falsa";
    const std::string where = pass.id + "[" + std::to_string(line.index) + "]: ";
    Warn(pass.context, "Linea de tabla " + std::string(section) + " no visible en " + where + reason);
    // A condition the context rejects gets a second warning that quotes the formula.
    if (reason == kInvalidCondition)
        Warn(pass.context, "Condicion no valida en linea de tabla " + std::string(section) + " " + where + line.condition);
    return false;
}

bool TTable::LineSuppressed(Pass& pass, const LineSpec& line, std::string_view section) {
    // The default is the opposite of visibility: the line is not suppressed when nothing can be
    // evaluated. An answer other than lVisible true, including an invalid formula, also keeps the
    // line, with a warning only for the invalid case.
    if (IsBlank(line.suppress) || pass.designer || !Offers(pass.context, "EvaluarCondicion")) return false;
    const std::string where = pass.id + "[" + std::to_string(line.index) + "]";
    const Value answer = CallContext(pass.context, "EvaluarCondicion", {Value(line.suppress)});
    if (!AnswerVisible(answer)) {
        if (ValueString(HGet(answer, "cMotivo")) == kInvalidCondition)
            Warn(pass.context, "Condicion de supresion no valida en linea de tabla " + std::string(section) + " " + where +
                                   ": " + std::string(Trim(line.suppress)));
        return false;
    }
    Warn(pass.context, "Linea de tabla " + std::string(section) + " suprimida en " + where);
    return true;
}

bool TTable::LineEmpty(Pass& pass, const LineSpec& line, std::string_view section, int64_t r) {
    // Only lines marked ignoreEmpty are probed, and never in designer mode. Each cell is rendered
    // as a probe at position 0,0 and z 0, and the first cell with content ends the test. Probe
    // records wait in hCellRenderCache for the real rendering.
    if (!line.ignoreEmpty || pass.designer) return false;
    const double height = std::max(0.1, line.height);
    for (size_t j = 0; j < line.cells.size(); ++j) {
        const CellSpec& cell = line.cells[j];
        const Value record = CellContentRenderizable(pass, cell, section, line.index, static_cast<int64_t>(j), r, 0, 0,
                                                     std::max(0.1, cell.width), height, 0, true);
        if (HasContent(record)) return false;
    }
    return true;
}

// ---- Lines ----

double TTable::SectionLinesHeight(const std::vector<const LineSpec*>& lines) {
    // Heights are summed as stored. Unlike LineSpec::BlockHeight, a negative height is not clamped
    // to 0.
    double height = 0;
    for (const LineSpec* line : lines) height += line->reservedTop + line->height + line->reservedBottom;
    return height;
}

double TTable::LineLeft(const Pass& pass, std::string_view renderName, double width, double reservedLeft,
                        double reservedRight) const {
    // Reserved margins override centring. Group headers sit at the table's left. Narrower lines
    // are centred in the frame: tableLeft 10, frameWidth 100 and width 80 give 20.
    if (reservedLeft > 0 || reservedRight > 0) return pass.tableLeft + reservedLeft;
    if (renderName == "groupHeader" || renderName == "groupHeaderRepeat") return pass.tableLeft;
    if (width >= pass.frameWidth) return pass.tableLeft;
    return pass.tableLeft + (pass.frameWidth - width) / 2;
}

std::string TTable::BackgroundColour(Pass& pass, const Value& background) {
    const Value formula = HGet(background, "cColorFormula");
    const Value colour = HGet(background, "cColor");
    // A formula is evaluated by the context with the stored cColor passed along. Without one, a
    // valid hex colour is trimmed and lower-cased. Anything else is transparent here, while
    // BorderColour falls back to the frame's border colour.
    if (!IsBlank(formula.ToStr())) return EvaluarColor(pass.context, formula, colour, Value(true));
    if (EsColorHexValido(colour)) return AsciiLower(Trim(ValorAString(colour)));
    return "transparent";
}

std::string TTable::BorderColour(Pass& pass, const Value& border) {
    const Value formula = HGet(border, "cColorFormula");
    const Value colour = HGet(border, "cColor");
    if (!IsBlank(formula.ToStr())) return EvaluarColor(pass.context, formula, colour, Value(true));
    if (EsColorHexValido(colour)) return AsciiLower(Trim(ValorAString(colour)));
    return pass.frameBorderColour;
}

// y advances by each line's reservedTop, height and reservedBottom. The return value is the y
// below the last line, ready for the next section.
double TTable::RenderSectionLines(Pass& pass, std::string_view renderName, const std::vector<const LineSpec*>& lines,
                                  double y, int64_t r) {
    const double start = table::NowMs();
    const std::string prefix = IdPrefix(pass, renderName, r);
    for (const LineSpec* entry : lines) {
        const LineSpec& line = *entry;
        y += line.reservedTop;
        const double h = line.height;
        double width = 0;
        // The line's width is the sum of its positive cell widths. When that is 0 it is the frame
        // width, floored at 0.1.
        for (const CellSpec& cell : line.cells) width += std::max(0.0, cell.width);
        if (!(width > 0)) width = pass.frameWidth;
        width = std::max(0.1, width);
        const double left = LineLeft(pass, renderName, width, line.reservedLeft, line.reservedRight);
        // For a multi-cell detail line under fixed separators, the rectangle's left and right
        // borders and the per-cell separators are left out. RenderFixedSeparators draws those
        // strokes once over the whole body.
        const bool fixedSeparators = pass.fixedSeparators && renderName == "detail" && line.cells.size() > 1;

        // The border colour is precomputed unless a formula is involved. An empty one falls back
        // to the frame's colour.
        std::string borderColour = line.borderByFormula ? BorderColour(pass, line.border) : line.borderColour;
        if (borderColour.empty()) borderColour = pass.frameBorderColour;
        LineRect rect{left, y, width, h, std::move(borderColour),
                      line.fillByFormula ? BackgroundColour(pass, line.background) : line.fill,
                      std::max(0.1, line.borderWidth), 1.0, std::min(std::max(0.0, h), pass.tableWidth) * line.rounded / 200,
                      pass.z, line.borderTop, line.borderRight && !fixedSeparators, line.borderBottom,
                      line.borderLeft && !fixedSeparators};
        // Zebra fill applies only to detail lines rendered for a record. Parity comes from the
        // global index, so it follows the record's place in the whole run. An invalid colour keeps
        // the normal fill, but the zebra opacity still applies.
        if (renderName == "detail" && r >= 0 && line.zebra) {
            const bool even = pass.Global(r) % 2 == 0;
            const Value& colour = even ? line.zebraColour1 : line.zebraColour2;
            if (colour.IsString() && table::IsHexColour(colour.Str())) rect.fill = AsciiLower(colour.Str());
            rect.opacity = even ? line.zebraOpacity1 : line.zebraOpacity2;
        }
        // The top border is dropped when the latest bottom-bordered rectangle at the same left and
        // width ends within the tolerance of this line's top, so two rows do not draw a doubled
        // stroke.
        if (rect.top) {
            const std::optional<double> bottom = pass.PreviousBottom(left, width);
            if (bottom && std::fabs(*bottom - y) <= kTolerance) rect.top = false;
        }
        const std::string lineId = prefix + "_line_" + std::to_string(line.index);
        pass.Append(LineRecordFrom(pass.linePrototype, lineId, rect));

        // Cells: background, content, and the separator after each but the last.
        const double cellTop = y + line.padTop;
        // Cells fill the padded area from left plus padLeft, and their height is floored at 0.1.
        // Each cell is offset by the cumulative widths of the cells before it.
        const double cellHeight = std::max(0.1, h - line.padTop - line.padBottom);
        double x = left + line.padLeft;
        for (size_t k = 0; k < line.cells.size(); ++k) {
            const CellSpec& cell = line.cells[k];
            const auto j = static_cast<int64_t>(k);
            Value background =
                CellBackgroundRenderizable(pass, cell, renderName, line.index, j, r, x, cellTop, cell.width, cellHeight);
            // Background, content and separator layers are z + 0.01, z + 0.02 and z + 0.03, all
            // above the line rectangle at z.
            if (!background.IsNil()) pass.Append(std::move(background));
            Value content = CellContentRenderizable(pass, cell, renderName, line.index, j, r, x, cellTop, cell.width,
                                                    cellHeight, pass.z, false);
            if (!content.IsNil()) pass.Append(std::move(content));
            x += cell.width;
            if (fixedSeparators || k + 1 == line.cells.size()) continue;
            // A separator goes between cells k and k+1 when either side asks for it. It is centred
            // on the boundary and uses the line's border width and colour.
            if (cell.borderRight || line.cells[k + 1].borderLeft)
                pass.Append(SeparatorRecordFrom(
                    pass.separatorPrototype, prefix + "_v_" + std::to_string(line.index) + "_" + std::to_string(k + 1),
                    x - rect.borderWidth / 2, cellTop, rect.borderWidth, cellHeight, rect.colour, pass.z + 0.03));
        }
        // A transparent copy of the rectangle is drawn at z + 0.03 so its borders sit above the
        // cell backgrounds and contents. The first rectangle keeps the fill.
        if (rect.top || rect.right || rect.bottom || rect.left) {
            LineRect overlay = rect;
            overlay.fill = "transparent";
            overlay.opacity = 1;
            overlay.z = pass.z + 0.03;
            pass.Append(LineRecordFrom(pass.linePrototype, lineId + "_border", overlay));
        }
        y += h + line.reservedBottom;
    }
    pass.renderLinesMs += table::NowMs() - start;
    return y;
}

// ---- Cells ----

Value TTable::CellBackgroundRenderizable(Pass& pass, const CellSpec& cell, std::string_view renderName, int64_t i,
                                         int64_t j, int64_t r, double x, double y, double width, double height) {
    // A transparent colour, whether computed or stored, produces no background record.
    const std::string colour =
        cell.backgroundByFormula ? BackgroundColour(pass, cell.background) : cell.backgroundColour;
    if (colour == "transparent") return Value();
    Value record = NewFramedRecord(IdPrefix(pass, renderName, r) + "_" + std::to_string(i) + "_" + std::to_string(j) +
                                       "_cell_bg",
                                   "rectangulo", x, y, width, height);
    Hash& h = record.AsHash();
    h.Set("colorBorde", Value("transparent"));
    h.Set("grosorBorde", Value(0));
    SetFlags(h, false, false, false, false);
    h.Set("colorFondo", Value(colour));
    h.Set("estiloRelleno", Value(ValorAString(HGet(cell.background, "cFillStyle", Value("solid")))));
    h.Set("colorRelleno2", Value(ValorAString(HGet(cell.background, "cFillColor2", Value("#ffffff")))));
    h.Set("colorRelleno3", Value(ValorAString(HGet(cell.background, "cFillColor3", Value("#ffffff")))));
    // The opacity is read as a number, with 1 as the default, and clamped to 0..1.
    h.Set("opacidadRelleno", Mm(Clamp(NumberOf(HGet(cell.background, "nFillOpacity", Value(1))), 0, 1)));
    SetPlainStyle(h, pass.z + 0.01);
    return record;
}

// Two caches work together here. hCellObjectCache holds one content object per render name, line,
// cell and type, reused across records by moving it before each GenerarRenderizable.
// hCellRenderCache holds probe results by that same key plus the record, for example
// "detail|2|1|TText|7".
Value TTable::CellContentRenderizable(Pass& pass, const CellSpec& cell, std::string_view renderName, int64_t i,
                                      int64_t j, int64_t r, double x, double y, double width, double height, double z,
                                      bool probe) {
    const ContentType* type = FindContentType(cell.type);
    if (!type || !cell.object.IsHash()) return Value();
    std::string cellKey(renderName);
    cellKey += '|' + std::to_string(i) + '|' + std::to_string(j) + '|' + cell.type;
    const std::string renderKey = cellKey + '|' + (r >= 0 ? std::to_string(r) : std::string("nil"));
    const std::string id =
        IdPrefix(pass, renderName, r) + "_" + std::to_string(i) + "_" + std::to_string(j) + "_" + std::string(type->kind);
    const Value zValue = Mm(z + 0.02);

    Hash& renders = hCellRenderCache.AsHash();
    if (const Value* stored = renders.Find(renderKey)) {
        Value kept = *stored;
        // A probe hit leaves the entry in place. The real rendering takes it out, so a later
        // rendering of the same record generates anew.
        if (!probe) renders.Delete(renderKey);
        // A stored false marks a probe that produced no hash, and it renders as nil.
        if (!kept.IsHash()) return Value();
        // The cached record only needs its id, box and layers replaced, because the probe rendered
        // it at 0,0.
        Value record = ShallowCopy(kept);
        Hash& h = record.AsHash();
        h.Set("id", Value(id));
        h.Set("x", Mm(x));
        h.Set("y", Mm(y));
        h.Set("ancho", Mm(width));
        h.Set("alto", Mm(height));
        h.Set("ordenOriginal", zValue);
        h.Set("capa", zValue);
        h.Set("zIndex", zValue);
        return record;
    }

    Hash& objects = hCellObjectCache.AsHash();
    Value* cached = objects.Find(cellKey);
    if (!cached) {
        // The cell's object hash is copied, so adding cType and nLayerId never changes the layout.
        Value definition = ShallowCopy(cell.object);
        definition.AsHash().Set("cType", Value(cell.type));
        definition.AsHash().Set("nLayerId", nLayerId);
        Ref<TObjectBase> object = type->make(Self());
        object->Load(definition);
        object->Create();
        objects.Set(cellKey, Value(object));
        // The pointer is looked up again after Set, so it points at the value stored in the hash.
        cached = objects.Find(cellKey);
    }
    // Every entry in this cache was created by a make function, which returns a TObjectBase.
    auto* object = static_cast<TObjectBase*>(cached->AsObject());
    object->cId = Value(id);
    object->nLeft = Mm(x);
    object->nTop = Mm(y);
    object->nWidth = Mm(width);
    object->nHeight = Mm(height);
    object->nZIndex = zValue;
    object->nLayerId = nLayerId;

    const double start = table::NowMs();
    Value record = object->GenerarRenderizable(pass.context);
    pass.cellContentMs += table::NowMs() - start;
    // A TText text ending in a space goes through RightTrim before the record is used or cached.
    if (cell.type == "TText" && record.IsHash()) {
        Value* text = record.AsHash().Find("texto");
        if (text && text->IsString() && !text->Str().empty() && text->Str().back() == ' ')
            *text = Value(RightTrim(text->Str()));
    }
    // A probe stores a copy of the record, or false for a non-hash, so a cached empty result is
    // told apart from no entry.
    if (probe) renders.Set(renderKey, record.IsHash() ? ShallowCopy(record) : Value(false));
    return record;
}

// ---- Fixed separators ----

void TTable::RenderFixedSeparators(Pass& pass, double top, double bottom) {
    // Nothing is drawn without fixed separators, or when the body is not taller than the
    // tolerance.
    if (!pass.fixedSeparators || !(bottom - top > kTolerance)) return;
    const auto& lines = pass.layout->sections[table::kDetail].lines;
    // The first detail line with more than one cell is the model. Its cell widths, borders and
    // colour decide every stroke over the body.
    const auto model = std::find_if(lines.begin(), lines.end(), [](const LineSpec& l) { return l.cells.size() > 1; });
    if (model == lines.end()) return;
    const LineSpec& line = *model;
    const double borderWidth = std::max(0.1, line.borderWidth);
    const std::string colour = BorderColour(pass, line.border);
    const bool leftEdge = line.borderLeft || line.cells.front().borderLeft;
    const bool rightEdge = line.borderRight || line.cells.back().borderRight;
    double total = 0;
    for (const CellSpec& cell : line.cells) total += cell.width;
    // An empty render name gives the ordinary placement: reserved margins, else centring in the
    // frame.
    double x = LineLeft(pass, "", total, line.reservedLeft, line.reservedRight) + line.padLeft;
    // The strokes reach past the body by the border width, with at least 0.2 mm. For top 40,
    // bottom 100 and a border of 0.3 the height is 60.3.
    const double height = std::max(0.1, bottom - top + std::max(0.2, borderWidth));
    // The outer edges come as one transparent rectangle with only its left and right flags set, at
    // z + 0.015. That is above the line rectangles and below the cell backgrounds.
    if (leftEdge || rightEdge) {
        Value frame = NewFramedRecord(pass.id + "_fixed_sep_edges", "rectangulo", x, top, total, height);
        Hash& h = frame.AsHash();
        h.Set("colorBorde", Value(colour));
        h.Set("grosorBorde", Mm(borderWidth));
        SetFlags(h, false, rightEdge, false, leftEdge);
        h.Set("colorFondo", Value("transparent"));
        SetPlainStyle(h, pass.z + 0.015);
        pass.Append(std::move(frame));
    }
    // x moves to the right edge of cell k before the check, so each stroke is centred on an
    // interior boundary. These use SeparatorRecord directly, and each id ends in the index of the
    // cell on its left.
    for (size_t k = 0; k < line.cells.size(); ++k) {
        x += line.cells[k].width;
        if (k + 1 == line.cells.size()) break;
        if (line.cells[k].borderRight || line.cells[k + 1].borderLeft)
            pass.Append(SeparatorRecord(pass.id + "_fixed_sep_" + std::to_string(k), x - borderWidth / 2, top,
                                        borderWidth, height, colour, pass.z + 0.015));
    }
}

}  // namespace tarnik
