// TDocumentoRenderizable: the output document of a run. It holds the page size and height mode,
// the pages in order (each a page record {"objetos": [renderable records]}), the count of records
// in all pages and the exportable data tables.
//
// Spooling. Once spooling is on (forced by EnablePageSpooling, or switched on by AddPagina when the
// record count reaches nAutoSpoolObjectLimit) each page is serialised (value_ops.h) into a file of
// its own and only a stub stays in memory; GetPagina reads the file back into a fresh page on every
// call and applies the stub's text patches to it, so page-number texts are corrected without
// rewriting the file.
//
// Stubs are kept compact, so a run of many thousands of pages holds a few bytes per stored page:
// in aPaginas a page this document stored is the number of its file, whose name is the document's
// stem followed by that number, and its patches are kept serialised beside the list. PageEntry
// gives such an entry in its full form, the stub {"__qvPageFile": name} with "__qvTextPatches"
// when patches are attached. A stub hash a caller puts in aPaginas is read as such.
//
// Page-count notes. The page-count fix-up evaluates again, once the total is known, the texts of
// a page that ask for a page count (IsPageCountText). When a page is stored, what the fix-up reads
// of those texts is noted beside its entry: each text's place in "objetos", its formula (each
// distinct formula kept once per document), its id when a string, and how its blanks are to be
// treated. ForEachPageCountText gives those texts from the note, so the fix-up never reads a
// stored page back; the note follows its page file (stored, replaced, renamed, deleted). A stub a
// caller puts in the page list has no note: its page is read back.
//
// Spool files are private to the document that wrote them:
// - each is created exclusively (never over an existing file or link), mode 0600, in the system's
//   temporary directory (TMPDIR when set), under a name beginning with "qvm_ir_": for pages, a
//   random, unguessable stem drawn once per document and a number; for rows, a unique name of its
//   own. A file is written through the handle that created it; a page that replaces a stored page
//   goes to a new file renamed over the old one;
// - the document remembers the files it created and reads, rewrites and deletes only those, so a
//   stub that names another file never makes it read or delete that file;
// - End and the destructor delete every file the document created.
//
// A stub hash is a stored page as long as "__qvPageFile" is a string, even when its file has
// vanished: reading it then gives the empty page and the read-back error, never the stub. A file
// is accepted only when its whole content decodes into one page record.
//
// The rows of the data tables spool with the pages: while spooling, a table's "aRows" in
// aDataTables is the stub {"__qvRowsFile": name, "nRows": count} of a rows file, which holds each
// row serialised one after another. A run writes the rows as its tables export them, a chunk at a
// time (DataTableRows); SetDataTables and EnablePageSpooling store rows held in memory.
// GetDataTables and GetDataTable read them back into fresh copies of the tables, so a caller sees
// the same tables either way. A rows file is accepted only when its whole content decodes into
// exactly that many rows; otherwise the rows read as empty with the read-back error. Rows files
// follow the rules of page files above.
//
// Failure channel: values only. A page or rows that cannot be written stay in memory and
// cSpoolError says so; a page or rows that cannot be read back read as empty and cSpoolError says
// so; bad arguments give the empty page or false. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/value.h"

namespace tarnik {

class TDocumentoRenderizable;

// Whether a formula, read lower-cased without its spaces, holds a call that asks for a page
// count: pages(), totalpages(), lastpage(), pageby(), totalpagesby() or lastpageby(), also as the
// end of a longer name.
bool UsesPageCountText(std::string_view formula);
// Whether a page's record is a text evaluated again once the page count is known: a hash whose
// "tipo" is "texto", that continues no text ("nPaginaContinuacion") and whose "formula" is a
// string that UsesPageCountText.
bool IsPageCountText(const Value& record);

// The rows of one data table, received in order while the table exports them
// (TTable::GenerarDatosExportables). Without a document, or for a document that does not spool,
// they are held in memory. For a spooling document each row is serialised as it comes and the
// bytes go to a new rows file of that document once they make a chunk, so the rows of a whole
// run are never held at once. When the rows cannot go to a file (a row that serialisation cannot
// restore, a file that cannot be created or written) they stay in memory from then on, the rows
// already written read back; a failed write sets the document's spool error.
class DataTableRows {
public:
    DataTableRows();
    explicit DataTableRows(TDocumentoRenderizable& document);
    DataTableRows(const DataTableRows&) = delete;
    DataTableRows& operator=(const DataTableRows&) = delete;
    // A rows file not handed over by Rows() is removed.
    ~DataTableRows();

