#pragma once

#include "Corvane/model/ModelServices.h"
#include "Corvane/model/WorkerHost.h"
#include "CorvaneKit/video/VideoExportJob.h"

#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace corvane {

class AppModel;
class FolderAccess;

// The video batch: checks, asks for folder access, plans one job per video
// on a worker and exports them one after another, each into a hidden
// temporary file that is then moved to a free name. Each tile's state, the
// progress (with the running export's own share), and the timing live in
// the model.
class VideoExportBatch {
public:
    VideoExportBatch(AppModel& model, const ModelServices& services,
                     std::shared_ptr<WorkerHost> workers, FolderAccess& folders);
    ~VideoExportBatch();
    VideoExportBatch(const VideoExportBatch&) = delete;
    VideoExportBatch& operator=(const VideoExportBatch&) = delete;

    void start();
    void cancel();
    // A batch is being prepared (folder access, planning) or exported.
    bool isRunning() const;
    // Removes the running export's temporary file on a worker if the
    // export's own worker has not removed it yet (quitting: the process may
    // end before that worker does).
    void removeLeftoverTemporary();

private:
    struct PlanningRequest;
    struct JobProgressSlot;
    using JobList = std::shared_ptr<const std::vector<VideoExportJob>>;

    QCoro::Task<> prepare();
    QCoro::Task<> planAndBegin(std::shared_ptr<const PlanningRequest> request);
    void begin(JobList jobs);
    QCoro::Task<> run(JobList jobs, TaskStop stop);
    void pollJobProgress();
    void finish();

    AppModel& model_;
    const ModelServices& services_;
    std::shared_ptr<WorkerHost> workers_;
    FolderAccess& folders_;
    TaskStop task_;
    // From the request through folder access and planning to the start.
    bool preparing_ = false;
    // Where the running export reports its share done, and the timer that
    // reads it (a per-frame hand-over would flood the GUI thread).
    std::shared_ptr<JobProgressSlot> jobSlot_;
    QTimer jobPoll_;
    std::optional<std::filesystem::path> temporary_;
};

} // namespace corvane
