// tarnik render TEMPLATE [--data FILE] [--utf8] [--ask NAME=VALUE]... [--first-label N] [--out FILE]
// [--progress] [--format json|pdf|png|svg] [--dpi N] [--jobs N]: runs the engine on a template with the data
// of a data file and writes the output document as JSON ({"nAncho", "nAlto", "aPaginas"}, the
// self-check's document signature) on standard output or into a file, or draws its pages with the
// page renderer: one PDF, or one PNG or SVG file per page (the --out name holds "%d", replaced by
// the 1-based page number), whose names are then printed one per line. A run that returns nil
// prints the engine's cLastError.
//
// With --jobs N, a batch whose template breaks it into logical documents has its documents
// produced on N threads, each with an engine of its own built from the template and data files
// (cli/LogicalDocumentJobs.h), and joined in order: the output is the one of the run on one thread.
//
// The document is written one page at a time (spooled pages are read back one by one), so the
// command holds no more of a large output in memory than the engine does. The page formats exist
// when the build found the renderer's libraries (TARNIK_HAVE_RENDER); otherwise they fail with a
// message saying so, before the run.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/LogicalDocumentJobs.h"
#include "core/file.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"
#ifdef TARNIK_HAVE_RENDER
#include "render/RenderDocument.h"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: tarnik render TEMPLATE [--data FILE] [--utf8] [--ask NAME=VALUE]... [--first-label N]\n"
    "                     [--out FILE] [--progress] [--format json|pdf|png|svg] [--dpi N] [--jobs N]\n"
    "Runs the engine on the template file TEMPLATE with the data of FILE (a JSON object with\n"
    "\"DataVar\", \"DetalleSchema\", \"DataVarAt\" and \"DetalleVar\", values possibly typed as\n"
    "{\"tipo\": ..., \"valor\": ...}) and prints the output document as JSON on one line:\n"
    "{\"nAncho\": width, \"nAlto\": height, \"aPaginas\": pages}.\n"
    "  --utf8            the data is UTF-8 (default: Windows-1252)\n"
    "  --ask NAME=VALUE  the answer to an ask-string (by its variable or its prompt)\n"
    "  --first-label N   on a label template, the label position the first label goes to\n"
    "  --out FILE        write the JSON into FILE instead of standard output; the file (pdf) or\n"
    "                    the page files (png, svg: FILE holds %d, replaced by the page number)\n"
    "                    to draw the pages into\n"
    "  --progress        report records done and pages on standard error while the run goes on\n"
    "  --format F        json (default), or the pages drawn: pdf (one file), png or svg (one file\n"
    "                    per page); the files written are printed one per line\n"
    "  --dpi N           the resolution of png pages, dots per inch (default 150, at most 2400)\n"
    "  --jobs N          a batch the template splits into logical documents runs its documents on\n"
    "                    N threads (default 1, at most 256); the output is the same as with one\n";

constexpr double kDefaultDpi = 150;
constexpr int64_t kMaxDpi = 2400;
constexpr std::string_view kPageNumberMark = "%d";
constexpr int64_t kMaxJobs = 256;
#ifdef TARNIK_HAVE_RENDER
static_assert(kMaxDpi == tarnik::render::kMaxDpi);
#endif

// The output formats: the JSON document, or pages drawn by the page renderer into one file or
// into one file per page.
struct FormatEntry {
    std::string_view name;
    bool drawn;        // drawn by the page renderer
    bool filePerPage;  // one file per page, its name made from a "%d" pattern
};

constexpr FormatEntry kFormats[] = {
    {"json", false, false},
    {"pdf", true, false},
    {"png", true, true},
    {"svg", true, true},
};

const FormatEntry* FindFormat(std::string_view name) {
    for (const FormatEntry& entry : kFormats)
        if (entry.name == name) return &entry;
    return nullptr;
}

// What the command writes and where.
struct OutputChoice {
    const FormatEntry* format = &kFormats[0];
    std::string out;  // "" for standard output (JSON only)
    double dpi = kDefaultDpi;
};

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

// The format, file and resolution the options ask for. Usage errors are printed (status 2 in
// `status`); a page format in a build without the renderer is a failure (status 1).
OutputChoice ReadOutputChoice(const tarnik::cli::ParsedArgs& parsed, int& status) {
    using namespace tarnik::cli;
    OutputChoice choice;
    status = 0;
    if (auto out = parsed.options.find("--out"); out != parsed.options.end()) choice.out = out->second;
    if (auto format = parsed.options.find("--format"); format != parsed.options.end()) {
        choice.format = FindFormat(tarnik::AsciiLower(format->second));
        if (!choice.format) {
            status = UsageError(kUsage, "--format needs json, pdf, png or svg");
            return choice;
        }
    }
    const std::string name(choice.format->name);
    if (auto dpi = parsed.options.find("--dpi"); dpi != parsed.options.end()) {
        const Value n = tarnik::TextToNumber(dpi->second);
        if (name != "png") {
            status = UsageError(kUsage, "--dpi applies to --format png only");
        } else if (dpi->second.empty() || tarnik::ValueToExpression(tarnik::IntegerPart(n)) != dpi->second ||
                   n.AsDouble() < 1 || n.AsDouble() > kMaxDpi) {
            status = UsageError(kUsage, "--dpi needs a whole number from 1 to " + std::to_string(kMaxDpi));
        } else {
            choice.dpi = n.AsDouble();
        }
        if (status != 0) return choice;
    }
    if (!choice.format->drawn) return choice;
    if (choice.out.empty()) {
        status = UsageError(kUsage, "--format " + name + " needs --out FILE");
    } else if (choice.format->filePerPage && choice.out.find(kPageNumberMark) == std::string::npos) {
        status = UsageError(kUsage, "--format " + name + " writes one file per page: the --out name needs \"%d\" " +
                                        "for the page number (page-%d." + name + ")");
    }
#ifndef TARNIK_HAVE_RENDER
    else {
        status = Failure("--format " + name + ": the page renderer is not built (the build found no Cairo, " +
                         "Pango and gdk-pixbuf development files); only --format json is available");
    }
#endif
    return choice;
}