    // Room for this many rows when they are held in memory.
    void Reserve(size_t rows);
    void Add(Value row);
    // What the table's "aRows" holds once every row is in: the rows, or the stub of their file
    // (then owned by the document). Call once.
    Value Rows();

private:
    // Bytes of rows waiting to be written reach this size before they go to the file.
    static constexpr size_t kChunkBytes = 64 * 1024;

    bool Spooling() const { return spool_ != nullptr; }
    bool WriteChunk();
    // Gives up the file: the rows written and pending come back into memory; `failed` sets the
    // document's write error.
    void KeepInMemory(bool failed);

    TDocumentoRenderizable* document_ = nullptr;
    Value held_;             // the rows held in memory
    struct SpoolState;       // the rows file being written and the bytes not written yet
    std::unique_ptr<SpoolState> spool_;
};

class TDocumentoRenderizable : public Object {
public:
    static constexpr std::string_view kSpoolPrefix = "qvm_ir_";
    static constexpr std::string_view kPageFileKey = "__qvPageFile";
    static constexpr std::string_view kTextPatchesKey = "__qvTextPatches";
    static constexpr std::string_view kRowsFileKey = "__qvRowsFile";
    static constexpr std::string_view kRowCountKey = "nRows";
    static constexpr std::string_view kWriteError = "No se ha podido guardar una pagina temporal del informe.";
    static constexpr std::string_view kReadError = "No se ha podido recuperar una pagina temporal del informe.";
    // The spooling of a run's output: automatically from this many records in all pages, and from
    // the first page on when the run has this many detail records.
    static constexpr int64_t kAutoSpoolObjects = 50000;
    static constexpr int64_t kSpoolFromRecords = 20000;

    // ---- Instance variables (all public), in order ----
    Value aPaginas = Value::NewArray();  // page records and stored pages (see PageEntry), in page order
    Value nAncho = Value(0);             // page width, mm
    Value nAlto = Value(0);              // page height, mm
    std::string cPaperHeightMode = "fixed";
    bool lPageSpooling = false;
    int64_t nTotalObjects = 0;
    int64_t nAutoSpoolObjectLimit = 0;
    std::string cSpoolError;
    Value aDataTables = Value::NewArray();  // tables whose "aRows" may be the stub of a rows file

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
    // Switches spooling on (for good, until End) and stores every page and the rows of every data
    // table held in memory.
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
    // Entry n of the page list as the stub of a stored page or the page held in memory: a page this
    // document stored as {"__qvPageFile": its file's full name} (with "__qvTextPatches" when patches
    // are attached); any other entry as it stands. Nil when n is out of range.
    Value PageEntry(const Value& n) const;
    // Calls visit(index, record) for each record of page n that IsPageCountText, in order, index
    // 1-based in its "objetos"; nothing when n is out of range. A page held in memory gives its
    // own records and a caller's stub the records of its page read back. A page this document
    // stored gives, from its note and without reading the page, a new record of those fields:
    // "tipo" "texto", "formula", "id" when a string, "optimizarEspacios" as a logical (ValueBool)
    // and "conservarParrafosVacios" false when it was the logical false.
    void ForEachPageCountText(const Value& n, const std::function<void(int64_t, const Value&)>& visit);
    // Not spooling: aPaginas itself; spooling: a new array of every page read back.
    Value GetPaginas();
    // Writes the document as JSON, {"nAncho": width, "nAlto": height, "aPaginas": pages}, in
    // pieces through `write`, encoding one page at a time (stored pages are read back one by one):
    // the same bytes as the JSON encoding of that hash built whole. Values only, as GetPagina.
    void WriteJson(const std::function<void(std::string_view)>& write);
    int64_t TotalPaginas() const { return static_cast<int64_t>(aPaginas.AsArray().Len()); }
    int64_t TotalObjetos() const { return nTotalObjects; }
    // The array (empty for a non-array) becomes the data tables; while spooling, the rows held in
    // memory are stored (into new table hashes: the caller's are left as they are). Rows files of
    // the tables replaced that the new ones do not name are deleted.
    TDocumentoRenderizable& SetDataTables(const Value& tables);
    // Not spooling: aDataTables itself; spooling: a new array of the tables with their rows read
    // back.
    Value GetDataTables();
    // The first data table that is a hash whose "cId" is exactly the id, its rows read back; nil
    // when none.
    Value GetDataTable(const Value& id);

    // Deletes the file of every stored page and rows, then resets every variable to its initial
    // value.
    void End() override;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TDocumentoRenderizable"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    friend class DataTableRows;

