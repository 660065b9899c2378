#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/AgentInput/AgentProgress.hpp"

#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <utility>

namespace tirvel::AgentNotification {

namespace {

constexpr std::string_view replyTagName = "<send_user_message_question_reply";

std::optional<std::string> optionalString(const std::string* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    return *value;
}

bool isSuggestionObject(const json::Value& value) {
    if (!value.is_object() || value.size() != 1) {
        return false;
    }
    const auto member = value.begin();
    return member.key() == "suggestion" || (member.key() == "suggestions" && member.value().is_array());
}

}  // namespace

bool isCodexSuggestion(const json::Value* value) {
    if (value == nullptr) {
        return false;
    }
    if (value->is_string()) {
        // Codex writes the suggestion object as the text of its final answer.
        const auto parsed = json::parse(value->get_ref<const std::string&>());
        return parsed && isSuggestionObject(*parsed);
    }
    return isSuggestionObject(*value);
}

std::optional<std::string> codexTaskBody(const std::optional<std::string>& prompt) {
    if (!prompt) {
        return std::nullopt;
    }
    static const Regex replyTag(R"(^<send_user_message_question_reply(?=[\s>]|$))");
    const std::string_view trimmed = text::trimWhitespaceAndNewlines(*prompt);
    // The prefix test keeps typed prompts from compiling the pattern at all.
    if (trimmed.starts_with(replyTagName) && replyTag.matches(trimmed)) {
        return std::nullopt;
    }
    return prompt;
}

std::optional<Event> codexObject(const json::Value& hookInput,
                                 const std::function<bool(const std::string&)>& autoReviewed) {
    if (!hookInput.is_object()) {
        return std::nullopt;
    }
    const std::string* name = json::string(hookInput, "hook_event_name");
    if (name == nullptr) {
        return std::nullopt;
    }
    auto cwd = optionalString(json::string(hookInput, "cwd"));
    auto session = identifier(json::member(hookInput, "session_id"));

    if (*name == "Stop") {
        if (isCodexSuggestion(json::member(hookInput, "last_assistant_message"))) {
            return std::nullopt;
        }
        Event event;
        event.kind = AttentionKind::done;
        event.cwd = std::move(cwd);
        event.message = messagePreview(optionalString(json::string(hookInput, "last_assistant_message")));
        event.session = std::move(session);
        return event;
    }
    if (*name == "PermissionRequest") {
        // A turn whose approvals a reviewer agent decides must not wait for the user as well.
        const std::string* transcript = json::string(hookInput, "transcript_path");
        if (transcript != nullptr && autoReviewed && autoReviewed(*transcript)) {
            return std::nullopt;
        }
        return permissionRequest(hookInput, cwd, session, false);
    }
    return std::nullopt;
}

std::optional<Event> codex(std::string_view hookInput,
                           const std::function<bool(const std::string&)>& autoReviewed) {
    const auto object = json::parseObject(hookInput);
    if (!object) {
        return std::nullopt;
    }
    return codexObject(*object, autoReviewed);
}

std::optional<Event> cursorObject(const json::Value& hookInput) {
    if (!hookInput.is_object() || hookInput.empty()) {
        return std::nullopt;
    }
    const std::string* name = json::string(hookInput, "hook_event_name");
    if (name == nullptr || *name != "stop") {
        return std::nullopt;
    }
    const auto roots = json::strings(hookInput, "workspace_roots");
    if (!roots) {
        return std::nullopt;
    }
    const std::string* folder = nullptr;
    for (const auto& root : *roots) {
        if (AgentProgress::validFolder(root)) {
            folder = &root;
            break;
        }
    }
    if (folder == nullptr) {
        return std::nullopt;
    }
    const std::string* status = json::string(hookInput, "status");
    if (status == nullptr) {
        return std::nullopt;
    }
    Event event;
    if (*status == "completed") {
        event.kind = AttentionKind::done;
    } else if (*status == "error") {
        event.kind = AttentionKind::needsInput;
        event.message = "Stopped with an error";
    } else {
        // An aborted turn is an activity report, and other endings set no mark.
        return std::nullopt;
    }
    event.cwd = *folder;
    event.session = identifier(json::member(hookInput, "conversation_id"));
    return event;
}

std::optional<Event> cursor(std::string_view hookInput) {
    const auto object = json::parseObject(hookInput);
    if (!object) {
        return std::nullopt;
    }
    return cursorObject(*object);
}

}  // namespace tirvel::AgentNotification
