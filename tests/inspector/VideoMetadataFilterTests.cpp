/*
 * Tests how VideoMetadataFilter decides from a category and a search text whether a (scope, key,
 * value) entry passes, and how VideoMetadataIndex applies that filter to a whole list. Also covers
 * the two helpers behind what the sheet shows: languageDisplayValue and capitalizedScope. Most
 * tests loop over a table of cases, and SCOPED_TRACE names the failing row.
 */
#include "Corvane/inspector/VideoMetadataFilter.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// In these rows, "All" and an unknown category pass ordinary tags of any scope. "File" keeps only
// the File scope. "Track tags" keeps audio, video, data and attachment scopes but not subtitle or
// chapter ones. Only "Automatic" passes keys such as encoder, DURATION, BPS or major_brand, and it
// does so in every scope tried. Scope prefixes and "Chapter" are compared case-sensitively.
TEST(VideoMetadataFilterTest, EachGroupPassesItsScopesAndOnlyAutomaticPassesTechnicalTags) {
    struct Case {
        const char* category;
        const char* scope;
        const char* key;
        bool passes;
    };
    const Case cases[] = {
        {"All", "File", "title", true},
        {"All", "Chapter 1", "title", true},
        {"All", "File", "encoder", false},
        {"All", "audio 1", "DURATION", false},
        {"File", "File", "title", true},
        {"File", "File", "major_brand", false},
        {"File", "audio 1", "title", false},
        {"Track tags", "audio 1", "title", true},
        {"Track tags", "video 1", "handler_name", true},
        {"Track tags", "data 1", "handler_name", true},
        {"Track tags", "attachment 1", "filename", true},
        {"Track tags", "File", "title", false},
        {"Track tags", "Chapter 2", "title", false},
        {"Track tags", "subtitle 1", "title", false},
        {"Track tags", "audio 1", "_STATISTICS_TAGS", false},
        {"Audio", "audio 2", "language", true},
        {"Audio", "Audio 2", "language", false}, // prefixes compare exactly
        {"Audio", "video 1", "language", false},
        {"Audio", "audio 1", "BPS", false},
        {"Subtitles", "subtitle 1", "title", true},
        {"Subtitles", "audio 1", "title", false},
        {"Chapters", "Chapter 3", "title", true},
        {"Chapters", "chapter 3", "title", false},
        {"Automatic", "File", "encoder", true},
        {"Automatic", "audio 1", "DURATION", true},
        {"Automatic", "Chapter 1", "compatible_brands", true},
        {"Automatic", "File", "title", false},
        {"Something else", "File", "title", true},
        {"Something else", "File", "encoder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " / " + c.scope + " / " + c.key);
        // An empty search leaves only the category deciding, and the value "x" plays no part in
        // any row.
        const VideoMetadataFilter filter(QString::fromUtf8(c.category), QString());
        EXPECT_EQ(filter.matches({c.scope, c.key, "x"}), c.passes);
    }
}

// The search is matched against the value as shown, so "english" finds "eng" through "English
// (eng)". A phrase spanning scope and key, like "audio 2 title", still picks out only the title
// entry.
TEST(VideoMetadataFilterTest, SearchLooksAtScopeKeyAndShownValueIgnoringCase) {
    const VideoMetadataEntry language{"audio 1", "language", "eng"};
    const VideoMetadataEntry title{"audio 2", "title", "Director's commentary"};
    struct Case {
        const char* search;
        bool language;
        bool title;
    };
    const Case cases[] = {
        {"english", true, false}, // the shown name, not only the stored code
        {"ENG", true, false},     {"(eng)", true, false},         {"COMMENTARY", false, true},
        {"audio", true, true},    {"audio 2 title", false, true}, {"french", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        const VideoMetadataFilter filter(QStringLiteral("All"), QString::fromUtf8(c.search));
        EXPECT_EQ(filter.matches(language), c.language);
        EXPECT_EQ(filter.matches(title), c.title);
    }
    // A search never lets a technical tag into another group.
    EXPECT_FALSE(VideoMetadataFilter(QStringLiteral("All"), QStringLiteral("enc"))
                     .matches({"File", "encoder", "Lavf"}));
}

// Searching "main" case-insensitively keeps entries 1 ("Main"), 4 ("Main street") and 5 ("main").
// Groups follow first occurrence among the kept rows, not in the whole list: File appears first
// overall but comes last here because its first kept row is 5.
TEST(VideoMetadataFilterTest, IndexFiltersInOrderAndGroupsByFirstOccurrence) {
    const VideoMetadataIndex index({{"File", "title", "Trip"},
                                    {"audio 1", "title", "Main"},
                                    {"File", "encoder", "Lavf"},
                                    {"audio 1", "language", "eng"},
                                    {"Chapter 1", "title", "Main street"},
                                    {"File", "comment", "main"}});
    const auto all = index.filtered({QStringLiteral("All"), QStringLiteral("main")});
    EXPECT_EQ(all, (std::vector<std::size_t>{1, 4, 5}));
    EXPECT_EQ(index.groups(all), (QStringList{"audio 1", "Chapter 1", "File"}));
    // With no subtitle scope in the index, the Subtitles category yields an empty list.
    EXPECT_TRUE(index.filtered({QStringLiteral("Subtitles"), QString()}).empty());
}

// The key is matched as "language" in any letter case, and both two- and three-letter codes get a
// name (ger and deu both give German). An unknown code, "und", a full name, an empty value,
// another key, or a key merely containing "language" each pass through unchanged.
TEST(VideoMetadataFilterTest, LanguageValuesShowTheLanguageNameBesideTheCode) {
    struct Case {
        const char* key;
        const char* value;
        const char* shown;
    };
    const Case cases[] = {
        {"language", "eng", "English (eng)"},
        {"Language", "ger", "German (ger)"},
        {"LANGUAGE", "deu", "German (deu)"},
        {"language", "fr", "French (fr)"},
        {"language", "ja", "Japanese (ja)"},
        {"language", "fre", "French (fre)"},
        {"language", "qqq", "qqq"},
        {"language", "und", "und"},
        {"language", "english", "english"},
        {"language", "", ""},
        {"title", "eng", "eng"},
        {"language-eng", "eng", "eng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        EXPECT_EQ(languageDisplayValue(QString::fromUtf8(c.key), QString::fromUtf8(c.value)),
                  QString::fromUtf8(c.shown));
    }
}

// Each word gets a capital first letter and lower case after it, so "FILE" becomes "File", while
// digits are left as they are.
TEST(VideoMetadataFilterTest, ScopesAreCapitalisedWordByWord) {
    EXPECT_EQ(capitalizedScope(QStringLiteral("audio 2")), QStringLiteral("Audio 2"));
    EXPECT_EQ(capitalizedScope(QStringLiteral("attachment 1")), QStringLiteral("Attachment 1"));
    EXPECT_EQ(capitalizedScope(QStringLiteral("FILE")), QStringLiteral("File"));
    EXPECT_EQ(capitalizedScope(QStringLiteral("Chapter 12")), QStringLiteral("Chapter 12"));
}

} // namespace
} // namespace corvane
