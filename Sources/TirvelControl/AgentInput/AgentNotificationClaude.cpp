#include "TirvelControl/AgentInput/AgentNotification.hpp"

#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <utility>

namespace tirvel::AgentNotification {

namespace {

constexpr std::string_view relayTagName = "<cross-session-message";
constexpr std::string_view relayClosingTag = "</cross-session-message>";

std::optional<std::string> optionalString(const std::string* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    return *value;
}

// The start of `body`, at most `size` bytes, cut at a character boundary. The regex engine checks
// the UTF-8 of its whole subject on every search, so searching a long message once per nested
// wrapper would cost its length each time; the tags themselves are short.
std::string_view window(std::string_view body, std::size_t size) {
    if (body.size() <= size) {
        return body;
    }
    while (size > 0 && (static_cast<unsigned char>(body[size]) & 0xC0) == 0x80) {
        --size;
    }
    return body.substr(0, size);
}

// The tag must be followed by white space, ">" or the end, so that a longer tag name is no relay.
bool startsWithRelayTag(std::string_view body) {
    static const Regex tag(R"(^<cross-session-message(?=[\s>]|$))");
    // The prefix test keeps ordinary messages from compiling the pattern at all. The lookahead reads
    // one character, at most four bytes, past the name.
    return body.starts_with(relayTagName) && tag.matches(window(body, relayTagName.size() + 4));
}

// A ">" inside a quoted attribute value does not end the opening tag. Each alternative is chosen by
// its first character, so the possessive quantifiers match exactly what the plain ones would; they
// only spare the engine a backtracking frame per character, which on a long unterminated tag cost
// hundreds of megabytes.
std::optional<std::size_t> relayOpeningTagEnd(std::string_view body) {
    static const Regex opening(R"(^<cross-session-message(?:[^>"']++|"[^"]*+"|'[^']*+')*+>\s*)");
    // A tag that ends inside a window ends there in the whole body too (the white space the pattern
    // takes after it is trimmed by the caller anyway); growing windows keep every pass about as
    // cheap as its tag is long.
    for (std::size_t size = 256;; size *= 8) {
        const std::string_view part = window(body, size);
        if (const auto match = opening.search(part)) {
            return match->end;
        }
        if (part.size() == body.size()) {
            return std::nullopt;
        }
    }
}

// The unwrapped message as a part of `message`; absent when a tag is unterminated or nothing is left.
std::optional<std::string_view> relayBody(std::string_view message) {
    std::string_view body = text::trimWhitespaceAndNewlines(message);
    // Malformed UTF-8 matches no pattern, so such a message is no relay; checking it once here lets
    // the searches below look at windows of it.
    if (!startsWithRelayTag(body) || !text::isValidUTF8(body)) {
        return message;
    }
    while (startsWithRelayTag(body)) {
        const auto end = relayOpeningTagEnd(body);
        if (!end) {
            return std::nullopt;
        }
        body = text::trimWhitespaceAndNewlines(body.substr(*end));
        if (body.ends_with(relayClosingTag)) {
            body.remove_suffix(relayClosingTag.size());
            body = text::trimWhitespaceAndNewlines(body);
        }
    }
    if (body.empty()) {
        return std::nullopt;
    }
    return body;
}

// Joined in the message's own memory: the hook input is used no further.
std::optional<std::string> claudePreview(std::string* message) {
    if (message == nullptr) {
        return std::nullopt;
    }
    const auto body = relayBody(*message);
    if (!body) {
        return std::nullopt;
    }
    return messagePreview(*body, message->data());
}

// Only these notification types mean that Claude waits for the user or has finished; the others
// (authentication and the like) set no mark.
std::optional<AttentionKind> notificationKind(const json::Value& object) {
    const std::string* type = json::string(object, "notification_type");
    if (type == nullptr) {
        return AttentionKind::needsInput;
    }
    if (*type == "permission_prompt" || *type == "idle_prompt" || *type == "elicitation_dialog" ||
        *type == "elicitation_url_dialog" || *type == "agent_needs_input") {
        return AttentionKind::needsInput;
    }
    if (*type == "agent_completed") {
        return AttentionKind::done;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> claudeMessageBody(const std::optional<std::string>& message) {
    if (!message) {
        return std::nullopt;
    }
    const auto body = relayBody(*message);
    if (!body) {
        return std::nullopt;
    }
    if (body->size() == message->size()) {
        return message;
    }
    return std::string(*body);
}

std::optional<Event> claudeObject(json::Value&& hookInput) {
    if (!hookInput.is_object()) {
        return std::nullopt;
    }
    const std::string* name = json::string(hookInput, "hook_event_name");
    if (name == nullptr) {
        return std::nullopt;
    }
    auto cwd = optionalString(json::string(hookInput, "cwd"));
    auto session = identifier(json::member(hookInput, "session_id"));

    if (*name == "PermissionRequest") {
        return permissionRequest(hookInput, cwd, session, true);
    }
    if (*name == "Stop") {
        Event event;
        event.kind = AttentionKind::done;
        event.cwd = std::move(cwd);
        event.message = claudePreview(json::string(hookInput, "last_assistant_message"));
        event.session = std::move(session);
        return event;
    }
    if (*name == "Notification") {
        auto message = claudePreview(json::string(hookInput, "message"));
        const auto kind = notificationKind(hookInput);
        if (!kind) {
            return std::nullopt;
        }
        Event event;
        event.kind = *kind;
        event.cwd = std::move(cwd);
        event.message = std::move(message);
        event.session = std::move(session);
        return event;
    }
    return std::nullopt;
}

std::optional<Event> claude(std::string_view hookInput) {
    auto object = json::parseObject(hookInput);
    if (!object) {
        return std::nullopt;
    }
    return claudeObject(std::move(*object));
}

}  // namespace tirvel::AgentNotification
