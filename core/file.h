// Files, paths and the process: whole-file reads and writes, temporary files, path parts and the
// exit of the process. Failures are values: a missing file reads as "", a failed write is false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tarnik {

inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kEndOfLine = "\n";

bool FileExists(std::string_view path);
// The whole content; one trailing 0x1A byte is dropped; "" when missing or unreadable. Only
// regular files are read (a device or FIFO would block), a path holding NUL reads as "", and
// nothing larger than maxBytes is read ("" instead).
std::string ReadFile(std::string_view path, size_t maxBytes = size_t(1) << 30);
// The same, telling a failed read (nothing) apart from an empty file ("").
std::optional<std::string> TryReadFile(std::string_view path, size_t maxBytes = size_t(1) << 30);
// Every byte as stored (no trailing 0x1A dropped), for binary content such as images; nothing
// under the same conditions as TryReadFile.
std::optional<std::string> TryReadFileBytes(std::string_view path, size_t maxBytes = size_t(1) << 30);
// A file open for reading at any offset, opened under the conditions TryReadFile reads under, for
// a text read a part at a time. Its text is what TryReadFile would give, a trailing 0x1A byte
// dropped, as the file stood when opened.
class TextFile {
public:
    // Nothing when TryReadFile would fail.
    static std::optional<TextFile> Open(std::string_view path, size_t maxBytes = size_t(1) << 30);
    TextFile(TextFile&& other) noexcept;
    TextFile& operator=(TextFile&&) = delete;
    ~TextFile();

    // The length of its text.
    uint64_t Size() const noexcept { return size_; }
    // Reads up to n bytes of the text from offset on: the count read, 0 past the text's end,
    // -1 when reading fails.
    std::ptrdiff_t ReadAt(uint64_t offset, char* out, size_t n) const;

private:
    TextFile(int fd, uint64_t size) noexcept : fd_(fd), size_(size) {}

    int fd_;
    uint64_t size_;
};

bool WriteFile(std::string_view path, std::string_view bytes);
void DeleteFile(std::string_view path);
// A new empty file with a unique name beginning with prefix in the temporary directory; the open
// handle (null on failure, caller closes) and its full name.
struct TempFile {
    std::FILE* handle = nullptr;
    std::string name;
};
TempFile CreateTempFile(std::string_view prefix);
// The system's temporary directory (TMPDIR when set) ending in a separator; "" when unknown.
std::string TempDirectory();
// The start of a family of temporary file names: TempDirectory(), prefix and a random,
// unguessable part; "" when prefix holds a separator or the directory is unknown. Names made by
// appending to it are created with CreateNewFile.
std::string TempFileStem(std::string_view prefix);
// A new empty file of that exact name, created exclusively (never an existing file or link) with
// mode 0600: the open handle (null on failure, caller closes) and the name.
TempFile CreateNewFile(std::string name);

// Everything up to and including the last separator / what follows it.
std::string_view DirectoryPart(std::string_view path) noexcept;
std::string_view NamePart(std::string_view path) noexcept;

void WriteStdout(std::string_view bytes);
void WriteStderr(std::string_view bytes);

}  // namespace tarnik
