// The table's internal pieces shared by the units behind TTable: the native layout read once from
// the normalised sections (LineSpec, CellSpec, SectionSpec, Layout), the state of one rendering
// (Pass) and of its record loop (LoopState), the section names, and the small readers and number
// helpers the model, the line renderer and the record loop all use.
//
// Lengths are millimetres; times milliseconds.
//
// Failure channel: values only; nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace tarnik::table {

// The five sections, in the order of the normalised hash.
enum Section : int { kHeader = 0, kDetail, kFooter, kGroupHeader, kGroupFooter, kSectionCount };
inline constexpr std::string_view kSectionKeys[kSectionCount] = {"header", "detail", "footer", "groupHeader",
                                                                 "groupFooter"};

// One cell of a normalised line.
struct CellSpec {
    double width = 0;       // nWidth
    std::string type;       // the content's cType; "" for an empty cell
    Value object;           // the content's hObject (a hash), nil for an empty cell
    Value background;       // hBackground
    bool backgroundByFormula = false;
    std::string backgroundColour;  // without a formula: the valid colour, else "transparent"
    bool borderLeft = false, borderRight = false;
};

// One normalised line, its options read.
struct LineSpec {
    int64_t index = 0;  // 0-based position in its section's lines
    double height = 8;
    double reservedTop = 0, reservedRight = 0, reservedBottom = 0, reservedLeft = 0;
    double padTop = 0, padRight = 0, padBottom = 0, padLeft = 0;
    std::string condition;    // cConditionFormula
    std::string suppress;     // cSuppressCondition
    std::string expression;   // cGroupExpression, trimmed
    bool keepTogether = true, ignoreEmpty = false, breakBefore = false, breakAfter = false;
    bool repeatAsHeader = false, forceAccumulators = false;
    Value resetAccumulators;  // aResetAcumuladores (array of strings) or nil
    bool zebra = false;
    Value zebraColour1, zebraColour2;
    double zebraOpacity1 = 1, zebraOpacity2 = 1;
    Value background;  // hBackground
    Value border;      // hBorder
    // Colours that need no formula, read once: the fill ("transparent" when invalid) and the
    // border colour ("" when the frame's colour applies).
    bool fillByFormula = false, borderByFormula = false;
    std::string fill, borderColour;
    bool borderTop = true, borderRight = true, borderBottom = true, borderLeft = true;
    double borderWidth = 0;  // nWidth of the border as stored
    double rounded = 0;      // nRounded of the border
    std::vector<CellSpec> cells;

    double BlockHeight() const { return reservedTop + (height > 0 ? height : 0) + reservedBottom; }
};

struct SectionSpec {
    std::vector<LineSpec> lines;
    bool concatNextDataLine = false;  // group header
    bool alsoOnEmptyGroup = false;    // group footer
};

struct Layout {
    Value source;  // the normalised sections this layout was read from
    std::array<SectionSpec, kSectionCount> sections;
};

// The layout of normalised sections (a hash as NormalizeSections gives it).
Layout BuildLayout(const Value& sections);

// One entry of the bottom-border index: the latest rectangle with a bottom border at one left
// edge and width, so the look-up of the previous line's bottom border never scans the page.
struct BottomBorder {
    double x = 0, width = 0, bottom = 0;
    uint64_t sequence = 0;
};

// The state of one rendering.
struct Pass {
    const Layout* layout = nullptr;
    Value context;
    Value out;               // the records of this rendering (an array)
    Value frame;             // the frame record, or nil
    double z = 0;            // the table's line layer: nZIndex + 0.01
    double frameWidth = 0;   // the frame's "ancho" (default the table's nWidth), at least 0.1
    double tableLeft = 0;    // nLeft
    double tableWidth = 0;   // nWidth
    std::string frameBorderColour;  // the frame's "colorBorde" (default the table's cBorderColor)
    bool designer = false;
    bool fixedSeparators = false;  // the table's lFixedSeparators
    Value options;           // the context's options (a hash)
    bool globalRecords = false;
    int64_t base = 0;        // nRegistroBase
    std::string id;          // the table's cId as text
    // Sums into the diagnostics.
    double partitionMs = 0, renderLinesMs = 0, cellContentMs = 0, accumulateMs = 0;
    std::vector<BottomBorder> bottoms;
    uint64_t sequence = 0;
    Value linePrototype, separatorPrototype;  // the first line record and separator drawn

    // The global record index of position r of the record list.
    int64_t Global(int64_t r) const { return globalRecords ? r : r + base; }
    // Appends a record; a rectangle with a bottom border enters the bottom-border index.
    void Append(Value record);
    // The bottom of the latest rectangle with a bottom border at left edge x and width w (each
    // within the tolerance), or nothing.
    std::optional<double> PreviousBottom(double x, double w) const;
};

// The state of the record loop of one rendering.
struct LoopState {
    Value records;               // the record list (an array or a TRegistrosDetalle)
    int64_t n = 0;               // its length
    Value runtime;               // aRegistrosDetalleRuntime (either kind of record list), or nil
    int64_t total = 0;           // N: the record count handed to the context
    std::vector<std::string> expressions;  // the group expressions
    std::string breakExpression;
    // The last signatures computed, by global index (a record is the current, previous and next
    // one of three neighbouring positions).
    struct Signature {
        int64_t global = -1;
        std::string text;
        bool blank = true;  // every value nil or a blank text
    };
    std::array<Signature, 4> signatures;
    size_t nextSignature = 0;
};

// ---- Readers of template values ----
// A number key: a number, or a string read as a number (a comma as the decimal point); else 0.
double NumberOf(const Value& v);
// "true only if true": the logical true alone.
inline bool TrueOnlyIfTrue(const Value& v) { return v.IsLogical() && v.Logical(); }
// "false only if false": everything but the logical false.
inline bool FalseOnlyIfFalse(const Value& v) { return !(v.IsLogical() && !v.Logical()); }
// A number for a record in its shortest decimal form (up to six decimals).
Value Mm(double x);
// "#" and six hexadecimal digits, exactly seven characters (no trimming).
bool IsHexColour(std::string_view s);
// Whether a colour hash (a background or a border) has a colour formula; otherwise its colour:
// the trimmed "cColor" lower-cased when valid, else "".
bool HasColourFormula(const Value& colours);
std::string StaticColour(const Value& colours);
// The milliseconds of the monotonic clock.
double NowMs();

}  // namespace tarnik::table
