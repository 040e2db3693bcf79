/*
 * Fuzzes decodeConversionSettings with documents derived from four valid settings documents.
 * Mutator changes each seed in one of several ways: as raw text, by swapping in odd values or
 * dropping keys in a parsed nlohmann::json tree, by splicing in deep nesting, or by cutting the
 * text short. Every resulting document must either be refused with DecodingError or decode. A
 * decoded value must then survive encoding and decoding unchanged.
 */
#include "CorvaneKit/image/ConversionSettings.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Valid documents covering four resize rules, three output rules, three colour policies, both
// metadata policies, and quality that is present, absent or null.
const std::vector<std::string> seeds = {
    R"({"outputFormatID":"public.png","resizeRule":{"original":{}},"allowUpscaling":false,"quality":0.82,"metadataPolicy":"preserveWhenSupported","colorPolicy":"preserveAppearance","multipleImagePolicy":"askThenFirst","outputRule":{"sourceDirectory":{}},"existingFilePolicy":"keepBoth"})",
    R"({"outputFormatID":"public.heic","resizeRule":{"maxLongEdge":{"_0":1600}},"allowUpscaling":true,"metadataPolicy":"stripPrivateData","colorPolicy":"convertToSRGB","multipleImagePolicy":"askThenFirst","outputRule":{"customDirectory":{"bookmarkData":"AAECAw=="}},"existingFilePolicy":"keepBoth"})",
    R"({"outputFormatID":"org.webmproject.webp","resizeRule":{"fitWithin":{"_0":{"width":1920,"height":1080}}},"allowUpscaling":false,"quality":0.5,"metadataPolicy":"preserveWhenSupported","colorPolicy":"toneMapToSDR","multipleImagePolicy":"askThenFirst","outputRule":{"convertedSubfolder":{}},"existingFilePolicy":"keepBoth"})",
    R"({"outputFormatID":"public.jpeg","resizeRule":{"percentage":{"_0":12.5}},"allowUpscaling":true,"quality":null,"metadataPolicy":"preserveWhenSupported","colorPolicy":"preserveAppearance","multipleImagePolicy":"askThenFirst","outputRule":{"sourceDirectory":{}},"existingFilePolicy":"keepBoth"})",
};

// Values that stored data written by anyone may hold where a setting belongs.
const std::vector<std::string> oddValues = {
    "null",
    "true",
    "0",
    "-0",
    "12.5",
    "-1",
    "1e308",
    "-1e308",
    "9223372036854775807",
    "9223372036854775808",
    "18446744073709551615",
    "184467440737095516150",
    "\"\"",
    "\"keepBoth\"",
    "\"KeepBoth\"",
    "\"AAECAw\"",
    "\"AAECAw==\"",
    "[]",
    "{}",
    "[{}]",
    R"({"_0": 1})",
    R"({"_0": 12.5})",
    R"({"original": {}})",
    R"({"percentage": {"_0": -0.0}})",
    R"({"fitWithin": {"_0": {"width": 0, "height": -1}}})",
    R"({"customDirectory": {}})",
    R"({"customDirectory": {"bookmarkData": ""}})",
    R"("\u0000")",
    R"("\ud83d\ude00")",
};

// Every choice comes from one seeded 64-bit Mersenne Twister, so the same seed reproduces the same
// sequence of documents.
class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    std::string mutate(const std::string& seed) {
        // Picks one of six mutations with equal odds. Case 4 keeps a prefix of anywhere from zero
        // characters to the full text. The last case swaps a value and then makes one text edit.
        switch (pick(6)) {
        case 0:
            return mutateText(seed, 1 + pick(4));
        case 1:
            return replaceValue(seed);
        case 2:
            return dropKey(seed);
        case 3:
            return nest(seed);
        case 4:
            return seed.substr(0, pick(seed.size() + 1));
        default:
            return mutateText(replaceValue(seed), 1);
        }
    }

