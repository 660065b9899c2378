#include "Support/Support.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tirvel {
// Failed comparisons show the value as written text.
inline void PrintTo(const OrderedJSON& value, std::ostream* out) {
    *out << value.text("  ");
}
}  // namespace tirvel

namespace {

using namespace std::string_literals;
using tirvel::OrderedJSON;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t index = 0; index < count; ++index) {
        result.append(piece);
    }
    return result;
}

// With no inner text the innermost brackets form an empty array, so depth is the exact number of
// arrays: nested(2) is "[[]]", while nested(2, "1") is "[[1]]" and puts a number one level below
// the second array.
std::string nested(std::size_t depth, std::string_view inner = "") {
    return repeated("[", depth) + std::string(inner) + repeated("]", depth);
}

// A failed parse is recorded without stopping the caller, which then works on a default value. The
// value is read only when the result is ok.
OrderedJSON parsed(std::string_view text) {
    auto result = OrderedJSON::parse(text);
    EXPECT_TRUE(result.ok()) << "failed to parse: " << text;
    return result.ok() ? result.value() : OrderedJSON();
}

// Takes the number as text because spelling is part of its identity here: "1" and "1.0" are
// different values.
OrderedJSON number(const char* text) {
    return OrderedJSON::number(text);
}

TEST(OrderedJSON, ParseFailuresReportTheLineOfTheFault) {
    struct Case {
        std::string input;
        std::int64_t line;
    };
    const Case cases[] = {
        // end of text where something is expected
        {"", 1},
        {" \n ", 2},
        {"{\n\"a\":\n", 3},
        {"{\"a\"", 1},
        {"[1,\n", 2},
        {"[\"a\",\n\"b", 2},
        {"\"abc\\", 1},
        // trailing commas and separators
        {"{\"a\":1,}", 1},
        {"[1,]", 1},
        {"{\n  a: 1}", 2},
        {"{\"a\"\n\n 1}", 3},
        {"{\"a\": 1\n\n\"b\": 2}", 3},
        {"[1\n2]", 2},
        {"{\"a\" 1}", 1},
        // trailing content
        {"{\"a\":1} x", 1},
        {"{}\n\nx", 3},
        {"[1]]", 1},
        // numbers
        {"01", 1},
        {"+1", 1},
        {".5", 1},
        {"1.", 1},
        {"1e", 1},
        {"1e+", 1},
        {"-", 1},
        {"[-\n]", 1},
        {"[\n-]", 2},
        {"[1.\n5]", 1},
        {"-01", 1},
        {"[1,\n\n.5]", 3},
        // literals fail at the first byte of the word
        {"[\ntru]", 2},
        {"truex", 1},
        {"nul", 1},
        {"[\n\nfalsy]", 3},
        // strings
        {"[\"a\tb\"]", 1},
        {"[\n\"a\nb\"]", 2},
        {"\n\"a\x01\"", 2},
        {"\"\\x\"", 1},
        // an unknown escape fails after the escape character, so an escaped line feed counts
        {"\"\\\n\"", 2},
        {"\"\\u12", 1},
        {"\"\\u12G4\"", 1},
        {"[\"\\ude00\"]", 1},
        {"[\"\\ud83dx\"]", 1},
        {"[\"\\ud83d\"]", 1},
        {"[\"\\ud83d\\u0041\"]", 1},
        {"[\"\\ud83d\\uZZZZ\"]", 1},
        // a backslash after a high surrogate that does not start an escape fails at the next byte
        {"\"\\ud83d\\\n\"", 1},
        {"\"\\ud83d\\\"", 1},
        // carriage returns are not line breaks
        {"\r\r{x", 1},
        {"\r\n\r\n{x", 3},
        // nothing but the four JSON blanks is skipped
        {"\xEF\xBB\xBF{}", 1},
        {"\xC2\xA0{}", 1},
        // bytes inside strings must be UTF-8
        {"{\"a\":\n\"\xFF\"}", 2},
        {"\"\xC0\xAF\"", 1},
        {"\"\xED\xA0\x80\"", 1},
        {"\"\xF4\x90\x80\x80\"", 1},
        {"\"\xE2\x82\"", 1},
        {"\xE2\x82\xAC", 1},
    };
    for (const Case& test : cases) {
        auto result = OrderedJSON::parse(test.input);
        // Stops the test at the first input that parses, since a successful result has no error to
        // compare.
        ASSERT_FALSE(result.ok()) << "parsed: " << test.input;
        EXPECT_EQ(result.error(), OrderedJSON::SyntaxError{test.line}) << test.input;
    }
}

