/*
 * Turns the export engine's raw failure texts into a short message, an optional suggestion and the
 * raw text kept as detail. The rules are built once into a static list. friendlyErrorMessage walks
 * that list in order, and the first rule whose prefix begins the raw text supplies the message and
 * the suggestion, given the file name and the output container's name.
 */
#include "Corvane/inspector/FriendlyError.h"

#include <vector>

namespace corvane {
namespace {

using Names = const std::string&;

// Matroska holds more kinds of track than any other container offered, so
// advice to switch to it is kept for the others; someone already writing
// MKV is told what else helps.
bool isMatroska(Names container) {
    // The match is exact and case-sensitive, so any other name, "mkv" included, counts as not
    // Matroska.
    return container == "MKV";
}

std::vector<FriendlyErrorRule> makeRules() {
    return {
        {"Could not copy source tracks into the selected container",
         [](Names file, Names container) { return file + " couldn’t be exported to " + container; },
         [](Names container) {
             // What Matroska refuses (a turned picture, QuickTime-only
             // tracks) the QuickTime family keeps.
             const std::string other = isMatroska(container) ? "MP4 or MOV" : "MKV";
             // With container "MP4" this reads "One of its tracks can’t be copied into MP4. Choose
             // MKV, or deselect…"; with "MKV" it offers "MP4 or MOV" instead.
             return "One of its tracks can’t be copied into " + container + ". Choose " + other +
                    ", or deselect the track in Metadata & tracks.";
         }},
        {"Could not preserve all selected tracks and metadata. Choose MKV or deselect "
         "incompatible tracks in Metadata & tracks",
         [](Names, Names container) { return "Some tracks or tags can’t be kept in " + container; },
         [](Names container) {
             return std::string(isMatroska(container) ? "Deselect" : "Choose MKV, or deselect") +
                    " the incompatible tracks in Metadata & tracks.";
         }},
        {"Could not prepare subtitle tracks",
         [](Names file, Names) { return "The subtitles in " + file + " couldn’t be prepared"; },
         [](Names container) {
             return std::string(isMatroska(container) ? "Turn off" : "Choose MKV, or turn off") +
                    " Keep subtitles in Metadata & tracks.";
         }},
        {"Could not write video and subtitle tracks",
         [](Names file, Names) { return file + " couldn’t be written"; }, nullptr},
        {"Could not decode media", [](Names file, Names) { return file + " couldn’t be decoded"; },
         nullptr},
        {"Could not seek in video",
         [](Names file, Names) { return "PlumoxEdit couldn’t move to the trim start in " + file; },
         nullptr},
        {"Could not read tracks",
         [](Names file, Names) { return "The tracks in " + file + " couldn’t be read"; }, nullptr},
        {"Could not read metadata",
         [](Names file, Names) { return "The metadata in " + file + " couldn’t be read"; },
         nullptr},
        {"Could not open", [](Names file, Names) { return file + " couldn’t be opened"; }, nullptr},
    };
}

} // namespace

std::span<const FriendlyErrorRule> friendlyErrorRules() {
    // As a function-local static it is built on the first call, and the returned span views it for
    // the rest of the process.
    static const std::vector<FriendlyErrorRule> rules = makeRules();
    return rules;
}

FriendlyError friendlyErrorMessage(const std::string& raw, const std::string& fileName,
                                   const std::string& containerName) {
    // Only texts shaped as a step, then ": " and a cause, are reworded. A text without that
    // separator is shown as it stands, even when it starts with a rule's prefix.
    if (raw.find(": ") == std::string::npos) {
        return {raw, std::nullopt, std::nullopt};
    }
    for (const FriendlyErrorRule& rule : friendlyErrorRules()) {
        // Example: "Could not decode media: invalid data" for file "a.mov" gives the message
        // "a.mov couldn’t be decoded", no suggestion, and the whole raw text as detail. A shorter
        // prefix listed ahead of a longer one with the same start would take the longer one's
        // texts.
        if (raw.starts_with(rule.prefix)) {
            std::optional<std::string> suggestion;
            if (rule.suggestion) {
                suggestion = rule.suggestion(containerName);
            }
            return {rule.message(fileName, containerName), std::move(suggestion), raw};
        }
    }
    // No rule's prefix matched, so the raw text stands without detail.
    return {raw, std::nullopt, std::nullopt};
}

} // namespace corvane
