#include "CorvaneKit/platform/imageio/ImageSource.h"
#include "tests/image/InspectionFixtures.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

using namespace corvane::testing;

// Restores the libvips thread count when the test ends.
class ThreadCount {
public:
    explicit ThreadCount(int threads) : saved_(vips_concurrency_get()) {
        vips_concurrency_set(threads);
    }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;
    ~ThreadCount() { vips_concurrency_set(saved_); }

private:
    int saved_;
};

// With many threads, libvips' caches hand the threads waiting on a failed
// region a black tile, and the decode could finish as if nothing had gone
// wrong, now and then. Shrinking while loading puts such caches between the
// loader and the result; repeated decodes make a lost failure show.
TEST(ImageSource, CutFileFailsToDecodeWhateverTheThreadCount) {
    TemporaryFolder folder;
    const fs::path file = folder / "cut.jpg";
    ASSERT_EQ(vips_jpegsave(noiseImage(800, 600).get(), file.c_str(), nullptr), 0);
    const std::string bytes = readBytes(file);
    writeBytes(file, bytes.substr(0, bytes.size() / 2));

    const ThreadCount many(16);
    const auto source = ImageSource::open(file);
    ASSERT_TRUE(source);
    for (int attempt = 0; attempt < 30; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(source->sizedUprightDecode(64)); // shrunk by 4 while loading
        EXPECT_FALSE(source->sizedUprightDecode(800));
    }
}

} // namespace
} // namespace corvane::platform
