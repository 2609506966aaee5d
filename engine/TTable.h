// TTable: the template's table object (cType "TTable"), a rectangle that carries five sections of
// lines: a header, a detail section repeated once per detail record, a footer, and a group header
// and group footer that frame runs of records with equal group values. A line is a row of cells;
// a cell has a width, a background, a border and optionally a content object (a text, a rich
// text, a barcode or an image, each a complete object definition; never a table).
//
// The class is a front for the units under engine/table/: the model and its normalisation live
// here, line and cell rendering in TableLines.cpp, the record loop with grouping, page continuation
// and the tabular export in TableLoop.cpp.
//
// Representation:
// - The template fields are Values as loaded and normalised; the sections normalise into hashes in
//   a fixed key order (what Save writes). From the normalised sections the table derives once a
//   native layout (numbers read, flags decided, expressions trimmed) that every rendering walks.
// - Content objects of cells are created once per render name and cell position and kept in
//   hCellObjectCache; hCellRenderCache carries a content record from the emptiness probe of a line
//   to its real rendering for the same record.
// - A rendering returns the records of one page: the frame record first, then the lines in
//   order. It stops at the first record that does not fit without consuming it, so the run starts
//   its next page from there; a record whose lines may split leaves the number of lines drawn in
//   the context's continuation for this table.
//
// Lengths are millimetres. Times in the diagnostics are milliseconds of a monotonic clock.
//
// Failure channel: values only. Bad template values take their defaults; conditions that cannot
// be evaluated give warnings (a page-break condition reports a critical composition error to the
// context); nothing here throws except what the context or the content objects throw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/TRectangle.h"

namespace tarnik {

class DataTableRows;

namespace table {
struct Layout;
struct LineSpec;
struct CellSpec;
struct Pass;
struct LoopState;
}  // namespace table

class TTable : public TRectangle {
public:
    // The narrowest column a missing or non-positive cell width becomes.
    static constexpr double MinColumnWidth = 5.0;
    // The slack every fit and alignment test of the layout allows.
    static constexpr double TableLayoutToleranceMm = 0.25;

    // ---- Own fields, in declaration order ----
    Value hHeader;                   // header section of older templates; follows hSections "header"
    Value hSections;                 // "header" "detail" "footer" "groupHeader" "groupFooter"
    Value hGroup;                    // "cBreakExpression" "aBreakExpressions" "lSkipEmptyValues"
    Value cPageBreakCondition;       // true before a record: the table ends on this page
    Value lFixedSeparators;          // detail separators drawn once over the whole body
    Value lFooterOnBottom;           // footer at the bottom of the frame, not under the last line
    Value cHeightMode;               // "fixed" or "content"
    Value hCellObjectCache;          // content objects by cell key
    Value hCellRenderCache;          // content records by cell key and record
    Value hNormalizedSectionsCache;  // the normalised sections, nil before the first load
    Value hPerformanceDiagnostics;   // timings and counters of the last rendering

    static Ref<TTable> New(const Value& parent = Value());
    // The rectangle's fields named "Tabla" of type "TTable", 80 x 45 mm on "#f8fafc", and every
    // own field at its default.
    TTable& Init(const Value& parent) override;
    // Normalises the header of older templates (hHeader) alone.
    TTable& Create() override;
    // Ends the cell objects, reads the shared keys and the table keys, and normalises the
    // sections (also for a non-hash).
    TTable& Load(const Value& hash) override;
    // The shared keys, then "hSections", "cPageBreakCondition", "lFixedSeparators",
    // "lFooterOnBottom", "cHeightMode", "hHeader" and "hGroup", all normalised.
    Value Save() override;
    // Ends and forgets the cell objects, the render cache, the normalised sections and the
    // diagnostics, then the parent link.
    void End() override;

    // The normalised sections, stored in hSections (and the header in hHeader); the table takes
    // a line's page-break condition when it has none of its own.
    Value NormalizeSections();
    // The normalised group settings of a value (an empty hash's settings for a non-hash).
    static Value NormalizeGroup(const Value& group);

