// TDocumentoRenderizable: pages, counters and data tables of the output document, and the spooling
// of pages and data-table rows to private temporary files (see the header for the file rules).
#include "engine/TDocumentoRenderizable.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"

namespace tarnik {

namespace {

using D = TDocumentoRenderizable;

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&D::Init>},
    {"Create", InvokeMember<&D::Create>},
    {"SetTamano", InvokeMember<&D::SetTamano>},
    {"SetPaperHeightMode", InvokeMember<&D::SetPaperHeightMode>},
    {"EnablePageSpooling", InvokeMember<&D::EnablePageSpooling>},
    {"SetAutoPageSpooling", InvokeMember<&D::SetAutoPageSpooling>},
    {"IsPageSpooling", InvokeMember<&D::IsPageSpooling>},
    {"HasPageSpoolError", InvokeMember<&D::HasPageSpoolError>},
    {"GetPageSpoolError", InvokeMember<&D::GetPageSpoolError>},
    {"AddPagina", InvokeMember<&D::AddPagina>},
    {"SetPagina", InvokeMember<&D::SetPagina>},
    {"ActualizarContenidoPagina", InvokeMember<&D::ActualizarContenidoPagina>},
    {"SetParchesTextoPagina", InvokeMember<&D::SetParchesTextoPagina>},
    {"GetPagina", InvokeMember<&D::GetPagina>},
    {"GetPaginas", InvokeMember<&D::GetPaginas>},
    {"TotalPaginas", InvokeMember<&D::TotalPaginas>},
    {"TotalObjetos", InvokeMember<&D::TotalObjetos>},
    {"SetDataTables", InvokeMember<&D::SetDataTables>},
    {"GetDataTables", InvokeMember<&D::GetDataTables>},
    {"GetDataTable", InvokeMember<&D::GetDataTable>},
};
static_assert(DistinctNames(kOwnMethods));

constexpr std::string_view kRecordsKey = "objetos";
constexpr std::string_view kRowsKey = "aRows";

Value PageRecord(Value records) {
    Value page = Value::NewHash();
    page.AsHash().Set(kRecordsKey, std::move(records));
    return page;
}

Value EmptyPage() {
    return PageRecord(Value::NewArray());
}

// A hash whose "objetos" is an array.
bool IsPageRecord(const Value& page) {
    return HGet(page, kRecordsKey).IsArray();
}

// The number of records of a page: the length of its "objetos" when that is an array, else 0.
int64_t RecordCount(const Value& page) {
    Value records = HGet(page, kRecordsKey);
    return records.IsArray() ? static_cast<int64_t>(records.AsArray().Len()) : 0;
}

// A stub a caller put in the page list: a hash whose "__qvPageFile" is a string (whether or not
// its file exists).
bool IsStubHash(const Value& entry) {
    return HGet(entry, D::kPageFileKey).IsString();
}

// Attempts at a new page file name before a store fails: a name is only taken when someone else
// made that file first.
constexpr int kPageFileAttempts = 8;

// The stub of stored rows: a hash whose "__qvRowsFile" is a string (whether or not its file exists).
bool IsStoredRows(const Value& rows) {
    return HGet(rows, D::kRowsFileKey).IsString();
}

// A new spool file: created private (CreateTempFile: an unguessable unique name, mode 0600) on the
// first write and written only through the handle that created it. The file is the writer's until
// Close hands it over; the writer removes a file it still has when it goes.
class SpoolWriter {
public:
    SpoolWriter() = default;
    // Writes to a file the caller created; the writer owns it from now on.
    explicit SpoolWriter(TempFile file) : file_(std::move(file)) {}
    SpoolWriter(const SpoolWriter&) = delete;
    SpoolWriter& operator=(const SpoolWriter&) = delete;
    ~SpoolWriter() {
        if (file_.handle) std::fclose(file_.handle);
        if (!file_.name.empty()) DeleteFile(file_.name);
    }

    // Appends the bytes and flushes them; false when the file cannot be created or written, and
    // for every write after that.
    bool Write(std::string_view bytes) {
        if (failed_) return false;
        if (!file_.handle) file_ = CreateTempFile(D::kSpoolPrefix);
        failed_ = !file_.handle || std::fwrite(bytes.data(), 1, bytes.size(), file_.handle) != bytes.size() ||
                  std::fflush(file_.handle) != 0;
        if (!failed_) written_ += bytes.size();
        return !failed_;
    }

