#pragma once

// Small files that reproduce what real-world videos do to the decoding:
// Matroska blocks that all claim to be key frames, MP4 edit lists that cut
// frames away, auxiliary monochrome pictures beside the main one, anamorphic
// pixels and variable frame rates. Made on first use and kept in the fixture
// cache (see MediaFixtures.h).

#include "DecodeFixtures.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

namespace ebml {

// An EBML variable-length number at `position`: its value (with the length
// marker kept for element IDs) and its length in bytes; 0 length when it does
// not fit in the data.
struct Number {
    std::uint64_t value = 0;
    std::size_t length = 0;
};

inline Number readNumber(const std::vector<char>& data, std::size_t position, bool keepMarker) {
    if (position >= data.size()) {
        return {};
    }
    const auto first = static_cast<std::uint8_t>(data[position]);
    std::size_t length = 1;
    std::uint8_t marker = 0x80;
    while (length <= 8 && (first & marker) == 0) {
        ++length;
        marker >>= 1;
    }
    if (length > 8 || position + length > data.size()) {
        return {};
    }
    std::uint64_t value = keepMarker ? first : (first & (marker - 1));
    for (std::size_t index = 1; index < length; ++index) {
        value = (value << 8) | static_cast<std::uint8_t>(data[position + index]);
    }
    return {value, length};
}

constexpr std::uint64_t segmentID = 0x18538067;
constexpr std::uint64_t clusterID = 0x1F43B675;
constexpr std::uint64_t blockGroupID = 0xA0;
constexpr std::uint64_t simpleBlockID = 0xA3;
constexpr std::uint64_t referenceBlockID = 0xFB;
constexpr std::uint8_t voidID = 0xEC;

// Marks every block between begin and end as a key frame: the key flag of
// each SimpleBlock is set, and each ReferenceBlock of a BlockGroup becomes a
// Void element of the same size.
inline void markEveryBlockKey(std::vector<char>& data, std::size_t begin, std::size_t end) {
    std::size_t position = begin;
    while (position < end) {
        const Number id = readNumber(data, position, true);
        const Number size = readNumber(data, position + id.length, false);
        if (id.length == 0 || size.length == 0) {
            return;
        }
        const std::size_t body = position + id.length + size.length;
        const bool unknownSize = size.value == (std::uint64_t{1} << (7 * size.length)) - 1;
        const std::size_t bodyEnd =
            unknownSize ? end : std::min<std::size_t>(end, body + size.value);
        if (id.value == segmentID || id.value == clusterID || id.value == blockGroupID) {
            markEveryBlockKey(data, body, bodyEnd);
        } else if (id.value == simpleBlockID) {
            const Number track = readNumber(data, body, false);
            const std::size_t flags = body + track.length + 2;
            if (track.length != 0 && flags < bodyEnd) {
                data[flags] = static_cast<char>(static_cast<std::uint8_t>(data[flags]) | 0x80);
            }
        } else if (id.value == referenceBlockID) {
            data[position] = static_cast<char>(voidID);
        }
        position = bodyEnd;
    }
}

struct Element {
    std::uint64_t id = 0;
    std::size_t position = 0; // of the ID
    std::size_t idLength = 0;
    std::size_t sizeLength = 0;
    std::uint64_t size = 0;

