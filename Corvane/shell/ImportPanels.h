#pragma once

#include "Corvane/platform/ImportPanel.h"

#include <filesystem>
#include <vector>

// The two import panels: one for videos, one for images. They return the
// chosen files and nothing else; the caller hands them to the model's
// import. GUI thread only; window-modal and awaited.
namespace corvane {

// "Import videos": movies, videos and Matroska files.
platform::ImportPanelOptions importVideosPanelOptions();
// "Import images": images and PDF documents.
platform::ImportPanelOptions importImagesPanelOptions();

// Yield the chosen files in the panel's order, or none when cancelled.
QCoro::Task<std::vector<std::filesystem::path>> runImportVideosPanel(platform::ImportPanel& panel);
QCoro::Task<std::vector<std::filesystem::path>> runImportImagesPanel(platform::ImportPanel& panel);

} // namespace corvane