TEST(OrderedJSON, ParseFailuresGiveTheColumnAndTheReason) {
    using tirvel::json::Fault;
    struct Case {
        std::string input;
        std::int64_t line;
        std::int64_t column;
        Fault reason;
    };
    const Case cases[] = {
        {"", 1, 1, Fault::endOfText},
        {"{\n  \"a\": 1,\n}", 3, 1, Fault::expectedKey},
        {"{\n\t\"a\" 1}", 2, 6, Fault::expectedColon},
        // Columns count characters, not bytes.
        {"[\"\u00e9\u00e9\" x]", 1, 7, Fault::expectedSeparator},
        {"\xEF\xBB\xBF{}", 1, 1, Fault::expectedValue},
        {"[\n  1e400,\n  tru]", 3, 3, Fault::badLiteral},
        {"{\"a\":\n\"\xFF\"}", 2, 2, Fault::malformedUTF8},
        {nested(513), 1, 513, Fault::tooDeep},
        {"{} {}", 1, 4, Fault::trailingContent},
    };
    for (const Case& test : cases) {
        auto result = OrderedJSON::parse(test.input);
        ASSERT_FALSE(result.ok()) << "parsed: " << test.input;
        EXPECT_EQ(result.error().line, test.line) << test.input;
        EXPECT_EQ(result.error().column, test.column) << test.input;
        EXPECT_EQ(result.error().reason, test.reason) << test.input;
    }
    // Errors compare by line, which is what callers tell apart.
    EXPECT_EQ((OrderedJSON::SyntaxError{2, 5, Fault::expectedKey}), (OrderedJSON::SyntaxError{2}));
}

TEST(OrderedJSON, ParsesValuesKeepingOrderDuplicatesAndNumberTexts) {
    // The text ends in blanks and line feeds, which are allowed after the value. Both members
    // named "a" stay in the list, in the order they were written.
    OrderedJSON object = parsed("{\"a\":1,\"a\":2}\n\n  \n");
    ASSERT_TRUE(object.isObject());
    ASSERT_EQ(object.members()->size(), 2u);
    EXPECT_EQ((*object.members())[0].key, "a");
    EXPECT_EQ((*object.members())[1].key, "a");
    EXPECT_EQ(*(*object.members())[0].value.numberText(), "1");
    EXPECT_EQ(*(*object.members())[1].value.numberText(), "2");

    // Number texts come back character for character: the sign of -0, the trailing zero of 1.50
    // and the capital E are kept, none of which would survive a conversion to a floating-point
    // value and back.
    OrderedJSON numbers = parsed(" [-0, 1.50, 2E-3, 1E+10, 0, -12.5e-7] ");
    std::vector<std::string> texts;
    for (const OrderedJSON& element : *numbers.elements()) {
        texts.push_back(*element.numberText());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"-0", "1.50", "2E-3", "1E+10", "0", "-12.5e-7"}));

    // The keys run backwards through the alphabet, so a container that sorted them would fail the
    // comparison below.
    OrderedJSON mixed =
        parsed("{\"z\": true, \"y\": false, \"x\": null, \"w\": {}, \"v\": [], \"u\": \"s\"}");
    std::vector<std::string> keys;
    for (const auto& member : *mixed.members()) {
        keys.push_back(member.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "y", "x", "w", "v", "u"}));
    EXPECT_EQ(mixed["z"]->booleanValue(), true);
    EXPECT_EQ(mixed["y"]->booleanValue(), false);
    EXPECT_TRUE(mixed["x"]->isNull());
    EXPECT_TRUE(mixed["w"]->members()->empty());
    EXPECT_TRUE(mixed["v"]->elements()->empty());
    EXPECT_EQ(*mixed["u"]->stringValue(), "s");
}