    // Closes the file and hands it over: its name, now the caller's. Nothing when nothing was
    // written or a write or the close failed.
    std::optional<std::string> Close() {
        if (!file_.handle || failed_) return std::nullopt;
        failed_ = std::fclose(file_.handle) != 0;
        file_.handle = nullptr;
        if (failed_) return std::nullopt;
        return std::exchange(file_.name, std::string());
    }

    // The bytes of every write that succeeded, read back from the file (through its handle while it
    // is open); nothing when they cannot be read.
    std::optional<std::string> WrittenBytes() {
        if (file_.name.empty()) return std::string();
        if (!file_.handle) {
            std::optional<std::string> bytes = TryReadFileBytes(file_.name);
            if (!bytes || bytes->size() < written_) return std::nullopt;
            bytes->resize(written_);
            return bytes;
        }
        std::clearerr(file_.handle);
        std::string bytes(written_, '\0');
        if (std::fseek(file_.handle, 0, SEEK_SET) != 0 ||
            std::fread(bytes.data(), 1, bytes.size(), file_.handle) != bytes.size())
            return std::nullopt;
        return bytes;
    }

private:
    TempFile file_;
    size_t written_ = 0;
    bool failed_ = false;
};

// Applies text patches to a page read back: each hash patch with a number "nIndex" and a "uTexto"
// sets "texto" of the record at int(nIndex) (1-based) when that record exists and is a hash.
void ApplyTextPatches(const Value& page, const Value& patches) {
    if (!patches.IsArray()) return;
    Array& records = page.AsHash().Get(kRecordsKey).AsArray();
    for (const Value& patch : patches.AsArray()) {
        if (!patch.IsHash()) continue;
        const Value* index = patch.AsHash().Find("nIndex");
        const Value* text = patch.AsHash().Find("uTexto");
        if (!index || !index->IsNumber() || !text) continue;
        Value record = records.Get(IntegerValue(*index));
        if (record.IsHash()) record.AsHash().Set("texto", *text);
    }
}

constexpr std::array<std::string_view, 6> kPageCountCalls = {"pages(", "totalpages(", "lastpage(",
                                                            "pageby(", "totalpagesby(", "lastpageby("};

// The longest page-count call's name, without its "(".
constexpr size_t kLongestCallName =
    std::max_element(kPageCountCalls.begin(), kPageCountCalls.end(), [](std::string_view a, std::string_view b) {
        return a.size() < b.size();
    })->size() - 1;

// How a noted text's blanks are treated: the fix-up's reading of "optimizarEspacios" and
// "conservarParrafosVacios".
constexpr int64_t kNoteTrims = 1;
constexpr int64_t kNoteDropsEmptyParagraphs = 2;

// A noted text is this many fields of the note's flat list: place, formula number, id, flags.
constexpr size_t kNoteFields = 4;

bool IsTextType(const Value& type) {
    return type.IsString() ? type.Str() == "texto" : ValueString(type) == "texto";
}

}  // namespace

// Every text record of every stored page asks, so no folded copy is made: a call is found where
// the space-free, lower-cased text before one of the formula's "(" ends with the call's name.
bool UsesPageCountText(std::string_view formula) {
    for (size_t open = formula.find('('); open != std::string_view::npos; open = formula.find('(', open + 1)) {
        std::array<char, kLongestCallName> before{};  // the folded letters before "(", nearest first
        size_t n = 0;
        for (size_t i = open; i > 0 && n < before.size();) {
            if (const char c = formula[--i]; c != ' ') before[n++] = AsciiLower(c);
            // Most calls end in a letter no page-count name ends in.
            if (n == 1 && !std::any_of(kPageCountCalls.begin(), kPageCountCalls.end(), [&](std::string_view call) {
                    return call[call.size() - 2] == before[0];
                }))
                break;
        }
        for (std::string_view call : kPageCountCalls) {
            const std::string_view name = call.substr(0, call.size() - 1);
            if (name.size() <= n && std::equal(name.rbegin(), name.rend(), before.begin())) return true;
        }
    }
    return false;
}

