/*
 * Decides whether a picture's pixel values are PQ or HLG encoded and, if so, how its linear RGB
 * maps to linear BT.709 and to luminance. hdrEncodingOf first reads container tags (PNG cICP, HEIF
 * nclx) through hdrscan, and otherwise reads the image's ICC profile. fromICCProfile prefers the
 * profile's cicp tag; without one, it infers the transfer by sampling the tone curves and takes
 * the primaries from the colorant tags. fromCICP looks the primaries up by H.273 code, builds RGB
 * to XYZ from the chromaticities, and adapts whites other than D65 with Bradford. Every route ends
 * in encodingFromMatrix, and input that cannot be read or matched gives nothing.
 */
#include "CorvaneKit/platform/imageio/HDREncoding.h"

#include "CorvaneKit/platform/foundation/UniqueFd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

using Matrix = std::array<double, 9>;
using Vector = std::array<double, 3>;

// BT.2100 PQ constants.
constexpr double pqM1 = 2610.0 / 16384.0;
constexpr double pqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double pqC1 = 3424.0 / 4096.0;
constexpr double pqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double pqC3 = 2392.0 / 4096.0 * 32.0;

// BT.2100 HLG constants.
constexpr double hlgA = 0.17883277;
constexpr double hlgB = 0.28466892;
constexpr double hlgC = 0.55991073;

// Matrices are row-major: element r*3+c is row r, column c.
Vector multiply(const Matrix& m, const Vector& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                out[static_cast<std::size_t>(r * 3 + c)] +=
                    a[static_cast<std::size_t>(r * 3 + k)] * b[static_cast<std::size_t>(k * 3 + c)];
            }
        }
    }
    return out;
}

// Inverse from cofactors divided by the determinant; a determinant that is not finite or is
// smaller than 1e-12 in size means the matrix is treated as singular and nothing is returned.
std::optional<Matrix> invert(const Matrix& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!std::isfinite(det) || std::abs(det) < 1e-12) {
        return std::nullopt;
    }
    const double f = 1.0 / det;
    return Matrix{(m[4] * m[8] - m[5] * m[7]) * f, (m[2] * m[7] - m[1] * m[8]) * f,
                  (m[1] * m[5] - m[2] * m[4]) * f, (m[5] * m[6] - m[3] * m[8]) * f,
                  (m[0] * m[8] - m[2] * m[6]) * f, (m[2] * m[3] - m[0] * m[5]) * f,
                  (m[3] * m[7] - m[4] * m[6]) * f, (m[1] * m[6] - m[0] * m[7]) * f,
                  (m[0] * m[4] - m[1] * m[3]) * f};
}

