#pragma once

#include "Corvane/shell/Badges.h"
#include "CorvaneKit/image/CropRegion.h"
#include "CorvaneKit/platform/foundation/Data.h"

#include <QString>
#include <optional>
#include <vector>

namespace corvane {

// Everything one library tile shows, worked out from the model for one
// item. Texts are plain and shown verbatim.
struct TileContent {
    enum class Well { photo, video };

    Well well = Well::photo;
    QString name;     // the file name
    QString fullPath; // its tooltip
    QString detail;   // "1200 × 800 · 2.4 MB" or "1920 × 1080 · H.264"
    ItemStatus status = ItemStatus::ready;
    std::vector<AttributeBadge> badges; // the status badge first
    QString failure;                    // failed items: the message
    QString warning;                    // completed images: the first warning
    QString durationCaption;            // videos: the trimmed length over the well
    QString accessibleText;
    bool selected = false;

    // The thumbnail: bytes, crop and cache key; no bytes gives the
    // placeholder symbol.
    const platform::Data* thumbnailData = nullptr;
    std::optional<CropRegion> crop;
    QString thumbnailKey;

    // The symbol drawn when there is no thumbnail.
    QString placeholderSymbol() const {
        return well == Well::video ? QStringLiteral("video") : QStringLiteral("photo");
    }
};

} // namespace corvane
