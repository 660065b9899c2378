#include "TirvelControl/AgentInput/AgentNotification.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

const std::string thumbsUp = "\U0001F44D\U0001F3FD";

TEST(Summary, OnlyStringsHaveOne) {
    const json::Value values[] = {nullptr, 5, 1.5, true, json::Value::array({"text"}), json::Value::object()};
    for (const auto& value : values) {
        EXPECT_EQ(summary(&value), std::nullopt) << value.dump();
    }
    EXPECT_EQ(summary(static_cast<const json::Value*>(nullptr)), std::nullopt);
    const json::Value text = "  run the tests  \nthen commit";
    EXPECT_EQ(summary(&text), "run the tests");
}

TEST(Summary, FirstNonEmptyLineTrimmedAndCapped) {
    struct Case {
        std::string text;
        std::optional<std::string> summary;
    };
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

}  // namespace
