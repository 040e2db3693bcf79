#pragma once

#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/core/OutputNaming.h"
#include "CorvaneKit/image/ConversionSettings.h"
#include "CorvaneKit/image/ImageFormat.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::OutputPlanner {

// Plans one image conversion: creates the destination folder and picks a
// free name. Throws CorvaneError (sandboxAccessRequired,
// cannotCreateOutputDirectory) or ExportFilenameError.
ResolvedConversionJob plan(const ImportedAsset& asset, const ImageFormat& format,
                           const ConversionSettings& settings,
                           const std::optional<std::filesystem::path>& customFolder,
                           const ReservedPaths& reserved,
                           const std::optional<std::string>& customName);

// The hidden file beside the destination that the encoder writes first:
// ".corvane-" + the job's id + "." + the destination's extension.
std::filesystem::path temporaryURL(const ResolvedConversionJob& job);

// Moves the finished temporary file to the first free name for the job
// and returns where it now lies. Throws CorvaneError::cannotCommit with
// the chosen name; the temporary file then stays where it was.
std::filesystem::path commit(const std::filesystem::path& temporary,
                             const ResolvedConversionJob& job);

} // namespace corvane::OutputPlanner
