#pragma once

// Fakes for the model's services: a scripted conversion backend, an import
// that can be held at a gate, a scripted video exporter, a folder panel with
// canned answers, a clock the test moves, and private stores. Engine fakes
// run on the model's worker threads, so everything they share with the test
// is locked.

#include "Corvane/model/AppModel.h"
#include "Corvane/model/ModelServices.h"
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "tests/support/TempDir.h"

#include <QMetaMethod>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <qcoro/qcorofuture.h>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::modeltest {

using Path = std::filesystem::path;

// A gate that workers wait at until the test opens it (or their stop).
class Gate {
public:
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns false when `stop` ended the wait.
    bool wait(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        const bool opened = changed_.wait(lock, stop, [this] { return open_; });
        --waiting_;
        return opened;
    }
    int waiting() const {
        const std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// Writes a few bytes for every job and logs what it was asked. Scripts:
// fail a source by name, hold conversions at a gate.
class FakeBackend final : public ConversionBackend {
public:
    struct Call {
        Path source;
        Path destination;
        ConversionSettings settings;
        std::optional<CropRegion> crop;
    };

    bool supports(std::string_view) const override { return true; }

    BackendResult convert(const ResolvedConversionJob& job, const Path& destination,
                          std::stop_token stop) const override {
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(
                {job.asset().sourceURL, destination, job.settings(), job.cropRegion()});
        }
        // Like a real encoder, the file exists while the work goes on.
        std::ofstream(destination, std::ios::binary) << "converted";
        const bool held = gate_ && (!heldSource_ || *heldSource_ == job.asset().sourceURL);
        if (held && !gate_->wait(stop)) {
            throw platform::CancellationError();
        }
        platform::checkCancellation(stop);
        if (failing_.count(platform::lastPathComponent(job.asset().sourceURL)) != 0) {
            throw CorvaneError::cannotDecode(job.asset().sourceURL);
        }
        return {destination, {4, 3}, 9, warnings_};
    }

    std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // Holds every conversion, or only that of `source`, at the gate.
    void holdAt(std::shared_ptr<Gate> gate, std::optional<Path> source = std::nullopt) {
        gate_ = std::move(gate);
        heldSource_ = std::move(source);
    }
    void failSource(std::string name) { failing_.insert(std::move(name)); }
    void setWarnings(std::vector<std::string> warnings) { warnings_ = std::move(warnings); }

private:
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
    std::shared_ptr<Gate> gate_;
    std::optional<Path> heldSource_;
    std::set<std::string> failing_;
    std::vector<std::string> warnings_;
};

// Discovery lists each URL as a loose file; inspection makes one asset per
// input whose name does not start with "bad". Both can be held at a gate.
class FakeImport {
public:
    std::shared_ptr<Gate> gate;
    std::atomic<int> finished{0};
    std::atomic<int> frameCount{1};

    std::vector<DiscoveredInput> discover(const std::vector<Path>& urls, std::stop_token stop) {
        if (gate && !gate->wait(stop)) {
            throw platform::CancellationError();
        }
        std::vector<DiscoveredInput> inputs;
        for (const Path& url : urls) {
            inputs.push_back({url, url, ImportKind::looseFile, platform::lastPathComponent(url)});
        }
        return inputs;
    }

