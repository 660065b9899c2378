/*
 * Checks the AgentPermission value itself: its JSON form, its wording and how much of it fits on a
 * card. The JSON tests send values through ControlCoding::line() and decode(), both alone and
 * inside a ControlRequest, and pin the exact text and the error for each malformed input. The
 * presentation tests build values with described() and check rows, preview lines and counts
 * derived from the stored lines. Because the display limits appear as plain numbers in the cases,
 * a change to those constants means working out the cases again.
 */
#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <gtest/gtest.h>

namespace tirvel {
namespace {

using Action = AgentPermission::Action;
using Line = AgentPermission::Line;
using Kind = AgentPermission::Line::Kind;
using Question = AgentPermission::Question;
using Option = AgentPermission::Question::Option;

// Fills in the fields a test varies and leaves note, folder and questions unset, so they are also
// absent from the JSON. The fixed subject is replaced where a test depends on it.
AgentPermission described(Action action, std::vector<Line> lines, bool complete = true) {
    AgentPermission permission;
    permission.action = action;
    permission.subject = "subject";
    permission.lines = std::move(lines);
    permission.complete = complete;
    return permission;
}

// Makes equal lines of a chosen length, so the number of rows is easy to work out: 7 lines of 100
// characters take 7 * 2 = 14 rows.
std::vector<Line> plainLines(std::size_t count, std::size_t characters = 1) {
    return std::vector<Line>(count, Line{std::string(characters, 'x'), Kind::plain});
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result.append(piece);
    }
    return result;
}

TEST(AgentPermissionJSON, ExactKeysAndRoundTrip) {
    AgentPermission bare = described(Action::run, {});
    bare.subject = "ls /tmp";

    // Covers the three line kinds and both optional texts at once. The empty plain line must
    // survive the round trip as a line of its own.
    AgentPermission edit =
        described(Action::edit, {{"old", Kind::removed}, {"new", Kind::added}, {"", Kind::plain}});
    edit.subject = "main.cpp";
    edit.note = "src/main.cpp";
    edit.folder = "~/src";
    edit.complete = false;

    AgentPermission ask = described(Action::ask, {});
    ask.subject = "Which one?";
    ask.questions = std::vector<Question>{
        {"", "Which one?", {{"A", "first", true}, {"B", std::nullopt, false}}, false},
        {"Extras", "Add?", {}, true},
    };

    struct Case {
        AgentPermission value;
        std::string expected;
    };
    // The strings are compared byte for byte, so the alphabetical key order is part of the check.
    // An unset optional field leaves its key out and isn't written as null, as option "B" shows
    // for detail, while an empty list is still written as [].
    const Case cases[] = {
        {bare, R"({"action":"run","complete":true,"lines":[],"subject":"ls /tmp"})"},
        {edit,
         R"({"action":"edit","complete":false,"folder":"~/src","lines":[{"kind":"removed","text":"old"},)"
         R"({"kind":"added","text":"new"},{"kind":"plain","text":""}],"note":"src/main.cpp","subject":"main.cpp"})"},
        {ask,
         R"({"action":"ask","complete":true,"lines":[],"questions":[{"header":"","multiSelect":false,)"
         R"("options":[{"detail":"first","label":"A","recommended":true},{"label":"B","recommended":false}],)"
         R"("text":"Which one?"},{"header":"Extras","multiSelect":true,"options":[],"text":"Add?"}],)"
         R"("subject":"Which one?"})"},
    };
    for (const auto& c : cases) {
        // The encoder ends its output with a line feed. Decoding accepts the text without it here
        // and with it in the loop over the actions below.
        EXPECT_EQ(ControlCoding::line(c.value), c.expected + "\n");
        auto back = ControlCoding::decode<AgentPermission>(c.expected);
        ASSERT_TRUE(back) << c.expected;
        EXPECT_EQ(*back, c.value);
    }

    for (Action action : {Action::run, Action::edit, Action::write, Action::fetch, Action::search,
                          Action::tool, Action::ask, Action::plan}) {
        const AgentPermission value = described(action, {{"l", Kind::plain}});
        auto back = ControlCoding::decode<AgentPermission>(ControlCoding::line(value));
        ASSERT_TRUE(back) << name(action);
        EXPECT_EQ(*back, value);
    }
}

TEST(AgentPermissionJSON, StrictReading) {
    struct Case {
        std::string line;
        std::optional<DecodingError> error;
    };
    // Holds the required fields without the enclosing braces, so that a case can append further
    // keys before closing the object.
    const std::string base = R"("action":"run","subject":"s","lines":[],"complete":true)";
    // Null counts as absent: it is accepted for an optional field such as note, but gives
    // missingField and not wrongType for a required one such as subject or multiSelect. Unknown
    // keys are ignored, whereas unknown action and kind values are refused, and case matters, so
    // "Run" isn't "run". The same rules reach into lines, questions and options, where one bad
    // entry fails the whole value.
    const Case cases[] = {
        {"{" + base + "}", std::nullopt},
        {"{" + base + R"(,"note":null,"folder":null,"questions":null,"future":1})", std::nullopt},
        {"{" + base +
             R"(,"questions":[{"header":"h","text":"t","multiSelect":false,)"
             R"("options":[{"label":"l","recommended":false,"detail":null}]}]})",
         std::nullopt},
        {R"({"subject":"s","lines":[],"complete":true})", DecodingError::missingField},
        {R"({"action":"run","lines":[],"complete":true})", DecodingError::missingField},
        {R"({"action":"run","subject":"s","complete":true})", DecodingError::missingField},
        {R"({"action":"run","subject":"s","lines":[]})", DecodingError::missingField},
        {R"({"action":"run","subject":null,"lines":[],"complete":true})", DecodingError::missingField},
        {R"({"action":"execute","subject":"s","lines":[],"complete":true})", DecodingError::unknownCase},
        {R"({"action":"Run","subject":"s","lines":[],"complete":true})", DecodingError::unknownCase},
        {R"({"action":"run","subject":"s","lines":[],"complete":"yes"})", DecodingError::wrongType},
        {R"({"action":"run","subject":"s","lines":{},"complete":true})", DecodingError::wrongType},
        {"{" + base + R"(,"note":3})", DecodingError::wrongType},
        {R"({"action":"run","subject":"s","lines":[{"text":"a","kind":"changed"}],"complete":true})",
         DecodingError::unknownCase},
        {R"({"action":"run","subject":"s","lines":[{"text":"a"}],"complete":true})",
         DecodingError::missingField},
        {R"({"action":"run","subject":"s","lines":[{"kind":"plain"}],"complete":true})",
         DecodingError::missingField},
        {R"({"action":"run","subject":"s","lines":["a"],"complete":true})", DecodingError::wrongType},
        {"{" + base + R"(,"questions":[{"text":"t","options":[],"multiSelect":false}]})",
         DecodingError::missingField},
        {"{" + base + R"(,"questions":[{"header":"h","text":"t","options":[],"multiSelect":null}]})",
         DecodingError::missingField},
        {"{" + base +
             R"(,"questions":[{"header":"h","text":"t","options":[{"label":"l"}],"multiSelect":true}]})",
         DecodingError::missingField},
        {"{" + base +
             R"(,"questions":[{"header":"h","text":"t","options":[{"label":"l","recommended":false,)"
             R"("detail":false}],"multiSelect":true}]})",
         DecodingError::wrongType},
    };
    for (const auto& c : cases) {
        auto decoded = ControlCoding::decode<AgentPermission>(c.line);
        EXPECT_EQ(decoded.ok(), !c.error) << c.line;
        // The error is compared only when decoding failed and a failure was expected; the check
        // above already reports a mismatch between the two.
        if (!decoded && c.error) {
            EXPECT_EQ(decoded.error(), *c.error) << c.line;
        }
        // Inside a request the same rules hold for the whole request.
        auto request =
            ControlCoding::decode<ControlRequest>(R"({"command":"notify","permission":)" + c.line + "}");
        EXPECT_EQ(request.ok(), !c.error) << c.line;
        if (request) {
            ASSERT_TRUE(request->permission);
            EXPECT_EQ(*request->permission, *decoded);
        }
    }
}

TEST(AgentPermissionPresentation, VerbsTitlesAndNames) {
    struct Case {
        Action action;
        const char* name;
        const char* verb;
        const char* title;
    };
    // The verb isn't always the capitalised name: tool gives "Use" and ask gives "Answer". The
    // names are also the action values in the JSON, so changing one changes the format.
    const Case cases[] = {
        {Action::run, "run", "Run", "Wants to run a command"},
        {Action::edit, "edit", "Edit", "Wants to edit a file"},
        {Action::write, "write", "Write", "Wants to write a file"},
        {Action::fetch, "fetch", "Fetch", "Wants to fetch a page"},
        {Action::search, "search", "Search", "Wants to search the web"},
        {Action::tool, "tool", "Use", "Wants to use a tool"},
        {Action::ask, "ask", "Answer", "Asks you a question"},
        {Action::plan, "plan", "Plan", "Wrote a plan and is ready to code"},
    };
    for (const auto& c : cases) {
        const AgentPermission permission = described(c.action, {});
        EXPECT_EQ(name(c.action), c.name);
        EXPECT_EQ(permission.verb(), c.verb);
        EXPECT_EQ(permission.title(), c.title);
    }
    EXPECT_EQ(name(Kind::plain), "plain");
    EXPECT_EQ(name(Kind::added), "added");
    EXPECT_EQ(name(Kind::removed), "removed");
    EXPECT_EQ(name(PermissionAnswer::allowed), "allowed");
    EXPECT_EQ(name(PermissionAnswer::denied), "denied");
    // The enumerator has a trailing underscore because auto is a C++ keyword, but its name must
    // come out without it.
    EXPECT_EQ(name(PlanApproval::auto_), "auto");
    EXPECT_EQ(name(PlanApproval::manual), "manual");
    // The cases in the next two tests rest on these values: 50 columns decide when a line wraps,
    // 14 rows what fits on the card and 8 how many lines a preview keeps.
    EXPECT_EQ(AgentPermission::rows, 14);
    EXPECT_EQ(AgentPermission::columns, 50);
    EXPECT_EQ(AgentPermission::previewRows, 8);
}

TEST(AgentPermissionPresentation, RowsCountCharactersNotBytes) {
    // Each of the 50 characters is two code points in three bytes. Counting code points would give
    // 100 and two rows, and counting bytes 150 and three, where one row is right.
    const std::string accented = repeated("e\xCC\x81", 50);  // e and a combining acute accent
    // A flag is one character made of two code points in eight bytes, so 51 flags need two rows.
    // Counting code points would give 102 and three rows.
    const std::string flags = repeated("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 51);  // regional-indicator pairs
    struct Case {
        std::vector<std::string> texts;
        std::size_t rows;
    };
    // Each line wraps by itself at 50 characters and takes at least one row, even when empty. The
    // last case therefore adds up to 1 + 2 + 1 = 4 rows, and having no lines at all gives 0.
    const Case cases[] = {
        {{}, 0},
        {{""}, 1},
        {{"x"}, 1},
        {{std::string(50, 'x')}, 1},
        {{std::string(51, 'x')}, 2},
        {{std::string(100, 'x')}, 2},
        {{std::string(101, 'x')}, 3},
        {{accented}, 1},
        {{flags}, 2},
        {{"", std::string(51, 'x'), "y"}, 4},
    };
    for (const auto& c : cases) {
        std::vector<Line> lines;
        for (const auto& text : c.texts) {
            lines.push_back({text, Kind::plain});
        }
        EXPECT_EQ(AgentPermission::rowsFor(lines), c.rows) << ::testing::PrintToString(c.texts);
    }
}

TEST(AgentPermissionPresentation, FitsCardAndPreview) {
    struct Case {
        Action action;
        std::vector<Line> lines;
        bool complete;
        bool fits;
        std::size_t previewLines;
        std::size_t hidden;
    };
    // A complete permission fits when its lines take at most 14 rows, and a complete question or
    // plan fits at any length. An incomplete one never fits. What fits is previewed in full;
    // otherwise the preview keeps the first 8 lines, counted as lines and not rows. So 8 lines of
    // 100 characters are too tall with 16 rows, yet none is hidden. The hidden number covers
    // stored lines only: a single line marked incomplete still gives 0.
    const Case cases[] = {
        {Action::run, plainLines(14), true, true, 14, 0},
        {Action::run, plainLines(15), true, false, 8, 7},
        {Action::run, plainLines(7, 100), true, true, 7, 0},   // 14 rows
        {Action::run, plainLines(8, 100), true, false, 8, 0},  // 16 rows in 8 lines
        {Action::edit, plainLines(9, 51), true, false, 8, 1},
        {Action::run, plainLines(1), false, false, 1, 0},
        {Action::write, plainLines(20), false, false, 8, 12},
        {Action::run, {}, true, true, 0, 0},
        {Action::ask, plainLines(40, 200), true, true, 40, 0},
        {Action::ask, plainLines(2), false, false, 2, 0},
        {Action::plan, plainLines(300, 60), true, true, 300, 0},
        {Action::plan, plainLines(30), false, false, 8, 22},
    };
    for (const auto& c : cases) {
        const AgentPermission permission = described(c.action, c.lines, c.complete);
        const std::string label =
            std::string(name(c.action)) + " with " + std::to_string(c.lines.size()) + " lines";
        EXPECT_EQ(permission.fitsCard(), c.fits) << label;
        const auto preview = permission.preview();
        EXPECT_EQ(preview.hidden, c.hidden) << label;
        // The sizes must agree before the comparison below, which takes its length from the
        // preview and would otherwise read past the end of the case's lines.
        ASSERT_EQ(preview.lines.size(), c.previewLines) << label;
        EXPECT_TRUE(std::equal(preview.lines.begin(), preview.lines.end(), c.lines.begin())) << label;
    }
}

TEST(AgentPermissionPresentation, AddedRemovedAndSteps) {
    // Plain lines count as neither added nor removed, so the four lines give 2 and 1.
    const AgentPermission edit = described(
        Action::edit, {{"a", Kind::removed}, {"b", Kind::removed}, {"c", Kind::added}, {"d", Kind::plain}});
    EXPECT_EQ(edit.removed(), 2u);
    EXPECT_EQ(edit.added(), 1u);
    EXPECT_EQ(described(Action::run, {}).added(), 0u);

    struct Case {
        const char* text;
        bool step;
    };
    // A step starts with optional blanks, then digits, then "." or ")" and then a blank; text
    // after that isn't required, so "1. " counts and "1." doesn't. The no-break space and digits
    // from other scripts are accepted. The literal with the no-break space is split because the
    // digit 1 would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {" 3) word", true},
        {"12. word", true},
        {"1.\tword", true},
        {"\t\t7) x", true},
        {"\xC2\xA0"
         "1. nbsp before",
         true},
        {"\xD9\xA1. arabic-indic digit", true},
        {"1. ", true},
        {"12.word", false},
        {"- item", false},
        {"1.", false},
        {"a. letter", false},
        {"1: colon", false},
        {"word 1. later", false},
        {"", false},
        {".1 x", false},
    };
    std::vector<Line> lines;
    std::size_t expected = 0;
    for (const auto& c : cases) {
        const AgentPermission one = described(Action::plan, {{c.text, Kind::plain}});
        EXPECT_EQ(one.steps(), c.step ? 1u : 0u) << c.text;
        lines.push_back({c.text, Kind::plain});
        expected += c.step ? 1 : 0;
    }
    EXPECT_EQ(described(Action::plan, lines).steps(), expected);
}

}  // namespace
}  // namespace tirvel
