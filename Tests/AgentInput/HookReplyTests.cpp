/*
 * Checks, byte for byte, the line of JSON that a permission hook prints for its agent. Small
 * helpers build what goes in: a request naming the agent and the kind of action, a response with
 * the user's decision, and the text that the hook was given. The result of hookOutput is compared
 * with a hand-written line, or with nothing where no reply may be printed. The tests of question
 * answers also call ControlResponse::answers directly on parsed questions, which keeps the
 * surrounding JSON out of the comparison.
 */
#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tirvel {
namespace {

using Action = AgentPermission::Action;
using Choices = std::vector<std::vector<std::int64_t>>;

// The newline belongs to the reply, and the keys stand in alphabetical order, as in every expected
// document here. No updatedInput appears, because a plain tool call goes ahead with the input it
// already has.
const std::string allowLine =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"
    "\n";

// The message is pasted in as it is, so it must need no JSON escaping. The writer turns "/" into
// "\/", for example, and a message with a slash would have to be given here in that form.
std::string denyLine(std::string_view message, bool interrupt) {
    // Without an interrupt the key is left out altogether; it is not written as false.
    return std::string(R"({"hookSpecificOutput":{"decision":{"behavior":"deny",)") +
           (interrupt ? R"("interrupt":true,)" : "") + R"("message":")" + std::string(message) +
           R"("},"hookEventName":"PermissionRequest"}})" + "\n";
}

// Without an action the request carries no permission at all, which is a case of its own: the
// tests expect it to be answered like a tool call.
ControlRequest request(std::optional<std::string> agent, std::optional<Action> action) {
    ControlRequest result;
    result.command = ControlRequest::Command::notify;
    result.agent = std::move(agent);
    if (action) {
        AgentPermission permission;
        permission.action = *action;
        permission.subject = "subject";
        result.permission = permission;
    }
    return result;
}

// Choices and approval are independent of the decision here, so a test can combine them in ways
// that contradict each other and see which one counts.
ControlResponse response(std::optional<PermissionAnswer> decision,
                         std::optional<Choices> choices = std::nullopt,
                         std::optional<PlanApproval> approval = std::nullopt) {
    ControlResponse result;
    result.ok = true;
    result.decision = decision;
    result.choices = std::move(choices);
    result.approval = approval;
    return result;
}

// The argument must be complete JSON text, since it becomes the value of tool_input unchecked.
// Passing "[]" or "{}" gives a readable document whose tool input has no questions.
std::string hookInput(std::string_view toolInput) {
    return std::string(
               R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion","tool_input":)") +
           std::string(toolInput) + "}";
}

// The first question takes one option and the second takes several. The slash shows the escaping,
// "zeta" shows that unrelated keys are kept, and the stale "answers" must be replaced. The first
// piece needs the json delimiter because the label ends in ")" followed by a quote, which would
// close a plain raw string.
const std::string twoQuestions = hookInput(
    R"json({"questions":[{"question":"Pick one","options":[{"label":"A"},{"label":"B (Recommended)"}]},)json"
    R"({"question":"Pick some/any","multiSelect":true,"options":[{"label":"X"},{"label":"Y"},{"label":"Z"}]}],)"
    R"("zeta":"a/b","answers":{"stale":"yes"}})");

// Choices and an approval are supplied all the same, so the missing decision alone must be what
// keeps the hook silent.
TEST(HookReply, WithoutDecisionNothingIsPrinted) {
    for (const auto& action : {std::optional<Action>(), std::optional(Action::run),
                               std::optional(Action::ask), std::optional(Action::plan)}) {
        EXPECT_EQ(response(std::nullopt, Choices{{0}}, PlanApproval::auto_)
                      .hookOutput(request("claude", action), twoQuestions),
                  std::nullopt);
    }
}

