/*
 * Checks how an agent's message becomes one short line: summary takes the first line that is not
 * empty, and messagePreview strips the Markdown and joins all lines, both cut at 120 characters.
 * Tables with hand-written results fix the rules. The tests after them compare the fast code with
 * slower readings in the reference namespace, over marker combinations, random messages and the
 * fuzzer's seeds. Several tests also pass a buffer holding the message itself, where the joined
 * text is written over its own source, and expect the same preview.
 */
#include "Support/PreviewReference.hpp"
#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tirvel;
using AgentNotification::messagePreview;
using AgentNotification::summary;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t index = 0; index < count; ++index) {
        result.append(piece);
    }
    return result;
}

// Two code points and eight bytes, but one character to the reader. Counting bytes or code points
// against the limit would cut it too early or split the skin tone from the hand.
const std::string thumbsUp = "\U0001F44D\U0001F3FD";

TEST(Summary, OnlyStringsHaveOne) {
    // An array is not searched for text, so one that holds a string has no summary either.
    const json::Value values[] = {nullptr, 5, 1.5, true, json::Value::array({"text"}), json::Value::object()};
    for (const auto& value : values) {
        EXPECT_EQ(summary(&value), std::nullopt) << value.dump();
    }
    // The cast selects the overload for JSON values; a bare nullptr does not say which kind of
    // pointer is meant.
    EXPECT_EQ(summary(static_cast<const json::Value*>(nullptr)), std::nullopt);
    const json::Value text = "  run the tests  \nthen commit";
    EXPECT_EQ(summary(&text), "run the tests");
}

TEST(Summary, FirstNonEmptyLineTrimmedAndCapped) {
    struct Case {
        std::string text;
        std::optional<std::string> summary;
    };
    // A line of blanks is not empty: "   \nlater text" has no summary, because the search stops at
    // that line and trimming leaves nothing. Trimming comes before counting, so 120 letters
    // between blanks stay whole. The ellipsis counts towards the limit: 121 letters become 119 and
    // the ellipsis. A zero-width space is not trimmed.
    const Case cases[] = {
        {"", std::nullopt},
        {"\n\r\n\u2028", std::nullopt},
        {"   \nlater text", std::nullopt},
        {"\t\u00A0\u3000\nlater text", std::nullopt},
        {"\n\n  hello  \nworld", "hello"},
        {"\t\u00A0hi\u3000", "hi"},
        {"a\r\nb", "a"},
        {"\u2028line\u2029next", "line"},
        {"one\u0085two", "one"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"  inner   spaces  stay ", "inner   spaces  stay"},
        {repeated("a", 120), repeated("a", 120)},
        {repeated("a", 121), repeated("a", 119) + "\u2026"},
        {"  " + repeated("a", 120) + "  \nmore", repeated("a", 120)},
        {repeated("a", 119) + thumbsUp, repeated("a", 119) + thumbsUp},
        {repeated("a", 118) + thumbsUp + "bb", repeated("a", 118) + thumbsUp + "\u2026"},
        {repeated("a", 119) + thumbsUp + "b", repeated("a", 119) + "\u2026"},
        {repeated(thumbsUp, 130), repeated(thumbsUp, 119) + "\u2026"},
        {repeated("e\u0301", 121), repeated("e\u0301", 119) + "\u2026"},
    };
    for (const auto& c : cases) {
        // The text goes in both directly and wrapped in a JSON value, and the two overloads must
        // agree.
        EXPECT_EQ(summary(std::string_view(c.text)), c.summary) << c.text;
        const json::Value value = c.text;
        EXPECT_EQ(summary(&value), c.summary) << c.text;
    }
}

