/*
 * Interprets Codex hook input: a finished turn becomes a done event with a preview of the last
 * message, and a permission request becomes a needs-input event unless the caller's callback says
 * it is reviewed automatically. The text entry point parses and hands the object over to
 * codexObject, which may overwrite strings inside it. Answers that are only suggestions, and hook
 * events of other names, give no event.
 */
#include "TirvelControl/AgentInput/AgentNotification.hpp"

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
    // Exactly one member is required, which also makes it valid to read the first member below.
    // {"suggestion": 1} counts, {"suggestions": []} counts, but {"suggestions": "x"} and an object
    // with a second member do not.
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
        // Ordinary prose does not parse as JSON and so is no suggestion.
        return parsed && isSuggestionObject(*parsed);
    }
    return isSuggestionObject(*value);
}

std::optional<std::string> codexTaskBody(const std::optional<std::string>& prompt) {
    if (!prompt) {
        return std::nullopt;
    }
    // The lookahead wants white space, ">" or the end after the name, so a longer tag name still
    // counts as a typed prompt.
    static const Regex replyTag(R"(^<send_user_message_question_reply(?=[\s>]|$))");
    const std::string_view trimmed = text::trimWhitespaceAndNewlines(*prompt);
    // The prefix test keeps typed prompts from compiling the pattern at all.
    if (trimmed.starts_with(replyTagName) && replyTag.matches(trimmed)) {
        return std::nullopt;
    }
    // Trimming serves only the test; the prompt goes back with its outer white space intact.
    return prompt;
}

std::optional<Event> codexObject(json::Value&& hookInput,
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
        // This test must read the message before the preview below, which may overwrite its
        // characters.
        if (isCodexSuggestion(json::member(hookInput, "last_assistant_message"))) {
            return std::nullopt;
        }
        Event event;
        event.kind = AttentionKind::done;
        event.cwd = std::move(cwd);
        // Joined in the message's own memory: the hook input is used no further.
        std::string* message = json::string(hookInput, "last_assistant_message");
        event.message = message == nullptr ? std::nullopt : messagePreview(*message, message->data());
        event.session = std::move(session);
        return event;
    }
    if (*name == "PermissionRequest") {
        // A turn whose approvals a reviewer agent decides must not wait for the user as well.
        const std::string* transcript = json::string(hookInput, "transcript_path");
        // An empty callback is skipped, since calling an empty std::function throws. Without a
        // transcript path the request goes to the user.
        if (transcript != nullptr && autoReviewed && autoReviewed(*transcript)) {
            return std::nullopt;
        }
        return permissionRequest(hookInput, cwd, session, false);
    }
    return std::nullopt;
}

std::optional<Event> codex(std::string_view hookInput,
                           const std::function<bool(const std::string&)>& autoReviewed) {
    auto object = json::parseObject(hookInput);
    if (!object) {
        return std::nullopt;
    }
    return codexObject(std::move(*object), autoReviewed);
}

}  // namespace tirvel::AgentNotification
