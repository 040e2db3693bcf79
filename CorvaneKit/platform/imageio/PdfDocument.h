#pragma once

#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <filesystem>
#include <optional>

namespace corvane::platform {

// Writes `image` as a one-page PDF whose page measures width × height
// points, the image filling it. With a quality the page holds the image as
// JPEG data at that quality (opaque images only); otherwise losslessly.
// Throws ImageOperationError when cairo or the encoder fails.
void writeSinglePagePdf(const std::filesystem::path& path, const PixelImage& image,
                        std::optional<double> quality);

// What a PDF reader reports about a document: its page count and the size
// of page 1 in points.
struct PdfPageInfo {
    int pageCount = 0;
    double width = 0;
    double height = 0;
};

// Absent when the file is not a readable PDF document.
std::optional<PdfPageInfo> readPdfPageInfo(const std::filesystem::path& path);

} // namespace corvane::platform
