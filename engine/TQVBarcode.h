// TQVBarcode: the template's barcode object (cType "TBarcode"). It evaluates its content formula,
// encodes the value with TBarcodeUtil in the chosen symbology (a barcode record that a formula
// already built is taken as it is, or re-encoded when it holds no modules), and emits that record
// with the object's frame, bar colour, background and the style of its human-readable text.
//
// Record: a copy of the barcode record ("tipo" "barcode", "barcodeTipo", "texto", then "bits" and
// its margins, "matriz" and its margin, or "error"), to which these keys are set in this order (a
// key already present keeps its place): "id", "formula", "formulaError", "formulaErrorMessage",
// "x", "y", "ancho", "alto", "color", "colorFondo", "mostrarTexto", "optimizarEspacios", "fuente",
// "tamano", "negrita", "cursiva", "subrayado", "tachado", "rotacion", "opacidad", "zIndex",
// "paddingSuperior", "paddingDerecho", "paddingInferior", "paddingIzquierdo".
//
// Failure channel: values only. A content that cannot be encoded gives the error record; a
// formula error reported by the context travels in "formulaError" and "formulaErrorMessage"; an
// invalid colour falls back with a warning.
#pragma once

#include "engine/TObjectBase.h"

namespace tarnik {

class TQVBarcode : public TObjectBase {
public:
    // ---- Own fields, after the shared ones ----
    Value cContent;        // formula whose value is encoded
    Value cBarcodeType;    // symbology name ("EAN13" by default), normalised when encoding
    Value lShowText;       // the human-readable text is shown
    Value lTrimSpaces;     // the value is trimmed before encoding
    Value cColor;          // bar colour
    Value cColorFormula;   // formula giving the bar colour
    Value cFontFamily;     // font of the human-readable text
    Value nFontSize;       // its size in points
    Value cFontSizeFormula;
    Value lFontBold, lFontItalic, lFontUnderline, lFontStrikeout;
    Value cFontBoldFormula, cFontItalicFormula, cFontUnderlineFormula, cFontStrikeoutFormula;

    static Ref<TQVBarcode> New(const Value& parent = Value());
    // The shared fields without borders, and the own fields' defaults: the content is the text
    // literal "123456789012" encoded as EAN-13, shown in Arial 12.
    TQVBarcode& Init(const Value& parent) override;
    // The shared keys, then the own keys present: content, type, colours and size as given, the
    // flags read as logicals, the font from "cFontFamily" or else "cFontName"; the five style
    // formulas are always set (as text, "" when absent).
    TQVBarcode& Load(const Value& hash) override;
    // The shared keys, then the own keys, each style flag followed by its formula.
    Value Save() override;
    // The barcode's record, or nil when the object does not take part in the run.
    Value GenerarRenderizable(const Value& context) override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TQVBarcode"; }
    const MethodTable& Methods() const override { return kMethods; }

protected:
    TQVBarcode() = default;

private:
    // The content's value, with the formula error the context reported.
    struct Content {
        Value value;
        bool error = false;
        std::string message;
    };
    Content EvaluateContent(const Value& context) const;
    // The value trimmed (a string, or the "texto" of a record) when lTrimSpaces is set.
    Value TrimmedContent(const Value& value) const;
    // A copy of a barcode record the value already is, re-encoded when it holds no bits, matrix
    // or error; otherwise the encoding of the value.
    Value BarcodeRecord(const Value& value) const;
    // nFontSize, or the formula's number (at least 1) when cFontSizeFormula is not blank.
    Value FontSize(const Value& context) const;
    // The flag, or the formula's value read as a logical when the formula is not blank.
    bool StyleFlag(const Value& context, const Value& flag, const Value& formula) const;
};

}  // namespace tarnik
