#pragma once

#include "CorvaneKit/image/ConversionResult.h"
#include "CorvaneKit/image/CropRegion.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace corvane {

// The state of the live preview. Deliberately without equality: every
// assignment is announced.
struct PreviewState {
    // A render finished: the image it was made from, the rendered file, the
    // crop applied (none for the whole image) and the backend's result.
    struct Ready {
        std::filesystem::path sourceURL;
        std::filesystem::path outputURL;
        std::optional<CropRegion> cropRegion;
        BackendResult result;
    };
    // The render failed, with the error's text.
    struct Failed {
        std::string message;
    };
    // No image to preview, or no usable output format.
    struct Unavailable {};
    // A render is waiting for its pause or running.
    struct Loading {};

    using Value = std::variant<Ready, Failed, Unavailable, Loading>;
    Value value = Unavailable{};

    static PreviewState unavailable() { return {Unavailable{}}; }
    static PreviewState loading() { return {Loading{}}; }
    static PreviewState failed(std::string message) { return {Failed{std::move(message)}}; }

    template <class Case> bool is() const noexcept { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* get() const noexcept { return std::get_if<Case>(&value); }
};

} // namespace corvane
