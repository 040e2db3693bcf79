#pragma once

#include "CorvaneKit/core/OutputNaming.h"
#include "CorvaneKit/core/OutputRule.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoExportSettings.h"

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::OutputPlanner {

// Plans one video export, naming it after the source with tags for the
// trim and the mode unless a custom name is given. Throws CorvaneError
// (sandboxAccessRequired, cannotCreateOutputDirectory) or ExportFilenameError.
VideoExportJob planVideo(const ImportedVideoAsset& asset, const VideoExportSettings& settings,
                         const OutputRule& rule,
                         const std::optional<std::filesystem::path>& customFolder,
                         const ReservedPaths& reserved,
                         const std::optional<std::string>& customName, double trimStartSeconds,
                         double trimEndSeconds);

// The hidden file beside the destination that the encoder writes first:
// ".corvane-" + the job's id + "." + the destination's extension.
std::filesystem::path temporaryURL(const VideoExportJob& job);

// Moves the finished temporary file to the first free name for the job and
// returns where it now lies. Throws CorvaneError::cannotCommit.
std::filesystem::path commitVideo(const std::filesystem::path& temporary,
                                  const VideoExportJob& job);

} // namespace corvane::OutputPlanner
