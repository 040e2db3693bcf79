/*
 * Runs BatchConverter against a scripted backend that acts by each source's file name, and checks
 * the batch contract. There is one result per job, and reports arrive in record order with running
 * tallies. The worker count is set by the first job's output type, and the PixelBudget is returned
 * in full. Failed, cancelled and `.corvane-` temporary files are removed, and a final name taken
 * mid-conversion yields a `-converted` one. Cancellation is tested before start, after an output
 * is finished, and midway.
 */
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/BatchConverter.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdlib.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using platform::CancellationError;

using testsupport::readFile;
using testsupport::TempDir;

// Binary mode writes the text byte for byte; the unnamed stream closes at the end of the
// statement, so the file is complete when this returns.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Lists names starting with `.corvane-`, the prefix the tests treat as the converter's in-progress
// temporaries; a batch that ended properly leaves none.
std::vector<std::string> hiddenTemporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".corvane-")) {
            found.push_back(name);
        }
    }
    return found;
}

// Decides by the source's name what a conversion does:
//   "broken..."  writes part of the output, then fails to decode;
//   "hold..."    writes part of the output, then waits until stopped;
//   "collide..." takes the planned destination name meanwhile, then succeeds;
//   "stop..."    succeeds, but cancels the batch before returning;
//   anything else writes "pixels of NAME" and succeeds.
// Every conversion may wait at a rendezvous until `rendezvous` of them run at
// once (or a short while passes), which shows how many workers overlap.
class ScriptedBackend final : public ConversionBackend {
public:
    // Must point at a live stop source before any "stop..." job runs, since convert dereferences
    // it without a check.
    std::stop_source* batchStop = nullptr;
    int rendezvous = 0;

    bool supports(std::string_view) const override { return true; }

    // Writes into the `destination` path the converter passes rather than the job's final name,
    // and on success returns that same path, so tests can see the converter moving it into place;
    // only "collide" also touches the final name.
    BackendResult convert(const ResolvedConversionJob& job, const fs::path& destination,
                          std::stop_token stop) const override {
        const std::string name = job.asset().sourceURL.filename().string();
        // Lives until convert returns or throws, so the in-flight count drops on every path,
        // failures and cancellations included.
        const InFlight inFlight(*this);
        meet();
        if (name.starts_with("broken")) {
            writeFile(destination, "partial");
            throw CorvaneError::cannotDecode(job.asset().sourceURL);
        }
        if (name.starts_with("hold")) {
            writeFile(destination, "partial");
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            // Raised before blocking, so the midway-cancel test can tell this job is inside
            // convert and stuck.
            held.fetch_add(1);
            // The predicate never holds, so this wait ends only when `stop` is requested; the job
            // then throws CancellationError.
            never.wait(lock, stop, [] { return false; });
            throw CancellationError();
        }
        if (name.starts_with("collide")) {
            // Occupies the planned final name after planning, so committing there would overwrite
            // another file.
            writeFile(job.destinationURL(), "someone else's");
        }
        writeFile(destination, "pixels of " + name);
        if (name.starts_with("stop")) {
            // Cancels only after the output is fully written, so the converter must drop a
            // finished temporary rather than commit it.
            batchStop->request_stop();
        }
        converted.fetch_add(1);
        return BackendResult{destination, PixelSize(3, 2), 9, {"a warning"}};
    }

    // held counts "hold" jobs now blocked, converted counts conversions that returned normally,
    // and maxInFlight records the most convert calls seen running at once.
    mutable std::atomic<int> held{0};
    mutable std::atomic<int> converted{0};
    mutable std::atomic<int> maxInFlight{0};

private:
    // Scope counter: construction raises inFlight_, updates the peak and wakes meet() under
    // mutex_, and destruction lowers the count. The peak's load, compare and store all run under
    // the lock, so two workers cannot overwrite each other's maximum.
    struct InFlight {
        explicit InFlight(const ScriptedBackend& backend) : backend_(backend) {
            std::lock_guard lock(backend_.mutex_);
            ++backend_.inFlight_;
            backend_.maxInFlight = std::max(backend_.maxInFlight.load(), backend_.inFlight_);
            backend_.changed_.notify_all();
        }
        ~InFlight() {
            std::lock_guard lock(backend_.mutex_);
            --backend_.inFlight_;
        }
        const ScriptedBackend& backend_;
    };

