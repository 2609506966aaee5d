// The output document: pages, counters, data tables, and the spooling of pages to private
// temporary files (exact read-back, patches, write and read-back failures, cleanup).
#include "engine/TDocumentoRenderizable.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/file.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/number.h"
#include "core/value_ops.h"

using namespace tarnik;
namespace fs = std::filesystem;

namespace {

using Doc = TDocumentoRenderizable;

// A text record with every kind a page carries: integers and doubles with display decimals,
// logicals, nil, a date, a nested hash and an array. "zIndex" 13 comes last, so a page of these
// serialises to bytes ending in 0x1A (13 zigzag-coded), the byte text reads drop.
Value TextRecord(int i) {
    // Key insertion order matters: ExpectIdentical compares serialised bytes, so a spooled page
    // must read back with the keys in exactly this order, not merely the same keys.
    Value r = Value::NewHash();
    Hash& h = r.AsHash();
    h.Set("id", Value("txt" + std::to_string(i)));
    h.Set("tipo", Value("texto"));
    // Doubles and integers carry display decimals (2, 3, 4), so a read-back that kept the number
    // but lost its decimals would fail the byte comparison.
    h.Set("x", Value::Double(10.5 + i, 2));
    h.Set("y", Value::Integer(20 + i, 2));
    h.Set("ancho", Value::Double(0.1, 3));
    h.Set("alto", Value(5));
    // Non-ASCII UTF-8 bytes, so a spool path that mangled multi-byte text would show up in the
    // exact comparisons.
    h.Set("texto", Value("Linea de detalle n\xC3\xBAmero " + std::to_string(i)));
    h.Set("negrita", Value(i % 2 == 0));
    // An empty string and a nil value: two different kinds that a careless round trip could merge.
    h.Set("formulaErrorMessage", Value(""));
    h.Set("grupoFlujoTexto", Value());
    h.Set("fecha", Value::Date(2460000 + i));
    h.Set("debugEtiqueta", Value::NewHash());
    h.Get("debugEtiqueta").AsHash().Set("nSlot", Value::Double(-1.25, 4));
    Value ends = Value::NewArray();
    ends.AsArray().Append(Value(true));
    ends.AsArray().Append(Value(false));
    h.Set("finalesParrafo", ends);
    // Keep this Set last; moving it earlier changes the final byte that
    // SpooledPagesReadBackExactly checks.
    h.Set("zIndex", Value(13));
    return r;
}

// Ids run from `first` to `first + count - 1`. For example, Records(2, 3) gives txt3 and txt4, so
// pages built from different ranges can be told apart after a read-back.
Value Records(int count, int first = 0) {
    Value list = Value::NewArray();
    for (int i = 0; i < count; ++i) list.AsArray().Append(TextRecord(first + i));
    return list;
}

// The records list is moved in, so the page shares the caller's container; tests compare
// ContainerId against it to prove a page stayed in memory.
Value PageOf(Value records) {
    Value page = Value::NewHash();
    page.AsHash().Set("objetos", std::move(records));
    return page;
}

// With no text the patch has only "nIndex". The patch tests use this shape to check that a patch
// without "uTexto" leaves its record untouched.
Value Patch(Value index, std::optional<Value> text) {
    Value p = Value::NewHash();
    p.AsHash().Set("nIndex", std::move(index));
    if (text) p.AsHash().Set("uTexto", *text);
    return p;
}

// Exactly the same value: equal content, and the same kinds, number forms, display decimals and
// key order (the serialised bytes spell all of them out).
void ExpectIdentical(const Value& actual, const Value& expected) {
    // DeepEqual alone could pass values that differ in number form or key order; the serialised
    // bytes catch those.
    EXPECT_TRUE(DeepEqual(actual, expected));
    EXPECT_EQ(Serialize(actual), Serialize(expected));
}

// At is 1-based here, so position 1 is the first record. Items() elsewhere is 0-based.
std::string Texto(const Value& page, int position) {
    return std::string(page.AsHash().Get("objetos").AsArray().At(position).AsHash().Get("texto").Str());
}

size_t RecordCountOf(const Value& page) {
    return page.AsHash().Get("objetos").AsArray().Len();
}

// Reads the spool file name of a page entry or stub; tests treat a non-empty result as proof that
// the page went to a file.
std::string FileOf(const Value& entry) {
    return std::string(HGet(entry, Doc::kPageFileKey).ToStr());
}

// An export row: a value of each kind a table column holds, and a text long enough that a few
// thousand rows make several chunks of a rows file.
Value ExportRow(int i) {
    // Six columns in a fixed order: integer, padded text, double with 2 decimals, date, nil and
    // logical. Every row therefore exercises each kind a rows file must restore.
    Value row = Value::NewArray();
    Array& r = row.AsArray();
    r.Append(Value(i));
    // The 80-character padding makes each row long enough that 3000 rows span several chunks of a
    // rows file.
    r.Append(Value("Articulo " + std::to_string(i) + " " + std::string(80, 'x')));
    r.Append(Value::Double(2.5 * i, 2));
    r.Append(Value::Date(2460000 + i));
    r.Append(Value());
    r.Append(Value(i % 2 == 0));
    return row;
}

// Builds the rows held in memory; tests use it as the expected value for streamed rows read back.
Value ExportRows(int count) {
    Value rows = Value::NewArray();
    for (int i = 0; i < count; ++i) rows.AsArray().Append(ExportRow(i));
    return rows;
}

// A data table as a run exports it, keys in their order, with the rows given.
Value DataTable(std::string_view id, Value rows) {
    // The key order here is the order GetDataTables must give back, since ExpectIdentical compares
    // bytes.
    Value column = Value::NewHash();
    column.AsHash().Set("cId", Value("column_1"));
    column.AsHash().Set("cType", Value("N"));
    Value columns = Value::NewArray();
    columns.AsArray().Append(column);
    Value table = Value::NewHash();
    Hash& t = table.AsHash();
    t.Set("cId", Value(id));
    t.Set("cName", Value(id));
    t.Set("aColumns", columns);
    t.Set("aRows", std::move(rows));
    t.Set("lHasTotals", Value(false));
    t.Set("cEncoding", Value("UTF-8"));
    return table;
}

// The rows a table export hands to the document one at a time, as a run does.
Value StreamedRows(Doc& doc, int count) {
    // While the document spools, the tests expect the rows to go to a file as they are added, and
    // Rows() to return a stub hash holding the file name and row count. Otherwise Rows() returns
    // the plain array.
    DataTableRows rows(doc);
    for (int i = 0; i < count; ++i) rows.Add(ExportRow(i));
    return rows.Rows();
}

// The rows file name sits inside the "aRows" stub under kRowsFileKey, not on the table itself.
std::string RowsFileOf(const Value& table) {
    return std::string(HGet(HGet(table, "aRows"), Doc::kRowsFileKey).ToStr());
}

// A helper for lists whose expected order and kinds must match byte for byte.
Value ListOf(std::initializer_list<Value> items) {
    Value list = Value::NewArray();
    for (const Value& item : items) list.AsArray().Append(item);
    return list;
}

// A page for the page-count notes, varied by `v`: fillers (texts without a formula), then texts
// the fix-up evaluates again (a footer; a text whose id is no string, trimmed, dropping empty
// paragraphs; a table row with a long id past the 127th record) among texts it leaves alone (no
// page count, a continuation, no text, a formula that is no string).
Value CountPage(int v) {
    // With v = 1 the page starts with one filler, the footer at index 2 and the LastPageBy text at
    // 6. Then come 131 fillers (8 to 138) and the long-id row at 139, which are the indices
    // PageCountTextsOfStoredPagesComeFromTheirNotes expects.
    Value records = Records(v % 3);
    auto add = [&](std::initializer_list<std::pair<std::string_view, Value>> fields) {
        Value record = Value::NewHash();
        for (const auto& [key, value] : fields) record.AsHash().Set(key, value);
        records.AsArray().Append(record);
    };
    // `n` varies each formula and id per page, so a text read from the wrong page gives a
    // different string.
    const std::string n = std::to_string(v);
    add({{"id", Value("pie" + n)}, {"tipo", Value("texto")},
         {"formula", Value("'Hoja ' + Str(Page()) + ' de ' + Str(TotalPages() + " + n + ")")}});
    add({{"id", Value("fecha")}, {"tipo", Value("texto")}, {"formula", Value("Str(Page())")}});
    add({{"id", Value("nota__page_2")}, {"tipo", Value("texto")}, {"nPaginaContinuacion", Value(2)},
         {"formula", Value("TotalPages()")}});
    add({{"id", Value("raya")}, {"tipo", Value("linea")}, {"formula", Value("TotalPages()")}});
    add({{"id", Value(7)}, {"tipo", Value("texto")}, {"formula", Value("LastPageBy('g" + n + "')")},
         {"optimizarEspacios", Value("si")}, {"conservarParrafosVacios", Value(false)}});
    add({{"id", Value("cinco")}, {"tipo", Value("texto")}, {"formula", Value(5)}});
    // Filler ids start at 100 so they never clash with the leading fillers. The count of 130 + v
    // pushes the last text past record 127 on every page.
    const Value fillers = Records(130 + v, 100);
    for (const Value& filler : fillers.AsArray()) records.AsArray().Append(filler);
    // "no" is a string, not logical false, so PageCountTextsOf prints no "drop" for this text. A 0
    // for optimizarEspacios gives no "trim".
    add({{"id", Value("t1_detail_r12_0_0_" + std::string(150, 'x') + n)}, {"tipo", Value("texto")},
         {"formula", Value("Str(TotalPages())")}, {"conservarParrafosVacios", Value("no")},
         {"optimizarEspacios", Value(0)}});
    return records;
}

// What the fix-up reads of each page-count text of page n, as "place:formula|id|trim|drop; ".
std::string PageCountTextsOf(Doc& doc, int64_t n) {
    // The index passed to the callback is the record's 1-based place in the page. The output makes
    // each read field visible, so two documents can be compared as strings.
    std::string out;
    doc.ForEachPageCountText(Value(n), [&](int64_t index, const Value& record) {
        const Value id = HGet(record, "id");
        // A missing key defaults to true, so only an explicit logical false prints "drop".
        const Value keep = HGet(record, "conservarParrafosVacios", Value(true));
        out += std::to_string(index) + ":" + std::string(HGet(record, "formula").Str()) + "|" +
               (id.IsString() ? std::string(id.Str()) : "-") + "|" +
               (ValueBool(HGet(record, "optimizarEspacios")) ? "trim" : "") + "|" +
               (keep.IsLogical() && !keep.Logical() ? "drop" : "") + "; ";
    });
    return out;
}

std::string AllPageCountTexts(Doc& doc) {
    // Pages run from 1 to TotalPaginas; each line carries its page number, so a text attributed to
    // the wrong page changes the string.
    std::string out;
    for (int64_t n = 1; n <= doc.TotalPaginas(); ++n) out += "page " + std::to_string(n) + ": " + PageCountTextsOf(doc, n) + "\n";
    return out;
}

// The ways a document lets go of everything it holds; "destroyed" leaves the reference null.
struct Reset {
    // The id is used only as the SCOPED_TRACE label of the loop over resets.
    const char* id;
    void (*reset)(Ref<Doc>& doc);
};
// Each entry is applied to a freshly spooled document; the reset tests then expect no spool file
// to remain.
const Reset kResets[] = {
    {"End", [](Ref<Doc>& doc) { doc->End(); }},
    {"Create", [](Ref<Doc>& doc) { doc->Create(); }},
    {"Init", [](Ref<Doc>& doc) { doc->Init(Value(5), Value(6)); }},
    {"destroyed", [](Ref<Doc>& doc) { doc.reset(); }},
};

// Every test runs with TMPDIR pointing at a fresh directory of its own, so the spool files it
// finds there are the document's.
class TDocumentoRenderizableTest : public ::testing::Test {
protected:
    // The old TMPDIR is saved so TearDown can restore it, or unset it if it was unset.
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) oldTmpdir_ = old;
        // mkdtemp replaces the XXXXXX in place, so the string's buffer must be writable; it
        // creates the directory with owner-only access.
        std::string pattern = (fs::temp_directory_path() / "tarnik_spooltest_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    // Restores the environment first, so later tests and the next SetUp see the original TMPDIR.
    void TearDown() override {
        if (oldTmpdir_)
            setenv("TMPDIR", oldTmpdir_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        // Gives the owner full rights again before removal, since the tests may have changed
        // directory permissions and removing entries needs write and search rights.
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }

    // Only top-level entries with the spool prefix count. Files in the readonly subdirectory or
    // the tests' own outside files never inflate the count.
    std::vector<std::string> SpoolFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().starts_with(Doc::kSpoolPrefix)) names.push_back(e.path().string());
        return names;
    }

