/*
 * Creates a new file exclusively and connects it to an FFmpeg muxer through custom I/O on that one
 * descriptor. create opens the file and records its identity. attach then installs a writing
 * context (writeBytes, seekBytes) and io_open/io_close2 hooks, so a muxer that reopens its output
 * gets a reading context (readBytes, seekReading) over the same descriptor. Writes use write and
 * lseek on the shared file offset, while reads use pread at their own readPosition_, so reading
 * back never disturbs where writing continues. The calls go create, attach, then flush; unless
 * keep was called, discard or the destructor removes the file.
 */
#include "CorvaneKit/ffshim/ffshim_exclusive_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace corvane::ffshim {
namespace {

// Media is written in blocks of this size, as few system calls as a plain
// copy makes; reading back (to move the index first) needs less.
constexpr int writeBufferSize = 1024 * 1024;
constexpr int readBufferSize = 32 * 1024;

CustomIOContextPtr makeIO(void* opaque, bool writable, int (*read)(void*, std::uint8_t*, int),
                          int (*write)(void*, std::uint8_t*, int),
                          std::int64_t (*seek)(void*, std::int64_t, int)) {
    // Writing gets the 1 MiB buffer and reading the 32 KiB one; the same size is passed to
    // avio_alloc_context with the buffer.
    const int size = writable ? writeBufferSize : readBufferSize;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(size)));
    if (buffer == nullptr) {
        return nullptr;
    }
    CustomIOContextPtr io(
        avio_alloc_context(buffer, size, writable ? 1 : 0, opaque, read, write, seek));
    // When no context was made, no context holds the buffer, so it is freed here and null is
    // returned.
    if (!io) {
        av_free(buffer);
    }
    return io;
}

std::int64_t fileSize(int fd) {
    struct stat status {};
    // A failed fstat becomes a negative AVERROR that callers return as their seek result;
    // otherwise the size, which grows as writeBytes appends.
    return ::fstat(fd, &status) != 0 ? AVERROR(errno) : status.st_size;
}

} // namespace

// The contexts are released first, while the descriptor is still open; discard then removes the
// name unless keep was called.
ExclusiveFile::~ExclusiveFile() {
    reader_.reset();
    writer_.reset();
    discard();
}

int ExclusiveFile::create(const char* path) {
    // A second create on the same object is refused, so one object never owns two files.
    if (path == nullptr || created()) {
        return AVERROR(EINVAL);
    }
    fd_ =
        platform::UniqueFd(::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd_.get() < 0) {
        return AVERROR(errno);
    }
    path_ = path;
    // discard compares the name against this identity later, and created() reports whether it was
    // obtained.
    identity_ = platform::FileIdentity::ofDescriptor(fd_.get());
    if (!identity_) {
        return AVERROR(EIO);
    }
    return 0;
}

int ExclusiveFile::attach(AVFormatContext* context, ffshim_cancel_flag* flag) {
    if (!created() || writer_) {
        return AVERROR(EINVAL);
    }
    flag_ = flag;
    // Passing no read callback means the muxer cannot read through the writer; reading back goes
    // through openReading instead.
    writer_ = makeIO(this, true, nullptr, &writeBytes, &seekBytes);
    if (!writer_) {
        return AVERROR(ENOMEM);
    }
    context->pb = writer_.get();
    // The flag tells libavformat that pb belongs to the caller, so libavformat does not close it
    // itself.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The buffer goes out when full, not after every packet (a file is read
    // only once finished).
    context->flush_packets = 0;
    // opaque is how the static openReading and closeReading hooks find this object again.
    context->opaque = this;
    context->io_open = &openReading;
    context->io_close2 = &closeReading;
    return 0;
}

int ExclusiveFile::flush() {
    if (!writer_) {
        return 0;
    }
    avio_flush(writer_.get());
    // avio_flush reports nothing itself; the context's error field keeps a failure returned by
    // writeBytes, for example AVERROR_EXIT after cancellation.
    return writer_->error < 0 ? writer_->error : 0;
}

void ExclusiveFile::discard() noexcept {
    if (identity_ && !kept_) {
        platform::removeIfSame(path_, *identity_);
        // Clearing the identity makes a later discard or the destructor do nothing more.
        identity_.reset();
    }
}

