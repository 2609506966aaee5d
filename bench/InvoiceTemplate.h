// The invoice template the run benchmarks share: a header with the customer and the invoice
// number, a QR code, a detail table of five columns one of which is a picture, the total and a
// "Page X of Y" footer fixed up after a single pass. Detail lines are LINEAS.NOMBRE, CANTIDAD,
// PRECIO and IMPORTE; the variables DATOS.CLIENTE and DATOS.NUMERO.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/value.h"

namespace tarnik::bench {

// A 1x1 PNG.
constexpr std::string_view kPicture =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

inline std::string InvoiceTemplate() {
    return std::string(R"~({"nPaperWidth":210,"nPaperHeight":297,
  "hAcumVars":{"TOTAL":{"formula":"LINEAS.IMPORTE"}},
  "aObjects":[
  {"cType":"TText","cId":"cliente","nLeft":10,"nTop":10,"nWidth":120,"nHeight":8,"cText":"DATOS.CLIENTE"},
  {"cType":"TText","cId":"numero","nLeft":140,"nTop":10,"nWidth":60,"nHeight":8,"cText":"'Factura ' + DATOS.NUMERO"},
  {"cType":"TBarcode","cId":"qr","nLeft":170,"nTop":20,"nWidth":25,"nHeight":25,"cBarcodeType":"QR",
   "cContent":"DATOS.CLIENTE + ' ' + DATOS.NUMERO"},
  {"cType":"TTable","cId":"det","nLeft":10,"nTop":50,"nWidth":190,"nHeight":220,"hSections":{
    "header":{"aLines":[{"nHeight":6,"aCells":[
      {"nWidth":20,"hContent":{"cType":"TText","hObject":{"cText":"'Foto'"}}},
      {"nWidth":80,"hContent":{"cType":"TText","hObject":{"cText":"'Articulo'"}}},
      {"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"'Cantidad'"}}},
      {"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"'Precio'"}}},
      {"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"'Importe'"}}}]}]},
    "detail":{"aLines":[{"nHeight":5,"aCells":[
      {"nWidth":20,"hContent":{"cType":"TImage","hObject":{"cSource":"')~") +
           std::string(kPicture) + R"~('"}}},
      {"nWidth":80,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.NOMBRE"}}},
      {"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.CANTIDAD"}}},
      {"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.PRECIO"}}},
      {"nWidth":30,"hContent":{"cType":"TText","hObject":{"cText":"LINEAS.IMPORTE"}}}]}]}}},
  {"cType":"TText","cId":"total","nLeft":140,"nTop":275,"nWidth":60,"nHeight":6,"cText":"SUM.TOTAL"},
  {"cType":"TText","cId":"hoja","nLeft":10,"nTop":285,"nWidth":80,"nHeight":6,
   "cText":"'Hoja ' + Alltrim(Str(Page())) + ' de ' + Alltrim(Str(TotalPages()))"}]})~";
}

inline Value Fields(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
    Value h = Value::NewHash();
    for (const auto& [key, value] : pairs) h.AsHash().Set(key, value);
    return h;
}

}  // namespace tarnik::bench
