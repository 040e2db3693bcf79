#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace corvane {

// A failed export in plain words: what went wrong, what to try, and the
// engine's own text kept as the detail.
struct FriendlyError {
    std::string message;
    std::optional<std::string> suggestion;
    std::optional<std::string> detail;

    friend bool operator==(const FriendlyError&, const FriendlyError&) = default;
};

// One rewording: engine texts that begin with `prefix` read as `message`
// (given the file name and the container name), with an optional suggestion
// (given the container name).
struct FriendlyErrorRule {
    std::string prefix;
    std::function<std::string(const std::string& fileName, const std::string& containerName)>
        message;
    std::function<std::string(const std::string& containerName)> suggestion; // may be empty
};

// The rewordings, in the order they are tried.
std::span<const FriendlyErrorRule> friendlyErrorRules();

// The engine's step texts begin a message, then ": " and the cause. A raw
// text with ": " whose start is the prefix of a rule (exactly, letter case
// included; the first such rule wins) reads as that rule says, with the raw
// text as the detail; any other text reads as it stands, without detail.
FriendlyError friendlyErrorMessage(const std::string& raw, const std::string& fileName,
                                   const std::string& containerName);

} // namespace corvane
