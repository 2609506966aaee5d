// TMotorPaginacion: pages from the records of one execution, the measuring of breakable texts and
// the cutting of texts and their style runs into page fragments (see the header for the model).
#include "engine/TMotorPaginacion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/helpers.h"
#include "core/number.h"
#include "core/text.h"
#include "core/value_ops.h"

namespace tarnik {

namespace {

using P = TMotorPaginacion;

constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Init", InvokeMember<&P::Init>},
    {"Create", InvokeMember<&P::Create>},
    {"SetOpciones", InvokeMember<&P::SetOpciones>},
    {"SetIgnorarSaltosPagina", InvokeMember<&P::SetIgnorarSaltosPagina>},
    {"Paginar", InvokeMember<&P::Paginar>},
    {"DividirObjetos", InvokeMember<&P::DividirObjetos>},
};
static_assert(DistinctNames(kOwnMethods));

// ---- Measuring model ----
constexpr double kPointsToMm = 0.352777777777778;
constexpr double kCharacterWidth = 0.52;     // fraction of the font size one character takes
constexpr double kLineHeightFactor = 1.0;    // font size multiplier in the line height
constexpr double kMinimumSize = 0.1;         // lower bound of font size and line height
constexpr double kHeightTolerance = 0.000001;
constexpr int64_t kUnlimitedCharacters = 2147483647;
constexpr double kDefaultFontSize = 10;
constexpr double kDefaultBottomMargin = 5;   // mm below the content of a continuous page

constexpr std::string_view kPageSuffix = "__page_";

// The number under a key of a hash (the number conversion of documents: "2,5" reads as 2.5);
// fallback when the key is absent or the value is no hash.
double NumberOf(const Value& hash, std::string_view key, double fallback = 0) {
    const Value* v = hash.IsHash() ? hash.AsHash().Find(key) : nullptr;
    return v ? ValueNumber(*v).AsDouble() : fallback;
}

double Positive(double x) {
    return std::max(0.0, x);
}

// The box and type of a breakable text, as the measuring model sees them.
struct TextBox {
    double usableWidth = 0;   // mm, may be negative
    double usableHeight = 0;  // mm, may be negative
    double fontSize = kDefaultFontSize;
    double lineSpacing = 0;       // points added to a line inside a paragraph
    double paragraphSpacing = 0;  // points added to the last line of a paragraph
    bool wrap = true;
};

TextBox MeasureBox(const Value& record) {
    TextBox box;
    box.usableWidth = Positive(NumberOf(record, "ancho")) - Positive(NumberOf(record, "paddingIzquierdo")) -
                      Positive(NumberOf(record, "paddingDerecho"));
    box.usableHeight = Positive(NumberOf(record, "alto")) - Positive(NumberOf(record, "paddingSuperior")) -
                       Positive(NumberOf(record, "paddingInferior"));
    box.fontSize = std::max(kMinimumSize, NumberOf(record, "tamano", kDefaultFontSize));
    box.lineSpacing = NumberOf(record, "interlineado");
    box.paragraphSpacing = NumberOf(record, "espaciadoParrafo", box.lineSpacing);
    const Value* wrap = record.AsHash().Find("ajusteLinea");
    box.wrap = !(wrap && wrap->IsLogical() && !wrap->Logical());
    return box;
}

// A copy of a value that shares no array or hash with it: scalars and strings as they are (strings
// are immutable), containers deep-copied.
Value CopyOfValue(const Value& v) {
    return v.IsArray() || v.IsHash() ? DeepCopy(v) : v;
}

// A copy of a hash, its keys in order (keeping their hash codes), its values copied as above.
Value CopyOf(const Hash& source) {
    Value copy = Value::NewHash();
    Hash& target = copy.AsHash();
    target.Reserve(source.Len());
    for (const Hash::Entry& entry : source) target.Set(entry.key, CopyOfValue(entry.value));
    return copy;
}

// One visual line: a byte range of the (break-normalised) text.
struct VisualLine {
    size_t begin = 0;
    size_t end = 0;
    bool paragraphEnd = false;
};

// The text with CR LF pairs and lone CRs turned into LF: the text itself when it has no CR,
// otherwise the normalised copy kept in storage.
std::string_view NormaliseBreaks(std::string_view text, std::string& storage) {
    if (text.find('\r') == std::string_view::npos) return text;
    storage.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            storage += text[i];
            continue;
        }
        storage += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return storage;
}