TEST(OrderedJSON, ResolvesEscapes) {
    struct Case {
        std::string input;
        std::string text;
    };
    // The raw literals hand the parser the backslash escapes themselves, while the expected texts
    // hold the finished UTF-8. For the surrogate pair, 0xD83D gives 0x3D and 0xDE00 gives 0x200,
    // so the character is 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. The zero byte needs the s
    // suffix, as a plain literal would end at it and give an empty string.
    const Case cases[] = {
        {R"("\u00e9")", "\u00e9"},
        {R"("\ud83d\ude00")", "\U0001F600"},
        {R"("\uD83D\uDE00")", "\U0001F600"},
        {R"("\u0000")", "\0"s},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("a\u0041b")", "aAb"},
        {R"("\uffff")", "\uFFFF"},
        {"\"\xF0\x9F\x98\x80 \xC3\xA9\x7F\"", "\U0001F600 \u00e9\x7f"},
    };
    for (const Case& test : cases) {
        OrderedJSON value = parsed(test.input);
        ASSERT_TRUE(value.isString()) << test.input;
        EXPECT_EQ(*value.stringValue(), test.text) << test.input;
    }
}

TEST(OrderedJSON, NestingIsLimitedTo512Levels) {
    // A level is a value's depth, not only an array's. The innermost of 512 arrays sits at level
    // 512 and passes; a number inside it would be at level 513, so it fails with 512 arrays around
    // it and passes with 511.
    EXPECT_TRUE(OrderedJSON::parse(nested(512)).ok());
    EXPECT_EQ(OrderedJSON::parse(nested(513)).error(), OrderedJSON::SyntaxError{1});
    EXPECT_FALSE(OrderedJSON::parse(nested(512, "1")).ok());
    EXPECT_TRUE(OrderedJSON::parse(nested(511, "1")).ok());

    // The inner "{}" is a level of its own: 511 wrappers make 512 levels, the most allowed, and
    // 512 wrappers make one too many.
    std::string objects = repeated("{\"a\":", 511) + "{}" + repeated("}", 511);
    EXPECT_TRUE(OrderedJSON::parse(objects).ok());
    std::string deeper = repeated("{\"a\":", 512) + "{}" + repeated("}", 512);
    EXPECT_FALSE(OrderedJSON::parse(deeper).ok());

    // The fault is at the first value too deep, whatever follows it.
    std::string lines = repeated("[\n", 513) + repeated("]", 513);
    EXPECT_EQ(OrderedJSON::parse(lines).error(), OrderedJSON::SyntaxError{513});
    // Depth far past the limit must end in an ordinary failure. A parser that recursed once per
    // bracket without a limit could exhaust the stack here.
    EXPECT_FALSE(OrderedJSON::parse(repeated("[", 200000)).ok());
    EXPECT_FALSE(OrderedJSON::parse(repeated("{\"a\":", 200000)).ok());
}

TEST(OrderedJSON, WritesWithTheIndentationUnit) {
    OrderedJSON value = parsed(R"({"a":[1,{}]})");
    // The unit is repeated once per level, so the 1 inside the array gets two units. An empty
    // object or array stays on one line even when it is nested.
    EXPECT_EQ(value.text("  "), "{\n  \"a\": [\n    1,\n    {}\n  ]\n}");
    EXPECT_EQ(value.text("\t"), "{\n\t\"a\": [\n\t\t1,\n\t\t{}\n\t]\n}");

    OrderedJSON wide = parsed(R"({"b": {"c": [true, false, null, "x"]}, "d": []})");
    EXPECT_EQ(wide.text("    "),
              "{\n"
              "    \"b\": {\n"
              "        \"c\": [\n"
              "            true,\n"
              "            false,\n"
              "            null,\n"
              "            \"x\"\n"
              "        ]\n"
              "    },\n"
              "    \"d\": []\n"
              "}");

    EXPECT_EQ(OrderedJSON::object().text("  "), "{}");
    EXPECT_EQ(OrderedJSON::array().text("  "), "[]");
    EXPECT_EQ(OrderedJSON::null().text("  "), "null");
    // An empty unit removes the indentation but not the line breaks, and the numbers keep their
    // spelling.
    EXPECT_EQ(parsed("[-0, 1.50, 2E-3]").text(""), "[\n-0,\n1.50,\n2E-3\n]");
}

