// TImageUtil: resolves the value of an image object's source into a self-contained data URI, so
// that no renderable record refers to a file. The value may name an image file (looked for as
// given and under the folder "public"), be an image data URI, or be the image bytes themselves.
// Also exports the Base64 codec (RFC 4648, standard alphabet) the data URIs are written and read
// with.
//
// Resolution result: a hash {"mime", "dataUri", "error"} in that order; "dataUri" is "data:",
// the MIME type, ";base64," and the Base64 of the image bytes; "error" is "" on success. Every
// failure gives {"mime" "", "dataUri" "", "error" "Imagen no disponible"}.
//
// File safety: a value shaped like a data URI ("data:" in any case) never names a file; a name
// holding NUL, CR or LF is refused before any file call; only regular files are read, every
// byte as stored, and none larger than kMaxImageFileBytes. A file that exists but cannot be read
// whole, is too large or is empty gives the failure result.
//
// The class has no state. Every failure is a value (the failure result); nothing throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace tarnik {

// The Base64 text of the bytes, padded with "=" to a multiple of four characters.
std::string Base64Encode(std::string_view bytes);
// The bytes of a strictly formed Base64 text, or nothing. Strict: not empty; a length that does
// not leave 1 when divided by four; only the 64 standard characters and "="; at most two "=", and
// only at the end; and the characters before the padding must make whole bytes.
std::optional<std::string> DecodeBase64Estricto(std::string_view text);

class TImageUtil : public Object {
public:
    // The largest image file read (64 MB).
    static constexpr std::size_t kMaxImageFileBytes = std::size_t(64) << 20;

    static Ref<TImageUtil> New();

    // The resolution result of an image source value. cSourceType "datos" (trimmed, any case)
    // never reads a file; any other source type tries files first. Values only.
    Value Resolver(const Value& value, const Value& cSourceType) const;

    static const MethodTable kMethods;
    std::string_view ClassName() const override { return "TImageUtil"; }
    const MethodTable& Methods() const override { return kMethods; }

private:
    TImageUtil() = default;

    // What a file look-up came to: no such file, a file that cannot serve as an image, or its
    // bytes and the path they were read from.
    struct FileContent {
        enum class Status { Missing, Unusable, Found } status = Status::Missing;
        std::string bytes;
        std::string path;
    };
    // The MIME type and the Base64 part of an image data URI.
    struct DataUri {
        std::string mime;
        std::string_view base64;
    };

    // The result for image bytes: with the MIME type given, or detected from the bytes and the
    // name when mime is empty; the failure result when no type is found.
    Value DesdeContenido(std::string_view content, std::string_view name, std::string mime) const;
    // "image/png", "image/jpeg", "image/gif" or "image/webp" from the bytes' signature, else from
    // the name's extension; "" when neither tells.
    std::string DetectarMime(std::string_view content, std::string_view name) const;
    // The file the value names, looked for as given and under the folder "public".
    FileContent ResolverRuta(const Value& value) const;
    Value Error() const;
    // The parts of an image data URI (not yet decoded), or nothing when the text is none.
    std::optional<DataUri> DataUriImagen(std::string_view text) const;
    bool EsMimeImagenValido(std::string_view mime) const;
    std::string ValorAString(const Value& v) const;
    // The rest of a path that begins with "public/" or "public\" in any case, with backslashes
    // as slashes; nothing for any other path.
    std::optional<std::string> PathPublicSinPrefijo(std::string_view path) const;
    // The path with every "/" turned into the platform's separator.
    std::string NormalizarSeparadores(std::string_view path) const;
    // The named file, or the same name written with the platform's separator.
    FileContent ReadCandidate(std::string_view path) const;
};

}  // namespace tarnik
