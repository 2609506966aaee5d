/* render_invoice: renders a template with a data file through the C interface and writes the
 * output document as JSON on standard output; progress goes to standard error.
 *
 *     render_invoice TEMPLATE DATA.json
 *
 * The data file holds UTF-8 JSON: {"DataVar": {...}, "DetalleVar": {...}} (see tarnik.h). The
 * output is the same bytes `tarnik render TEMPLATE --data DATA.json --utf8` prints.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarnik.h"

/* The whole content of a file in a new buffer, or NULL. */
static char* read_file(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    char* text = NULL;
    size_t used = 0, size = 0;
    for (;;) {
        if (used == size) {
            size = size ? size * 2 : 4096;
            char* grown = realloc(text, size);
            if (!grown) break;
            text = grown;
        }
        size_t got = fread(text + used, 1, size - used, f);
        used += got;
        if (got == 0) {
            fclose(f);
            *length = used;
            return text;
        }
    }
    free(text);
    fclose(f);
    return NULL;
}

static int report_progress(void* user, int64_t done, int64_t total, int64_t pages) {
    fprintf((FILE*)user, "progress: %lld of %lld records, %lld pages\n", (long long)done, (long long)total,
            (long long)pages);
    return 1; /* go on */
}

/* Prints the failed step with the engine's message; returns 1. */
static int failed(tarnik_engine* engine, const char* step) {
    fprintf(stderr, "render_invoice: %s: %s\n", step, tarnik_last_error(engine, NULL));
    return 1;
}

static int render(tarnik_engine* engine, const char* template_path, const char* data, size_t data_length) {
    if (tarnik_set_template_name(engine, template_path, strlen(template_path)) != TARNIK_OK)
        return failed(engine, "template");
    if (tarnik_set_encoding(engine, "UTF-8", 5, "UTF-8", 5) != TARNIK_OK) return failed(engine, "encoding");
    if (tarnik_set_progress_callback(engine, report_progress, stderr) != TARNIK_OK) return failed(engine, "progress");
    if (tarnik_open_job(engine) != TARNIK_OK) return failed(engine, "open job");
    if (tarnik_send_data(engine, data, data_length) != TARNIK_OK) return failed(engine, "data");
    if (tarnik_run(engine) != TARNIK_OK) return failed(engine, "run");

    int64_t pages = 0;
    if (tarnik_page_count(engine, &pages) != TARNIK_OK) return failed(engine, "page count");
    fprintf(stderr, "render_invoice: %lld pages\n", (long long)pages);
    const char* json;
    size_t length;
    if (tarnik_document_json(engine, &json, &length) != TARNIK_OK) return failed(engine, "document");
    fwrite(json, 1, length, stdout);
    fputc('\n', stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: render_invoice TEMPLATE DATA.json\n");
        return 2;
    }
    size_t data_length = 0;
    char* data = read_file(argv[2], &data_length);
    if (!data) {
        fprintf(stderr, "render_invoice: cannot read %s\n", argv[2]);
        return 1;
    }
    tarnik_engine* engine = tarnik_engine_new();
    int status = engine ? render(engine, argv[1], data, data_length) : 1;
    tarnik_engine_free(engine);
    free(data);
    return status;
}
