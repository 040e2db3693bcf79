// Damaged files: the bridge decodes what it can and reports the rest as a
// code that becomes an FFmpegMediaError, and never reads outside its buffers
// (these tests are meant to run under ASan as well).

#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "DecodeFixtures.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace corvane;
using namespace corvane::testing;

namespace {

TemporaryFolder& damagedFolder() {
    static TemporaryFolder folder;
    return folder;
}

std::filesystem::path damagedCopy(const std::string& source, const std::string& name,
                                  const std::function<void(std::vector<char>&)>& damage) {
    std::vector<char> bytes = readBytes(decodeFixture(source));
    damage(bytes);
    const std::filesystem::path path = damagedFolder() / name;
    writeBytes(path, bytes);
    return path;
}

std::size_t find(const std::vector<char>& bytes, const std::string& pattern, std::size_t from = 0) {
    const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                                   pattern.begin(), pattern.end());
    return found == bytes.end() ? std::string::npos
                                : static_cast<std::size_t>(found - bytes.begin());
}

void putBigEndian32(std::vector<char>& bytes, std::size_t at, std::uint32_t value) {
    for (int byte = 0; byte < 4; ++byte) {
        bytes[at + static_cast<std::size_t>(byte)] = static_cast<char>(value >> (24 - 8 * byte));
    }
}

// What the media reader makes of the decoding: samples until the end, or an
// FFmpegMediaError. Counts the samples it got.
void decodeLikeTheReader(ffshim_media* media, std::size_t& samples) {
    for (;;) {
        std::int32_t error = 0;
        const SamplePtr sample = ffshim_media_next_sample(media, &error);
        checkBridgeResult(error, "Could not decode media", std::stop_token{});
        if (!sample) {
            return;
        }
        if (sample->imageBuffer) {
            EXPECT_GT(sample->imageBuffer->width(), 0);
            EXPECT_GT(sample->imageBuffer->height(), 0);
        } else {
            EXPECT_GT(sample->numSamples, 0);
            EXPECT_EQ(sample->audioData.frameCount(), sample->numSamples);
        }
        ++samples;
    }
}

struct Outcome {
    bool opened = false;
    std::size_t samples = 0;
    std::string failure;
};

// Opens, decodes to the end or the first failure, tries once more after a
// failure and lists the frames: whatever the damage, each step ends with
// samples or a code, never a crash.
Outcome exercise(const std::filesystem::path& path) {
    Outcome outcome;
    OpenedMedia opened = openMedia(path);
    if (!opened.media) {
        EXPECT_LT(opened.error, 0);
        outcome.failure =
            ffmpegErrorMessage(opened.error, "Could not open " + path.filename().string());
        return outcome;
    }
    outcome.opened = true;
    try {
        decodeLikeTheReader(opened.media.get(), outcome.samples);
    } catch (const FFmpegMediaError& error) {
        outcome.failure = error.message();
        std::int32_t code = 0;
        ffshim_media_next_sample(opened.media.get(), &code);
    }
    ffshim_media_seek(opened.media.get(), 0);
    std::int32_t code = 0;
    ffshim_media_next_sample(opened.media.get(), &code);

    OpenedMedia listing = openMedia(path, false);
    if (listing.media) {
        std::int32_t count = 0;
        ffshim_frame_list_ptr list(
            ffshim_list_video_frames(listing.media.get(), &count, &code, 0, 100));
        EXPECT_GE(count, 0);
    }
    return outcome;
}

} // namespace

// A cut-off Matroska file plays up to the cut; a cut-off MP4 whose index sat
// at the end has nothing left to play and is refused at once.
TEST(DecodeBadInput, TruncatedFilesDecodeWhatTheyHold) {
    const auto halve = [](std::vector<char>& bytes) { bytes.resize(bytes.size() / 2); };
    const Outcome matroska = exercise(damagedCopy("h264.mkv", "cut.mkv", halve));
    EXPECT_TRUE(matroska.opened);
    EXPECT_GT(matroska.samples, 20U);
    EXPECT_LT(matroska.samples, 150U);

    const Outcome mp4 = exercise(damagedCopy("h264.mp4", "cut.mp4", halve));
    EXPECT_FALSE(mp4.opened);
    EXPECT_EQ(mp4.failure.rfind("Could not open cut.mp4: ", 0), 0U) << mp4.failure;
}

