#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_keyframe.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// NAL unit types of HEVC.
enum : std::uint8_t {
    trailR = 1,
    radlN = 6,
    raslR = 9,
    blaWLp = 16,
    idrWRadl = 19,
    idrNLp = 20,
    craNut = 21,
    reservedIrap22 = 22,
    vps = 32,
    sps = 33,
    pps = 34,
    aud = 35,
    prefixSei = 39,
};

// A NAL unit of the type with a two-byte header and a few payload bytes.
Bytes nal(std::uint8_t type, std::size_t payload = 3) {
    Bytes unit(2 + payload, 0xA5);
    unit[0] = static_cast<std::uint8_t>(type << 1);
    unit[1] = 0x01;
    return unit;
}

Bytes lengthPrefixed(const std::vector<Bytes>& units, std::size_t lengthSize) {
    Bytes packet;
    for (const Bytes& unit : units) {
        for (std::size_t byte = lengthSize; byte > 0; --byte) {
            packet.push_back(static_cast<std::uint8_t>(unit.size() >> (8 * (byte - 1))));
        }
        packet.insert(packet.end(), unit.begin(), unit.end());
    }
    return packet;
}

Bytes annexB(const std::vector<Bytes>& units, bool longStartCodes = true) {
    Bytes packet;
    for (const Bytes& unit : units) {
        if (longStartCodes) {
            packet.push_back(0);
        }
        packet.insert(packet.end(), {0, 0, 1});
        packet.insert(packet.end(), unit.begin(), unit.end());
    }
    return packet;
}

// An hvcC configuration record whose NAL length fields have lengthSize bytes.
Bytes configurationRecord(std::size_t lengthSize) {
    Bytes record(23, 0);
    record[0] = 1;
    record[21] = static_cast<std::uint8_t>(0xFC | (lengthSize - 1));
    return record;
}

bool isRandomAccess(const Bytes& packet, const Bytes& extraData) {
    // Exact-size copies, so that any read past either end is caught under ASan.
    const auto data = std::make_unique<std::uint8_t[]>(packet.size());
    std::copy(packet.begin(), packet.end(), data.get());
    const auto extra = std::make_unique<std::uint8_t[]>(extraData.size());
    std::copy(extraData.begin(), extraData.end(), extra.get());
    return ffshim_hevc_is_random_access(packet.empty() ? nullptr : data.get(), packet.size(),
                                        extraData.empty() ? nullptr : extra.get(),
                                        extraData.size());
}

} // namespace

TEST(KeyFrameHevc, LengthPrefixedUnitsAreJudgedByTheirFirstSlice) {
    struct Case {
        const char* name;
        std::vector<Bytes> units;
        bool key;
    };
    const Case cases[] = {
        {"IDR", {nal(idrWRadl)}, true},
        {"IDR without leading pictures", {nal(idrNLp)}, true},
        {"CRA after parameter sets and SEI",
         {nal(vps), nal(sps), nal(pps), nal(prefixSei), nal(craNut)},
         true},
        {"BLA", {nal(aud), nal(blaWLp)}, true},
        {"trailing picture", {nal(aud), nal(trailR)}, false},
        {"leading pictures are not random-access points", {nal(raslR)}, false},
        {"RADL", {nal(radlN)}, false},
        {"reserved IRAP types are not counted", {nal(reservedIrap22)}, false},
        {"the first slice decides, not a later one", {nal(trailR), nal(idrWRadl)}, false},
        {"no slice at all", {nal(vps), nal(sps), nal(pps)}, false},
        {"no units", {}, false},
    };
    for (const std::size_t lengthSize : {1U, 2U, 3U, 4U}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", length size " + std::to_string(lengthSize));
            EXPECT_EQ(isRandomAccess(lengthPrefixed(c.units, lengthSize),
                                     configurationRecord(lengthSize)),
                      c.key);
        }
    }
}

TEST(KeyFrameHevc, ABrokenLengthEndsTheWalkAsNotKey) {
    const Bytes record = configurationRecord(4);
    Bytes tooLong = lengthPrefixed({nal(idrWRadl)}, 4);
    tooLong[3] += 1; // one byte more than there is
    EXPECT_FALSE(isRandomAccess(tooLong, record));

    Bytes huge = lengthPrefixed({nal(idrWRadl)}, 4);
    huge[0] = 0xFF; // about 4 GiB
    EXPECT_FALSE(isRandomAccess(huge, record));

    // A unit shorter than its own header, before the IDR.
    Bytes shortUnit{0, 0, 0, 1, 0x40};
    const Bytes idr = lengthPrefixed({nal(idrWRadl)}, 4);
    shortUnit.insert(shortUnit.end(), idr.begin(), idr.end());
    EXPECT_FALSE(isRandomAccess(shortUnit, record));

    // A length field cut off at the end, after a parameter set.
    Bytes cutField = lengthPrefixed({nal(sps)}, 4);
    cutField.insert(cutField.end(), {0, 0});
    EXPECT_FALSE(isRandomAccess(cutField, record));
}