// An allowed call gives the same line for each of these actions, while a denied one depends on the
// agent as well.
TEST(HookReply, ToolCallsAreAllowedOrDenied) {
    for (const auto& action : {std::optional<Action>(), std::optional(Action::run),
                               std::optional(Action::edit), std::optional(Action::tool)}) {
        // The hook input is not needed here, so even an unreadable one does not matter.
        EXPECT_EQ(response(PermissionAnswer::allowed).hookOutput(request("claude", action), "not json"),
                  allowLine);
        EXPECT_EQ(response(PermissionAnswer::denied).hookOutput(request("codex", action), std::nullopt),
                  denyLine(reply::deniedMessage, false));
    }

    struct Case {
        std::optional<std::string> agent;
        bool interrupt;
    };
    // The agent's name is compared whole and without regard to case: "claud" and "claudes" are one
    // letter off at the end and get no interrupt, nor does an empty or absent name.
    for (const Case& test : std::vector<Case>{{"claude", true},
                                              {"Claude", true},
                                              {"CLAUDE", true},
                                              {"cLaUdE", true},
                                              {"codex", false},
                                              {"cursor", false},
                                              {"claud", false},
                                              {"claudes", false},
                                              {"", false},
                                              {std::nullopt, false}}) {
        EXPECT_EQ(
            response(PermissionAnswer::denied).hookOutput(request(test.agent, Action::run), std::nullopt),
            denyLine(reply::deniedMessage, test.interrupt))
            << test.agent.value_or("(none)");
    }
    // The free function takes the decision and the agent's name without a request, and must give
    // the same lines as the path through a response.
    EXPECT_EQ(reply::hookOutput(PermissionAnswer::allowed, "Claude"), allowLine);
    EXPECT_EQ(reply::hookOutput(PermissionAnswer::denied, "Claude"), denyLine(reply::deniedMessage, true));
}

TEST(HookReply, DeclinedQuestionsAndPlansHaveTheirOwnMessages) {
    // The choices would be valid answers to both questions, so this also shows that a denial wins
    // over them and that no answers leak into the reply.
    EXPECT_EQ(response(PermissionAnswer::denied, Choices{{0}, {0}})
                  .hookOutput(request("claude", Action::ask), twoQuestions),
              denyLine(reply::declinedMessage, true));
    EXPECT_EQ(response(PermissionAnswer::denied).hookOutput(request("codex", Action::ask), std::nullopt),
              denyLine(reply::declinedMessage, false));
    // An approval mode sent along with a denial is ignored in the same way, and the message is the
    // one for plans, not the one for questions.
    EXPECT_EQ(response(PermissionAnswer::denied, std::nullopt, PlanApproval::auto_)
                  .hookOutput(request("CLAUDE", Action::plan), std::nullopt),
              denyLine(reply::keepPlanningMessage, true));
}

// Indices count from zero within each question: {1} picks "B (Recommended)", and {0, 2} picks "X"
// and "Z", joined as "X, Z". The rest of the tool input goes back with its keys sorted, also
// inside each question.
TEST(HookReply, AnsweredQuestionsGoBackInTheToolInput) {
    const std::string expected =
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedInput":{)"
        R"json("answers":{"Pick one":"B (Recommended)","Pick some\/any":"X, Z"},)json"
        R"json("questions":[{"options":[{"label":"A"},{"label":"B (Recommended)"}],"question":"Pick one"},)json"
        R"({"multiSelect":true,"options":[{"label":"X"},{"label":"Y"},{"label":"Z"}],"question":"Pick some\/any"}],)"
        R"("zeta":"a\/b"}},"hookEventName":"PermissionRequest"}})"
        "\n";
    EXPECT_EQ(response(PermissionAnswer::allowed, Choices{{1}, {0, 2}})
                  .hookOutput(request("claude", Action::ask), twoQuestions),
              expected);
}

TEST(HookReply, ChoicesThatDoNotFitTheQuestionsGiveNothing) {
    const auto ask = [](const std::optional<Choices>& choices, const std::optional<std::string>& input) {
        return response(PermissionAnswer::allowed, choices).hookOutput(request("claude", Action::ask), input);
    };
    // One bad entry discards the whole reply. In turn: no choices, none for any question, one list
    // too few, one too many, index 2 of two options, a negative index, index 3 of three options,
    // two picks where one is allowed, and a question left without a pick.
    for (const auto& choices : std::vector<std::optional<Choices>>{
             std::nullopt, Choices{}, Choices{{1}}, Choices{{1}, {0}, {0}}, Choices{{2}, {0}},
             Choices{{-1}, {0}}, Choices{{1}, {3}}, Choices{{0, 1}, {0}}, Choices{{1}, {}}}) {
        EXPECT_EQ(ask(choices, twoQuestions), std::nullopt);
    }
    // These fail at successive depths: text that is not JSON, a document that is not an object, a
    // tool_input of the wrong type or absent, and one without a list of questions.
    for (const std::string& input :
         {std::string("not json"), std::string("[]"), std::string(R"({"tool_input":"questions"})"),
          std::string(R"({"tool_name":"AskUserQuestion"})"), hookInput("[]"), hookInput("{}")}) {
        EXPECT_EQ(ask(Choices{{0}}, input), std::nullopt) << input;
    }
    EXPECT_EQ(ask(Choices{{0}}, std::optional<std::string>()), std::nullopt);
}

