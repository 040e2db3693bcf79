#pragma once

#include "Corvane/model/ModelServices.h"
#include "Corvane/model/WorkerHost.h"
#include "CorvaneKit/image/ConversionResult.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"

#include <cstdint>
#include <memory>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace corvane {

class AppModel;
class FolderAccess;

// The image batch: checks, asks for confirmation and folder access, plans
// one job per image on a worker, converts them and keeps each tile's state,
// the progress, the results and the timing in the model.
class ImageConversionBatch {
public:
    ImageConversionBatch(AppModel& model, const ModelServices& services,
                         std::shared_ptr<WorkerHost> workers, FolderAccess& folders);
    ~ImageConversionBatch();
    ImageConversionBatch(const ImageConversionBatch&) = delete;
    ImageConversionBatch& operator=(const ImageConversionBatch&) = delete;

    void start(bool confirmed);
    void cancel();
    // A batch is being prepared (folder access, planning) or converted.
    bool isRunning() const;

    std::int64_t multiFrameAssetCount() const;
    std::vector<std::string> warnings() const;

private:
    struct PlanningRequest;
    struct ProgressRelay;
    using JobList = std::shared_ptr<const std::vector<ResolvedConversionJob>>;

    QCoro::Task<> prepare();
    QCoro::Task<> planAndBegin(std::shared_ptr<const PlanningRequest> request);
    void begin(JobList jobs);
    QCoro::Task<> run(std::uint64_t batch, JobList jobs, TaskStop stop);
    void applyProgress(std::uint64_t batch);
    void applyResult(const ConversionResult& result);
    void finish();

    AppModel& model_;
    const ModelServices& services_;
    std::shared_ptr<WorkerHost> workers_;
    FolderAccess& folders_;
    TaskStop task_;
    std::uint64_t batch_ = 0;
    // From the request through folder access and planning to the start.
    bool preparing_ = false;
    std::shared_ptr<ProgressRelay> relay_;
};

} // namespace corvane