    std::size_t body() const { return position + idLength + sizeLength; }
    std::size_t end() const { return body() + size; }
};

// The elements directly inside [begin, end).
inline std::vector<Element> children(const std::vector<char>& data, std::size_t begin,
                                     std::size_t end) {
    std::vector<Element> found;
    std::size_t position = begin;
    while (position < end) {
        const Number id = readNumber(data, position, true);
        const Number size = readNumber(data, position + id.length, false);
        if (id.length == 0 || size.length == 0) {
            break;
        }
        found.push_back({id.value, position, id.length, size.length, size.value});
        position = found.back().end();
    }
    return found;
}

inline const Element* child(const std::vector<Element>& elements, std::uint64_t id) {
    for (const Element& element : elements) {
        if (element.id == id) {
            return &element;
        }
    }
    return nullptr;
}

// A child of a list that is about to be freed would dangle.
const Element* child(std::vector<Element>&& elements, std::uint64_t id) = delete;

inline void writeUnsigned(std::vector<char>& data, std::size_t position, std::size_t length,
                          std::uint64_t value) {
    for (std::size_t index = 0; index < length; ++index) {
        data[position + index] = static_cast<char>((value >> (8 * (length - 1 - index))) & 0xFF);
    }
}

// Rewrites an element's size in its own field width.
inline void setSize(std::vector<char>& data, const Element& element, std::uint64_t size) {
    writeUnsigned(data, element.position + element.idLength, element.sizeLength, size);
    data[element.position + element.idLength] =
        static_cast<char>(static_cast<std::uint8_t>(data[element.position + element.idLength]) |
                          (0x80 >> (element.sizeLength - 1)));
}

// Gives the first video track of a Matroska file written by FFmpeg a display
// rotation (a rectangular Projection with ProjectionPoseRoll `roll`). The
// bytes come out of the Void element FFmpeg reserves before the segment's
// Info and Tracks, so nothing after the tracks moves; the two seek entries
// that point past the Void are moved back. False when the layout differs.
inline bool addProjectionRoll(std::vector<char>& data, float roll) {
    const std::vector<Element> top = children(data, 0, data.size());
    const Element* segment = child(top, segmentID);
    if (segment == nullptr) {
        return false;
    }
    const std::vector<Element> level1 = children(data, segment->body(), segment->end());
    const Element* seekHead = child(level1, 0x114D9B74);
    const Element* voidElement = child(level1, voidID);
    const Element* tracks = child(level1, 0x1654AE6B);
    if (seekHead == nullptr || voidElement == nullptr || tracks == nullptr ||
        voidElement->position > tracks->position) {
        return false;
    }
    const std::vector<Element> entries = children(data, tracks->body(), tracks->end());
    const Element* entry = child(entries, 0xAE);
    if (entry == nullptr) {
        return false;
    }
    const std::vector<Element> entryFields = children(data, entry->body(), entry->end());
    const Element* video = child(entryFields, 0xE0);
    std::uint32_t rollBits = 0;
    std::memcpy(&rollBits, &roll, sizeof(rollBits));
    std::vector<char> projection{0x76,
                                 0x70,
                                 static_cast<char>(0x80 | 11),
                                 0x76,
                                 0x71,
                                 static_cast<char>(0x81),
                                 0x00,
                                 0x76,
                                 0x75,
                                 static_cast<char>(0x84),
                                 0,
                                 0,
                                 0,
                                 0};
    writeUnsigned(projection, projection.size() - 4, 4, rollBits);
    const std::size_t added = projection.size();
    if (video == nullptr || voidElement->size < added + 1 || video->sizeLength != 1 ||
        video->size + added > 126) {
        return false;
    }
    // Seek entries of the elements between the Void and the tracks.
    const std::size_t segmentData = segment->body();
    for (const Element& seek : children(data, seekHead->body(), seekHead->end())) {
        const std::vector<Element> seekFields = children(data, seek.body(), seek.end());
        const Element* position = child(seekFields, 0x53AC);
        if (seek.id != 0x4DBB || position == nullptr) {
            continue;
        }
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < position->size; ++index) {
            value = (value << 8) | static_cast<std::uint8_t>(data[position->body() + index]);
        }
        if (value > voidElement->position - segmentData &&
            value <= tracks->position - segmentData) {
            writeUnsigned(data, position->body(), position->size, value - added);
        }
    }
    setSize(data, *video, video->size + added);
    setSize(data, *entry, entry->size + added);
    setSize(data, *tracks, tracks->size + added);
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(video->end()), projection.begin(),
                projection.end());
    setSize(data, *voidElement, voidElement->size - added);
    const auto voidBody = data.begin() + static_cast<std::ptrdiff_t>(voidElement->body());
    data.erase(voidBody, voidBody + static_cast<std::ptrdiff_t>(added));
    return true;
}

