// The memory of data intake: what each field name and group name sent by the host became on intake
// (converted to UTF-8 under Windows-1252 input, accented vowels folded, trimmed and upper-cased
// for the variable key), so a batch that repeats the same names converts each of them once.
//
// The memory holds for one input encoding; Prepare, called before each send, forgets everything
// when the encoding changed or the memory grew past kMaxNames (a host that sends ever new names
// keeps it bounded). Entries stay put between two Prepare calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/value.h"
#include "engine/formula/Reader.h"

namespace tarnik::qvengine {

// A field name after intake.
struct IntakeName {
    Value nombre;       // the name as kept in field descriptions and changes
    std::string campo;  // trimmed and upper-cased: the field part of the variable key; "" when blank
    bool renamed = false;  // nombre differs from the name as sent
};

class IntakeNames {
public:
    static constexpr size_t kMaxNames = 65536;

    void Prepare(std::string_view encoding) {
        if (encoding == encoding_ && byName_.size() <= kMaxNames) return;
        byName_.clear();
        lastGroupSent_.clear();
        lastGroup_.clear();
        encoding_ = encoding;
    }
    const IntakeName* Find(std::string_view sent) const {
        auto it = byName_.find(sent);
        return it == byName_.end() ? nullptr : &it->second;
    }
    const IntakeName& Add(std::string_view sent, IntakeName name) {
        return byName_.insert_or_assign(std::string(sent), std::move(name)).first->second;
    }
    // The normalised group of the last group name sent, when `sent` is that name.
    const std::string* LastGroup(std::string_view sent) const {
        return !lastGroup_.empty() && sent == lastGroupSent_ ? &lastGroup_ : nullptr;
    }
    void SetLastGroup(std::string_view sent, std::string group) {
        lastGroupSent_ = sent;
        lastGroup_ = std::move(group);
    }

private:
    std::unordered_map<std::string, IntakeName, formula::TextHash, std::equal_to<>> byName_;
    std::string encoding_;
    std::string lastGroupSent_;
    std::string lastGroup_;
};

}  // namespace tarnik::qvengine
