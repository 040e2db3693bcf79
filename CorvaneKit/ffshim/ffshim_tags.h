#pragma once

// Which tag keys name figures that muxers and encoders write by themselves.
// Keys are compared without regard to ASCII case, and a language suffix after
// a hyphen ("BPS-eng", "DURATION-ger"), as Matroska readers report them, is
// ignored. The library's own tag records use the same rules.

// The statistics Matroska writers attach to each stream: "DURATION",
// "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES", "BPS" and every key beginning with
// "_STATISTICS_". They become wrong once a file is trimmed or rebuilt.
bool ffshim_is_statistics_tag(const char* key) noexcept;

// The encoder and brand keys a muxer writes for itself: "encoder",
// "major_brand", "minor_version", "compatible_brands", "vendor_id".
bool ffshim_is_brand_tag(const char* key) noexcept;
