// JSON decoding (including partial results of malformed input) and encoding.
#include "core/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/value_ops.h"

using namespace tarnik;

TEST(JsonTest, DecodesAndReencodesWellFormedText) {
    struct Row {
        const char* input;
        const char* encoded;
    };
    const Row rows[] = {
        {R"({"b":1,"a":[true,false,null],"c":"x"})", R"({"b":1,"a":[true,false,null],"c":"x"})"},
        {"  \t\r\n[1, 2.50, -0.5, 3]", "[1,2.50,-0.5,3]"},
        {R"({"a":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
        {R"("esc \" \\ \/ \b \f \n \r \t")", R"("esc \" \\ / \b \f \n \r \t")"},
        {"\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
        {"{} trailing lines\n[Section]", "{}"},
        {"[]", "[]"},
        {"0", "0"},
        {"-12", "-12"},
        // A leading byte-order mark counts as a blank.
        {"\xEF\xBB\xBF{\"k\":1}", R"({"k":1})"},
        // \u escapes give UTF-8; a surrogate pair is one character, a lone surrogate U+FFFD.
        {R"("\u00e1\u20AC")", "\"\xC3\xA1\xE2\x82\xAC\""},
        {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {R"("\ud83d x")", "\"\xEF\xBF\xBD x\""},
        // Exponents keep the decimals the value needs; integers beyond 64 bits become doubles.
        {"5e-1", "0.5"},
        {"1.25e-1", "0.125"},
        {"1.5E3", "1500.0"},
        {"1e5", "100000"},
        {"123456789012345678901234", "123456789012345685803008"},
        {"9223372036854775807", "9223372036854775807"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(JsonEncode(JsonDecode(row.input)), row.encoded);
    }
}

TEST(JsonTest, NumbersBeyondTheDoubleRangeDecodeAlikeHoweverSpelled) {
    const std::string zeros(400, '0');
    struct Row {
        std::string input;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"1e400", inf},
        {"1" + zeros, inf},
        {"-1" + zeros, -inf},
        {"1" + zeros + ".5", inf},
        {"-1" + zeros + ".25e-3", -inf},
        {"0.0001e400", inf},
        {"1" + zeros + "e-50", inf},
        {"1e-400", 0.0},
        {"0." + zeros + "1", 0.0},
        {"-0." + zeros + "1", -0.0},
        {"1" + zeros + "e-800", 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.substr(0, 12) + "..." + std::to_string(row.input.size()));
        Value v = JsonDecode(row.input);
        ASSERT_TRUE(v.IsNumber());
        ASSERT_TRUE(v.IsDouble());
        EXPECT_EQ(v.Dbl(), row.expected);
        EXPECT_EQ(std::signbit(v.Dbl()), std::signbit(row.expected));
    }
    EXPECT_EQ(JsonEncode(JsonDecode("[1" + zeros + ",-1" + zeros + "]")), "[null,null]");
}

// Found by the JSON fuzz harness: an exponent written with many leading zeros counted as one
// beyond any double, so "4343e-0000000000" came out with 255 display decimals and did not survive
// a second encode and decode.
TEST(JsonTest, ExponentsWithLeadingZerosKeepTheirValue) {
    struct Row {
        const char* input;
        const char* encoded;
    };
    const Row rows[] = {
        {"4343e-0000000000", "4343"},
        {"1e-0000000001", "0.1"},
        {"25e+00000000002", "2500"},
        {"1e0000000000400", "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const std::string encoded = JsonEncode(JsonDecode(row.input));
        EXPECT_EQ(encoded, row.encoded);
        EXPECT_EQ(JsonEncode(JsonDecode(encoded)), encoded);
    }
}

TEST(JsonTest, LongArraysWithNestedValuesRoundTrip) {
    // Past 65,536 elements an array counts what remains of it: brackets, commas and quotes
    // inside strings and nested values must not count.
    std::string elements;
    for (int i = 0; i < 70000; ++i) {
        if (i) elements += ',';
        switch (i % 5) {
        case 0: elements += std::to_string(i); break;
        case 1: elements += R"("a,]\"[,")"; break;
        case 2: elements += "[1,[2,3],{\"k\":\",\"}]"; break;
        case 3: elements += R"({"x":[",",{}],"y":"\\"})"; break;
        default: elements += "-2.50"; break;
        }
    }
    const std::string whole = "[" + elements + "]";
    Value decoded = JsonDecode(whole);
    ASSERT_TRUE(decoded.IsArray());
    EXPECT_EQ(decoded.AsArray().Len(), 70000u);
    EXPECT_EQ(JsonEncode(decoded), whole);
    // Cut inside the last element ("-2."): the elements before it stay.
    Value cut = JsonDecode("{\"a\":" + whole.substr(0, whole.size() - 3));
    ASSERT_TRUE(cut.IsHash());
    EXPECT_EQ(cut.AsHash().Len(), 0u);
    Value open = JsonDecode(whole.substr(0, whole.size() - 3));
    ASSERT_TRUE(open.IsArray());
    EXPECT_EQ(open.AsArray().Len(), 69999u);
}

TEST(JsonTest, MalformedInputGivesWhatWasCompleted) {
    struct Row {
        const char* input;
        const char* encoded;
    };
    const Row rows[] = {
        {R"({"a":1,"b":)", R"({"a":1})"},
        {R"({"a":)", "{}"},
        {R"({"a":1,"b":{"c":2,)", R"({"a":1})"},
        {"[1,2,[3,", "[1,2]"},
        {"[1 2]", "[1]"},
        {"tru", "null"},
        {"", "null"},
        {"-", "null"},
        {"1.", "null"},
        {"\"open", "null"},
        {"\"bad \\x escape\"", "null"},
        {"\"raw \x01 control\"", "null"},
        {"{\"k\" 1}", "{}"},
        {"{1:2}", "{}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(JsonEncode(JsonDecode(row.input)), row.encoded);
    }
}

TEST(JsonTest, EveryTruncationAndEveryCorruptionDecodesWithoutFault) {
    const std::string text =
        R"({"cType":"TText","nLeft":10.50,"aItems":[1,"dos",{"x":null,"y":[true,false]}],"u":"\u00f1"})";
    for (size_t n = 0; n <= text.size(); ++n) {
        Value v = JsonDecode(std::string_view(text).substr(0, n));
        if (n > 0) {
            EXPECT_TRUE(v.IsHash()) << n;
        }
    }
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string corrupt = text;
        corrupt[random() % corrupt.size()] = static_cast<char>(random() % 256);
        JsonEncode(JsonDecode(corrupt));
    }
    const std::string withNul("{\"a\":\"x\0y\",\"b\":1}", 17);
    EXPECT_EQ(JsonDecode(withNul).AsHash().Len(), 0u);  // a raw NUL inside a string is malformed
}

TEST(JsonTest, NestingIsBoundedAndDeepValuesRoundTrip) {
    // A million opening brackets: the decoder stops at its depth bound with what it completed.
    std::string deep(1000000, '[');
    Value v = JsonDecode(deep);
    ASSERT_TRUE(v.IsArray());
    EXPECT_EQ(v.AsArray().Len(), 0u);

    // The deepest value the decoder builds encodes, copies and renders back.
    std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    Value built = JsonDecode(deepest);
    EXPECT_EQ(JsonEncode(built), deepest);
    EXPECT_EQ(JsonEncode(DeepCopy(built)), deepest);
    EXPECT_FALSE(ValueToExpression(built).empty());
    Deserialized back = Deserialize(Serialize(built));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(JsonEncode(back.value), deepest);

    // One level more is malformed at that point.
    std::string tooDeep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    EXPECT_EQ(JsonEncode(JsonDecode(tooDeep)), "[]");
}

TEST(JsonTest, EncodingEscapesControlBytesAndKeepsOthers) {
    Value h = Value::NewHash();
    h.AsHash().Set("k\x01", Value(std::string("a\0\x1F\x7F\xFF", 5)));
    h.AsHash().Set("n", Value::Double(2.5, 2));
    h.AsHash().Set("d", Value::Double(std::numeric_limits<double>::infinity(), 2));
    EXPECT_EQ(JsonEncode(h), "{\"k\\u0001\":\"a\\u0000\\u001f\x7F\xFF\",\"n\":2.50,\"d\":null}");
}

TEST(JsonTest, CyclesEncodeAsNullAtTheRepeat) {
    Value a = Value::NewArray();
    a.AsArray().Append(Value(1));
    a.AsArray().Append(a);
    EXPECT_EQ(JsonEncode(a), "[1,null]");
    a.AsArray().Resize(1);  // break the cycle so the array can be freed
}

namespace {

// The same value: kinds, display decimals and order of keys included.
bool SameValue(const Value& a, const Value& b) {
    return Serialize(a) == Serialize(b);
}

// Texts whose every byte a chunk boundary falls on in turn: escapes, surrogate pairs (whole, split
// and lone), multi-byte UTF-8, numbers of every form and literals; a byte-order mark and blanks.
const char* const kReaderTexts[] = {
    R"({"s":"tab\there \"q\" \\ \/ \u00e9 \ud83d\ude00 end","k\u00f1":{},"a":1,"a":[2]})",
    "{\"utf8\":\"\xC3\xB1" "and\xC3\xBA \xE2\x82\xAC \xF0\x9D\x84\x9E\",\"lone\":\"\\ud800x\\udc00\",\"pair?\":\"\\ud83d\\u0041\"}",
    R"([0,-12,3.250,1e-3,-2.5E+2,123456789012345678,123456789012345678901,18446744073709551616,1e999,-0.0])",
    "\xEF\xBB\xBF \n [true , false,null ,{ \"b\" : [ ] , \"c\":\"\"} ] \r\n",
    R"("just a string")",
    "-7",
};

JsonReader ReaderOver(std::string_view text, size_t chunkSize) {
    return JsonReader(JsonTextSource(text), chunkSize);
}

}  // namespace

