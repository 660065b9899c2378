/*
 * Checks text functions that work on raw UTF-8 bytes yet must answer in whole characters, then a
 * regular expression wrapper and a Markdown stripper fed with the same kinds of strings. Tables
 * pair an input with its expected result and a loop runs them, printing the input on failure.
 * Three tests add random strings from fixed seeds and compare a result with a slower way to the
 * same answer. Those slower ways lean on characterCount, prefix and decode, so when several tests
 * fail together, start with the tables that pin down these three.
 */
#include "Support/TextReference.hpp"
#include "TirvelControl/Services/InlineMarkdown.hpp"
#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace tirvel;

// A count of zero gives an empty string. The count is in pieces, not bytes, so a piece of several
// bytes still gives a known number of characters.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t index = 0; index < count; ++index) {
        result.append(piece);
    }
    return result;
}

// Characters made of several scalars or bytes that a cut must never split.
struct Cluster {
    // Passed to SCOPED_TRACE, so a failure inside the shared loop tells which cluster caused it.
    const char* name;
    std::string text;
};

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. A new entry must count as one character and must not join the "a" before it or the "b"
// after it, or the lengths computed in CutsNeverSplitACharacter no longer hold. In the last entry
// the escape takes exactly four hex digits, so the text is U+0600 followed by the digit 1.
const std::vector<Cluster>& clusters() {
    static const std::vector<Cluster> all = {
        {"thumbs up with skin tone", "\U0001F44D\U0001F3FD"},
        {"family joined by ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"flag", "\U0001F1EB\U0001F1F7"},
        {"e with combining acute", "e\u0301"},
        {"CR LF", "\r\n"},
        {"Hangul jamo", "\u1100\u1161\u11A8"},
        {"keycap", "1\uFE0F\u20E3"},
        {"prepended mark before a digit", "\u06001"},
    };
    return all;
}

// Pairs are formed from the left: CR CR LF is a lone CR and then CR LF, which makes 2, and three
// flag letters make one flag and one left over, also 2. LF CR does not join. Malformed bytes count
// one by one, so "a" and a sequence cut after two bytes make 3.
TEST(Text, CharacterCount) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},
        {"\r\n\r\n", 2},
        {"\n\r", 2},
        {"\r\r\n", 2},
        {"\U0001F44D\U0001F3FD", 1},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2},
        {"\U0001F1EB\U0001F1F7\U0001F1E9", 2},
        {"ae\u0301b", 3},
        {"\u1100\u1161\u11A8\uD55C", 2},
        {"\uD55C\uAD6D\uC5B4", 3},
        {"a\u0301\u0302\u0303\u0304", 1},
        {"\xFF\xFE", 2},
        {"a\xE2\x82", 3},
        {" \u0301", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::characterCount(c.text), c.count) << c.text;
    }
}

// The calls to limited take the most characters a text may have, then how many to keep once it has
// more. With 120 and 119 a cut text is again 120 characters long, since the ellipsis takes the
// last place.
TEST(Text, CutsNeverSplitACharacter) {
    for (const auto& cluster : clusters()) {
        SCOPED_TRACE(cluster.name);
        EXPECT_EQ(text::characterCount(cluster.text), 1u);

        // Exactly at the limit: whole, although it has more bytes than the limit.
        const std::string exactly = repeated("a", 119) + cluster.text;
        // 119 letters and one cluster make 120 characters, which is not over the limit, so nothing
        // is cut and no ellipsis is added.
        EXPECT_EQ(text::characterCount(exactly), 120u);
        EXPECT_EQ(text::limited(exactly, 120, 119), exactly);

        // The cluster as the last kept character stays whole.
        const std::string kept = repeated("a", 118) + cluster.text + "bb";
        // 118 letters, the cluster and two more letters make 121 characters. The 119 that are kept
        // end with the cluster, and both "b" go.
        EXPECT_EQ(text::limited(kept, 120, 119), repeated("a", 118) + cluster.text + "\u2026");

        // The cluster as the first dropped character goes whole.
        const std::string dropped = repeated("a", 119) + cluster.text + "b";
        // Here the cluster is character 120 of 121. Keeping 119 drops all its bytes, while the
        // plain prefix of 120 below still includes it whole and adds no ellipsis.
        EXPECT_EQ(text::limited(dropped, 120, 119), repeated("a", 119) + "\u2026");
        EXPECT_EQ(text::prefix(dropped, 120), repeated("a", 119) + cluster.text);
        EXPECT_EQ(text::prefix(dropped, 119), repeated("a", 119));

        const std::string long400 = repeated("a", 399) + cluster.text;
        EXPECT_EQ(text::limited(long400, 400, 400), long400);
        // With equal limits the cut text keeps 400 characters and the ellipsis comes on top, so
        // the result has 401.
        EXPECT_EQ(text::limited(long400 + "b", 400, 400), long400 + "\u2026");
    }
}