// An element with an eight-byte size field around `body`.
inline std::vector<char> element(std::initializer_list<std::uint8_t> id,
                                 const std::vector<char>& body) {
    std::vector<char> bytes;
    for (const std::uint8_t byte : id) {
        bytes.push_back(static_cast<char>(byte));
    }
    bytes.push_back(0x01);
    bytes.resize(bytes.size() + 7);
    writeUnsigned(bytes, bytes.size() - 7, 7, body.size());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

inline std::uint64_t unsignedValue(const std::vector<char>& data, const Element& element) {
    std::uint64_t value = 0;
    for (std::size_t index = element.body(); index < element.end(); ++index) {
        value = (value << 8) | static_cast<std::uint8_t>(data[index]);
    }
    return value;
}

// Puts the first video track of a Matroska file written by FFmpeg (without
// CRC elements) into the compatibility mode that AVI-derived files use: codec
// "V_MS/VFW/FOURCC" with a BITMAPINFOHEADER ('XVID') before the codec's own
// header, and blocks timed in decoding order, `frameTicks` apart. The grown
// track header takes its bytes out of the Void before it, so nothing after the
// tracks moves. False when the layout differs.
inline bool makeCompatibilityModeVideo(std::vector<char>& data, std::uint64_t frameTicks) {
    const std::vector<Element> top = children(data, 0, data.size());
    const Element* segment = child(top, segmentID);
    if (segment == nullptr) {
        return false;
    }
    const std::vector<Element> level1 = children(data, segment->body(), segment->end());
    const Element* seekHead = child(level1, 0x114D9B74);
    const Element* voidElement = child(level1, voidID);
    const Element* tracks = child(level1, 0x1654AE6B);
    if (seekHead == nullptr || voidElement == nullptr || tracks == nullptr ||
        voidElement->position > tracks->position) {
        return false;
    }
    std::vector<char> entries;
    std::uint64_t videoTrack = 0;
    for (const Element& entry : children(data, tracks->body(), tracks->end())) {
        const std::vector<Element> fields = children(data, entry.body(), entry.end());
        const Element* type = child(fields, 0x83);
        if (entry.id != 0xAE || type == nullptr || unsignedValue(data, *type) != 1 ||
            videoTrack != 0) {
            entries.insert(entries.end(),
                           data.begin() + static_cast<std::ptrdiff_t>(entry.position),
                           data.begin() + static_cast<std::ptrdiff_t>(entry.end()));
            continue;
        }
        const Element* number = child(fields, 0xD7);
        const Element* video = child(fields, 0xE0);
        const Element* codecPrivate = child(fields, 0x63A2);
        if (number == nullptr || video == nullptr || codecPrivate == nullptr) {
            return false;
        }
        videoTrack = unsignedValue(data, *number);
        const std::vector<Element> picture = children(data, video->body(), video->end());
        const Element* width = child(picture, 0xB0);
        const Element* height = child(picture, 0xBA);
        if (width == nullptr || height == nullptr) {
            return false;
        }
        const auto w = unsignedValue(data, *width);
        const auto h = unsignedValue(data, *height);
        // BITMAPINFOHEADER, little-endian.
        std::vector<char> header(40, 0);
        const auto little = [&header](std::size_t at, std::size_t length, std::uint64_t value) {
            for (std::size_t index = 0; index < length; ++index) {
                header[at + index] = static_cast<char>((value >> (8 * index)) & 0xFF);
            }
        };
        little(0, 4, 40 + codecPrivate->size);
        little(4, 4, w);
        little(8, 4, h);
        little(12, 2, 1);
        little(14, 2, 24);
        std::memcpy(header.data() + 16, "XVID", 4);
        little(20, 4, w * h * 3);
        header.insert(header.end(),
                      data.begin() + static_cast<std::ptrdiff_t>(codecPrivate->body()),
                      data.begin() + static_cast<std::ptrdiff_t>(codecPrivate->end()));
        std::vector<char> body;
        for (const Element& field : fields) {
            if (field.id == 0x86) {
                const std::string codec = "V_MS/VFW/FOURCC";
                body.push_back(static_cast<char>(0x86));
                body.push_back(static_cast<char>(0x80 | codec.size()));
                body.insert(body.end(), codec.begin(), codec.end());
            } else if (field.id != 0x63A2) {
                body.insert(body.end(), data.begin() + static_cast<std::ptrdiff_t>(field.position),
                            data.begin() + static_cast<std::ptrdiff_t>(field.end()));
            }
        }
        const std::vector<char> privateElement = element({0x63, 0xA2}, header);
        body.insert(body.end(), privateElement.begin(), privateElement.end());
        const std::vector<char> entryElement = element({0xAE}, body);
        entries.insert(entries.end(), entryElement.begin(), entryElement.end());
    }
    const std::vector<char> newTracks = element({0x16, 0x54, 0xAE, 0x6B}, entries);
    const std::size_t oldLength = tracks->end() - tracks->position;
    if (videoTrack == 0 || newTracks.size() < oldLength ||
        voidElement->end() - voidElement->position < newTracks.size() - oldLength + 9) {
        return false;
    }
    const std::size_t grown = newTracks.size() - oldLength;
    // Seek entries of the elements between the Void and the tracks move back.
    const std::size_t segmentData = segment->body();
    for (const Element& seek : children(data, seekHead->body(), seekHead->end())) {
        const std::vector<Element> seekFields = children(data, seek.body(), seek.end());
        const Element* position = child(seekFields, 0x53AC);
        if (seek.id != 0x4DBB || position == nullptr) {
            continue;
        }
        const std::uint64_t value = unsignedValue(data, *position);
        if (value > voidElement->position - segmentData &&
            value <= tracks->position - segmentData) {
            writeUnsigned(data, position->body(), position->size, value - grown);
        }
    }
    // Blocks of the video track in file (decoding) order, timed 0, 1, 2...
    // frames from the first one's time; each block's time is relative to its
    // cluster's. The cue of each cluster gets the time of its key frame.
    std::uint64_t frame = 0;
    std::int64_t firstTime = -1;
    std::vector<std::pair<std::uint64_t, std::int64_t>> keyTimes; // cluster position, time
    for (const Element& cluster : level1) {
        if (cluster.id != clusterID) {
            continue;
        }
        const std::vector<Element> parts = children(data, cluster.body(), cluster.end());
        const Element* time = child(parts, 0xE7);
        if (time == nullptr) {
            return false;
        }
        const auto clusterTime = static_cast<std::int64_t>(unsignedValue(data, *time));
        for (const Element& part : parts) {
            std::vector<std::size_t> blocks;
            if (part.id == simpleBlockID) {
                blocks.push_back(part.body());
            } else if (part.id == blockGroupID) {
                for (const Element& inner : children(data, part.body(), part.end())) {
                    if (inner.id == 0xA1) {
                        blocks.push_back(inner.body());
                    }
                }
            }
            for (const std::size_t block : blocks) {
                const Number track = readNumber(data, block, false);
                if (track.length == 0 || track.value != videoTrack) {
                    continue;
                }
                const auto oldRelative = static_cast<std::int16_t>(
                    (static_cast<std::uint8_t>(data[block + track.length]) << 8) |
                    static_cast<std::uint8_t>(data[block + track.length + 1]));
                if (firstTime < 0) {
                    firstTime = clusterTime + oldRelative;
                }
                const std::int64_t blockTime =
                    firstTime + static_cast<std::int64_t>(frame++ * frameTicks);
                const bool key = part.id == simpleBlockID &&
                                 (static_cast<std::uint8_t>(data[block + track.length + 2]) & 0x80);
                if (key) {
                    keyTimes.emplace_back(cluster.position - segmentData, blockTime);
                }
                const std::int64_t relative = blockTime - clusterTime;
                if (relative < -32768 || relative > 32767) {
                    return false;
                }
                writeUnsigned(data, block + track.length, 2,
                              static_cast<std::uint16_t>(static_cast<std::int16_t>(relative)));
            }
        }
    }
    if (const Element* cues = child(level1, 0x1C53BB6B)) {
        for (const Element& point : children(data, cues->body(), cues->end())) {
            const std::vector<Element> fields = children(data, point.body(), point.end());
            const Element* cueTime = child(fields, 0xB3);
            const Element* positions = child(fields, 0xB7);
            // Kept in a named vector: `cluster` points into it.
            const std::vector<Element> positionFields =
                positions == nullptr ? std::vector<Element>{}
                                     : children(data, positions->body(), positions->end());
            const Element* cluster = child(positionFields, 0xF1);
            if (cueTime == nullptr || cluster == nullptr) {
                return false;
            }
            const std::uint64_t at = unsignedValue(data, *cluster);
            const auto key = std::find_if(keyTimes.begin(), keyTimes.end(),
                                          [at](const auto& entry) { return entry.first == at; });
            if (key == keyTimes.end() ||
                static_cast<std::uint64_t>(key->second) >> (8 * cueTime->size) != 0) {
                return false;
            }
            writeUnsigned(data, cueTime->body(), cueTime->size,
                          static_cast<std::uint64_t>(key->second));
        }
    }
    std::vector<char> rebuilt(data.begin(),
                              data.begin() + static_cast<std::ptrdiff_t>(voidElement->position));
    const std::size_t voidBody = voidElement->end() - voidElement->position - 9 - grown;
    const std::vector<char> smallerVoid = element({voidID}, std::vector<char>(voidBody, 0));
    rebuilt.insert(rebuilt.end(), smallerVoid.begin(), smallerVoid.end());
    rebuilt.insert(rebuilt.end(), data.begin() + static_cast<std::ptrdiff_t>(voidElement->end()),
                   data.begin() + static_cast<std::ptrdiff_t>(tracks->position));
    rebuilt.insert(rebuilt.end(), newTracks.begin(), newTracks.end());
    rebuilt.insert(rebuilt.end(), data.begin() + static_cast<std::ptrdiff_t>(tracks->end()),
                   data.end());
    data = std::move(rebuilt);
    return true;
}

// Makes a Matroska file written by FFmpeg (without CRC elements) look like
// one from an old muxer whose streams have no start time: every cluster's
// timestamp says "unknown" (all bits set), and the file has no cue index, so
// no block carries a time the demuxer could read or index. The seek head,
// which would point at moved elements, goes too. False when the layout
// differs.
inline bool makeClusterTimesUnknown(std::vector<char>& data) {
    const std::vector<Element> top = children(data, 0, data.size());
    const Element* segment = child(top, segmentID);
    if (segment == nullptr) {
        return false;
    }
    const auto bytesOf = [&data](std::size_t begin, std::size_t end) {
        return std::vector<char>(data.begin() + static_cast<std::ptrdiff_t>(begin),
                                 data.begin() + static_cast<std::ptrdiff_t>(end));
    };
    const std::vector<char> unknownTime = element({0xE7}, std::vector<char>(8, '\xFF'));
    std::vector<char> body;
    std::size_t clusters = 0;
    for (const Element& part : children(data, segment->body(), segment->end())) {
        if (part.id == 0x114D9B74 || part.id == 0x1C53BB6B) {
            continue;
        }
        if (part.id != clusterID) {
            const std::vector<char> bytes = bytesOf(part.position, part.end());
            body.insert(body.end(), bytes.begin(), bytes.end());
            continue;
        }
        std::vector<char> cluster = unknownTime;
        for (const Element& inner : children(data, part.body(), part.end())) {
            if (inner.id == 0xBF) {
                return false; // a CRC element would no longer match
            }
            if (inner.id != 0xE7) {
                const std::vector<char> bytes = bytesOf(inner.position, inner.end());
                cluster.insert(cluster.end(), bytes.begin(), bytes.end());
            }
        }
        const std::vector<char> rebuilt = element({0x1F, 0x43, 0xB6, 0x75}, cluster);
        body.insert(body.end(), rebuilt.begin(), rebuilt.end());
        ++clusters;
    }
    std::vector<char> file = bytesOf(0, segment->position);
    const std::vector<char> rebuilt = element({0x18, 0x53, 0x80, 0x67}, body);
    file.insert(file.end(), rebuilt.begin(), rebuilt.end());
    data = std::move(file);
    return clusters > 0;
}

// Block times are 16-bit, in the segment's ticks (a millisecond in files
// FFmpeg writes), after the block's track number.
inline bool shiftBlockTime(std::vector<char>& data, std::size_t block, std::size_t end,
                           std::int64_t by) {
    const Number track = readNumber(data, block, false);
    const std::size_t field = block + track.length;
    if (track.length == 0 || field + 2 > end) {
        return false;
    }
    const auto time = static_cast<std::int16_t>((static_cast<std::uint8_t>(data[field]) << 8) |
                                                static_cast<std::uint8_t>(data[field + 1]));
    const std::int64_t shifted = time + by;
    if (shifted < INT16_MIN || shifted > INT16_MAX) {
        return false;
    }
    writeUnsigned(data, field, 2, static_cast<std::uint16_t>(shifted));
    return true;
}

// Every block (SimpleBlock or BlockGroup) of the clusters of a Matroska file
// written by FFmpeg (without CRC elements), in file order, each timed from
// the start of the file instead of its cluster. Nothing when the layout
// differs.
inline std::vector<std::vector<char>> blocksTimedFromStart(const std::vector<char>& data) {
    const std::vector<Element> top = children(data, 0, data.size());
    const Element* segment = child(top, segmentID);
    if (segment == nullptr) {
        return {};
    }
    std::vector<std::vector<char>> blocks;
    for (const Element& part : children(data, segment->body(), segment->end())) {
        if (part.id != clusterID) {
            continue;
        }
        const std::vector<Element> inner = children(data, part.body(), part.end());
        const Element* time = child(inner, 0xE7);
        if (time == nullptr) {
            return {};
        }
        const auto clusterTime = static_cast<std::int64_t>(unsignedValue(data, *time));
        for (const Element& entry : inner) {
            if (entry.id != simpleBlockID && entry.id != blockGroupID) {
                continue;
            }
            std::vector<char> bytes(data.begin() + static_cast<std::ptrdiff_t>(entry.position),
                                    data.begin() + static_cast<std::ptrdiff_t>(entry.end()));
            const std::size_t offset = entry.position;
            const Element* block = &entry;
            std::vector<Element> group;
            if (entry.id == blockGroupID) {
                group = children(data, entry.body(), entry.end());
                block = child(group, 0xA1);
            }
            if (block == nullptr || !shiftBlockTime(bytes, block->body() - offset,
                                                    block->end() - offset, clusterTime)) {
                return {};
            }
            blocks.push_back(std::move(bytes));
        }
    }
    return blocks;
}

// Makes a Matroska file written by FFmpeg (without CRC elements) look like
// one from an old muxer writing to a pipe whose clock started again partway:
// its blocks, then those of `next` (written alike, with the same tracks),
// all in one cluster at time 0, each file's blocks timed from 0. There are no
// cues, seek head or tags, and the header's duration says `durationTicks`.
// False when the layout differs.
inline bool joinWithClockStartingAgain(std::vector<char>& data, const std::vector<char>& next,
                                       double durationTicks) {
    const std::vector<Element> top = children(data, 0, data.size());
    const Element* segment = child(top, segmentID);
    std::vector<std::vector<char>> blocks = blocksTimedFromStart(data);
    const std::vector<std::vector<char>> more = blocksTimedFromStart(next);
    if (segment == nullptr || blocks.empty() || more.empty()) {
        return false;
    }
    blocks.insert(blocks.end(), more.begin(), more.end());
    std::vector<char> body;
    bool timed = false;
    for (const Element& part : children(data, segment->body(), segment->end())) {
        if (part.id == 0x114D9B74 || part.id == 0x1C53BB6B || part.id == 0x1254C367 ||
            part.id == clusterID) {
            continue;
        }
        std::vector<char> bytes(data.begin() + static_cast<std::ptrdiff_t>(part.position),
                                data.begin() + static_cast<std::ptrdiff_t>(part.end()));
        if (part.id == 0x1549A966) {
            for (const Element& info : children(data, part.body(), part.end())) {
                if (info.id == 0x4489 && info.size == 8) {
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &durationTicks, sizeof(bits));
                    writeUnsigned(bytes, info.body() - part.position, 8, bits);
                    timed = true;
                }
            }
        }
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    std::vector<char> cluster{'\xE7', '\x81', '\x00'};
    for (const std::vector<char>& block : blocks) {
        cluster.insert(cluster.end(), block.begin(), block.end());
    }
    const std::vector<char> clustered = element({0x1F, 0x43, 0xB6, 0x75}, cluster);
    body.insert(body.end(), clustered.begin(), clustered.end());
    std::vector<char> file(data.begin(),
                           data.begin() + static_cast<std::ptrdiff_t>(segment->position));
    const std::vector<char> rebuilt = element({0x18, 0x53, 0x80, 0x67}, body);
    file.insert(file.end(), rebuilt.begin(), rebuilt.end());
    data = std::move(file);
    return timed;
}

} // namespace ebml