TEST(HookReply, AnswersFollowTheAgentsOwnQuestions) {
    struct Case {
        std::string questions;
        Choices choices;
        // No value means that the answer is refused as a whole, which differs from an empty map:
        // even an empty list of questions with no choices must give no value.
        std::optional<std::map<std::string, std::string>> expected;
    };
    // Picks are joined in the order given, so {1, 0} gives "B, A". Only a multiSelect of true
    // allows two picks; the string "true" does not. An option that is not an object spoils the
    // answer even when another one was picked.
    const std::vector<Case> cases = {
        {R"([{"question":"Q","options":[{"label":"A"},{"label":"B"}]}])", {{1}}, {{{"Q", "B"}}}},
        {R"([{"question":"Q","multiSelect":true,"options":[{"label":"A"},{"label":"B"}]}])",
         {{1, 0}},
         {{{"Q", "B, A"}}}},
        // A later question with the same text wins.
        {R"([{"question":"Q","options":[{"label":"A"}]},{"question":"Q","options":[{"label":"B"}]}])",
         {{0}, {0}},
         {{{"Q", "B"}}}},
        {R"([{"question":"Q","multiSelect":false,"options":[{"label":"A"},{"label":"B"}]}])", {{0, 1}}, {}},
        {R"([{"question":"Q","multiSelect":"true","options":[{"label":"A"},{"label":"B"}]}])", {{0, 1}}, {}},
        {R"([{"question":"Q","options":[{"label":"A"}]}])", {{1}}, {}},
        {R"([{"question":"Q","options":[{"label":"A"}]}])", {{}}, {}},
        {R"([{"question":1,"options":[{"label":"A"}]}])", {{0}}, {}},
        {R"([{"options":[{"label":"A"}]}])", {{0}}, {}},
        {R"([{"question":"Q","options":{"label":"A"}}])", {{0}}, {}},
        {R"([{"question":"Q","options":[{"label":"A"},"B"]}])", {{0}}, {}},
        {R"([{"question":"Q","options":[{"label":2}]}])", {{0}}, {}},
        {R"([{"question":"Q","options":[{"label":"A"}]},"Q2"])", {{0}, {0}}, {}},
        {R"([])", {}, {}},
        {R"({"question":"Q"})", {{0}}, {}},
    };
    for (const Case& test : cases) {
        const auto questions = json::parse(test.questions);
        // Stops here on a typing error in the table, since the next line dereferences the parsed
        // value.
        ASSERT_TRUE(questions) << test.questions;
        EXPECT_EQ(ControlResponse::answers(test.choices, *questions), test.expected) << test.questions;
    }
}

// The user picks from the options the card shows, numbered as shown; the answer must be that option,
// however many of the agent's options were left off the card.
TEST(HookReply, AnswersTheOptionShownUnderTheChosenIndex) {
    struct Case {
        std::string options;
        std::vector<std::string> shown;  // the agent's labels of the options on the card, in order
    };
    // An option without a usable label takes up no index: with labels 5, "A", null, ["B"] and "B",
    // index 0 means "A" and index 1 means "B".
    const Case cases[] = {
        {R"([{"label":""},{"label":"Yes, drop it"},{"label":"No, keep the table"}])",
         {"Yes, drop it", "No, keep the table"}},
        {R"([{"description":"no label"},{},{"label":"A"}])", {"A"}},
        {R"([{"label":5},{"label":"A"},{"label":null},{"label":["B"]},{"label":"B"}])", {"A", "B"}},
        {R"([{"label":"1"},{"label":"2"},{"label":"3"},{"label":"4"},{"label":"5"},{"label":"6"},{"label":"7"}])",
         {"1", "2", "3", "4", "5", "6"}},
        // Only the first six are looked at, so one left out there does not bring in the seventh.
        {R"([{"label":""},{"label":"1"},{"label":"2"},{"label":"3"},{"label":"4"},{"label":"5"},{"label":"6"}])",
         {"1", "2", "3", "4", "5"}},
        {R"json([{"label":""},{"label":"B (Recommended)"}])json", {"B (Recommended)"}},
    };
    for (const Case& test : cases) {
        const std::string toolInput =
            R"({"questions":[{"question":"Drop the table?","options":)" + test.options + "}]}";
        const auto input = json::parse(toolInput);
        ASSERT_TRUE(input) << toolInput;
        // The card is built from the same parsed input as the answers below, so the test fails if
        // the two ever disagree on which options to leave out.
        const auto card = AgentPermission::question(*input, std::nullopt);
        ASSERT_TRUE(card && card->questions) << toolInput;
        const auto& options = card->questions->front().options;
        ASSERT_EQ(options.size(), test.shown.size()) << toolInput;
        const json::Value& questions = (*input)["questions"];
        for (std::size_t index = 0; index < test.shown.size(); ++index) {
            // The card shows the label as Option::reading gives it, while the answer below must
            // carry the agent's own label unchanged.
            EXPECT_EQ(options[index].label,
                      AgentPermission::Question::Option::reading(test.shown[index]).label)
                << toolInput;
            const auto answered = ControlResponse::answers({{static_cast<std::int64_t>(index)}}, questions);
            EXPECT_EQ(answered, (std::map<std::string, std::string>{{"Drop the table?", test.shown[index]}}))
                << toolInput << " index " << index;
        }
        // One past the last option shown must be refused even where the agent's list is longer. In
        // the first case two of three options are shown, so index 2 gives nothing, although the
        // agent's list has an entry there.
        EXPECT_EQ(ControlResponse::answers({{static_cast<std::int64_t>(test.shown.size())}}, questions),
                  std::nullopt)
            << toolInput;
    }

    // The blank option is skipped when counting but still goes back in the tool input. With it
    // left out, {1, 0} means "No, keep the table" and then "Yes, drop it"; the commas inside the
    // labels are not escaped.
    const std::string expected =
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedInput":{)"
        R"("answers":{"Drop it?":"No, keep the table, Yes, drop it"},)"
        R"("questions":[{"multiSelect":true,"options":[{"label":""},{"label":"Yes, drop it"},)"
        R"({"label":"No, keep the table"}],"question":"Drop it?"}]}},"hookEventName":"PermissionRequest"}})"
        "\n";
    EXPECT_EQ(response(PermissionAnswer::allowed, Choices{{1, 0}})
                  .hookOutput(request("claude", Action::ask),
                              hookInput(R"({"questions":[{"question":"Drop it?","multiSelect":true,)"
                                        R"("options":[{"label":""},{"label":"Yes, drop it"},)"
                                        R"({"label":"No, keep the table"}]}]})")),
              expected);
}