int64_t CaracteresPorLinea(const TextBox& box) {
    if (!(box.usableWidth > 0)) return kUnlimitedCharacters;
    double characterWidth = box.fontSize * kPointsToMm * kCharacterWidth;
    return std::max<int64_t>(1, SaturatingInt64(box.usableWidth / characterWidth));
}

// The bytes of the character at pos: a well-formed UTF-8 sequence, else one byte.
size_t CharacterBytes(std::string_view text, size_t pos) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
    return std::max<size_t>(1, Utf8SequenceLength(text, pos));
}

bool IsLineBlank(char c) {
    return c == ' ' || c == '\t';
}

// Cuts the paragraph text[begin, end) into lines of at most n characters, each ending after the
// last blank that fits or, without one, after exactly n characters. The paragraph is walked forward
// once: each window of n characters starts where the previous line ended, and lines that break
// at a blank are long enough on average that the walk stays linear in the paragraph's length.
void PartirParrafo(std::string_view text, size_t begin, size_t end, int64_t n, std::vector<VisualLine>& lines) {
    size_t start = begin;
    for (;;) {
        size_t windowEnd = start;
        for (int64_t count = 0; count < n && windowEnd < end; ++count)
            windowEnd += CharacterBytes(text, windowEnd);
        if (windowEnd >= end) {
            lines.push_back({start, end, true});
            return;
        }
        size_t lineEnd = windowEnd;
        for (size_t i = windowEnd; i > start; --i) {
            if (IsLineBlank(text[i - 1])) {
                lineEnd = i;
                break;
            }
        }
        lines.push_back({start, lineEnd, false});
        start = lineEnd;
    }
}

// The visual lines of the text: one per paragraph (the pieces between LFs; a trailing LF gives a
// last, empty paragraph) without wrapping, else each paragraph cut by PartirParrafo.
std::vector<VisualLine> LineasVisuales(std::string_view text, const TextBox& box) {
    std::vector<VisualLine> lines;
    int64_t n = CaracteresPorLinea(box);
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        if (box.wrap)
            PartirParrafo(text, start, end, n, lines);
        else
            lines.push_back({start, end, true});
        if (lf == std::string_view::npos) return lines;
        start = lf + 1;
    }
}

// The index of the first line of each fragment: lines fill a fragment until the next one would
// exceed the usable height (with a small tolerance); a fragment holds at least one line, even one
// taller than the box. Without usable height there is one fragment.
std::vector<size_t> FragmentarLineas(const TextBox& box, const std::vector<VisualLine>& lines) {
    std::vector<size_t> starts{0};
    if (!(box.usableHeight > 0)) return starts;
    double height = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        double extra = lines[i].paragraphEnd ? box.paragraphSpacing : box.lineSpacing;
        double lineHeight = std::max(kMinimumSize, (box.fontSize * kLineHeightFactor + extra) * kPointsToMm);
        if (i > starts.back() && height + lineHeight > box.usableHeight + kHeightTolerance) {
            starts.push_back(i);
            height = 0;
        }
        height += lineHeight;
    }
    return starts;
}

