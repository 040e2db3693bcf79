#pragma once

// Which packets are random-access points. HEVC packets are read for the type
// of their first coded slice, because containers often leave CRA pictures
// unflagged; the bytes come from the file and are read with bounds checks only.

#include <cstddef>
#include <cstdint>

struct AVPacket;
struct AVCodecParameters;

// Whether an HEVC access unit begins with an intra random-access picture (its
// first coded slice is BLA, IDR or CRA, NAL unit types 16 to 21). With an hvcC
// configuration record as extra data (more than 22 bytes, first byte 1) the
// units are length-prefixed; otherwise the data is an Annex B byte stream.
bool ffshim_hevc_is_random_access(const std::uint8_t* data, std::size_t size,
                                  const std::uint8_t* extraData,
                                  std::size_t extraDataSize) noexcept;

// 1 when the packet is a random-access point, else 0: the packet's key flag,
// except for HEVC, whose slices decide.
int ffshim_packet_is_keyframe(const AVPacket* packet, const AVCodecParameters* parameters) noexcept;