// 160x120 black with a red block in the top-left corner of the stored
// picture, so a test can tell which way a picture was turned.
inline std::vector<std::string> cornerPicture() {
    return {
        "-f",       "lavfi",
        "-i",       "color=c=black:s=160x120:r=10:d=1,drawbox=x=0:y=0:w=40:h=30:color=red:t=fill",
        "-c:v",     "libx264",
        "-pix_fmt", "yuv420p"};
}

// A copy of a made file, beside it under `name`, with its bytes changed by
// `edit` (which says whether it found what it changes); made once.
inline std::filesystem::path rewrittenCopy(const std::filesystem::path& made,
                                           const std::string& name,
                                           const std::function<bool(std::vector<char>&)>& edit) {
    const std::filesystem::path path = made.parent_path() / name;
    publish(path, [&made, &edit](const std::filesystem::path& output) {
        std::vector<char> data = readBytes(made);
        if (!edit(data)) {
            return false;
        }
        writeBytes(output, data);
        return true;
    });
    return path;
}

// The corner picture shown turned a quarter turn clockwise: an MP4 with the
// display matrix of a phone held upright, and a Matroska file whose track
// says the same through its projection roll.
inline std::filesystem::path rotatedCornerMP4() {
    const std::filesystem::path source = cachedFFmpegOutput("corner.mp4", cornerPicture());
    // FFmpeg 5.1 turns "rotate=270" into the matrix 0 1 / -1 0.
    return cachedFFmpegOutput("rotated-corner.mp4", {"-i", source.string(), "-c", "copy",
                                                     "-metadata:s:v:0", "rotate=270"});
}

