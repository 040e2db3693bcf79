#pragma once

#include "Corvane/model/ModelServices.h"
#include "Corvane/model/WorkerHost.h"
#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/image/ConversionSettings.h"

#include <QFuture>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace corvane {

class AppModel;

// The live preview of the selected image: after a 0.3 s pause, the image is
// converted with the current settings and crop into the private preview
// folder, and the model's previewState follows the run. A newer refresh
// supersedes the running one; its file is deleted when the next refresh
// starts, and the folder when the model goes.
class LivePreview {
public:
    LivePreview(AppModel& model, const ModelServices& services,
                std::shared_ptr<WorkerHost> workers);

    void refresh();
    void stop();
    // Deletes the file behind the last ready preview, on a worker.
    void discardPrevious();
    // Deletes the preview folder and everything in it, on a worker; a
    // render waits for that before it writes into the folder.
    void removeFolder();

private:
    using Path = std::filesystem::path;
    struct Pending {
        std::uint64_t run = 0;
        ConversionSettings settings;
        ImportedAsset image;
        TaskStop stop;
    };

    void startPending();
    QCoro::Task<> render(Pending pending);
    void removeLater(Path item);

    AppModel& model_;
    const ModelServices& services_;
    std::shared_ptr<WorkerHost> workers_;
    std::function<void(const Path&)> remove_;
    QFuture<Outcome<std::monostate>> wipe_;
    TaskStop task_;
    std::optional<Path> previousFile_;
    std::uint64_t run_ = 0;
    // The run waiting for the pause after the latest refresh.
    std::optional<Pending> pending_;
    QTimer pause_;
};

} // namespace corvane
