#pragma once

#include "CorvaneKit/image/ConversionSettings.h"
#include "CorvaneKit/image/ImageFormat.h"
#include "CorvaneKit/image/ImportedAsset.h"
#include "CorvaneKit/image/OutputRule.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoExportSettings.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>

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
// on the file system, and may run on any thread.
struct OutputPlanner {
    // Standardized paths already promised to other outputs of the same batch.
    using ReservedPaths = std::unordered_set<std::string>;

    // Plans one image conversion: creates the destination folder and picks a
    // free name. Throws CorvaneError (sandboxAccessRequired,
    // cannotCreateOutputDirectory) or ExportFilenameError.
    static ResolvedConversionJob plan(const ImportedAsset& asset, const ImageFormat& format,
                                      const ConversionSettings& settings,
                                      const std::optional<std::filesystem::path>& customFolder,
                                      const ReservedPaths& reserved,
                                      const std::optional<std::string>& customName);

    // Plans one video export, naming it after the source with tags for the
    // trim and the mode unless a custom name is given. Throws as `plan`.
    static VideoExportJob planVideo(const ImportedVideoAsset& asset,
                                    const VideoExportSettings& settings, const OutputRule& rule,
                                    const std::optional<std::filesystem::path>& customFolder,
                                    const ReservedPaths& reserved,
                                    const std::optional<std::string>& customName,
                                    double trimStartSeconds, double trimEndSeconds);

    // The hidden file beside the destination that the encoder writes first:
    // ".corvane-" + the job's id + "." + the destination's extension.
    static std::filesystem::path temporaryURL(const ResolvedConversionJob& job);
    static std::filesystem::path temporaryURL(const VideoExportJob& job);

    // Moves the finished temporary file to the first free name for the job
    // and returns where it now lies. Throws CorvaneError::cannotCommit with
    // the chosen name; the temporary file then stays where it was.
    static std::filesystem::path commit(const std::filesystem::path& temporary,
                                        const ResolvedConversionJob& job);
    static std::filesystem::path commitVideo(const std::filesystem::path& temporary,
                                             const VideoExportJob& job);

    // Deletes a file or folder; every error is ignored.
    static void discard(const std::filesystem::path& url) noexcept;

    // Trims a user-given name; nothing when no name is left. Throws
    // ExportFilenameError for names that cannot be one file in the folder.
    static std::optional<std::string> validateExportName(const std::optional<std::string>& name);

    // Deletes hidden temporary files of interrupted runs that are at least
    // `minimumAgeSeconds` old, directly inside the given folders. Never fails.
    static void removeStaleTemporaries(const std::set<std::filesystem::path>& folders,
                                       std::chrono::system_clock::time_point now,
                                       double minimumAgeSeconds) noexcept;
};

// Deletes a file or folder and drops any error; used for temporary and
// partial outputs.
void removeItemIgnoringErrors(const std::filesystem::path& url) noexcept;

} // namespace corvane
