// TImageUtil: image sources resolved into data URIs, and the Base64 codec (RFC 4648, standard
// alphabet "A-Z a-z 0-9 + /", "=" padding).
#include "engine/TImageUtil.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/file.h"
#include "core/helpers.h"
#include "core/text.h"

namespace tarnik {

namespace {

// The "error" text of every failure result that Error builds.
constexpr std::string_view kUnavailable = "Imagen no disponible";
// Resolver compares this with the source type after Trim and Lower, so only a lower-case spelling
// here can ever match.
constexpr std::string_view kDatosSourceType = "datos";
constexpr std::string_view kPublicFolder = "public";
// Its length is also the offset where DataUriImagen starts the MIME type, which runs up to the
// Base64 marker.
constexpr std::string_view kDataScheme = "data:";
constexpr std::string_view kImageDataPrefix = "data:image/";
// FindNoCase lowers only the searched text, so this needle has to stay in lower case to be found
// in any case.
constexpr std::string_view kBase64Marker = ";base64,";
constexpr std::string_view kImageMimePrefix = "image/";

// ---- Base64 ----

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Every byte outside the alphabet maps to this value, "=" included, so the decoder refuses padding
// anywhere but at the end.
constexpr int8_t kNotBase64 = -1;

// The 6-bit value of each byte, or kNotBase64.
constexpr std::array<int8_t, 256> kBase64Values = [] {
    // Every entry is first set to kNotBase64, then each alphabet byte gets its index; for example
    // 'A' maps to 0, 'a' to 26 and '/' to 63.
    std::array<int8_t, 256> values{};
    values.fill(kNotBase64);
    for (size_t i = 0; i < kBase64Alphabet.size(); ++i)
        values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    return values;
}();

// ---- MIME types ----

struct Signature {
    std::string_view prefix;
    std::string_view mime;
};

// DetectarMime checks these in order against the start of the content, and the first prefix that
// matches decides; both GIF entries give "image/gif".
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
};

// WebP: a RIFF container whose form type (bytes 9 to 12) is "WEBP".
constexpr std::string_view kRiff = "RIFF";
constexpr std::string_view kWebpForm = "WEBP";
// This offset is 0-based, so the WebP test needs content of at least 8 + 4 = 12 bytes.
constexpr size_t kWebpFormOffset = 8;
constexpr std::string_view kWebpMime = "image/webp";

struct Extension {
    std::string_view extension;  // lower case, without the dot
    std::string_view mime;
};

// DetectarMime matches these exactly against the lower-cased extension; "jpg" and "jpeg" both give
// "image/jpeg".
constexpr Extension kExtensions[] = {
    {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
};

// substr clamps to the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The 0-based position of the first occurrence of an ASCII lower-case needle in text, in any
// case; npos when absent.
size_t FindNoCase(std::string_view text, std::string_view lowerNeedle) {
    // The predicate lowers only the text's character; for example FindNoCase("DATA:x", "data:")
    // gives 0.
    auto found = std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                             [](char a, char b) { return AsciiLower(a) == b; });
    return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

// Accepts lower case only; EsMimeImagenValido lowers the type before it applies this to each
// subtype character.
bool IsMimeSubtypeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// ---- Files ----

// A name that may reach a file call: CR and LF never stand in a file name a template means, and
// a NUL would cut the name short.
bool IsSafeFileName(std::string_view name) {
    // The explicit length of 3 is needed, because a plain "\0\r\n" literal would make an empty
    // view that stops at the NUL. An empty name is refused as well.
    return !name.empty() && name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

}  // namespace

// ---- Base64 ----

std::string Base64Encode(std::string_view bytes) {
    std::string text;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters, and 0 bytes give "".
    text.resize((bytes.size() + 2) / 3 * 4);
    // The cast through unsigned char keeps bytes 0x80 to 0xFF from sign-extending into the 24-bit
    // group.
    auto byteAt = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    size_t in = 0;
    size_t out = 0;
    for (; in + 3 <= bytes.size(); in += 3) {
        // Packs three bytes into 24 bits, which are then read as four 6-bit indices from the top
        // down.
        const uint32_t group = byteAt(in) << 16 | byteAt(in + 1) << 8 | byteAt(in + 2);
        text[out++] = kBase64Alphabet[group >> 18];
        text[out++] = kBase64Alphabet[group >> 12 & 63];
        text[out++] = kBase64Alphabet[group >> 6 & 63];
        text[out++] = kBase64Alphabet[group & 63];
    }
    // 0, 1 or 2 bytes remain after the whole groups.
    const size_t rest = bytes.size() - in;
    if (rest > 0) {
        // Missing bytes count as zero. One remaining byte gives two characters and "=="; two give
        // three characters and "="; for example "M" encodes to "TQ==".
        const uint32_t group = byteAt(in) << 16 | (rest == 2 ? byteAt(in + 1) << 8 : 0);
        text[out++] = kBase64Alphabet[group >> 18];
        text[out++] = kBase64Alphabet[group >> 12 & 63];
        text[out++] = rest == 2 ? kBase64Alphabet[group >> 6 & 63] : '=';
        text[out++] = '=';
    }
    return text;
}

std::optional<std::string> DecodeBase64Estricto(std::string_view text) {
    // A length that leaves 1 when divided by 4 is never valid. Unpadded texts whose length leaves
    // 2 or 3 are still accepted.
    if (text.empty() || text.size() % 4 == 1) return std::nullopt;
    size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // Only trailing "=" are counted here; an "=" earlier in the text fails in the loop below.
    if (padding > 2) return std::nullopt;
    // The characters before the padding; for example "QQ==" gives "QQ", of size 2.
    const std::string_view data = text.substr(0, text.size() - padding);
    // A lone character after the last whole group carries no whole byte.
    if (data.empty() || data.size() % 4 == 1) return std::nullopt;

    std::string bytes;
    // An upper bound: three bytes for each whole group of four, and at most two more for a tail of
    // 2 or 3 characters.
    bytes.reserve(data.size() / 4 * 3 + 2);
    // bits holds the last 24 bits read, and bitCount how many of them are not yet emitted.
    uint32_t bits = 0;
    int bitCount = 0;
    for (const char c : data) {
        const int8_t value = kBase64Values[static_cast<unsigned char>(c)];
        if (value == kNotBase64) return std::nullopt;  // "=" inside the text included
        // The mask keeps the accumulator bounded, which is enough because at most 7 + 6 = 13 bits
        // are ever pending.
        bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFFFFF;
        bitCount += 6;
        // A byte is emitted as soon as eight bits are pending; for "QQ", 12 bits give one byte and
        // leave 4.
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<char>(bits >> bitCount & 0xFF));
        }
    }
    // Fewer than eight bits may be left over, and they are dropped.
    return bytes;
}

