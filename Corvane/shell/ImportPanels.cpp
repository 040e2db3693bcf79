/*
 * Builds the options for the two import panels from the standard type table: each gets a title, an
 * "Import" button label and one name filter listing every extension that conforms to its types.
 * The run functions pass those options to the given panel's choose and return its task for the
 * caller to await.
 */
#include "Corvane/shell/ImportPanels.h"

#include "CorvaneKit/platform/uttype/UTType.h"

namespace corvane {

namespace {

// Matroska is listed by its identifier string beside the uttype constants.
constexpr std::string_view matroskaIdentifier = "org.matroska.mkv";

} // namespace

platform::ImportPanelOptions importVideosPanelOptions() {
    using namespace platform;
    // One extension list covers every type conforming to movie, video or Matroska, so the panel
    // shows a single "Videos" filter.
    const QStringList extensions = extensionsConformingTo(
        TypeTable::standard(), {uttype::movie, uttype::video, matroskaIdentifier});
    return {QStringLiteral("Import videos"),
            QStringLiteral("Import"),
            {nameFilter(QStringLiteral("Videos"), extensions)}};
}

platform::ImportPanelOptions importImagesPanelOptions() {
    using namespace platform;
    const QStringList extensions =
        extensionsConformingTo(TypeTable::standard(), {uttype::image, uttype::pdf});
    return {QStringLiteral("Import images"),
            QStringLiteral("Import"),
            {nameFilter(QStringLiteral("Images"), extensions)}};
}

QCoro::Task<std::vector<std::filesystem::path>> runImportVideosPanel(platform::ImportPanel& panel) {
    // The panel is used through a reference inside the returned task, so it must stay alive until
    // that task finishes.
    return panel.choose(importVideosPanelOptions());
}

QCoro::Task<std::vector<std::filesystem::path>> runImportImagesPanel(platform::ImportPanel& panel) {
    return panel.choose(importImagesPanelOptions());
}

} // namespace corvane
