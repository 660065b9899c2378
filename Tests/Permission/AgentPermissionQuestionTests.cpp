/*
 * Checks how AgentPermission::question() reads JSON questions into a permission, and how
 * Option::reading() splits a recommended marker from an option's label. The QuestionOption tests
 * call the label reader directly. The Questions tests run with a pinned home folder and go through
 * question(), which applies the same label reading and adds limits, trimming and cutting. The
 * builders options() and questions() make numbered input for the limit cases, while option() makes
 * expected values. A recurring distinction is between input that gives nothing at all, input that
 * gives an incomplete permission and text that is merely shortened.
 */
#include "Support/Permission.hpp"
#include "Support/Support.hpp"
#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace tirvel {

namespace {

using testing::parsed;
using Question = AgentPermission::Question;
using Option = AgentPermission::Question::Option;

Option option(std::string label, std::optional<std::string> detail = std::nullopt, bool recommended = false) {
    return Option{std::move(label), std::move(detail), recommended};
}

// Gives options labelled "Option 0", "Option 1" and so on. A count of 0 still gives a list, so it
// tests an empty list and not a missing one.
json::Value options(int count) {
    json::Value list = json::Value::array();
    for (int index = 0; index < count; ++index) {
        list.push_back({{"label", "Option " + std::to_string(index)}});
    }
    return list;
}

// Two options by default keep a question complete, so that a case about the number of questions
// fails or passes on that number alone.
json::Value questions(int count, int optionCount = 2) {
    json::Value list = json::Value::array();
    for (int index = 0; index < count; ++index) {
        list.push_back(
            {{"question", "Question " + std::to_string(index) + "?"}, {"options", options(optionCount)}});
    }
    return {{"questions", list}};
}

TEST(QuestionOption, FindsTheRecommendedMarker) {
    struct Case {
        std::string label;
        std::string expected;
        bool recommended;
    };
    // The marker is a known word in ASCII or full-width parentheses, which may be mixed, with
    // blanks allowed inside and after them. Case is ignored for accented letters too. One marker
    // is removed together with the blanks before it, so "Keep (Recommended) (Recommended)" keeps
    // the first. A label that doesn't qualify comes back unchanged, including its outer blanks.
    const Case cases[] = {
        {"Yes (Recommended)", "Yes", true},
        {"Yes (recommended)", "Yes", true},
        {"Yes\uFF08Recommended\uFF09", "Yes", true},
        {"Yes \uFF08Recommended)", "Yes", true},
        {"Yes (Recommended\uFF09", "Yes", true},
        {"Oui (recommand\u00E9)", "Oui", true},
        {"Oui (Recommand\u00E9e)", "Oui", true},
        {"Oui (RECOMMAND\u00C9E)", "Oui", true},
        {"Oui (recommande)", "Oui", true},
        {"S\u00ED (RECOMENDADA)", "S\u00ED", true},
        {"Sim (recomendado)", "Sim", true},
        {"Ja (empfohlen)", "Ja", true},
        {"Ja (EMPFOHLEN)", "Ja", true},
        {"S\u00EC (consigliato)", "S\u00EC", true},
        {"S\u00EC (Consigliata)", "S\u00EC", true},
        {"Yes ( recommended )", "Yes", true},
        {"Yes\t (recommended)  ", "Yes", true},
        {"Yes\u3000(recommended)\n", "Yes", true},
        {"Yes(recommended)", "Yes", true},
        {"Keep (x) (Recommended)", "Keep (x)", true},
        {"Keep (Recommended) (Recommended)", "Keep (Recommended)", true},
        // Only a marker at the end of a label that names something counts.
        {"(Recommended)", "(Recommended)", false},
        {"  (Recommended)", "  (Recommended)", false},
        {"Yes (Recommended) for now", "Yes (Recommended) for now", false},
        {"Yes (recommendation)", "Yes (recommendation)", false},
        {"Yes (recommandeee)", "Yes (recommandeee)", false},
        {"Yes [Recommended]", "Yes [Recommended]", false},
        {"Yes (Recommended", "Yes (Recommended", false},
        {"Yes Recommended)", "Yes Recommended)", false},
        {"Yes", "Yes", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        // The inner parentheses are needed: the preprocessor would otherwise split the macro's
        // arguments at the comma between the braces.
        EXPECT_EQ(Option::reading(c.label), (Option::Reading{c.expected, c.recommended})) << c.label;
    }
}

TEST(QuestionOption, ReadsLabelsWithLongRunsOfWhiteSpace) {
    // The run is long enough to expose a reading that rescans it from every blank, which would
    // take about 200000 * 200000 / 2, or 20 billion, steps. The calls below put it before ordinary
    // text, before a marker, inside and after the parentheses, and after a parenthesis that never
    // closes.
    const std::string blanks(200000, ' ');
    EXPECT_EQ(Option::reading("x" + blanks + "y (nope)"),
              (Option::Reading{"x" + blanks + "y (nope)", false}));
    EXPECT_EQ(Option::reading("x" + blanks + "(Recommended)"), (Option::Reading{"x", true}));
    EXPECT_EQ(Option::reading("x (" + blanks + "recommended" + blanks + ")" + blanks),
              (Option::Reading{"x", true}));
    EXPECT_EQ(Option::reading("x (" + blanks + "y"), (Option::Reading{"x (" + blanks + "y", false}));
}

class Questions : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so the home folder is pinned for the
    // whole of every test in this group and "/Users/ada/src/app" can be expected as "~/src/app".
    testing::ScopedHome pinned{"/Users/ada"};
};

TEST_F(Questions, DescribesTheQuestionsAndTheirOptions) {
    // Question text keeps its outer blanks, and the subject repeats it exactly. Descriptions are
    // trimmed, and a blank one counts as absent, which is why Postgres has no detail. The
    // "answers" key has no effect on the result.
    const json::Value input = parsed(R"json({"questions":[
        {"question":" Which database? ","header":"Storage","multiSelect":false,"options":[
            {"label":"SQLite (Recommended)","description":"  Embedded, no server.\n"},
            {"label":"Postgres","description":" \n\t "}]},
        {"question":"Which features?","header":"Scope","multiSelect":true,"options":[
            {"label":"Search"},{"label":"Sync","description":"Across devices"}]}],
        "answers":{}})json");
    AgentPermission expected;
    expected.action = AgentPermission::Action::ask;
    expected.subject = " Which database? ";
    expected.folder = "~/src/app";
    expected.questions = std::vector<Question>{
        {"Storage",
         " Which database? ",
         {option("SQLite", "Embedded, no server.", true), option("Postgres")},
         false},
        {"Scope", "Which features?", {option("Search"), option("Sync", "Across devices")}, true},
    };
    EXPECT_EQ(AgentPermission::question(input, "/Users/ada/src/app"), expected);

    // Without a folder the rest of the permission must stay the same.
    expected.folder = std::nullopt;
    EXPECT_EQ(AgentPermission::question(input, std::nullopt), expected);
}

