/* consumer: the smallest host of the installed package. Renders a one-text template with one
 * variable and prints the text the document holds; exits 1 (with the engine's message) on failure. */
#include <stdio.h>
#include <string.h>

#include <tarnik.h>

static const char kTemplate[] =
    "{\"nPaperWidth\":80,\"nPaperHeight\":40,"
    "\"aObjects\":[{\"cType\":\"TText\",\"cId\":\"saludo\",\"nLeft\":5,\"nTop\":5,\"nWidth\":70,\"nHeight\":8,"
    "\"cText\":\"'Hola, ' + DATOS.NOMBRE\"}]}";
static const char kFields[] = "{\"NOMBRE\":\"mundo\"}";

int main(void) {
    tarnik_engine* engine = tarnik_engine_new();
    const char* json = NULL;
    size_t length = 0;
    int ok = engine && tarnik_set_template_content(engine, kTemplate, strlen(kTemplate)) == TARNIK_OK &&
             tarnik_open_job(engine) == TARNIK_OK &&
             tarnik_send_data_var(engine, "DATOS", 5, kFields, strlen(kFields)) == TARNIK_OK &&
             tarnik_run(engine) == TARNIK_OK && tarnik_page_json(engine, 1, &json, &length) == TARNIK_OK;
    if (!ok) {
        fprintf(stderr, "consumer: %s\n", tarnik_last_error(engine, NULL));
    } else {
        printf("%s %s\n", tarnik_build_id(), strstr(json, "Hola, mundo") ? "Hola, mundo" : json);
    }
    tarnik_engine_free(engine);
    return ok ? 0 : 1;
}
