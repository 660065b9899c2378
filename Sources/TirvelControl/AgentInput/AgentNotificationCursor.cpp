/*
 * Turns Cursor's stop hook into an attention event: done when the turn completed, needs-input when
 * it failed. Other hook events give none, and neither does a stop without a usable workspace
 * folder or a known status.
 */
#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/AgentInput/AgentProgress.hpp"

namespace tirvel::AgentNotification {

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
    // Points into roots, which must therefore live until the path is copied into the event. The
    // first valid folder wins: ["app", "/work/app"] gives "/work/app".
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
    // A missing or malformed identifier leaves the session absent but keeps the event, whereas a
    // progress report is dropped in that case.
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