// Each argument becomes a column, so multiplying by (R, G, B) sums the three primaries weighted by
// the channel values.
Matrix columns(const Vector& r, const Vector& g, const Vector& b) {
    return {r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
}

// The XYZ of a chromaticity scaled to Y = 1; D65 (0.3127, 0.3290) gives about (0.9505, 1, 1.0891).
Vector xyToXYZ(double x, double y) {
    return {x / y, 1.0, (1.0 - x - y) / y};
}

struct Chromaticities {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

constexpr double d65x = 0.3127;
constexpr double d65y = 0.3290;

// RGB to XYZ (relative to the primaries' own white, Y of white = 1).
std::optional<Matrix> rgbToXYZ(const Chromaticities& c) {
    const Matrix primaries = columns(xyToXYZ(c.rx, c.ry), xyToXYZ(c.gx, c.gy), xyToXYZ(c.bx, c.by));
    const auto inverse = invert(primaries);
    if (!inverse) {
        return std::nullopt;
    }
    // Solves primaries times s = white; scaling column i by s[i] then makes RGB (1, 1, 1) land
    // exactly on the white point with Y equal to 1.
    const Vector scale = multiply(*inverse, xyToXYZ(c.wx, c.wy));
    Matrix out = primaries;
    for (std::size_t i = 0; i < 9; ++i) {
        out[i] *= scale[i % 3];
    }
    return out;
}

// Bradford adaptation of XYZ from one white to another.
Matrix bradford(const Vector& from, const Vector& to) {
    static constexpr Matrix cone{0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                 0.0367, 0.0389, -0.0685, 1.0296};
    const Vector a = multiply(cone, from);
    const Vector b = multiply(cone, to);
    const Matrix gain{b[0] / a[0], 0, 0, 0, b[1] / a[1], 0, 0, 0, b[2] / a[2]};
    return multiply(*invert(cone), multiply(gain, cone));
}

constexpr Chromaticities bt709{0.640, 0.330, 0.300, 0.600, 0.150, 0.060, d65x, d65y};

// H.273 colour primaries this mapper can convert; 2 (unspecified) is read
// as BT.2020, the primaries PQ and HLG are defined with.
std::optional<Chromaticities> chromaticitiesOf(std::uint16_t primaries) {
    constexpr double cx = 0.310;
    constexpr double cy = 0.316;
    switch (primaries) {
    case 1:
        return bt709;
    case 2:
    case 9:
        return Chromaticities{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, d65x, d65y};
    case 4:
        return Chromaticities{0.67, 0.33, 0.21, 0.71, 0.14, 0.08, cx, cy};
    case 5:
        return Chromaticities{0.64, 0.33, 0.29, 0.60, 0.15, 0.06, d65x, d65y};
    case 6:
    case 7:
        return Chromaticities{0.630, 0.340, 0.310, 0.595, 0.155, 0.070, d65x, d65y};
    case 8:
        return Chromaticities{0.681, 0.319, 0.243, 0.692, 0.145, 0.049, cx, cy};
    case 11:
        return Chromaticities{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351};
    case 12:
        return Chromaticities{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, d65x, d65y};
    case 22:
        return Chromaticities{0.630, 0.340, 0.295, 0.605, 0.155, 0.077, d65x, d65y};
    default:
        return std::nullopt; // 10 is CIE XYZ itself, not a set of RGB primaries
    }
}

// Only PQ and HLG are recognised; any other transfer code gives nothing, so that route yields no
// HDR encoding.
std::optional<HDRTransfer> transferOf(std::uint16_t code) {
    if (code == hdrscan::transferPQ) {
        return HDRTransfer::pq;
    }
    if (code == hdrscan::transferHLG) {
        return HDRTransfer::hlg;
    }
    return std::nullopt;
}

std::optional<HDREncoding> encodingFromMatrix(HDRTransfer transfer, const Matrix& sourceToXYZ,
                                              const Matrix& xyzToBT709, bool fullRange) {
    HDREncoding encoding;
    encoding.transfer = transfer;
    // The product takes linear source RGB through XYZ to linear BT.709 RGB in one matrix.
    encoding.toBT709 = multiply(xyzToBT709, sourceToXYZ);
    // The Y row holds each channel's share of luminance; for BT.709 this is about 0.2126, 0.7152
    // and 0.0722, which sum to 1 because white was given Y = 1.
    encoding.luminance = {sourceToXYZ[3], sourceToXYZ[4], sourceToXYZ[5]};
    encoding.fullRange = fullRange;
    return encoding;
}

// --- ICC profiles -------------------------------------------------------

struct CloseProfile {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, CloseProfile>;

bool isGreyProfile(cmsHPROFILE profile) {
    return cmsGetColorSpace(profile) == cmsSigGrayData;
}

// The profile held in `bytes` when it is a readable RGB or grey profile,
// else null. Grey pictures carry PQ and HLG as well as colour ones do.
ProfilePtr openRGBOrGreyProfile(std::span<const std::byte> bytes) {
    // cmsOpenProfileFromMem takes a 32-bit size, so larger spans are refused, and an empty span
    // holds no profile.
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        return nullptr;
    }
    ProfilePtr profile(
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    // A profile that opens but is neither RGB nor grey is closed by ProfilePtr when null is
    // returned.
    if (!profile ||
        (cmsGetColorSpace(profile.get()) != cmsSigRgbData && !isGreyProfile(profile.get()))) {
        return nullptr;
    }
    return profile;
}

std::optional<Matrix> colorantMatrix(cmsHPROFILE profile) {
    // The three colorant XYZ values become the columns of the matrix; a profile missing any of
    // them gives nothing.
    const auto* r = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag));
    const auto* g = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigGreenColorantTag));
    const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigBlueColorantTag));
    if (r == nullptr || g == nullptr || b == nullptr) {
        return std::nullopt;
    }
    return columns({r->X, r->Y, r->Z}, {g->X, g->Y, g->Z}, {b->X, b->Y, b->Z});
}

