/* tarnik.h: the C interface of the Tarnik document-template engine (libtarnik).
 *
 * A host creates an engine, chooses a template (by file name or as text) and the encodings,
 * opens a job, sends its data as JSON text, runs the engine and reads the output document as
 * JSON, whole or one page at a time.
 *
 *     tarnik_engine* e = tarnik_engine_new();
 *     tarnik_set_template_name(e, "invoice.lbl", 11);
 *     tarnik_set_encoding(e, "UTF-8", 5, "UTF-8", 5);
 *     tarnik_open_job(e);
 *     tarnik_send_data(e, json, json_len);
 *     if (tarnik_run(e) == TARNIK_OK) {
 *         const char* doc; size_t doc_len;
 *         tarnik_document_json(e, &doc, &doc_len);
 *     } else {
 *         fprintf(stderr, "%s\n", tarnik_last_error(e, NULL));
 *     }
 *     tarnik_engine_free(e);
 *
 * Strings. Every string crossing this interface is UTF-8 (texts sent under the Windows-1252 input
 * encoding excepted, see tarnik_set_encoding) and comes with an explicit length in bytes; it need
 * not end in NUL and may hold NUL bytes where JSON allows them. A NULL pointer with length 0 is
 * the empty string.
 *
 * Ownership of returned strings. A string handed back through an output parameter (and the one
 * tarnik_last_error returns) belongs to the engine handle: it stays valid until the next call on
 * that same handle (any call but tarnik_last_error) or until tarnik_engine_free. Copy it to keep
 * it. Each is also followed by a NUL byte, so it may be read as a C string when it holds no NUL.
 *
 * Failures. Every call that can fail returns a tarnik_status: TARNIK_OK on success, otherwise the
 * kind of failure, with a message in tarnik_last_error. No C++ exception ever leaves the library.
 * A call clears the last error when it starts, so the message always belongs to the call that
 * just failed.
 *
 * Threads. An engine handle must be used from one thread at a time. Separate handles may run on
 * separate threads side by side.
 *
 * Data values. Data arrives as JSON objects of fields: a string, number, true/false or null field
 * value is sent as it is; a typed value {"tipo": "fecha", "valor": "31/12/2026"} is sent as that
 * date, and any other {"tipo": ..., "valor": v} as v.
 */
#ifndef TARNIK_H
#define TARNIK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TARNIK_API
#elif defined(__GNUC__)
#define TARNIK_API __attribute__((visibility("default")))
#else
#define TARNIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarnik_engine tarnik_engine;

typedef enum tarnik_status {
    TARNIK_OK = 0,
    /* A bad argument: a NULL handle or output pointer, malformed JSON, an unknown encoding, a
       page number out of range. */
    TARNIK_INVALID_ARGUMENT = 1,
    /* The run failed (the message says why: missing variables, an unusable template, ...). */
    TARNIK_RUN_FAILED = 2,
    /* The progress callback cancelled the run. */
    TARNIK_CANCELED = 3,
    /* No output document: the last run failed, or none was made. */
    TARNIK_NO_DOCUMENT = 4,
    /* The call was made from inside the progress callback of a run on the same engine. */
    TARNIK_BUSY = 5,
    /* Memory ran out. */
    TARNIK_OUT_OF_MEMORY = 6,
    /* An internal fault of the engine, reported with its description. */
    TARNIK_INTERNAL_ERROR = 7
} tarnik_status;

/* The progress callback: records done and their total, and pages made so far. It is called at
   most every half second while a run goes on, and once at its end. Returning 0 cancels the run
   (tarnik_run then answers TARNIK_CANCELED); any other value lets it go on. It must not call
   into the engine that runs (such calls answer TARNIK_BUSY). */
typedef int (*tarnik_progress_fn)(void* user, int64_t records_done, int64_t records_total, int64_t pages);

/* The engine's build identifier, a NUL-terminated string of static storage. */
TARNIK_API const char* tarnik_build_id(void);

/* A new engine, or NULL when memory runs out. */
TARNIK_API tarnik_engine* tarnik_engine_new(void);
/* Ends the engine: its output document and the document's temporary page files go with it.
   NULL is ignored. Called from inside the engine's own progress callback, the engine is freed
   when the run returns. */
TARNIK_API void tarnik_engine_free(tarnik_engine* engine);

/* The message of the last failed call on this engine, "" when the last call succeeded; never
   NULL (a NULL engine gives a static message). The length goes to *length when it is not NULL. */
TARNIK_API const char* tarnik_last_error(const tarnik_engine* engine, size_t* length);

/* ---- Template and encodings ---- */

/* The template file to run: the name itself when such a file exists, else "lbl/" + name. */
TARNIK_API tarnik_status tarnik_set_template_name(tarnik_engine* engine, const char* name, size_t length);
/* The template text itself (its JSON part; an INI-style tail is dropped). */
TARNIK_API tarnik_status tarnik_set_template_content(tarnik_engine* engine, const char* text, size_t length);
/* The encodings of the texts the host sends and of the output: "WINDOWS-1252" (or "CP1252",
   "WIN") or "UTF-8" (or "UTF8"). New engines take Windows-1252 input: texts and field names are
   converted to UTF-8 on arrival. JSON sent to the engine is decoded first, so under Windows-1252
   its strings must hold Windows-1252 bytes. TARNIK_INVALID_ARGUMENT for a name not admitted. */
