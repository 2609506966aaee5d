// The C interface of the engine (include/tarnik.h): an opaque handle around one TQVEngine, its
// last output document, the string last handed back and the last error message.
//
// Failure channel: every exported function returns a tarnik_status (or NULL / a static text where
// the header says so) and catches every C++ exception at its edge: RuntimeError and other standard
// exceptions become TARNIK_INTERNAL_ERROR with their message, std::bad_alloc TARNIK_OUT_OF_MEMORY.
// Nothing throws across the interface.
//
// JSON sent by the host is decoded strictly (one whole value, JsonDecodeStrict) so that a
// truncated or malformed text is refused instead of being half taken.
#include "tarnik.h"

#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/number.h"
#include "engine/TDocumentoRenderizable.h"
#include "engine/TQVEngine.h"

using tarnik::Ref;
using tarnik::TDocumentoRenderizable;
using tarnik::TQVEngine;
using tarnik::Value;

// Every exported function that takes a handle, except tarnik_engine_free and tarnik_last_error,
// reaches it through Guarded, which checks the running flag before touching anything else.
struct tarnik_engine {
    // Built with the handle, so a failure here surfaces in tarnik_engine_new, which returns NULL.
    Ref<TQVEngine> engine = TQVEngine::New();
    Value document;      // the output of the last successful run; ended before the next run
    std::string result;  // the string last handed back, valid until the next call
    std::string error;   // the message of the last failed call
    // Set only by tarnik_set_progress_callback; the block made by ProgressBlock reads both fields
    // at each call rather than copying them.
    tarnik_progress_fn progress = nullptr;
    void* user = nullptr;
    // Set and cleared by tarnik_run around RunEngine; Guarded answers TARNIK_BUSY while it is
    // true, so a callback cannot re-enter the engine mid-run.
    bool running = false;       // inside tarnik_run (its progress callback may call back)
    // Deleting the handle from inside the callback would free memory the ongoing run still uses,
    // so tarnik_engine_free only raises this flag and tarnik_run frees the handle once Guarded has
    // returned.
    bool freeAfterRun = false;  // tarnik_engine_free was called from the progress callback
};