inline std::filesystem::path rotatedCornerMatroska() {
    const std::filesystem::path plain = cachedFFmpegOutput("corner.mkv", cornerPicture());
    return rewrittenCopy(plain, "rotated-corner.mkv", [](std::vector<char>& data) {
        return ebml::addProjectionRoll(data, -90.0F);
    });
}

// A 5.1 lavfi source with a tone of its own in each channel, lasting
// `seconds` (as ffmpeg reads a duration).
inline std::string surroundTones(const std::string& seconds) {
    return "aevalsrc=sin(2*PI*300*t)|sin(2*PI*400*t)|sin(2*PI*500*t)|sin(2*PI*60*t)|"
           "sin(2*PI*600*t)|sin(2*PI*700*t):c=5.1:s=48000:d=" +
           seconds;
}

// Three seconds of MPEG-4 Part 2 with B-frames (25 frames per second, a key
// frame a second) and 5.1 AAC in Matroska, the video stored the way files
// converted from AVI store it: in compatibility mode, timed in decoding order.
inline std::filesystem::path compatibilityModeMatroska() {
    const std::filesystem::path native = cachedFFmpegOutput(
        "mpeg4-native.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f",
                             "lavfi", "-i", surroundTones("3"), "-c:v", "mpeg4", "-bf", "2", "-g",
                             "25", "-c:a", "aac", "-write_crc32", "0"});
    return rewrittenCopy(native, "mpeg4-compatibility.mkv", [](std::vector<char>& data) {
        return ebml::makeCompatibilityModeVideo(data, 40);
    });
}

