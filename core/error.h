// The one error type for genuine run-time faults: a missing hash key, an index out of range, a
// division by zero, an operator applied to kinds it does not accept, a method called by a name
// its object does not answer to. It carries the subsystem, a numeric subcode, a description and
// the failed operation, plus the call frames active when it was raised (innermost first).
// It is caught only at the top of an executable, which prints the console error report; every
// other failure travels as a value.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include <version>

namespace tarnik {

// Where a fault was raised or a frame entered: std::source_location where the standard library
// offers it; otherwise (clang before 15 over libstdc++, as the fuzzing build uses) the function
// name and line from the compiler's builtins, which both compilers evaluate at the call site.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* function = __builtin_FUNCTION(),
                                            unsigned line = __builtin_LINE()) noexcept {
        SourceLocation where;
        where.function_ = function;
        where.line_ = line;
        return where;
    }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }

private:
    const char* function_ = "";
    unsigned line_ = 0;
};
#endif

enum class ErrorCode : int {
    MissingKey = 1,
    IndexOutOfRange = 2,
    DivisionByZero = 3,
    ArgumentKinds = 4,
    UnknownMethod = 5,
};

struct CallFrame {
    std::string name;
    int line = 0;
};

class RuntimeError : public std::runtime_error {
public:
    RuntimeError(std::string subsystem, int subcode, std::string description, std::string operation,
                 std::vector<CallFrame> frames);

    const std::string& Subsystem() const noexcept { return subsystem_; }
    int Subcode() const noexcept { return subcode_; }
    const std::string& Description() const noexcept { return description_; }
    const std::string& Operation() const noexcept { return operation_; }
    const std::vector<CallFrame>& Frames() const noexcept { return frames_; }

private:
    std::string subsystem_;
    int subcode_;
    std::string description_;
    std::string operation_;
    std::vector<CallFrame> frames_;
};

// Raises a core fault of the given code. The frames are the raising site followed by the named
// frames active on this thread (see FrameGuard).
[[noreturn]] void RaiseError(ErrorCode code, std::string operation,
                             SourceLocation where = SourceLocation::current());

// Marks a named call frame for the error report for as long as it lives. Executables place one
// in their entry point and in each scenario or command they run.
class FrameGuard {
public:
    explicit FrameGuard(std::string_view name, SourceLocation where = SourceLocation::current());
    ~FrameGuard();
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;
};

}  // namespace tarnik