TEST(OrderedJSON, QuotesOnlyWhatMustBeEscaped) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x1f", R"("\u001f")"},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"\0"s, R"("\u0000")"},
        {"\x7f/", "\"\x7f/\""},
        {"\u00e9\U0001F600", "\"\u00e9\U0001F600\""},
        // bytes that are not UTF-8 never reach a file as they are
        {"a\xFF"
         "b\xC3",
         "\"a\uFFFDb\uFFFD\""},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(OrderedJSON::string(test.text).text("  "), test.written);
    }
    // Unlike numbers, strings do not keep their source spelling: the escaped letter and the
    // escaped slash are both written plainly.
    EXPECT_EQ(parsed(R"("\u00e9\/")").text("  "), "\"\u00e9/\"");
}

TEST(OrderedJSON, DetectsTheIndentationUnit) {
    struct Case {
        std::string text;
        std::string unit;
    };
    // The unit is the whole run of leading blanks, so a space and a tab together give " \t". Two
    // spaces are the fallback when no line is indented, and also when the only breaks are CR LF,
    // even with four spaces in the text. In the last case only the lone LF splits: the two spaces
    // belong to the first line, and the tab starts the second.
    const Case cases[] = {
        {"{\n\t\"a\": {\n\t\t\"b\": 1\n\t}\n}\n", "\t"},
        {"{\n    \"a\": 1\n}", "    "},
        {"{\"a\":1,\"b\":[1,2]}", "  "},
        {"{\r\n    \"a\": 1\r\n}\r\n", "  "},
        {"", "  "},
        {"{\n\"a\": 1\n}", "  "},
        // the first line is never looked at, and empty lines are dropped
        {"    {\n\n\n \t\"a\": 1\n}", " \t"},
        {"\n\n{\n   \"a\": 1\n}", "   "},
        // the first indented line after the first line decides
        {"{\n\"a\": [\n\t1\n],\n  \"b\": 2\n}", "\t"},
        // a lone LF among CR LF breaks still splits lines
        {"{\r\n  \"a\": 1\n\t\"b\": 2\r\n}", "\t"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(OrderedJSON::indentation(test.text), test.unit) << test.text;
    }
}

TEST(OrderedJSON, KeyedAccessorUsesTheLastMember) {
    OrderedJSON object = parsed(R"({"a":1,"b":true,"a":2})");
    ASSERT_NE(object["a"], nullptr);
    EXPECT_EQ(*object["a"]->numberText(), "2");
    EXPECT_EQ(object["c"], nullptr);

    OrderedJSON replaced = object;
    // Of two equal keys, set changes the last one in its place and leaves the first at 1.
    replaced.set("a", number("3"));
    EXPECT_EQ(replaced, parsed(R"({"a":1,"b":true,"a":3})"));

    OrderedJSON removed = object;
    // Removing takes one member per call, the last match. The first call drops "a":2 and uncovers
    // "a":1, the second drops that, and a key that is absent changes nothing.
    removed.set("a", std::nullopt);
    EXPECT_EQ(removed, parsed(R"({"a":1,"b":true})"));
    removed.set("a", std::nullopt);
    EXPECT_EQ(removed, parsed(R"({"b":true})"));
    removed.set("missing", std::nullopt);
    EXPECT_EQ(removed, parsed(R"({"b":true})"));

    OrderedJSON appended = object;
    // A key not yet present goes to the end, so the existing order is undisturbed.
    appended.set("c", OrderedJSON::string("x"));
    EXPECT_EQ(appended, parsed(R"({"a":1,"b":true,"a":2,"c":"x"})"));

    // Values other than objects have no members: lookup gives null, and set leaves them as they
    // were instead of turning them into objects.
    for (const char* other : {"[1]", "\"s\"", "1", "true", "null"}) {
        OrderedJSON value = parsed(other);
        EXPECT_EQ(value["a"], nullptr);
        value.set("a", number("1"));
        EXPECT_EQ(value, parsed(other)) << other;
    }

    // A copy is independent of the value it was copied from.
    EXPECT_EQ(object, parsed(R"({"a":1,"b":true,"a":2})"));

    // Keys match by canonical equivalence: a decomposed key finds a precomposed one.
    OrderedJSON accented = parsed("{\"caf\u00e9\": 1}");
    ASSERT_NE(accented["cafe\u0301"], nullptr);
    accented.set("cafe\u0301", number("2"));
    ASSERT_EQ(accented.members()->size(), 1u);
    // The member keeps the key spelling it was parsed with; setting through the decomposed form
    // changes only the value.
    EXPECT_EQ((*accented.members())[0].key, "caf\u00e9");
    EXPECT_EQ(*accented["caf\u00e9"]->numberText(), "2");
}

TEST(OrderedJSON, EqualityIsStructuralWithCanonicalTexts) {
    EXPECT_EQ(parsed("\"caf\u00e9\""), parsed("\"cafe\u0301\""));
    EXPECT_EQ(parsed("{\"\u00e9\": \"\u00e9\"}"), parsed("{\"e\u0301\": \"e\u0301\"}"));
    EXPECT_EQ(OrderedJSON::Member("\u00e9", number("1")), OrderedJSON::Member("e\u0301", number("1")));
    EXPECT_EQ(parsed(R"("\u00e9")"), parsed("\"\u00e9\""));
    EXPECT_EQ(parsed("{\"a\": [1, {\"b\": null}]}"), parsed("{ \"a\" : [ 1 , { \"b\" : null } ] }"));

    // Numbers are compared as text, so 1e2 differs from 100. Member order and repeated members
    // count as well. The pair with the trailing x makes sure that texts which merely begin alike
    // are not equal.
    const char* different[][2] = {
        {"1", "1.0"},
        {"1e2", "100"},
        {"-0", "0"},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})"},
        {R"({"a":1})", R"({"a":1,"a":1})"},
        {"[1,2]", "[2,1]"},
        {"[]", "{}"},
        {"\"1\"", "1"},
        {"true", "false"},
        {"null", "false"},
        {"\"e\"", "\"\u00e9\""},
        {"\"\u212b\"", "\"\u00c5x\""},
    };
    for (const auto& pair : different) {
        EXPECT_NE(parsed(pair[0]), parsed(pair[1])) << pair[0] << " vs " << pair[1];
    }
    // U+212B ANGSTROM SIGN is canonically the same as U+00C5.
    EXPECT_EQ(parsed("\"\u212b\""), parsed("\"\u00c5\""));
}