// ---- TImageUtil ----

namespace {

// "New" is listed without an invoker, so only "Resolver" can be called by name.
constexpr MethodEntry kOwnMethods[] = {
    {"New"},
    {"Resolver", InvokeMember<&TImageUtil::Resolver>},
};
// Compile-time check that no name appears twice in the table.
static_assert(DistinctNames(kOwnMethods));

}  // namespace

// Chained to Object's table after these own entries.
constinit const MethodTable TImageUtil::kMethods{kOwnMethods, &Object::kMethods};

Ref<TImageUtil> TImageUtil::New() {
    return Ref<TImageUtil>(new TImageUtil());
}

Value TImageUtil::Resolver(const Value& value, const Value& cSourceType) const {
    // Non-strings and empty strings fail before any file or data URI step.
    if (!value.IsString() || value.Str().empty()) return Error();
    const std::string_view text = value.Str();
    // Trimmed and lower-cased, so " Datos " counts as "datos".
    const std::string sourceType = Lower(Trim(ValorAString(cSourceType)));
    // Only the first five characters are searched, so a result of 0 means the text starts with
    // "data:" in any case.
    const bool dataShaped = FindNoCase(text.substr(0, kDataScheme.size()), kDataScheme) == 0;

    // Files are tried only when the source type is not "datos" and the text is not data-shaped.
    if (sourceType != kDatosSourceType && !dataShaped) {
        FileContent file = ResolverRuta(value);
        // When no candidate exists, one more look-up is made with the raw, untrimmed text.
        if (file.status == FileContent::Status::Missing) file = ReadCandidate(text);
        // A file that exists but is unusable ends with the failure result; it is not then tried as
        // a data URI or as raw bytes.
        if (file.status == FileContent::Status::Unusable) return Error();
        // The file's path is passed so DetectarMime can fall back to its extension.
        if (file.status == FileContent::Status::Found) return DesdeContenido(file.bytes, file.path, "");
    }
    // When the text is no image data URI, or its Base64 fails the strict decode, the text itself
    // is taken as image bytes below.
    if (std::optional<DataUri> uri = DataUriImagen(text)) {
        if (std::optional<std::string> bytes = DecodeBase64Estricto(uri->base64))
            return DesdeContenido(*bytes, "", std::move(uri->mime));
    }
    // No name is given here, so only a byte signature can supply a type; plain text gives the
    // failure result.
    return DesdeContenido(text, "", "");
}