// 3.6 s of MPEG-4 Part 2 Simple Profile (25 frames per second, a key frame
// every 12) and 5.1 AAC in a Matroska file that gives its streams no start
// time (ebml::makeClusterTimesUnknown), as some old muxers wrote them: FFmpeg
// reports none for the streams and the file, and cannot seek in it.
inline std::filesystem::path untimedMatroska() {
    const std::filesystem::path timed = cachedFFmpegOutput(
        "mpeg4-timed.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3.6", "-f",
                            "lavfi", "-i", surroundTones("3.6"), "-c:v", "mpeg4", "-profile:v", "0",
                            "-g", "12", "-c:a", "aac", "-write_crc32", "0"});
    return rewrittenCopy(timed, "mpeg4-untimed.mkv", [](std::vector<char>& data) {
        return ebml::makeClusterTimesUnknown(data);
    });
}

// MPEG-4 Part 2 Simple Profile (25 frames per second, a key frame every 12)
// and 5.1 AAC until `until` seconds, from an old muxer that wrote to a pipe
// and started its clock again at `again`: one cluster at time 0 whose blocks'
// times go back to 0 there (ebml::joinWithClockStartingAgain), no cues, and a
// header that says `headerMs` milliseconds. FFmpeg decodes every picture.
inline std::filesystem::path clockStartingAgainMatroska(const std::string& again,
                                                        const std::string& until, double headerMs) {
    // The test picture and tones until `end` seconds, from `skipped` on.
    const auto part = [](const std::string& name, std::vector<std::string> skipped,
                         const std::string& end) {
        std::vector<std::string> arguments = skipped;
        arguments.insert(arguments.end(),
                         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + end});
        arguments.insert(arguments.end(), skipped.begin(), skipped.end());
        arguments.insert(arguments.end(),
                         {"-f", "lavfi", "-i", surroundTones(end), "-c:v", "mpeg4", "-profile:v",
                          "0", "-g", "12", "-c:a", "aac", "-write_crc32", "0"});
        return cachedFFmpegOutput(name, arguments);
    };
    const std::filesystem::path first = part("mpeg4-before-" + again + ".mkv", {}, again);
    const std::filesystem::path second =
        part("mpeg4-after-" + again + ".mkv", {"-ss", again}, until);
    // Named by all else it is made from, since it is kept beside the first.
    const std::string name =
        "mpeg4-clock-again-" + until + "-" + std::to_string(static_cast<int>(headerMs)) + ".mkv";
    return rewrittenCopy(first, name, [&second, headerMs](std::vector<char>& data) {
        return ebml::joinWithClockStartingAgain(data, readBytes(second), headerMs);
    });
}