    // Waits up to 300 ms for `rendezvous` calls to be in flight. If that many workers exist, they
    // are all inside convert together and maxInFlight reaches the number; with fewer, the wait
    // times out.
    void meet() const {
        if (rendezvous <= 0) {
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(300),
                          [this] { return inFlight_ >= rendezvous; });
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int inFlight_ = 0;
};

// Routes every type but "public.gif" to the scripted backend.
BatchConverter::BackendLookup routerFor(const ScriptedBackend& backend) {
    // Captures the backend by reference, so the lookup must not outlive it.
    return [&backend](const std::string& identifier) -> const ConversionBackend& {
        // A throwing lookup is how an unsupported output reaches the converter; the job is
        // expected to fail with this error's message.
        if (identifier == "public.gif") {
            throw CorvaneError::unsupportedOutput(identifier);
        }
        return backend;
    };
}

// A job converting `folder/name` into `folder/<stem>.png`, from a 10 × 10
// source (400 bytes of budget).
ResolvedConversionJob jobFor(const fs::path& folder, const std::string& name,
                             const std::string& format = "public.png",
                             PixelSize size = PixelSize(10, 10)) {
    // Depth 8 gives four bytes per pixel in the cost; other descriptor fields keep their defaults.
    ImageDescriptor descriptor;
    descriptor.pixelSize = size;
    descriptor.frameCount = 1;
    descriptor.bitDepth = 8;
    const fs::path source = folder / name;
    ImportedAsset asset{platform::Uuid::random(),
                        source,
                        source,
                        ImportKind::looseFile,
                        name,
                        descriptor,
                        std::nullopt};
    ConversionSettings settings;
    settings.outputFormatID = format;
    // The extension is always .png whatever the format, so "collide.heic" plans "collide.png" and
    // "img3" plans "img3.png".
    const fs::path destination = folder / (fs::path(name).stem().string() + ".png");
    return ResolvedConversionJob(asset.id, asset, destination, settings, std::nullopt);
}

// Every report the batch gave, in the order the caller saw them.
struct Reports {
    std::mutex mutex;
    std::vector<BatchProgress> seen;

