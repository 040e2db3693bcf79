#include "Corvane/shell/LibraryTiles.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/ui/TextFormatting.h"
#include "Corvane/shell/ThumbnailLoader.h"

#include <cmath>

namespace corvane {

namespace {

QString sizeText(PixelSize size) {
    return QStringLiteral("%1 × %2").arg(size.width).arg(size.height);
}

} // namespace

ItemStatus statusOf(const LibraryItemState& state) {
    if (state.is<LibraryItemState::Completed>()) {
        return ItemStatus::completed;
    }
    if (state.is<LibraryItemState::Failed>()) {
        return ItemStatus::failed;
    }
    if (state.is<LibraryItemState::Queued>()) {
        return ItemStatus::queued;
    }
    if (state.is<LibraryItemState::Cancelled>()) {
        return ItemStatus::cancelled;
    }
    return ItemStatus::ready;
}

TileContent imageTileContent(const AppModel& model, const ImportedAsset& asset) {
    TileContent tile;
    tile.well = TileContent::Well::photo;
    tile.name = displayName(asset.sourceURL);
    tile.fullPath = displayPath(asset.sourceURL);

    const auto cropEntry = model.cropRegions().find(asset.id);
    const bool hasCrop = cropEntry != model.cropRegions().end();
    const PixelSize shown = hasCrop ? cropEntry->second.croppedPixelSize(asset.descriptor.pixelSize)
                                    : asset.descriptor.pixelSize;
    tile.detail =
        sizeText(shown) + QStringLiteral(" · ") + formatByteCount(asset.descriptor.fileSize);

    const auto stateEntry = model.itemStates().find(asset.id);
    const LibraryItemState state =
        stateEntry != model.itemStates().end() ? stateEntry->second : LibraryItemState::ready();
    tile.status = statusOf(state);
    tile.badges.push_back(statusBadge(tile.status));
    if (hasCrop) {
        tile.badges.push_back({QStringLiteral("Cropped"), QStringLiteral("crop"),
                               tokens::colorTextPrimary, tokens::colorNeutralFill});
    }
    if (asset.descriptor.frameCount >= 2) {
        tile.badges.push_back({QStringLiteral("%1 frames").arg(asset.descriptor.frameCount),
                               QStringLiteral("square.stack.3d.up"), tokens::colorWarning,
                               tokens::colorWarningBackground});
    }
    if (const auto* failed = state.get<LibraryItemState::Failed>()) {
        tile.failure = QString::fromStdString(failed->message);
    }
    if (const auto* completed = state.get<LibraryItemState::Completed>();
        completed != nullptr && !completed->warnings.empty()) {
        tile.warning = QString::fromStdString(completed->warnings.front());
    }

    // One substitution pass: a name holding "%2" must stay as it is.
    tile.accessibleText = QStringLiteral("%1, %2 by %3 pixels, %4")
                              .arg(tile.name, QString::number(shown.width),
                                   QString::number(shown.height), statusWord(tile.status));
    tile.selected = model.selectedIDs().contains(asset.id);
    if (asset.thumbnailData) {
        tile.thumbnailData = &asset.thumbnailData->bytes();
    }
    if (hasCrop) {
        tile.crop = cropEntry->second;
    }
    tile.thumbnailKey = thumbnailCacheKey(asset.id, tile.crop);
    return tile;
}

TileContent videoTileContent(const AppModel& model, const ImportedVideoAsset& video) {
    TileContent tile;
    tile.well = TileContent::Well::video;
    tile.name = displayName(video.sourceURL);
    tile.fullPath = displayPath(video.sourceURL);
    tile.detail = sizeText(video.descriptor.pixelSize()) + QStringLiteral(" · ") +
                  QString::fromStdString(video.descriptor.codecName());

    const VideoTrimRange range = model.trimRange(video);
    const double length = range.endSeconds - range.startSeconds;
    tile.durationCaption = formatDuration(std::isnan(length) || length < 0 ? 0 : length);

    const LibraryItemState state = model.videoItemState(video.id);
    tile.status = statusOf(state);
    if (tile.status == ItemStatus::queued && model.exportingVideoID() == video.id) {
        tile.status = ItemStatus::exporting;
    }
    tile.badges.push_back(statusBadge(tile.status));
    const bool wholeVideo =
        range.startSeconds <= 0.001 &&
        std::abs(range.endSeconds - video.descriptor.durationSeconds()) <= 0.001;
    if (!wholeVideo) {
        tile.badges.push_back({QStringLiteral("Trimmed"), QStringLiteral("scissors"),
                               tokens::colorTextPrimary, tokens::colorNeutralFill});
    }
    if (const auto* failed = state.get<LibraryItemState::Failed>()) {
        tile.failure = QString::fromStdString(failed->message);
    }

    tile.accessibleText =
        QStringLiteral("%1, %2, %3").arg(tile.name, tile.durationCaption, statusWord(tile.status));
    tile.selected = model.selectedVideoIDs().contains(video.id);
    if (video.thumbnailData) {
        tile.thumbnailData = &video.thumbnailData->bytes();
    }
    tile.thumbnailKey = thumbnailCacheKey(video.id, std::nullopt);
    return tile;
}

} // namespace corvane
