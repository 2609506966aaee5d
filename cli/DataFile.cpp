// The data file of `tarnik input` (and of every command that feeds a job): a JSON object the engine
// takes as one data document (TQVEngine::SendDataDocument), as the self-check's sample-data loader
// sends its groups, with two more kinds of send. The file is read a chunk at a time, so neither its
// whole text nor its whole decoded document is ever held beside what the engine builds from it.
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "core/file.h"
#include "core/json.h"
#include "engine/TQVEngine.h"

namespace tarnik::cli {

int FeedDataFile(TQVEngine& engine, const std::string& path) {
    std::optional<TextFile> file = TextFile::Open(path);
    if (!file) return Failure("cannot read " + path);
    JsonReader reader([&](uint64_t offset, std::span<char> out) { return file->ReadAt(offset, out.data(), out.size()); });
    if (engine.SendDataDocument(reader)) return 0;
    return Failure(reader.ReadFailed() ? "cannot read " + path : path + " holds no JSON object");
}

}  // namespace tarnik::cli