bool IsPageCountText(const Value& record) {
    if (!record.IsHash()) return false;
    const Hash& h = record.AsHash();
    const Value* type = h.Find("tipo");
    if (!type || !IsTextType(*type) || h.Has("nPaginaContinuacion")) return false;
    const Value* formula = h.Find("formula");
    return formula && formula->IsString() && UsesPageCountText(formula->Str());
}

// ---- DataTableRows ----

struct DataTableRows::SpoolState {
    SpoolWriter file;
    std::string pending;  // rows serialised and not written yet
    int64_t count = 0;    // rows written and pending
};

DataTableRows::DataTableRows() : held_(Value::NewArray()) {}

DataTableRows::DataTableRows(TDocumentoRenderizable& document) : document_(&document), held_(Value::NewArray()) {
    if (document.IsPageSpooling()) spool_ = std::make_unique<SpoolState>();
}

DataTableRows::~DataTableRows() = default;

void DataTableRows::Reserve(size_t rows) {
    if (!Spooling()) held_.AsArray().Reserve(rows);
}

void DataTableRows::Add(Value row) {
    if (Spooling() && !SerializeExactlyInto(row, spool_->pending)) KeepInMemory(false);
    if (!Spooling()) {
        held_.AsArray().Append(std::move(row));
        return;
    }
    ++spool_->count;
    if (spool_->pending.size() >= kChunkBytes && !WriteChunk()) KeepInMemory(true);
}

Value DataTableRows::Rows() {
    if (!Spooling()) return held_;
    if (spool_->count == 0) {
        spool_.reset();
        return held_;
    }
    std::optional<std::string> name = WriteChunk() ? spool_->file.Close() : std::nullopt;
    if (!name) {
        KeepInMemory(true);
        return held_;
    }
    const int64_t count = spool_->count;
    spool_.reset();
    return document_->RowsStub(std::move(*name), count);
}

bool DataTableRows::WriteChunk() {
    if (!spool_->file.Write(spool_->pending)) return false;
    spool_->pending.clear();
    return true;
}

// The rows written are read back from the file, which then goes; should even that fail, the rows
// are lost and the document reports the read-back error.
void DataTableRows::KeepInMemory(bool failed) {
    const std::unique_ptr<SpoolState> spool = std::move(spool_);
    std::optional<std::string> bytes = spool->file.WrittenBytes();
    Deserialized rows;
    if (bytes) rows = DeserializeSequence(*bytes += spool->pending);
    if (rows.ok) held_ = std::move(rows.value);
    if (failed) document_->cSpoolError = D::kWriteError;
    if (!rows.ok) document_->cSpoolError = D::kReadError;
}

// ---- TDocumentoRenderizable ----

constinit const MethodTable TDocumentoRenderizable::kMethods{kOwnMethods, &Object::kMethods};

Ref<TDocumentoRenderizable> TDocumentoRenderizable::New(const Value& width, const Value& height) {
    Ref<TDocumentoRenderizable> document(new TDocumentoRenderizable());
    document->Init(width, height);
    return document;
}

TDocumentoRenderizable::~TDocumentoRenderizable() {
    DeleteAllFiles();
}

TDocumentoRenderizable& TDocumentoRenderizable::Init(const Value& width, const Value& height) {
    SetTamano(width, height);
    cPaperHeightMode = "fixed";
    ResetContent();
    return *this;
}

TDocumentoRenderizable& TDocumentoRenderizable::Create() {
    ResetContent();
    return *this;
}

TDocumentoRenderizable& TDocumentoRenderizable::SetTamano(const Value& width, const Value& height) {
    nAncho = ValueNumber(width);
    nAlto = ValueNumber(height);
    return *this;
}

TDocumentoRenderizable& TDocumentoRenderizable::SetPaperHeightMode(const Value& mode) {
    bool content = mode.IsString() && Lower(Trim(mode.Str())) == "content";
    cPaperHeightMode = content ? "content" : "fixed";
    return *this;
}

TDocumentoRenderizable& TDocumentoRenderizable::EnablePageSpooling() {
    if (lPageSpooling) return *this;
    lPageSpooling = true;
    for (Value& entry : aPaginas.AsArray())
        if (!IsStoredPage(entry)) entry = StorePage(entry, -1);
    StoreDataTables();
    return *this;
}

