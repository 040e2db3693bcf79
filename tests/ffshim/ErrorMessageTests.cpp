/*
 * Tests for the bridge's error and text helpers. `ffmpegErrorMessage` joins a prefix and a code's
 * text as "prefix: text.", and `FFmpegMediaError` carries that string unchanged.
 * `checkBridgeResult` lets zero and positive codes through but throws for negative ones, and a
 * stop request outranks any code. `textFromBridgeBuffer` cuts at the first zero byte and repairs
 * malformed UTF-8.
 */
#include "CorvaneKit/ffshim/ffshim.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/FFmpegMediaError.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(FFmpegErrorMessage, IsPrefixColonTextAndFullStop) {
    struct Case {
        int code;
        const char* prefix;
        const char* message;
    };
    // An unknown code falls back to "Error number N occurred.", and an empty prefix still leaves
    // the ": " before the text.
    const Case cases[] = {
        {FFSHIM_ENOMEM, "Could not read tracks", "Could not read tracks: Cannot allocate memory."},
        {FFSHIM_EXIT, "Could not open clip.mkv",
         "Could not open clip.mkv: Immediate exit requested."},
        {FFSHIM_EOF, "Could not decode media", "Could not decode media: End of file."},
        {FFSHIM_INVALIDDATA, "Could not seek in video",
         "Could not seek in video: Invalid data found when processing input."},
        {-123456, "P", "P: Error number -123456 occurred."},
        {FFSHIM_ENOMEM, "", ": Cannot allocate memory."},
        // The bridge's own codes read the same on every host.
        {FFSHIM_UNREPRESENTABLE, "Could not merge metadata",
         "Could not merge metadata: Function not implemented."},
        {FFSHIM_PIPE_CANCELLED, "Could not write", "Could not write: Operation canceled."},
        {FFSHIM_ROTATION_NOT_STORABLE, "Could not copy source tracks into the selected container",
         "Could not copy source tracks into the selected container: MKV cannot store the video’s "
         "rotation, so the copy would play sideways; choose MP4 or MOV to keep it upright."},
        {FFSHIM_END_NOT_STORABLE, "Could not copy source tracks into the selected container",
         "Could not copy source tracks into the selected container: MKV cannot keep the "
         "pictures shown just before the chosen end, which are decoded after one shown past it; "
         "choose MP4 or MOV, or re-encode, to keep them."},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.code);
        EXPECT_EQ(ffmpegErrorMessage(item.code, item.prefix), item.message);
    }
}

TEST(FFmpegMediaError, DescribesItselfWithItsMessageUnchanged) {
    // The message is built first and then handed to the error, so the test proves `message()` and
    // `what()` both return it verbatim.
    const FFmpegMediaError error(ffmpegErrorMessage(FFSHIM_EOF, "Could not decode media"));
    EXPECT_EQ(error.message(), "Could not decode media: End of file.");
    EXPECT_STREQ(error.what(), "Could not decode media: End of file.");
}

TEST(CheckBridgeResult, CancellationWinsOverAnyCode) {
    std::stop_source running;
    EXPECT_NO_THROW(checkBridgeResult(0, "Could not open a.mkv", running.get_token()));
    // A positive result such as 3 is not an error, so only negative codes throw while the token is
    // not stopped.
    EXPECT_NO_THROW(checkBridgeResult(3, "Could not open a.mkv", running.get_token()));
    try {
        checkBridgeResult(FFSHIM_EOF, "Could not open a.mkv", running.get_token());
        ADD_FAILURE() << "no error";
    } catch (const FFmpegMediaError& error) {
        EXPECT_EQ(error.message(), "Could not open a.mkv: End of file.");
    }

    // Once stop is requested, every code throws `CancellationError` instead of `FFmpegMediaError`,
    // even 0, which would otherwise pass.
    std::stop_source cancelled;
    cancelled.request_stop();
    for (const int code : {FFSHIM_EXIT, FFSHIM_UNREPRESENTABLE, 0}) {
        EXPECT_THROW(checkBridgeResult(code, "Could not open a.mkv", cancelled.get_token()),
                     platform::CancellationError);
    }
}

TEST(TextFromBridgeBuffer, StopsAtTheFirstZeroAndReplacesInvalidUtf8) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    };
    // U+FFFD, the Unicode replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    // A truncated but well-begun sequence becomes one replacement, as in "ab\xE2\x82" giving "ab"
    // and one U+FFFD. Bytes that can never form a valid sequence (overlong, surrogate, above
    // U+10FFFF, bad lead bytes) get one replacement each, so the three bytes of the surrogate give
    // three.
    const Case cases[] = {
        {"ascii then zero", std::string("abc\0def", 7), "abc"},
        {"valid multibyte kept", "caf\xC3\xA9 \xE2\x80\x99 \xF0\x9F\x8E\xAC",
         "caf\xC3\xA9 \xE2\x80\x99 \xF0\x9F\x8E\xAC"},
        {"stray continuation byte", "a\x80z", "a" + fffd + "z"},
        {"truncated sequence at the end", "ab\xE2\x82", "ab" + fffd},
        {"truncated sequence before ascii", "\xE2\x82z", fffd + "z"},
        {"overlong encoding", "\xC0\xAF", fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid lead bytes", "\xFE\xFF", fffd + fffd},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        EXPECT_EQ(textFromBridgeBuffer(item.bytes), item.text);
    }
}

// With no zero byte in the buffer, all 256 bytes are kept, so the whole buffer is read without
// running past its end.
TEST(TextFromBridgeBuffer, TakesAFullBufferWithoutZero) {
    const std::vector<char> full(256, 'x');
    EXPECT_EQ(textFromBridgeBuffer(full), std::string(256, 'x'));
}

} // namespace
} // namespace corvane