// The sample table claims video samples larger than the file: the frames
// before them decode, then reading fails with a code instead of running past
// the data. Sizes beyond what FFmpeg indexes at all cut the track short.
TEST(DecodeBadInput, SampleSizesThatLieFailWithAnError) {
    struct Case {
        const char* name;
        std::uint32_t claimedSize;
        bool fails;
    };
    const Case cases[] = {
        {"lying-16MiB.mp4", 0x00FFFFF0U, true},
        {"lying-2GiB.mp4", 0x7FFFFF00U, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lie = [&c](std::vector<char>& bytes) {
            const std::size_t box = find(bytes, "stsz");
            ASSERT_NE(box, std::string::npos);
            const std::size_t entries = box + 16; // after type, version and flags, size, count
            for (std::size_t entry = 20; entry < 24; ++entry) {
                putBigEndian32(bytes, entries + 4 * entry, c.claimedSize);
            }
        };
        const Outcome outcome = exercise(damagedCopy("h264.mp4", c.name, lie));
        EXPECT_TRUE(outcome.opened);
        EXPECT_GT(outcome.samples, 10U);
        if (c.fails) {
            EXPECT_EQ(outcome.failure.rfind("Could not decode media: ", 0), 0U) << outcome.failure;
        } else {
            EXPECT_EQ(outcome.failure, "");
        }
    }
}

// Matroska clusters whose size fields claim gigabytes, and a track header that
// gives the wrong picture size: the frames come out at their real size.
TEST(DecodeBadInput, MatroskaSizesThatLieAreSurvived) {
    const auto lie = [](std::vector<char>& bytes) {
        const std::string cluster{"\x1F\x43\xB6\x75", 4};
        std::size_t at = find(bytes, cluster);
        ASSERT_NE(at, std::string::npos);
        for (int changed = 0; changed < 3 && at != std::string::npos; ++changed) {
            // An eight-byte size field: 0x01 then seven bytes of size.
            const char huge[8] = {0x01, 0x00, 0x00, 0x7F, '\xFF', '\xFF', '\xFF', '\xFF'};
            std::memcpy(bytes.data() + at + 4, huge, sizeof(huge));
            at = find(bytes, cluster, at + 12);
        }
        // PixelWidth 160 and PixelHeight 120 become 255 and 7.
        const std::size_t width = find(bytes, std::string{"\xB0\x81\xA0", 3});
        const std::size_t height = find(bytes, std::string{"\xBA\x81\x78", 3});
        ASSERT_NE(width, std::string::npos);
        ASSERT_NE(height, std::string::npos);
        bytes[width + 2] = '\xFF';
        bytes[height + 2] = 0x07;
    };
    const std::filesystem::path path = damagedCopy("h264.mkv", "lying-sizes.mkv", lie);
    const Outcome outcome = exercise(path);
    EXPECT_TRUE(outcome.opened);
    EXPECT_GT(outcome.samples, 0U);

    OpenedMedia opened = openMedia(path, true, false, true);
    ASSERT_TRUE(opened.media);
    std::int32_t error = 0;
    const SamplePtr frame = ffshim_media_next_sample(opened.media.get(), &error);
    ASSERT_TRUE(frame) << error;
    EXPECT_EQ(frame->imageBuffer->width(), 160);
    EXPECT_EQ(frame->imageBuffer->height(), 120);
}

// Garbage written over the file at evenly spread places (headers, size fields,
// NAL lengths, slice data), one place per copy.
TEST(DecodeBadInput, OverwrittenBytesNeverCrashTheBridge) {
    for (const char* source : {"h264.mkv", "hevc.mkv", "h264.mp4"}) {
        const std::size_t size = readBytes(decodeFixture(source)).size();
        for (int place = 0; place < 12; ++place) {
            const std::size_t at = size * static_cast<std::size_t>(place) / 12 + 7;
            SCOPED_TRACE(std::string(source) + " at " + std::to_string(at));
            const auto scribble = [at](std::vector<char>& bytes) {
                for (std::size_t byte = at; byte < std::min(at + 6, bytes.size()); ++byte) {
                    bytes[byte] = static_cast<char>(byte % 2 == 0 ? 0xFF : 0x00);
                }
            };
            exercise(damagedCopy(source, "scribbled-" + std::string(source), scribble));
        }
    }
}
