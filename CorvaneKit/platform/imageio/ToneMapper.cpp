#include "CorvaneKit/platform/imageio/ToneMapper.h"

#include "CorvaneKit/platform/imageio/VipsSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace corvane::platform {

namespace {

using Vector = std::array<double, 3>;

constexpr double hlgSystemGamma = 1.2; // for a 1000 cd/m² display

// Slope of the EETF shoulder where it meets the target peak, in the
// normalised PQ domain. Zero (plain BT.2390) flattens everything near the
// source peak into the last code value; a quarter keeps a few 8-bit steps
// between 800 and 1000 cd/m² while reference white stays close to white.
constexpr double shoulderEndSlope = 0.25;

Vector multiply(const std::array<double, 9>& m, const Vector& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

double srgbEncode(double linear) {
    if (linear <= 0.0031308) {
        return 12.92 * linear;
    }
    return 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// Linear light of one normalised code value: cd/m² for PQ, relative scene
// light for HLG.
double lightOf(double signal, const HDREncoding& encoding) {
    double e = std::clamp(std::isnan(signal) ? 0.0 : signal, 0.0, 1.0);
    if (!encoding.fullRange) {
        e = std::clamp((e - 16.0 / 255.0) / (219.0 / 255.0), 0.0, 1.0);
    }
    return encoding.transfer == HDRTransfer::pq ? pqToNits(e) : hlgToSceneLight(e);
}

// BT.2100 OOTF of the nominal 1000 cd/m² HLG display: scene light to cd/m².
void applyOOTF(Vector& light, const HDREncoding& encoding) {
    const double ys = encoding.luminance[0] * light[0] + encoding.luminance[1] * light[1] +
                      encoding.luminance[2] * light[2];
    const double gain = ys > 0.0 ? hlgDisplayPeakNits * std::pow(ys, hlgSystemGamma - 1.0) : 0.0;
    for (double& c : light) {
        c *= gain;
    }
}

Vector intoGamut(Vector rgb) {
    const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    const double low = std::min({rgb[0], rgb[1], rgb[2]});
    if (low < 0.0) {
        if (y <= 0.0) {
            return {0.0, 0.0, 0.0};
        }
        // Towards the grey of the same luminance, just far enough.
        const double t = y / (y - low);
        for (double& c : rgb) {
            c = y + t * (c - y);
        }
    }
    const double high = std::max({rgb[0], rgb[1], rgb[2]});
    if (high > 1.0) {
        for (double& c : rgb) {
            c /= high;
        }
    }
    for (double& c : rgb) {
        c = std::clamp(c, 0.0, 1.0);
    }
    return rgb;
}

PixelImage withSRGBProfile(PixelImage image) {
    VipsBlob* profile = nullptr;
    if (vips_profile_load("srgb", &profile, nullptr) != 0 || profile == nullptr) {
        vipsdetail::throwVipsError("load the sRGB profile");
    }
    vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, VIPS_AREA(profile)->data,
                             VIPS_AREA(profile)->length);
    vips_area_unref(VIPS_AREA(profile));
    return image;
}

// The largest code value of the pixels: 10- and 12-bit HEIF pixels are
// shifted up to 16 bits, so their white is not 65535.
double codeMaximum(VipsImage* image) {
    if (vips_image_get_format(image) == VIPS_FORMAT_UCHAR) {
        return 255.0;
    }
    int bits = 0;
    if (vips_image_get_typeof(image, "heif-bitdepth") == G_TYPE_INT &&
        vips_image_get_int(image, "heif-bitdepth", &bits) == 0 && bits > 8 && bits < 16) {
        return static_cast<double>(((1 << bits) - 1) << (16 - bits));
    }
    return 65535.0;
}

template <class Sample> double normalised(const Sample* pixel, int band, double maximum) {
    return std::min(static_cast<double>(pixel[band]) / maximum, 1.0);
}

struct Layout {
    int colourBands = 3;
    int bands = 3;
    bool alpha = false;
};

// SDRToneMapper::map for integer code values, its costly curves read from
// tables (linear interpolation, errors far below one 16-bit step): computed
// directly, a 24-megapixel picture spends many seconds in pow().
class TabulatedMapper {
public:
    TabulatedMapper(const SDRToneMapper& mapper, std::size_t codeCount, double inMaximum)
        : mapper_(mapper), encoding_(mapper.encoding()), peak_(mapper.peakNits()) {
        light_.resize(codeCount);
        for (std::size_t code = 0; code < codeCount; ++code) {
            light_[code] = lightOf(static_cast<double>(code) / inMaximum, encoding_);
        }
        // Both curves are smooth in the square root of their argument.
        ratio_.resize(ratioSteps + 1);
        for (std::size_t i = 0; i <= ratioSteps; ++i) {
            const double u = static_cast<double>(i) / ratioSteps;
            const double nits = u * u * peak_;
            ratio_[i] = nits > 0.0 ? mapper.mapLuminance(nits) / nits : 1.0 / referenceWhiteNits;
        }
        encode_.resize(encodeSteps + 1);
        for (std::size_t i = 0; i <= encodeSteps; ++i) {
            const double u = static_cast<double>(i) / encodeSteps;
            encode_[i] = srgbEncode(u * u);
        }
    }

    Vector map(std::size_t r, std::size_t g, std::size_t b) const {
        Vector light{light_[r], light_[g], light_[b]};
        if (encoding_.transfer == HDRTransfer::hlg) {
            applyOOTF(light, encoding_);
        }
        const double largest = std::max({light[0], light[1], light[2]});
        if (!(largest > 0.0)) {
            return {0.0, 0.0, 0.0};
        }
        const double ratio = largest < peak_ ? lookUp(ratio_, std::sqrt(largest / peak_))
                                             : mapper_.mapLuminance(largest) / largest;
        for (double& c : light) {
            c *= ratio;
        }
        Vector out = intoGamut(multiply(encoding_.toBT709, light));
        for (double& c : out) {
            c = lookUp(encode_, std::sqrt(c));
        }
        return out;
    }

private:
    static constexpr std::size_t ratioSteps = 4096;
    static constexpr std::size_t encodeSteps = 8192;

    static double lookUp(const std::vector<double>& table, double x) {
        const double position = std::clamp(x, 0.0, 1.0) * static_cast<double>(table.size() - 1);
        const auto index = std::min(static_cast<std::size_t>(position), table.size() - 2);
        const double fraction = position - static_cast<double>(index);
        return table[index] + fraction * (table[index + 1] - table[index]);
    }

    const SDRToneMapper& mapper_;
    HDREncoding encoding_;
    double peak_;
    std::vector<double> light_;  // per code value
    std::vector<double> ratio_;  // over sqrt(luminance / peak)
    std::vector<double> encode_; // over sqrt(linear value)
};

// Values are in [0, 1] (intoGamut clamps them), so adding a half rounds.
template <class In, class Out>
void mapPixels(const In* in, Out* out, std::size_t count, const Layout& layout, double outMaximum,
               const TabulatedMapper& mapper) {
    const int outBands = layout.alpha ? 4 : 3;
    const double alphaScale = outMaximum / static_cast<double>(std::numeric_limits<In>::max());
    for (std::size_t i = 0; i < count; ++i) {
        const In* pixel = in + i * static_cast<std::size_t>(layout.bands);
        Out* target = out + i * static_cast<std::size_t>(outBands);
        const std::size_t first = pixel[0];
        const Vector mapped = layout.colourBands == 3 ? mapper.map(first, pixel[1], pixel[2])
                                                      : mapper.map(first, first, first);
        for (int c = 0; c < 3; ++c) {
            target[c] = static_cast<Out>(mapped[static_cast<std::size_t>(c)] * outMaximum + 0.5);
        }
        if (layout.alpha) {
            target[3] = static_cast<Out>(pixel[layout.colourBands] * alphaScale + 0.5);
        }
    }
}

template <class In>
double largestSignal(const In* in, std::size_t count, const Layout& layout, double maximum) {
    double largest = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const In* pixel = in + i * static_cast<std::size_t>(layout.bands);
        for (int c = 0; c < layout.colourBands; ++c) {
            largest = std::max(largest, normalised(pixel, c, maximum));
        }
    }
    return largest;
}

template <class In>
PixelImage toneMapSamples(const In* in, VipsImage* source, const Layout& layout,
                          const HDREncoding& encoding) {
    const std::size_t count =
        static_cast<std::size_t>(source->Xsize) * static_cast<std::size_t>(source->Ysize);
    const double inMaximum = codeMaximum(source);
    double peak = hlgDisplayPeakNits;
    if (encoding.transfer == HDRTransfer::pq) {
        double signal = largestSignal(in, count, layout, inMaximum);
        if (!encoding.fullRange) {
            signal = std::clamp((signal - 16.0 / 255.0) / (219.0 / 255.0), 0.0, 1.0);
        }
        peak = pqToNits(signal);
    }
    const SDRToneMapper exact(encoding, peak);
    const TabulatedMapper mapper(exact, std::size_t{std::numeric_limits<In>::max()} + 1, inMaximum);
    const int outBands = layout.alpha ? 4 : 3;
    const bool deep = sizeof(In) > 1;
    // Written in place: a vector copied into the image afterwards would cost
    // more than the mapping itself on a large picture.
    VipsImage* made = vips_image_new_memory();
    vips_image_init_fields(made, source->Xsize, source->Ysize, outBands,
                           deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
    PixelImage out = PixelImage::adopt(made);
    if (vips_image_write_prepare(made) != 0) {
        vipsdetail::throwVipsError("tone map");
    }
    VipsPel* target = VIPS_IMAGE_ADDR(made, 0, 0);
    if (deep) {
        mapPixels(in, reinterpret_cast<std::uint16_t*>(target), count, layout, 65535.0, mapper);
    } else {
        mapPixels(in, reinterpret_cast<std::uint8_t*>(target), count, layout, 255.0, mapper);
    }
    return withSRGBProfile(std::move(out));
}

} // namespace

SDRToneMapper::SDRToneMapper(const HDREncoding& encoding, double sourcePeakNits)
    : encoding_(encoding) {
    double peak = encoding.transfer == HDRTransfer::hlg ? hlgDisplayPeakNits : sourcePeakNits;
    peak = std::clamp(std::isnan(peak) ? minimumSourcePeakNits : peak, minimumSourcePeakNits,
                      pqMaximumNits);
    peakNits_ = peak;
    peakPQ_ = nitsToPQ(peak);
    whitePQ_ = nitsToPQ(referenceWhiteNits) / peakPQ_;
    // The knee sits as high as a monotonic Hermite shoulder allows: the
    // shoulder's mean slope must be at least sqrt(1 + end²) / 3 of the unit
    // slope it starts with. With a zero end slope this is BT.2390's
    // 1.5 · maxLum − 0.5.
    const double meanSlope = std::sqrt(1.0 + shoulderEndSlope * shoulderEndSlope) / 3.0;
    knee_ = (whitePQ_ - meanSlope) / (1.0 - meanSlope);
}

double SDRToneMapper::mapLuminance(double nits) const {
    if (!(nits > 0.0)) {
        return 0.0;
    }
    double e = std::min(nitsToPQ(nits) / peakPQ_, 1.0);
    if (e > knee_) {
        const double t = (e - knee_) / (1.0 - knee_);
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double span = 1.0 - knee_;
        e = (2 * t3 - 3 * t2 + 1) * knee_ + (t3 - 2 * t2 + t) * span +
            (-2 * t3 + 3 * t2) * whitePQ_ + (t3 - t2) * span * shoulderEndSlope;
    }
    return std::min(pqToNits(e * peakPQ_) / referenceWhiteNits, 1.0);
}

std::array<double, 3> SDRToneMapper::map(std::array<double, 3> signal) const {
    Vector nits{};
    for (std::size_t c = 0; c < 3; ++c) {
        nits[c] = lightOf(signal[c], encoding_);
    }
    if (encoding_.transfer == HDRTransfer::hlg) {
        applyOOTF(nits, encoding_);
    }
    const double largest = std::max({nits[0], nits[1], nits[2]});
    if (!(largest > 0.0)) {
        return {0.0, 0.0, 0.0};
    }
    const double ratio = mapLuminance(largest) / largest;
    for (double& c : nits) {
        c *= ratio;
    }
    Vector out = intoGamut(multiply(encoding_.toBT709, nits));
    for (double& c : out) {
        c = srgbEncode(c);
    }
    return out;
}

PixelImage toneMapToSDR(const PixelImage& image, const HDREncoding& encoding) {
    VipsImage* source = image.get();
    if (source == nullptr) {
        throw ImageOperationError("tone map: no image");
    }
    const VipsBandFormat format = vips_image_get_format(source);
    Layout layout;
    layout.bands = vips_image_get_bands(source);
    layout.alpha = layout.bands == 2 || layout.bands == 4;
    layout.colourBands = layout.bands - (layout.alpha ? 1 : 0);
    if ((format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT) ||
        (layout.colourBands != 1 && layout.colourBands != 3)) {
        throw ImageOperationError("tone map: unsupported pixel layout");
    }
    // Pixels already in memory are only referenced, not copied.
    const PixelImage pixels = PixelImage::adopt(vips_image_copy_memory(source));
    if (!pixels) {
        vipsdetail::throwVipsError("tone map");
    }
    const VipsPel* data = VIPS_IMAGE_ADDR(pixels.get(), 0, 0);
    if (format == VIPS_FORMAT_UCHAR) {
        return toneMapSamples(reinterpret_cast<const std::uint8_t*>(data), pixels.get(), layout,
                              encoding);
    }
    return toneMapSamples(reinterpret_cast<const std::uint16_t*>(data), pixels.get(), layout,
                          encoding);
}

} // namespace corvane::platform
