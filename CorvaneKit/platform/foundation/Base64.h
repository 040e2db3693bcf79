#pragma once

#include "CorvaneKit/platform/foundation/Data.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::platform {

// Standard alphabet, "=" padding (RFC 4648 section 4).
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict decoding: the standard alphabet only, length a multiple of four,
// "=" padding required and only at the end, no whitespace or line breaks.
// Anything else gives nothing. The empty text decodes to no bytes.
std::optional<Data> base64Decode(std::string_view text);

} // namespace corvane::platform