TEST(MessagePreview, Markdown) {
    struct Case {
        const char* name;
        std::optional<std::string> message;
        std::optional<std::string> preview;
    };
    // Fence lines vanish but the code between them stays. Headings are dropped as soon as there is
    // other text; with nothing else, the first one is the preview. Each line loses one marker at
    // most, so "- 1. nested" keeps its "1.". Seven hashes, or a marker with no space after it, are
    // plain text, except that a quote mark needs no space.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"blank lines only", "  \n\t\n\u3000", std::nullopt},
        {"blank lines and fences", "\n```\n   \n~~~\n```swift\n", std::nullopt},
        {"heading then bullet", "## Summary\n- Fixed the **parser** bug", "Fixed the parser bug"},
        {"only a fenced block", "```\nls -la\ncd /tmp\n```", "ls -la cd /tmp"},
        {"tilde fence with info", "~~~python\nprint(1)\n~~~", "print(1)"},
        {"single heading", "# Done", "Done"},
        {"headings only keep the first", "# One\n\n## Two\n### Three", "One"},
        {"heading after an empty fence", "```\n```\n## Heading", "Heading"},
        {"heading dropped before text", "# Title\nBody text", "Body text"},
        {"numbered with parenthesis", "1) first\n2) second", "first second"},
        {"numbered with full stop", "1. first\n10. tenth", "first tenth"},
        {"bullets of every kind", "* star item\n+ plus item\n   - indented", "star item plus item indented"},
        {"link keeps its label", "See [the docs](https://example.com/docs).", "See the docs."},
        {"quote", "> quoted reply", "quoted reply"},
        {"quote without space", ">no space", "no space"},
        {"quote with wide space", ">\u3000wide", "wide"},
        {"bullet then quote keeps the quote", "- > quoted", "> quoted"},
        {"one marker per line", "- 1. nested", "1. nested"},
        {"numbered with digits outside ASCII", "\u0661) first\n\u0968. second", "first second"},
        {"seven hashes is no heading", "####### seven", "####### seven"},
        {"hash without space", "#hashtag here", "#hashtag here"},
        {"no space after marker", "-notabullet\n3.14 is pi", "-notabullet 3.14 is pi"},
        {"emphasis and code", "Use `make` with *care* and ~~haste~~", "Use make with care and haste"},
        {"escapes", "Not \\*emphasis\\*", "Not *emphasis*"},
        {"tab inside a line stays", "**Note:** a\tb", "Note: a\tb"},
        {"CR LF lines", "## Plan\r\n- step one\r\n- step two\r\n", "step one step two"},
        {"real answer",
         "I've made the changes.\n\n## What changed\n\n1. Updated `Parser.swift` to handle *escapes*\n"
         "2. Added tests\n\n```swift\nlet x = 1\n```\n\nLet me know!",
         "I've made the changes. Updated Parser.swift to handle escapes Added tests let x = 1 Let me know!"},
        {"real answer with quote and link",
         "> **Heads up:** the build is red.\n\nSee [CI run #42](https://ci.example.com/42) for details.",
         "Heads up: the build is red. See CI run #42 for details."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messagePreview(c.message), c.preview) << c.name;
    }
}

TEST(MessagePreview, LongAnswerIsCut) {
    std::string message = "## Result\n\n";
    for (int index = 0; index < 40; ++index) {
        message += "- **Item** number " + std::to_string(index) + " with `code`\n";
    }
    const auto preview = messagePreview(message);
    ASSERT_TRUE(preview);
    std::string expected;
    // The heading is dropped because text follows it. An item reads "Item number 0 with code", 23
    // characters, and 24 with the space before each later one, so five items give 23 + 4 * 24 =
    // 119. The text is ASCII, which lets size() and substr() count characters.
    for (int index = 0; expected.size() < 119; ++index) {
        expected +=
            (index > 0 ? " " : "") + std::string("Item number ") + std::to_string(index) + " with code";
    }
    expected = expected.substr(0, 119) + "\u2026";
    EXPECT_EQ(*preview, expected);

    // Exactly the limit after the markup has gone: nothing is cut.
    const std::string exactly = "**" + repeated("x", 120) + "**";
    EXPECT_EQ(messagePreview(exactly), repeated("x", 120));
}

