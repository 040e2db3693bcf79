#include "CorvaneKit/image/OutputPlanner.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

constexpr const char* refusalText =
    "Enter a file name without slashes, colons, or line breaks. The name cannot be . or ..";

struct AcceptedName {
    std::optional<std::string> given;
    std::optional<std::string> result;
};

TEST(OutputPlannerNameCheck, TrimsAndAccepts) {
    const AcceptedName cases[] = {
        {std::nullopt, std::nullopt},
        {"holiday", "holiday"},
        {"  holiday \t", "holiday"},
        {"   ", std::nullopt},
        {"\u3000\u00A0\n", std::nullopt},         // ideographic and no-break spaces, line feed
        {"\u2028 Trip 2024 \u0085", "Trip 2024"}, // line breaks at the ends are trimmed away
        {"a\tb", "a\tb"},                         // a tab inside is fine
        {"bell\x07", "bell\x07"},                 // other control characters too
        {"...", "..."},
        {".hidden", ".hidden"},
        {"caf\u00E9 \u00BD", "caf\u00E9 \u00BD"},
        {"e\u0301t\u00E9", "e\u0301t\u00E9"},
    };
    for (const auto& [given, result] : cases) {
        SCOPED_TRACE(given.value_or("<none>"));
        EXPECT_EQ(OutputPlanner::validateExportName(given), result);
    }
}

TEST(OutputPlannerNameCheck, RefusesNamesThatAreNotOneFileName) {
    const std::string cases[] = {
        ".",
        "..",
        " .. ",
        "a/b",
        "/",
        "a:b",
        "a\nb",
        "a\rb",
        "a\vb",
        "a\fb",
        "a\u0085b",
        "a\u2028b",
        "a\u2029b",
        "a\0b"s,
        "\0"s,
        "/\u0338",    // a slash carrying a combining mark is still a slash
        "..\u0301/x", // and cannot smuggle a parent reference
        ":\u20DD",
        "bad\xFF utf8",                                      // bytes that are no text
        ".corvane-1B4E28BA-2FA1-11D2-883F-0016D3CCA427.png", // a name the sweep would take
    };
    for (const auto& name : cases) {
        SCOPED_TRACE(name);
        try {
            OutputPlanner::validateExportName(name);
            ADD_FAILURE() << "accepted";
        } catch (const ExportFilenameError& error) {
            EXPECT_EQ(error.errorCase(), ExportFilenameError::Case::invalidName);
            EXPECT_STREQ(error.what(), refusalText);
        }
    }
}

} // namespace
} // namespace corvane
