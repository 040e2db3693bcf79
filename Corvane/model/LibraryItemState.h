#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

// The state of one library item. Deliberately without equality: a store of
// a state map is announced every time, whatever it holds.
struct LibraryItemState {
    // Converted or exported: the final output file and its warnings.
    struct Completed {
        std::filesystem::path outputURL;
        std::vector<std::string> warnings;
    };
    // Failed, with the message shown for it.
    struct Failed {
        std::string message;
    };
    // Imported and waiting; also the state of an item without an entry.
    struct Ready {};
    // Part of the running batch, not finished yet.
    struct Queued {};
    // The batch was cancelled before the item finished.
    struct Cancelled {};

    using Value = std::variant<Completed, Failed, Ready, Queued, Cancelled>;
    Value value = Ready{};

    static LibraryItemState completed(std::filesystem::path outputURL,
                                      std::vector<std::string> warnings) {
        return {Completed{std::move(outputURL), std::move(warnings)}};
    }
    static LibraryItemState failed(std::string message) { return {Failed{std::move(message)}}; }
    static LibraryItemState ready() { return {Ready{}}; }
    static LibraryItemState queued() { return {Queued{}}; }
    static LibraryItemState cancelled() { return {Cancelled{}}; }

    template <class Case> bool is() const noexcept { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* get() const noexcept { return std::get_if<Case>(&value); }
};

} // namespace corvane
