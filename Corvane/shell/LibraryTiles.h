#pragma once

#include "Corvane/model/LibraryItemState.h"
#include "Corvane/shell/TileContent.h"
#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"

namespace corvane {

class AppModel;

ItemStatus statusOf(const LibraryItemState& state);

// What an image tile shows: the name, the size after its crop and the file
// size, the status, "Cropped" and frame-count badges, the failure or the
// first warning.
TileContent imageTileContent(const AppModel& model, const ImportedAsset& asset);

// What a video tile shows: the name, the size and codec, the trimmed length
// over the well, the status ("Exporting" while its export runs) and
// "Trimmed" badges and the failure.
TileContent videoTileContent(const AppModel& model, const ImportedVideoAsset& video);

} // namespace corvane
