// The laid-out texts of one document, so that a text met again (a column header, a page footer,
// a quantity) is drawn from the layout kept for it instead of being shaped again.
//
// A layout is kept under a key that holds everything it was made of: the text, its fonts and
// attributes, its width, wrapping, alignment and line spacing (RenderText.cpp builds it). The
// cache keeps the kLayoutCacheEntries layouts used most recently and drops the least recently
// used past that, so what it holds never grows with the document. Its layouts belong to the one
// Pango context the document is drawn with; a layout drawn after that context changed (a rotated
// record) is laid out again by Pango on its next use.
//
// Failure channel: none; nothing here fails or throws.
#pragma once

#include <pango/pango.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace tarnik::render {

// The most layouts a cache keeps: a few pages' worth of texts, some kilobytes each.
constexpr size_t kLayoutCacheEntries = 2048;

class LayoutCache {
public:
    explicit LayoutCache(size_t capacity = kLayoutCacheEntries) : capacity_(capacity) {}
    ~LayoutCache();
    LayoutCache(const LayoutCache&) = delete;
    LayoutCache& operator=(const LayoutCache&) = delete;

    // The layout kept under key as a new reference the caller unrefs (it becomes the most
    // recently used), or null.
    PangoLayout* Find(const std::string& key);
    // Keeps a reference of the layout under key (which must not be kept already), dropping the
    // least recently used layout when full.
    void Keep(const std::string& key, PangoLayout* layout);

    size_t Size() const { return index_.size(); }
    // The layouts kept so far, dropped ones included.
    int64_t Kept() const { return kept_; }

private:
    struct Entry {
        std::string key;
        PangoLayout* layout;
    };
    using Entries = std::list<Entry>;  // most recently used first

    size_t capacity_;
    Entries entries_;
    std::unordered_map<std::string_view, Entries::iterator> index_;  // views of the entries' keys
    int64_t kept_ = 0;
};

}  // namespace tarnik::render