// Mixed texts of awkward pieces: every cut must land on a character boundary, so that the pieces on
// either side of it count the same as the whole.
TEST(Text, CutsAreConsistentOnMixedTexts) {
    // Several pieces only become one character when they meet, such as "\r" before "\n", two flag
    // letters, or the Hangul parts. Random order therefore produces joins that no table lists.
    const std::string_view pieces[] = {"a",      " ",      "\t",         "\r",         "\n",
                                       "\u0301", "\u200D", "\U0001F468", "\U0001F3FD", "\U0001F1EB",
                                       "\u1100", "\u1161", "\u11A8",     "\u0600",     "\u00A0",
                                       "\u2028", "\xFF",   "\xE2\x82",   "\x80",       "\u0085"};
    // The fixed seed repeats the same run with the same standard library. The distributions below
    // are not specified bit for bit, so another library may draw other samples from this seed.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<std::size_t> length(0, 24);
    for (int round = 0; round < 400; ++round) {
        std::string sample;
        for (std::size_t index = length(random); index > 0; --index) {
            sample.append(pieces[pick(random)]);
        }
        const std::size_t count = text::characterCount(sample);
        EXPECT_EQ(text::prefix(sample, count), sample);
        // Tries every cut from nothing to the whole text. If a cut fell inside CR LF, the head and
        // the rest would each count one for it and the two counts would add up to one too many.
        for (std::size_t taken = 0; taken <= count; ++taken) {
            const std::string_view head = text::prefix(sample, taken);
            // Stops the test when the head is not the start of the sample, because the substr
            // below relies on the head being no longer than the sample.
            ASSERT_EQ(sample.compare(0, head.size(), head), 0);
            EXPECT_EQ(text::characterCount(head), taken);
            EXPECT_EQ(text::characterCount(std::string_view(sample).substr(head.size())), count - taken);
        }
        // Only shows that the trimmed text is an unbroken stretch of the sample. Which characters
        // go is settled in TrimmingTakesWholeCharacters.
        const std::string_view trimmedBlanks = text::trimBlanks(sample);
        EXPECT_NE(sample.find(trimmedBlanks), std::string::npos);
        for (std::string_view line : text::lines(sample)) {
            EXPECT_FALSE(line.empty());
            EXPECT_FALSE(text::containsNewline(line));
        }
    }
}

