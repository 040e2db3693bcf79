#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Starts the image library once per process: operation cache off (a file
// changed on disk must never come back stale), only the allowed loaders
// usable (none of them starts another program), and a fixed number of worker
// threads per image. Safe to call from any thread, any number of times;
// every function below calls it. Returns false when the library could not
// start, in which case nothing can be read or written.
bool initializeImageLibrary();

// Type identifiers of the images the allowed loaders can read here (HEIC and
// AVIF only when a decoder for them is present). Worked out once, then cached.
const std::vector<std::string>& readableImageTypeIdentifiers();

// Type identifiers of the images that can be written here, from the encoders
// actually present (HEIC and AVIF only when an encoder for them is
// installed). WebP is not among them: it is written by its own backend.
// Worked out once, then cached; the probe writes no files.
const std::vector<std::string>& writableImageTypeIdentifiers();

// The same probe run afresh, for callers that must not trust the cache.
std::vector<std::string> probeWritableImageTypeIdentifiers();

// The type identifier of an image opened by `loader` (the library's loader
// name, such as "pngload" or "heifload_source"). For HEIF files
// `heifCompression` ("hevc", "av1") tells HEIC from AVIF. Nothing for a
// loader that is not allowed.
std::optional<std::string> typeIdentifierForLoader(std::string_view loader,
                                                   std::string_view heifCompression = {});

} // namespace corvane::platform