namespace {

// Static text, so the pointer tarnik_last_error returns for a NULL handle stays valid forever.
constexpr std::string_view kNullEngine = "no engine (NULL handle)";

// The failure kinds this unit raises itself, each with its status.
struct Refusal {
    // Not derived from std::exception, so Guarded needs its own catch clause for it; helpers throw
    // it to abort a body with a chosen status and message.
    tarnik_status status;
    std::string message;
};

// noexcept so it can run inside catch clauses: if storing the message throws (for example on
// allocation), the error is left empty but the status still comes back.
tarnik_status Fail(tarnik_engine& h, tarnik_status status, std::string_view message) noexcept {
    try {
        h.error.assign(message);
    } catch (...) {
        h.error.clear();
    }
    return status;
}

// Runs body(h) for an exported function: refuses a NULL handle and calls made from the progress
// callback of a run on the same engine, clears the last error, and turns every exception into a
// status with its message.
template <typename Body>
tarnik_status Guarded(tarnik_engine* h, Body&& body) noexcept {
    // With no handle there is nowhere to store a message; tarnik_last_error(NULL) then reports
    // kNullEngine.
    if (!h) return TARNIK_INVALID_ARGUMENT;
    // Checked before the error is cleared, so the busy message replaces the run's last error text.
    if (h->running) return Fail(*h, TARNIK_BUSY, "the engine is running: a progress callback cannot call it");
    // Cleared on entry, so a call that succeeds leaves an empty last error.
    h->error.clear();
    try {
        // Bodies return their own status; they may also return Fail directly for refusals found
        // inline, which skips the exception path.
        return body(*h);
    } catch (const Refusal& r) {
        return Fail(*h, r.status, r.message);
    } catch (const std::bad_alloc&) {
        return Fail(*h, TARNIK_OUT_OF_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return Fail(*h, TARNIK_INTERNAL_ERROR, e.what());
    } catch (...) {
        return Fail(*h, TARNIK_INTERNAL_ERROR, "unknown internal fault");
    }
}

// The bytes of a (pointer, length) argument; NULL stands for "" only with length 0.
std::string_view Text(const char* p, size_t length, std::string_view what) {
    // (NULL, 0) gives an empty view; (NULL, 5) for "the group" throws a refusal reading "the group
    // is NULL".
    if (!p && length != 0) throw Refusal{TARNIK_INVALID_ARGUMENT, std::string(what) + " is NULL"};
    return p ? std::string_view(p, length) : std::string_view();
}

Value DecodeJson(const char* p, size_t length, std::string_view what) {
    Value out;
    if (!tarnik::JsonDecodeStrict(Text(p, length, what), out))
        throw Refusal{TARNIK_INVALID_ARGUMENT, std::string(what) + " is not well-formed JSON"};
    return out;
}

// A JSON object of fields.
Value DecodeFields(const char* p, size_t length) {
    Value fields = DecodeJson(p, length, "the fields");
    // An array such as [1,2] or a bare string is refused here; only an object reaches
    // DataDocumentRecord.
    if (!fields.IsHash()) throw Refusal{TARNIK_INVALID_ARGUMENT, "the fields are not a JSON object"};
    return TQVEngine::DataDocumentRecord(fields);
}

// Hands back h.result through the output pointers (length optional).
tarnik_status Hand(tarnik_engine& h, const char** out, size_t* length) {
    *out = h.result.c_str();
    if (length) *length = h.result.size();
    return TARNIK_OK;
}

tarnik_status HandJson(tarnik_engine& h, const Value& v, const char** out, size_t* length) {
    // Cleared so the result holds only this encoding; any pointer handed out earlier is no longer
    // valid after this.
    h.result.clear();
    tarnik::JsonEncode(v, h.result);
    return Hand(h, out, length);
}

void RequireOutput(const void* out) {
    // Called at the start of each getter body, so a NULL output pointer is refused before any work
    // is done.
    if (!out) throw Refusal{TARNIK_INVALID_ARGUMENT, "the output pointer is NULL"};
}

TDocumentoRenderizable& Document(tarnik_engine& h) {
    // ObjectAs yields null both before any run and after EndDocument, which resets document to an
    // empty Value.
    auto* document = tarnik::ObjectAs<TDocumentoRenderizable>(h.document);
    if (!document) throw Refusal{TARNIK_NO_DOCUMENT, "no output document: the last run failed or none was made"};
    return *document;
}

void EndDocument(tarnik_engine& h) {
    // The old document is ended before the reference is dropped, and only when it actually holds
    // an object.
    if (h.document.IsObject()) h.document.AsObject()->End();
    h.document = Value();
}

// The engine's progress callback: calls the host's function with its user pointer.
Value ProgressBlock(tarnik_engine& h) {
    // The block captures the handle by reference and is valid only while the handle lives; its
    // three arguments are converted with IntegerValue, and a nonzero return from the host becomes
    // true.
    return Value::NewBlock([&h](std::span<const Value> args) {
        const int goOn = h.progress(h.user, tarnik::IntegerValue(tarnik::Object::Arg(args, 0)),
                                    tarnik::IntegerValue(tarnik::Object::Arg(args, 1)),
                                    tarnik::IntegerValue(tarnik::Object::Arg(args, 2)));
        return Value(goOn != 0);
    });
}

// Shared body of tarnik_send_data_var and tarnik_send_detail_schema; the captureless lambdas they
// pass convert to this function pointer.
tarnik_status Send(tarnik_engine* engine, const char* group, size_t groupLength,
                   void (*send)(TQVEngine&, const Value&, const Value&), const char* json, size_t length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        // The group is read before the fields are decoded, so a NULL group is reported even when
        // the JSON is also bad.
        const Value name(Text(group, groupLength, "the group"));
        send(*h.engine, name, DecodeFields(json, length));
        return TARNIK_OK;
    });
}

}  // namespace