TDocumentoRenderizable& TDocumentoRenderizable::SetAutoPageSpooling(const Value& limit) {
    if (limit.IsNumber()) nAutoSpoolObjectLimit = std::max<int64_t>(0, IntegerValue(limit));
    return *this;
}

void TDocumentoRenderizable::AddPagina(const Value& records) {
    Value page = PageRecord(records.IsArray() ? records : Value::NewArray());
    nTotalObjects += RecordCount(page);
    aPaginas.AsArray().Append(lPageSpooling ? StorePage(page, -1) : page);
    if (!lPageSpooling && nAutoSpoolObjectLimit > 0 && nTotalObjects >= nAutoSpoolObjectLimit)
        EnablePageSpooling();
}

bool TDocumentoRenderizable::SetPagina(const Value& n, const Value& page) {
    int64_t index = EntryIndex(n);
    if (index < 0 || !page.IsHash()) return false;
    const int64_t oldCount = EntryRecordCount(aPaginas.AsArray().Items()[index]);
    nTotalObjects += RecordCount(page) - oldCount;
    ReplaceEntry(index, page);
    return true;
}

bool TDocumentoRenderizable::QuitarPaginasDesde(const Value& n) {
    int64_t index = EntryIndex(n);
    if (index < 0) return false;
    std::vector<Value>& entries = aPaginas.AsArray().Items();
    for (size_t i = static_cast<size_t>(index); i < entries.size(); ++i) {
        nTotalObjects -= EntryRecordCount(entries[i]);
        const int64_t file = OwnedPageFile(entries[i]);
        if (file >= 0) DeletePageFile(file);
    }
    entries.resize(static_cast<size_t>(index));
    return true;
}

bool TDocumentoRenderizable::ActualizarContenidoPagina(const Value& n, const Value& page) {
    int64_t index = EntryIndex(n);
    if (index < 0 || !page.IsHash()) return false;
    ReplaceEntry(index, page);
    return true;
}

bool TDocumentoRenderizable::SetParchesTextoPagina(const Value& n, const Value& patches) {
    int64_t index = EntryIndex(n);
    if (index < 0 || !patches.IsArray()) return false;
    const Value& entry = aPaginas.AsArray().Items()[index];
    if (!IsStoredPage(entry)) return false;
    if (entry.IsHash()) {
        entry.AsHash().Set(kTextPatchesKey, patches);
        return true;
    }
    StoredPatches& stored = pagePatches_[OwnedPageFile(entry)];
    stored = {};
    if (SerializesExactly(patches)) {
        stored.bytes = Serialize(patches);
        stored.bytes.shrink_to_fit();
    } else
        stored.list = patches;
    return true;
}

Value TDocumentoRenderizable::PageEntry(const Value& n) const {
    const int64_t index = EntryIndex(n);
    if (index < 0) return Value();
    const Value& entry = aPaginas.AsArray().Items()[static_cast<size_t>(index)];
    const int64_t file = entry.IsNumber() ? OwnedPageFile(entry) : -1;
    if (file < 0) return entry;
    Value stub = Value::NewHash();
    stub.AsHash().Set(kPageFileKey, Value(PageFileName(file)));
    if (pagePatches_.contains(file)) stub.AsHash().Set(kTextPatchesKey, PatchesOf(entry));
    return stub;
}

Value TDocumentoRenderizable::GetPagina(const Value& n) {
    int64_t index = EntryIndex(n);
    if (index < 0) return EmptyPage();
    return LoadPage(aPaginas.AsArray().Items()[index]);
}

void TDocumentoRenderizable::ForEachPageCountText(const Value& n,
                                                  const std::function<void(int64_t, const Value&)>& visit) {
    const int64_t index = EntryIndex(n);
    if (index < 0) return;
    const Value& entry = aPaginas.AsArray().Items()[static_cast<size_t>(index)];
    if (const int64_t file = entry.IsNumber() ? OwnedPageFile(entry) : -1; file >= 0) {
        VisitNote(file, visit);
        return;
    }
    const Value page = LoadPage(entry);
    const Value records = HGet(page, kRecordsKey);
    if (!records.IsArray()) return;
    int64_t place = 0;
    for (const Value& record : records.AsArray())
        if (++place; IsPageCountText(record)) visit(place, record);
}

