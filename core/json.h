// JSON decoding and encoding.
//
// Decoding skips leading blanks (and a UTF-8 byte-order mark) and decodes exactly one value;
// what follows it is ignored. Malformed input gives what had been built when the fault was found:
// an object or array already begun comes back holding its completed members, a malformed scalar
// gives nil. Nesting deeper than kMaxJsonDepth counts as malformed at that point. Numbers without
// fraction or exponent are integers (doubles when beyond 64 bits); others are doubles whose display
// decimals are the fraction digits less a negative exponent. "\u" escapes give UTF-8.
//
// Encoding is compact and deterministic: hashes as objects in insertion order, nil as null,
// numbers with their display decimals, strings with JSON escapes and their bytes unchanged.
//
// JsonReader reads a text that arrives in parts (a file read a chunk at a time) with the same
// decoder, a step at a time: the caller walks the outer containers member by member and takes
// whole values where it wants them, so it holds about one value and one chunk of text at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace tarnik {

inline constexpr int kMaxJsonDepth = 10000;

class JsonDecoder;

// Each step reads strictly: the text must be well-formed JSON where it is read, and any fault
// (malformed text or a failed read) makes the step false and the reader Failed from then on.
// Nesting counts from the start of the text or the last Seek.
class JsonReader {
public:
    // Reads up to out.size() bytes of the text from offset on into out: the count read, 0 past
    // the end of the text, -1 when reading fails.
    using ReadAt = std::function<std::ptrdiff_t(uint64_t offset, std::span<char> out)>;
    static constexpr size_t kChunkSize = size_t(64) << 10;

    explicit JsonReader(ReadAt source, size_t chunkSize = kChunkSize);
    ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // Blanks and byte-order marks before the text's value.
    void SkipLeadingBlanks();
    // The next byte after blanks, '\0' at the end of the text (or after a fault).
    char Peek();
    // Enter the object or array that comes next.
    bool BeginObject();
    bool BeginArray();
    // In the innermost object: true with the next member's key, whose value comes next; false
    // at the object's end (leaving it) or on a fault.
    bool NextMember(Value& key);
    // In the innermost array: true when an element comes next; false at its end (leaving it) or
    // on a fault.
    bool NextElement();
    // The value that comes next, decoded whole.
    bool ReadValue(Value& out);
    // Steps over the value that comes next, checking it, a member or element at a time.
    bool SkipValue();
    // True when only blanks are left.
    bool AtEnd();
    // The offset in the text of the next byte; Seek goes back (or on) to one, outside every
    // container.
    uint64_t Offset() const { return bufferOffset_ + pos_; }
    void Seek(uint64_t offset);
    bool Failed() const { return failed_; }
    // Failed because the source could not be read.
    bool ReadFailed() const { return readFailed_; }

private:
    struct Container {
        bool isObject;
        bool first;  // no member or element read yet
    };

    bool Fail();
    // Runs a decoder step (a callable taking the JsonDecoder) on the bytes from the cursor on
    // and moves the cursor where it stopped; reads more first, and runs it again, while it
    // stopped too near the end of the bytes at hand to be sure of its outcome.
    template <typename DecoderStep>
    bool RunStep(DecoderStep step);
    // Reads more of the text after what is at hand: at least a chunk, and at least as much as is
    // at hand, so a long value decoded again after each read costs time in proportion to it.
    void ReadMore();
    bool Begin(char opener);
    // In the innermost container, closed by closer: true when a member or element follows
    // (after its comma), false when the container ends here (leaving it) or on a fault.
    bool Next(char closer);
    // The same for whichever container is innermost, reading an object member's key.
    bool NextInInnermost();

    ReadAt source_;
    size_t chunkSize_;
    std::unique_ptr<JsonDecoder> decoder_;
    std::string buffer_;        // the text at hand, from bufferOffset_ on
    uint64_t bufferOffset_ = 0;
    size_t pos_ = 0;            // the cursor in buffer_
    bool atTextEnd_ = false;    // buffer_ reaches the end of the text
    bool failed_ = false;
    bool readFailed_ = false;
    std::vector<Container> open_;
};

// A JsonReader source over a text in memory, which must outlive the reader.
JsonReader::ReadAt JsonTextSource(std::string_view text);

Value JsonDecode(std::string_view text);
// Decodes a text that must be exactly one well-formed value, with nothing but blanks (and a
// leading byte-order mark) around it. False, with out nil, for any other text.
bool JsonDecodeStrict(std::string_view text, Value& out);
std::string JsonEncode(const Value& v);
void JsonEncode(const Value& v, std::string& out);

}  // namespace tarnik