// Only as much of a long answer is rendered as its summary shows, yet markup that opens before the
// 120th character and closes far past it is still paired, characters are still whole where the
// rendering came in pieces, and blanks around the limit count only when text follows them.
TEST(MessagePreview, LongAnswerRenderedAsFarAsItsSummary) {
    // 6000 characters, so markup closed after it lies far beyond anything the preview shows.
    const std::string far = repeated("filler text ", 500);
    // "*x*" shows one character, and two of these runs bring the count to 119. Whatever follows
    // them in the cases below is therefore the 120th character, the last that fits.
    const std::string a59 = repeated("a", 59);
    // The expected lengths add up to 119 before the ellipsis. A closed code span gives 110 + 1 +
    // 8; an unclosed one shows its backtick, so 1 + 110 + 1 + 7. An unclosed link shows its
    // brackets and address as text: 1 + 100 + 11 + 7.
    const struct {
        std::string name;
        std::string message;
        std::string preview;
    } cases[] = {
        {"code span closed far away", "`" + repeated("x", 110) + " " + far + "`",
         repeated("x", 110) + " " + far.substr(0, 8) + "\u2026"},
        {"code span never closed", "`" + repeated("x", 110) + " " + far,
         "`" + repeated("x", 110) + " " + far.substr(0, 7) + "\u2026"},
        {"link closed far away", "[" + repeated("y", 100) + "](http://x/" + repeated("z", 3000) + ") " + far,
         repeated("y", 100) + " " + far.substr(0, 18) + "\u2026"},
        {"link never closed", "[" + repeated("y", 100) + "](http://x/" + far,
         "[" + repeated("y", 100) + "](http://x/" + far.substr(0, 7) + "\u2026"},
        {"emphasis closed far away", "*" + repeated("w", 130) + " " + far + "end*",
         repeated("w", 119) + "\u2026"},
        // The accent comes in a piece of its own after the emphasis; it belongs to the 120th character.
        {"accent after the 120th character's piece", "*x*" + a59 + "*" + a59 + "b*\u0301",
         "x" + a59 + a59 + "b\u0301"},
        {"accent, then more", "*x*" + a59 + "*" + a59 + "b*\u0301 more", "x" + a59 + a59 + "\u2026"},
        {"emoji cut by emphasis", "*x*" + a59 + "*" + a59 + "\U0001F44D*\U0001F3FD",
         "x" + a59 + a59 + thumbsUp},
        {"blanks past the limit, then nothing", "*x*" + a59 + "*" + a59 + "b*" + repeated("\u3000", 300),
         "x" + a59 + a59 + "b"},
        {"blanks past the limit, then text", "*x*" + a59 + "*" + a59 + "b*" + repeated("\u3000", 300) + "`c`",
         "x" + a59 + a59 + "\u2026"},
        {"blanks before the text", "> " + repeated("\u3000", 130) + "**x** rest", "x rest"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messagePreview(c.message), c.preview) << c.name;
        // The reference is held to the same table, since the random messages further down rely on
        // it for their expected results.
        EXPECT_EQ(reference::messagePreview(c.message), c.preview) << c.name;
        // Joined in place with no byte left after the text, and with some.
        for (const std::string& message : {c.message, c.message + "\n\n"}) {
            // A fresh copy for each run, because joining writes over the buffer. The two newlines
            // leave spare bytes behind the text without changing the preview.
            std::string buffer = message;
            EXPECT_EQ(messagePreview(buffer, buffer.data()), c.preview) << c.name;
        }
    }
}

// A hook joins a message in its own buffer, where what follows the joined text is what the message
// held there: a ")" after a link destination that the text leaves open must not close it.
TEST(MessagePreview, WhatFollowsTheJoinedTextIsNeverRead) {
    // Without a marker the joined text ends right before the added brackets. With "- " taken off
    // it is two bytes shorter than the message, so bytes of the message itself are left behind it
    // too.
    for (const std::string message : {"See [the docs](https://exa", "- See [the docs](https://exa"}) {
        std::string buffer = message + "))))";
        // The view is taken on the buffer and not on a copy, so that source and destination share
        // memory as they do in a hook run.
        EXPECT_EQ(messagePreview(std::string_view(buffer).substr(0, message.size()), buffer.data()),
                  "See [the docs](https://exa")
            << message;
    }
}

