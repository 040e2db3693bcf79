/*
 * Implements PixelSize's clamping constructor, its pixel count, its JSON form and its hash.
 */
#include "CorvaneKit/core/PixelSize.h"

#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <algorithm>

namespace corvane {

PixelSize::PixelSize(std::int64_t w, std::int64_t h)
    : width(std::max<std::int64_t>(w, 1)), height(std::max<std::int64_t>(h, 1)) {}

std::int64_t PixelSize::pixelCount() const noexcept {
    // Multiplying as unsigned makes an oversized product wrap instead of being signed overflow,
    // which is undefined.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(width) *
                                     static_cast<std::uint64_t>(height));
}

void to_json(nlohmann::json& json, const PixelSize& size) {
    json = {{"width", size.width}, {"height", size.height}};
}

void from_json(const nlohmann::json& json, PixelSize& size) {
    platform::json::requireObject(json, {});
    // Unlike the constructor, this does not clamp, so {"width": 0, "height": 10} decodes to a 0 x
    // 10 size.
    size.width = platform::json::requireInt64(json, "width");
    size.height = platform::json::requireInt64(json, "height");
}

} // namespace corvane

std::size_t
std::hash<corvane::PixelSize>::operator()(const corvane::PixelSize& size) const noexcept {
    std::size_t seed = std::hash<std::int64_t>{}(size.width);
    corvane::platform::hashCombine(seed, std::hash<std::int64_t>{}(size.height));
    return seed;
}