extern "C" {

const char* tarnik_build_id(void) { return TQVEngine::kBuildId.data(); }

// Any exception from building the handle, including creating its engine, yields NULL; there is no
// handle to hold a message.
tarnik_engine* tarnik_engine_new(void) {
    try {
        return new tarnik_engine();
    } catch (...) {
        return nullptr;
    }
}

void tarnik_engine_free(tarnik_engine* engine) {
    if (!engine) return;
    // A free requested from the progress callback is deferred to the end of tarnik_run.
    if (engine->running) {
        engine->freeAfterRun = true;
        return;
    }
    // The document is ended before the engine; exceptions are swallowed so the delete below always
    // happens.
    try {
        EndDocument(*engine);
        engine->engine->End();
    } catch (...) {
        // Ending releases memory and deletes temporary files; a fault there leaves nothing to report to.
    }
    delete engine;
}

// Not guarded: it neither clears the error nor checks the running flag, so it may be called from a
// progress callback.
const char* tarnik_last_error(const tarnik_engine* engine, size_t* length) {
    const std::string_view message = engine ? std::string_view(engine->error) : kNullEngine;
    if (length) *length = message.size();
    return message.data();
}

tarnik_status tarnik_set_template_name(tarnik_engine* engine, const char* name, size_t length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        h.engine->SetPlantillaName(Value(Text(name, length, "the template name")));
        return TARNIK_OK;
    });
}

tarnik_status tarnik_set_template_content(tarnik_engine* engine, const char* text, size_t length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        h.engine->SetPlantillaContent(Value(Text(text, length, "the template text")));
        return TARNIK_OK;
    });
}

tarnik_status tarnik_set_encoding(tarnik_engine* engine, const char* input, size_t inputLength, const char* output,
                                  size_t outputLength) {
    return Guarded(engine, [&](tarnik_engine& h) {
        const Value accepted = h.engine->SetEncoding(Value(Text(input, inputLength, "the input encoding")),
                                                     Value(Text(output, outputLength, "the output encoding")));
        // SetEncoding yields an object only when it accepts the pair; otherwise the engine's own
        // encoding error text becomes the message.
        if (!accepted.IsObject()) return Fail(h, TARNIK_INVALID_ARGUMENT, h.engine->cEncodingError);
        return TARNIK_OK;
    });
}

tarnik_status tarnik_get_ask_strings(tarnik_engine* engine, const char** json, size_t* length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        RequireOutput(json);
        return HandJson(h, h.engine->GetAskStrings(), json, length);
    });
}

tarnik_status tarnik_set_ask_string(tarnik_engine* engine, const char* key, size_t keyLength, const char* value,
                                    size_t valueLength) {
    return Guarded(engine, [&](tarnik_engine& h) {
        h.engine->SetAskStringValue(Value(Text(key, keyLength, "the ask-string key")),
                                    Value(Text(value, valueLength, "the ask-string answer")));
        return TARNIK_OK;
    });
}

tarnik_status tarnik_set_first_label(tarnik_engine* engine, int64_t position) {
    return Guarded(engine, [&](tarnik_engine& h) {
        // Positions are counted from 1: 0 or a negative value is refused and the engine is not
        // touched.
        if (position < 1) return Fail(h, TARNIK_INVALID_ARGUMENT, "the first label position is below 1");
        h.engine->SetEtiquetaInicial(Value(position));
        return TARNIK_OK;
    });
}

tarnik_status tarnik_open_job(tarnik_engine* engine) {
    return Guarded(engine, [&](tarnik_engine& h) {
        h.engine->OpenJob();
        return TARNIK_OK;
    });
}

tarnik_status tarnik_close_job(tarnik_engine* engine, const char** json, size_t* length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        const Value record = h.engine->CloseJob();
        // Unlike the getters, json is optional here: with NULL the job is still closed and the
        // returned record is simply not encoded.
        return json ? HandJson(h, record, json, length) : TARNIK_OK;
    });
}