// A settings file is read only after its bytes are known to be UTF-8, as the file side does.
std::optional<OrderedJSON> accepted(std::string_view text) {
    if (!tirvel::text::isValidUTF8(text)) {
        return std::nullopt;
    }
    auto result = OrderedJSON::parse(text);
    return result.ok() ? std::optional<OrderedJSON>(result.value()) : std::nullopt;
}

TEST(OrderedJSON, ConformanceDataAndRoundTrip) {
    const std::string folder = tirvel::testing::conformanceFolder();
    // The data lies outside the test itself, so without a folder the test is skipped rather than
    // failed.
    if (folder.empty()) {
        GTEST_SKIP() << "no JSON conformance folder: set TIRVEL_JSON_CONFORMANCE or the CMake option";
    }
    std::size_t seen = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (!name.ends_with(".json")) {
            continue;
        }
        ++seen;
        const std::string content = tirvel::testing::readFile(item.path().string());
        const auto value = accepted(content);
        // Names beginning with y_ must be accepted and those with n_ rejected. For other names
        // either result will do, but whatever was accepted still has to pass the round trip below.
        if (name.starts_with("y_")) {
            EXPECT_TRUE(value.has_value()) << name << " was rejected";
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(value.has_value()) << name << " was accepted";
        }
        if (!value) {
            continue;
        }
        for (const char* unit : {"  ", "\t"}) {
            const std::string written = value->text(unit);
            auto again = OrderedJSON::parse(written);
            ASSERT_TRUE(again.ok()) << name << " wrote unreadable text: " << written;
            EXPECT_EQ(again.value(), *value) << name;
            // Writing the reparsed value must give the same text again, so repeated edits of a
            // file do not keep changing its layout.
            EXPECT_EQ(again.value().text(unit), written) << name;
        }
    }
    // A wrong or nearly empty folder would otherwise pass with nothing checked.
    EXPECT_GT(seen, 300u);
}

}  // namespace
