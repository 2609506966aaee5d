// The run-time error type and the named-frame stack used by the error report.
#include "core/error.h"

#include <utility>

namespace tarnik {

namespace {

// Named frames on this thread, outermost first: each FrameGuard pushes one and its destructor pops
// it. Being thread_local, one thread's frames never show up in another thread's report.
thread_local std::vector<CallFrame> activeFrames;

struct CodeInfo {
    ErrorCode code;
    const char* description;
};

// The descriptions RaiseError looks up by code; a code missing from this table keeps "Run-time
// error".
constexpr CodeInfo kCodeInfo[] = {
    {ErrorCode::MissingKey, "Missing hash key"},
    {ErrorCode::IndexOutOfRange, "Index out of range"},
    {ErrorCode::DivisionByZero, "Division by zero"},
    {ErrorCode::ArgumentKinds, "Argument error"},
    {ErrorCode::UnknownMethod, "Unknown method"},
};

// The bare function name of a compiler-provided signature ("int ns::f(int)" gives "ns::f").
std::string FunctionName(std::string_view signature) {
    // For example, "int ns::f(int)" is cut at the parenthesis to "int ns::f", and the text after
    // the last space gives "ns::f". With no parenthesis the whole text is kept, and with no space
    // the whole head is kept.
    size_t paren = signature.find('(');
    std::string_view head = signature.substr(0, paren);
    size_t space = head.rfind(' ');
    if (space != std::string_view::npos) head.remove_prefix(space + 1);
    return std::string(head);
}

}  // namespace

// The what() text is the description and the operation joined by ": ".
RuntimeError::RuntimeError(std::string subsystem, int subcode, std::string description,
                           std::string operation, std::vector<CallFrame> frames)
    : std::runtime_error(description + ": " + operation),
      subsystem_(std::move(subsystem)),
      subcode_(subcode),
      description_(std::move(description)),
      operation_(std::move(operation)),
      frames_(std::move(frames)) {}

void RaiseError(ErrorCode code, std::string operation, SourceLocation where) {
    const char* description = "Run-time error";
    for (const CodeInfo& info : kCodeInfo)
        if (info.code == code) description = info.description;
    std::vector<CallFrame> frames;
    // The raising site comes first, then the active frames reversed, so innermost comes first.
    // Guards "main" then "run" give [site, run, main].
    frames.push_back({FunctionName(where.function_name()), static_cast<int>(where.line())});
    frames.insert(frames.end(), activeFrames.rbegin(), activeFrames.rend());
    throw RuntimeError("TARNIK", static_cast<int>(code), description, std::move(operation), std::move(frames));
}

FrameGuard::FrameGuard(std::string_view name, SourceLocation where) {
    activeFrames.push_back({std::string(name), static_cast<int>(where.line())});
}

// This pop pairs with the constructor's push. Guards must end in reverse order of creation, as
// scoped locals do, and copying is deleted so no frame is popped twice.
FrameGuard::~FrameGuard() {
    activeFrames.pop_back();
}

}  // namespace tarnik