void TDocumentoRenderizable::WriteJson(const std::function<void(std::string_view)>& write) {
    write("{\"nAncho\":" + JsonEncode(nAncho) + ",\"nAlto\":" + JsonEncode(nAlto) + ",\"aPaginas\":[");
    std::string page;
    for (int64_t n = 1; n <= TotalPaginas(); ++n) {
        page.clear();
        if (n > 1) page += ',';
        JsonEncode(GetPagina(Value(n)), page);
        write(page);
    }
    write("]}");
}

Value TDocumentoRenderizable::GetPaginas() {
    if (!lPageSpooling) return aPaginas;
    Value pages = Value::NewArray();
    pages.AsArray().Reserve(aPaginas.AsArray().Len());
    for (size_t i = 0; i < aPaginas.AsArray().Len(); ++i)
        pages.AsArray().Append(LoadPage(aPaginas.AsArray().Items()[i]));
    return pages;
}

TDocumentoRenderizable& TDocumentoRenderizable::SetDataTables(const Value& tables) {
    const Value replaced = aDataTables;
    aDataTables = tables.IsArray() ? tables : Value::NewArray();
    if (lPageSpooling) StoreDataTables();
    std::unordered_set<std::string> named;
    for (const Value& table : aDataTables.AsArray()) named.insert(RowsFileOf(table));
    for (const Value& table : replaced.AsArray()) {
        const std::string file = RowsFileOf(table);
        if (!file.empty() && !named.contains(file)) DeleteOwnedFile(file);
    }
    return *this;
}

Value TDocumentoRenderizable::GetDataTables() {
    if (!lPageSpooling) return aDataTables;
    Value tables = Value::NewArray();
    tables.AsArray().Reserve(aDataTables.AsArray().Len());
    for (const Value& table : aDataTables.AsArray()) tables.AsArray().Append(LoadTable(table));
    return tables;
}

Value TDocumentoRenderizable::GetDataTable(const Value& id) {
    for (const Value& table : aDataTables.AsArray()) {
        if (!table.IsHash()) continue;
        const Value* tableId = table.AsHash().Find("cId");
        if (tableId && ExactEqual(*tableId, id)) return LoadTable(table);
    }
    return Value();
}

void TDocumentoRenderizable::End() {
    nAncho = Value(0);
    nAlto = Value(0);
    cPaperHeightMode = "fixed";
    ResetContent();
}

void TDocumentoRenderizable::ResetContent() {
    DeleteAllFiles();
    aPaginas = Value::NewArray();
    lPageSpooling = false;
    nTotalObjects = 0;
    nAutoSpoolObjectLimit = 0;
    cSpoolError.clear();
    aDataTables = Value::NewArray();
}

// A page that is no page record, or holds what serialisation cannot restore, stays in memory
// without an error. A write that fails keeps the page in memory, removes the file being replaced
// (its content is stale) and sets the write error. A replacement is written to a new file renamed
// over the old one, so the old content stays whole until the new one is complete; when the rename
// fails the new file takes over and the old one goes. Either way the old file's patches go.
Value TDocumentoRenderizable::StorePage(const Value& page, int64_t previous) {
    // Only a page record that reads back exactly is worth a file.
    spoolBuffer_.clear();
    if (!IsPageRecord(page) || !SerializeExactlyInto(page, spoolBuffer_)) {
        if (previous >= 0) DeletePageFile(previous);
        return page;
    }
    std::optional<int64_t> written = WritePageFile(spoolBuffer_, RecordCount(page));
    if (!written) {
        if (previous >= 0) DeletePageFile(previous);
        cSpoolError = kWriteError;
        return page;
    }
    int64_t file = *written;
    NotePageCountTexts(file, page);
    if (previous >= 0) {
        if (std::rename(PageFileName(file).c_str(), PageFileName(previous).c_str()) == 0) {
            DropNote(previous);
            pageFiles_[static_cast<size_t>(previous)] = std::exchange(pageFiles_[static_cast<size_t>(file)], PageFile());
            pagePatches_.erase(previous);
            file = previous;
        } else {
            DeletePageFile(previous);
        }
    }
    return Value(file);
}

