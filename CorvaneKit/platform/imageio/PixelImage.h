#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Forward declaration, so that code outside platform/imageio never sees libvips.
struct _VipsImage;

namespace corvane::platform {

// A pixel operation, an encode or a file read-back failed. The text is the
// image library's own explanation, for logs; callers turn the failure into
// the library error that names the file.
class ImageOperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decoded (or lazily decodable) picture: shared, immutable pixels plus the
// fields libvips keeps with them (colour profile, metadata). Copies share the
// same pixels; every operation returns a new image.
class PixelImage {
public:
    PixelImage() = default;

    // Takes over one reference to `image` (which may be null).
    static PixelImage adopt(_VipsImage* image);
    // Shares `image`, taking a reference of its own (the decoder's result,
    // say, which stays valid on its own terms).
    static PixelImage retain(_VipsImage* image);

    explicit operator bool() const { return image_ != nullptr; }
    _VipsImage* get() const { return image_.get(); }

    int width() const;
    int height() const;
    int bands() const;
    bool hasAlpha() const;
    // 8 for uchar pixels, 16 for ushort, 32 for float.
    int bitsPerComponent() const;
    std::optional<std::vector<std::uint8_t>> iccProfile() const;

private:
    std::shared_ptr<_VipsImage> image_;
};

} // namespace corvane::platform
