#pragma once

#include <stdexcept>
#include <string>

namespace corvane::platform {

// The media and file stand-ins' own failures, where a system framework would
// report a generic error of its own without saying more.
class PlatformError : public std::runtime_error {
public:
    enum class Code {
        fileReadUnknown,     // "The file couldn’t be opened."
        fileWriteUnknown,    // "The file couldn’t be saved."
        fileReadCorruptFile, // "The file couldn’t be opened because it isn’t in the correct
                             // format."
        coderReadCorrupt, // "The data couldn’t be read because it isn’t in the correct format."
    };

    explicit PlatformError(Code code);

    Code code() const noexcept { return code_; }
    std::string message() const { return what(); }

private:
    Code code_;
};

} // namespace corvane::platform
