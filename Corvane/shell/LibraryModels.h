#pragma once

#include "Corvane/shell/LibraryListModel.h"

namespace corvane {

class AppModel;

// The image library of the application model as grid rows.
class ImageLibraryModel final : public LibraryListModel {
    Q_OBJECT
public:
    explicit ImageLibraryModel(AppModel& model, QObject* parent = nullptr);

    TileContent content(int row) const override;
    bool isSelectedRow(int row) const override;

protected:
    std::vector<platform::Uuid> currentIDs() const override;
    std::size_t sizeSignature(int row) const override;

private:
    AppModel& model_;
};

// The video library of the application model as grid rows.
class VideoLibraryModel final : public LibraryListModel {
    Q_OBJECT
public:
    explicit VideoLibraryModel(AppModel& model, QObject* parent = nullptr);

    TileContent content(int row) const override;
    bool isSelectedRow(int row) const override;

protected:
    std::vector<platform::Uuid> currentIDs() const override;
    std::size_t sizeSignature(int row) const override;

private:
    AppModel& model_;
};

} // namespace corvane
