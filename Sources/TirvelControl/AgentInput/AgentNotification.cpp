/*
 * Turns a permission request from a hook into a needs-input event and supplies the session check
 * and fallback wording that the agents' interpreters share. permissionRequest first describes the
 * tool call, then lets permissionMessage pick the one-line text from that description, and
 * approval steps in with text built from the raw hook object when the description gives no better
 * wording. Nothing is kept between calls, so each result depends on the arguments alone.
 */
#include "TirvelControl/AgentInput/AgentNotification.hpp"

#include <utility>

namespace tirvel::AgentNotification {

namespace {

constexpr std::size_t longestIdentifier = 128;

bool isIdentifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string permissionMessage(std::string_view tool, const std::optional<AgentPermission>& description,
                              const json::Value& object) {
    if (tool == "AskUserQuestion") {
        return "Asks you a question";
    }
    if (tool == "ExitPlanMode") {
        return "Waits for you to approve its plan";
    }
    // A run action is left to approval, which shows the command itself. Other described actions
    // read as verb and subject after the prefix.
    if (description && description->action != AgentPermission::Action::run) {
        std::string message = "Needs your approval: ";
        message += description->verb();
        message += ' ';
        message += description->subject;
        return message;
    }
    return approval(object);
}

}  // namespace

std::optional<std::string> identifier(const json::Value* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const auto& candidate = value->get_ref<const std::string&>();
    // A value of 128 bytes passes and one of 129 is refused whole, never shortened, since a cut
    // identifier could equal that of another session.
    if (candidate.empty() || candidate.size() > longestIdentifier) {
        return std::nullopt;
    }
    // Every accepted character is one ASCII byte, so any byte of a non-ASCII scalar, a combining
    // mark included, refuses the whole value and the byte count is the character count.
    for (const char c : candidate) {
        if (!isIdentifierByte(c)) {
            return std::nullopt;
        }
    }
    return candidate;
}

// Tries the most telling text first: the command as a string, the command as a list of words, the
// tool name, then a fixed sentence. A command without a summary falls through to the next choice.
std::string approval(const json::Value& object) {
    const json::Value* input = json::object(object, "tool_input");
    if (input != nullptr) {
        if (const json::Value* command = json::member(*input, "command"); command != nullptr) {
            if (auto line = summary(command)) {
                return "Needs your approval: " + *line;
            }
        }
        if (const auto words = json::strings(*input, "command")) {
            std::string joined;
            for (const auto& word : *words) {
                // Compares addresses, not text, so a word equal to the first still gets its space:
                // ["echo", "echo"] gives "echo echo". An empty list never enters the loop, so
                // front() is not reached.
                if (&word != &words->front()) {
                    joined += ' ';
                }
                joined += word;
            }
            if (auto line = summary(std::string_view(joined))) {
                return "Needs your approval: " + *line;
            }
        }
    }
    if (const std::string* tool = json::string(object, "tool_name"); tool != nullptr && !tool->empty()) {
        return "Needs your approval for " + *tool;
    }
    return "Needs your approval";
}

Event permissionRequest(const json::Value& object, const std::optional<std::string>& cwd,
                        const std::optional<std::string>& session, bool claude) {
    const std::string* toolName = json::string(object, "tool_name");
    const std::string_view tool = toolName != nullptr ? std::string_view(*toolName) : std::string_view();
    const json::Value* givenInput = json::object(object, "tool_input");
    // Must be a named local, because input may refer to it until the description is built.
    const json::Value emptyInput = json::Value::object();
    const json::Value& input = givenInput != nullptr ? *givenInput : emptyInput;

    std::optional<AgentPermission> description;
    if (claude && tool == "AskUserQuestion") {
        description = AgentPermission::question(input, cwd);
    } else if (claude && tool == "ExitPlanMode") {
        description = AgentPermission::plan(input, cwd);
    } else {
        description = AgentPermission::parse(tool, input, cwd);
    }

    Event event;
    event.kind = AttentionKind::needsInput;
    event.cwd = cwd;
    // Has to come before the description is moved into the event below, as the wording reads it.
    event.message = permissionMessage(tool, description, object);
    event.session = session;
    event.permission = std::move(description);
    // The raw value, so that the progress report of the same call carries the same identity.
    event.toolCall = AgentPermission::fingerprint(tool, json::member(object, "tool_input"));
    return event;
}

}  // namespace tirvel::AgentNotification
