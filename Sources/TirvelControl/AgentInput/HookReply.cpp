// The agent's reply to an answered permission request: the decision object for each kind of tool
// call, and the labels of a question's chosen options.

#include "TirvelControl/AgentInput/HookReply.hpp"

#include "TirvelControl/Services/Agent.hpp"

#include <algorithm>
#include <utility>

namespace tirvel::HookReply {
namespace {

// Only some agents understand "interrupt"; the name is compared without regard to letter case
// because the user types it on the hook's command line.
bool interrupts(std::string_view agent) {
    const auto named = Agent::named(agent);
    return named && named->interruptsOnRefusal();
}

// The option the user saw under `index`. The card numbers only the options it shows, so an index
// into the agent's own list would answer with a choice the user never made.
const std::string* chosenLabel(const json::Value& options, std::int64_t index) {
    using Option = AgentPermission::Question::Option;
    const std::size_t looked = std::min(options.size(), AgentPermission::Question::optionLimit);
    std::int64_t shown = 0;
    for (std::size_t position = 0; position < looked && index >= 0; ++position) {
        const std::string* label = Option::shownLabel(options[position]);
        if (label != nullptr && shown++ == index) {
            return label;
        }
    }
    return nullptr;
}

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

std::string document(const json::Value& decision) {
    // The document is assembled around the decision's text so that a large tool input is written
    // once rather than copied into a wrapper value first; "decision" sorts before "hookEventName".
    const auto body = json::compact(decision, json::WriteOptions{.escapeSlash = true});
    if (!body) {
        return "\n";
    }
    constexpr std::string_view head = R"({"hookSpecificOutput":{"decision":)";
    constexpr std::string_view tail = R"(,"hookEventName":"PermissionRequest"}})"
                                      "\n";
    std::string text;
    text.reserve(head.size() + body->size() + tail.size());
    text += head;
    text += *body;
    text += tail;
    return text;
}

std::string refusal(std::string_view agent, std::string_view message) {
    json::Value decision = json::Value::object();
    decision["behavior"] = "deny";
    decision["message"] = std::string(message);
    if (interrupts(agent)) {
        decision["interrupt"] = true;
    }
    return document(decision);
}

std::string allowedOrDenied(PermissionAnswer answer, std::string_view agent) {
    if (answer == PermissionAnswer::denied) {
        return refusal(agent, deniedMessage);
    }
    json::Value decision = json::Value::object();
    decision["behavior"] = "allow";
    return document(decision);
}

std::optional<std::map<std::string, std::string>> answers(
    const std::vector<std::vector<std::int64_t>>& choices, const json::Value& questions) {
    if (!questions.is_array()) {
        return std::nullopt;
    }
    for (const json::Value& question : questions) {
        if (!question.is_object()) {
            return std::nullopt;
        }
    }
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
        result.insert_or_assign(*text, std::move(*value));
    }
    return result;
}

Context context(const ControlRequest& request, json::Value* hookInput) {
    Context result;
    result.agent = request.agent.value_or(std::string());
    const auto action = request.permission ? std::optional(request.permission->action) : std::nullopt;
    if (action == AgentPermission::Action::ask) {
        result.kind = Context::Kind::question;
    } else if (action == AgentPermission::Action::plan) {
        result.kind = Context::Kind::plan;
    } else {
        return result;
    }
    if (hookInput == nullptr || !hookInput->is_object()) {
        return result;
    }
    const auto found = hookInput->find("tool_input");
    if (found != hookInput->end() && found->is_object()) {
        result.toolInput = std::move(*found);
    }
    return result;
}

std::optional<std::string> output(Context context, const ControlResponse& answer) {
    if (!answer.decision) {
        return std::nullopt;
    }
    if (context.kind == Context::Kind::decision) {
        return allowedOrDenied(*answer.decision, context.agent);
    }
    const bool plan = context.kind == Context::Kind::plan;
    if (*answer.decision == PermissionAnswer::denied) {
        return refusal(context.agent, plan ? keepPlanningMessage : declinedMessage);
    }
    if (!context.toolInput) {
        return std::nullopt;
    }
    json::Value toolInput = std::move(*context.toolInput);

    json::Value decision = json::Value::object();
    decision["behavior"] = "allow";
    if (!plan) {
        static const json::Value none;
        static const std::vector<std::vector<std::int64_t>> nothingChosen;
        const json::Value* questions = json::member(toolInput, "questions");
        auto chosen =
            answers(answer.choices ? *answer.choices : nothingChosen, questions ? *questions : none);
        if (!chosen) {
            return std::nullopt;
        }
        json::Value answered = json::Value::object();
        for (auto& [question, value] : *chosen) {
            answered[question] = std::move(value);
        }
        toolInput["answers"] = std::move(answered);
    } else {
        json::Value permission = json::Value::object();
        permission["type"] = "setMode";
        permission["mode"] = answer.approval == PlanApproval::auto_ ? "auto" : "default";
        permission["destination"] = "session";
        json::Value permissions = json::Value::array();
        permissions.push_back(std::move(permission));
        decision["updatedPermissions"] = std::move(permissions);
    }
    decision["updatedInput"] = std::move(toolInput);
    return document(decision);
}

}  // namespace tirvel::HookReply
