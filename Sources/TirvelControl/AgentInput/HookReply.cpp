/*
 * Builds the JSON text that answers an agent's permission request from the user's decision.
 * ControlResponse::hookOutput chooses the form: a plain allow or deny, a refusal with its own
 * message, or, for questions and plans, an allow that hands the tool input back. For questions,
 * the chosen indices are first turned into option labels, matched against the questions in the
 * hook input. The finished decisions all pass through reply::output, which wraps them. An absent
 * result means that no reply could be built, and one bad part is enough to give up the whole
 * reply.
 */
#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Services/Agent.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <algorithm>

namespace tirvel {
namespace {

// Only some agents understand "interrupt"; the name is compared without regard to letter case
// because the user types it on the hook's command line.
bool interrupts(std::string_view agent) {
    const auto named = Agent::named(agent);
    // A name that matches no agent counts as one that does not interrupt.
    return named && named->interruptsOnRefusal();
}

// The option the user saw under `index`. The card numbers only the options it shows, so an index
// into the agent's own list would answer with a choice the user never made.
const std::string* chosenLabel(const json::Value& options, std::int64_t index) {
    using Option = AgentPermission::Question::Option;
    // The limit counts positions in the agent's list, so an option without a shown label still
    // uses up one of them.
    const std::size_t looked = std::min(options.size(), AgentPermission::Question::optionLimit);
    std::int64_t shown = 0;
    for (std::size_t position = 0; position < looked && index >= 0; ++position) {
        const std::string* label = Option::shownLabel(options[position]);
        // The counter moves only past options with a label. With labels "A", none, "B", index 1
        // skips the middle entry and gives "B". A negative index never enters the loop and ends as
        // null.
        if (label != nullptr && shown++ == index) {
            return label;
        }
    }
    return nullptr;
}

// Joins the labels in the order of `chosen`, not of the options: {2, 0} over "A", "B", "C" gives
// "C, A". An index without a shown option voids the whole answer rather than being dropped from
// it.
std::optional<std::string> labels(const json::Value& question, const std::vector<std::int64_t>& chosen) {
    const json::Value* options = json::array(question, "options");
    if (options == nullptr) {
        return std::nullopt;
    }
    for (const json::Value& option : *options) {
        if (!option.is_object()) {
            return std::nullopt;
        }
    }
    if (chosen.empty()) {
        return std::nullopt;
    }
    // Several choices need an explicit true; without the member the question takes a single
    // choice.
    if (chosen.size() > 1 && json::boolean(question, "multiSelect") != true) {
        return std::nullopt;
    }
    std::string joined;
    bool first = true;
    for (const std::int64_t index : chosen) {
        const std::string* label = chosenLabel(*options, index);
        if (label == nullptr) {
            return std::nullopt;
        }
        if (!first) {
            joined += ", ";
        }
        joined += *label;
        first = false;
    }
    return joined;
}

}  // namespace

namespace reply {

std::string output(const json::Value& decision) {
    // The document is assembled around the decision's text so that a large tool input is written
    // once rather than copied into a wrapper value first; "decision" sorts before "hookEventName".
    const auto body = json::compact(decision, json::WriteOptions{.escapeSlash = true});
    // A decision that cannot be written gives an empty line instead of a broken document.
    if (!body) {
        return "\n";
    }
    // The decision {"behavior":"allow"} becomes
    // {"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}}
    // and a line feed; the tail closes both objects that the head opens.
    constexpr std::string_view head = R"({"hookSpecificOutput":{"decision":)";
    constexpr std::string_view tail = R"(,"hookEventName":"PermissionRequest"}})"
                                      "\n";
    std::string document;
    document.reserve(head.size() + body->size() + tail.size());
    document += head;
    document += *body;
    document += tail;
    return document;
}

std::string refusal(std::string_view agent, std::string_view message) {
    json::Value decision = json::Value::object();
    decision["behavior"] = "deny";
    decision["message"] = std::string(message);
    // The member is left out for other agents, not written as false.
    if (interrupts(agent)) {
        decision["interrupt"] = true;
    }
    return output(decision);
}

std::string hookOutput(PermissionAnswer answer, std::string_view agent) {
    if (answer == PermissionAnswer::denied) {
        return refusal(agent, deniedMessage);
    }
    json::Value decision = json::Value::object();
    decision["behavior"] = "allow";
    return output(decision);
}

}  // namespace reply

// Pairs choices[i] with questions[i] and maps each question's text to its joined labels.
std::optional<std::map<std::string, std::string>> ControlResponse::answers(
    const std::vector<std::vector<std::int64_t>>& choices, const json::Value& questions) {
    if (!questions.is_array()) {
        return std::nullopt;
    }
    for (const json::Value& question : questions) {
        if (!question.is_object()) {
            return std::nullopt;
        }
    }
    // Equal sizes keep the indexing below within both lists.
    if (questions.empty() || questions.size() != choices.size()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> result;
    for (std::size_t index = 0; index < choices.size(); ++index) {
        const json::Value& question = questions[index];
        const std::string* text = json::string(question, "question");
        if (text == nullptr) {
            return std::nullopt;
        }
        auto value = labels(question, choices[index]);
        if (!value) {
            return std::nullopt;
        }
        // When two questions have the same text, the later answer replaces the earlier one.
        result.insert_or_assign(*text, std::move(*value));
    }
    return result;
}

std::optional<std::string> ControlResponse::hookOutput(const ControlRequest& request,
                                                       const std::optional<std::string>& hookInput) const {
    if (!decision) {
        return std::nullopt;
    }
    const std::string_view agent = request.agent ? std::string_view(*request.agent) : std::string_view();
    const auto action = request.permission ? std::optional(request.permission->action) : std::nullopt;
    const bool ask = action == AgentPermission::Action::ask;
    const bool plan = action == AgentPermission::Action::plan;
    // A request without a permission also ends here, and these replies need no hook input.
    if (!ask && !plan) {
        return reply::hookOutput(*decision, agent);
    }
    // Refusals come before the hook input is looked at, so they work even when it is absent or
    // malformed.
    if (*decision == PermissionAnswer::denied) {
        return reply::refusal(agent, plan ? reply::keepPlanningMessage : reply::declinedMessage);
    }

    if (!hookInput) {
        return std::nullopt;
    }
    auto input = json::parseObject(*hookInput);
    if (!input) {
        return std::nullopt;
    }
    const auto found = input->find("tool_input");
    if (found == input->end() || !found->is_object()) {
        return std::nullopt;
    }
    // The tool input is passed back, so it is moved out of the parsed document rather than copied.
    json::Value toolInput = std::move(*found);

    json::Value decisionObject = json::Value::object();
    decisionObject["behavior"] = "allow";
    if (ask) {
        // Stand for missing questions or choices: a null value is no array and an empty list
        // matches no question count, so `answers` returns absent for either.
        static const json::Value none;
        static const std::vector<std::vector<std::int64_t>> nothingChosen;
        const json::Value* questions = json::member(toolInput, "questions");
        auto chosen = answers(choices ? *choices : nothingChosen, questions ? *questions : none);
        if (!chosen) {
            return std::nullopt;
        }
        json::Value answered = json::Value::object();
        for (auto& [question, value] : *chosen) {
            answered[question] = std::move(value);
        }
        // Replaces any "answers" the tool input already had; its other members go back unchanged.
        toolInput["answers"] = std::move(answered);
    } else {
        json::Value permission = json::Value::object();
        permission["type"] = "setMode";
        // Anything but an explicit auto approval falls back to the default mode.
        permission["mode"] = approval == PlanApproval::auto_ ? "auto" : "default";
        permission["destination"] = "session";
        json::Value permissions = json::Value::array();
        permissions.push_back(std::move(permission));
        decisionObject["updatedPermissions"] = std::move(permissions);
    }
    // Moved last, because the question branch still reads and extends the tool input above.
    decisionObject["updatedInput"] = std::move(toolInput);
    return reply::output(decisionObject);
}

}  // namespace tirvel