TEST(KeyFrameHevc, AnnexBStreamsAreScannedForStartCodes) {
    struct Case {
        const char* name;
        Bytes packet;
        bool key;
    };
    const Case cases[] = {
        {"four-byte start codes", annexB({nal(vps), nal(sps), nal(pps), nal(craNut)}), true},
        {"three-byte start codes", annexB({nal(aud), nal(idrWRadl)}, false), true},
        {"trailing picture", annexB({nal(aud), nal(trailR)}), false},
        {"no slice", annexB({nal(sps), nal(pps)}), false},
        {"four bytes or fewer", {0, 0, 1, idrWRadl << 1}, false},
        // The header's second byte would lie past the end.
        {"header on the last byte", {0xAA, 0, 0, 1, idrWRadl << 1}, false},
        {"shortest key packet", {0xAA, 0, 0, 1, idrWRadl << 1, 1}, true},
        {"no start code", Bytes(64, 0xA5), false},
        {"all zeros", Bytes(64, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isRandomAccess(c.packet, {}), c.key);
    }
    // Extra data that is no configuration record leaves the packet as a byte stream.
    const Bytes stream = annexB({nal(idrWRadl)});
    Bytes shortRecord = configurationRecord(4);
    shortRecord.resize(22);
    Bytes notVersionOne = configurationRecord(4);
    notVersionOne[0] = 0;
    EXPECT_TRUE(isRandomAccess(stream, shortRecord));
    EXPECT_TRUE(isRandomAccess(stream, notVersionOne));
    EXPECT_FALSE(isRandomAccess(stream, configurationRecord(4)));
}

// Containers flag key frames on their own; for HEVC only the slices count, so
// an unflagged CRA picture is a key frame and a flagged trailing one is not.
TEST(KeyFrameHevc, HevcPacketsIgnoreTheContainersFlag) {
    corvane::ffshim::PacketPtr packet(av_packet_alloc());
    AVCodecParameters parameters{};
    ASSERT_TRUE(packet);
    Bytes record = configurationRecord(4);
    Bytes cra = lengthPrefixed({nal(craNut)}, 4);
    Bytes trailing = lengthPrefixed({nal(trailR)}, 4);

    parameters.codec_id = AV_CODEC_ID_HEVC;
    parameters.extradata = record.data();
    parameters.extradata_size = static_cast<int>(record.size());
    packet->data = cra.data();
    packet->size = static_cast<int>(cra.size());
    packet->flags = 0;
    EXPECT_EQ(ffshim_packet_is_keyframe(packet.get(), &parameters), 1);
    packet->data = trailing.data();
    packet->size = static_cast<int>(trailing.size());
    packet->flags = AV_PKT_FLAG_KEY;
    EXPECT_EQ(ffshim_packet_is_keyframe(packet.get(), &parameters), 0);

    parameters.codec_id = AV_CODEC_ID_H264;
    EXPECT_EQ(ffshim_packet_is_keyframe(packet.get(), &parameters), 1);
    packet->flags = 0;
    EXPECT_EQ(ffshim_packet_is_keyframe(packet.get(), &parameters), 0);
    packet->data = nullptr;
    packet->size = 0;
}

// Random packets, biased towards the bytes that matter (zeros, ones, small
// lengths, IRAP headers), in exact-size buffers: run under ASan this proves no
// read ever leaves the packet or the extra data.
TEST(KeyFrameHevc, RandomPacketsAreReadWithinBounds) {
    std::mt19937 random(20240611);
    const std::uint8_t interesting[] = {0,           0,    0,   1, 2, 3, 0xFF, idrWRadl << 1,
                                        craNut << 1, 0x01, 0x80};
    std::uniform_int_distribution<int> size(0, 48);
    std::uniform_int_distribution<int> pick(0, 15);
    std::uniform_int_distribution<int> anyByte(0, 255);
    int keys = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes packet(static_cast<std::size_t>(size(random)));
        for (std::uint8_t& byte : packet) {
            const int choice = pick(random);
            byte = choice < 11 ? interesting[choice] : static_cast<std::uint8_t>(anyByte(random));
        }
        Bytes extra;
        switch (round % 4) {
        case 0:
            break;
        case 1:
            extra = configurationRecord(static_cast<std::size_t>(round / 4 % 4) + 1);
            break;
        case 2:
            extra = Bytes(static_cast<std::size_t>(size(random)), 1);
            break;
        default:
            extra = Bytes(23, static_cast<std::uint8_t>(anyByte(random)));
            break;
        }
        keys += isRandomAccess(packet, extra) ? 1 : 0;
    }
    // The generator reaches both answers.
    EXPECT_GT(keys, 0);
    EXPECT_LT(keys, 20000);
}
