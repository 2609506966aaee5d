// Files, paths and the standard streams on POSIX.
//
// Paths reach the system as C strings, so a path holding a NUL byte is refused before any file
// call (it would otherwise name a different, shorter path). Reads take regular files only: the
// file is opened without blocking and checked with fstat before a byte is read, so a FIFO or a
// device cannot stall the engine. Temporary files are created in the system's temporary
// directory, with mkstemp or exclusively under a name that begins with a random stem.
#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace tarnik {

namespace {

constexpr char kEndOfFile = 0x1A;

bool UsablePath(std::string_view path) noexcept {
    return !path.empty() && path.find('\0') == std::string_view::npos;
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }
    // Closes now, reporting whether the close succeeded.
    bool Close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }
    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads until end of file; false on a read error or when more than maxBytes arrive.
bool ReadAll(int fd, size_t maxBytes, std::string& out) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (static_cast<size_t>(got) > maxBytes - out.size()) return false;
        out.append(buffer, static_cast<size_t>(got));
    }
}

// A descriptor of the regular file at path, opened for reading without blocking, and its size;
// -1 when it cannot be opened, is no regular file or is larger than maxBytes.
int OpenRegularFile(std::string_view path, size_t maxBytes, uint64_t& size) {
    if (!UsablePath(path)) return -1;
    FileDescriptor fd(::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    size = static_cast<uint64_t>(info.st_size);
    return size > maxBytes ? -1 : fd.Release();
}

// Reads up to n bytes at offset, retrying when interrupted: the count read, or -1.
std::ptrdiff_t ReadAtOffset(int fd, uint64_t offset, char* out, size_t n) {
    for (;;) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool WriteAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// A file-name prefix names no directory and holds no NUL.
bool UsablePrefix(std::string_view prefix) noexcept {
    return prefix.find(kPathSeparator) == std::string_view::npos && prefix.find('\0') == std::string_view::npos;
}

// Wraps the descriptor of a file just created under name in a stream; when that fails (or the
// file could not be created) the descriptor is closed, the file removed, and the handle is null.
TempFile AdoptNewFile(int fd, std::string name) {
    if (fd < 0) return {};
    std::FILE* handle = ::fdopen(fd, "w+b");
    if (!handle) {
        ::close(fd);
        ::unlink(name.c_str());
        return {};
    }
    return {handle, std::move(name)};
}

}  // namespace

// True for an existing regular file (or a link to one).
bool FileExists(std::string_view path) {
    if (!UsablePath(path)) return false;
    struct stat info {};
    return ::stat(std::string(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> TryReadFileBytes(std::string_view path, size_t maxBytes) {
    uint64_t size = 0;
    FileDescriptor fd(OpenRegularFile(path, maxBytes, size));
    if (fd.get() < 0) return std::nullopt;
    std::string content;
    content.reserve(static_cast<size_t>(size));
    if (!ReadAll(fd.get(), maxBytes, content)) return std::nullopt;
    return content;
}

std::optional<std::string> TryReadFile(std::string_view path, size_t maxBytes) {
    std::optional<std::string> content = TryReadFileBytes(path, maxBytes);
    if (content && !content->empty() && content->back() == kEndOfFile) content->pop_back();
    return content;
}

std::optional<TextFile> TextFile::Open(std::string_view path, size_t maxBytes) {
    uint64_t size = 0;
    FileDescriptor fd(OpenRegularFile(path, maxBytes, size));
    if (fd.get() < 0) return std::nullopt;
    char last = 0;
    if (size > 0 && ReadAtOffset(fd.get(), size - 1, &last, 1) != 1) return std::nullopt;
    return TextFile(fd.Release(), size - (last == kEndOfFile));
}

TextFile::TextFile(TextFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

TextFile::~TextFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::ptrdiff_t TextFile::ReadAt(uint64_t offset, char* out, size_t n) const {
    if (offset >= size_) return 0;
    return ReadAtOffset(fd_, offset, out, static_cast<size_t>(std::min<uint64_t>(n, size_ - offset)));
}

std::string ReadFile(std::string_view path, size_t maxBytes) {
    return TryReadFile(path, maxBytes).value_or("");
}

bool WriteFile(std::string_view path, std::string_view bytes) {
    if (!UsablePath(path)) return false;
    FileDescriptor fd(::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    bool written = WriteAll(fd.get(), bytes);
    return fd.Close() && written;
}

void DeleteFile(std::string_view path) {
    if (UsablePath(path)) ::unlink(std::string(path).c_str());
}

// Fails (null handle, empty name) when the prefix holds a separator or NUL, or when no file can
// be created.
TempFile CreateTempFile(std::string_view prefix) {
    if (!UsablePrefix(prefix)) return {};
    std::string name = TempDirectory();
    if (name.empty()) return {};
    name.append(prefix).append("XXXXXX");
    const int fd = ::mkstemp(name.data());
    return AdoptNewFile(fd, std::move(name));
}

std::string TempDirectory() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) return {};
    return (directory / "").string();
}

std::string TempFileStem(std::string_view prefix) {
    if (!UsablePrefix(prefix)) return {};
    std::string stem = TempDirectory();
    if (stem.empty()) return {};
    constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::uniform_int_distribution<size_t> digit(0, kDigits.size() - 1);
    stem += prefix;
    for (int i = 0; i < 16; ++i) stem += kDigits[digit(random)];
    return stem + "_";
}

TempFile CreateNewFile(std::string name) {
    if (!UsablePath(name)) return {};
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return AdoptNewFile(fd, std::move(name));
}

std::string_view DirectoryPart(std::string_view path) noexcept {
    size_t last = path.rfind(kPathSeparator);
    return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

std::string_view NamePart(std::string_view path) noexcept {
    size_t last = path.rfind(kPathSeparator);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

void WriteStdout(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void WriteStderr(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

}  // namespace tarnik