    std::vector<ImportedAsset> makeAssets(const std::vector<DiscoveredInput>& inputs,
                                          std::stop_token stop) {
        std::vector<ImportedAsset> assets;
        for (const DiscoveredInput& input : inputs) {
            platform::checkCancellation(stop);
            if (platform::lastPathComponent(input.sourceURL).rfind("bad", 0) == 0) {
                continue;
            }
            ImportedAsset asset;
            asset.id = platform::Uuid::random();
            asset.sourceURL = input.sourceURL;
            asset.importRootURL = input.importRootURL;
            asset.importKind = input.importKind;
            asset.relativePath = input.relativePath;
            asset.descriptor.pixelSize = {4, 3};
            asset.descriptor.frameCount = frameCount.load();
            asset.descriptor.typeIdentifier = "public.png";
            assets.push_back(std::move(asset));
        }
        ++finished;
        return assets;
    }
};

// Exports by writing a few bytes into the output, the way the real exporter
// refuses an output that exists and fails for a source that is gone. It
// reports a quarter done once the file is there. Scripts: hold exports (all,
// or one source's) at a gate, optionally deaf to their stop; fail a source by
// name with a write error; run a hook on the worker when an export is about
// to return.
class FakeExporter {
public:
    struct Call {
        Path source;
        Path output;
        Path destination;
        VideoTrimRange trim;
        VideoExportSettings settings;
    };

    VideoExportResult exportVideo(const VideoExportJob& job, const Path& output,
                                  const ModelServices::ExportProgress& progress,
                                  std::stop_token stop) {
        const Path source = job.asset().sourceURL;
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(
                {source, output, job.destinationURL(), job.trimRange(), job.settings()});
        }
        if (beforeStart_) {
            beforeStart_(job);
        }
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(output, error))) {
            throw CorvaneError::cannotCreateDestination(output);
        }
        if (!std::filesystem::exists(source)) {
            throw CorvaneError::cannotCreateSource(source);
        }
        if (!(std::ofstream(output, std::ios::binary) << "exported")) {
            throw CorvaneError::cannotCreateDestination(output);
        }
        auto written = std::make_shared<const platform::HeldFile>(platform::HeldFile::at(output));
        // Like the real exporter: what it made goes when it fails.
        try {
            VideoExportResult result = finishExport(job, output, progress, stop);
            result.outputFile = std::move(written);
            return result;
        } catch (...) {
            std::filesystem::remove(output, error);
            throw;
        }
    }

    VideoExportResult finishExport(const VideoExportJob& job, const Path& output,
                                   const ModelServices::ExportProgress& progress,
                                   const std::stop_token& stop) {
        const Path source = job.asset().sourceURL;
        progress(0.25);
        if (failing_.count(platform::lastPathComponent(source)) != 0) {
            throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
        }
        const bool held = gate_ && (!heldSource_ || *heldSource_ == source);
        if (held && !gate_->wait(deaf_ ? std::stop_token() : stop)) {
            throw platform::CancellationError();
        }
        if (!deaf_) {
            platform::checkCancellation(stop);
        }
        progress(1);
        if (beforeReturn_) {
            beforeReturn_(job);
        }
        return {output, 1, 8, {16, 16}, "H.264"};
    }

    std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // Holds every export, or only that of `source`, at the gate. A deaf
    // export waits for the gate whatever its stop says, and then succeeds.
    void holdAt(std::shared_ptr<Gate> gate, std::optional<Path> source = std::nullopt,
                bool deaf = false) {
        gate_ = std::move(gate);
        heldSource_ = std::move(source);
        deaf_ = deaf;
    }
    void failSource(std::string name) { failing_.insert(std::move(name)); }
    void beforeReturn(std::function<void(const VideoExportJob&)> hook) {
        beforeReturn_ = std::move(hook);
    }
    // Runs as an export begins, before it looks at its output's name.
    void beforeStart(std::function<void(const VideoExportJob&)> hook) {
        beforeStart_ = std::move(hook);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::shared_ptr<Gate> gate_;
    std::optional<Path> heldSource_;
    bool deaf_ = false;
    std::set<std::string> failing_;
    std::function<void(const VideoExportJob&)> beforeReturn_;
    std::function<void(const VideoExportJob&)> beforeStart_;
};

// Answers folder requests from a queue (nothing when empty) and logs them.
// While `hold` is set and unfinished, answers wait for it, as a panel that
// is up waits for the user.
class FakeFolderPanel final : public platform::FolderPanel {
public:
    struct Request {
        QString title;
        QString prompt;
        std::optional<Path> directory;
    };
    std::deque<std::optional<Path>> answers;
    std::vector<Request> requests;
    std::shared_ptr<QPromise<void>> hold;

