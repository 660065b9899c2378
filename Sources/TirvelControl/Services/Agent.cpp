/*
 * Keeps what differs between the agents in one constant table and answers each accessor by
 * indexing that table with the stored case. Lookups by text go the other way: they scan the rows
 * for a raw value and return that row's case. Compile-time checks tie the row order to the
 * enumeration and to allAgents, which is what lets the accessors index without a search.
 */
#include "TirvelControl/Services/Agent.hpp"

namespace tirvel {

namespace {

constexpr std::string_view claudeEvents[] = {"Notification",     "PermissionRequest", "Stop",
                                             "UserPromptSubmit", "PostToolUse",       "SessionEnd"};
constexpr std::string_view codexEvents[] = {"PermissionRequest", "Stop", "UserPromptSubmit", "PostToolUse",
                                            "SessionEnd"};
constexpr std::string_view cursorEvents[] = {"stop", "beforeSubmitPrompt", "postToolUse", "sessionEnd"};

// The views and the span refer to string literals and to the constant arrays above, so what the
// accessors return stays valid for the whole run.
struct Properties {
    Agent::Case value;
    std::string_view rawValue;
    std::string_view title;
    std::string_view folder;
    std::string_view file;
    std::string_view bundleID;
    std::span<const std::string_view> events;
    std::string_view folderVariable;
    std::string_view sessionKey;
    bool flatHooks;
    bool interruptsOnRefusal;
};

constexpr Properties agents[] = {
    {Agent::claude, "claude", "Claude", ".claude", "settings.json", "com.anthropic.claudefordesktop",
     claudeEvents, "CLAUDE_CONFIG_DIR", "session_id", false, true},
    {Agent::codex, "codex", "Codex", ".codex", "hooks.json", "com.openai.codex", codexEvents, "CODEX_HOME",
     "session_id", false, false},
    {Agent::cursor, "cursor", "Cursor", ".cursor", "hooks.json", "com.todesktop.230313mzl4w4u92",
     cursorEvents, "", "conversation_id", true, false},
};
// Equal lengths let inCaseOrder walk both arrays with one index.
static_assert(std::size(agents) == allAgents.size());

// Codex has the value 1, so agents[1] and allAgents[1] must both be codex; swapping two rows in
// either array stops the build.
constexpr bool inCaseOrder() {
    for (std::size_t index = 0; index < std::size(agents); ++index) {
        if (static_cast<std::size_t>(agents[index].value) != index ||
            static_cast<std::size_t>(allAgents[index].value()) != index) {
            return false;
        }
    }
    return true;
}
static_assert(inCaseOrder());

// The unscoped enumeration converts to the index: cursor is 2 and gets the third row.
const Properties& properties(Agent::Case value) {
    return agents[value];
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is folded, so `lower` must already be in lower case: "Codex" matches "codex", but
// nothing matches "Codex" as the second argument. The size test keeps both indexes in range.
bool equalIgnoringASCIICase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (asciiLower(text[index]) != lower[index]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Agent> Agent::fromRawValue(std::string_view rawValue) {
    for (const Properties& row : agents) {
        if (row.rawValue == rawValue) {
            return row.value;
        }
    }
    return std::nullopt;
}

// The raw value goes second because it is the side already in lower case.
std::optional<Agent> Agent::named(std::string_view name) {
    for (const Properties& row : agents) {
        if (equalIgnoringASCIICase(name, row.rawValue)) {
            return row.value;
        }
    }
    return std::nullopt;
}

std::string_view Agent::rawValue() const noexcept {
    return properties(case_).rawValue;
}

std::string_view Agent::title() const noexcept {
    return properties(case_).title;
}

std::string_view Agent::folder() const noexcept {
    return properties(case_).folder;
}

std::string_view Agent::file() const noexcept {
    return properties(case_).file;
}

std::string_view Agent::bundleID() const noexcept {
    return properties(case_).bundleID;
}

std::span<const std::string_view> Agent::events() const noexcept {
    return properties(case_).events;
}

std::string_view Agent::folderVariable() const noexcept {
    return properties(case_).folderVariable;
}

std::string_view Agent::sessionKey() const noexcept {
    return properties(case_).sessionKey;
}

bool Agent::flatHooks() const noexcept {
    return properties(case_).flatHooks;
}

bool Agent::interruptsOnRefusal() const noexcept {
    return properties(case_).interruptsOnRefusal;
}

}  // namespace tirvel