private:
    // Uniform over 0 to bound - 1; every call here passes a non-zero bound.
    std::size_t pick(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

    // Each edit replaces, inserts or erases 1 to 8 characters, clipped at the end of the text, at
    // a random position. The result is usually no longer valid JSON.
    std::string mutateText(std::string text, std::size_t edits) {
        static const std::string alphabet = "{}[]\":,.-+eE0123456789 \\ntrufalsn_\x00\xFF\xC3\xED";
        for (std::size_t i = 0; i < edits && !text.empty(); ++i) {
            const std::size_t at = pick(text.size());
            const char c = alphabet[pick(alphabet.size())];
            switch (pick(3)) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            default:
                text.erase(at, 1 + pick(8));
                break;
            }
        }
        return text;
    }

    // Every value node of the document, objects and arrays included.
    static void collect(nlohmann::json& node, std::vector<nlohmann::json*>& out) {
        // Parents are collected before their children, so index 0 is the root; replacing it swaps
        // out the whole document.
        out.push_back(&node);
        if (node.is_structured()) {
            for (auto& child : node) {
                collect(child, out);
            }
        }
    }

    std::string replaceValue(const std::string& seed) {
        auto document = nlohmann::json::parse(seed);
        std::vector<nlohmann::json*> nodes;
        collect(document, nodes);
        *nodes[pick(nodes.size())] = nlohmann::json::parse(oddValues[pick(oddValues.size())]);
        return document.dump();
    }

    std::string dropKey(const std::string& seed) {
        auto document = nlohmann::json::parse(seed);
        std::vector<nlohmann::json*> nodes;
        collect(document, nodes);
        // Up to eight random nodes are tried in search of a non-empty object; if none is found,
        // the document comes back unchanged.
        for (std::size_t tries = 0; tries < 8; ++tries) {
            auto* node = nodes[pick(nodes.size())];
            if (node->is_object() && !node->empty()) {
                auto it = node->begin();
                std::advance(it, static_cast<std::ptrdiff_t>(pick(node->size())));
                node->erase(it);
                break;
            }
        }
        return document.dump();
    }

    std::string nest(const std::string& seed) {
        // Mostly shallow; now and then far deeper than any recursion could take.
        const std::size_t depth = pick(50) == 0 ? 100000 : 1 + pick(64);
        const bool arrays = pick(2) == 0;
        std::string deep;
        for (std::size_t i = 0; i < depth; ++i) {
            deep += arrays ? "[" : "{\"_0\":";
        }
        deep += "1";
        for (std::size_t i = 0; i < depth; ++i) {
            deep += arrays ? "]" : "}";
        }
        auto document = nlohmann::json::parse(seed);
        const char* keys[] = {"resizeRule", "outputRule", "quality", "outputFormatID"};
        const std::string key = keys[pick(4)];
        std::string text = document.dump();
        // Splice the deep value in as text: building it as a tree would recurse.
        const std::string marker = "\"" + key + "\":";
        const auto at = text.find(marker);
        if (at == std::string::npos) {
            // A seed without the chosen key, such as the second seed, which has no quality, comes
            // back re-serialised but otherwise unchanged.
            return text;
        }
        document.erase(key);
        text = document.dump();
        // The key is inserted right after the opening brace. The comma is added only when other
        // keys follow.
        text.insert(1, marker + deep + (document.empty() ? "" : ","));
        return text;
    }

    std::mt19937_64 random_;
};

// Any stored document is read or refused with DecodingError, never a crash or
// another exception; whatever is read writes back and reads to an equal value.
TEST(ConversionSettingsRobustness, MutatedDocumentsNeverCrashTheReader) {
    // A fixed seed makes the 5000 documents the same on every run, so a document named in a
    // failure message can be replayed.
    Mutator mutator(0x5EED2026);
    std::size_t accepted = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string document =
            mutator.mutate(seeds[static_cast<std::size_t>(i) % seeds.size()]);
        try {
            const ConversionSettings settings = decodeConversionSettings(document);
            ++accepted;
            const std::string written = encodeConversionSettings(settings);
            // The round trip compares decoded values, not text, so the encoder may write fields in
            // another form as long as they decode back equal.
            ASSERT_EQ(decodeConversionSettings(written), settings) << document;
        } catch (const platform::DecodingError&) {
        } catch (const std::exception& error) {
            FAIL() << "unexpected " << error.what() << " for " << document;
        }
    }
    // The loop must exercise both outcomes to mean anything.
    RecordProperty("accepted", static_cast<int>(accepted));
    // Accepting 100 or fewer would mean mutations almost never produce a readable document.
    // Accepting 4900 or more would mean the reader refuses almost nothing.
    EXPECT_GT(accepted, 100U);
    EXPECT_LT(accepted, 4900U);
}

} // namespace
} // namespace corvane