    QCoro::Task<std::optional<Path>> choose(QString title, QString prompt,
                                            std::optional<Path> directory) override {
        requests.push_back({title, prompt, directory});
        if (hold) {
            const QFuture<void> answered = hold->future();
            co_await answered;
        }
        if (answers.empty()) {
            co_return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        co_return answer;
    }

    // Holds answers until release().
    void holdAnswers() {
        hold = std::make_shared<QPromise<void>>();
        hold->start();
    }
    void release() {
        hold->finish();
        hold.reset();
    }
};

// Removes files as the model asks and notes each removal and the thread it
// ran on.
class RecordingRemover {
public:
    struct Removal {
        Path item;
        std::thread::id thread;
    };

    void remove(const Path& item) {
        removeItemIgnoringErrors(item);
        const std::lock_guard lock(mutex_);
        removals_.push_back({item, std::this_thread::get_id()});
    }
    std::vector<Removal> removals() const {
        const std::lock_guard lock(mutex_);
        return removals_;
    }
    bool removed(const Path& item) const {
        const auto all = removals();
        return std::any_of(all.begin(), all.end(),
                           [&](const Removal& removal) { return removal.item == item; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<Removal> removals_;
};

// One test's world: private stores, a preview folder, fakes, and services
// wired to them.
struct ModelWorld {
    testsupport::TempDir dir;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    std::shared_ptr<FakeBackend> previewBackend = std::make_shared<FakeBackend>();
    std::shared_ptr<FakeImport> import = std::make_shared<FakeImport>();
    std::shared_ptr<FakeExporter> exporter = std::make_shared<FakeExporter>();
    std::shared_ptr<FakeFolderPanel> panel = std::make_shared<FakeFolderPanel>();
    std::shared_ptr<RecordingRemover> remover = std::make_shared<RecordingRemover>();
    // Folders the process may not write (every other one it may).
    std::shared_ptr<std::set<std::string>> unwritable = std::make_shared<std::set<std::string>>();
    std::shared_ptr<std::atomic<std::int64_t>> clockSeconds =
        std::make_shared<std::atomic<std::int64_t>>(1000);
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<platform::UserDefaults> permissionDefaults;

    ModelWorld() {
        defaults = std::make_shared<platform::UserDefaults>(dir / "settings.conf");
        permissionDefaults = std::make_shared<platform::UserDefaults>(dir / "grants.conf");
        std::filesystem::create_directories(dir / "media");
    }

    Path previewFolder() const { return dir / "previews"; }
    Path media(const std::string& name) const { return dir.path() / "media" / name; }

    // A file that exists, for the steps that look at the disk.
    Path touch(const std::string& name) const {
        const Path path = media(name);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }

    // The real engines behind this world's settings, panel and folders; the
    // standard settings file is pointed here too, never at the user's own.
    ModelServices productionServices() const {
        platform::UserDefaults::setStandardFile(dir / "standard.conf");
        ModelServices services = ModelServices::production(defaults);
        services.permissionDefaults = permissionDefaults;
        services.folderPanel = panel;
        services.previewFolder = previewFolder();
        services.now = this->services().now;
        return services;
    }

    ModelServices services() const {
        ModelServices services;
        services.catalog = std::make_shared<const FormatCatalog>(
            true, std::vector<std::string>{"public.png", "public.jpeg"},
            std::vector<std::string>{"public.png", "public.jpeg", "public.tiff"});
        auto batchBackend = backend;
        services.converter = std::make_shared<const BatchConverter>(
            [batchBackend](const std::string& id) -> const ConversionBackend& {
                if (id == "public.heic") {
                    throw CorvaneError::unsupportedOutput(id);
                }
                return *batchBackend;
            },
            std::make_shared<PixelBudget>(std::int64_t{1} << 30));
        auto preview = previewBackend;
        services.previewBackend = [preview](const std::string& id) -> const ConversionBackend& {
            if (id == "public.tiff") {
                throw CorvaneError::unsupportedOutput(id);
            }
            return *preview;
        };
        auto fakeImport = import;
        services.discover = [fakeImport](const std::vector<Path>& urls, std::stop_token stop) {
            return fakeImport->discover(urls, std::move(stop));
        };
        services.makeAssets = [fakeImport](const std::vector<DiscoveredInput>& inputs,
                                           std::stop_token stop) {
            return fakeImport->makeAssets(inputs, std::move(stop));
        };
        services.isSupportedVideo = [](const Path& url) {
            const std::string extension = platform::pathExtension(url);
            return extension == "mov" || extension == "mp4" || extension == "MKV" ||
                   extension == "mkv";
        };
        auto fakeExporter = exporter;
        services.exportVideo = [fakeExporter](const VideoExportJob& job, const Path& output,
                                              const ModelServices::ExportProgress& progress,
                                              std::stop_token stop) {
            return fakeExporter->exportVideo(job, output, progress, std::move(stop));
        };
        services.folderPanel = panel;
        services.createBookmark = platform::createBookmark;
        services.resolveBookmark = platform::resolveBookmark;
        auto blocked = unwritable;
        services.canWriteFolder = [blocked](const Path& folder) {
            return blocked->count(platform::standardizedPath(folder).string()) == 0;
        };
        services.defaults = defaults;
        services.permissionDefaults = permissionDefaults;
        auto clock = clockSeconds;
        services.now = [clock] {
            return platform::ContinuousClock::time_point(std::chrono::seconds(clock->load()));
        };
        services.previewFolder = previewFolder();
        auto removals = remover;
        services.removeItem = [removals](const Path& item) { removals->remove(item); };
        return services;
    }

    std::unique_ptr<AppModel> makeModel() const { return std::make_unique<AppModel>(services()); }
};

// One spy per change signal of the model, by signal name.
class ChangeSpies {
public:
    explicit ChangeSpies(AppModel& model) {
        const QMetaObject& meta = AppModel::staticMetaObject;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            if (method.methodType() == QMetaMethod::Signal) {
                const std::string name = method.name().toStdString();
                spies_.emplace(name, std::make_unique<QSignalSpy>(&model, method));
            }
        }
    }

    // The signals fired since the last call, with their counts.
    std::map<std::string, int> take() {
        std::map<std::string, int> fired;
        for (auto& [name, spy] : spies_) {
            if (!spy->isEmpty()) {
                fired[name] = static_cast<int>(spy->count());
            }
            spy->clear();
        }
        return fired;
    }

    std::size_t size() const { return spies_.size(); }

private:
    std::map<std::string, std::unique_ptr<QSignalSpy>> spies_;
};

// Runs the event loop until `done` or the timeout; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

// Files directly in a folder (none when it does not exist).
inline std::vector<Path> filesIn(const Path& folder) {
    std::vector<Path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        files.push_back(entry.path());
    }
    return files;
}

// A loose image file as an import would list it (the picture's facts made up).
inline ImportedAsset looseImage(const Path& source, std::int64_t frames = 1) {
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = source;
    asset.importRootURL = source;
    asset.relativePath = platform::lastPathComponent(source);
    asset.descriptor.pixelSize = {4, 3};
    asset.descriptor.frameCount = frames;
    return asset;
}

// A loose video file as an import would list it (64 × 48 H.264 at 30 fps).
inline ImportedVideoAsset looseVideo(const Path& source, double duration = 10) {
    ImportedVideoAsset video;
    video.id = platform::Uuid::random();
    video.sourceURL = source;
    video.importRootURL = source;
    video.relativePath = platform::lastPathComponent(source);
    video.descriptor = VideoDescriptor({64, 48}, duration, 30, 1000, "H.264", false);
    return video;
}

} // namespace corvane::modeltest