// The texts of lines [first, last) joined with one LF between consecutive lines.
std::string UnirLineas(std::string_view text, const std::vector<VisualLine>& lines, size_t first, size_t last) {
    size_t bytes = last - first;
    for (size_t i = first; i < last; ++i) bytes += lines[i].end - lines[i].begin;
    std::string out;
    out.reserve(bytes);
    for (size_t i = first; i < last; ++i) {
        if (i > first) out += '\n';
        out.append(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
    }
    return out;
}

// Cuts the style runs of a formatted text to match its fragments, one fragment after the other:
// each byte of a fragment takes the style of the source run it came from, read through a cursor
// (run, byte) that the next fragment continues from. A line break that wrapping inserted takes no
// source byte; the paragraph break that closed the previous fragment is skipped, and so is any
// source paragraph break met where the fragment holds another byte (runs that do not spell the
// text exactly). A source CR LF reads as one LF and a lone CR as LF, as in the text itself. Bytes
// past the end of the runs take the style of the last run.
class FragmentRichTextRuns {
public:
    explicit FragmentRichTextRuns(const Value& runs) {
        const Array& list = runs.AsArray();
        sources_.reserve(list.Len());
        texts_.reserve(list.Len());
        for (const Value& run : list) {
            sources_.push_back(run);
            Value text = HGet(run, "cText", Value(""));
            texts_.push_back(text.IsString() ? text : Value(ValueString(text)));
        }
        // Views into texts_, which no longer changes (an inline string lives inside its Value).
        views_.reserve(texts_.size());
        for (const Value& text : texts_) views_.push_back(text.Str());
    }

    // The runs of the next fragment, in order: copies of their source runs (an empty hash for a
    // source that is not a hash, or when there are no runs) with "cText" := their part of it.
    Value Next(std::string_view fragment) {
        // Each run's part is a stretch of the fragment: its source run, first byte and length.
        struct Piece {
            size_t source;
            size_t begin;
            size_t length;
        };
        std::vector<Piece> pieces;
        size_t lastSource = sources_.empty() ? 0 : sources_.size() - 1;
        for (size_t i = 0; i < fragment.size();) {
            char c = fragment[i];
            int k = Peek();
            while (c != '\n' && k == '\n') {
                ++pos_;
                k = Peek();
            }
            size_t source = run_ < sources_.size() ? run_ : lastSource;
            if (pieces.empty() || pieces.back().source != source) pieces.push_back({source, i, 0});
            // The bytes up to the next break on either side go together; past the end of the runs,
            // the rest of the fragment does.
            size_t count = 1;
            if (k == kEnd) {
                count = fragment.size() - i;
            } else if (c != '\n') {
                std::string_view rest = views_[run_].substr(pos_);
                size_t limit = std::min(fragment.size() - i, rest.size());
                while (count < limit && fragment[i + count] != '\n' && rest[count] != '\n' && rest[count] != '\r')
                    ++count;
            }
            pieces.back().length += count;
            i += count;
            bool insertedBreak = c == '\n' && k != '\n';
            if (k != kEnd && !insertedBreak) pos_ += count;
        }
        Value out = Value::NewArray();
        out.AsArray().Reserve(pieces.size());
        for (const Piece& piece : pieces) {
            Value run = SourceCopy(piece.source);
            run.AsHash().Set("cText", Value(fragment.substr(piece.begin, piece.length)));
            out.AsArray().Append(std::move(run));
        }
        return out;
    }

    // Passes the source paragraph break that closed the previous fragment.
    void SkipParagraphBreak() {
        if (Peek() == '\n') ++pos_;
    }

private:
    static constexpr int kEnd = -1;

    // The source byte at the cursor, after moving past exhausted runs; kEnd past the last run.
    int Peek() {
        for (;;) {
            while (run_ < views_.size() && pos_ >= views_[run_].size()) {
                ++run_;
                pos_ = 0;
            }
            if (run_ >= views_.size()) return kEnd;
            std::string_view text = views_[run_];
            char k = text[pos_];
            if (k != '\r') return static_cast<unsigned char>(k);
            if (pos_ + 1 < text.size() && text[pos_ + 1] == '\n') {
                ++pos_;  // the LF that follows stands for the pair
                continue;
            }
            return '\n';
        }
    }

    Value SourceCopy(size_t source) const {
        if (source < sources_.size() && sources_[source].IsHash()) return CopyOf(sources_[source].AsHash());
        return Value::NewHash();
    }

    std::vector<Value> sources_;
    std::vector<Value> texts_;  // the "cText" of each source run as a string
    std::vector<std::string_view> views_;
    size_t run_ = 0;
    size_t pos_ = 0;
};

bool IsBreakableType(const Value& record) {
    Value type = HGet(record, "tipo");
    return type.IsString() && (type.Str() == "texto" || type.Str() == "texto_formateado");
}

bool AllowsPageBreak(const Value& record) {
    Value allowed = HGet(record, "permiteSaltoPagina");
    return allowed.IsLogical() && allowed.Logical();
}

// A copy of the record for fragment k: every key kept in its place ("texto" and "runs" replaced,
// other nested values copied), then the fragment's keys.
Value FragmentRecord(const Value& record, int64_t k, std::string_view text, Value runs, const Value& paragraphEnds) {
    Value copy = Value::NewHash();
    Hash& fragment = copy.AsHash();
    const Hash& source = record.AsHash();
    fragment.Reserve(source.Len() + 4);
    for (const Hash::Entry& entry : source) {
        bool replaced = entry.key.Str() == "texto" || (!runs.IsNil() && entry.key.Str() == "runs");
        fragment.Set(entry.key, replaced ? Value() : CopyOfValue(entry.value));
    }
    fragment.Set("texto", Value(text));
    if (!runs.IsNil()) fragment.Set("runs", std::move(runs));
    fragment.Set("finalesParrafo", paragraphEnds);
    Value id = source.GetOr("id", Value(""));
    fragment.Set("idOrigenPaginacion", id);
    fragment.Set("nPaginaContinuacion", Value(k));
    std::string idText = ValueString(id);
    if (k > 1 && !idText.empty()) fragment.Set("id", Value(idText + std::string(kPageSuffix) + std::to_string(k)));
    return copy;
}

// The fragments of a breakable text, or nil when the record stays whole (it is no breakable text,
// page breaks are ignored, or it fits in one fragment).
Value DividirTexto(const Value& record, bool ignoreBreaks) {
    if (ignoreBreaks || !IsBreakableType(record) || !AllowsPageBreak(record)) return Value();
    Value textValue = HGet(record, "texto", Value(""));
    std::string converted = textValue.IsString() ? std::string() : ValueString(textValue);
    std::string normalised;
    std::string_view text = NormaliseBreaks(textValue.IsString() ? textValue.Str() : converted, normalised);

    TextBox box = MeasureBox(record);
    std::vector<VisualLine> lines = LineasVisuales(text, box);
    std::vector<size_t> starts = FragmentarLineas(box, lines);
    if (starts.size() <= 1) return Value();

    bool formatted = HGet(record, "tipo").Str() == "texto_formateado";
    Value sourceRuns = HGet(record, "runs");
    std::optional<FragmentRichTextRuns> runs;
    if (formatted && sourceRuns.IsArray()) runs.emplace(sourceRuns);

    Value fragments = Value::NewArray();
    fragments.AsArray().Reserve(starts.size());
    for (size_t f = 0; f < starts.size(); ++f) {
        size_t first = starts[f];
        size_t last = f + 1 < starts.size() ? starts[f + 1] : lines.size();
        std::string fragmentText = UnirLineas(text, lines, first, last);
        Value fragmentRuns;
        if (runs && f > 0 && lines[first - 1].paragraphEnd) runs->SkipParagraphBreak();
        if (formatted) fragmentRuns = runs ? runs->Next(fragmentText) : Value::NewArray();
        Value ends = Value::NewArray();
        ends.AsArray().Reserve(last - first);
        for (size_t i = first; i < last; ++i) ends.AsArray().Append(Value(lines[i].paragraphEnd));
        fragments.AsArray().Append(
            FragmentRecord(record, static_cast<int64_t>(f + 1), fragmentText, std::move(fragmentRuns), ends));
    }
    return fragments;
}

// The height of a continuous page: the lowest content bottom ("y" + "alto" + "sombraTamano") plus
// the margin (not below 0), at least 1 mm.
double CalcularAltoContenido(const Value& records, double margin) {
    if (!records.IsArray()) return std::max(1.0, margin);
    double bottom = 0;
    bool any = false;
    for (const Value& record : records.AsArray()) {
        if (!record.IsHash()) continue;
        double recordBottom =
            NumberOf(record, "y") + Positive(NumberOf(record, "alto")) + Positive(NumberOf(record, "sombraTamano"));
        bottom = any ? std::max(bottom, recordBottom) : recordBottom;
        any = true;
    }
    return std::max(1.0, bottom + Positive(margin));
}

}  // namespace