// Whether the curve, sampled across its range, follows `reference` (both
// normalised to their value at 1).
template <class Reference> bool curveFollows(const cmsToneCurve* curve, Reference reference) {
    const double top = cmsEvalToneCurveFloat(curve, 1.0f);
    // Written as !(top > 0) so that a NaN at 1 is rejected along with zero and negative values.
    if (!(top > 0.0)) {
        return false;
    }
    for (const double x : {0.2, 0.35, 0.5, 0.65, 0.8, 0.9}) {
        const double got = cmsEvalToneCurveFloat(curve, static_cast<float>(x)) / top;
        const double want = reference(x) / reference(1.0);
        // Each sample may be off by 5% of the expected value plus 2e-4. For PQ at 0.5 the expected
        // value is about 0.0091, so the curve must land within about 0.00066 of it.
        if (std::abs(got - want) > 0.05 * want + 2e-4) {
            return false;
        }
    }
    return true;
}

std::optional<HDRTransfer> transferOfCurves(cmsHPROFILE profile) {
    static constexpr std::array<cmsTagSignature, 3> colourCurves{cmsSigRedTRCTag, cmsSigGreenTRCTag,
                                                                 cmsSigBlueTRCTag};
    static constexpr std::array<cmsTagSignature, 1> greyCurve{cmsSigGrayTRCTag};
    const std::span<const cmsTagSignature> tags =
        isGreyProfile(profile) ? std::span<const cmsTagSignature>(greyCurve)
                               : std::span<const cmsTagSignature>(colourCurves);
    std::optional<HDRTransfer> found;
    for (const cmsTagSignature tag : tags) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
        if (curve == nullptr) {
            return std::nullopt;
        }
        std::optional<HDRTransfer> transfer;
        // PQ is tried before HLG, so a curve close enough to both is taken as PQ.
        if (curveFollows(curve, pqToNits)) {
            transfer = HDRTransfer::pq;
        } else if (curveFollows(curve, hlgToSceneLight)) {
            transfer = HDRTransfer::hlg;
        }
        // Every curve must match, and all must match the same transfer; a mixed or unmatched
        // profile gives nothing.
        if (!transfer || (found && *found != *transfer)) {
            return std::nullopt;
        }
        found = transfer;
    }
    return found;
}

// --- files --------------------------------------------------------------

bool startsLikePNG(int fd) {
    static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1A, '\n'};
    std::array<std::uint8_t, 8> head{};
    // pread reads from offset 0 without moving the descriptor's file offset; a file shorter than 8
    // bytes gives false.
    return ::pread(fd, head.data(), head.size(), 0) == 8 && head == signature;
}

bool startsLikeHEIF(int fd) {
    std::array<std::uint8_t, 12> head{};
    // Any answer from libheif other than no counts, so a file it might read, or knows but does not
    // support, still goes on to the HEIF scan.
    return ::pread(fd, head.data(), head.size(), 0) == 12 &&
           heif_check_filetype(head.data(), static_cast<int>(head.size())) != heif_filetype_no;
}

} // namespace

double pqToNits(double signal) {
    // The signal is clamped to 0 to 1, and max keeps the base from going negative for small
    // signals. A signal of 1 gives p = 1 and a ratio of exactly 1, so the result is pqMaximumNits.
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / pqM2);
    return pqMaximumNits * std::pow(std::max(p - pqC1, 0.0) / (pqC2 - pqC3 * p), 1.0 / pqM1);
}

double nitsToPQ(double nits) {
    const double y = std::pow(std::clamp(nits / pqMaximumNits, 0.0, 1.0), pqM1);
    // The inverse of pqToNits. Zero nits gives (pqC1)^pqM2, which is about 7.3e-7 rather than
    // exactly 0.
    return std::pow((pqC1 + pqC2 * y) / (1.0 + pqC3 * y), pqM2);
}

double hlgToSceneLight(double signal) {
    const double e = std::clamp(signal, 0.0, 1.0);
    // The square-law part runs up to 0.5, and the exponential part is used above it. Both give
    // 1/12 (about 0.0833) at 0.5, and a signal of 1 gives about 1.
    if (e <= 0.5) {
        return e * e / 3.0;
    }
    return (std::exp((e - hlgC) / hlgA) + hlgB) / 12.0;
}