// The marks are found by hand: they must be where the patterns find them, for every ASCII character
// in every place the patterns look at, for white space and digits outside ASCII, and for lines that
// are not well-formed anywhere.
TEST(MessagePreview, BlockMarkersAsThePatternsFindThem) {
    // Whole and half-finished markers, with digits of several scripts, some of them four bytes
    // long in UTF-8. The superscript two is a number but not a decimal digit in Unicode, which a
    // loose test for digits would confuse.
    std::vector<std::string> starts = {"",
                                       "-",
                                       "*",
                                       "+",
                                       ">",
                                       "1",
                                       "12",
                                       "007",
                                       "1.",
                                       "1)",
                                       "12.",
                                       "3)",
                                       "\u0661",
                                       "\u0661)",
                                       "\uFF11.",
                                       "\U0001D7CE.",
                                       "\U00011F50.",
                                       "\u00B2.",
                                       "1\u0661.",
                                       "\u0661\u0662)",
                                       "x",
                                       "- ",
                                       "1. ",
                                       "> "};
    // One to eight hashes, to cover both sides of the six that a Markdown heading may have.
    for (std::size_t hashes = 1; hashes <= 8; ++hashes) {
        starts.push_back(std::string(hashes, '#'));
    }
    std::vector<std::string> following;
    // Starts at 1 because the zero byte needs its own line below: as a C string it would end at
    // once and come out empty.
    for (int c = 1; c < 0x80; ++c) {
        following.emplace_back(1, static_cast<char>(c));
    }
    // Unicode spaces and line separators, characters that are easily mistaken for spaces, and
    // broken UTF-8: cut sequences, an overlong form, a surrogate, values beyond U+10FFFF and a
    // lone continuation byte.
    for (const char* other : {"",
                              "\u00A0",
                              "\u1680",
                              "\u180E",
                              "\u2000",
                              "\u200A",
                              "\u200B",
                              "\u2028",
                              "\u2029",
                              "\u202F",
                              "\u205F",
                              "\u3000",
                              "\uFEFF",
                              "\u0085",
                              "\u00E9",
                              "\u0301",
                              "\xFF",
                              "\xC2",
                              "\xE2\x80",
                              "\xC0\xA0",
                              "\xED\xA0\x80",
                              "\xF4\x90\x80\x80",
                              "\xF5\x80\x80\x80",
                              "\x80",
                              "  ",
                              " \t ",
                              "\t\u3000 "}) {
        following.emplace_back(other);
    }
    following.emplace_back(1, '\0');
    // The broken bytes here come behind the marker, so a line can be ill-formed as a whole while
    // its start looks perfectly good.
    const std::string tails[] = {"", "x", " x", "\u00E9", "\xFF", "x\xC0\x80", "x \xF0\x9F\x91"};
    // Gives the offset just past the match, the same measure as blockMarkerEnd, so that the two
    // can be compared directly.
    const auto byPattern = [](const Regex& pattern, std::string_view line) -> std::optional<std::size_t> {
        const auto match = pattern.search(line);
        return match ? std::optional<std::size_t>(match->end) : std::nullopt;
    };
    // If nothing matched, every comparison would hold trivially between two empty results. The
    // count, checked at the end, makes sure that enough lines really have a marker.
    int matched = 0;
    for (const auto& start : starts) {
        for (const auto& next : following) {
            // Repeating the same piece gives doubled characters, such as a second "." or "#",
            // which a reading by hand could wrongly skip. In all, 32 starts, 155 pieces, 4 repeats
            // and 7 tails make 138,880 lines.
            for (const auto& after : {std::string(), std::string(" "), std::string("\u3000"), next}) {
                for (const auto& tail : tails) {
                    const std::string line = start + next + after + tail;
                    // Validity is that of the whole line, tail included, and must be right,
                    // because blockMarkerEnd is told it as an argument.
                    const bool valid = text::isValidUTF8(line);
                    const auto marker = byPattern(reference::blockMarkerPattern(), line);
                    matched += marker ? 1 : 0;
                    // With true, every kind of block marker counts; with false, as the second
                    // check shows, only headings do.
                    EXPECT_EQ(AgentNotification::blockMarkerEnd(line, true, valid), marker) << line;
                    EXPECT_EQ(AgentNotification::blockMarkerEnd(line, false, valid),
                              byPattern(reference::headingPattern(), line))
                        << line;
                }
            }
        }
    }
    EXPECT_GT(matched, 10000);
}