constinit const MethodTable TMotorPaginacion::kMethods{kOwnMethods, &Object::kMethods};

Ref<TMotorPaginacion> TMotorPaginacion::New(const Value& options) {
    Ref<TMotorPaginacion> engine(new TMotorPaginacion());
    engine->Init(options);
    return engine;
}

TMotorPaginacion& TMotorPaginacion::Init(const Value& options) {
    SetOpciones(options);
    lCreated = false;
    lIgnorarSaltosPagina = false;
    return *this;
}

TMotorPaginacion& TMotorPaginacion::Create() {
    lCreated = true;
    return *this;
}

TMotorPaginacion& TMotorPaginacion::SetOpciones(const Value& options) {
    hOpciones = options.IsHash() ? options : Value::NewHash();
    return *this;
}

TMotorPaginacion& TMotorPaginacion::SetIgnorarSaltosPagina(const Value& flag) {
    lIgnorarSaltosPagina = flag.IsLogical() && flag.Logical();
    return *this;
}

Ref<TDocumentoRenderizable> TMotorPaginacion::Paginar(const Value& page, const Value& records) {
    Value width = HGet(page, "ancho", Value(0));
    Value height = HGet(page, "alto", Value(0));
    bool content = Lower(Trim(ValueString(HGet(page, "modoAlto", Value("fixed"))))) == "content";
    if (content) {
        double margin = NumberOf(page, "margenInferiorContinuo", kDefaultBottomMargin);
        height = NumberFromDouble(CalcularAltoContenido(records, margin), 2);
    }
    Ref<TDocumentoRenderizable> document = TDocumentoRenderizable::New(width, height);
    document->Create();
    document->SetPaperHeightMode(Value(content ? "content" : "fixed"));
    if (content) {
        document->AddPagina(records);
        return document;
    }
    Value pages = DividirObjetos(records);
    for (const Value& pageRecords : pages.AsArray()) document->AddPagina(pageRecords);
    return document;
}

Value TMotorPaginacion::DividirObjetos(const Value& records) {
    Value pages = Value::NewArray();
    pages.AsArray().Append(Value::NewArray());
    if (!records.IsArray()) return pages;
    Array& list = pages.AsArray();
    for (const Value& record : records.AsArray()) {
        if (!record.IsHash()) continue;
        Value fragments = DividirTexto(record, lIgnorarSaltosPagina);
        if (fragments.IsNil()) {
            list.At(1).AsArray().Append(record);
            continue;
        }
        const Array& parts = fragments.AsArray();
        while (list.Len() < parts.Len()) list.Append(Value::NewArray());
        for (size_t k = 0; k < parts.Len(); ++k) list.Items()[k].AsArray().Append(parts.Items()[k]);
    }
    return pages;
}

void TMotorPaginacion::End() {
    hOpciones = Value::NewHash();
    lCreated = false;
    lIgnorarSaltosPagina = false;
}

}  // namespace tarnik
