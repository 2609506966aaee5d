// TConectorDatosReg: the record data connector every run uses. The data arrives as field
// structures and positional value rows (the input the engine collects); the connector keeps it in
// the data document layout of TConectorDatos, every value stored as a typed value, and serves the
// variables and the detail records of all groups (both cached) and a cursor over the lines.
//
// Data document:
//   "DataVar"      group -> field -> typed value
//   "DetalleVar"   group -> list of records; record n holds the fields of row n as typed values
//   "_StructVar"   the normalised field definitions of the variables
//   "_RegVar"      the variables' rows as received (the first row holds the values)
//   "_StructLine"  the normalised field definitions of the detail lines
//   "_RegLine"     the detail rows as received
// Typed value: {"tipo": the field's normalised type, "valor": the row's value, nil when the row is
// shorter than its structure}. Field definition: {"nombre", "grupo", "tipo", "longitud",
// "decimales"}, each taken from the first spelling a received definition holds ("nombre", "name",
// "campo", "cName"; "grupo", "group", "tabla", "alias"; "tipo", "type", "cType"; "longitud",
// "length", "nLength"; "decimales", "decimals", "nDecimals"). A name "G.F" stands for field F of
// group G; type names are normalised ("N" gives "numerico", an unknown one stays, lower-cased).
//
// Failure channel: values only. Structure elements that are no hash, definitions without a name,
// rows that are no list and values missing from short rows (stored as nil) are skipped or
// defaulted; values beyond the structure are ignored. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"
#include "engine/TConectorDatos.h"

namespace tarnik {

class TConectorDatosReg : public TConectorDatos {
public:
    // hDatos (inherited) holds the document above; cRuta is not used.
    std::string cGrupoVarDefecto = "DATOS";    // group of variable fields that name none
    std::string cGrupoLineDefecto = "LINEAS";  // group of detail fields that name none
    std::string cGrupoLineActual = "LINEAS";   // group of the current detail structure
    int64_t nIndiceLineActual = 0;             // the line cursor, 0-based

    // New(x): an empty connector (the argument is ignored).
    static Ref<TConectorDatosReg> New(const Value& ignored = Value());
    // The empty document, the default groups, the cursor at 0 and no caches.
    TConectorDatosReg& Init(const Value& ignored = Value());
    // Nothing is loaded.
    TConectorDatosReg& Create() { return *this; }
    // Releases the data and resets to the Init state; the connector stays usable.
    void End() override;

    // Stores the variables: definition i of the structure (default group "DATOS") takes element
    // i of the first row. Replaces "DataVar", rewrites its older pictures and drops the cached
    // variables.
    TConectorDatosReg& SendDataVar(const Value& aStruct, const Value& aRows);
    // Stores the detail lines: row n (when it is a list) gives record n of every group of the
    // structure (default group "LINEAS"). The rows are a list, or an engine's TFilasDetalle, read
    // row by row and kept as it is. Replaces "DetalleVar", drops both caches and returns the
    // cursor to 0.
    TConectorDatosReg& SendDataLine(const Value& aStruct, const Value& aRows);

    // Cached: group "." field -> value for every data variable, then the fields of the first
    // detail record over them (built alone, not the whole list of records). The same map until the next SendDataVar or SendDataLine.
    Value GetVariables() override;
    // Cached: the records of every "DetalleVar" group in group order, each field keyed group "."
    // field with its value. The same list until the next SendDataLine.
    Value GetRegistrosDetalle() override;
    // One record per detail line sent (row n gives record n), holding the fields of every group
    // keyed group "." field: what a label run prints one label for, however many groups the
    // structure names. Built anew on each call.
    Value GetRegistrosDetalleLinea();
    // The same records read on demand: a TRegistrosDetalle over the line structure and the rows
    // received, which builds a record only when it is asked for (the built list when a row is no
    // list).
    Value GetRegistrosDetalleLineaBajoDemanda();

    // ---- Line cursor ----
    TConectorDatosReg& ResetLine();
    TConectorDatosReg& NextLine();
    bool EofLine() const;
    // The number of rows received by SendDataLine.
    int64_t GetTotalLine() const;
    // The detail record at the cursor, or a new empty hash outside the records.
    Value GetCurrentLine();
    // A field of the current record; a name without "." belongs to the current line group.
    Value GetLineValue(const Value& cName, const Value& fallback = Value());
    // A data variable by its exact name, or, for a name without ".", in the default group.
    Value GetVarValue(const Value& cName, const Value& fallback = Value());

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TConectorDatosReg"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TConectorDatosReg() = default;

    // The first record GetRegistrosDetalle gives, built alone; nil when there is none.
    Value PrimerRegistroDetalle() const;

    Value hVariablesCache;         // nil until GetVariables builds it
    Value aRegistrosDetalleCache;  // nil until GetRegistrosDetalle builds it
};

}  // namespace tarnik