    // The callback captures `this`, so the Reports must outlive the batch. With `dawdle`, each
    // call sleeps 0 to 1999 µs before locking, so racing calls land in `seen` out of order unless
    // the converter delivers them one at a time.
    BatchConverter::ProgressCallback callback(bool dawdle = false) {
        return [this, dawdle](const BatchProgress& progress) {
            if (dawdle) {
                // Give a racing report every chance to overtake this one.
                thread_local std::minstd_rand random(std::random_device{}());
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            }
            std::lock_guard lock(mutex);
            seen.push_back(progress);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

struct Counts {
    std::int64_t completed = 0, failed = 0, skipped = 0;
    bool operator==(const Counts&) const = default;
};

// Anything neither Completed nor Failed counts as skipped, which is where Cancelled outcomes land.
Counts countsOf(const std::vector<ConversionResult>& results) {
    Counts counts;
    for (const ConversionResult& result : results) {
        if (std::holds_alternative<ConversionResult::Completed>(result.outcome)) {
            ++counts.completed;
        } else if (std::holds_alternative<ConversionResult::Failed>(result.outcome)) {
            ++counts.failed;
        } else {
            ++counts.skipped;
        }
    }
    return counts;
}

// One result per job, and one report per result, in record order, each
// carrying the counts up to its result.
void expectConsistent(const std::vector<ResolvedConversionJob>& jobs,
                      const std::vector<ConversionResult>& results,
                      const std::vector<BatchProgress>& reports) {
    // An ASSERT here returns only from this helper, so the calling test carries on after it fails.
    ASSERT_EQ(results.size(), jobs.size());
    // Checked as a set, because results follow record order, not job order.
    std::set<platform::Uuid> ids;
    for (const ConversionResult& result : results) {
        ids.insert(result.id);
    }
    for (const ResolvedConversionJob& job : jobs) {
        EXPECT_TRUE(ids.contains(job.id()));
    }
    ASSERT_EQ(reports.size(), results.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const BatchProgress& report = reports[i];
        // Each report must carry the tallies of all results up to its own. Report 2, say, counts
        // results 0, 1 and 2, so a report delivered after a later one shows wrong counts.
        const std::vector<ConversionResult> upTo(results.begin(), results.begin() + i + 1);
        const Counts counts = countsOf(upTo);
        EXPECT_EQ((Counts{report.completed, report.failed, report.skipped}), counts)
            << "report " << i << " is out of record order";
        EXPECT_EQ(report.total, static_cast<std::int64_t>(jobs.size()));
        ASSERT_TRUE(report.latestResult.has_value());
        EXPECT_EQ(report.latestResult->id, results[i].id);
        EXPECT_EQ(report.currentFilename, results[i].sourceURL.filename().string());
    }
}

TEST(BatchConverterTest, WorkerCountFollowsTheOutputType) {
    struct Case {
        const char* identifier;
        int processors;
        int expected;
    };
    // The cases give WebP 2 whatever the processor count and both AVIF identifiers 1. Other types
    // get half the processors clamped to 1–4 (16 → 4, 6 → 3, 3 → 1). "Public.AVIF" getting 4 shows
    // the match is case-sensitive.
    const Case cases[] = {
        {"org.webmproject.webp", 16, 2}, {"org.webmproject.webp", 1, 2}, {"public.avif", 16, 1},
        {"org.aomedia.avif", 16, 1},     {"public.png", 16, 4},          {"public.jpeg", 8, 4},
        {"public.jpeg", 6, 3},           {"public.jpeg", 3, 1},          {"public.jpeg", 1, 1},
        {"Public.AVIF", 16, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + " on " + std::to_string(c.processors));
        EXPECT_EQ(BatchConverter::workerCount(c.identifier, c.processors), c.expected);
    }
}

TEST(BatchConverterTest, CostIsFourBytesPerSourcePixelAndNeverOverflows) {
    TempDir dir;
    // With 2^40 on each side, width × height × 4 is 2^82, far past int64, so the cost must clamp
    // at INT64_MAX.
    const std::int64_t huge = std::int64_t{1} << 40;
    struct Case {
        PixelSize size;
        std::int64_t expected;
    };
    PixelSize zero(1, 1);
    zero.width = 0;
    zero.height = 0;
    PixelSize negative(1, 1);
    negative.width = -5;
    negative.height = huge;
    PixelSize enormous(1, 1);
    enormous.width = huge;
    enormous.height = huge;
    // 10 × 10 × 4 = 400; a zero or negative dimension costs 1 rather than zero or a negative
    // number.
    const Case cases[] = {
        {PixelSize(10, 10), 400}, {zero, 1}, {negative, 1}, {enormous, INT64_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        EXPECT_EQ(BatchConverter::pixelCost(jobFor(dir.path(), "a.jpg", "public.png", c.size)),
                  c.expected);
    }
}

// A job holds the larger of its decode and its output, at its depth: an
// upscale or a 16-bit source must not be costed as an 8-bit source.
TEST(BatchConverterTest, CostCountsTheLargestImageAtItsDepth) {
    TempDir dir;
    struct Case {
        const char* title;
        ResizeRule rule;
        bool allowUpscaling;
        std::int64_t bitDepth;
        std::optional<CropRegion> crop;
        std::int64_t expected;
    };
    // From a 100 × 100 source: 50 % still costs the full decode, and 200 % costs 200 × 200 × 4
    // only with upscaling allowed. 16 bits doubles bytes per pixel to 8. A half-by-half crop is 50
    // × 50, enlarged to a 400 long edge, so 400 × 400 × 8.
    const Case cases[] = {
        {"8-bit, original", ResizeRule::original(), false, 8, {}, 100 * 100 * 4},
        {"downscale costs the decode", ResizeRule::percentage(50), false, 8, {}, 100 * 100 * 4},
        {"200 % upscale", ResizeRule::percentage(200), true, 8, {}, 200 * 200 * 4},
        {"upscale not allowed", ResizeRule::percentage(200), false, 8, {}, 100 * 100 * 4},
        {"16-bit", ResizeRule::original(), false, 16, {}, 100 * 100 * 8},
        {"16-bit crop enlarged", ResizeRule::maxLongEdge(400), true, 16, CropRegion(0, 0, 0.5, 0.5),
         400 * 400 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto plain = jobFor(dir.path(), "a.jpg", "public.png", PixelSize(100, 100));
        ImportedAsset asset = plain.asset();
        asset.descriptor.bitDepth = c.bitDepth;
        ConversionSettings settings = plain.settings();
        settings.resizeRule = c.rule;
        settings.allowUpscaling = c.allowUpscaling;
        const ResolvedConversionJob job(asset.id, asset, plain.destinationURL(), settings, c.crop);
        EXPECT_EQ(BatchConverter::pixelCost(job), c.expected);
    }
}

TEST(BatchConverterTest, EmptyBatchReturnsNothingAndNeverReports) {
    ScriptedBackend backend;
    BatchConverter converter(routerFor(backend), std::make_shared<PixelBudget>(100));
    Reports reports;
    EXPECT_TRUE(converter.convert({}, reports.callback()).empty());
    EXPECT_EQ(reports.count(), 0u);
}

// A budget that fits one job at a time: a failure that kept its bytes would
// stall every job behind it.
TEST(BatchConverterTest, MixedBatchGivesOneResultPerJobAndCleansUp) {
    TempDir dir;
    ScriptedBackend backend;
    auto budget = std::make_shared<PixelBudget>(400);
    BatchConverter converter(routerFor(backend), budget);
    const std::vector<ResolvedConversionJob> jobs = {
        jobFor(dir.path(), "a.jpg"),
        jobFor(dir.path(), "broken.jpg"),
        jobFor(dir.path(), "big.jpg", "public.png", PixelSize(1000, 1000)),
        jobFor(dir.path(), "gif.jpg", "public.gif"),
        jobFor(dir.path(), "d.jpg"),
    };
    Reports reports;
    const std::vector<ConversionResult> results = converter.convert(jobs, reports.callback());

    expectConsistent(jobs, results, reports.seen);
    // Completed are a, big and d; failed are broken and gif. big costs 1000 × 1000 × 4 = 4 000
    // 000, far over the 400 capacity, yet must still complete rather than stall.
    EXPECT_EQ(countsOf(results), (Counts{3, 2, 0}));
    for (const ConversionResult& result : results) {
        const std::string name = result.sourceURL.filename().string();
        SCOPED_TRACE(name);
        if (name == "broken.jpg") {
            EXPECT_EQ(std::get<ConversionResult::Failed>(result.outcome).message,
                      CorvaneError::cannotDecode(result.sourceURL).message());
            // Nothing appears under the final name: the partial write went to a temporary that
            // must be removed.
            EXPECT_FALSE(fs::exists(result.destinationURL));
        } else if (name == "gif.jpg") {
            EXPECT_EQ(std::get<ConversionResult::Failed>(result.outcome).message,
                      CorvaneError::unsupportedOutput("public.gif").message());
        } else {
            const auto& done = std::get<ConversionResult::Completed>(result.outcome).result;
            EXPECT_EQ(done.outputURL, result.destinationURL);
            EXPECT_EQ(done.pixelSize, PixelSize(3, 2));
            EXPECT_EQ(done.warnings, std::vector<std::string>{"a warning"});
            // The final file holds what the backend wrote to its temporary, so that content was
            // committed under the planned name.
            EXPECT_EQ(readFile(result.destinationURL), "pixels of " + name);
        }
    }
    EXPECT_TRUE(hiddenTemporaries(dir.path()).empty());
    EXPECT_EQ(budget->available(), budget->capacity());
}

// Reports from several workers, with a callback slow enough to let a later
// report overtake an earlier one if recording and reporting were not one step.
TEST(BatchConverterTest, ReportsArriveInRecordOrderFromConcurrentWorkers) {
    TempDir dir;
    ScriptedBackend backend;
    // A 2^20 budget never limits these 400-byte jobs, so only the worker count bounds the overlap.
    BatchConverter converter(routerFor(backend), std::make_shared<PixelBudget>(1 << 20));
    std::vector<ResolvedConversionJob> jobs;
    for (int i = 0; i < 40; ++i) {
        // Indices 3, 10, 17, 24, 31 and 38 are "broken", spreading failures through the stream.
        jobs.push_back(jobFor(dir.path(), (i % 7 == 3 ? "broken" : "img") + std::to_string(i)));
    }
    Reports reports;
    const auto results = converter.convert(jobs, reports.callback(/*dawdle=*/true));
    expectConsistent(jobs, results, reports.seen);
    const BatchProgress& last = reports.seen.back();
    EXPECT_EQ(last.completed + last.failed + last.skipped, last.total);
}

TEST(BatchConverterTest, WorkersFollowTheFirstJobsFormatOnly) {
    struct Case {
        const char* first;
        std::size_t jobs;
        int expected;
    };
    // Three PNG jobs can keep at most three workers busy, whatever this machine's processor count.
    const int usual = std::min(BatchConverter::workerCount("public.png"), 3);
    // Only the first job's type matters: an AVIF or WebP job first caps a batch whose other jobs
    // are PNG, and a single job uses one worker.
    const Case cases[] = {
        {"public.avif", 4, 1},
        {"org.webmproject.webp", 4, 2},
        {"public.png", 3, usual},
        {"public.png", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " x" + std::to_string(c.jobs));
        TempDir dir;
        ScriptedBackend backend;
        // Waiting for exactly the expected overlap makes that many workers meet inside convert, so
        // the peak reflects the worker count rather than scheduling luck.
        backend.rendezvous = c.expected;
        BatchConverter converter(routerFor(backend), std::make_shared<PixelBudget>(1 << 20));
        std::vector<ResolvedConversionJob> jobs;
        for (std::size_t i = 0; i < c.jobs; ++i) {
            jobs.push_back(
                jobFor(dir.path(), "img" + std::to_string(i), i == 0 ? c.first : "public.png"));
        }
        converter.convert(jobs, nullptr);
        EXPECT_EQ(backend.maxInFlight.load(), c.expected);
    }
}

TEST(BatchConverterTest, NameTakenAfterPlanningCommitsUnderTheNextName) {
    TempDir dir;
    ScriptedBackend backend;
    BatchConverter converter(routerFor(backend), std::make_shared<PixelBudget>(1000));
    const std::vector<ResolvedConversionJob> jobs = {jobFor(dir.path(), "collide.heic")};
    const auto results = converter.convert(jobs, nullptr);
    ASSERT_EQ(results.size(), 1u);
    // collide.heic plans collide.png, but the backend fills that name mid-conversion. The output
    // therefore goes to collide-converted.png, and the other file stays untouched.
    const fs::path expected = dir.path() / "collide-converted.png";
    EXPECT_EQ(results[0].destinationURL, expected);
    EXPECT_EQ(std::get<ConversionResult::Completed>(results[0].outcome).result.outputURL, expected);
    EXPECT_EQ(readFile(expected), "pixels of collide.heic");
    EXPECT_EQ(readFile(dir.path() / "collide.png"), "someone else's");
}

TEST(BatchConverterTest, OutputFinishedAfterCancellationIsNotCommitted) {
    TempDir dir;
    ScriptedBackend backend;
    std::stop_source stop;
    backend.batchStop = &stop;
    auto budget = std::make_shared<PixelBudget>(1000);
    BatchConverter converter(routerFor(backend), budget);
    const std::vector<ResolvedConversionJob> jobs = {jobFor(dir.path(), "stop.jpg")};
    Reports reports;
    const auto results = converter.convert(jobs, reports.callback(), stop.get_token());
    expectConsistent(jobs, results, reports.seen);
    // The backend returned normally, but stop was requested first, so the outcome is Cancelled.
    EXPECT_TRUE(std::holds_alternative<ConversionResult::Cancelled>(results[0].outcome));
    EXPECT_EQ(results[0].destinationURL, jobs[0].destinationURL());
    EXPECT_FALSE(fs::exists(jobs[0].destinationURL()));
    EXPECT_TRUE(hiddenTemporaries(dir.path()).empty());
    EXPECT_EQ(budget->available(), budget->capacity());
}

TEST(BatchConverterTest, BatchCancelledBeforeItStartsReportsEveryJobInQueueOrder) {
    TempDir dir;
    ScriptedBackend backend;
    BatchConverter converter(routerFor(backend), std::make_shared<PixelBudget>(1000));
    std::vector<ResolvedConversionJob> jobs;
    for (int i = 0; i < 5; ++i) {
        jobs.push_back(jobFor(dir.path(), "img" + std::to_string(i)));
    }
    std::stop_source stop;
    stop.request_stop();
    Reports reports;
    const auto results = converter.convert(jobs, reports.callback(), stop.get_token());
    expectConsistent(jobs, results, reports.seen);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(results[i].id, jobs[i].id());
        EXPECT_TRUE(std::holds_alternative<ConversionResult::Cancelled>(results[i].outcome));
    }
    EXPECT_EQ(backend.converted.load(), 0);
}

// Ten jobs, one failing, cancelled while later jobs are converting or waiting
// for budget (it fits two at a time) and the rest have not started.
TEST(BatchConverterTest, CancelledMidwayEndsEveryUnfinishedJobCancelledAndCleansUp) {
    TempDir dir;
    ScriptedBackend backend;
    auto budget = std::make_shared<PixelBudget>(800);
    BatchConverter converter(routerFor(backend), budget);
    std::vector<ResolvedConversionJob> jobs = {
        jobFor(dir.path(), "a.jpg"), jobFor(dir.path(), "broken.jpg"), jobFor(dir.path(), "c.jpg"),
        jobFor(dir.path(), "d.jpg")};
    for (int i = 4; i < 10; ++i) {
        jobs.push_back(jobFor(dir.path(), "hold" + std::to_string(i) + ".jpg"));
    }
    std::stop_source stop;
    Reports reports;
    std::vector<ConversionResult> results;
    // Runs the batch on its own thread so this one can watch progress and cancel; join waits for
    // convert to return.
    std::jthread batch(
        [&] { results = converter.convert(jobs, reports.callback(), stop.get_token()); });

    // The budget grants in the order workers ask, and a worker may ask a
    // moment after taking its job, so a held job can overtake c or d. Either
    // way the batch stops progressing once all four quick jobs have reported
    // or both budget slots are held; cancel at that point.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls each millisecond, giving up after 20 s so a stuck batch fails the assertion below
    // instead of hanging.
    while (!((reports.count() >= 4 && backend.held.load() >= 1) || backend.held.load() >= 2) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(backend.held.load(), 1);
    // Read before stopping: only when all four quick jobs have reported is the exact tally known.
    const bool quickJobsAllReported = reports.count() >= 4;
    stop.request_stop();
    batch.join();

    expectConsistent(jobs, results, reports.seen);
    const Counts counts = countsOf(results);
    EXPECT_EQ(counts.completed + counts.failed + counts.skipped, 10);
    // If a held job took budget before c or d, those may end cancelled, so in general only bounds
    // hold.
    EXPECT_LE(counts.completed, 3);
    EXPECT_LE(counts.failed, 1);
    EXPECT_GE(counts.skipped, 6);
    if (quickJobsAllReported) {
        // a, c and d completed, broken failed, and the six held jobs were cancelled.
        EXPECT_EQ(counts, (Counts{3, 1, 6}));
    }
    for (const ConversionResult& result : results) {
        if (result.sourceURL.filename().string().starts_with("hold")) {
            EXPECT_TRUE(std::holds_alternative<ConversionResult::Cancelled>(result.outcome));
        }
    }
    const BatchProgress& last = reports.seen.back();
    EXPECT_EQ((Counts{last.completed, last.failed, last.skipped}), counts);
    EXPECT_EQ(last.total, 10);
    EXPECT_TRUE(hiddenTemporaries(dir.path()).empty());
    EXPECT_EQ(budget->available(), budget->capacity());
    EXPECT_EQ(budget->waitingCount(), 0u);
    for (int i = 4; i < 10; ++i) {
        EXPECT_FALSE(fs::exists(jobs[static_cast<std::size_t>(i)].destinationURL()));
    }
}

} // namespace