// 5.88 s, 147 pictures, whose clock starts again after 2.24 s, and a header
// that says 3.6 s.
inline std::filesystem::path clockRestartingMatroska() {
    return clockStartingAgainMatroska("2.24", "5.88", 3600.0);
}

// H.264 at 25 frames per second with a real key frame every second, in which
// every Matroska block says it is a key frame.
inline std::filesystem::path everyBlockKeyMatroska() {
    const std::filesystem::path honest = cachedFFmpegOutput(
        "gop.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v",
                    "libx264", "-x264-params", "keyint=25:min-keyint=25:scenecut=0:bframes=0"});
    return rewrittenCopy(honest, "every-block-key.mkv", [](std::vector<char>& data) {
        ebml::markEveryBlockKey(data, 0, data.size());
        return true;
    });
}

// 2 s of H.264 with B-frames cut at 0.5 s by a stream copy, whose edit list
// is then shortened by 15 %: the last frames stay in the file but are never
// shown, as in files trimmed by an editor that rewrites only the edit list.
// With sound, its track (after the picture's) keeps its own edit list and
// runs to the end.
inline std::filesystem::path editListMP4(bool withSound = false) {
    std::vector<std::string> made{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2"};
    if (withSound) {
        made.insert(made.end(),
                    {"-f", "lavfi", "-i", "sine=duration=2:sample_rate=48000", "-c:a", "aac"});
    }
    made.insert(made.end(), {"-c:v", "libx264", "-x264-params", "keyint=10:bframes=2"});
    const std::filesystem::path source = cachedFFmpegOutput("edit-source.mp4", made);
    const std::filesystem::path cut =
        cachedFFmpegOutput("edit-cut.mp4", {"-ss", "0.5", "-i", source.string(), "-c", "copy"});
    const std::filesystem::path path = cut.parent_path() / "edit-list-shortened.mp4";
    publish(path, [&cut](const std::filesystem::path& output) {
        std::vector<char> data = readBytes(cut);
        const std::string bytes(data.begin(), data.end());
        const std::size_t box = bytes.find("elst");
        // Version 0, one entry: its segment duration is the 32 bits after the
        // version, flags and entry count.
        if (box == std::string::npos || box + 16 > data.size() || data[box + 4] != 0) {
            return false;
        }
        const std::size_t field = box + 12;
        std::uint32_t duration = 0;
        for (std::size_t index = 0; index < 4; ++index) {
            duration = (duration << 8) | static_cast<std::uint8_t>(data[field + index]);
        }
        duration -= duration * 15 / 100;
        for (std::size_t index = 0; index < 4; ++index) {
            data[field + index] = static_cast<char>((duration >> (8 * (3 - index))) & 0xFF);
        }
        writeBytes(output, data);
        return true;
    });
    return path;
}

// A grey 'depth' stream first, at a higher bit rate than the colour picture
// second, so FFmpeg's own guess takes the grey one.
inline std::filesystem::path auxiliaryFirstMatroska() {
    return cachedFFmpegOutput(
        "aux-first.mkv",
        {"-f",     "lavfi",   "-i",           "testsrc2=size=160x120:rate=10:duration=1",
         "-f",     "lavfi",   "-i",           "testsrc2=size=160x120:rate=10:duration=1",
         "-map",   "1:v",     "-map",         "0:v",
         "-c:v:0", "ffv1",    "-pix_fmt:v:0", "gray",
         "-c:v:1", "libx264", "-pix_fmt:v:1", "yuv420p"});
}

// 352x288 pixels that are 12:11 wide: shown 384x288.
inline std::filesystem::path anamorphicMP4() {
    return cachedFFmpegOutput("anamorphic.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=10:duration=1",
                               "-vf", "setsar=12/11", "-c:v", "libx264"});
}

