#include "CorvaneKit/video/VideoExportJob.h"

namespace corvane {

VideoExportJob::VideoExportJob(std::optional<platform::Uuid> id, ImportedVideoAsset asset,
                               std::filesystem::path destinationURL, VideoTrimRange trimRange,
                               const VideoExportSettings& settings)
    : id_(id.value_or(asset.id)), asset_(std::move(asset)),
      destinationURL_(std::move(destinationURL)), trimRange_(trimRange),
      settings_(settings.normalized()) {}

} // namespace corvane