TARNIK_API tarnik_status tarnik_set_encoding(tarnik_engine* engine, const char* input, size_t input_length,
                                             const char* output, size_t output_length);

/* ---- Ask-strings ---- */

/* The ask-strings the template's formulas ask the user for, as a JSON object keyed by variable. */
TARNIK_API tarnik_status tarnik_get_ask_strings(tarnik_engine* engine, const char** json, size_t* length);
/* The answer to an ask-string, named by its variable or its prompt, as text. Answers stay in
   force for later jobs and runs. */
TARNIK_API tarnik_status tarnik_set_ask_string(tarnik_engine* engine, const char* key, size_t key_length,
                                               const char* value, size_t value_length);

/* On a label template, the label position (1 or more) the first label is printed at. */
TARNIK_API tarnik_status tarnik_set_first_label(tarnik_engine* engine, int64_t position);

/* ---- The job and its data ---- */

/* Opens a job on the chosen template (starting it over when one is open): the template is loaded
   and analysed, and data sent before is dropped. Sending data needs an open job. */
TARNIK_API tarnik_status tarnik_open_job(tarnik_engine* engine);
/* Closes the job; the data sent stays for tarnik_run. When json is not NULL, the input record
   collected (field descriptions, variables, detail records, missing variables) goes there. */
TARNIK_API tarnik_status tarnik_close_job(tarnik_engine* engine, const char** json, size_t* length);

/* The variables of a group: fields_json is a JSON object of fields ("CLIENTE": "Ana", ...). */
TARNIK_API tarnik_status tarnik_send_data_var(tarnik_engine* engine, const char* group, size_t group_length,
                                              const char* fields_json, size_t fields_length);
/* Variables that change from the detail record detail_index (1-based) on. */
TARNIK_API tarnik_status tarnik_send_data_var_at(tarnik_engine* engine, int64_t detail_index, const char* group,
                                                 size_t group_length, const char* fields_json,
                                                 size_t fields_length);
/* Declares detail fields (in the order of the object's keys) before any record carries them. */
TARNIK_API tarnik_status tarnik_send_detail_schema(tarnik_engine* engine, const char* group, size_t group_length,
                                                   const char* fields_json, size_t fields_length);
/* Detail records of a group: one JSON object of fields, or an array of them. */
TARNIK_API tarnik_status tarnik_send_detail(tarnik_engine* engine, const char* group, size_t group_length,
                                            const char* records_json, size_t records_length);
/* A whole job's data in one JSON object: {"DataVar": {group: fields}, "DetalleSchema": {group:
   fields}, "DataVarAt": [[detail_index, group, fields]], "DetalleVar": {group: [fields, ...]}},
   each part optional, sent in that order. */
TARNIK_API tarnik_status tarnik_send_data(tarnik_engine* engine, const char* json, size_t length);

/* The variables the template uses that no data sent so far provides, as a JSON array of names. */
TARNIK_API tarnik_status tarnik_missing_variables(tarnik_engine* engine, const char** json, size_t* length);

/* ---- Running ---- */

/* Sets (or, with NULL, removes) the progress callback; user is handed back to it unchanged. */
TARNIK_API tarnik_status tarnik_set_progress_callback(tarnik_engine* engine, tarnik_progress_fn callback,
                                                      void* user);
/* Runs the template on the data held. TARNIK_OK makes a new output document (the previous one is
   ended); TARNIK_RUN_FAILED and TARNIK_CANCELED leave none. */
TARNIK_API tarnik_status tarnik_run(tarnik_engine* engine);

/* ---- The output document ---- */

/* The whole document: {"nAncho": width, "nAlto": height, "aPaginas": [{"objetos": [records]}]}. */
TARNIK_API tarnik_status tarnik_document_json(tarnik_engine* engine, const char** json, size_t* length);
/* The document's description: {"nAncho": width, "nAlto": height, "nPaginas": pages,
   "lSpooled": whether its pages were spooled to temporary files}. */
TARNIK_API tarnik_status tarnik_document_info_json(tarnik_engine* engine, const char** json, size_t* length);
/* The number of pages. */
TARNIK_API tarnik_status tarnik_page_count(tarnik_engine* engine, int64_t* count);
/* Page number page (1-based) alone, {"objetos": [records]}: a large document whose pages were
   spooled to temporary files is read one page at a time. */
TARNIK_API tarnik_status tarnik_page_json(tarnik_engine* engine, int64_t page, const char** json, size_t* length);
/* The exportable data of the template's tables, a JSON array. */
TARNIK_API tarnik_status tarnik_data_tables_json(tarnik_engine* engine, const char** json, size_t* length);

/* ---- Diagnostics ---- */

/* {"hPagination": ..., "hPerformance": ..., "hInput": ...}: how the last run's pagination ended,
   its timings, and the input timings and counts (measured once tarnik_set_input_diagnostics is
   on). */
TARNIK_API tarnik_status tarnik_diagnostics_json(tarnik_engine* engine, const char** json, size_t* length);
/* Switches the measuring of input timings on (non-zero) or off. */
TARNIK_API tarnik_status tarnik_set_input_diagnostics(tarnik_engine* engine, int on);

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_H */