// Messages of every kind of line, cut by every kind of line end, some of them long, with blanks,
// markers and bytes that are not UTF-8 where the hand-written reading could go wrong: the preview
// must be what the slow way gives.
TEST(MessagePreview, SameAsLinesDecodedMatchedAndRenderedWhole) {
    // The empty string is listed several times so that lines without any marker come up more
    // often. The plain newline is repeated among the line ends for the same reason.
    const std::vector<std::string> starts = {
        "# ",      "## ",   "####### ", "#",      "#\t", "# \u3000", "- ", "* ",      "+ ",       "-",
        "-\t",     "> ",    ">",        ">>",     "1. ", "10) ",     "1.", "3.14 ",   "\u0661) ", "\uFF11. ",
        "- > ",    "- 1. ", "```",      "```cpp", "~~~", "``",       " ",  "\u00A0",  "\t",       "\u3000",
        " \u0301", "\xFF",  "\xE2\x80", "",       "",    "",         "",   "[a]: /u", "***"};
    const std::vector<std::string> words = {
        "word",    "the",  "Café", "日本語", "**bold**", "*it*",  "`code`",  "[link](http://x)",
        "~~s~~",   "_a_",  "a*",   "<b>",    "&amp;",    "\\*",   "e\u0301", "\u00A0",
        "\u2003",  "\xFF", "\xC2", "\x85",   "1.",       "#",     "-",       ">",
        "![i](x)", "<!--", "-->",  "\t",     "  ",       "\u200B"};
    const std::vector<std::string> ends = {"\n", "\n",     "\n",     "\r\n",   "\r",   "\v",
                                           "\f", "\u0085", "\u2028", "\u2029", "\n\n", "\n \n"};
    const std::vector<std::string> trailing = {"", "", "", " ", "\t", "\u00A0", "\u3000", " \u0301", "\xFF"};
    // The fixed seed gives the same messages on every run, so a failure can be repeated. The
    // remainder operator is used instead of a standard distribution, whose results may differ
    // between libraries.
    std::mt19937 random(120);
    int longOnes = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string message;
        const bool longMessage = round % 3 == 0;
        for (std::size_t line = 0, lines = 1 + random() % 12; line < lines; ++line) {
            message += starts[random() % starts.size()];
            // In every third round about half of the lines get 40 to 439 words; all other lines
            // get 0 to 11, and with 0 a line is just a marker and trailing blanks.
            const std::size_t count = longMessage && random() % 2 == 0 ? 40 + random() % 400 : random() % 12;
            for (std::size_t word = 0; word < count; ++word) {
                message += words[random() % words.size()];
                // About one word in four runs straight into the next, so that delimiters meet:
                // "**bold**" followed by "*it*" gives a run of three asterisks.
                if (random() % 4 != 0) {
                    message += ' ';
                }
            }
            message += trailing[random() % trailing.size()];
            // The last line may go without a line end, so both ways for a message to stop are
            // covered.
            if (line + 1 < lines || random() % 2 == 0) {
                message += ends[random() % ends.size()];
            }
        }
        // Counts the messages over 2048 bytes, so that the check after the loop fails if changed
        // tables leave too few long ones.
        longOnes += message.size() > 2048 ? 1 : 0;
        const auto expected = reference::messagePreview(message);
        EXPECT_EQ(AgentNotification::messagePreview(message), expected) << message;
        // Joined in the message's own memory, from its start or from before it (where a relay
        // wrapping was), as a hook run joins a message that it uses no further.
        for (const std::size_t before : {std::size_t{0}, static_cast<std::size_t>(1 + round % 40)}) {
            // The view skips the filler while the destination is the start of the buffer, so the
            // joined text lands before its source. None of the filler may show up in the preview.
            std::string buffer = std::string(before, '<') + message;
            EXPECT_EQ(
                AgentNotification::messagePreview(std::string_view(buffer).substr(before), buffer.data()),
                expected)
                << before << " before " << message;
        }
    }
    EXPECT_GT(longOnes, 300);
}

// The fuzz target's seeds, read the slow way too. One of them, found by the fuzzer, once showed a
// tilde that the whole message closes: the tilde before "rdrw" pairs with one far past what is shown.
TEST(MessagePreview, SeedsAreWhatTheSlowWayGives) {
    // Counted so that a nearly empty folder fails the test instead of passing with nothing
    // compared. A missing folder makes the iterator throw.
    int seeds = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(TIRVEL_SOURCE_DIR "/Fuzz/corpus/MessagePreviewFuzz")) {
        // Binary mode keeps carriage returns and broken bytes as they are in the file; they are
        // part of what is tested.
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as the
        // declaration of a function.
        const std::string message((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(messagePreview(message), reference::messagePreview(message)) << entry.path();
        ++seeds;
    }
    EXPECT_GE(seeds, 10);

    // This seed is also compared with fixed text, since a mistake made by both readings alike
    // would go unnoticed in the loop above.
    std::ifstream file(TIRVEL_SOURCE_DIR "/Fuzz/corpus/MessagePreviewFuzz/tildes-among-backtick-runs.md",
                       std::ios::binary);
    const std::string message((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The expected text holds only for these exact bytes. A missing file, read as empty, or one
    // with converted line ends stops here with a clear failure.
    ASSERT_EQ(message.size(), 685u);
    EXPECT_EQ(messagePreview(message),
              "word ~~~d word word word worword word wrd rd word word word word wod word word wo \trdrw w t "
              "*. A~~` -*- Mo- *-:u`````d \u2026");
}

}  // namespace
