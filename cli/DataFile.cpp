// The data file of `tarnik input` (and of every command that feeds a job): a JSON object the engine
// takes as one data document (TQVEngine::SendDataDocument), as the self-check's sample-data loader
// sends its groups, with two more kinds of send.
#include <optional>
#include <string>
#include <utility>

#include "cli/Commands.h"
#include "core/file.h"
#include "core/json.h"
#include "engine/TQVEngine.h"

namespace tarnik::cli {

int FeedDataFile(TQVEngine& engine, const std::string& path) {
    std::optional<std::string> text = TryReadFile(path);
    if (!text) return Failure("cannot read " + path);
    Value data = JsonDecode(*text);
    text.reset();  // the file's bytes are not held beside what the engine builds from them
    if (!data.IsHash()) return Failure(path + " holds no JSON object");
    engine.SendDataDocument(std::move(data));
    return 0;
}

}  // namespace tarnik::cli