// A limit of zero is allowed: an empty text is not over it and stays empty, while "ab" with limit
// 1 and nothing to keep becomes the ellipsis alone. Asking for a longer prefix than the text has
// gives the whole text.
TEST(Text, PrefixAndLimitedEdges) {
    EXPECT_EQ(text::prefix("", 3), "");
    EXPECT_EQ(text::prefix("abc", 0), "");
    EXPECT_EQ(text::prefix("abc", 10), "abc");
    EXPECT_EQ(text::prefix("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301");
    EXPECT_EQ(text::limited("", 0, 0), "");
    EXPECT_EQ(text::limited("ab", 1, 0), "\u2026");
    // Many short characters in few bytes each: the byte length says nothing.
    const std::string accents = repeated("e\u0301", 121);
    // Each accented letter has 3 bytes, so 121 of them are 363 bytes but only one character over
    // the limit. The cut keeps 119 of them, 357 bytes, before the ellipsis.
    EXPECT_EQ(text::limited(accents, 120, 119), repeated("e\u0301", 119) + "\u2026");
    // A malformed byte is one character and is cut like any other.
    EXPECT_EQ(text::limited(repeated("a", 119) + "\xFF\xFF", 120, 119), repeated("a", 119) + "\u2026");
}

// In the table blank and newline never hold for the same scalar, and whitespace holds exactly when
// one of them does. Zero-width characters such as U+200B and U+FEFF are in neither class, and a
// value above U+10FFFF simply answers false.
TEST(Text, BlankAndNewlineClasses) {
    struct Case {
        char32_t scalar;
        bool blank;
        bool newline;
        bool whitespace;
    };
    const Case cases[] = {
        {U' ', true, false, true},         {U'\t', true, false, true},      {0x00A0, true, false, true},
        {0x1680, true, false, true},       {0x2003, true, false, true},     {0x202F, true, false, true},
        {0x3000, true, false, true},       {0x200B, false, false, false},   {0x180E, false, false, false},
        {0xFEFF, false, false, false},     {U'\n', false, true, true},      {U'\v', false, true, true},
        {U'\f', false, true, true},        {U'\r', false, true, true},      {0x0085, false, true, true},
        {0x2028, false, true, true},       {0x2029, false, true, true},     {U'a', false, false, false},
        {0x0009 - 1, false, false, false}, {0x110000, false, false, false},
    };
    for (const auto& c : cases) {
        // The cast makes the failure message print the scalar as a hexadecimal number.
        EXPECT_EQ(text::isBlank(c.scalar), c.blank) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(text::isNewline(c.scalar), c.newline) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(text::isWhitespaceOrNewline(c.scalar), c.whitespace)
            << std::hex << static_cast<unsigned>(c.scalar);
    }
}

// trimBlanks stops at a line end, so " \n x \n " only loses its outer spaces, while
// trimWhitespaceAndNewlines goes on to "x". The CR LF in "x\r\n" goes as one character.
TEST(Text, Trimming) {
    struct Case {
        std::string text;
        std::string blanks;
        std::string whitespace;
    };
    const Case cases[] = {
        {"", "", ""},
        {"abc", "abc", "abc"},
        {" \t a b \u00A0", "a b", "a b"},
        {"\u3000x\u2003", "x", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
        {" \n x \n ", "\n x \n", "x"},
        {"x\r\n", "x\r\n", "x"},
        {"\r\n\u2028 x \u3000\u0085", "\r\n\u2028 x \u3000\u0085", "x"},
        {" \t\u00A0", "", ""},
        // A blank that carries a combining mark is a visible character and stays.
        {" \u0301x ", " \u0301x", " \u0301x"},
        {"x \u0301 ", "x \u0301", "x \u0301"},
        // A space after a prepended mark belongs to that mark's character.
        {"x\u0600 ", "x\u0600 ", "x\u0600 "},
        {"\xFF \xFF", "\xFF \xFF", "\xFF \xFF"},
        {" \x80 ", "\x80", "\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trimBlanks(c.text), c.blanks) << c.text;
        EXPECT_EQ(text::trimWhitespaceAndNewlines(c.text), c.whitespace) << c.text;
        // isOnlyBlanks must agree with trimBlanks: it is true exactly when trimming leaves
        // nothing, which includes the empty text.
        EXPECT_EQ(text::isOnlyBlanks(c.text), c.blanks.empty()) << c.text;
    }
}

// Trimming takes whole characters whose scalars all trim, from either end, and passes over ASCII
// without looking characters up: on texts of blanks, line ends, marks that join them and letters, it
// must take what cutting the text into characters and dropping such characters takes.
TEST(Text, TrimmingTakesWholeCharacters) {
    // The slow way to trim: cut the text into characters, drop trimmable ones from both ends, and
    // return the stretch between as a view into the same text.
    const auto byCharacters = [](std::string_view text, bool (*trims)(char32_t)) {
        std::vector<std::string_view> characters;
        for (std::size_t count = text::characterCount(text), taken = 0, at = 0; taken < count; ++taken) {
            const std::size_t next = text::prefix(text, taken + 1).size();
            characters.push_back(text.substr(at, next - at));
            at = next;
        }
        const auto trimmable = [&](std::string_view character) {
            for (std::size_t offset = 0; offset < character.size();) {
                // decode moves the offset forward itself, which is why the loop has no step. A
                // single scalar that does not trim keeps the whole character, so a space with a
                // combining acute stays.
                if (!trims(text::decode(character, offset))) {
                    return false;
                }
            }
            return true;
        };
        std::size_t first = 0;
        std::size_t last = characters.size();
        while (first < last && trimmable(characters[first])) {
            ++first;
        }
        // The check against first matters when everything trims: the first loop has then taken all
        // characters, and this one must not step below it.
        while (last > first && trimmable(characters[last - 1])) {
            --last;
        }
        std::size_t begin = 0;
        for (std::size_t index = 0; index < first; ++index) {
            begin += characters[index].size();
        }
        std::size_t size = 0;
        for (std::size_t index = first; index < last; ++index) {
            size += characters[index].size();
        }
        // When everything was trimmed, begin equals the length of the text and size is 0. substr
        // accepts that position and gives an empty view.
        return text.substr(begin, size);
    };
    const std::string_view pieces[] = {" ",      "\t",     "\r",     "\n",       "\r\n",
                                       "\v",     "a",      "x y",    "\u0301",   "\u200D",
                                       "\u00A0", "\u3000", "\u2003", "\u0085",   "\u2028",
                                       "\u0600", "\u200B", "\xFF",   "\xE2\x80", "\U0001F44D"};
    // The raw numbers of mt19937 are fixed by the standard and are used here without a
    // distribution, so a seed gives the same samples with any library.
    std::mt19937 random(9);
    for (int round = 0; round < 5000; ++round) {
        std::string sample;
        for (std::size_t count = random() % 12; count > 0; --count) {
            sample.append(pieces[random() % std::size(pieces)]);
        }
        EXPECT_EQ(text::trimBlanks(sample), byCharacters(sample, text::isBlank)) << sample;
        EXPECT_EQ(text::trimWhitespaceAndNewlines(sample), byCharacters(sample, text::isWhitespaceOrNewline))
            << sample;
    }
}

TEST(Text, ContainsNewline) {
    for (std::string_view newline : {"\n", "\v", "\f", "\r", "\r\n", "\u0085", "\u2028", "\u2029"}) {
        EXPECT_TRUE(text::containsNewline("a"s + std::string(newline) + "b")) << newline;
    }
    // The last two texts are the first bytes of U+0085 and of U+2028 without the rest. A search
    // through bytes must not take such a beginning for a line end.
    for (std::string_view other : {"", "a\tb", "a\u00A0b", "\u200B", "\xC2", "\xE2\x80"}) {
        EXPECT_FALSE(text::containsNewline(other)) << other;
    }
}

// Empty lines are dropped, so a text of line ends alone has no lines, but a line of two spaces is
// kept. Spaces around a line stay too. The lines are views into the text, which must outlive them.
TEST(Text, Lines) {
    struct Case {
        std::string text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\r\n", {}},
        {"one", {"one"}},
        {"a\nb\rc\r\nd\ve\ff\u0085g\u2028h\u2029i", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
        {"\n\n a \n\n", {" a "}},
        {"  \n\tx", {"  ", "\tx"}},
        {"a\u00A0b\u200Bc", {"a\u00A0b\u200Bc"}},
        {"\xFF\n\xC2", {"\xFF", "\xC2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lines(c.text), c.lines) << c.text;
        // The first line is the first one that is not empty, so for "\n\n a \n\n" it is " a ". A
        // text without lines gives an empty view.
        EXPECT_EQ(text::firstLine(c.text), c.lines.empty() ? std::string_view() : c.lines.front()) << c.text;
    }
}

// Lines and validity are found by looking at bytes, blocks at a time; they must be what decoding
// scalar by scalar gives, also around malformed sequences, next to newline bytes and across the
// edges of the blocks.
TEST(Text, LinesAndValidityAgreeWithDecoding) {
    const auto decodesWhole = [](std::string_view text) {
        for (std::size_t offset = 0; offset < text.size();) {
            const std::size_t start = offset;
            // U+FFFD alone proves nothing, because the text may really contain that character. The
            // real one takes 3 bytes, a malformed byte takes 1, so only the step tells them apart.
            if (text::decode(text, offset) == 0xFFFD && offset - start == 1) {
                return false;
            }
        }
        return true;
    };
    // The runs of "a", "b" and "c" differ in length by one byte, which shifts what follows against
    // the block edges. U+2027 and U+202A differ from the line ends U+2028 and U+2029 only in their
    // last byte. Some broken pieces complete each other: "\xE2\x80" followed by "\xA8" is a real
    // U+2028.
    const std::string_view pieces[] = {"a",
                                       "word ",
                                       "aaaaaaaaaaaaaaa",
                                       "bbbbbbbbbbbbbbbb",
                                       "ccccccccccccccccc",
                                       " ",
                                       "\t",
                                       "\n",
                                       "\r",
                                       "\r\n",
                                       "\v",
                                       "\f",
                                       "\u0085",
                                       "\u2028",
                                       "\u2029",
                                       "\u00A0",
                                       "\u3000",
                                       "\u2027",
                                       "\u202A",
                                       "\u0301",
                                       "\u00E9",
                                       "\u65E5\u672C",
                                       "\U0001F44D",
                                       "\xC2",
                                       "\xE2",
                                       "\xE2\x80",
                                       "\x85",
                                       "\xA8",
                                       "\x80\xA8",
                                       "\xE0\x80\xA8",
                                       "\xC0\x8A",
                                       "\xC1\x85",
                                       "\xED\xA0\x80",
                                       "\xF4\x90\x80\x80",
                                       "\xF0\x9F\x91",
                                       "\xFF",
                                       "\xF8\x88\x80\x80\x80",
                                       "\x1F",
                                       "\x7F"};
    std::mt19937 random(2028);
    for (int round = 0; round < 3000; ++round) {
        std::string sample;
        for (std::size_t count = random() % 40; count > 0; --count) {
            sample.append(pieces[random() % std::size(pieces)]);
        }
        // The NUL may land anywhere, including after the last byte. Adding 1 to the size allows
        // that and also keeps the remainder defined for an empty sample.
        if (round % 5 == 0) {
            // A NUL byte too, which the pieces cannot hold as C strings.
            sample.insert(random() % (sample.size() + 1), 1, '\0');
        }
        EXPECT_EQ(text::lines(sample), reference::decodedLines(sample)) << sample;
        const auto lines = reference::decodedLines(sample);
        EXPECT_EQ(text::firstLine(sample), lines.empty() ? std::string_view() : lines.front()) << sample;
        EXPECT_EQ(text::isValidUTF8(sample), decodesWhole(sample)) << sample;
        std::vector<std::string_view> read;
        std::size_t offset = 0;
        bool wellFormed = false;
        // The offset starts at 0 and carries the position from one call to the next, so it must
        // not be changed in between. The loop ends when no line is left.
        while (const auto line = text::nextLine(sample, offset, wellFormed)) {
            read.push_back(*line);
            // The flag speaks for the line just returned, not for the text so far: a malformed
            // line must not mark the good lines after it.
            EXPECT_EQ(wellFormed, decodesWhole(*line)) << *line;
        }
        EXPECT_EQ(read, lines) << sample;
    }
}

TEST(Text, DecodeAndEncode) {
    struct Valid {
        std::string bytes;
        char32_t scalar;
    };
    // The last entry needs the s suffix. As a plain C string it would end at its own NUL and be
    // empty, and there would be nothing to decode.
    const Valid valid[] = {
        {"A", U'A'},        {"\u00E9", 0xE9},        {"\u20AC", 0x20AC},
        {"\uFFFD", 0xFFFD}, {"\U0001F600", 0x1F600}, {"\U0010FFFF", 0x10FFFF},
        {"\x00"s, 0},
    };
    for (const auto& c : valid) {
        std::size_t offset = 0;
        EXPECT_EQ(text::decode(c.bytes, offset), c.scalar);
        EXPECT_EQ(offset, c.bytes.size());
        EXPECT_TRUE(text::isValidUTF8(c.bytes));
        std::string encoded;
        text::appendUTF8(encoded, c.scalar);
        EXPECT_EQ(encoded, c.bytes);
    }
    // Each malformed sequence reads as U+FFFD for one byte, and never past the end.
    const std::string invalid[] = {
        "\x80",
        "\xBF",
        "\xC0\xAF",
        "\xC1\xBF",
        "\xE0\x80\xAF",
        "\xED\xA0\x80",
        "\xF0\x80\x80\xAF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",
        "\xC3",
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\xE2\x28\xA1",
    };
    for (const auto& bytes : invalid) {
        std::size_t offset = 0;
        EXPECT_EQ(text::decode(bytes, offset), 0xFFFDu) << bytes;
        // Moving on by one byte lets the next byte be read afresh. In "\xE2\x28\xA1" the first
        // byte is malformed, but the "(" after it is an ordinary character and must not be
        // swallowed.
        EXPECT_EQ(offset, 1u) << bytes;
        EXPECT_FALSE(text::isValidUTF8(bytes)) << bytes;
        EXPECT_FALSE(text::isValidUTF8("abc" + bytes + "def")) << bytes;
    }
    // The view holds 2 bytes of a sequence of 4, and the other 2 do lie behind it in memory.
    // decode must go by the length of the view and not complete the character from there.
    const std::string_view truncated("\xF0\x9F\x98\x80", 2);
    std::size_t offset = 0;
    EXPECT_EQ(text::decode(truncated, offset), 0xFFFDu);
    EXPECT_EQ(offset, 1u);

    // The two ends of the surrogate range and the first value above U+10FFFF have no UTF-8 form,
    // so each is written as U+FFFD instead.
    for (char32_t unencodable : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string encoded;
        text::appendUTF8(encoded, unencodable);
        EXPECT_EQ(encoded, "\uFFFD");
    }
    EXPECT_TRUE(text::isASCII(""));
    // With 17 bytes the last one comes after the first 16, so a check that takes 16 at a time must
    // still look at the remainder. 0x7F is the highest ASCII value and 0x80 the first beyond it.
    EXPECT_TRUE(text::isASCII("0123456789abcdef\x7F"));
    EXPECT_FALSE(text::isASCII("0123456789abcdef\x80"));
    EXPECT_FALSE(text::isASCII("\u00E90123456789"));
}

TEST(Text, VisibleShowsWhatCouldDriveATerminal) {
    struct Case {
        std::string text;
        std::string shown;
        std::string shownKeepingTabs;  // empty: the same as `shown`
    };
    const Case cases[] = {
        {"", "", ""},
        {"plain Caf\u00e9 \u2603 \\x1B stays", "plain Caf\u00e9 \u2603 \\x1B stays", ""},
        {"retitle \x1b]0;pwned\a", "retitle \\x1B]0;pwned\\x07", ""},
        {"clear\x1b[2J", "clear\\x1B[2J", ""},
        {"line\nfeed\r\n", "line\\x0Afeed\\x0D\\x0A", ""},
        {"nul \0 and del \x7f"s, "nul \\x00 and del \\x7F", ""},
        {"a\tb", "a\\x09b", "a\tb"},
        // The C1 controls are characters of two bytes; the no-break space after them is not one.
        {"csi \xc2\x9b"
         "31m nel \xc2\x85 nbsp \xc2\xa0 last \xc2\x9f",
         "csi \\u009B31m nel \\u0085 nbsp \xc2\xa0 last \\u009F", ""},
        // Bytes that are not UTF-8 are shown one by one; what follows them is read afresh.
        {"\xff\xfe", "\\xFF\\xFE", ""},
        {"\x9b"
         "31m",
         "\\x9B31m", ""},
        {"cut \xe2\x82", "cut \\xE2\\x82", ""},
        {"\xc0\xaf \xed\xa0\x80", "\\xC0\\xAF \\xED\\xA0\\x80", ""},
        {"\xe2\x28\xa1", "\\xE2(\\xA1", ""},
        {"\U0001F600\xc2", "\U0001F600\\xC2", ""},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(text::visible(test.text), test.shown) << test.text;
        EXPECT_EQ(text::visible(test.text, true),
                  test.shownKeepingTabs.empty() ? test.shown : test.shownKeepingTabs)
            << test.text;
        // isVisible must be true exactly when visible would change nothing, under the same choice
        // about tabs.
        EXPECT_EQ(text::isVisible(test.text), test.shown == test.text) << test.text;
        EXPECT_EQ(text::isVisible(test.text, true),
                  (test.shownKeepingTabs.empty() ? test.shown : test.shownKeepingTabs) == test.text)
            << test.text;
        // What is shown never holds a control or a malformed byte itself.
        const std::string shown = text::visible(test.text);
        EXPECT_TRUE(text::isValidUTF8(shown)) << shown;
        // Showing a text twice changes nothing more. This works because a backslash passes through
        // as it is: if it were escaped, the second run would alter the first one's output.
        EXPECT_EQ(text::visible(shown), shown) << shown;
    }
}

TEST(Text, CapitalizedFirst) {
    struct Case {
        std::string text;
        std::string capitalized;
    };
    const Case cases[] = {
        {"", ""},
        {"claude", "Claude"},
        {"Codex", "Codex"},
        {"1st", "1st"},
        {"\u00DF", "SS"},
        {"\u00DFe", "SSe"},
        {"\uFB01le", "FIle"},
        {"\uFB03x", "FFIx"},
        {"\u01F0", "J\u030C"},
        {"\u0149", "\u02BCN"},
        {"\u0390", "\u0399\u0308\u0301"},
        {"\u0587", "\u0535\u0552"},
        {"\uFB13", "\u0544\u0546"},
        {"\u1FB3", "\u0391\u0399"},
        {"\u1F80", "\u1F08\u0399"},
        {"\u1F8F", "\u1F0F\u0399"},
        {"\u1F97", "\u1F2F\u0399"},
        {"\u1FAF", "\u1F6F\u0399"},
        {"\u1FF7", "\u03A9\u0342\u0399"},
        {"\u00E9t\u00E9", "\u00C9t\u00E9"},
        {"e\u0301cole", "E\u0301cole"},
        {"\u01C6", "\u01C4"},
        {"\u03C9\u03C9", "\u03A9\u03C9"},
        {"\U0001F44D\U0001F3FD ok", "\U0001F44D\U0001F3FD ok"},
        {"\xFF"
         "abc",
         "\xFF"
         "abc"},
        {"\xC3", "\xC3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::capitalizedFirst(c.text), c.capitalized) << c.text;
    }
}

// Equality is canonical: U+212B equals U+00C5, and marks below and above a letter may come in
// either order, but the ligature U+FB01 is not "fi". Identical bytes are equal even when
// malformed. Once two texts differ, a malformed byte anywhere in either makes them unequal, even
// where the differing part alone would match.
TEST(Text, CanonicallyEqual) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"caf\u00E9", "cafe\u0301", true},
        {"caf\u00E9", "cafe", false},
        {"\u00C5", "A\u030A", true},
        {"\u212B", "\u00C5", true},
        {"q\u0323\u0307", "q\u0307\u0323", true},
        {"\uFB01", "fi", false},
        // Only the stretch between the common start and end is normalised: cuts that fall inside a
        // character, before a combining mark or between marks that reorder.
        {"abce\u0301 tail", "abc\u00E9 tail", true},
        {"head A\u030A", "head \u00C5", true},
        {"x q\u0323\u0307 x", "x q\u0307\u0323 x", true},
        {"x e\u0301\u0301 y", "x e\u0301 y", false},
        {"\u00E9\u00E9 same", "\u00E9\u00E8 same", false},
        {"long " + std::string(1000, 'a') + "caf\u00E9" + std::string(1000, 'b'),
         "long " + std::string(1000, 'a') + "cafe\u0301" + std::string(1000, 'b'), true},
        {"\xFF", "\xFF", true},
        {"\xFF"
         "\u00E9",
         "\xFF"
         "e\u0301",
         false},
        // Bytes that are not UTF-8 anywhere, in the common start, the common end or a middle, and a
        // sequence cut short just before the stretch that differs.
        {"a\xC3 caf\u00E9", "a\xC3 cafe\u0301", false},
        {"caf\u00E9 a\xFF", "cafe\u0301 a\xFF", false},
        {"caf\u00E9\xE2\x80 x", "cafe\u0301 x", false},
        {"ab\xC3"
         "caf\u00E9",
         "ab\xC3"
         "cafe\u0301",
         false},
        {"\u00E9t\u00E9 caf\u00E9 \u00E9t\u00E9", "\u00E9t\u00E9 cafe\u0301 \u00E9t\u00E9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::canonicallyEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // The comparison must not depend on the order of its arguments, so each pair also runs
        // swapped.
        EXPECT_EQ(text::canonicallyEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Regex, UnicodeClassesAndCase) {
    struct Case {
        const char* pattern;
        Regex::Options options;
        std::string subject;
        bool matches;
    };
    // "\\s" and "\\d" follow Unicode: U+3000 is a space and Arabic-Indic digits are digits, but
    // the superscript two is not. The lookahead wants white space, ">" or the end after the tag
    // name, which rules out "messages". The last pattern has no "^", so it may start anywhere, but
    // its "$" rejects a text that goes on after the bracket.
    const Case cases[] = {
        {"^a\\sb$", Regex::none, "a b", true},
        {"^a\\sb$", Regex::none, "a\u3000b", true},
        {"^a\\sb$", Regex::none, "a\u00A0b", true},
        {"^a\\sb$", Regex::none, "a\u2028b", true},
        {"^a\\sb$", Regex::none, "a\u0085b", true},
        {"^a\\sb$", Regex::none, "a\u200Bb", false},
        {"^\\d+$", Regex::none, "\u0661\u0662\u0663", true},
        {"^\\d+$", Regex::none, "\u0967\u0968", true},
        {"^\\d+$", Regex::none, "\u00B2", false},
        {"^caf\u00E9$", Regex::none, "CAF\u00C9", false},
        {"^caf\u00E9$", Regex::caseInsensitive, "CAF\u00C9", true},
        {"^\u00C9", Regex::caseInsensitive, "\u00E9t\u00E9", true},
        {"^<cross-session-message(?=[\\s>]|$)", Regex::none, "<cross-session-message", true},
        {"^<cross-session-message(?=[\\s>]|$)", Regex::none, "<cross-session-message>x", true},
        {"^<cross-session-message(?=[\\s>]|$)", Regex::none, "<cross-session-messages>", false},
        {"^<cross-session-message(?=[\\s>]|$)", Regex::none, " <cross-session-message>", false},
        {"\\s*[(\uFF08]\\s*(recommended|empfohlen)\\s*[)\uFF09]\\s*$", Regex::caseInsensitive,
         "Yes \uFF08Empfohlen\uFF09", true},
        {"\\s*[(\uFF08]\\s*(recommended|empfohlen)\\s*[)\uFF09]\\s*$", Regex::caseInsensitive,
         "Yes (RECOMMENDED) ", true},
        {"\\s*[(\uFF08]\\s*(recommended|empfohlen)\\s*[)\uFF09]\\s*$", Regex::caseInsensitive,
         "Yes (recommended) or no", false},
    };
    for (const auto& c : cases) {
        const Regex regex(c.pattern, c.options);
        EXPECT_EQ(regex.matches(c.subject), c.matches) << c.pattern << " on " << c.subject;
    }
}

TEST(Regex, MatchOffsetsAndStart) {
    static const Regex heading("^#{1,6}\\s+");
    const auto match = heading.search("## \u3000Title");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->begin, 0u);
    EXPECT_EQ(match->end, 6u);  // bytes: two "#", a space and the three bytes of U+3000
    EXPECT_FALSE(heading.search("x ## y"));

    static const Regex word("\u00E9\\w");
    const std::string subject = "\u00E9a \u00E9b";
    const auto first = word.search(subject);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->begin, 0u);
    const auto second = word.search(subject, first->end);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->begin, 4u);
    EXPECT_EQ(second->end, 7u);
    // "^" belongs to the subject's start, not to the start offset.
    EXPECT_FALSE(heading.search("a## b", 1));
    // A start past the end of the subject gives no match and must not throw.
    EXPECT_FALSE(word.search(subject, subject.size() + 1));
    EXPECT_FALSE(word.search(subject, 1));  // inside a character
    EXPECT_FALSE(word.search(""));
}

// No match is the answer to a malformed subject as well as to a pattern that does not compile, and
// neither the constructor nor matches may throw. The broken pattern is tried twice because the
// second call must fail in the same way as the first.
TEST(Regex, BadInputFailsQuietly) {
    const Regex any(".");
    EXPECT_FALSE(any.matches("\xFF"));
    EXPECT_FALSE(any.matches("ok\xC3"));
    EXPECT_FALSE(any.matches(std::string_view("\xE2\x82\xAC", 2)));
    const Regex broken("(unclosed");
    EXPECT_FALSE(broken.matches("(unclosed"));
    EXPECT_FALSE(broken.matches("(unclosed"));
}

// Nothing calls matches before the threads start, so the first use of the shared object happens
// inside them, possibly at the same moment. A call added up here would take that away from the
// test.
TEST(Regex, FirstUseFromSeveralThreads) {
    const Regex regex("^\\d+[.)]\\s");
    std::vector<std::thread> threads;
    std::vector<int> found(4, 0);
    for (std::size_t index = 0; index < found.size(); ++index) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own element of found, which has its full size from the start, so the counters
        // need no lock.
        threads.emplace_back([&regex, &found, index] {
            for (int round = 0; round < 50; ++round) {
                found[index] += regex.matches("12) step") ? 1 : 0;
            }
        });
    }
    // All threads must be joined before found is read, and before the objects they refer to go out
    // of scope.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(found, std::vector<int>(4, 50));
}

// Only inline markup goes: a link keeps its text and loses its target, an image keeps its
// description, and a code span keeps its content. Underscores inside a word and stars between
// spaces are not markup. HTML tags and character references stay as written.
TEST(InlineMarkdown, PlainText) {
    struct Case {
        std::string markdown;
        std::string plain;
    };
    // Several inputs would be a block of their own in a full document, such as "***", "# Title" or
    // "    *code*". They check that a single line is never treated as a rule, a heading or a code
    // block, while markup inside it still goes: "12. *x*" becomes "12. x".
    const Case cases[] = {
        {"", ""},
        {"plain words, no markup: 3 (or 4)?", "plain words, no markup: 3 (or 4)?"},
        {"*em* and _em_", "em and em"},
        {"**strong** and __strong__", "strong and strong"},
        {"***bold***", "bold"},
        {"~~gone~~ stays", "gone stays"},
        {"run `make test` now", "run make test now"},
        {"``a ` b``", "a ` b"},
        {"see [the guide](https://example.com/guide) first", "see the guide first"},
        {"![diagram](d.png)", "diagram"},
        {"<https://example.com>", "https://example.com"},
        {"\\*not em\\* and a\\_b", "*not em* and a_b"},
        {"a &amp; b &#35;", "a &amp; b &#35;"},
        {"<b>bold</b>", "<b>bold</b>"},
        {"snake_case_name and 2 * 3 * 4", "snake_case_name and 2 * 3 * 4"},
        {"\"quotes\" -- dashes... 'single'", "\"quotes\" -- dashes... 'single'"},
        {"[not a link] [x]", "[not a link] [x]"},
        {"tab\there *x*", "tab\there x"},
        // White space at the ends stays as written, and indentation never makes a code block.
        {"  **x**  ", "  x  "},
        {"    *code*", "    code"},
        {"\t`x`\t", "\tx\t"},
        // Block syntax stays as it was written; the inline markup inside it still goes.
        {"> quote", "> quote"},
        {">", ">"},
        {"# Title", "# Title"},
        {"## *Title*", "## Title"},
        {"#hashtag", "#hashtag"},
        {"- item", "- item"},
        {"- **item**", "- item"},
        {"-", "-"},
        {"+ plus", "+ plus"},
        {"* star", "* star"},
        {"1. first", "1. first"},
        {"1) first", "1) first"},
        {"12. *x*", "12. x"},
        {"1.", "1."},
        {"```python", "```python"},
        {"~~~", "~~~"},
        {"***", "***"},
        {"---", "---"},
        {"* * *", "* * *"},
        {"<div>", "<div>"},
        {"<div>x</div>", "<div>x</div>"},
        {"<!-- note -->", "<!-- note -->"},
        {"[a]: b", "[a]: b"},
        {"[a]: https://example.com 'title'", "[a]: https://example.com 'title'"},
        {"- [ ] task", "- [ ] task"},
        {"| a | b |", "| a | b |"},
        // Text that cannot be read comes back unchanged.
        {"\xFF *x*", "\xFF *x*"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(markdown::plainText(c.markdown), c.plain) << c.markdown;
    }
}

}  // namespace
