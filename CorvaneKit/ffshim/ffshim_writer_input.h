#pragma once

// Creates an asset writer input while catching every refusal of its encoder
// settings, which the writer reports by throwing: the caller gets null and a
// message instead of an exception.

#include "CorvaneKit/platform/media/AssetWriter.h"

#include <cstddef>
#include <memory>
#include <optional>

// A new input for writer, or null with a zero-terminated UTF-8 message in
// errorBuffer (truncated to size; nothing written when the buffer is null or
// size is 0): "The output format does not support these encoder settings."
// when the writer cannot apply them, else the encoder's reason, or "Invalid
// encoder settings" when it gives none. Never throws.
std::unique_ptr<corvane::platform::AssetWriterInput>
ffshim_make_writer_input(corvane::platform::AssetWriter* writer,
                         corvane::platform::MediaType mediaType,
                         const corvane::platform::OutputSettings* settings,
                         const std::optional<corvane::platform::FormatDescription>& hint,
                         char* errorBuffer, std::size_t size) noexcept;
