// Reading the news feed and comparing versions.
#include "net/FeedParser.h"

#include <gtest/gtest.h>

namespace {

// One feed input, with its expected newest version and item count.
struct FeedCase {
    const char* name;
    const char* xml;
    const char* newest;
    int items;
};

class FeedTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedTest, NewestVersionIsTheFirstItems)
{
    const FeedCase& c = GetParam();
    EXPECT_EQ(ReadFeedItems(c.xml).size(), c.items);
    EXPECT_EQ(NewestFeedVersion(c.xml), QString::fromUtf8(c.newest));
}

// Only the first item's version counts, so the third case gives "" although its second item has
// one. Only the root's first child is read as the channel. Malformed, garbage and empty input give
// no items. The version text is trimmed and character references are decoded. An external entity
// is not loaded, so its item exists but its version is empty.
const FeedCase kFeeds[] = {
    {"two_items",
     "<rss><channel><title>News</title><item><title>A</title><link>l</link><description>d</description>"
     "<ver_kolba>5.1.0.0</ver_kolba></item><item><ver_kolba>5.0.0.0</ver_kolba></item></channel></rss>",
     "5.1.0.0", 2},
    {"no_items", "<rss><channel><title>News</title></channel></rss>", "", 0},
    {"first_item_without_version",
     "<rss><channel><item><title>A</title></item><item><ver_kolba>2</ver_kolba></item>"
     "</channel></rss>",
     "", 2},
    {"only_the_first_child_of_the_root", "<rss><other/><channel><item><ver_kolba>9</ver_kolba></item></channel></rss>",
     "", 0},
    {"not_well_formed", "<rss><channel><item><ver_kolba>5.1</ver_kolba></item></channel>", "", 0},
    {"garbage", "\x01\x02 not xml", "", 0},
    {"empty", "", "", 0},
    {"indented_version",
     "<rss>\n  <channel>\n    <item>\n      <ver_kolba>\n        5.1.0.0\n      </ver_kolba>\n    </item>\n"
     "  </channel>\n</rss>\n",
     "5.1.0.0", 1},
    {"entity_in_text", "<rss><channel><item><ver_kolba>5&#46;2</ver_kolba></item></channel></rss>", "5.2", 1},
    {"external_entity_not_loaded",
     "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><rss><channel><item><ver_kolba>&x;</ver_kolba>"
     "</item></channel></rss>",
     "", 1},
};

// Each case name becomes the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Feeds, FeedTest, ::testing::ValuesIn(kFeeds),
                         [](const auto& info) { return std::string(info.param.name); });

// Only dot-separated digits are accepted, with surrounding spaces trimmed. An empty part, a sign,
// a letter, a comma and the ten-digit part are all rejected.
TEST(VersionTest, ParsesDottedNumbersOnly)
{
    EXPECT_EQ(ParseVersion(" 5.0.9.0 "), (QList<int>{5, 0, 9, 0}));
    EXPECT_EQ(ParseVersion("7"), (QList<int>{7}));
    for (const char* bad : {"", "5..1", "5.a", "5.1.", "-1", "1.2.3.4x", "1234567890", "5,1"})
        EXPECT_FALSE(ParseVersion(bad).has_value()) << bad;
}

TEST(VersionTest, ComparesPartByPart)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"5.1.0.0", "5.0.9.0", 1},   {"5.0.9.0", "5.0.9.0", 0},
        {"1.2.10", "1.3.0", -1},  // joined digits would say 1210 > 130
        {"5.0.10.0", "5.1.0.0", -1}, {"5.1", "5.1.0.0", 0},
        {"5.1.0.1", "5.1", 1},
    };
    for (const Case& c : cases) {
        // Every input here parses, so dereferencing is fine. The result is reduced to its sign
        // because CompareVersions may return any magnitude.
        const int r = CompareVersions(*ParseVersion(c.a), *ParseVersion(c.b));
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

}  // namespace
