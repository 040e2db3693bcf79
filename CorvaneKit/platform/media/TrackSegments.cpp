// The edit lists of a QuickTime/MP4 movie, read from its movie header. The
// demuxer applies an edit list without telling how many segments it had, and
// callers need that to know whether a track's sample times are its frames'.

#include "CorvaneKit/platform/media/TrackSampleTable.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace corvane::platform {
namespace {

// A movie header larger than this is not read.
constexpr std::uint64_t largestMovieHeader = 64ULL << 20;
constexpr std::int32_t segmentTimescale = 1000000;

// Big-endian reading over a bounded span of bytes; a read past the end sets
// `failed` and gives 0.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset = 0;
    bool failed = false;

    std::uint64_t read(std::size_t bytes) {
        if (failed || size - offset < bytes || offset > size) {
            failed = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < bytes; ++index) {
            value = (value << 8) | data[offset + index];
        }
        offset += bytes;
        return value;
    }
    void skip(std::size_t bytes) {
        if (size - offset < bytes) {
            failed = true;
            return;
        }
        offset += bytes;
    }
};

struct Box {
    std::string_view type;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
};

// The child boxes inside a span of bytes; stops at the first malformed one.
std::vector<Box> childBoxes(const std::uint8_t* data, std::size_t size) {
    std::vector<Box> boxes;
    std::size_t offset = 0;
    while (size - offset >= 8) {
        Reader header{data + offset, size - offset};
        std::uint64_t boxSize = header.read(4);
        const std::string_view type(reinterpret_cast<const char*>(data + offset + 4), 4);
        header.skip(4);
        if (boxSize == 1) {
            boxSize = header.read(8);
        } else if (boxSize == 0) {
            boxSize = size - offset;
        }
        if (header.failed || boxSize < header.offset || boxSize > size - offset) {
            break;
        }
        boxes.push_back({type, data + offset + header.offset,
                         static_cast<std::size_t>(boxSize) - header.offset});
        offset += static_cast<std::size_t>(boxSize);
    }
    return boxes;
}

std::optional<Box> child(const Box& parent, std::string_view type) {
    for (const Box& box : childBoxes(parent.payload, parent.size)) {
        if (box.type == type) {
            return box;
        }
    }
    return std::nullopt;
}

// The payload of the file's top-level movie header box.
std::vector<std::uint8_t> movieHeader(const std::filesystem::path& url) {
    std::ifstream file(url, std::ios::binary);
    std::uint8_t header[16];
    while (file.read(reinterpret_cast<char*>(header), 8)) {
        Reader reader{header, 8};
        std::uint64_t size = reader.read(4);
        std::uint64_t headerSize = 8;
        if (size == 1) {
            if (!file.read(reinterpret_cast<char*>(header + 8), 8)) {
                return {};
            }
            Reader large{header + 8, 8};
            size = large.read(8);
            headerSize = 16;
        }
        if (size != 0 && size < headerSize) {
            return {};
        }
        if (std::memcmp(header + 4, "moov", 4) == 0) {
            if (size == 0 || size - headerSize > largestMovieHeader) {
                return {};
            }
            std::vector<std::uint8_t> payload(static_cast<std::size_t>(size - headerSize));
            if (!file.read(reinterpret_cast<char*>(payload.data()),
                           static_cast<std::streamsize>(payload.size()))) {
                return {};
            }
            return payload;
        }
        if (size == 0) {
            return {};
        }
        file.seekg(static_cast<std::streamoff>(size - headerSize), std::ios::cur);
    }
    return {};
}

// The timescale of a movie (mvhd) or media (mdhd) header: after the version,
// the flags and two dates of 4 bytes (version 0) or 8 (version 1).
std::uint64_t headerTimescale(const Box& box) {
    Reader reader{box.payload, box.size};
    const std::uint64_t version = reader.read(1);
    reader.skip(3 + (version == 1 ? 16 : 8));
    const std::uint64_t timescale = reader.read(4);
    return reader.failed ? 0 : timescale;
}