    // A directory in which no file can be created. Permissions do not stop a privileged user, who
    // gets a directory of the process file system instead.
    std::string ReadOnlyDirectory() const {
        // Owner read and exec without write: the directory can be listed and entered, but no file
        // can be created in it for an unprivileged user.
        std::string dir = dir_ + "/readonly";
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        std::string probe = dir + "/probe";
        // A probe file that opens shows that permissions are not enforced. The probe is removed so
        // it never counts as a spool file.
        if (std::ofstream(probe)) {
            fs::remove(probe);
            return "/proc";
        }
        return dir;
    }

    Ref<Doc> SpooledDocument(int pages, int perPage) {
        // Spooling is enabled before any page is added, so each page goes straight to a file. Page
        // p holds records p*perPage onward, so pages differ. SpooledDocument(0, 0) gives an empty
        // document that is already spooling.
        Ref<Doc> doc = Doc::New(Value(210), Value(297));
        doc->Create();
        doc->EnablePageSpooling();
        for (int p = 0; p < pages; ++p) doc->AddPagina(Records(perPage, p * perPage));
        return doc;
    }

    std::string dir_;
    std::optional<std::string> oldTmpdir_;
};

}  // namespace

TEST_F(TDocumentoRenderizableTest, SpooledPagesReadBackExactly) {
    // The height is given as text with a decimal comma; the assertions below expect it read as the
    // number 297.5, while the width keeps its two display decimals.
    Ref<Doc> doc = Doc::New(Value::Double(210.0, 2), Value("297,5"));
    EXPECT_EQ(PlainNumberText(doc->nAncho), "210.00");
    EXPECT_EQ(PlainNumberText(doc->nAlto), "297.5");
    std::vector<Value> originals;
    for (int p = 0; p < 3; ++p) {
        Value records = Records(4 + p, 10 * p);
        originals.push_back(PageOf(DeepCopy(records)));
        doc->AddPagina(records);
    }
    // The empty page is added too, and spooling is enabled only after all four pages, so the tests
    // expect each existing page to move to a file, empty ones included: four files.
    doc->AddPagina(Value::NewArray());
    originals.push_back(PageOf(Value::NewArray()));
    doc->EnablePageSpooling();

    // Each spool file must be private to the owner (mode 0600).
    ASSERT_EQ(SpoolFiles().size(), 4u);
    for (const std::string& name : SpoolFiles()) {
        struct stat info {};
        ASSERT_EQ(stat(name.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    std::optional<std::string> bytes = TryReadFileBytes(FileOf(doc->PageEntry(Value(1))));
    ASSERT_TRUE(bytes && !bytes->empty());
    EXPECT_EQ(bytes->back(), '\x1A');

    // 4 + 5 + 6 = 15; the empty page adds nothing to the object count.
    EXPECT_EQ(doc->TotalObjetos(), 4 + 5 + 6);
    Value pages = doc->GetPaginas();
    ASSERT_EQ(pages.AsArray().Len(), originals.size());
    for (size_t i = 0; i < originals.size(); ++i) {
        SCOPED_TRACE(i);
        // Items() is 0-based while GetPagina numbers pages from 1, hence i + 1.
        ExpectIdentical(pages.AsArray().Items()[i], originals[i]);
        ExpectIdentical(doc->GetPagina(Value(static_cast<int64_t>(i + 1))), originals[i]);
    }
    EXPECT_FALSE(doc->HasPageSpoolError());

    // Each read is a fresh copy: changing it leaves the stored page as it was.
    Value copy = doc->GetPagina(Value(1));
    // Edits the first record of the copy; the stored page must still read back as the original.
    copy.AsHash().Get("objetos").AsArray().At(1).AsHash().Set("texto", Value("changed"));
    ExpectIdentical(doc->GetPagina(Value(1)), originals[0]);
}

TEST_F(TDocumentoRenderizableTest, WriteJsonGivesTheBytesOfTheWholeDocumentOnePageAtATime) {
    for (bool spooled : {false, true}) {
        SCOPED_TRACE(spooled);
        // The same check runs on a document holding pages in memory and on one spooling three
        // pages, so both paths must give identical JSON.
        Ref<Doc> doc = spooled ? SpooledDocument(3, 2) : Doc::New(Value::Double(80.5, 1), Value(40));
        if (!spooled) doc->AddPagina(Records(2, 0));
        Value whole = Value::NewHash();
        whole.AsHash().Set("nAncho", doc->nAncho);
        whole.AsHash().Set("nAlto", doc->nAlto);
        // The keys go in the order WriteJson must emit them, since the comparison is on the exact
        // encoded text.
        whole.AsHash().Set("aPaginas", doc->GetPaginas());
        std::string written;
        int pieces = 0;
        doc->WriteJson([&](std::string_view piece) {
            written += piece;
            ++pieces;
        });
        EXPECT_EQ(written, JsonEncode(whole));
        EXPECT_EQ(pieces, doc->TotalPaginas() + 2);  // the frame's two ends and one piece per page
    }
}

TEST_F(TDocumentoRenderizableTest, SpoolingSwitchesOnAtTheRecordLimit) {
    Ref<Doc> doc = Doc::New(Value(100), Value(50));
    // Limit 5: the first page of 3 records stays in memory. The second page brings the total to 5,
    // which switches spooling on and moves both pages to files.
    doc->SetAutoPageSpooling(Value(5));
    doc->AddPagina(Records(3));
    EXPECT_FALSE(doc->IsPageSpooling());
    // The first page entry is still a full hash with its records before the limit is reached.
    EXPECT_TRUE(doc->aPaginas.AsArray().At(1).AsHash().Has("objetos"));
    doc->AddPagina(Records(2, 3));
    EXPECT_TRUE(doc->IsPageSpooling());
    EXPECT_EQ(doc->TotalObjetos(), 5);
    for (int64_t n = 1; n <= doc->TotalPaginas(); ++n) EXPECT_FALSE(FileOf(doc->PageEntry(Value(n))).empty());
    doc->AddPagina(Records(1, 5));  // spooling stays on: the next page goes straight to a file
    EXPECT_EQ(SpoolFiles().size(), 3u);
    // Position 2 is the second record of page 2 (txt4), read back from its file.
    EXPECT_EQ(Texto(doc->GetPagina(Value(2)), 2), Texto(PageOf(Records(2, 3)), 2));
    EXPECT_FALSE(doc->HasPageSpoolError());
}

TEST_F(TDocumentoRenderizableTest, LimitsAndPageNumbersOutOfRange) {
    Ref<Doc> doc = Doc::New(Value(1), Value(1));
    struct LimitRow {
        Value limit;
        int64_t expected;
    };
    // Worked cases: 9.9 truncates to 9, a negative limit becomes 0, and a string or nil gives 0
    // rather than a parsed number.
    const LimitRow limits[] = {{Value(7), 7}, {Value::Double(9.9, 1), 9}, {Value(-4), 0}, {Value("12"), 0}, {Value(), 0}};
    for (const LimitRow& row : limits) {
        SCOPED_TRACE(ValueToExpression(row.limit));
        // Reset before each call so a value left by the previous row cannot pass for this row's
        // result.
        doc->nAutoSpoolObjectLimit = 0;
        doc->SetAutoPageSpooling(row.limit);
        EXPECT_EQ(doc->nAutoSpoolObjectLimit, row.expected);
    }

    // A non-list argument still adds a page, an empty one: two pages but only two objects.
    doc->AddPagina(Value("not a list"));
    doc->AddPagina(Records(2));
    EXPECT_EQ(doc->TotalPaginas(), 2);
    ExpectIdentical(doc->GetPagina(Value(1)), PageOf(Value::NewArray()));
    // 0 and 3 fall outside the two pages. Non-integer doubles, the text "1" and nil are not page
    // numbers. All read as an empty page and every write is refused.
    const Value outside[] = {Value(0), Value(3), Value::Double(0.5, 1), Value::Double(2.5, 1), Value("1"), Value()};
    for (const Value& n : outside) {
        SCOPED_TRACE(ValueToExpression(n));
        ExpectIdentical(doc->GetPagina(n), PageOf(Value::NewArray()));
        EXPECT_FALSE(doc->SetPagina(n, PageOf(Records(1))));
        EXPECT_FALSE(doc->ActualizarContenidoPagina(n, PageOf(Records(1))));
        EXPECT_FALSE(doc->SetParchesTextoPagina(n, Value::NewArray()));
    }
    // A page that is an array rather than a hash is refused, and the count stays at 2.
    EXPECT_FALSE(doc->SetPagina(Value(1), Value::NewArray()));
    EXPECT_EQ(doc->TotalObjetos(), 2);
    EXPECT_FALSE(doc->HasPageSpoolError());
}

TEST_F(TDocumentoRenderizableTest, PagesInMemoryAreSharedWithTheCaller) {
    Ref<Doc> doc = Doc::New(Value(1), Value(1));
    Value records = Records(2);
    doc->AddPagina(records);
    // Without spooling, GetPaginas hands out the document's own list rather than a copy.
    EXPECT_EQ(doc->GetPaginas().ContainerId(), doc->aPaginas.ContainerId());
    Value page = doc->GetPagina(Value(1));
    EXPECT_EQ(page.AsHash().Get("objetos").ContainerId(), records.ContainerId());
    // SetPagina recounts: the page of 2 records becomes one of 5, so the total goes from 2 to 5.
    EXPECT_TRUE(doc->SetPagina(Value(1), PageOf(Records(5))));
    EXPECT_TRUE(doc->ActualizarContenidoPagina(Value(1), PageOf(Records(1))));
    EXPECT_EQ(doc->TotalObjetos(), 5);  // the update leaves the count alone
    // Text patches are refused on a page held in memory, and no patches key is left behind on its
    // entry.
    EXPECT_FALSE(doc->SetParchesTextoPagina(Value(1), Value::NewArray()));
    EXPECT_FALSE(doc->aPaginas.AsArray().At(1).AsHash().Has(Doc::kTextPatchesKey));
    EXPECT_TRUE(SpoolFiles().empty());
}

TEST_F(TDocumentoRenderizableTest, TextPatchesApplyOnEveryReadWithoutRewritingTheFile) {
    Ref<Doc> doc = SpooledDocument(1, 3);
    std::string file = FileOf(doc->PageEntry(Value(1)));
    std::optional<std::string> before = TryReadFileBytes(file);
    Value patches = Value::NewArray();
    Array& list = patches.AsArray();
    // Worked outcome: record 1 ends as "Pagina 1 de 5". Indices 0 and 4 fall outside records 1 to
    // 3 and are ignored. The patch without text, the index given as text and the non-hash entry
    // change nothing.
    list.Append(Patch(Value(1), Value("Pagina 1 de 4")));
    list.Append(Patch(Value(0), Value("index 0")));
    list.Append(Patch(Value(4), Value("past the last")));
    list.Append(Patch(Value(3), std::nullopt));
    list.Append(Patch(Value("3"), Value("index as text")));
    list.Append(Value("not a patch"));
    // The test expects this patch to land on record 2, replacing its text with the number 42, so
    // the index 2.7 is taken as 2.
    list.Append(Patch(Value::Double(2.7, 1), Value(42)));
    list.Append(Patch(Value(1), Value("Pagina 1 de 5")));  // later patches win
    ASSERT_TRUE(doc->SetParchesTextoPagina(Value(1), patches));

    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        Value page = doc->GetPagina(Value(1));
        EXPECT_EQ(Texto(page, 1), "Pagina 1 de 5");
        EXPECT_TRUE(page.AsHash().Get("objetos").AsArray().At(2).AsHash().Get("texto").IsNumber());
        EXPECT_EQ(Texto(page, 3), Texto(PageOf(Records(3)), 3));
    }
    // Patches live in the page entry and are applied on each read; the file's bytes must not
    // change.
    EXPECT_EQ(TryReadFileBytes(file), before);
    // A non-list set of patches is refused.
    EXPECT_FALSE(doc->SetParchesTextoPagina(Value(1), Value("not a list")));
    EXPECT_FALSE(doc->HasPageSpoolError());
}

// A stored page costs no container in the page list: its entry is the number of its file, and
// PageEntry gives the stub in full, its patches included. The files of one document share a
// random stem under TMPDIR; another document draws its own.
TEST_F(TDocumentoRenderizableTest, StoredPagesKeepACompactEntryAndShowTheirStubInFull) {
    Ref<Doc> doc = SpooledDocument(40, 2);
    Value patches = Value::NewArray();
    patches.AsArray().Append(Patch(Value(2), Value("Pagina 7 de 40")));
    ASSERT_TRUE(doc->SetParchesTextoPagina(Value(7), patches));
    // No entry may be a hash or array; a stored page keeps only a scalar in the list.
    for (const Value& entry : doc->aPaginas.AsArray()) EXPECT_FALSE(entry.IsHash() || entry.IsArray());

    const Value stub = doc->PageEntry(Value(7));
    const std::string file = FileOf(stub);
    EXPECT_TRUE(file.starts_with(dir_ + "/" + std::string(Doc::kSpoolPrefix))) << file;
    EXPECT_EQ(JsonEncode(HGet(stub, Doc::kTextPatchesKey)), R"([{"nIndex":2,"uTexto":"Pagina 7 de 40"}])");
    EXPECT_FALSE(doc->PageEntry(Value(6)).AsHash().Has(Doc::kTextPatchesKey));
    EXPECT_EQ(Texto(doc->GetPagina(Value(7)), 2), "Pagina 7 de 40");
    // Page 41 is past the last of 40, so there is no stub.
    EXPECT_TRUE(doc->PageEntry(Value(41)).IsNil());

    // The stem is the name up to and including the last underscore; each page file is the stem
    // followed by its number.
    const std::string stem = file.substr(0, file.rfind('_') + 1);
    // The stem's name must exceed the prefix by at least 16 characters: the random part.
    EXPECT_GE(NamePart(stem).size(), Doc::kSpoolPrefix.size() + 16);
    for (int64_t n = 1; n <= doc->TotalPaginas(); ++n) EXPECT_TRUE(FileOf(doc->PageEntry(Value(n))).starts_with(stem));
    Ref<Doc> other = SpooledDocument(1, 1);
    EXPECT_FALSE(FileOf(other->PageEntry(Value(1))).starts_with(stem));

    // A stub hash put in the list reads the page when it names one of the document's files, and
    // nothing (with the read-back error) for a number it never took or a longer name.
    struct StubRow {
        std::string name;
        size_t records;
    };
    // Worked rows: the real file gives page 40's 2 records. A number never taken, the real name
    // with an extra "0", and a zero-padded "07" all read nothing, so the name must match exactly.
    const StubRow stubs[] = {{file, 2}, {stem + "999", 0}, {file + "0", 0}, {stem + "07", 0}};
    const Value last = doc->aPaginas.AsArray().At(40);
    for (const StubRow& row : stubs) {
        SCOPED_TRACE(row.name);
        Value copy = Value::NewHash();
        copy.AsHash().Set(Doc::kPageFileKey, Value(row.name));
        // Items()[39] is page 40, the same entry as At(40).
        doc->aPaginas.AsArray().Items()[39] = copy;
        EXPECT_EQ(RecordCountOf(doc->GetPagina(Value(40))), row.records);
        EXPECT_EQ(doc->HasPageSpoolError(), row.records == 0);
        // Cleared directly so the next row's error check starts clean.
        doc->cSpoolError.clear();
    }
    // Puts the real stub back, so End finds and deletes page 40's file.
    doc->aPaginas.AsArray().Items()[39] = last;
    doc->End();
    other->End();
    EXPECT_TRUE(SpoolFiles().empty());
}

// Page files are created exclusively: a name someone made first (here a link to a file of
// someone else) is skipped, neither written through nor deleted.
TEST_F(TDocumentoRenderizableTest, PageFileNamesTakenByOthersAreSkipped) {
    Ref<Doc> doc = SpooledDocument(1, 2);
    const std::string first = FileOf(doc->PageEntry(Value(1)));
    const std::string stem = first.substr(0, first.rfind('_') + 1);
    const std::string outside = dir_ + "/outside.txt";
    ASSERT_TRUE(WriteFile(outside, "theirs"));
    // The link takes the name after the first page's file, before the second page is written.
    fs::create_symlink(outside, stem + "1");

    doc->AddPagina(Records(3, 10));
    const std::string second = FileOf(doc->PageEntry(Value(2)));
    EXPECT_EQ(second, stem + "2");
    struct stat info {};
    // lstat does not follow links, so this checks the second page's file itself: a regular file
    // with mode 0600.
    ASSERT_EQ(lstat(second.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    ExpectIdentical(doc->GetPagina(Value(2)), PageOf(Records(3, 10)));
    EXPECT_FALSE(doc->HasPageSpoolError());
    doc->End();
    // Neither the linked file nor the link itself may be touched by writing or by End.
    EXPECT_EQ(TryReadFileBytes(outside), "theirs");
    EXPECT_TRUE(fs::is_symlink(stem + "1"));
}

TEST_F(TDocumentoRenderizableTest, ReplacingAStoredPageRenamesANewFileOverTheOld) {
    Ref<Doc> doc = SpooledDocument(2, 3);
    std::string file = FileOf(doc->PageEntry(Value(2)));
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    Value patches = Value::NewArray();
    patches.AsArray().Append(Patch(Value(1), Value("patched")));
    ASSERT_TRUE(doc->SetParchesTextoPagina(Value(2), patches));

    Value replacement = PageOf(Records(7, 100));
    // Page 2 had 3 records and the replacement has 7, so the total becomes 3 + 7 = 10.
    ASSERT_TRUE(doc->SetPagina(Value(2), replacement));
    const Value entry = doc->PageEntry(Value(2));
    EXPECT_EQ(FileOf(entry), file);
    EXPECT_FALSE(entry.AsHash().Has(Doc::kTextPatchesKey));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // The same name with a new inode shows the content went to a new file that took the old name,
    // rather than being rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(doc->TotalObjetos(), 3 + 7);
    ExpectIdentical(doc->GetPagina(Value(2)), replacement);

    // Like the in-memory case, an update leaves the total at 10 while the page now holds 1 record.
    ASSERT_TRUE(doc->ActualizarContenidoPagina(Value(2), PageOf(Records(1))));
    EXPECT_EQ(doc->TotalObjetos(), 3 + 7);
    EXPECT_EQ(RecordCountOf(doc->GetPagina(Value(2))), 1u);
    EXPECT_EQ(SpoolFiles().size(), 2u);
    EXPECT_FALSE(doc->HasPageSpoolError());
}

TEST_F(TDocumentoRenderizableTest, UnwritableTemporaryDirectoryKeepsPagesInMemory) {
    Ref<Doc> doc = SpooledDocument(1, 2);
    doc->AddPagina(Records(3, 2));
    setenv("TMPDIR", ReadOnlyDirectory().c_str(), 1);

    Value late = Records(4, 5);
    // Written while TMPDIR is unwritable: the test expects this page to stay in memory, sharing
    // the caller's container.
    doc->AddPagina(late);
    Value replacement = PageOf(Records(5, 9));
    // The replacement cannot be written either: it is kept in memory and page 2's old file is
    // deleted, which leaves one file.
    ASSERT_TRUE(doc->SetPagina(Value(2), replacement));
    EXPECT_EQ(doc->GetPageSpoolError(), Doc::kWriteError);

    // Both pages stay whole in memory; the file of the replaced page is gone.
    EXPECT_EQ(SpoolFiles().size(), 1u);
    EXPECT_EQ(doc->aPaginas.AsArray().At(3).AsHash().Get("objetos").ContainerId(), late.ContainerId());
    ExpectIdentical(doc->GetPagina(Value(2)), replacement);
    ExpectIdentical(doc->GetPagina(Value(1)), PageOf(Records(2)));
    EXPECT_EQ(doc->TotalObjetos(), 2 + 5 + 4);

    // Once files can be written again, new pages are stored; the message stays until reset.
    setenv("TMPDIR", dir_.c_str(), 1);
    // Only this new page goes to a file, making two; the error message stays set.
    doc->AddPagina(Records(1));
    EXPECT_EQ(SpoolFiles().size(), 2u);
    EXPECT_TRUE(doc->HasPageSpoolError());
    // Create resets the document, clearing the message.
    doc->Create();
    EXPECT_FALSE(doc->HasPageSpoolError());
}

TEST_F(TDocumentoRenderizableTest, ForcedSpoolingIntoAnUnwritableDirectoryLosesNothing) {
    Ref<Doc> doc = Doc::New(Value(1), Value(1));
    doc->AddPagina(Records(2));
    doc->AddPagina(Records(3, 2));
    setenv("TMPDIR", ReadOnlyDirectory().c_str(), 1);
    // Spooling is switched on even though no page could be written; both pages stay whole in
    // memory and no file is made.
    doc->EnablePageSpooling();
    EXPECT_TRUE(doc->IsPageSpooling());
    EXPECT_EQ(doc->GetPageSpoolError(), Doc::kWriteError);
    Value pages = doc->GetPaginas();
    ExpectIdentical(pages.AsArray().At(1), PageOf(Records(2)));
    ExpectIdentical(pages.AsArray().At(2), PageOf(Records(3, 2)));
    EXPECT_TRUE(SpoolFiles().empty());
}

// A file size limit makes writes fail part way: a page larger than the stream's buffer fails in
// the write itself, a small one when the buffer is flushed at close.
TEST_F(TDocumentoRenderizableTest, ShortWriteOrFailedCloseKeepsThePageInMemory) {
    const int sizes[] = {50, 1};
    for (int records : sizes) {
        SCOPED_TRACE(records);
        Ref<Doc> doc = SpooledDocument(0, 0);
        Value page = Records(records);
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = old;
        // A 64-byte limit makes both a 50-record page and a 1-record page too large to write.
        tiny.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        doc->AddPagina(page);
        // Limit and handler are restored before any assertion, so the test framework's own output
        // is not cut short.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(doc->GetPageSpoolError(), Doc::kWriteError);
        // The page stays in memory as the caller's own container, and no partial file is left.
        EXPECT_EQ(doc->GetPagina(Value(1)).AsHash().Get("objetos").ContainerId(), page.ContainerId());
        EXPECT_TRUE(SpoolFiles().empty());
    }
}

TEST_F(TDocumentoRenderizableTest, DamagedSpoolFileReadsAsEmptyPageWithError) {
    const std::string whole = Serialize(PageOf(Records(3)));
    struct Row {
        const char* id;
        std::string content;
    };
    const Row rows[] = {
        {"truncated to half", whole.substr(0, whole.size() / 2)},
        {"last byte cut", whole.substr(0, whole.size() - 1)},
        {"empty", ""},
        {"byte appended", whole + "x"},
        {"second value appended", whole + Serialize(Value(1)).substr(1)},
        {"garbage", "not a serialised page at all"},
        {"another value", Serialize(Value(5))},
        {"hash without records", Serialize(Value::NewHash())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Ref<Doc> doc = SpooledDocument(1, 3);
        Value patches = Value::NewArray();
        patches.AsArray().Append(Patch(Value(1), Value("x")));
        ASSERT_TRUE(doc->SetParchesTextoPagina(Value(1), patches));
        // The patch is set before the file is damaged; the read still gives an empty page with no
        // patched record.
        ASSERT_TRUE(WriteFile(FileOf(doc->PageEntry(Value(1))), row.content));
        // Every variant, from cut bytes to a valid value of the wrong shape, must read as an empty
        // page with the read error.
        ExpectIdentical(doc->GetPagina(Value(1)), PageOf(Value::NewArray()));
        EXPECT_EQ(doc->GetPageSpoolError(), Doc::kReadError);
    }
}

TEST_F(TDocumentoRenderizableTest, VanishedSpoolFileIsStillAStoredPage) {
    Ref<Doc> doc = SpooledDocument(2, 2);
    std::string file = FileOf(doc->PageEntry(Value(1)));
    ASSERT_TRUE(fs::remove(file));

    // The missing file reads as an empty page with the read error, while page 2 still reads
    // normally.
    Value pages = doc->GetPaginas();
    ExpectIdentical(pages.AsArray().At(1), PageOf(Value::NewArray()));
    ExpectIdentical(pages.AsArray().At(2), PageOf(Records(2, 2)));
    EXPECT_EQ(doc->GetPageSpoolError(), Doc::kReadError);
    // Unlike an in-memory page, the entry still counts as a stored page, so patches are accepted.
    EXPECT_TRUE(doc->SetParchesTextoPagina(Value(1), Value::NewArray()));

    // Replacing it stores the new content under the same name again.
    Value replacement = PageOf(Records(1, 50));
    ASSERT_TRUE(doc->SetPagina(Value(1), replacement));
    EXPECT_EQ(FileOf(doc->PageEntry(Value(1))), file);
    ExpectIdentical(doc->GetPagina(Value(1)), replacement);
}

TEST_F(TDocumentoRenderizableTest, StubNamingAFileOfSomeoneElseIsNeitherReadNorDeleted) {
    const std::string outside = dir_ + "/outside.bin";
    const std::string content = Serialize(PageOf(Records(1)));
    ASSERT_TRUE(WriteFile(outside, content));
    Value stub = Value::NewHash();
    stub.AsHash().Set(Doc::kPageFileKey, Value(outside));

    Ref<Doc> doc = Doc::New(Value(1), Value(1));
    doc->AddPagina(Records(2));
    // The stub is set on a document that is not yet spooling; reading it back is refused with the
    // read error.
    ASSERT_TRUE(doc->SetPagina(Value(1), stub));
    ExpectIdentical(doc->GetPagina(Value(1)), PageOf(Value::NewArray()));
    EXPECT_EQ(doc->GetPageSpoolError(), Doc::kReadError);
    doc->EnablePageSpooling();
    // Replacing the page after spooling starts must not delete the outside file the stub named,
    // and neither must End.
    ASSERT_TRUE(doc->SetPagina(Value(1), PageOf(Records(1))));
    doc->End();
    EXPECT_EQ(TryReadFileBytes(outside), content);
}

TEST_F(TDocumentoRenderizableTest, PagesHoldingObjectsOrBlocksStayInMemory) {
    Ref<Doc> other = Doc::New(Value(1), Value(1));
    // One value is a reference to another document, the other a callable block; the tests expect
    // serialisation unable to restore either.
    const Value inside[] = {Value(other), Value::NewBlock([](std::span<const Value>) { return Value(); })};
    for (const Value& value : inside) {
        SCOPED_TRACE(value.TypeLetter());
        Ref<Doc> doc = Doc::New(Value(1), Value(1));
        Value records = Records(2);
        // At(2) is the second record; one such value is enough to keep the whole page in memory.
        records.AsArray().At(2).AsHash().Set("uValor", value);
        doc->AddPagina(records);
        doc->AddPagina(Records(1));
        doc->EnablePageSpooling();
        // Page 1 keeps the caller's container while page 2 goes to a file, and neither counts as
        // an error.
        EXPECT_EQ(doc->GetPagina(Value(1)).AsHash().Get("objetos").ContainerId(), records.ContainerId());
        EXPECT_FALSE(FileOf(doc->PageEntry(Value(2))).empty());
        EXPECT_FALSE(doc->HasPageSpoolError());
        doc->End();
    }
}

TEST_F(TDocumentoRenderizableTest, EveryResetDeletesTheSpoolFiles) {
    for (const Reset& row : kResets) {
        SCOPED_TRACE(row.id);
        Ref<Doc> doc = SpooledDocument(3, 2);
        // The limit and an error are set first, so each reset must be seen clearing them, not
        // merely finding them clear.
        doc->SetAutoPageSpooling(Value(10));
        // Overwriting page 1's file makes the read below fail and set the read error.
        ASSERT_TRUE(WriteFile(FileOf(doc->PageEntry(Value(1))), "damaged"));
        doc->GetPagina(Value(1));
        ASSERT_EQ(SpoolFiles().size(), 3u);
        row.reset(doc);
        EXPECT_TRUE(SpoolFiles().empty());
        // Once destroyed, the reference is null; only the file check applies.
        if (!doc) continue;
        EXPECT_FALSE(doc->IsPageSpooling());
        EXPECT_FALSE(doc->HasPageSpoolError());
        EXPECT_EQ(doc->TotalPaginas(), 0);
        EXPECT_EQ(doc->TotalObjetos(), 0);
        EXPECT_EQ(doc->nAutoSpoolObjectLimit, 0);
    }
    // End also zeroes the width and puts the paper height mode back to "fixed".
    Ref<Doc> ended = SpooledDocument(1, 1);
    ended->End();
    EXPECT_EQ(PlainNumberText(ended->nAncho), "0");
    EXPECT_EQ(ended->cPaperHeightMode, "fixed");
}

TEST_F(TDocumentoRenderizableTest, PaperHeightModeAndDataTables) {
    Ref<Doc> doc = Doc::New(Value(1), Value(1));
    struct ModeRow {
        Value mode;
        const char* expected;
    };
    const ModeRow modes[] = {{Value("  Content "), "content"}, {Value("CONTENT"), "content"},
                             {Value("contents"), "fixed"}, {Value(1), "fixed"}, {Value(), "fixed"}};
    for (const ModeRow& row : modes) {
        SCOPED_TRACE(ValueToExpression(row.mode));
        // Setting "content" first means a "fixed" result can only come from the call under test.
        doc->SetPaperHeightMode(Value("content"));
        doc->SetPaperHeightMode(row.mode);
        EXPECT_EQ(doc->cPaperHeightMode, row.expected);
    }

    // Tables at 1 to 5: a string, a hash without an id, "Lineas", then "lineas" twice.
    auto table = [](Value id) {
        Value t = Value::NewHash();
        t.AsHash().Set("cId", std::move(id));
        return t;
    };
    Value tables = Value::NewArray();
    tables.AsArray().Append(Value("not a table"));
    tables.AsArray().Append(Value::NewHash());
    tables.AsArray().Append(table(Value("Lineas")));
    tables.AsArray().Append(table(Value("lineas")));
    tables.AsArray().Append(table(Value("lineas")));
    doc->SetDataTables(tables);
    EXPECT_EQ(doc->GetDataTables().ContainerId(), tables.ContainerId());
    // At(4) is the first "lineas": lookup is exact and case-sensitive, and with duplicate ids the
    // first match wins.
    EXPECT_EQ(doc->GetDataTable(Value("lineas")).ContainerId(), tables.AsArray().At(4).ContainerId());
    // "LINEAS" matches neither spelling; a nil id finds nothing.
    EXPECT_TRUE(doc->GetDataTable(Value("LINEAS")).IsNil());
    EXPECT_TRUE(doc->GetDataTable(Value()).IsNil());
    // A non-list replaces the tables with an empty list.
    doc->SetDataTables(Value("none"));
    EXPECT_TRUE(doc->GetDataTables().IsArray() && doc->GetDataTables().AsArray().Empty());
}

TEST_F(TDocumentoRenderizableTest, SpooledDataTableRowsReadBackExactly) {
    Ref<Doc> doc = SpooledDocument(1, 2);
    // Written while they come: the file is there before the tables are set.
    const Value streamed = StreamedRows(*doc, 3000);
    ASSERT_FALSE(RowsFileOf(DataTable("t", streamed)).empty());
    // The stub records how many rows the file holds.
    EXPECT_EQ(HGet(streamed, Doc::kRowCountKey).Int(), 3000);
    EXPECT_EQ(SpoolFiles().size(), 2u);

    // The 0-row stream reads back as an empty array, and the string entry is passed through
    // unchanged.
    doc->SetDataTables(ListOf({DataTable("lineas", streamed), DataTable("vacia", StreamedRows(*doc, 0)),
                               Value("not a table")}));
    const Value expected =
        ListOf({DataTable("lineas", ExportRows(3000)), DataTable("vacia", Value::NewArray()), Value("not a table")});
    ExpectIdentical(doc->GetDataTables(), expected);
    ExpectIdentical(doc->GetDataTable(Value("lineas")), expected.AsArray().At(1));
    // Every read is a fresh copy; the document keeps the stub.
    EXPECT_NE(HGet(doc->GetDataTable(Value("lineas")), "aRows").ContainerId(),
              HGet(doc->GetDataTable(Value("lineas")), "aRows").ContainerId());
    // The document keeps the stub with the file name, not the rows, for the first table.
    EXPECT_TRUE(HGet(HGet(doc->aDataTables.AsArray().At(1), "aRows"), Doc::kRowsFileKey).IsString());
    EXPECT_EQ(SpoolFiles().size(), 2u);
    EXPECT_FALSE(doc->HasPageSpoolError());

    // Without spooling the rows are simply held.
    Ref<Doc> held = Doc::New(Value(1), Value(1));
    ExpectIdentical(StreamedRows(*held, 300), ExportRows(300));
    // Without a document the rows are simply held.
    DataTableRows alone;
    alone.Add(ExportRow(7));
    ExpectIdentical(alone.Rows(), ListOf({ExportRow(7)}));
    // The document without spooling and the stand-alone rows added no files; still two.
    EXPECT_EQ(SpoolFiles().size(), 2u);
}

TEST_F(TDocumentoRenderizableTest, SettingOrSpoolingStoresTheRowsOfTablesHeldInMemory) {
    Ref<Doc> doc = Doc::New(Value(1), Value(1));
    const Value tables = ListOf({DataTable("a", ExportRows(50)), DataTable("sin filas", Value::NewArray())});
    // Taken to check below that the caller's own rows container is left alone.
    const Value callersRows = HGet(tables.AsArray().At(1), "aRows");
    doc->SetDataTables(tables);
    EXPECT_TRUE(SpoolFiles().empty());

    // Enabling spooling stores table "a"'s 50 rows in one file. The table with no rows gets none,
    // so one file.
    doc->EnablePageSpooling();
    ASSERT_EQ(SpoolFiles().size(), 1u);
    const std::string first = RowsFileOf(doc->aDataTables.AsArray().At(1));
    EXPECT_EQ(fs::path(SpoolFiles().front()).filename(), fs::path(first).filename());
    EXPECT_EQ(HGet(tables.AsArray().At(1), "aRows").ContainerId(), callersRows.ContainerId());  // caller's as it was
    ExpectIdentical(doc->GetDataTables(), tables);

    // New tables while spooling are stored as they come; the file no table names any more goes.
    doc->SetDataTables(ListOf({DataTable("b", ExportRows(10))}));
    ASSERT_EQ(SpoolFiles().size(), 1u);
    EXPECT_NE(fs::path(SpoolFiles().front()).filename(), fs::path(first).filename());
    ExpectIdentical(doc->GetDataTables(), ListOf({DataTable("b", ExportRows(10))}));
    // Setting the tables just read back stores them again; the file count stays at one and the
    // content matches.
    doc->SetDataTables(doc->GetDataTables());
    EXPECT_EQ(SpoolFiles().size(), 1u);
    ExpectIdentical(doc->GetDataTables(), ListOf({DataTable("b", ExportRows(10))}));

    // Rows that serialisation cannot restore stay in memory, as such pages do.
    Ref<Doc> other = Doc::New(Value(1), Value(1));
    Value rows = ExportRows(3);
    rows.AsArray().At(2).AsArray().Append(Value(other));
    // Row 2 holds a document reference, so the rows keep the caller's container. The previous
    // table's file is deleted, which leaves none.
    doc->SetDataTables(ListOf({DataTable("objeto", rows)}));
    EXPECT_EQ(HGet(doc->GetDataTable(Value("objeto")), "aRows").ContainerId(), rows.ContainerId());
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_FALSE(doc->HasPageSpoolError());
}

TEST_F(TDocumentoRenderizableTest, UnwritableTemporaryDirectoryKeepsTheRowsInMemory) {
    Ref<Doc> doc = SpooledDocument(1, 2);
    setenv("TMPDIR", ReadOnlyDirectory().c_str(), 1);
    // The rows cannot be written: the write error is set, and all 3000 rows come back from memory.
    const Value streamed = StreamedRows(*doc, 3000);
    EXPECT_EQ(doc->GetPageSpoolError(), Doc::kWriteError);
    ExpectIdentical(streamed, ExportRows(3000));

    const Value held = DataTable("held", ExportRows(20));
    doc->SetDataTables(ListOf({DataTable("streamed", streamed), held}));
    // The held table keeps the caller's rows container.
    EXPECT_EQ(HGet(doc->GetDataTable(Value("held")), "aRows").ContainerId(), HGet(held, "aRows").ContainerId());
    ExpectIdentical(doc->GetDataTables(), ListOf({DataTable("streamed", ExportRows(3000)), held}));
    EXPECT_EQ(doc->GetPageSpoolError(), Doc::kWriteError);
    // The page file was written before TMPDIR changed.
    EXPECT_EQ(SpoolFiles().size(), 1u);  // the page alone
}

// Part way through the rows, the file can take no more (a file size limit) or a row holds what
// serialisation cannot restore: the rows written come back and every row stays in memory.
TEST_F(TDocumentoRenderizableTest, RowsThatCannotGoOnToAFileLoseNothing) {
    Ref<Doc> other = Doc::New(Value(1), Value(1));
    struct Row {
        const char* id;
        rlim_t fileLimit;  // 0: none
        int objectAt;      // -1: none
        std::string_view error;
    };
    // The first row fails at a 100 KiB limit with the write error. The second sets no limit but
    // puts an object in row 2501, for which the tests expect no error at all.
    const Row rows[] = {
        {"write fails part way", 100 * 1024, -1, Doc::kWriteError},
        {"row holding an object after some chunks", 0, 2500, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Ref<Doc> doc = SpooledDocument(0, 0);
        Value expected = ExportRows(3000);
        // At is 1-based, so objectAt + 1 is the row at 0-based index 2500.
        if (row.objectAt >= 0) expected.AsArray().At(row.objectAt + 1).AsArray().Append(Value(other));
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // As for pages, ignoring SIGXFSZ turns an over-limit write into an error.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (row.fileLimit) {
            struct rlimit limited = old;
            limited.rlim_cur = row.fileLimit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        Value kept;
        {
            // The scope ends the rows object while the limit still holds, so any cleanup at
            // destruction happens under it too.
            DataTableRows streamed(*doc);
            for (const Value& r : expected.AsArray()) streamed.Add(r);
            kept = streamed.Rows();
        }
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        ExpectIdentical(kept, expected);
        // An empty expected error means none may be set.
        EXPECT_EQ(doc->GetPageSpoolError(), row.error);
        EXPECT_TRUE(SpoolFiles().empty());
    }
}

TEST_F(TDocumentoRenderizableTest, DamagedRowsFileReadsAsNoRowsWithError) {
    // A real 300-row file supplies bytes for the damaged variants; the probe is ended before any
    // variant is used.
    Ref<Doc> probe = SpooledDocument(0, 0);
    const Value probeTable = DataTable("t", StreamedRows(*probe, 300));
    const std::string whole = *TryReadFileBytes(RowsFileOf(probeTable));
    // The size of the last row's serialisation; the "last row cut whole" variant removes that many
    // bytes from the file's end.
    const size_t lastRow = Serialize(ExportRow(299)).size();
    probe->End();
    struct Row {
        const char* id;
        std::optional<std::string> content;  // nothing: the file is removed
    };
    const Row rows[] = {
        {"truncated to half", whole.substr(0, whole.size() / 2)},
        {"last byte cut", whole.substr(0, whole.size() - 1)},
        {"last row cut whole", whole.substr(0, whole.size() - lastRow)},
        {"empty", ""},
        {"byte appended", whole + "x"},
        {"row appended", whole + Serialize(ExportRow(0))},
        {"garbage", "not serialised rows at all"},
        {"removed", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Ref<Doc> doc = SpooledDocument(0, 0);
        // Each variant gets a fresh document and rows file, so an earlier variant cannot leak in.
        doc->SetDataTables(ListOf({DataTable("t", StreamedRows(*doc, 300))}));
        const std::string file = RowsFileOf(doc->aDataTables.AsArray().At(1));
        if (row.content)
            ASSERT_TRUE(WriteFile(file, *row.content));
        else
            ASSERT_TRUE(fs::remove(file));
        // Both reads must give the table with no rows, and the read error must be set.
        ExpectIdentical(doc->GetDataTables(), ListOf({DataTable("t", Value::NewArray())}));
        ExpectIdentical(doc->GetDataTable(Value("t")), DataTable("t", Value::NewArray()));
        EXPECT_EQ(doc->GetPageSpoolError(), Doc::kReadError);
    }
}

TEST_F(TDocumentoRenderizableTest, RowsStubNamingAFileOfSomeoneElseIsNeitherReadNorDeleted) {
    const std::string outside = dir_ + "/outside.bin";
    const std::string content = Serialize(ExportRow(1));
    ASSERT_TRUE(WriteFile(outside, content));
    Value stub = Value::NewHash();
    stub.AsHash().Set(Doc::kRowsFileKey, Value(outside));
    stub.AsHash().Set(Doc::kRowCountKey, Value(1));

    Ref<Doc> doc = SpooledDocument(0, 0);
    // The stub names the outside file with a row count of 1; reading it gives no rows and the read
    // error.
    doc->SetDataTables(ListOf({DataTable("t", stub)}));
    ExpectIdentical(doc->GetDataTable(Value("t")), DataTable("t", Value::NewArray()));
    EXPECT_EQ(doc->GetPageSpoolError(), Doc::kReadError);
    // Dropping the tables and ending the document must not delete the outside file.
    doc->SetDataTables(Value::NewArray());
    doc->End();
    EXPECT_EQ(TryReadFileBytes(outside), content);
}

TEST_F(TDocumentoRenderizableTest, EveryResetDeletesTheRowsFiles) {
    for (const Reset& row : kResets) {
        SCOPED_TRACE(row.id);
        Ref<Doc> doc = SpooledDocument(1, 2);
        doc->SetDataTables(ListOf({DataTable("t", StreamedRows(*doc, 3000))}));
        StreamedRows(*doc, 10);  // rows no table holds: the document's all the same
        {
            DataTableRows abandoned(*doc);  // never finished: its file goes with it
            for (int i = 0; i < 3000; ++i) abandoned.Add(ExportRow(i));
        }
        // Three files: the page's, the 3000-row table's and the 10 rows'; the abandoned stream's
        // file is already gone.
        ASSERT_EQ(SpoolFiles().size(), 3u);
        row.reset(doc);
        EXPECT_TRUE(SpoolFiles().empty());
        if (doc) {
            EXPECT_TRUE(doc->GetDataTables().AsArray().Empty());
        }
    }
}

TEST_F(TDocumentoRenderizableTest, MethodsAnswerByName) {
    Ref<Doc> doc = Doc::New(Value(1), Value(1));
    const Value records[] = {Records(2)};
    // The records go in as the single argument of the call by name.
    doc->Invoke("AddPagina", records);
    EXPECT_EQ(doc->Invoke("TotalObjetos").Int(), 2);
    // EnablePageSpooling answers with the document itself.
    EXPECT_EQ(doc->Invoke("EnablePageSpooling").AsObject(), doc.get());
    EXPECT_TRUE(doc->Invoke("IsPageSpooling").Logical());
    EXPECT_EQ(doc->Invoke("GetPageSpoolError").Str(), "");
}

TEST_F(TDocumentoRenderizableTest, PageCountTextsOfStoredPagesComeFromTheirNotes) {
    Ref<Doc> held = Doc::New(Value(1), Value(1));
    Ref<Doc> stored = SpooledDocument(0, 0);
    for (int v = 0; v < 3; ++v) {
        held->AddPagina(CountPage(v));
        stored->AddPagina(CountPage(v));
    }
    // The long-id row text's id ends in the page variant, as the expectation for page 2 (v = 1)
    // shows.
    const std::string row = "t1_detail_r12_0_0_" + std::string(150, 'x');
    EXPECT_EQ(PageCountTextsOf(*stored, 2), "2:'Hoja ' + Str(Page()) + ' de ' + Str(TotalPages() + 1)|pie1||; "
                                            "6:LastPageBy('g1')|-|trim|drop; 139:Str(TotalPages())|" + row + "1||; ");
    EXPECT_EQ(AllPageCountTexts(*stored), AllPageCountTexts(*held));
    EXPECT_EQ(PageCountTextsOf(*stored, 4), "");

    // A caller's stub naming a page file is read back; one naming another file gives nothing.
    const Value page2 = stored->aPaginas.AsArray().At(2);
    // Items()[1] is page 2; putting page 3's stub there makes page 2 report page 3's texts.
    stored->aPaginas.AsArray().Items()[1] = stored->PageEntry(Value(3));
    EXPECT_EQ(PageCountTextsOf(*stored, 2), PageCountTextsOf(*held, 3));
    Value foreign = Value::NewHash();
    foreign.AsHash().Set(Doc::kPageFileKey, Value(dir_ + "/elsewhere"));
    // A stub naming a file that is not one of the document's gives no texts and the read error.
    stored->aPaginas.AsArray().Items()[1] = foreign;
    EXPECT_EQ(PageCountTextsOf(*stored, 2), "");
    EXPECT_EQ(stored->GetPageSpoolError(), Doc::kReadError);
    stored->cSpoolError.clear();
    stored->aPaginas.AsArray().Items()[1] = page2;

    // Stored pages are not read: their files gone, their texts are still found, with no error.
    for (const std::string& file : SpoolFiles()) fs::remove(file);
    // With every file gone, the texts must still match those of the document holding its pages in
    // memory, and no error may arise.
    EXPECT_EQ(AllPageCountTexts(*stored), AllPageCountTexts(*held));
    EXPECT_FALSE(stored->HasPageSpoolError());
}

// Every page operation leaves a stored page's note that of its content: the same texts as the
// same operations on pages held in memory give, with no page read back.
TEST_F(TDocumentoRenderizableTest, NotesFollowEveryPageOperation) {
    // Steps run in order on the same two documents, so each one starts from what the steps before
    // it left.
    struct Step {
        const char* name;
        void (*apply)(Doc& doc, bool spooled);
    };
    const Step steps[] = {
        {"add", [](Doc& doc, bool) {
             for (int v = 0; v < 4; ++v) doc.AddPagina(CountPage(v));
         }},
        {"set", [](Doc& doc, bool) { doc.SetPagina(Value(2), PageOf(CountPage(4))); }},
        {"update", [](Doc& doc, bool) { doc.ActualizarContenidoPagina(Value(1), PageOf(CountPage(5))); }},
        {"drop and add again", [](Doc& doc, bool) {
             // Drops page 3 onward and adds two pages, so stored notes must follow pages that are
             // removed and then reused.
             doc.QuitarPaginasDesde(Value(3));
             doc.AddPagina(CountPage(6));
             doc.AddPagina(CountPage(0));
         }},
        {"set a page without texts", [](Doc& doc, bool) { doc.SetPagina(Value(3), PageOf(Records(2))); }},
        {"set a page kept in memory", [](Doc& doc, bool) {
             // The block at record 1 keeps this page in memory in the spooling document, while its
             // texts must still match.
             Value records = CountPage(7);
             records.AsArray().At(1).AsHash().Set("uValor", Value::NewBlock([](std::span<const Value>) { return Value(); }));
             doc.SetPagina(Value(4), PageOf(records));
         }},
        {"replace often", [](Doc& doc, bool) {
             // Alternates pages 1 and 2 thirty times, with v from 10 to 39.
             for (int v = 10; v < 40; ++v) doc.SetPagina(Value(1 + v % 2), PageOf(CountPage(v)));
         }},
        {"start again", [](Doc& doc, bool spooled) {
             doc.Create();
             if (spooled) doc.EnablePageSpooling();
             doc.AddPagina(CountPage(41));
             doc.AddPagina(Records(1));
             doc.AddPagina(CountPage(42));
         }},
    };
    // One document holds its pages in memory; the other spools every page it is given.
    Ref<Doc> held = Doc::New(Value(1), Value(1));
    Ref<Doc> stored = SpooledDocument(0, 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply(*held, false);
        step.apply(*stored, true);
        // A third document gets the pages in memory before spooling is enabled, so its notes come
        // from pages moved to files, not from pages written directly.
        Ref<Doc> late = Doc::New(Value(1), Value(1));
        for (const Value& page : held->aPaginas.AsArray()) late->AddPagina(HGet(page, "objetos"));
        late->EnablePageSpooling();

        const std::string expected = AllPageCountTexts(*held);
        // Guards against a vacuous match: at least one footer text must be present.
        EXPECT_NE(expected.find("pie"), std::string::npos);
        EXPECT_EQ(AllPageCountTexts(*stored), expected);
        EXPECT_EQ(AllPageCountTexts(*late), expected);
        EXPECT_FALSE(stored->HasPageSpoolError());
        late->End();
    }
    // After "start again", page 3 is CountPage(42), written to a file.
    EXPECT_TRUE(stored->PageEntry(Value(3)).AsHash().Has(Doc::kPageFileKey));
    // With the files removed, the texts must still come from the notes, with no error.
    for (const std::string& file : SpoolFiles()) fs::remove(file);
    EXPECT_EQ(AllPageCountTexts(*stored), AllPageCountTexts(*held));
    EXPECT_FALSE(stored->HasPageSpoolError());
}