Value TImageUtil::DesdeContenido(std::string_view content, std::string_view name, std::string mime) const {
    // A MIME type taken from a data URI is used as given, and the bytes are not checked against
    // it.
    if (mime.empty()) mime = DetectarMime(content, name);
    if (mime.empty()) return Error();
    const std::string encoded = Base64Encode(content);
    std::string dataUri;
    // Reserves exactly the final length: scheme, type, marker and Base64 text.
    dataUri.reserve(kDataScheme.size() + mime.size() + kBase64Marker.size() + encoded.size());
    dataUri.append(kDataScheme).append(mime).append(kBase64Marker).append(encoded);
    // Sets the keys in the order mime, dataUri, error; Error uses the same order.
    Value result = Value::NewHash();
    Hash& h = result.AsHash();
    h.Set("mime", Value(mime));
    h.Set("dataUri", Value(dataUri));
    h.Set("error", Value(""));
    return result;
}

std::string TImageUtil::DetectarMime(std::string_view content, std::string_view name) const {
    // The signature wins over the name, so PNG bytes in "x.jpg" give "image/png".
    for (const Signature& signature : kSignatures) {
        if (StartsWith(content, signature.prefix)) return std::string(signature.mime);
    }
    // The length check comes first because substr throws when its start lies past the end.
    if (content.size() >= kWebpFormOffset + kWebpForm.size() && StartsWith(content, kRiff) &&
        content.substr(kWebpFormOffset, kWebpForm.size()) == kWebpForm)
        return std::string(kWebpMime);

    // Backslashes become slashes, so the last component is found whichever separator is used.
    const std::string path = ReplaceAll(name, "\\", "/");
    // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept.
    const std::string_view fileName = std::string_view(path).substr(path.rfind('/') + 1);
    // The last dot decides: "a.tar.png" gives "png", and a trailing dot leaves an empty extension
    // that matches no entry.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "";
    const std::string extension = Lower(fileName.substr(dot + 1));
    for (const Extension& entry : kExtensions) {
        if (entry.extension == extension) return std::string(entry.mime);
    }
    return "";
}

// Candidates, in order: the name; "public" and the name; and, for a name beginning with
// "public/", the rest of it and "public" and the rest. The first that exists decides.
TImageUtil::FileContent TImageUtil::ResolverRuta(const Value& value) const {
    // A name that is empty or unsafe after trimming gives Missing with no file call, so Resolver
    // then tries the raw text.
    const std::string name(Trim(ValorAString(value)));
    if (!IsSafeFileName(name)) return {};
    const std::string separator(1, kPathSeparator);
    // For example "public/logo.png" gives four candidates: as given, under "public", "logo.png",
    // and "logo.png" under "public".
    std::string candidates[4] = {name, std::string(kPublicFolder) + separator + name};
    size_t count = 2;
    if (std::optional<std::string> rest = PathPublicSinPrefijo(name)) {
        candidates[count++] = *rest;
        candidates[count++] = std::string(kPublicFolder) + separator + *rest;
    }
    for (size_t i = 0; i < count; ++i) {
        FileContent file = ReadCandidate(candidates[i]);
        // Stops at the first candidate that exists, even an Unusable one, so later candidates are
        // not tried.
        if (file.status != FileContent::Status::Missing) return file;
    }
    return {};
}