TEST_F(Questions, KeepsWithinLimitsAndSaysWhenSomethingIsLeftOut) {
    auto withQuestion = [](std::string question) {
        return json::Value{
            {"questions", {question == "-" ? json::Value::object() : json::Value(parsed(question))}}};
    };
    struct Case {
        std::string label;
        json::Value input;
        std::size_t questions;
        std::vector<std::size_t> options;
        bool complete;
    };
    // At most four questions and six options are kept, and a surplus one clears the complete flag.
    // An option without a usable label is dropped alone, but one entry that isn't an object
    // empties the whole option list, so "A" beside the bare string "B" leaves 0 options. A
    // question left with no options is still shown, as incomplete. A preview with content also
    // makes the permission incomplete although its option is kept; an empty preview doesn't.
    const Case cases[] = {
        {"four questions", questions(4), 4, {2, 2, 2, 2}, true},
        {"five questions", questions(5), 4, {2, 2, 2, 2}, false},
        {"six options", questions(1, 6), 1, {6}, true},
        {"seven options", questions(1, 7), 1, {6}, false},
        {"no options", questions(1, 0), 1, {0}, false},
        {"options not a list of objects",
         withQuestion(R"({"question":"Q?","options":[{"label":"A"},"B"]})"),
         1,
         {0},
         false},
        {"options missing", withQuestion(R"({"question":"Q?"})"), 1, {0}, false},
        {"option without label",
         withQuestion(R"({"question":"Q?","options":[{"label":"A"},{"description":"d"}]})"),
         1,
         {1},
         false},
        {"option with empty label",
         withQuestion(R"({"question":"Q?","options":[{"label":""},{"label":"B"}]})"),
         1,
         {1},
         false},
        {"option with a label that is not text",
         withQuestion(R"({"question":"Q?","options":[{"label":1}]})"),
         1,
         {0},
         false},
        {"empty option", withQuestion(R"({"question":"Q?","options":[{},{"label":"B"}]})"), 1, {1}, false},
        {"option with a preview",
         withQuestion(R"({"question":"Q?","options":[{"label":"A","preview":"<p>"}]})"),
         1,
         {1},
         false},
        {"option with an empty preview",
         withQuestion(R"({"question":"Q?","options":[{"label":"A","preview":""}]})"),
         1,
         {1},
         true},
        {"a blank question among others",
         parsed(R"({"questions":[{"question":" \n\t","options":[{"label":"A"}]},)"
                R"({"question":"Kept?","options":[{"label":"B"}]}]})"),
         1,
         {1},
         false},
        {"a question that is not text",
         parsed(
             R"({"questions":[{"question":5,"options":[{"label":"A"}]},{"question":"Kept?","options":[{"label":"B"}]}]})"),
         1,
         {1},
         false},
    };
    for (const auto& c : cases) {
        auto permission = AgentPermission::question(c.input, std::nullopt);
        ASSERT_TRUE(permission) << c.label;
        ASSERT_TRUE(permission->questions) << c.label;
        // A wrong size must end the test here, because the loop and the subject check below index
        // into the list.
        ASSERT_EQ(permission->questions->size(), c.questions) << c.label;
        for (std::size_t index = 0; index < c.questions; ++index) {
            EXPECT_EQ((*permission->questions)[index].options.size(), c.options[index])
                << c.label << " " << index;
        }
        EXPECT_EQ(permission->complete, c.complete) << c.label;
        // The subject comes from the first question that was kept, not the first in the input:
        // with a blank question ahead of it, "Kept?" is the subject.
        EXPECT_EQ(permission->subject, (*permission->questions)[0].text) << c.label;
        // A question carries its content in the questions field, so the lines and the note stay
        // empty.
        EXPECT_TRUE(permission->lines.empty()) << c.label;
        EXPECT_EQ(permission->note, std::nullopt) << c.label;
    }
}

