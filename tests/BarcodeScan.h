// Test support for the barcode suites: renders modules to a binary PGM image
// with its quiet zone and reads the image back with independent decoders
// (zbarimg for linear symbols and QR code, dmtxread for Data Matrix), so a
// test can check the bytes a real scanner recovers.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnik::test {

constexpr int kPixelsPerModule = 4;
constexpr int kLinearBarHeight = 60;

inline bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A grey image, dark pixels 0 and light 255, as P5 bytes.
class GreyImage {
public:
    GreyImage(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * std::size_t(height), 255) {}

    void DarkenModule(int x, int y, int moduleWidth, int moduleHeight) {
        for (int dy = 0; dy < moduleHeight; ++dy) {
            for (int dx = 0; dx < moduleWidth; ++dx) pixels_[std::size_t(y + dy) * std::size_t(width_) + std::size_t(x + dx)] = 0;
        }
    }

    std::string Pgm() const {
        return "P5\n" + std::to_string(width_) + " " + std::to_string(height_) + "\n255\n" +
               std::string(pixels_.begin(), pixels_.end());
    }

private:
    int width_;
    int height_;
    std::vector<unsigned char> pixels_;
};

// Module rows ("1" dark) framed by `quiet` light modules on every side.
inline std::string MatrixPgm(const std::vector<std::string>& rows, int quiet) {
    const int side = static_cast<int>(rows.size()) + 2 * quiet;
    GreyImage image(side * kPixelsPerModule, side * kPixelsPerModule);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (rows[r][c] == '1') {
                image.DarkenModule((int(c) + quiet) * kPixelsPerModule, (int(r) + quiet) * kPixelsPerModule,
                                   kPixelsPerModule, kPixelsPerModule);
            }
        }
    }
    return image.Pgm();
}

// A linear symbol's bits ("1" bar) between its quiet zones, as full-height bars.
inline std::string LinearPgm(const std::string& bits, int quietLeft, int quietRight) {
    const int modules = static_cast<int>(bits.size()) + quietLeft + quietRight;
    const int margin = 2 * kPixelsPerModule;
    GreyImage image(modules * kPixelsPerModule, kLinearBarHeight + 2 * margin);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') image.DarkenModule((int(i) + quietLeft) * kPixelsPerModule, margin, kPixelsPerModule, kLinearBarHeight);
    }
    return image.Pgm();
}

// A uniquely named temporary file holding the given bytes, removed on exit.
class TempImage {
public:
    explicit TempImage(const std::string& bytes) {
        char name[] = "/tmp/tarnik-barcode-XXXXXX.pgm";
        const int fd = mkstemps(name, 4);
        if (fd >= 0) {
            path_ = name;
            close(fd);
            std::ofstream(path_, std::ios::binary) << bytes;
        }
    }
    ~TempImage() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    TempImage(const TempImage&) = delete;
    TempImage& operator=(const TempImage&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Standard output of a shell command, or nullopt when it exits non-zero.
inline std::optional<std::string> RunCapture(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    if (pclose(pipe) != 0) return std::nullopt;
    return output;
}

// The decoders, each printing the bytes of the symbols it finds back to back,
// without separators: zbarimg for linear symbols and QR code, dmtxread (with
// error correction off) for Data Matrix.
inline constexpr const char* kZbarRaw = "zbarimg -q --raw -Sbinary";
inline constexpr const char* kDmtxRaw = "dmtxread -C0 -N1";

// The bytes the decoder reads from one image, or nullopt when it finds none.
inline std::optional<std::string> ReadOne(const std::string& decoder, const std::string& pgm) {
    TempImage image(pgm);
    std::optional<std::string> out = RunCapture(decoder + " '" + image.Path() + "' 2>/dev/null");
    if (out && out->empty()) return std::nullopt;
    return out;
}

inline std::optional<std::string> ZbarBytes(const std::string& pgm) { return ReadOne(kZbarRaw, pgm); }
inline std::optional<std::string> DmtxBytes(const std::string& pgm) { return ReadOne(kDmtxRaw, pgm); }

// What the decoder reads from each image (nullopt for none). All images go
// through one decoder run; only when its output is not exactly the expected
// texts in order is each image read on its own, to tell which one differs.
inline std::vector<std::optional<std::string>> ReadEach(const std::string& decoder, const std::vector<std::string>& pgms,
                                                        const std::vector<std::string>& expected) {
    std::vector<std::unique_ptr<TempImage>> images;
    std::string command = decoder;
    for (const std::string& pgm : pgms) {
        images.push_back(std::make_unique<TempImage>(pgm));
        command += " '" + images.back()->Path() + "'";
    }
    std::string joined;
    for (const std::string& text : expected) joined += text;
    if (pgms.size() == expected.size() && RunCapture(command + " 2>/dev/null") == joined) {
        return std::vector<std::optional<std::string>>(expected.begin(), expected.end());
    }
    std::vector<std::optional<std::string>> reads;
    for (const std::string& pgm : pgms) reads.push_back(ReadOne(decoder, pgm));
    return reads;
}

// zbarimg's XML report for the image (symbol type and modifiers), or nullopt.
inline std::optional<std::string> ZbarXml(const std::string& pgm) {
    TempImage image(pgm);
    return RunCapture("zbarimg -q --xml '" + image.Path() + "' 2>/dev/null");
}

}  // namespace tarnik::test