TEST(JsonTest, AReaderInChunksOfAnySizeDecodesAsTheWholeTextDoes) {
    for (const std::string text : kReaderTexts) {
        const Value whole = JsonDecode(text);
        for (size_t chunk = 1; chunk <= text.size() + 1; ++chunk) {
            SCOPED_TRACE(text + " in chunks of " + std::to_string(chunk));
            JsonReader reader = ReaderOver(text, chunk);
            reader.SkipLeadingBlanks();
            Value read;
            EXPECT_TRUE(reader.ReadValue(read));
            EXPECT_TRUE(SameValue(read, whole));
            EXPECT_TRUE(reader.AtEnd());

            // Walked a member or element at a time, the containers hold the same values.
            JsonReader walker = ReaderOver(text, chunk);
            walker.SkipLeadingBlanks();
            if (!whole.IsHash() && !whole.IsArray()) continue;
            Value rebuilt = whole.IsHash() ? Value::NewHash() : Value::NewArray();
            ASSERT_TRUE(whole.IsHash() ? walker.BeginObject() : walker.BeginArray());
            for (Value key, item; whole.IsHash() ? walker.NextMember(key) : walker.NextElement();) {
                ASSERT_TRUE(walker.ReadValue(item));
                if (whole.IsHash())
                    rebuilt.AsHash().Set(key, item);
                else
                    rebuilt.AsArray().Append(item);
            }
            EXPECT_FALSE(walker.Failed());
            EXPECT_TRUE(walker.AtEnd());
            EXPECT_TRUE(SameValue(rebuilt, whole));
        }
    }
}

