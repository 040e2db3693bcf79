#pragma once

#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/core/OutputRule.h"
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane {

// A user-given output name that cannot be used as a file name. It has one
// case, and its message is what() and what the application shows.
class ExportFilenameError : public std::runtime_error {
public:
    enum class Case { invalidName };

    static ExportFilenameError invalidName() { return ExportFilenameError(Case::invalidName); }

    Case errorCase() const noexcept { return case_; }
    std::string message() const { return what(); }

private:
    explicit ExportFilenameError(Case errorCase);

    Case case_;
};

// Decides where converted images and exported videos go, and moves finished
// temporary files into place without ever replacing an existing file or a
// source. It holds no state: every operation depends only on its arguments and
// on the file system, and may run on any thread. The image side
// (image/OutputPlanner.h) and the video side (video/VideoOutputPlanner.h) add
// their own planning and commit functions to this namespace.
namespace OutputPlanner {
// Standardized paths already promised to other outputs of the same batch.
using ReservedPaths = std::unordered_set<std::string>;

// Deletes a file or folder; every error is ignored.
void discard(const std::filesystem::path& url) noexcept;

// Trims a user-given name; nothing when no name is left. Throws
// ExportFilenameError for names that cannot be one file in the folder.
std::optional<std::string> validateExportName(const std::optional<std::string>& name);

// Deletes hidden temporary files of interrupted runs that are at least
// `minimumAgeSeconds` old, directly inside the given folders. A file the
// user chose (`kept`: the library's sources) is never deleted, whatever its
// name: it is told by the file it is (links followed), not by its path. Never
// fails.
void removeStaleTemporaries(const std::set<std::filesystem::path>& folders,
                            std::chrono::system_clock::time_point now, double minimumAgeSeconds,
                            const std::vector<std::filesystem::path>& kept = {}) noexcept;
} // namespace OutputPlanner

// Deletes a file or folder and drops any error; used for temporary and
// partial outputs.
void removeItemIgnoringErrors(const std::filesystem::path& url) noexcept;

// Deletes the file (or link) at `url` and drops any error; a folder, or
// anything else that is not a file, is left alone. For names a writer of ours
// created, where whatever else stands there now belongs to somebody else.
void removeFileIgnoringErrors(const std::filesystem::path& url) noexcept;

// The pieces the image and the video planner share.
namespace outputnaming {

// The prefix of the hidden temporary files the encoders write first.
inline constexpr std::string_view temporaryPrefix = ".corvane-";

// Names an output may not take: the source, names promised to other outputs
// and anything already on disk (a dangling symbolic link included).
struct TakenNames {
    const OutputPlanner::ReservedPaths& reserved;
    std::filesystem::path source;

    bool contains(const std::filesystem::path& standardized) const;
};

// Picks the first free name for a standardized candidate.
using ChooseName = std::filesystem::path (*)(const std::filesystem::path& candidate,
                                             const TakenNames& taken);

// A default name taken from a source's stem, with the leading dot of the
// temporaries' prefix dropped: a finished output named like a temporary
// would be swept away as a leftover.
std::string defaultBaseName(const std::filesystem::path& sourceURL);

// "name.extension", or the name alone for an empty extension.
std::string withExtension(std::string name, const std::string& extension);

// The folder an output goes to under the rule. Throws
// CorvaneError::sandboxAccessRequired when a custom folder is asked for but
// not given.
std::filesystem::path destinationFolder(const OutputRule& rule,
                                        const std::optional<std::filesystem::path>& customFolder,
                                        const std::filesystem::path& sourceURL,
                                        ImportKind importKind, const std::string& relativePath);

// Throws CorvaneError::cannotCreateOutputDirectory.
void createFolder(const std::filesystem::path& folder);

// Joins the folder and a one-component name; throws ExportFilenameError for a
// name that would land anywhere but directly inside the folder.
std::filesystem::path candidateIn(const std::filesystem::path& folder, const std::string& baseName,
                                  const std::string& extension);

// ".corvane-" + the id + the destination's extension, beside the destination.
std::filesystem::path temporaryBeside(const std::filesystem::path& destination,
                                      const platform::Uuid& id);

// Moves the temporary file to the first free name; throws
// CorvaneError::cannotCommit with the last name tried.
std::filesystem::path commit(const std::filesystem::path& temporary,
                             const std::filesystem::path& destination,
                             const std::filesystem::path& sourceURL, ChooseName chooseName);

} // namespace outputnaming
} // namespace corvane
