// tarnik render TEMPLATE [--data FILE] [--utf8] [--ask NAME=VALUE]... [--first-label N] [--out FILE]
// [--progress]: runs the engine on a template with the data of a data file and writes the output
// document as JSON ({"nAncho", "nAlto", "aPaginas"}, the self-check's document signature) on
// standard output or into a file. A run that returns nil prints the engine's cLastError.
//
// The document is written one page at a time (spooled pages are read back one by one), so the
// command holds no more of a large output in memory than the engine does.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "core/file.h"
#include "core/json.h"
#include "core/number.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik render TEMPLATE [--data FILE] [--utf8] [--ask NAME=VALUE]... [--first-label N]\n"
    "                     [--out FILE] [--progress]\n"
    "Runs the engine on the template file TEMPLATE with the data of FILE (a JSON object with\n"
    "\"DataVar\", \"DetalleSchema\", \"DataVarAt\" and \"DetalleVar\", values possibly typed as\n"
    "{\"tipo\": ..., \"valor\": ...}) and prints the output document as JSON on one line:\n"
    "{\"nAncho\": width, \"nAlto\": height, \"aPaginas\": pages}.\n"
    "  --utf8            the data is UTF-8 (default: Windows-1252)\n"
    "  --ask NAME=VALUE  the answer to an ask-string (by its variable or its prompt)\n"
    "  --first-label N   on a label template, the label position the first label goes to\n"
    "  --out FILE        write the JSON into FILE instead of standard output\n"
    "  --progress        report records done and pages on standard error while the run goes on\n";

using tarnik::Value;

// Where the JSON goes: standard output, or a file opened for writing.
class Output {
public:
    bool Open(const std::string& path) {
        if (path.empty()) return true;
        file_.reset(std::fopen(path.c_str(), "wb"));
        return file_ != nullptr;
    }
    void Write(std::string_view bytes) {
        if (!file_) {
            tarnik::WriteStdout(bytes);
            return;
        }
        ok_ = ok_ && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size();
    }
    // False when a write into the file failed or the file cannot be completed.
    bool Close() {
        if (!file_) return true;
        ok_ = std::fclose(file_.release()) == 0 && ok_;
        return ok_;
    }

private:
    struct Closer {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    bool ok_ = true;
};

// Writes the finished document as JSON followed by LF: the same bytes as the JSON encoding of
// {"nAncho", "nAlto", "aPaginas"}, one page encoded at a time.
void WriteDocumentJson(tarnik::TDocumentoRenderizable& document, Output& out) {
    out.Write("{\"nAncho\":" + tarnik::JsonEncode(document.nAncho) + ",\"nAlto\":" +
              tarnik::JsonEncode(document.nAlto) + ",\"aPaginas\":[");
    for (int64_t page = 1; page <= document.TotalPaginas(); ++page) {
        if (page > 1) out.Write(",");
        out.Write(tarnik::JsonEncode(document.GetPagina(Value(page))));
    }
    out.Write("]}\n");
}

// Reports each progress call on standard error; never cancels.
Value ProgressReporter() {
    return Value::NewBlock([](std::span<const Value> a) {
        tarnik::WriteStderr("progress: " + tarnik::ValueToExpression(tarnik::Object::Arg(a, 0)) + " of " +
                            tarnik::ValueToExpression(tarnik::Object::Arg(a, 1)) + " records, " +
                            tarnik::ValueToExpression(tarnik::Object::Arg(a, 2)) + " pages\n");
        return Value(true);
    });
}

// The engine's settings from the options, in the order the command applies them; false (with the
// message printed) for a malformed option value.
bool ApplyOptions(tarnik::TQVEngine& engine, const tarnik::cli::ParsedArgs& parsed) {
    using namespace tarnik::cli;
    if (parsed.options.contains("--utf8")) engine.SetEncodingUTF8();
    for (const auto& [name, value] : parsed.sequence) {
        if (name != "--ask") continue;
        const size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0) {
            UsageError(kUsage, "--ask needs NAME=VALUE");
            return false;
        }
        engine.SetAskStringValue(Value(value.substr(0, equals)), Value(value.substr(equals + 1)));
    }
    if (auto first = parsed.options.find("--first-label"); first != parsed.options.end()) {
        const Value n = tarnik::TextToNumber(first->second);
        if (first->second.empty() || tarnik::ValueToExpression(tarnik::IntegerPart(n)) != first->second) {
            UsageError(kUsage, "--first-label needs a whole number");
            return false;
        }
        engine.SetEtiquetaInicial(n);
    }
    if (parsed.options.contains("--progress")) engine.SetProgressCallback(ProgressReporter());
    return true;
}

}  // namespace

int CmdRender(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    const ParsedArgs parsed = ParseArgs(args, kUsage, 1, 1, {"--data", "--ask", "--first-label", "--out"},
                                        {"--utf8", "--progress"});
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    const std::string& name = parsed.positional[0];
    tarnik::Ref<tarnik::TQVEngine> engine = tarnik::TQVEngine::New(Value(name));
    engine->Create();
    if (!tarnik::TryReadFile(engine->RutaPlantilla(Value(name)))) return Failure("cannot read " + name);
    if (!ApplyOptions(*engine, parsed)) return 2;
    engine->OpenJob();
    if (auto data = parsed.options.find("--data"); data != parsed.options.end()) {
        if (int status = FeedDataFile(*engine, data->second); status != 0) return status;
    }
    const Value document = engine->RunEngine();
    auto* output = tarnik::ObjectAs<tarnik::TDocumentoRenderizable>(document);
    int status = 0;
    if (!output) {
        status = Failure(engine->cLastError.empty() ? "the run was cancelled" : engine->cLastError);
    } else {
        const auto outPath = parsed.options.find("--out");
        Output out;
        if (!out.Open(outPath == parsed.options.end() ? std::string() : outPath->second)) {
            status = Failure("cannot write " + outPath->second);
        } else {
            WriteDocumentJson(*output, out);
            if (!out.Close()) status = Failure("cannot write " + outPath->second);
        }
    }
    engine->End();
    return status;
}
