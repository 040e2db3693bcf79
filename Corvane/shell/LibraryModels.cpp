#include "Corvane/shell/LibraryModels.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/shell/LibraryTiles.h"

#include <QHash>

namespace corvane {

namespace {

// A hash of what changes a tile's height: the state's kind and message.
std::size_t stateSignature(const LibraryItemState& state) {
    std::size_t signature = state.value.index();
    if (const auto* failed = state.get<LibraryItemState::Failed>()) {
        signature ^= qHash(QByteArray::fromStdString(failed->message)) << 3;
    }
    if (const auto* completed = state.get<LibraryItemState::Completed>();
        completed != nullptr && !completed->warnings.empty()) {
        signature ^= qHash(QByteArray::fromStdString(completed->warnings.front())) << 5;
    }
    return signature;
}

} // namespace

ImageLibraryModel::ImageLibraryModel(AppModel& model, QObject* parent)
    : LibraryListModel(parent), model_(model) {
    connect(&model_, &AppModel::assetsChanged, this, &ImageLibraryModel::syncRows);
    connect(&model_, &AppModel::itemStatesChanged, this, &ImageLibraryModel::contentChanged);
    connect(&model_, &AppModel::cropRegionsChanged, this, &ImageLibraryModel::contentChanged);
    connect(&model_, &AppModel::selectedIDsChanged, this, [this] {
        Q_EMIT selectionChanged();
        if (rowCount() > 0) {
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        }
    });
    syncRows();
}

std::vector<platform::Uuid> ImageLibraryModel::currentIDs() const {
    std::vector<platform::Uuid> ids;
    ids.reserve(model_.assets().size());
    for (const ImportedAsset& asset : model_.assets()) {
        ids.push_back(asset.id);
    }
    return ids;
}

TileContent ImageLibraryModel::content(int row) const {
    return imageTileContent(model_, model_.assets().at(static_cast<std::size_t>(row)));
}

bool ImageLibraryModel::isSelectedRow(int row) const {
    return model_.selectedIDs().contains(idAt(row));
}

std::size_t ImageLibraryModel::sizeSignature(int row) const {
    const ImportedAsset& asset = model_.assets().at(static_cast<std::size_t>(row));
    const auto state = model_.itemStates().find(asset.id);
    std::size_t signature =
        state == model_.itemStates().end() ? 0 : stateSignature(state->second) + 1;
    signature = signature * 4 + (model_.cropRegions().contains(asset.id) ? 1 : 0) +
                (asset.descriptor.frameCount >= 2 ? 2 : 0);
    return signature;
}

VideoLibraryModel::VideoLibraryModel(AppModel& model, QObject* parent)
    : LibraryListModel(parent), model_(model) {
    connect(&model_, &AppModel::videoAssetsChanged, this, &VideoLibraryModel::syncRows);
    connect(&model_, &AppModel::videoItemStatesChanged, this, &VideoLibraryModel::contentChanged);
    connect(&model_, &AppModel::exportingVideoIDChanged, this, &VideoLibraryModel::contentChanged);
    connect(&model_, &AppModel::videoTrimRangesChanged, this, &VideoLibraryModel::contentChanged);
    connect(&model_, &AppModel::selectedVideoIDsChanged, this, [this] {
        Q_EMIT selectionChanged();
        if (rowCount() > 0) {
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        }
    });
    syncRows();
}

std::vector<platform::Uuid> VideoLibraryModel::currentIDs() const {
    std::vector<platform::Uuid> ids;
    ids.reserve(model_.videoAssets().size());
    for (const ImportedVideoAsset& video : model_.videoAssets()) {
        ids.push_back(video.id);
    }
    return ids;
}

TileContent VideoLibraryModel::content(int row) const {
    return videoTileContent(model_, model_.videoAssets().at(static_cast<std::size_t>(row)));
}

bool VideoLibraryModel::isSelectedRow(int row) const {
    return model_.selectedVideoIDs().contains(idAt(row));
}

std::size_t VideoLibraryModel::sizeSignature(int row) const {
    // Video badges never stack, so only the failure changes the height.
    return stateSignature(model_.videoItemState(idAt(row)));
}

} // namespace corvane