TEST(HookReply, ApprovedPlansSetThePermissionMode) {
    // Keys out of order on both levels, a null, a fraction and slashes show that the tool input is
    // written anew from its parsed form without losing a value.
    const std::string input =
        R"({"hook_event_name":"PermissionRequest","tool_name":"ExitPlanMode",)"
        R"("tool_input":{"plan":"Edit src/main.cpp","b":[1,2.5],"a":{"z":null,"y":"/"}}})";
    const auto expected = [](std::string_view mode) {
        return std::string(R"({"hookSpecificOutput":{"decision":{"behavior":"allow",)") +
               R"("updatedInput":{"a":{"y":"\/","z":null},"b":[1,2.5],"plan":"Edit src\/main.cpp"},)" +
               R"("updatedPermissions":[{"destination":"session","mode":")" + std::string(mode) +
               R"(","type":"setMode"}]},"hookEventName":"PermissionRequest"}})" + "\n";
    };
    // Only the automatic approval gives "auto". A response that names no approval falls back to
    // "default", the same mode as a manual one.
    for (const auto& [approval, mode] : std::vector<std::pair<std::optional<PlanApproval>, std::string>>{
             {PlanApproval::auto_, "auto"}, {PlanApproval::manual, "default"}, {std::nullopt, "default"}}) {
        EXPECT_EQ(response(PermissionAnswer::allowed, std::nullopt, approval)
                      .hookOutput(request("claude", Action::plan), input),
                  expected(mode));
    }
    // An approval must send the tool input back, so without a readable object under tool_input
    // there is no reply. The last text has a plan, but at the top level, where it does not count.
    for (const std::optional<std::string>& unreadable :
         {std::optional<std::string>(), std::optional<std::string>("{"),
          std::optional<std::string>(R"({"tool_input":["plan"]})"),
          std::optional<std::string>(R"({"plan":"x"})")}) {
        EXPECT_EQ(response(PermissionAnswer::allowed, std::nullopt, PlanApproval::auto_)
                      .hookOutput(request("claude", Action::plan), unreadable),
                  std::nullopt);
    }
}

// JSON text must be valid UTF-8. Neither 0xFF nor a 0xC3 without its second byte can be written,
// and the result is then an empty line, with no exception and no half-written document.
TEST(HookReply, ADocumentThatCannotBeWrittenIsABareNewline) {
    json::Value decision = json::Value::object();
    decision["behavior"] = "allow";
    decision["updatedInput"] = json::Value::object();
    decision["updatedInput"]["text"] = std::string("\xff\xfe");
    EXPECT_EQ(reply::output(decision), "\n");
    EXPECT_EQ(reply::refusal("codex", "bad \xc3"), "\n");
}

}  // namespace
}  // namespace tirvel
