#pragma once

// Reading a recording of the sink's monitor: where it is loud, and which
// moment of a known sound a piece of it is. The sound played is noise, so a
// few milliseconds of it match one place of the original only.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::soundtest {

struct LoudRun {
    std::size_t begin = 0; // first sample
    std::size_t end = 0;   // one past the last
};

// The loud stretches of `samples`, judged in 1 ms windows; gaps shorter than
// `bridge` windows are taken as part of the sound around them.
inline std::vector<LoudRun> loudRuns(const std::vector<std::int16_t>& samples, int rate,
                                     int bridge = 0) {
    const std::size_t window = static_cast<std::size_t>(rate / 1000);
    std::vector<LoudRun> runs;
    std::size_t quietWindows = 0;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double energy = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            energy += std::pow(samples[i] / 32768.0, 2);
        }
        if (std::sqrt(energy / static_cast<double>(window)) <= 0.02) {
            ++quietWindows;
            continue;
        }
        if (!runs.empty() && quietWindows <= static_cast<std::size_t>(bridge)) {
            runs.back().end = start + window;
        } else {
            runs.push_back({start, start + window});
        }
        quietWindows = 0;
    }
    return runs;
}

// Where each stretch begins and how long it lasts, in milliseconds.
inline std::string describe(const std::vector<LoudRun>& runs, int rate) {
    std::string text;
    for (const LoudRun& run : runs) {
        text += " " + std::to_string(run.begin * 1000 / static_cast<std::size_t>(rate)) + "+" +
                std::to_string((run.end - run.begin) * 1000 / static_cast<std::size_t>(rate));
    }
    return text;
}

// Raw 16-bit samples of a file.
inline std::vector<std::int16_t> readSamples(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::string data = bytes.str();
    std::vector<std::int16_t> samples(data.size() / 2);
    std::memcpy(samples.data(), data.data(), samples.size() * 2);
    return samples;
}

struct Match {
    double seconds = 0;  // where in the original the piece starts
    double likeness = 0; // normalized correlation, 1 for the same samples
};

// Where `piece` (samples [from, from + length) of `recording`) lies in
// `original`, looked for from `earliest` to `latest` seconds.
inline Match locate(const std::vector<std::int16_t>& recording, std::size_t from,
                    std::size_t length, const std::vector<std::int16_t>& original, int rate,
                    double earliest, double latest) {
    const auto first = static_cast<std::ptrdiff_t>(std::max(0.0, earliest) * rate);
    const auto last = std::min(static_cast<std::ptrdiff_t>(latest * rate),
                               static_cast<std::ptrdiff_t>(original.size()) -
                                   static_cast<std::ptrdiff_t>(length));
    std::vector<double> piece(length);
    double pieceEnergy = 0;
    for (std::size_t i = 0; i < length; ++i) {
        piece[i] = recording[from + i];
        pieceEnergy += piece[i] * piece[i];
    }
    Match best;
    for (std::ptrdiff_t offset = first; offset <= last; ++offset) {
        double product = 0;
        double energy = 0;
        const std::int16_t* at = original.data() + offset;
        for (std::size_t i = 0; i < length; ++i) {
            product += piece[i] * at[i];
            energy += static_cast<double>(at[i]) * at[i];
        }
        const double likeness = product / std::sqrt(pieceEnergy * energy + 1);
        if (likeness > best.likeness) {
            best = {static_cast<double>(offset) / rate, likeness};
        }
    }
    return best;
}

} // namespace corvane::soundtest