tarnik_status tarnik_send_data_var(tarnik_engine* engine, const char* group, size_t groupLength,
                                   const char* fieldsJson, size_t fieldsLength) {
    return Send(engine, group, groupLength,
                [](TQVEngine& e, const Value& g, const Value& f) { e.SendDataVar(g, f); }, fieldsJson, fieldsLength);
}

tarnik_status tarnik_send_data_var_at(tarnik_engine* engine, int64_t detailIndex, const char* group,
                                      size_t groupLength, const char* fieldsJson, size_t fieldsLength) {
    return Guarded(engine, [&](tarnik_engine& h) {
        // Checked before the group and fields are read, so an index of 0 is reported ahead of any
        // other argument fault.
        if (detailIndex < 1) return Fail(h, TARNIK_INVALID_ARGUMENT, "the detail index is below 1");
        const Value name(Text(group, groupLength, "the group"));
        h.engine->SendDataVarAt(Value(detailIndex), name, DecodeFields(fieldsJson, fieldsLength));
        return TARNIK_OK;
    });
}

tarnik_status tarnik_send_detail_schema(tarnik_engine* engine, const char* group, size_t groupLength,
                                        const char* fieldsJson, size_t fieldsLength) {
    return Send(engine, group, groupLength,
                [](TQVEngine& e, const Value& g, const Value& f) { e.SendDetalleSchema(g, f); }, fieldsJson,
                fieldsLength);
}

tarnik_status tarnik_send_detail(tarnik_engine* engine, const char* group, size_t groupLength,
                                 const char* recordsJson, size_t recordsLength) {
    return Guarded(engine, [&](tarnik_engine& h) {
        const Value name(Text(group, groupLength, "the group"));
        const Value records = DecodeJson(recordsJson, recordsLength, "the records");
        // A single object is sent as one record; an array is sent record by record, in order.
        if (records.IsHash()) {
            h.engine->SendDetalle(name, TQVEngine::DataDocumentRecord(records));
            return TARNIK_OK;
        }
        if (!records.IsArray()) return Fail(h, TARNIK_INVALID_ARGUMENT, "the records are no JSON object or array");
        // The whole array is checked first, so one non-object element means no record of it is
        // sent; an empty array sends nothing and returns TARNIK_OK.
        for (const Value& record : records.AsArray())
            if (!record.IsHash()) return Fail(h, TARNIK_INVALID_ARGUMENT, "a record is not a JSON object");
        for (const Value& record : records.AsArray()) h.engine->SendDetalle(name, TQVEngine::DataDocumentRecord(record));
        return TARNIK_OK;
    });
}

tarnik_status tarnik_send_data(tarnik_engine* engine, const char* json, size_t length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        Value data = DecodeJson(json, length, "the data");
        // The decoded value is moved into the engine, which reports false when it is not an
        // object.
        if (!h.engine->SendDataDocument(std::move(data))) return Fail(h, TARNIK_INVALID_ARGUMENT, "the data is not a JSON object");
        return TARNIK_OK;
    });
}

tarnik_status tarnik_missing_variables(tarnik_engine* engine, const char** json, size_t* length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        RequireOutput(json);
        return HandJson(h, h.engine->GetVariablesFaltantes(), json, length);
    });
}

tarnik_status tarnik_set_progress_callback(tarnik_engine* engine, tarnik_progress_fn callback, void* user) {
    return Guarded(engine, [&](tarnik_engine& h) {
        h.progress = callback;
        h.user = user;
        // A NULL callback passes an empty Value, which is what clears the engine's callback.
        h.engine->SetProgressCallback(callback ? ProgressBlock(h) : Value());
        return TARNIK_OK;
    });
}