// Each name is taken once: a number whose file someone else made first is skipped. The files go
// to the temporary directory of the moment: when it is not that of the current stem, a new stem
// is drawn there for the numbers from now on.
std::optional<int64_t> TDocumentoRenderizable::WritePageFile(std::string_view bytes, int64_t records) {
    const std::string directory = TempDirectory();
    if (directory.empty()) return std::nullopt;
    if (pageStems_.empty() || DirectoryPart(pageStems_.back().stem) != directory) {
        std::string stem = TempFileStem(kSpoolPrefix);
        if (stem.empty()) return std::nullopt;
        pageStems_.push_back({static_cast<int64_t>(pageFiles_.size()), std::move(stem)});
    }
    for (int attempt = 0; attempt < kPageFileAttempts; ++attempt) {
        const int64_t file = static_cast<int64_t>(pageFiles_.size());
        pageFiles_.emplace_back();
        TempFile created = CreateNewFile(PageFileName(file));
        if (!created.handle) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        SpoolWriter writer(std::move(created));
        if (!writer.Write(bytes) || !writer.Close()) return std::nullopt;
        pageFiles_[static_cast<size_t>(file)].records = static_cast<uint32_t>(records);
        return file;
    }
    return std::nullopt;
}

// A stored entry whose file is not ours, is missing, or does not decode whole into one page record
// reads as the empty page with the read-back error. Patches apply to the fresh copy only.
Value TDocumentoRenderizable::LoadPage(const Value& entry) {
    if (!IsStoredPage(entry)) return entry.IsHash() ? entry : EmptyPage();
    const int64_t file = OwnedPageFile(entry);
    std::optional<std::string> bytes = file >= 0 ? TryReadFileBytes(PageFileName(file)) : std::nullopt;
    if (bytes) {
        Deserialized page = Deserialize(*bytes);
        if (page.ok && IsPageRecord(page.value)) {
            ApplyTextPatches(page.value, PatchesOf(entry));
            return std::move(page.value);
        }
    }
    cSpoolError = kReadError;
    return EmptyPage();
}

int64_t TDocumentoRenderizable::EntryRecordCount(const Value& entry) {
    const int64_t file = OwnedPageFile(entry);
    return file >= 0 ? pageFiles_[static_cast<size_t>(file)].records : RecordCount(LoadPage(entry));
}

bool TDocumentoRenderizable::IsStoredPage(const Value& entry) const {
    return entry.IsNumber() ? OwnedPageFile(entry) >= 0 : IsStubHash(entry);
}

Value TDocumentoRenderizable::PatchesOf(const Value& entry) const {
    if (!entry.IsNumber()) return HGet(entry, kTextPatchesKey);
    const auto found = pagePatches_.find(OwnedPageFile(entry));
    if (found == pagePatches_.end()) return Value();
    const StoredPatches& stored = found->second;
    return stored.bytes.empty() ? stored.list : Deserialize(stored.bytes).value;
}

// The stem in force when the number was taken, then the number.
std::string TDocumentoRenderizable::PageFileName(int64_t file) const {
    const auto after = std::ranges::upper_bound(pageStems_, file, {}, &PageStem::firstFile);
    return after == pageStems_.begin() ? std::string() : std::prev(after)->stem + std::to_string(file);
}

// A stub hash names one of our page files by its full name, which ends in the file's number.
int64_t TDocumentoRenderizable::OwnedPageFile(const Value& entry) const {
    int64_t file = -1;
    if (entry.IsNumber()) {
        file = IntegerValue(entry);
    } else if (const Value name = HGet(entry, kPageFileKey); name.IsString()) {
        const std::string_view text = name.Str();
        const std::string_view digits = text.substr(text.find_last_not_of("0123456789") + 1);
        std::from_chars(digits.data(), digits.data() + digits.size(), file);
        if (file < 0 || PageFileName(file) != text) return -1;
    }
    const bool ours = file >= 0 && file < static_cast<int64_t>(pageFiles_.size()) &&
                      pageFiles_[static_cast<size_t>(file)].records != kNoPageFile;
    return ours ? file : -1;
}

void TDocumentoRenderizable::DeletePageFile(int64_t file) {
    DeleteFile(PageFileName(file));
    DropNote(file);
    pageFiles_[static_cast<size_t>(file)] = PageFile();
    pagePatches_.erase(file);
}

