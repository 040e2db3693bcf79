#pragma once

#include <stdexcept>

namespace corvane::platform {

// A failure of one of the platform stand-ins (media engine, file access) that
// carries no explanation of its own. The messages are fixed; what() is the
// text shown to the user.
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

private:
    Code code_;
};

} // namespace corvane::platform