TEST_F(Questions, GivesNothingWithoutAQuestionToShow) {
    // A list entry that isn't an object refuses the whole input, even with a readable question
    // beside it, unlike an object whose question isn't text, which is just dropped. U+2028 and the
    // no-break space count as blank here, so a question made of them leaves nothing to show.
    const std::string inputs[] = {
        R"({})",
        R"({"questions":[]})",
        R"({"questions":{"question":"Q?"}})",
        R"({"questions":[{"question":"Q?","options":[{"label":"A"}]},"second"]})",
        R"({"questions":[{"question":"   ","options":[{"label":"A"}]}]})",
        R"({"questions":[{"question":"\u2028\u00A0\r\n","options":[{"label":"A"}]}]})",
        R"({"questions":[{}]})",
        R"("questions")",
    };
    for (const auto& input : inputs) {
        EXPECT_EQ(AgentPermission::question(parsed(input), "/Users/ada"), std::nullopt) << input;
    }
}

TEST_F(Questions, CutsLongTextsAndReadsFlags) {
    const std::string long401(401, 'x');
    const std::string cut = std::string(400, 'x') + "\u2026";
    const std::string label400(400, 'l');
    // The flag is given as the string "true" to show that only a JSON boolean switches multiSelect
    // on.
    json::Value input = {{"questions",
                          {{{"question", long401},
                            {"header", long401},
                            {"multiSelect", "true"},
                            {"options",
                             {{{"label", long401}, {"description", long401}},
                              // The marker goes before the label is measured.
                              {{"label", label400 + " (Recommended)"}}}}}}}};
    auto permission = AgentPermission::question(input, std::nullopt);
    ASSERT_TRUE(permission);
    ASSERT_TRUE(permission->questions);
    const Question& question = permission->questions->front();
    EXPECT_EQ(question.text, cut);
    EXPECT_EQ(question.header, cut);
    EXPECT_EQ(permission->subject, cut);
    EXPECT_FALSE(question.multiSelect);
    // With its marker the second label has 414 characters, and without it exactly 400, so it is
    // recommended and not cut. The first label and its description have 401 and lose their last
    // character to the ellipsis.
    EXPECT_EQ(question.options,
              (std::vector<Option>{option(cut, cut), option(label400, std::nullopt, true)}));
    // Cutting texts for display leaves nothing out that the user must answer.
    EXPECT_TRUE(permission->complete);

    input["questions"][0].erase("header");
    input["questions"][0]["multiSelect"] = true;
    // The reference named question points into the permission replaced here and must not be used
    // afterwards, so the checks below go through permission again.
    permission = AgentPermission::question(input, std::nullopt);
    ASSERT_TRUE(permission);
    // A missing header reads as empty text and doesn't make the question invalid.
    EXPECT_EQ(permission->questions->front().header, "");
    EXPECT_TRUE(permission->questions->front().multiSelect);
}

}  // namespace
}  // namespace tirvel