int ExclusiveFile::writeBytes(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<ExclusiveFile*>(opaque);
    // Cancellation is checked once per buffer handed over, so it takes effect by the next block of
    // at most 1 MiB.
    if (ffshim_cancel_flag_is_set(self->flag_)) {
        return AVERROR_EXIT;
    }
    int written = 0;
    // Short writes continue from where they stopped. For example, with size 1048576 and a first
    // write of 600000, the next call writes the remaining 448576. EINTR retries, and any other
    // error is returned.
    while (written < size) {
        const ssize_t count =
            ::write(self->fd_.get(), buffer + written, static_cast<std::size_t>(size - written));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return AVERROR(errno);
        }
        written += static_cast<int>(count);
    }
    return size;
}

std::int64_t ExclusiveFile::seekBytes(void* opaque, std::int64_t offset, int whence) {
    const auto* self = static_cast<const ExclusiveFile*>(opaque);
    // AVSEEK_SIZE asks only for the size and moves nothing.
    if ((whence & AVSEEK_SIZE) != 0) {
        return fileSize(self->fd_.get());
    }
    // AVSEEK_FORCE is only a hint and is stripped. The remaining whence goes straight to lseek,
    // which moves the shared offset that writeBytes writes at.
    const off_t position = ::lseek(self->fd_.get(), offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

// Reading back keeps its own position and never moves the writing offset.
int ExclusiveFile::readBytes(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<ExclusiveFile*>(opaque);
    if (ffshim_cancel_flag_is_set(self->flag_)) {
        return AVERROR_EXIT;
    }
    ssize_t count = 0;
    do {
        // pread reads at readPosition_ without moving the descriptor's offset; EINTR repeats the
        // read.
        count = ::pread(self->fd_.get(), buffer, static_cast<std::size_t>(size),
                        static_cast<off_t>(self->readPosition_));
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        return AVERROR(errno);
    }
    if (count == 0) {
        // Zero bytes means the end of the file; avio expects AVERROR_EOF rather than 0.
        return AVERROR_EOF;
    }
    self->readPosition_ += count;
    return static_cast<int>(count);
}

std::int64_t ExclusiveFile::seekReading(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<ExclusiveFile*>(opaque);
    // The position is computed here without lseek. For example, readPosition_ 100 with SEEK_CUR
    // and -40 gives 60, and a 5000-byte file with SEEK_END and -8 gives 4992. Positions past the
    // end are accepted, and readBytes then reports EOF.
    const std::int64_t size = fileSize(self->fd_.get());
    if ((whence & AVSEEK_SIZE) != 0 || size < 0) {
        return size;
    }
    std::int64_t position = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        position += self->readPosition_;
        break;
    case SEEK_END:
        position += size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (position < 0) {
        return AVERROR(EINVAL);
    }
    self->readPosition_ = position;
    return position;
}

// The muxer asks to read its own output (the index moved to the front):
// whatever name it gives, it gets this file's descriptor. Nothing else may be
// opened.
int ExclusiveFile::openReading(AVFormatContext* context, AVIOContext** pb, const char* /*url*/,
                               int flags, AVDictionary** /*options*/) {
    auto* self = static_cast<ExclusiveFile*>(context->opaque);
    // Write opens and a second reader are refused with EPERM. The name is ignored, so any name the
    // muxer gives maps to this descriptor.
    if (self == nullptr || (flags & AVIO_FLAG_WRITE) != 0 || self->reader_) {
        return AVERROR(EPERM);
    }
    // Each reopening starts reading at byte 0.
    self->readPosition_ = 0;
    self->reader_ = makeIO(self, false, &readBytes, nullptr, &seekReading);
    if (!self->reader_) {
        return AVERROR(ENOMEM);
    }
    *pb = self->reader_.get();
    return 0;
}

int ExclusiveFile::closeReading(AVFormatContext* context, AVIOContext* pb) {
    auto* self = static_cast<ExclusiveFile*>(context->opaque);
    // Only the reader this object made is released; any other pb is left alone and 0 is returned
    // anyway.
    if (self != nullptr && pb == self->reader_.get()) {
        self->reader_.reset();
    }
    return 0;
}

} // namespace corvane::ffshim
