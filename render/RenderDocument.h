// An output document (TDocumentoRenderizable) drawn to files: one PDF with a page per output
// page, or one PNG or SVG file per page. Every page has the document's size ("nAncho" x "nAlto"
// mm); pages are read and drawn one at a time, so a spooled document is never held whole. A
// document without pages gives one blank page. PNG pages are white paper under their records;
// PDF and SVG pages leave what the records do not cover transparent, so a page can be laid over
// another (a letterhead, a pre-printed form).
//
// File names: a PDF goes to the name given. PNG and SVG names hold "%d", replaced by the 1-based
// page number ("page-%d.png"); a name without "%d" is used as it is for a one-page document and
// gets "-N" before its extension for page N otherwise, so no page overwrites another.
//
// Failure channel: values only. The result says whether every page was drawn and written; on
// failure its error says why (bad page size or resolution, a file that cannot be written, a
// spooled page that cannot be read back) and a PDF that could not be finished is removed.
// Drawing problems that still give a page (an image that does not decode, a record type without
// a drawing) are warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/TDocumentoRenderizable.h"

namespace tarnik::render {

enum class OutputFormat { Pdf, Png, Svg };

// "pdf", "png" or "svg" in any case; nothing for anything else.
std::optional<OutputFormat> OutputFormatNamed(std::string_view name);

struct RenderOptions {
    OutputFormat format = OutputFormat::Pdf;
    std::string out;   // file name (a pattern with "%d" for PNG and SVG)
    double dpi = 150;  // PNG resolution, dots per inch
};

constexpr double kMaxDpi = 2400;
constexpr int64_t kMaxImageSide = 32767;              // pixels per side of a PNG page
constexpr int64_t kMaxImagePagePixels = int64_t(1) << 28;  // 256 million pixels (1 GB of memory)

struct RenderResult {
    bool ok = false;
    std::string error;
    int64_t pages = 0;                  // pages drawn
    std::vector<std::string> files;     // files written, in page order
    std::vector<std::string> warnings;
};

RenderResult RenderDocument(TDocumentoRenderizable& document, const RenderOptions& options);

// The file of page n (1-based) of a document of `pages` pages for a PNG or SVG name pattern.
std::string PageFileName(std::string_view pattern, int64_t page, int64_t pages);

}  // namespace tarnik::render
