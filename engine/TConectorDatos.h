// TConectorDatos: the base data connector. It holds one data document (a hash, usually loaded
// from a JSON file) and derives from it the variables formulas see and the detail records.
//
// Data document keys read here:
//   "DataVar"     group -> field -> value; a value may be a typed value (a hash holding "valor")
//   "DetalleVar"  group -> list of records, each field -> value or typed value
//   "UserVar"     user variable -> hash holding "formula"
//   "AcumVar"     accumulator -> hash holding "formula"
//   "lineasTabla", "LINEAS_TABLA", "detalleTabla", "DETALLE_TABLA", "detalle", "DETALLE",
//   "registros", "REGISTROS"   alternative detail lists of ready record hashes, in this order
// Variable names are group "." field ("DATOS.CLIENTE"); groups or fields whose name is empty are
// skipped wherever such a name is built. Every key of this system's hashes is a text, so a key is
// used as it stands.
//
// Numeric pictures of the older project notation held in the "DataVar" group "OMEM_PICTURES"
// ("###.###,##") are rewritten on loading into "@E" pictures ("@E 999.999,99").
//
// Failure channel: values only. A missing or empty file, text that is not JSON and a document
// that is no hash all give an empty document; malformed groups, lists and records are skipped.
// Nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace tarnik {

class TConectorDatos : public Object {
public:
    Value hDatos = Value::NewHash();  // the data document
    std::string cRuta;                // the JSON file Create loads

    // New(cRuta): a connector for the file cRuta (a non-text counts as ""), with no data yet.
    static Ref<TConectorDatos> New(const Value& cRuta = Value());
    // Keeps the path and gives the connector a new, empty document.
    TConectorDatos& Init(const Value& cRuta = Value());
    // Loads the document from cRuta; with an empty path the document stays empty.
    TConectorDatos& Create();
    // Releases the document and the path (Init("")); the connector stays usable.
    void End() override;
    TConectorDatos& SetRuta(const Value& cRuta);

    // A new map of variables: data variables, then the fields of the first detail record, then
    // "VAR." + user variable and "SUM." + accumulator holding the text of their formula.
    virtual Value GetVariables();
    // The data document itself (shared, not a copy).
    Value GetData() const { return hDatos; }
    // The detail records: those of the first "DetalleVar" group that has any, else the record
    // hashes of the first alternative list, else none. A new list on every call.
    virtual Value GetRegistrosDetalle();
    // The detail records of a data document read as GetRegistrosDetalle reads its own: what the
    // objects that iterate detail records (tables, charts) fall back on when a run gives them none.
    static Value RegistrosDetalleDe(const Value& hDatos);
    // Rewrites the older numeric pictures of the document's "OMEM_PICTURES" group in place and
    // returns the document; a non-hash gives a new empty hash.
    Value NormalizarDatosRuntime(const Value& hData) const;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TConectorDatos"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TConectorDatos() = default;

    // A typed value counts as its "valor"; any other value is itself.
    static Value ValorVariableTipada(const Value& v);
    // Sets group "." field -> value (typed values giving their "valor") for every field of
    // every hash group of the document's "DataVar".
    static void VariablesDataVar(const Value& hDatos, Hash& out);

    // Turns the detail elements of one group into keyed records: group "." field -> the field's
    // value, typed values giving their "valor", fields with an empty name skipped. The full keys
    // are built once per field position and shared by every record of the group.
    class KeyedRecords {
    public:
        explicit KeyedRecords(std::string_view group);
        Value Build(const Hash& element);

    private:
        const Value& FullKey(size_t position, const Value& field);

        std::string prefix_;
        struct Column {
            Value field;
            Value fullKey;
        };
        std::vector<Column> columns_;
    };

private:
    Value CargarJson(const std::string& ruta) const;
    // The detail records of hDatos, stopping after `limit` records of "DetalleVar" (the first
    // record is all the variables need).
    static Value RegistrosDetalle(const Value& hDatos, size_t limit);
};

}  // namespace tarnik
