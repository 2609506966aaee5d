// formula::EngineFunctions: the seventeen engine functions ("PAGE", "PAGEBY", "SUM", "PREVIOUS",
// ...) that read where the run stands, and the execution state they read.
//
// Exports:
// - ExecutionState, the page and record state as a native struct; the execution context fills it
//   and pushes it into the evaluator (TEvaluadorFormulas::SetEstado) without building any map;
// - ExecutionStateSlot, what the evaluator's hEstadoEjecucion is: the native state plus, only when
//   someone asks, its map form (the keys "nPaginaActual", "hRegistroAnterior", ...);
// - the constant engine-function table: EngineFunctionIndex by name, CallEngineFunction by index.
//
// Engine functions never fail: missing or invalid arguments give their defaults (1 for page
// functions, 0 for sums, nil for a missing neighbour, the empty text for keys and answers). They
// take their arguments as the texts written and evaluate them only where their rule says.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/value.h"
#include "engine/formula/Evaluator.h"

namespace tarnik::formula {

// Page and record state. Integers are the integer parts of what was pushed; the engine functions
// apply their own floors (a page below 1 reads as 1).
struct ExecutionState {
    int64_t page = 1;               // "nPaginaActual": current page, 1-based
    int64_t pageCount = 1;          // "nTotalPaginas": total pages as far as known
    bool pageCountKnown = true;     // "lTotalPaginasConocido": "nTotalPaginas" is final
    bool lastPageAvailable = true;  // "lLastPageDisponible": "LASTPAGE" may answer true at all
    int64_t recordIndex = -1;       // "nIndiceRegistro": 0-based current detail record, -1 for none
    int64_t recordCount = 0;        // "nTotalRegistros": records in the current list
    Value previousRecord;           // "hRegistroAnterior": a map (anything else reads as none)
    Value nextRecord;               // "hRegistroSiguiente"
    Value pagesByKey;               // "hPaginacionPorClave": key text -> page list, or a map whose
                                    // "aPaginas" holds it
};

// The evaluator's execution state: the native struct, and its map form made only on request.
// A pushed map is read when the state is first needed (most formulas never read it), so a push
// costs no more than keeping the map; it is read as it stands at that moment.
class ExecutionStateSlot {
public:
    const ExecutionState& Get() const {
        if (unread_) ReadSource();
        return state_;
    }
    // Pushes a native state; its map form is made from the fields when asked for.
    void Set(const ExecutionState& state);
    // The default state with the entries of hEstado laid over it (a non-map counts as empty).
    void SetOverDefaults(const Value& hEstado);
    // A map taken as the whole state: each key read exactly, then in any letter case; a missing
    // key reads as nil (page 1, false, no record). A non-map counts as an empty map.
    ExecutionStateSlot& operator=(const Value& map);
    // The state as a map, made on each request: the map a caller set as the whole state, or the
    // defaults with the map set over them laid on top, or the fields of a native state.
    operator Value() const { return AsMap(); }
    Value AsMap() const;

    // The entry of pagesByKey for a key: the exact key, else the first key equal in any letter
    // case, found through an index built once per state (never a scan of every key).
    const Value* PagesEntry(std::string_view key) const;

    // The default state as a map.
    static Value DefaultMap();

private:
    void Keep(const Value& map, bool overDefaults);
    void ReadSource() const;

    mutable ExecutionState state_;
    Value source_;                // the map the state is read from; nil for a native state
    bool overDefaults_ = false;
    mutable bool unread_ = false;  // source_ not read into state_ yet
    mutable FoldedIndex pagesIndex_;
};

// The argument texts of an engine function; a missing one reads as "".
class EngineArgs {
public:
    explicit EngineArgs(std::span<const std::string_view> args) noexcept : args_(args) {}
    std::string_view At(size_t i) const noexcept { return i < args_.size() ? args_[i] : std::string_view(); }

private:
    std::span<const std::string_view> args_;
};

// The index of an engine function by its upper-case name; -1 for any other name.
int EngineFunctionIndex(std::string_view upperName) noexcept;
// Runs the engine function at `index` (a valid index) with the engine's state and options.
Value CallEngineFunction(Engine& engine, int index, const EngineArgs& args, const Value& vars);

}  // namespace tarnik::formula