tarnik_status tarnik_run(tarnik_engine* engine) {
    const tarnik_status status = Guarded(engine, [&](tarnik_engine& h) {
        // Ending the previous document first means a failed run leaves none, so document getters
        // then answer TARNIK_NO_DOCUMENT.
        EndDocument(h);
        h.running = true;
        struct Done {
            bool& running;
            // The destructor clears the flag even when RunEngine throws, so calls after a faulted
            // run are not refused as busy.
            ~Done() { running = false; }
        } done{h.running};
        h.document = h.engine->RunEngine();
        if (h.document.IsObject()) return TARNIK_OK;
        // A run that returns no document is either cancelled from the callback or failed;
        // WasCanceled tells the two apart.
        if (h.engine->WasCanceled()) return Fail(h, TARNIK_CANCELED, "the run was cancelled");
        return Fail(h, TARNIK_RUN_FAILED, h.engine->cLastError);
    });
    // Runs after Guarded returned and the flag is cleared; the status was copied beforehand, so
    // nothing reads the handle after it is deleted.
    if (engine && engine->freeAfterRun) {
        engine->freeAfterRun = false;
        tarnik_engine_free(engine);
    }
    return status;
}

tarnik_status tarnik_document_json(tarnik_engine* engine, const char** json, size_t* length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        RequireOutput(json);
        TDocumentoRenderizable& document = Document(h);
        h.result.clear();
        // WriteJson hands over the document in pieces, which are appended to result; it is cleared
        // first so no earlier output remains.
        document.WriteJson([&h](std::string_view bytes) { h.result.append(bytes); });
        return Hand(h, json, length);
    });
}

tarnik_status tarnik_document_info_json(tarnik_engine* engine, const char** json, size_t* length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        RequireOutput(json);
        TDocumentoRenderizable& document = Document(h);
        Value info = Value::NewHash();
        info.AsHash().Set("nAncho", document.nAncho);
        info.AsHash().Set("nAlto", document.nAlto);
        info.AsHash().Set("nPaginas", Value(document.TotalPaginas()));
        info.AsHash().Set("lSpooled", Value(document.IsPageSpooling()));
        return HandJson(h, info, json, length);
    });
}

tarnik_status tarnik_page_count(tarnik_engine* engine, int64_t* count) {
    return Guarded(engine, [&](tarnik_engine& h) {
        RequireOutput(count);
        *count = Document(h).TotalPaginas();
        return TARNIK_OK;
    });
}

tarnik_status tarnik_page_json(tarnik_engine* engine, int64_t page, const char** json, size_t* length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        RequireOutput(json);
        TDocumentoRenderizable& document = Document(h);
        // Pages are numbered from 1: with 3 pages, 0 and 4 are refused and 1 to 3 are handed back.
        if (page < 1 || page > document.TotalPaginas()) return Fail(h, TARNIK_INVALID_ARGUMENT, "no such page");
        return HandJson(h, document.GetPagina(Value(page)), json, length);
    });
}

tarnik_status tarnik_data_tables_json(tarnik_engine* engine, const char** json, size_t* length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        RequireOutput(json);
        return HandJson(h, Document(h).GetDataTables(), json, length);
    });
}

tarnik_status tarnik_diagnostics_json(tarnik_engine* engine, const char** json, size_t* length) {
    return Guarded(engine, [&](tarnik_engine& h) {
        RequireOutput(json);
        Value diagnostics = Value::NewHash();
        // Combines the engine's three diagnostic hashes into one object, keyed by section.
        diagnostics.AsHash().Set("hPagination", h.engine->GetPaginationDiagnostics());
        diagnostics.AsHash().Set("hPerformance", h.engine->GetPerformanceDiagnostics());
        diagnostics.AsHash().Set("hInput", h.engine->GetInputDiagnostics());
        return HandJson(h, diagnostics, json, length);
    });
}

tarnik_status tarnik_set_input_diagnostics(tarnik_engine* engine, int on) {
    return Guarded(engine, [&](tarnik_engine& h) {
        // Any nonzero value turns input diagnostics on; 0 turns them off.
        h.engine->SetInputDiagnostics(Value(on != 0));
        return TARNIK_OK;
    });
}

}  // extern "C"