    TDocumentoRenderizable() = default;

    // Pages, spooling state, counters, error and data tables to their initial values.
    void ResetContent();
    // The entry of the page written to a file (a new one, or replacing our page file of that
    // number when it is not negative), or the page itself when it cannot or need not be stored.
    Value StorePage(const Value& page, int64_t previous);
    // The bytes of a page of that many records written to a new page file, closed: its number;
    // nothing when that fails.
    std::optional<int64_t> WritePageFile(std::string_view bytes, int64_t records);
    // The page record of an entry: the entry itself when held in memory, read back when stored.
    Value LoadPage(const Value& entry);
    // A page file's number, or a stub hash: a stored page (the page file gone or not ours too).
    bool IsStoredPage(const Value& entry) const;
    // The number of records of an entry's page: kept for our page files, read otherwise.
    int64_t EntryRecordCount(const Value& entry);
    // The text patches of a stored entry; nil when it has none.
    Value PatchesOf(const Value& entry) const;
    std::string PageFileName(int64_t file) const;
    // The number of the page file this document wrote for an entry (its number, or a stub hash
    // naming it); -1 for anything else.
    int64_t OwnedPageFile(const Value& entry) const;
    void DeletePageFile(int64_t file);
    // The name when it is a string naming a file this document wrote; "" otherwise.
    std::string OwnedFile(const Value& fileName) const;
    // The 0-based entry of a page number, or -1 when out of range.
    int64_t EntryIndex(const Value& n) const;
    // Steps shared by SetPagina and ActualizarContenidoPagina: the entry becomes the page.
    void ReplaceEntry(int64_t index, const Value& page);
    // Rows of a data table: the stub of the file they were written to, or the rows themselves
    // when they cannot or need not be stored.
    Value StoreRows(const Value& rows);
    // The rows of a stub read back; empty, with the read-back error, when that fails.
    Value LoadRows(const Value& stub);
    // A table as aDataTables keeps it while spooling (its rows stored) / as a caller sees it (its
    // rows read back); a table with nothing to store or read is itself.
    Value StoreTable(const Value& table);
    Value LoadTable(const Value& table);
    // The rows file of a stored table's stub; "" for a table whose rows are not stored.
    std::string RowsFileOf(const Value& table) const;
    // The stub of a rows file just written, which the document now owns.
    Value RowsStub(std::string name, int64_t count);
    // Every table's rows held in memory stored, into a new list of tables.
    void StoreDataTables();
    // The bytes of a file this document wrote; nothing when the name is not one of those or the
    // file cannot be read.
    std::optional<std::string> ReadOwnedFile(const Value& fileName) const;
    void DeleteOwnedFile(const std::string& name);
    void DeleteAllFiles();

    // The note of a page just written to the file of that number.
    void NotePageCountTexts(int64_t file, const Value& page);
    void AppendNoteText(Array& fields, int64_t index, const Hash& record);
    // The note's records of a page file, given to visit as ForEachPageCountText does.
    void VisitNote(int64_t file, const std::function<void(int64_t, const Value&)>& visit) const;
    // The note of a page file goes (the bytes of dropped notes go once they make over half of all).
    void DropNote(int64_t file);
    void CompactNotes();
    uint32_t FormulaNumber(std::string_view formula);

    std::unordered_set<std::string> ownedFiles_;  // full names of the rows files this document wrote
    // The page files: the stems of their names (each from a first number on); for the file of
    // each number the record count of its page (kNoPageFile when that file is not ours or gone)
    // and where its page-count note lies in notes_ (size 0: no such text); the patches attached to
    // them (serialised, or the list when serialisation cannot restore it).
    static constexpr uint32_t kNoPageFile = UINT32_MAX;
    struct PageStem {
        int64_t firstFile;
        std::string stem;
    };
    struct PageFile {
        uint32_t records = kNoPageFile;
        uint32_t noteSize = 0;
        size_t noteOffset = 0;
    };
    struct StoredPatches {
        std::string bytes;
        Value list;
    };
    std::vector<PageStem> pageStems_;
    std::vector<PageFile> pageFiles_;
    std::unordered_map<int64_t, StoredPatches> pagePatches_;
    // The notes of the page files, one after another, and how many of their bytes belong to notes
    // dropped since; the formulas they name by number.
    std::string notes_;
    size_t droppedNoteBytes_ = 0;
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::vector<std::string> noteFormulas_;
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> noteFormulaNumbers_;
    std::string spoolBuffer_;  // the bytes of the page being stored; its capacity serves every page
};

}  // namespace tarnik
