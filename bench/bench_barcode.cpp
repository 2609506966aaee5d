// Encoding speed of the two-dimensional barcode builders against reference libraries in the same
// run: a QR code version 10 symbol (271 bytes, level L) against libqrencode, and a 44 x 44 Data
// Matrix symbol (144 ASCII codewords) against libdmtx. Each iteration encodes the same content
// from scratch; the record-level cost of TBarcodeUtil::Crear is measured alongside.
#include <benchmark/benchmark.h>
#include <dmtx.h>
#include <qrencode.h>

#include <string>

#include "core/value.h"
#include "engine/DataMatrix.h"
#include "engine/QrMatrix.h"
#include "engine/TBarcodeUtil.h"

namespace {

// 271 bytes of printable text and UTF-8: the largest QR content (version 10).
std::string QrContent() {
    std::string text;
    const std::string line = "Factura 2024-0117; cliente 004512; importe 1.234,56 \xE2\x82\xAC; ";
    while (text.size() < 271) text += line;
    text.resize(271);
    return text;
}

// 144 letters and punctuation without digit pairs: 144 ASCII codewords, the 44 x 44 symbol.
std::string DataMatrixContent() {
    std::string text;
    const std::string line = "Lote A-B, caducidad marzo; palet X/Y. ";
    while (text.size() < 144) text += line;
    text.resize(144);
    return text;
}

void QrTarnik(benchmark::State& state) {
    const std::string text = QrContent();
    for (auto _ : state) {
        std::vector<std::string> rows = tarnik::QVMIRQRMATRIX(text);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(QrTarnik);

void QrLibqrencode(benchmark::State& state) {
    const std::string text = QrContent();
    for (auto _ : state) {
        QRcode* code = QRcode_encodeData(static_cast<int>(text.size()),
                                         reinterpret_cast<const unsigned char*>(text.data()), 10, QR_ECLEVEL_L);
        benchmark::DoNotOptimize(code);
        QRcode_free(code);
    }
}
BENCHMARK(QrLibqrencode);

void DataMatrixTarnik(benchmark::State& state) {
    const std::string text = DataMatrixContent();
    for (auto _ : state) {
        std::vector<std::string> rows = tarnik::QVMIRDATAMATRIX(text);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(DataMatrixTarnik);

void DataMatrixLibdmtx(benchmark::State& state) {
    std::string text = DataMatrixContent();
    for (auto _ : state) {
        DmtxEncode* encode = dmtxEncodeCreate();
        dmtxEncodeSetProp(encode, DmtxPropScheme, DmtxSchemeAscii);
        dmtxEncodeSetProp(encode, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
        dmtxEncodeSetProp(encode, DmtxPropModuleSize, 1);
        dmtxEncodeSetProp(encode, DmtxPropMarginSize, 0);
        const DmtxPassFail result = dmtxEncodeDataMatrix(encode, static_cast<int>(text.size()),
                                                         reinterpret_cast<unsigned char*>(text.data()));
        benchmark::DoNotOptimize(result);
        dmtxEncodeDestroy(&encode);
    }
}
BENCHMARK(DataMatrixLibdmtx);

// A whole barcode record through Crear, as the formula function and the barcode object build it.
void CrearRecord(benchmark::State& state, const std::string& content, const char* tipo) {
    const tarnik::Ref<tarnik::TBarcodeUtil> util = tarnik::TBarcodeUtil::New();
    const tarnik::Value text(content);
    const tarnik::Value symbology(tipo);
    for (auto _ : state) {
        tarnik::Value record = util->Crear(text, symbology);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK_CAPTURE(CrearRecord, Qr, QrContent(), "QR");
BENCHMARK_CAPTURE(CrearRecord, DataMatrix, DataMatrixContent(), "DATAMATRIX");
BENCHMARK_CAPTURE(CrearRecord, Code128, std::string("AB-2024/0117-000123456789"), "CODE128");

}  // namespace

BENCHMARK_MAIN();