Value TImageUtil::Error() const {
    Value result = Value::NewHash();
    Hash& h = result.AsHash();
    // The same key order as success, with mime and dataUri left empty.
    h.Set("mime", Value(""));
    h.Set("dataUri", Value(""));
    h.Set("error", Value(kUnavailable));
    return result;
}

std::optional<TImageUtil::DataUri> TImageUtil::DataUriImagen(std::string_view text) const {
    // The marker is searched for only when the text starts with "data:image/" in any case.
    if (FindNoCase(text.substr(0, kImageDataPrefix.size()), kImageDataPrefix) != 0) return std::nullopt;
    // The first ";base64," anywhere in the text.
    const size_t marker = FindNoCase(text, kBase64Marker);
    if (marker == std::string_view::npos || marker <= kDataScheme.size()) return std::nullopt;
    // For example "data:image/png;base64,AAAA" gives the type "image/png" and the Base64 "AAAA".
    const std::string_view mime = text.substr(kDataScheme.size(), marker - kDataScheme.size());
    const std::string_view base64 = text.substr(marker + kBase64Marker.size());
    // A parameter such as ";charset=x" before the marker fails the type check, since ';' and '='
    // are not subtype characters.
    if (!EsMimeImagenValido(mime) || base64.empty()) return std::nullopt;
    // The type is lower-cased, and base64 stays a view into text, valid only while text is.
    return DataUri{Lower(mime), base64};
}

bool TImageUtil::EsMimeImagenValido(std::string_view mime) const {
    const std::string lower = Lower(mime);
    // At least one subtype character must follow "image/": "image/" alone fails, and
    // "image/svg+xml" passes.
    return lower.size() > kImageMimePrefix.size() && StartsWith(lower, kImageMimePrefix) &&
           std::all_of(lower.begin() + kImageMimePrefix.size(), lower.end(), IsMimeSubtypeChar);
}

std::string TImageUtil::ValorAString(const Value& v) const {
    return ImageValorAString(v);
}

std::optional<std::string> TImageUtil::PathPublicSinPrefijo(std::string_view path) const {
    const std::string slashed = ReplaceAll(path, "\\", "/");
    const std::string prefix = std::string(kPublicFolder) + "/";
    // Only the first seven characters are lowered for the test, so "PUBLIC\img.png" gives
    // "img.png" and the rest keeps its case.
    if (slashed.size() < prefix.size() || Lower(std::string_view(slashed).substr(0, prefix.size())) != prefix)
        return std::nullopt;
    // A path of exactly "public/" gives "", which ReadCandidate then refuses as an unsafe name.
    return slashed.substr(prefix.size());
}

std::string TImageUtil::NormalizarSeparadores(std::string_view path) const {
    std::string normalised(path);
    // Only forward slashes are replaced; any backslash stays as it is.
    std::replace(normalised.begin(), normalised.end(), '/', kPathSeparator);
    return normalised;
}

// Every name is checked before each file call. A file that exists but cannot be read whole, is
// larger than kMaxImageFileBytes or is empty is unusable: it is the file the value meant, and it
// holds no image.
TImageUtil::FileContent TImageUtil::ReadCandidate(std::string_view path) const {
    const std::string native = NormalizarSeparadores(path);
    const std::string_view names[] = {path, native};
    // Where the platform separator is '/', both spellings are the same and only one is tried.
    const size_t count = native == path ? 1 : 2;
    for (size_t i = 0; i < count; ++i) {
        // A spelling that is unsafe or absent moves on to the next one.
        if (!IsSafeFileName(names[i]) || !FileExists(names[i])) continue;
        std::optional<std::string> bytes = TryReadFileBytes(names[i], kMaxImageFileBytes);
        // No bytes or empty bytes make the file Unusable, which stops Resolver at once.
        if (!bytes || bytes->empty()) return {FileContent::Status::Unusable, "", ""};
        // The spelling that was read becomes the path that DetectarMime may take the extension
        // from.
        return {FileContent::Status::Found, std::move(*bytes), std::string(names[i])};
    }
    return {};
}

}  // namespace tarnik
