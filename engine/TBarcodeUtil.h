// TBarcodeUtil: turns a text and a symbology name into a barcode record. Linear symbologies
// (EAN-13, EAN-8, Code 128, GS1-128) give a string of module bits, the two-dimensional ones
// (QR code, Data Matrix) a module matrix; a text that cannot be encoded gives an error record.
//
// Records are hashes with their keys in this order:
//   linear:  "tipo" "barcode", "barcodeTipo", "texto", "bits", "margenIzquierdoModulos",
//            "margenDerechoModulos", "mostrarTexto" true
//   matrix:  "tipo" "barcode", "barcodeTipo", "texto", "matriz", "margenModulos",
//            "mostrarTexto" true
//   error:   "tipo" "barcode", "barcodeTipo" "", "texto" "", "error" (the message)
// "bits" holds "1" for a bar module and "0" for a space, left to right, quiet zones excluded;
// "matriz" is an array of row strings, top to bottom, "1" dark and "0" light. Margins are the
// quiet zones in modules.
//
// The class has no state. Every failure is a value (the error record); nothing throws.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace tarnik {

class TBarcodeUtil : public Object {
public:
    static Ref<TBarcodeUtil> New();

    // The barcode record of content (turned to text) in the symbology named by cTipo, or the
    // error record.
    Value Crear(const Value& content, const Value& cTipo) const;
    // "EAN13", "EAN8", "CODE128", "EAN128", "DATAMATRIX", "QR", or "" for a name not supported.
    // Only the name's ASCII letters and digits count, upper-cased: "gs1-128" gives "EAN128".
    std::string NormalizarTipo(const Value& cTipo) const;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TBarcodeUtil"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TBarcodeUtil() = default;

    struct EanFormat;
    // The EAN record of the data digits, with the check digit appended or verified.
    Value CrearEAN(const std::string& text, const EanFormat& format) const;
    Value CrearEAN13(const std::string& text) const;
    int DigitoControlEAN13(std::string_view first12) const;
    Value CrearEAN8(const std::string& text) const;
    int DigitoControlEAN8(std::string_view first7) const;
    Value CrearCode128(const std::string& text, bool lGs1) const;
    // The bits of the text in Code 128 (GS1-128 with lGs1), or nothing when a character cannot be
    // encoded.
    std::optional<std::string> Code128Bits(std::string_view text, bool lGs1) const;
    // The symbol values before the check value: start, data, code-set changes and FNC1s; nothing
    // when a character cannot be encoded.
    std::optional<std::vector<int>> Code128Values(std::string_view text, bool lGs1) const;
    // The number of consecutive ASCII digits from 0-based position pos.
    std::size_t DigitRun(std::string_view text, std::size_t pos) const;
    // Appends the modules of one Code 128 symbol value.
    void PatternBits(int value, std::string& bits) const;
    std::string Ean13Bits(std::string_view digits13) const;
    std::string Ean8Bits(std::string_view digits8) const;
    Value Error(std::string_view message) const;
    std::string ValorAString(const Value& v) const;
    bool EsDigitos(std::string_view text) const;
    std::string SoloLetrasNumerosAscii(std::string_view text) const;

    Value LinearRecord(std::string_view tipo, std::string_view texto, std::string bits, int quietLeft,
                       int quietRight) const;
    Value MatrixRecord(std::string_view tipo, std::string_view texto, const std::vector<std::string>& rows,
                       int quiet) const;
};

}  // namespace tarnik