TEST(JsonTest, AReaderAcceptsExactlyWhatStrictDecodingAccepts) {
    // Every prefix of each text, a byte changed here and there, and garbage after a whole value:
    // both ways of reading a value, each in chunks of several sizes.
    std::vector<std::string> texts;
    std::mt19937 random(11);
    for (const std::string text : kReaderTexts) {
        for (size_t n = 0; n <= text.size(); ++n) texts.push_back(text.substr(0, n));
        for (int round = 0; round < 40; ++round) {
            std::string corrupt = text;
            corrupt[random() % corrupt.size()] = "{}[],:\"\\x0 \x01"[random() % 13];
            texts.push_back(corrupt);
        }
        texts.push_back(text + " x");
        texts.push_back(text + "\xEF\xBB\xBF");
    }
    for (const std::string& text : texts) {
        Value strict;
        const bool wellFormed = JsonDecodeStrict(text, strict);
        for (size_t chunk : {1, 2, 3, 7, 64}) {
            SCOPED_TRACE(text + " in chunks of " + std::to_string(chunk));
            JsonReader reader = ReaderOver(text, chunk);
            reader.SkipLeadingBlanks();
            Value read;
            EXPECT_EQ(reader.ReadValue(read) && reader.AtEnd(), wellFormed);
            if (wellFormed) {
                EXPECT_TRUE(SameValue(read, strict));
            }
            JsonReader skipper = ReaderOver(text, chunk);
            skipper.SkipLeadingBlanks();
            EXPECT_EQ(skipper.SkipValue() && skipper.AtEnd(), wellFormed);
        }
    }
}

TEST(JsonTest, AReaderBoundsNestingAsTheDecoderDoes) {
    const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    const std::string tooDeep = "[" + deepest + "]";
    for (const std::string* text : {&deepest, &tooDeep}) {
        const bool allowed = text == &deepest;
        JsonReader skipper = ReaderOver(*text, 4096);
        EXPECT_EQ(skipper.SkipValue() && skipper.AtEnd(), allowed);
        // Containers entered by the reader count towards the bound of a value decoded inside them.
        JsonReader reader = ReaderOver(*text, 4096);
        Value inner;
        EXPECT_TRUE(reader.BeginArray());
        EXPECT_TRUE(reader.NextElement());
        EXPECT_EQ(reader.ReadValue(inner), allowed);
    }
}

TEST(JsonTest, AReaderSeeksAndTellsAFailedReadApart) {
    const std::string text = R"({"a":[1,2],"b":"x"})";
    JsonReader reader = ReaderOver(text, 3);
    Value key;
    Value value;
    ASSERT_TRUE(reader.BeginObject());
    ASSERT_TRUE(reader.NextMember(key));
    const uint64_t a = reader.Offset();
    EXPECT_TRUE(reader.SkipValue());
    ASSERT_TRUE(reader.NextMember(key));
    EXPECT_TRUE(reader.ReadValue(value));
    EXPECT_FALSE(reader.NextMember(key));
    EXPECT_TRUE(reader.AtEnd());
    reader.Seek(a);  // back to the array, outside every container
    EXPECT_TRUE(reader.ReadValue(value));
    EXPECT_EQ(JsonEncode(value), "[1,2]");
    EXPECT_FALSE(reader.Failed());

    // A source that fails after its first bytes.
    JsonReader broken([&](uint64_t offset, std::span<char> out) -> std::ptrdiff_t {
        return offset < 4 ? JsonTextSource(text)(offset, out.first(std::min<size_t>(out.size(), 4 - offset))) : -1;
    });
    EXPECT_FALSE(broken.SkipValue());
    EXPECT_TRUE(broken.Failed());
    EXPECT_TRUE(broken.ReadFailed());
}
