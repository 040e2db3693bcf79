#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/platform/foundation/SharedData.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

// A library item's copies share its thumbnail's bytes, and still compare by
// what the bytes are.
TEST(SharedData, CopiesShareTheBytesAndCompareByContent) {
    ImportedAsset asset;
    asset.thumbnailData = Data(300'000, 7);
    const ImportedAsset copy = asset;
    EXPECT_EQ(copy.thumbnailData->data(), asset.thumbnailData->data()) << "no bytes copied";
    EXPECT_EQ(copy, asset);

    ImportedAsset sameBytes = asset;
    sameBytes.thumbnailData = Data(300'000, 7);
    EXPECT_NE(sameBytes.thumbnailData->data(), asset.thumbnailData->data());
    EXPECT_EQ(sameBytes, asset) << "equal content, separate buffers";
    sameBytes.thumbnailData = Data(300'000, 8);
    EXPECT_NE(sameBytes, asset);

    EXPECT_TRUE(SharedData().empty());
    EXPECT_EQ(SharedData(), SharedData(Data{}));
}

} // namespace
} // namespace corvane::platform