    // The records of one page (frame first), or nil when the table does not take part.
    Value GenerarRenderizable(const Value& context) override;
    // A copy of the diagnostics of the last rendering.
    Value GetPerformanceDiagnostics() const;
    // The export record: one column per detail cell, one row per record with a visible line.
    Value GenerarDatosExportables(const Value& context);
    // The same, each row handed to `rows` as it is made; "aRows" is what `rows` holds at the end
    // (the rows of a long run need not be held at once).
    Value GenerarDatosExportables(const Value& context, DataTableRows& rows);
    // Ends every cached cell object and empties the cache.
    TTable& ClearCellObjectCache();

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TTable"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TTable() = default;

private:
    friend struct table::Pass;

    // ---- Model (TTable.cpp) ----
    Value NormalizeSection(const Value& section, std::string_view key);
    Value NormalizeLine(const Value& line, int64_t position, std::string_view key, bool showGrid);
    void MigratePageBreakCondition();
    // The native layout of the normalised sections, rebuilt when they change.
    const table::Layout& CurrentLayout();

    // ---- Lines and cells (table/TableLines.cpp) ----
    // Taking-part lines of a section (first) and held-back lines (second) for record r (-1: none).
    void PartitionSectionLines(table::Pass& pass, int section, int64_t r, std::vector<const table::LineSpec*>& taking,
                               std::vector<const table::LineSpec*>* heldBack);
    double RenderSectionLines(table::Pass& pass, std::string_view renderName,
                              const std::vector<const table::LineSpec*>& lines, double y, int64_t r);
    static double SectionLinesHeight(const std::vector<const table::LineSpec*>& lines);
    void RenderFixedSeparators(table::Pass& pass, double top, double bottom);
    Value CellContentRenderizable(table::Pass& pass, const table::CellSpec& cell, std::string_view renderName,
                                  int64_t i, int64_t j, int64_t r, double x, double y, double width, double height,
                                  double z, bool probe);
    Value CellBackgroundRenderizable(table::Pass& pass, const table::CellSpec& cell, std::string_view renderName,
                                     int64_t i, int64_t j, int64_t r, double x, double y, double width,
                                     double height);
    bool LineVisible(table::Pass& pass, const table::LineSpec& line, std::string_view section);
    bool LineSuppressed(table::Pass& pass, const table::LineSpec& line, std::string_view section);
    bool LineEmpty(table::Pass& pass, const table::LineSpec& line, std::string_view section, int64_t r);
    std::string BackgroundColour(table::Pass& pass, const Value& background);
    std::string BorderColour(table::Pass& pass, const Value& border);
    double LineLeft(const table::Pass& pass, std::string_view renderName, double width, double reservedLeft,
                    double reservedRight) const;

    // ---- Record loop and export (table/TableLoop.cpp) ----
    // False when the record loop must leave (the record was not pushed).
    bool PushRecord(table::Pass& pass, table::LoopState& loop, int64_t p);
    void PopRecord(table::Pass& pass);
    bool PageBreakHolds(table::Pass& pass);
    Value GroupValue(table::Pass& pass, const std::string& expression, const Value& record);
    // The record's group signature (cached by global index); blank tells whether every value is
    // nil or a blank text.
    std::string GroupSignature(table::Pass& pass, table::LoopState& loop, const Value& record, int64_t global,
                               bool& blank);
    void FilterBoundary(table::Pass& pass, table::LoopState& loop, std::vector<const table::LineSpec*>& entries,
                        const Value& record, const Value& neighbour);
    void ResetNamedAccumulators(table::Pass& pass, const std::vector<const table::LineSpec*>& entries);
    void Accumulate(table::Pass& pass);
    std::shared_ptr<const table::Layout> BeginPass(table::Pass& pass, const Value& context);
    void BeginLoop(table::Pass& pass, table::LoopState& loop);
    // The records of the pass: the run's keyed detail records (from the pass's first record unless
    // they are the whole detail), else the detail records of the context's data document
    // (TConectorDatos::RegistrosDetalleDe, as charts read them), else the sample records in design
    // mode, else none.
    Value RecordList(table::Pass& pass);

    std::shared_ptr<const table::Layout> layout_;
};

}  // namespace tarnik
