#pragma once

// The interpreters of the agents' hook input that set attention marks, and the one-line texts made
// from agents' messages.

#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tirvel::AgentNotification {

struct Event {
    AttentionKind kind = AttentionKind::needsInput;
    std::optional<std::string> cwd;
    std::optional<std::string> message;
    std::optional<std::string> session;
    std::optional<AgentPermission> permission;
    std::optional<std::string> toolCall;

    friend bool operator==(const Event&, const Event&) = default;
};

// A session identifier: 1 to 128 ASCII letters, digits, "_" or "-"; absent otherwise.
std::optional<std::string> identifier(const json::Value* value);

std::optional<Event> claude(std::string_view hookInput);
std::optional<Event> codex(std::string_view hookInput,
                           const std::function<bool(const std::string&)>& autoReviewed);
std::optional<Event> cursor(std::string_view hookInput);
// The same interpreters over hook input that is already parsed, so that one run parses it only once.
// Claude's and Codex's may change the messages of the hook input they are given: a long message is
// joined into its preview in its own memory, which a copy would touch afresh. They only read a
// permission request, whose tool input the reply hands back afterwards.
std::optional<Event> claudeObject(json::Value&& hookInput);
std::optional<Event> codexObject(json::Value&& hookInput,
                                 const std::function<bool(const std::string&)>& autoReviewed);
std::optional<Event> cursorObject(const json::Value& hookInput);

// The message without its cross-session relay wrapping; absent when nothing is left.
std::optional<std::string> claudeMessageBody(const std::optional<std::string>& message);
// Shared by Claude and Codex: the needs-input event of a permission request, with its description.
Event permissionRequest(const json::Value& object, const std::optional<std::string>& cwd,
                        const std::optional<std::string>& session, bool claude);
// The fallback wording of a permission request.
std::string approval(const json::Value& object);

// Whether Codex's final answer is only a suggestion object.
bool isCodexSuggestion(const json::Value* value);
// Absent when the prompt is a question reply rather than a typed prompt.
std::optional<std::string> codexTaskBody(const std::optional<std::string>& prompt);

// The first non-blank line of a string value, at most 120 characters.
std::optional<std::string> summary(const json::Value* value);
std::optional<std::string> summary(std::string_view text);
// The summary of a Markdown message with its block and inline markup removed.
std::optional<std::string> messagePreview(std::optional<std::string_view> message);
// The same, with the lines joined in `room` rather than in a copy of their own: `room` holds
// `message.size()` bytes and lies apart from `message` or starts at or before it in the same buffer,
// so that a message that is used no further is joined in its own memory. What `room` holds
// afterwards is unspecified.
std::optional<std::string> messagePreview(std::string_view message, char* room);
// Where the heading mark at the start of a line ends, as "^#{1,6}\s+" finds it, or with `anyMarker`
// the heading, list, numbered-list or quote mark, as "^(?:#{1,6}\s+|(?:[-*+]|\d+[.)])\s+|>\s?)"
// finds it, both read in Unicode mode (\s any white space, \d any decimal digit); absent when there is
// none. `validUTF8` tells whether the line is well-formed UTF-8: a pattern matches no other line.
std::optional<std::size_t> blockMarkerEnd(std::string_view line, bool anyMarker, bool validUTF8);

}  // namespace tirvel::AgentNotification
