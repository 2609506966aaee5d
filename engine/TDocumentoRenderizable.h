// TDocumentoRenderizable: the output document of a run. It holds the page size and height mode,
// the pages in order (each a page record {"objetos": [renderable records]}), the count of records
// in all pages and the exportable data tables.
//
// Spooling. Once spooling is on (forced by EnablePageSpooling, or switched on by AddPagina when the
// record count reaches nAutoSpoolObjectLimit) each page is serialised (value_ops.h) into a file of
// its own and only a stub {"__qvPageFile": name} stays in aPaginas; GetPagina reads the file back
// into a fresh page on every call and applies the stub's "__qvTextPatches" to it, so page-number
// texts are corrected without rewriting the file.
//
// Spool files are private to the document that wrote them:
// - each is created exclusively under a unique, unguessable name beginning with "qvm_ir_" in the
//   system's temporary directory (TMPDIR when set), mode 0600, and written through the handle that
//   created it; a page that replaces a stored page goes to a new file renamed over the old one;
// - the document remembers the files it created and reads, rewrites and deletes only those, so a
//   stub that names another file never makes it read or delete that file;
// - End and the destructor delete every file the document created.
//
// A stub is a stored page as long as "__qvPageFile" is a string, even when its file has vanished:
// reading it then gives the empty page and the read-back error, never the stub. A file is accepted
// only when its whole content decodes into one page record.
//
// Failure channel: values only. A page that cannot be written stays in memory and cSpoolError says
// so; a page that cannot be read back reads as the empty page and cSpoolError says so; bad
// arguments give the empty page or false. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/value.h"

namespace tarnik {

class TDocumentoRenderizable : public Object {
public:
    static constexpr std::string_view kSpoolPrefix = "qvm_ir_";
    static constexpr std::string_view kPageFileKey = "__qvPageFile";
    static constexpr std::string_view kTextPatchesKey = "__qvTextPatches";
    static constexpr std::string_view kWriteError = "No se ha podido guardar una pagina temporal del informe.";
    static constexpr std::string_view kReadError = "No se ha podido recuperar una pagina temporal del informe.";
    // The spooling of a run's output: automatically from this many records in all pages, and from
    // the first page on when the run has this many detail records.
    static constexpr int64_t kAutoSpoolObjects = 50000;
    static constexpr int64_t kSpoolFromRecords = 20000;

    // ---- Instance variables (all public), in order ----
    Value aPaginas = Value::NewArray();  // page records and stored-page stubs, in page order
    Value nAncho = Value(0);             // page width, mm
    Value nAlto = Value(0);              // page height, mm
    std::string cPaperHeightMode = "fixed";
    bool lPageSpooling = false;
    int64_t nTotalObjects = 0;
    int64_t nAutoSpoolObjectLimit = 0;
    std::string cSpoolError;
    Value aDataTables = Value::NewArray();

    // New(width, height): a new document of that page size, initialised by Init.
    static Ref<TDocumentoRenderizable> New(const Value& width = Value(), const Value& height = Value());
    ~TDocumentoRenderizable() override;

    // The size from the numbers of the arguments; pages, spooling, counters, error and data tables
    // reset. Files of pages stored before are deleted.
    TDocumentoRenderizable& Init(const Value& width, const Value& height);
    // As Init, keeping the size.
    TDocumentoRenderizable& Create();
    TDocumentoRenderizable& SetTamano(const Value& width, const Value& height);
    // "content" when the argument is a string that trimmed and lower-cased is "content", else "fixed".
    TDocumentoRenderizable& SetPaperHeightMode(const Value& mode);
    // Switches spooling on (for good, until End) and stores every page held in memory.
    TDocumentoRenderizable& EnablePageSpooling();
    // A number sets the automatic limit to its integer part, at least 0 (0: never); else nothing.
    TDocumentoRenderizable& SetAutoPageSpooling(const Value& limit);
    bool IsPageSpooling() const { return lPageSpooling; }
    bool HasPageSpoolError() const { return !cSpoolError.empty(); }
    std::string_view GetPageSpoolError() const { return cSpoolError; }

    // Appends the page {"objetos": records} (records shared, not copied; a non-array gives an empty
    // page), stored when spooling; may switch spooling on when the record count reaches the limit.
    void AddPagina(const Value& records);
    // Replaces page n by the page hash and corrects the record count; false for a page number out
    // of range or a page that is no hash. The old entry's patches go with it.
    bool SetPagina(const Value& n, const Value& page);
    // Drops pages n and after (their files deleted, the record count corrected); false when n is
    // not a page number.
    bool QuitarPaginasDesde(const Value& n);
    // As SetPagina, leaving the record count alone.
    bool ActualizarContenidoPagina(const Value& n, const Value& page);
    // Attaches a list of {"nIndex", "uTexto"} patches to stored page n (replacing earlier ones);
    // false unless n is in range, the patches are an array and page n is stored.
    bool SetParchesTextoPagina(const Value& n, const Value& patches);
    // Page n: the page itself when held in memory, a fresh copy read back when stored, the empty
    // page when n is out of range or the page cannot be read back.
    Value GetPagina(const Value& n);
    // Not spooling: aPaginas itself; spooling: a new array of every page read back.
    Value GetPaginas();
    // Writes the document as JSON, {"nAncho": width, "nAlto": height, "aPaginas": pages}, in
    // pieces through `write`, encoding one page at a time (stored pages are read back one by one):
    // the same bytes as the JSON encoding of that hash built whole. Values only, as GetPagina.
    void WriteJson(const std::function<void(std::string_view)>& write);
    int64_t TotalPaginas() const { return static_cast<int64_t>(aPaginas.AsArray().Len()); }
    int64_t TotalObjetos() const { return nTotalObjects; }
    TDocumentoRenderizable& SetDataTables(const Value& tables);
    Value GetDataTables() const { return aDataTables; }
    // The first data table that is a hash whose "cId" is exactly the id; nil when none.
    Value GetDataTable(const Value& id) const;

    // Deletes the file of every stored page, then resets every variable to its initial value.
    void End() override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TDocumentoRenderizable"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TDocumentoRenderizable() = default;

    // Pages, spooling state, counters, error and data tables to their initial values.
    void ResetContent();
    // The stub of the page written to a file (a new one, or replacing the file named, which must
    // be one of ours), or the page itself when it cannot or need not be stored.
    Value StorePage(const Value& page, std::string_view fileName);
    // The page record of an entry: the entry itself when held in memory, read back when stored.
    Value LoadPage(const Value& entry);
    // The file this document wrote for a stored entry; "" for anything else.
    std::string OwnedFileOf(const Value& entry) const;
    // The 0-based entry of a page number, or -1 when out of range.
    int64_t EntryIndex(const Value& n) const;
    // Steps shared by SetPagina and ActualizarContenidoPagina: the entry becomes the page.
    void ReplaceEntry(int64_t index, const Value& page);
    void DeleteOwnedFile(const std::string& name);
    void DeleteAllFiles();

    std::unordered_set<std::string> ownedFiles_;  // full names of the spool files this document wrote
    std::string spoolBuffer_;  // the bytes of the page being stored; its capacity serves every page
};

}  // namespace tarnik
