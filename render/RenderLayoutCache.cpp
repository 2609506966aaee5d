// A least-recently-used store of Pango layouts by key.
#include "render/RenderLayoutCache.h"

namespace tarnik::render {

LayoutCache::~LayoutCache() {
    for (Entry& entry : entries_) g_object_unref(entry.layout);
}

PangoLayout* LayoutCache::Find(const std::string& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return static_cast<PangoLayout*>(g_object_ref(found->second->layout));
}

void LayoutCache::Keep(const std::string& key, PangoLayout* layout) {
    if (capacity_ == 0) return;
    if (index_.size() >= capacity_) {
        Entry& last = entries_.back();
        index_.erase(last.key);
        g_object_unref(last.layout);
        entries_.pop_back();
    }
    entries_.push_front(Entry{key, static_cast<PangoLayout*>(g_object_ref(layout))});
    index_.emplace(entries_.front().key, entries_.begin());
    ++kept_;
}

}  // namespace tarnik::render