// A note is a serialised flat list holding, for each text in page order: its place, its formula's
// number, its id (nil when the id is no string) and the kNote flags. No text, no bytes.
void TDocumentoRenderizable::NotePageCountTexts(int64_t file, const Value& page) {
    Value fields = Value::NewArray();
    int64_t place = 0;
    for (const Value& record : HGet(page, kRecordsKey).AsArray())
        if (++place; IsPageCountText(record)) AppendNoteText(fields.AsArray(), place, record.AsHash());
    PageFile& stored = pageFiles_[static_cast<size_t>(file)];
    stored.noteOffset = notes_.size();
    if (!fields.AsArray().Empty()) SerializeInto(fields, notes_);
    stored.noteSize = static_cast<uint32_t>(notes_.size() - stored.noteOffset);
}

void TDocumentoRenderizable::AppendNoteText(Array& fields, int64_t index, const Hash& record) {
    fields.Append(Value(index));
    fields.Append(Value(static_cast<int64_t>(FormulaNumber(record.Find("formula")->Str()))));
    const Value* id = record.Find("id");
    fields.Append(id && id->IsString() ? *id : Value());
    const Value keep = record.GetOr("conservarParrafosVacios", Value(true));
    int64_t flags = ValueBool(record.GetOr("optimizarEspacios", Value(false))) ? kNoteTrims : 0;
    if (keep.IsLogical() && !keep.Logical()) flags |= kNoteDropsEmptyParagraphs;
    fields.Append(Value(flags));
}

void TDocumentoRenderizable::VisitNote(int64_t file, const std::function<void(int64_t, const Value&)>& visit) const {
    const PageFile& stored = pageFiles_[static_cast<size_t>(file)];
    if (stored.noteSize == 0) return;
    // Read whole first: visit may store pages, which moves the notes.
    const Value fields = DeserializeFlatList(std::string_view(notes_).substr(stored.noteOffset, stored.noteSize)).value;
    const std::vector<Value>& items = fields.AsArray().Items();
    for (size_t at = 0; at + kNoteFields <= items.size(); at += kNoteFields) {
        Value text = Value::NewHash();
        Hash& h = text.AsHash();
        h.Set("tipo", Value("texto"));
        h.Set("formula", Value(noteFormulas_[static_cast<size_t>(IntegerValue(items[at + 1]))]));
        if (items[at + 2].IsString()) h.Set("id", items[at + 2]);
        const int64_t flags = IntegerValue(items[at + 3]);
        h.Set("optimizarEspacios", Value((flags & kNoteTrims) != 0));
        if (flags & kNoteDropsEmptyParagraphs) h.Set("conservarParrafosVacios", Value(false));
        visit(IntegerValue(items[at]), text);
    }
}

void TDocumentoRenderizable::DropNote(int64_t file) {
    PageFile& stored = pageFiles_[static_cast<size_t>(file)];
    droppedNoteBytes_ += std::exchange(stored.noteSize, 0);
    if (droppedNoteBytes_ > notes_.size() / 2) CompactNotes();
}

void TDocumentoRenderizable::CompactNotes() {
    std::string kept;
    kept.reserve(notes_.size() - droppedNoteBytes_);
    for (PageFile& stored : pageFiles_) {
        const size_t offset = kept.size();
        kept.append(notes_, stored.noteOffset, stored.noteSize);
        stored.noteOffset = offset;
    }
    notes_ = std::move(kept);
    droppedNoteBytes_ = 0;
}

uint32_t TDocumentoRenderizable::FormulaNumber(std::string_view formula) {
    if (const auto found = noteFormulaNumbers_.find(formula); found != noteFormulaNumbers_.end()) return found->second;
    const auto number = static_cast<uint32_t>(noteFormulas_.size());
    noteFormulas_.emplace_back(formula);
    noteFormulaNumbers_.emplace(formula, number);
    return number;
}

// Rows that hold what serialisation cannot restore stay in memory without an error, as pages do.
Value TDocumentoRenderizable::StoreRows(const Value& rows) {
    if (!SerializesExactly(rows)) return rows;
    DataTableRows stored(*this);
    for (const Value& row : rows.AsArray()) stored.Add(row);
    const Value result = stored.Rows();
    return IsStoredRows(result) ? result : rows;
}