#ifdef TARNIK_HAVE_RENDER
// Draws the document's pages into the chosen files and prints their names; the renderer's
// warnings go to standard error. 0, or 1 after the renderer's error message.
int DrawPages(tarnik::TDocumentoRenderizable& document, const OutputChoice& choice) {
    const auto format = tarnik::render::OutputFormatNamed(choice.format->name);
    const tarnik::render::RenderResult result = tarnik::render::RenderDocument(document, {*format, choice.out, choice.dpi});
    for (const std::string& warning : result.warnings) tarnik::WriteStderr("warning: " + warning + "\n");
    if (!result.ok) return tarnik::cli::Failure(result.error);
    for (const std::string& file : result.files) tarnik::cli::PrintResult(file);
    return 0;
}
#endif

// Writes the document as JSON on standard output or into the --out file. 0, or 1 after a message.
int WriteJson(tarnik::TDocumentoRenderizable& document, const std::string& path) {
    Output out;
    if (!out.Open(path)) return tarnik::cli::Failure("cannot write " + path);
    document.WriteJson([&out](std::string_view bytes) { out.Write(bytes); });
    out.Write("\n");
    if (!out.Close()) return tarnik::cli::Failure("cannot write " + path);
    return 0;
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
// message printed) for a malformed option value. `progress` installs the --progress reporter.
bool ApplyOptions(tarnik::TQVEngine& engine, const tarnik::cli::ParsedArgs& parsed, bool progress) {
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
    if (progress && parsed.options.contains("--progress")) engine.SetProgressCallback(ProgressReporter());
    return true;
}

// The number of threads --jobs asks for (1 without it); 0 after a usage error.
int ReadJobs(const tarnik::cli::ParsedArgs& parsed) {
    const auto jobs = parsed.options.find("--jobs");
    if (jobs == parsed.options.end()) return 1;
    const Value n = tarnik::TextToNumber(jobs->second);
    if (jobs->second.empty() || tarnik::ValueToExpression(tarnik::IntegerPart(n)) != jobs->second ||
        n.AsDouble() < 1 || n.AsDouble() > kMaxJobs) {
        tarnik::cli::UsageError(kUsage, "--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs));
        return 0;
    }
    return static_cast<int>(tarnik::IntegerValue(n));
}

// The engine of the run, its job open and the data file fed; null after a message, with the exit
// status in `status`. `progress` as ApplyOptions.
tarnik::Ref<tarnik::TQVEngine> PreparedEngine(const tarnik::cli::ParsedArgs& parsed, bool progress, int& status) {
    using namespace tarnik::cli;
    const std::string& name = parsed.positional[0];
    tarnik::Ref<tarnik::TQVEngine> engine = tarnik::TQVEngine::New(Value(name));
    engine->Create();
    status = 0;
    if (!tarnik::TryReadFile(engine->RutaPlantilla(Value(name)))) status = Failure("cannot read " + name);
    else if (!ApplyOptions(*engine, parsed, progress)) status = 2;
    if (status != 0) return {};
    engine->OpenJob();
    if (auto data = parsed.options.find("--data"); data != parsed.options.end())
        status = FeedDataFile(*engine, data->second);
    return status == 0 ? engine : tarnik::Ref<tarnik::TQVEngine>();
}

}  // namespace

int CmdRender(const std::vector<std::string>& args) {
    using namespace tarnik::cli;
    const ParsedArgs parsed = ParseArgs(args, kUsage, 1, 1,
                                        {"--data", "--ask", "--first-label", "--out", "--format", "--dpi", "--jobs"},
                                        {"--utf8", "--progress"});
    if (parsed.exitStatus >= 0) return parsed.exitStatus;
    int status = 0;
    const OutputChoice choice = ReadOutputChoice(parsed, status);
    if (status != 0) return status;
    const int jobs = ReadJobs(parsed);
    if (jobs == 0) return 2;
    tarnik::Ref<tarnik::TQVEngine> engine = PreparedEngine(parsed, true, status);
    if (!engine) return status;
    // The engines of the other threads are built the same way, without the progress reporter:
    // progress is reported as the documents are joined.
    const EngineFactory factory = [&parsed] {
        int ignored = 0;
        return PreparedEngine(parsed, false, ignored);
    };
    const Value document = RunEngineWithJobs(*engine, factory, jobs);
    auto* output = tarnik::ObjectAs<tarnik::TDocumentoRenderizable>(document);
    if (!output) {
        status = Failure(engine->cLastError.empty() ? "the run was cancelled" : engine->cLastError);
    } else if (!choice.format->drawn) {
        status = WriteJson(*output, choice.out);
    } else {
#ifdef TARNIK_HAVE_RENDER
        status = DrawPages(*output, choice);
#endif
    }
    engine->End();
    return status;
}
