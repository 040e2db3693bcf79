#include "CorvaneKit/ffshim/ffshim.h"
#include "CorvaneKit/video/FFmpegCancellation.h"

#include <gtest/gtest.h>
#include <thread>

namespace corvane {
namespace {

TEST(CancelFlag, StartsClearAndStaysSetOnceSet) {
    ffshim_cancel_flag* flag = ffshim_cancel_flag_create();
    ASSERT_NE(flag, nullptr);
    EXPECT_FALSE(ffshim_cancel_flag_is_set(flag));
    EXPECT_EQ(ffshim_interrupt_callback(flag), 0);

    EXPECT_EQ(ffshim_cancel_flag_set(flag), flag);
    EXPECT_EQ(ffshim_cancel_flag_set(flag), flag);
    EXPECT_TRUE(ffshim_cancel_flag_is_set(flag));
    EXPECT_NE(ffshim_interrupt_callback(flag), 0);
    ffshim_free(flag);
}

TEST(CancelFlag, AbsentFlagNeverInterrupts) {
    EXPECT_EQ(ffshim_cancel_flag_set(nullptr), nullptr);
    EXPECT_FALSE(ffshim_cancel_flag_is_set(nullptr));
    EXPECT_EQ(ffshim_interrupt_callback(nullptr), 0);
    ffshim_free(nullptr);
}

TEST(FFmpegCancellation, CancelFromAnotherThreadIsSeenByTheBridge) {
    FFmpegCancellation cancellation;
    EXPECT_EQ(ffshim_interrupt_callback(cancellation.pointer()), 0);
    std::jthread canceller([&cancellation] { cancellation.cancel(); });
    canceller.join();
    EXPECT_NE(ffshim_interrupt_callback(cancellation.pointer()), 0);
}

TEST(FFmpegCancellation, EachOwnerHasItsOwnFlag) {
    FFmpegCancellation first;
    FFmpegCancellation second;
    first.cancel();
    EXPECT_TRUE(ffshim_cancel_flag_is_set(first.pointer()));
    EXPECT_FALSE(ffshim_cancel_flag_is_set(second.pointer()));
}

} // namespace
} // namespace corvane