// Stored rows whose file is not ours, is missing, or does not decode whole into exactly the rows
// the stub counts read as no rows with the read-back error.
Value TDocumentoRenderizable::LoadRows(const Value& stub) {
    std::optional<std::string> bytes = ReadOwnedFile(HGet(stub, kRowsFileKey));
    if (bytes) {
        Deserialized rows = DeserializeSequence(*bytes);
        const Value count = HGet(stub, kRowCountKey);
        if (rows.ok && count.IsNumber() && Length(rows.value) == IntegerValue(count)) return std::move(rows.value);
    }
    cSpoolError = kReadError;
    return Value::NewArray();
}

Value TDocumentoRenderizable::StoreTable(const Value& table) {
    const Value rows = HGet(table, kRowsKey);
    if (!rows.IsArray() || rows.AsArray().Empty()) return table;
    Value stored = StoreRows(rows);
    if (!IsStoredRows(stored)) return table;
    Value copy = ShallowCopy(table);
    copy.AsHash().Set(kRowsKey, std::move(stored));
    return copy;
}

Value TDocumentoRenderizable::LoadTable(const Value& table) {
    const Value rows = HGet(table, kRowsKey);
    if (!IsStoredRows(rows)) return table;
    Value copy = ShallowCopy(table);
    copy.AsHash().Set(kRowsKey, LoadRows(rows));
    return copy;
}

void TDocumentoRenderizable::StoreDataTables() {
    Value stored = Value::NewArray();
    stored.AsArray().Reserve(aDataTables.AsArray().Len());
    for (const Value& table : aDataTables.AsArray()) stored.AsArray().Append(StoreTable(table));
    aDataTables = stored;
}

Value TDocumentoRenderizable::RowsStub(std::string name, int64_t count) {
    Value stub = Value::NewHash();
    stub.AsHash().Set(kRowsFileKey, Value(name));
    stub.AsHash().Set(kRowCountKey, Value(count));
    ownedFiles_.insert(std::move(name));
    return stub;
}

std::string TDocumentoRenderizable::OwnedFile(const Value& fileName) const {
    if (!fileName.IsString()) return {};
    std::string name(fileName.Str());
    return ownedFiles_.contains(name) ? name : std::string();
}

std::string TDocumentoRenderizable::RowsFileOf(const Value& table) const {
    return OwnedFile(HGet(HGet(table, kRowsKey), kRowsFileKey));
}

std::optional<std::string> TDocumentoRenderizable::ReadOwnedFile(const Value& fileName) const {
    const std::string name = OwnedFile(fileName);
    return name.empty() ? std::nullopt : TryReadFileBytes(name);
}

// Page numbers are numbers from 1 to TotalPaginas(); a fraction is cut off (2.7 is page 2).
int64_t TDocumentoRenderizable::EntryIndex(const Value& n) const {
    if (!n.IsNumber()) return -1;
    double number = n.AsDouble();
    if (!(number >= 1) || number > static_cast<double>(TotalPaginas())) return -1;
    return IntegerValue(n) - 1;
}

// The new content replaces the entry with its patches. While spooling it is stored, reusing the
// entry's file when it had one of ours; otherwise it is kept in memory and an old file goes.
void TDocumentoRenderizable::ReplaceEntry(int64_t index, const Value& page) {
    Value& entry = aPaginas.AsArray().Items()[static_cast<size_t>(index)];
    const int64_t previous = OwnedPageFile(entry);
    if (lPageSpooling) {
        entry = StorePage(page, previous);
        return;
    }
    if (previous >= 0) DeletePageFile(previous);
    entry = page;
}

void TDocumentoRenderizable::DeleteOwnedFile(const std::string& name) {
    DeleteFile(name);
    ownedFiles_.erase(name);
}

void TDocumentoRenderizable::DeleteAllFiles() {
    for (const std::string& name : ownedFiles_) DeleteFile(name);
    ownedFiles_.clear();
    for (size_t file = 0; file < pageFiles_.size(); ++file)
        if (pageFiles_[file].records != kNoPageFile) DeleteFile(PageFileName(static_cast<int64_t>(file)));
    pageFiles_.clear();
    pagePatches_.clear();
    pageStems_.clear();
    notes_.clear();
    droppedNoteBytes_ = 0;
    noteFormulas_.clear();
    noteFormulaNumbers_.clear();
}

}  // namespace tarnik
