#include "CorvaneKit/image/WebPBackend.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/Uuid.h"
#include "CorvaneKit/platform/imageio/WebPEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace {

namespace fs = std::filesystem;

class LibWebPCoder final : public WebPCoder {
public:
    std::optional<platform::Data> encode(const platform::PixelImage& image,
                                         std::optional<double> compressionQuality) const override {
        return platform::encodeWebP(image, compressionQuality);
    }
};

[[noreturn]] void throwErrno() {
    throw std::system_error(errno, std::generic_category());
}

// A hidden file beside `destination`, named after it, so that the stale
// temporary sweep recognises what an interrupted write leaves behind.
fs::path sideFilePath(const fs::path& destination) {
    // Appended piece by piece: GCC 12 reports a false overlap (-Wrestrict) in
    // a chain of string operator+ after an insert at the front.
    const std::string base = destination.filename().string();
    std::string name;
    if (base.empty() || base.front() != '.') {
        name.push_back('.');
    }
    name.append(base).append(".").append(platform::Uuid::random().string()).append(".part");
    return destination.parent_path() / name;
}

// Removes the side file unless the write reached its end.
class SideFile {
public:
    explicit SideFile(fs::path path) : path_(std::move(path)) {}
    SideFile(const SideFile&) = delete;
    SideFile& operator=(const SideFile&) = delete;
    ~SideFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(path_.c_str());
        }
    }

    void create() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            throwErrno();
        }
    }

    void write(const platform::Data& bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throwErrno();
            }
            written += static_cast<std::size_t>(n);
        }
    }

    // Closes the file (a delayed write error shows up here) and moves it
    // onto `destination`.
    void moveTo(const fs::path& destination) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throwErrno();
        }
        if (std::rename(path_.c_str(), destination.c_str()) != 0) {
            throwErrno();
        }
        committed_ = true;
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes to a side file in the same folder and moves it into place, so the
// destination is either absent (or as it was) or complete.
void writeAtomically(const fs::path& destination, const platform::Data& bytes) {
    SideFile side(sideFilePath(destination));
    side.create();
    side.write(bytes);
    side.moveTo(destination);
}

} // namespace

std::shared_ptr<const WebPCoder> WebPCoder::shared() {
    static const auto coder = std::make_shared<const LibWebPCoder>();
    return coder;
}

WebPBackend::WebPBackend(std::shared_ptr<const WebPCoder> coder) : coder_(std::move(coder)) {}

bool WebPBackend::supports(std::string_view typeIdentifier) const {
    return typeIdentifier == FormatCatalog::webPIdentifier;
}

std::optional<double> WebPBackend::compressionQuality(std::optional<double> quality) {
    if (!quality) {
        return std::nullopt;
    }
    if (std::isnan(*quality)) {
        return 1.0;
    }
    return std::clamp(*quality, 0.0, 1.0);
}

BackendResult WebPBackend::convert(const ResolvedConversionJob& job, const fs::path& destination,
                                   std::stop_token stop) const {
    platform::checkCancellation(stop);
    PreparedImage prepared = prepareImage(job);

    const auto bytes = coder_->encode(prepared.image, compressionQuality(job.settings().quality));
    if (!bytes) {
        throw CorvaneError::webPEncodingFailed(job.asset().sourceURL);
    }
    // An encode that has started runs to its end; its result is dropped
    // when the task was cancelled meanwhile.
    platform::checkCancellation(stop);
    writeAtomically(destination, *bytes);

    const ImageDescriptor written = ImageInspector::inspect(destination);
    if (written.pixelSize != prepared.pixelSize) {
        throw CorvaneError::invalidDimensions(destination);
    }
    std::vector<std::string> warnings = std::move(prepared.warnings);
    if (job.settings().metadataPolicy == MetadataPolicy::preserveWhenSupported) {
        warnings.emplace_back(webPMetadataWarning);
    }
    return BackendResult{destination, written.pixelSize, static_cast<std::int64_t>(bytes->size()),
                         std::move(warnings)};
}

} // namespace corvane
