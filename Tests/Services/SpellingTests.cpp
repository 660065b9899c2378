/*
 * Pins the edit distance between a typed word and a known one, and the choice of a suggestion from
 * a list of words. Both are driven by tables, and a failing row prints what was typed. The
 * distance ignores letter case and counts a swap of neighbours as one edit.
 */
#include "TirvelControl/Services/Spelling.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

using namespace tirvel;

TEST(Spelling, CountsEdits) {
    struct Case {
        std::string_view typed;
        std::string_view known;
        std::size_t distance;
    };
    // From "ca" to "abc", swapping to "ac" and then inserting "b" between the two would cost 2. A
    // swapped pair may not be touched again, so the answer is 3.
    const Case cases[] = {
        {"status", "status", 0},  {"", "add", 3},          {"add", "", 3},
        {"Status", "status", 0},  {"stauts", "status", 1}, {"satus", "status", 1},
        {"statuss", "status", 1}, {"stetus", "status", 1}, {"ca", "abc", 3},  // a swap is not edited again
        {"docter", "doctor", 1},  {"rm", "remove", 4},     {"kitten", "sitting", 3},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(spelling::distance(test.typed, test.known), test.distance)
            << test.typed << " " << test.known;
    }
}

TEST(Spelling, SuggestsOnlyWhatIsClose) {
    const std::vector<std::string_view> words{"status", "add",    "remove", "snippet",
                                              "--home", "--help", "--log"};
    struct Case {
        std::string_view typed;
        std::optional<std::string_view> suggestion;
    };
    // The word "home" gets nothing although "--home" is near, while "-home" is accepted because it
    // already starts with a dash.
    const Case cases[] = {
        {"stauts", "status"},
        {"STATUS", "status"},
        {"ad", "add"},
        {"adds", "add"},
        {"snipet", "snippet"},
        {"-home", "--home"},
        {"---home", "--home"},
        {"--lg", "--log"},
        {"--hepl", "--help"},
        {"--hme", "--home"},
        // Too far for its length, or of the other kind.
        {"a", std::nullopt},
        {"rm", std::nullopt},
        {"frobnicate", std::nullopt},
        {"--verbose", std::nullopt},
        {"home", std::nullopt},
        {"--status", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(spelling::closest(test.typed, words), test.suggestion) << test.typed;
    }
    EXPECT_EQ(spelling::closest("add", {}), std::nullopt);
    // The first of equally close candidates, and a closer one before a farther one.
    EXPECT_EQ(spelling::closest("ab", {"ac", "ad"}), "ac");
    // Here "versions" comes first and is one edit away, but the exact match at distance 0 wins, so
    // the search may not stop at the first acceptable word.
    EXPECT_EQ(spelling::closest("version", {"versions", "version"}), "version");
}

}  // namespace