std::int64_t trackNumberOf(const Box& track) {
    const std::optional<Box> header = child(track, "tkhd");
    if (!header) {
        return -1;
    }
    Reader reader{header->payload, header->size};
    const std::uint64_t version = reader.read(1);
    reader.skip(3 + (version == 1 ? 16 : 8));
    const std::uint64_t number = reader.read(4);
    return reader.failed ? -1 : static_cast<std::int64_t>(number);
}

MediaTime timeAt(std::int64_t value, std::uint64_t timescale) {
    return MediaTime::fromSeconds(static_cast<double>(value) / static_cast<double>(timescale),
                                  segmentTimescale);
}

std::vector<TrackSegment> segmentsOf(const Box& track, std::uint64_t movieScale, double fileStart) {
    const std::optional<Box> media = child(track, "mdia");
    const std::optional<Box> mediaHeader = media ? child(*media, "mdhd") : std::nullopt;
    const std::uint64_t mediaScale = mediaHeader ? headerTimescale(*mediaHeader) : 0;
    if (mediaScale == 0) {
        return {};
    }
    const std::optional<Box> edits = child(track, "edts");
    const std::optional<Box> list = edits ? child(*edits, "elst") : std::nullopt;
    const MediaTime start = MediaTime::fromSeconds(-fileStart, segmentTimescale);
    if (!list) {
        // Without an edit list the media plays once from the movie's start.
        TrackSegment whole;
        whole.timeMapping.source = {MediaTime::zero(), MediaTime::positiveInfinity()};
        whole.timeMapping.target = {start, MediaTime::positiveInfinity()};
        return {whole};
    }
    Reader reader{list->payload, list->size};
    const std::uint64_t version = reader.read(1);
    reader.skip(3);
    const std::uint64_t count = reader.read(4);
    const std::size_t wide = version == 1 ? 8 : 4;
    std::vector<TrackSegment> segments;
    std::int64_t movieTime = 0;
    for (std::uint64_t index = 0; index < count && !reader.failed; ++index) {
        const auto duration = static_cast<std::int64_t>(reader.read(wide));
        std::int64_t mediaTime = static_cast<std::int64_t>(reader.read(wide));
        if (wide == 4) {
            mediaTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(mediaTime));
        }
        const auto rateInteger = static_cast<std::int16_t>(reader.read(2));
        const auto rateFraction = static_cast<std::int16_t>(reader.read(2));
        if (reader.failed) {
            return {};
        }
        const double rate = rateInteger + rateFraction / 65536.0;
        TrackSegment segment;
        segment.isEmpty = mediaTime == -1;
        const MediaTime targetStart = timeAt(movieTime, movieScale) + start;
        const MediaTime targetDuration = timeAt(duration, movieScale);
        segment.timeMapping.target = {targetStart, targetDuration};
        if (!segment.isEmpty) {
            segment.timeMapping.source = {
                timeAt(mediaTime, mediaScale),
                MediaTime::fromSeconds(targetDuration.seconds() * rate, segmentTimescale)};
        }
        segments.push_back(segment);
        movieTime += duration;
    }
    return reader.failed ? std::vector<TrackSegment>{} : segments;
}

} // namespace

std::vector<TrackSegment> readTrackSegments(const std::filesystem::path& url,
                                            std::int64_t trackNumber, double fileStart) {
    std::vector<std::uint8_t> movie = movieHeader(url);
    const Box root{"moov", movie.data(), movie.size()};
    const std::optional<Box> header = child(root, "mvhd");
    const std::uint64_t movieScale = header ? headerTimescale(*header) : 0;
    if (movieScale == 0) {
        return {};
    }
    for (const Box& box : childBoxes(movie.data(), movie.size())) {
        if (box.type == "trak" && trackNumberOf(box) == trackNumber) {
            return segmentsOf(box, movieScale, fileStart);
        }
    }
    return {};
}

} // namespace corvane::platform
