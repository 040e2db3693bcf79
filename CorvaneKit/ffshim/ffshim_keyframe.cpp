/*
 * Decides whether a packet is a random-access point. For codecs other than HEVC, the packet's key
 * flag decides. For HEVC, the NAL units are walked, either length-prefixed when the extra data is
 * an hvcC record or as an Annex B byte stream, and the type of the first unit below 32 decides.
 */
#include "CorvaneKit/ffshim/ffshim_keyframe.h"

#include "CorvaneKit/ffshim/FFmpegPtr.h"

namespace {

constexpr unsigned firstNonSliceType = 32;
constexpr unsigned firstRandomAccessType = 16; // BLA_W_LP
constexpr unsigned lastRandomAccessType = 21;  // CRA_NUT

unsigned nalUnitType(std::uint8_t headerByte) {
    // The first header byte holds a forbidden bit and then six type bits; for example, 0x26 gives
    // type 19.
    return (headerByte >> 1) & 0x3F;
}

bool isRandomAccessType(unsigned type) {
    return type >= firstRandomAccessType && type <= lastRandomAccessType;
}

bool hasConfigurationRecord(const std::uint8_t* extraData, std::size_t size) {
    return extraData != nullptr && size > 22 && extraData[0] == 1;
}

// Length-prefixed NAL units; a length below 2 or reaching past the end stops
// the walk with "not random access".
bool lengthPrefixedIsRandomAccess(const std::uint8_t* data, std::size_t size,
                                  std::size_t lengthSize) {
    std::size_t position = 0;
    // Every step keeps position at most size, so size - position never wraps. Each length is read
    // big-endian over lengthSize bytes.
    while (size - position >= lengthSize) {
        std::size_t length = 0;
        for (std::size_t byte = 0; byte < lengthSize; ++byte) {
            length = (length << 8) | data[position + byte];
        }
        position += lengthSize;
        if (length < 2 || length > size - position) {
            return false;
        }
        const unsigned type = nalUnitType(data[position]);
        // Types 32 and above are parameter sets and other non-slice units; they are skipped until
        // the first slice.
        if (type < firstNonSliceType) {
            return isRandomAccessType(type);
        }
        position += length;
    }
    return false;
}

// An Annex B byte stream: NAL units after 0 0 1 start codes (a four-byte
// 0 0 0 1 code ends in a three-byte one).
bool annexBIsRandomAccess(const std::uint8_t* data, std::size_t size) {
    if (size <= 4) {
        return false;
    }
    // A four-byte start code is matched at its second byte, where the three-byte pattern begins.
    for (std::size_t position = 0; position + 4 <= size; ++position) {
        if (data[position] != 0 || data[position + 1] != 0 || data[position + 2] != 1) {
            continue;
        }
        const std::size_t header = position + 3;
        if (header + 1 >= size) {
            return false;
        }
        const unsigned type = nalUnitType(data[header]);
        if (type < firstNonSliceType) {
            return isRandomAccessType(type);
        }
    }
    return false;
}

} // namespace

bool ffshim_hevc_is_random_access(const std::uint8_t* data, std::size_t size,
                                  const std::uint8_t* extraData,
                                  std::size_t extraDataSize) noexcept {
    if (data == nullptr) {
        return false;
    }
    if (hasConfigurationRecord(extraData, extraDataSize)) {
        // The low two bits of hvcC byte 21 hold the length size minus one, so 3 gives four-byte
        // lengths.
        const std::size_t lengthSize = (extraData[21] & 3U) + 1;
        return lengthPrefixedIsRandomAccess(data, size, lengthSize);
    }
    return annexBIsRandomAccess(data, size);
}

int ffshim_packet_is_keyframe(const AVPacket* packet,
                              const AVCodecParameters* parameters) noexcept {
    if (packet == nullptr || parameters == nullptr) {
        return 0;
    }
    if (parameters->codec_id != AV_CODEC_ID_HEVC) {
        return (packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0;
    }
    // A negative packet or extra-data size is treated as 0, which makes the walks find nothing.
    const std::size_t size = packet->size > 0 ? static_cast<std::size_t>(packet->size) : 0;
    const std::size_t extraSize =
        parameters->extradata_size > 0 ? static_cast<std::size_t>(parameters->extradata_size) : 0;
    return ffshim_hevc_is_random_access(packet->data, size, parameters->extradata, extraSize) ? 1
                                                                                              : 0;
}