// A phone-like variable rate: 30 frames 1/60 s apart, then 30 frames 1/20 s
// apart: 60 frames in 2 s, 30 per second on average.
inline std::filesystem::path variableRateMP4() {
    return cachedFFmpegOutput("variable-rate.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=60:duration=1", "-vf",
                               "setpts='if(lt(N,30),N/60,0.5+(N-30)/20)/TB'", "-fps_mode",
                               "passthrough", "-video_track_timescale", "600", "-c:v", "libx264",
                               "-frames:v", "60"});
}

// Sets every creation time of an MP4-family file's movie and media headers
// ('mvhd', 'mdhd', version 0) to `seconds` since 1904. False when there is
// none.
inline bool setQuickTimeCreationTimes(std::vector<char>& data, std::uint32_t seconds) {
    const std::string bytes(data.begin(), data.end());
    int found = 0;
    for (const char* box : {"mvhd", "mdhd"}) {
        for (std::size_t at = bytes.find(box); at != std::string::npos;
             at = bytes.find(box, at + 4)) {
            // Version and flags, then the 32-bit creation time.
            if (at + 12 > data.size() || data[at + 4] != 0) {
                return false;
            }
            ebml::writeUnsigned(data, at + 8, 4, seconds);
            ++found;
        }
    }
    return found > 0;
}

// Four seconds of an old phone's 3GP: 176x144 H.263 at 15 frames per second
// and AMR-NB sound (frames of silence at 12.2 kbit/s, which need no encoder),
// whose clock had been reset: the file and both tracks were made on
// 1970-01-01T00:00:00, stored as that instant's seconds since 1904.
inline std::filesystem::path oldPhone3GP() {
    std::string amr = "#!AMR\n";
    for (int frame = 0; frame < 200; ++frame) {
        amr += '\x3C';
        amr += std::string(31, '\0');
    }
    const std::filesystem::path sound = cachedText("silence.amr", amr);
    const std::filesystem::path made = cachedFFmpegOutput(
        "phone-made.3gp", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=4", "-i",
                           sound.string(), "-c:v", "h263", "-c:a", "copy"});
    return rewrittenCopy(made, "old-phone.3gp", [](std::vector<char>& data) {
        return setQuickTimeCreationTimes(data, 2082844800U);
    });
}

} // namespace corvane::testing