std::optional<HDREncoding> HDREncoding::fromCICP(const hdrscan::CICP& cicp) {
    const auto transfer = transferOf(cicp.transfer);
    const auto chromaticities = chromaticitiesOf(cicp.primaries);
    // The range flag has to be 0 or 1; any other value refuses the whole description.
    if (!transfer || !chromaticities || cicp.fullRange > 1) {
        return std::nullopt;
    }
    auto toXYZ = rgbToXYZ(*chromaticities);
    // The output side is always BT.709 with a D65 white.
    const auto fromXYZ = invert(*rgbToXYZ(bt709));
    if (!toXYZ || !fromXYZ) {
        return std::nullopt;
    }
    const Vector white = xyToXYZ(chromaticities->wx, chromaticities->wy);
    const Vector d65 = xyToXYZ(d65x, d65y);
    // The exact comparison works because both whites are computed from the same constants. Only
    // codes 4, 8 and 11 have a different white and get adapted.
    if (white != d65) {
        toXYZ = multiply(bradford(white, d65), *toXYZ);
    }
    return encodingFromMatrix(*transfer, *toXYZ, *fromXYZ, cicp.fullRange == 1);
}

std::optional<HDREncoding> HDREncoding::fromICCProfile(std::span<const std::byte> bytes) {
    const ProfilePtr profile = openRGBOrGreyProfile(bytes);
    if (!profile) {
        return std::nullopt;
    }
    if (const auto* tag =
            static_cast<const cmsVideoSignalType*>(cmsReadTag(profile.get(), cmsSigcicpTag))) {
        const hdrscan::CICP cicp{tag->ColourPrimaries, tag->TransferCharacteristics,
                                 tag->MatrixCoefficients, tag->VideoFullRangeFlag};
        // A cicp tag decides on its own; when it is present but not accepted, the tone curves are
        // not consulted.
        return hdrscan::isKnownCICP(cicp, true) ? fromCICP(cicp) : std::nullopt;
    }
    const auto transfer = transferOfCurves(profile.get());
    // The full-range flag is set to true on this route and on the colorant route below.
    if (transfer && isGreyProfile(profile.get())) {
        // Grey has no primaries of its own: read as BT.709, every level
        // stays neutral.
        const auto bt709ToXYZ = rgbToXYZ(bt709);
        return encodingFromMatrix(*transfer, *bt709ToXYZ, *invert(*bt709ToXYZ), true);
    }
    const auto colorants = colorantMatrix(profile.get());
    if (!transfer || !colorants) {
        return std::nullopt;
    }
    // Both colorant sets are in the D50 connection space, adapted the same
    // way, so sRGB's inverse takes the picture's linear RGB to BT.709's.
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    const auto srgbColorants = srgb ? colorantMatrix(srgb.get()) : std::nullopt;
    const auto fromXYZ = srgbColorants ? invert(*srgbColorants) : std::nullopt;
    // The picture's colorants must be invertible as well, or the profile is refused.
    if (!fromXYZ || !invert(*colorants)) {
        return std::nullopt;
    }
    return encodingFromMatrix(*transfer, *colorants, *fromXYZ, true);
}

// Gives the hdrscan transfer code implied by the profile's tone curves alone, without reading a
// cicp tag or the colorants.
std::optional<std::uint8_t> hdrTransferOfToneCurves(std::span<const std::byte> bytes) {
    const ProfilePtr profile = openRGBOrGreyProfile(bytes);
    if (!profile) {
        return std::nullopt;
    }
    const auto transfer = transferOfCurves(profile.get());
    if (!transfer) {
        return std::nullopt;
    }
    return *transfer == HDRTransfer::pq ? hdrscan::transferPQ : hdrscan::transferHLG;
}

std::optional<HDREncoding> hdrEncodingOf(const std::filesystem::path& file,
                                         const PixelImage& image) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or a device, and the S_ISREG check below
    // then turns those away. A file that cannot be opened still falls back to the image's profile.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        if (startsLikePNG(fd.get())) {
            // When PNG carries cICP, its result is returned even if that result is nothing, and
            // the ICC profile is not tried.
            if (const auto cicp = hdrscan::pngCICP(fd.get())) {
                return HDREncoding::fromCICP(*cicp);
            }
        } else if (startsLikeHEIF(fd.get())) {
            const auto heif = hdrscan::heifFindings(fd.get());
            // An nclx box whose transfer is not PQ or HLG is passed over, so the ICC profile is
            // tried instead.
            if (heif.nclx && transferOf(heif.nclx->transfer)) {
                return HDREncoding::fromCICP(*heif.nclx);
            }
        }
    }
    // A null image, or one without a profile, gives nothing.
    const auto icc = image ? image.iccProfile() : std::nullopt;
    if (!icc) {
        return std::nullopt;
    }
    return HDREncoding::fromICCProfile(std::as_bytes(std::span(*icc)));
}

} // namespace corvane::platform
