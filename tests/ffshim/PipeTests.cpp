#include "CorvaneKit/ffshim/ffshim_pipe.h"
#include "CorvaneKit/video/FFmpegCancellation.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t MiB = 1024 * 1024;

struct DestroyPipe {
    void operator()(ffshim_pipe* pipe) const { ffshim_pipe_destroy(pipe); }
};

// A pipe with its own cancel flag; the flag outlives the pipe.
struct TestPipe {
    FFmpegCancellation cancellation;
    std::unique_ptr<ffshim_pipe, DestroyPipe> pipe{ffshim_pipe_create(cancellation.pointer())};

    ffshim_pipe* get() const { return pipe.get(); }
    int write(const std::vector<std::uint8_t>& bytes) const {
        return ffshim_pipe_write(get(), bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    // Reads whatever is queued until the pipe reports end or failure.
    std::vector<std::uint8_t> drain(int bufferSize = 4096) const {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
        int count = 0;
        while ((count = ffshim_pipe_read(get(), buffer.data(), bufferSize)) > 0) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + count);
        }
        return out;
    }
};

std::vector<std::uint8_t> bytes(std::int64_t count, std::uint8_t value = 7) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(count), value);
}

TEST(BytePipe, WriteResultFollowsThePrecedenceOfCancelReaderEndAndClose) {
    struct Row {
        const char* name;
        bool cancel;
        std::optional<int> readerResult;
        bool close;
        int expected;
    };
    const Row rows[] = {
        {"open", false, std::nullopt, false, 0},
        {"closed", false, std::nullopt, true, FFSHIM_EOF},
        {"reader ended cleanly", false, 0, false, FFSHIM_EOF},
        {"reader failed", false, FFSHIM_UNREPRESENTABLE, false, FFSHIM_UNREPRESENTABLE},
        {"reader failed, closed", false, FFSHIM_UNREPRESENTABLE, true, FFSHIM_UNREPRESENTABLE},
        {"cancelled over everything", true, FFSHIM_UNREPRESENTABLE, true, FFSHIM_PIPE_CANCELLED},
        {"cancelled", true, std::nullopt, false, FFSHIM_PIPE_CANCELLED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestPipe pipe;
        if (row.cancel) {
            pipe.cancellation.cancel();
        }
        if (row.readerResult) {
            ffshim_pipe_finish_reader(pipe.get(), *row.readerResult);
        }
        if (row.close) {
            ffshim_pipe_close(pipe.get());
        }
        EXPECT_EQ(pipe.write(bytes(10)), row.expected);
        // A write of nothing reports the same state and queues nothing.
        EXPECT_EQ(ffshim_pipe_write(pipe.get(), nullptr, 0), row.expected);
    }
}

TEST(BytePipe, OneWriteCarriesAtMostTheLimit) {
    TestPipe pipe;
    EXPECT_EQ(pipe.write(bytes(FFSHIM_PIPE_LIMIT + 1)), FFSHIM_ENOMEM);
    EXPECT_EQ(pipe.write(bytes(FFSHIM_PIPE_LIMIT)), 0);
    ffshim_pipe_close(pipe.get());
    // Only the accepted write was queued.
    EXPECT_EQ(static_cast<std::int64_t>(pipe.drain(1 << 20).size()), FFSHIM_PIPE_LIMIT);
}

TEST(BytePipe, BytesComeOutWholeAndInOrderWhateverTheChunkAndBufferSizes) {
    TestPipe pipe;
    std::mt19937 random(2114);
    std::vector<std::uint8_t> sent(3 * MiB);
    for (auto& byte : sent) {
        byte = static_cast<std::uint8_t>(random());
    }
    std::thread producer([&pipe, &sent, seed = random()] {
        std::mt19937 sizes(seed);
        std::size_t offset = 0;
        while (offset < sent.size()) {
            const std::size_t length = std::min<std::size_t>(sizes() % 70000, sent.size() - offset);
            ASSERT_EQ(ffshim_pipe_write(pipe.get(), sent.data() + offset,
                                        static_cast<std::int64_t>(length)),
                      0);
            offset += length;
        }
        ffshim_pipe_close(pipe.get());
    });
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> buffer(50000);
    while (true) {
        const int wanted = 1 + static_cast<int>(random() % buffer.size());
        const int count = ffshim_pipe_read(pipe.get(), buffer.data(), wanted);
        if (count < 0) {
            EXPECT_EQ(count, FFSHIM_EOF);
            break;
        }
        received.insert(received.end(), buffer.begin(), buffer.begin() + count);
    }
    producer.join();
    EXPECT_EQ(received, sent);
}

// A producer that has filled the pipe waits for room; each way out of the
// wait (room, cancel, the reader's end) gives its own result promptly.
TEST(BytePipe, FullPipeBlocksTheWriterUntilRoomCancelOrReaderEnd) {
    enum class Release { readEnough, cancel, readerFails };
    struct Row {
        const char* name;
        Release release;
        int expected;
    };
    const Row rows[] = {
        {"reader makes room", Release::readEnough, 0},
        {"cancelled", Release::cancel, FFSHIM_PIPE_CANCELLED},
        {"reader fails", Release::readerFails, FFSHIM_UNREPRESENTABLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestPipe pipe;
        ASSERT_EQ(pipe.write(bytes(60 * MiB)), 0);
        auto blocked =
            std::async(std::launch::async, [&pipe] { return pipe.write(bytes(8 * MiB)); });
        ASSERT_EQ(blocked.wait_for(250ms), std::future_status::timeout) << "the write did not wait";

        auto released = Clock::now();
        switch (row.release) {
        case Release::readEnough: {
            std::vector<std::uint8_t> buffer(MiB);
            for (int i = 0; i < 4; ++i) {
                ASSERT_EQ(ffshim_pipe_read(pipe.get(), buffer.data(), static_cast<int>(MiB)), MiB);
            }
            released = Clock::now();
            break;
        }
        case Release::cancel:
            pipe.cancellation.cancel(); // no broadcast: the 100 ms wait must notice
            break;
        case Release::readerFails:
            ffshim_pipe_finish_reader(pipe.get(), FFSHIM_UNREPRESENTABLE);
            break;
        }
        // Within a few of the 100 ms wait steps; the bound is generous so a
        // loaded machine does not fail it, a missed wake-up still does.
        ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
        EXPECT_LT(Clock::now() - released, 10s);
        EXPECT_EQ(blocked.get(), row.expected);
    }
}

TEST(BytePipe, ReaderDrainsAClosedPipeThenSeesTheEnd) {
    TestPipe pipe;
    ASSERT_EQ(pipe.write(bytes(5, 1)), 0);
    ASSERT_EQ(pipe.write(bytes(5, 2)), 0);
    ffshim_pipe_close(pipe.get());
    ffshim_pipe_close(pipe.get()); // twice is harmless
    std::uint8_t buffer[3];
    EXPECT_EQ(ffshim_pipe_read(pipe.get(), buffer, 3), 3);
    EXPECT_EQ(pipe.drain(), (std::vector<std::uint8_t>{1, 1, 2, 2, 2, 2, 2}));
    EXPECT_EQ(ffshim_pipe_read(pipe.get(), buffer, 3), FFSHIM_EOF);
}

TEST(BytePipe, WaitingReaderStopsOnCloseOrCancel) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "close");
        TestPipe pipe;
        auto reading = std::async(std::launch::async, [&pipe] {
            std::uint8_t buffer[16];
            return ffshim_pipe_read(pipe.get(), buffer, sizeof(buffer));
        });
        ASSERT_EQ(reading.wait_for(150ms), std::future_status::timeout);
        if (cancel) {
            pipe.cancellation.cancel();
        } else {
            ffshim_pipe_close(pipe.get());
        }
        ASSERT_EQ(reading.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(reading.get(), cancel ? FFSHIM_EXIT : FFSHIM_EOF);
    }
}

TEST(BytePipe, CancelledReaderStopsEvenWithBytesQueued) {
    TestPipe pipe;
    ASSERT_EQ(pipe.write(bytes(100)), 0);
    pipe.cancellation.cancel();
    std::uint8_t buffer[16];
    EXPECT_EQ(ffshim_pipe_read(pipe.get(), buffer, sizeof(buffer)), FFSHIM_EXIT);
}

} // namespace
} // namespace corvane
