#pragma once

// The one way the bridge and the media engine write a new media file.
// Internal to the bridge and platform/media.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim.h"
#include "CorvaneKit/platform/foundation/FileIdentity.h"
#include "CorvaneKit/platform/foundation/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::ffshim {

// A new file created with O_CREAT|O_EXCL|O_NOFOLLOW (anything already at the
// name, a link above all, makes the creation fail and stays as it is) and
// written only through its descriptor: a muxer that reads its file back to
// put the index first reads the same descriptor, never the name. Unless kept,
// the file is removed when this goes away, and only while the name still
// refers to the file created here. One thread at a time.
class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    // Creates the file: 0, or FFmpeg's code for the system's error (EEXIST
    // when the name is taken).
    int create(const char* path);
    bool created() const { return identity_.has_value(); }

    // Makes the muxer write into the file through custom I/O, in large
    // blocks rather than after each packet, and read it back through the
    // same descriptor; every write fails with AVERROR_EXIT once flag (may be
    // null) is set. Free the context before this object.
    int attach(AVFormatContext* context, ffshim_cancel_flag* flag);
    // Pushes buffered bytes to the file; the first write error, or 0.
    int flush();

    // The file is finished: it stays.
    void keep() noexcept { kept_ = true; }
    // Removes the file now unless it was kept (same rule as the destructor).
    void discard() noexcept;

private:
    static int writeBytes(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence);
    static int readBytes(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekReading(void* opaque, std::int64_t offset, int whence);
    static int openReading(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                           AVDictionary** options);
    static int closeReading(AVFormatContext* context, AVIOContext* pb);

    platform::UniqueFd fd_;
    std::string path_;
    std::optional<platform::FileIdentity> identity_;
    ffshim_cancel_flag* flag_ = nullptr;
    CustomIOContextPtr writer_;
    CustomIOContextPtr reader_;
    std::int64_t readPosition_ = 0;
    bool kept_ = false;
};

} // namespace corvane::ffshim
