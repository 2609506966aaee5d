// The self-check runner: its entry point, output and expectation helpers, the console error
// handler and the probe and fixture helpers the scenarios use.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"

namespace tarnik {
class TQVEngine;
}

namespace tarnik::selfcheck {

// The scenario suite; returns its failure count.
int TESTTQVENGINE();
// Scenario 25: a label run gives the same pages with and without a detail field the template
// never uses; returns its failure count.
int TESTDETAILPROJECTIONIR(const std::string& cRutaEtiqueta);

// The step through which every scenario runs an engine: by default the engine's RunEngine. A test
// puts another step in its place for the life of a ScopedRunStep to seed a fault (a lost record, a
// lost page) and see the suite report it. One suite runs at a time, on one thread.
using RunStep = Value (*)(TQVEngine& oEngine);
Value RUNSCENARIOENGINE(TQVEngine& oEngine);

class ScopedRunStep {
public:
    explicit ScopedRunStep(RunStep step);
    ~ScopedRunStep();
    ScopedRunStep(const ScopedRunStep&) = delete;
    ScopedRunStep& operator=(const ScopedRunStep&) = delete;

private:
    RunStep previous_;
};

// Selects "ESWIN", installs the console error handler, runs the scenario suite, prints the summary
// line and returns the failure count (the process exit status).
int MAIN(int (*suite)() = TESTTQVENGINE);

void LOGLINE(std::string_view cText);
// 0 when the expectation holds, 1 (and three lines on standard output) when it fails.
int ASSERTEQUAL(std::string_view cLabel, const Value& xActual, const Value& xExpected);
std::string VALUETOSTRING(const Value& x);

// Makes CONSOLEERRORHANDLER the handler of every run-time error that reaches the top.
void INSTALLCONSOLEERRORHANDLER();
// Prints the error report on standard error and ends the process with status 1.
[[noreturn]] void CONSOLEERRORHANDLER(const RuntimeError& oError);

std::string TRIMTRAILINGEOL(std::string_view cText);
// "" for a value that is no object; otherwise the JSON of {"nAncho", "nAlto", "aPaginas"} of an
// output document (its pages read back when spooled). Another kind of object is a run-time fault.
std::string DOCUMENTOFIRMA(const Value& oDoc);
std::string UTF8ENCODINGPROBE();
std::string ADDJSONENCODINGPROBE(std::string_view cJson, std::string_view cValue);
std::string MIRAVELENCODINGPROBE(std::string_view cName, bool lWithKind);
std::string QV12ENCODINGPROBE(std::string_view cFirstLine, std::string_view cText);
// Feeds a sample-data file ({"DataVar": group to fields, "DetalleVar": group to a list of field
// hashes}) to an engine whose job is open; with lAccent true the public fields of "OMEM_PUBLICAS"
// arrive accented in Windows-1252. False when the file does not exist or holds no JSON object.
bool LOADSAMPLEDATA(TQVEngine& oEngine, std::string_view cPath, const Value& lAccent = Value());
Value SAMPLERECORD(const Value& h);
Value SAMPLEVALUE(const Value& v);
Value ACENTUARCAMPOSPUBLICAS(const Value& h);
Value HASHVALUE(const Value& h, std::string_view key, const Value& fallback);
bool PAGECONTAINSTEXT(const Value& hPage, std::string_view cA, std::string_view cB);

}  // namespace tarnik::selfcheck
