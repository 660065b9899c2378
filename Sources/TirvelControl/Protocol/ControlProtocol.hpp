#pragma once

// The records exchanged with the application over the control socket, one JSON object per line, and
// their coding (`ControlCoding`, in ControlCoding.cpp).

#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlValues.hpp"
#include "TirvelControl/Services/Enumeration.hpp"
#include "TirvelControl/Services/Result.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tirvel {

enum class AttentionKind { needsInput, done };
enum class AgentActivity { started, working, ended };

struct CmuxPane {
    UUID tab;
    UUID pane;

    // From CMUX_WORKSPACE_ID and CMUX_SURFACE_ID; absent unless both are UUIDs.
    static std::optional<CmuxPane> fromEnvironment(const std::map<std::string, std::string>& environment);

    friend bool operator==(const CmuxPane&, const CmuxPane&) = default;
};

// Where an agent runs; never written to JSON. Each case holds only its own payload. The payloads have
// no default member initializers, which would keep the variant from being default-constructed inside
// this class; the variant value-initializes them, so a default host is an application of pid 0.
struct AgentHost {
    enum class Case { application, tmux, cmux };
    struct Application {
        std::string bundleID;
        std::int32_t pid;
        friend bool operator==(const Application&, const Application&) = default;
    };
    struct Tmux {
        std::string tty;
        std::int32_t shell;
        friend bool operator==(const Tmux&, const Tmux&) = default;
    };
    struct Cmux {
        std::int32_t pid;
        CmuxPane pane;
        friend bool operator==(const Cmux&, const Cmux&) = default;
    };
    // In the order of `Case`.
    std::variant<Application, Tmux, Cmux> payload;

    Case kind() const { return static_cast<Case>(payload.index()); }

    static AgentHost application(std::string bundleID, std::int32_t pid);
    static AgentHost tmux(std::string tty, std::int32_t shell);
    static AgentHost cmux(std::int32_t pid, CmuxPane pane);

    friend bool operator==(const AgentHost&, const AgentHost&) = default;
};

// An optional record held on the heap. A list of workspaces carries a mark on a few of them; held in
// place, the mark would make every element of the list as large as one that has it, and a one-shot
// run pays for every page the list touches.
template <class T>
class OptionalBox {
public:
    OptionalBox() noexcept = default;
    OptionalBox(std::nullopt_t) noexcept {}
    OptionalBox(T value) : value_(std::make_unique<T>(std::move(value))) {}
    OptionalBox(const OptionalBox& other) : value_(other ? std::make_unique<T>(*other) : nullptr) {}
    OptionalBox(OptionalBox&&) noexcept = default;
    OptionalBox& operator=(const OptionalBox& other) {
        if (this != &other) {
            value_ = other ? std::make_unique<T>(*other) : nullptr;
        }
        return *this;
    }
    OptionalBox& operator=(OptionalBox&&) noexcept = default;

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    T& value() {
        if (!value_) {
            throw std::bad_optional_access();
        }
        return *value_;
    }
    const T& value() const {
        if (!value_) {
            throw std::bad_optional_access();
        }
        return *value_;
    }
    template <class... Arguments>
    T& emplace(Arguments&&... arguments) {
        value_ = std::make_unique<T>(std::forward<Arguments>(arguments)...);
        return *value_;
    }
    void reset() noexcept { value_.reset(); }

    friend bool operator==(const OptionalBox& a, const OptionalBox& b) { return a ? b && *a == *b : !b; }
    friend bool operator==(const OptionalBox& a, std::nullopt_t) { return !a; }
    friend bool operator==(const OptionalBox& a, const T& b) { return a && *a == b; }

private:
    std::unique_ptr<T> value_;
};

struct Attention {
    std::string agent;
    AttentionKind kind = AttentionKind::needsInput;
    std::optional<std::string> message;
    Date since;
    std::optional<std::string> session;
    std::optional<std::string> folder;
    std::optional<AgentHost> host;

    // "Claude asks for you", "Codex is done".
    std::string phrase() const;
    // The ids of `among` that have a mark: needsInput before done, older first, ties in list order.
    static std::vector<UUID> waiting(const std::map<UUID, Attention>& marks, const std::vector<UUID>& among);

    friend bool operator==(const Attention&, const Attention&) = default;
};

struct WorkspaceSummary {
    UUID id;
    std::string name;
    std::string section;
    bool active = false;
    std::optional<std::string> shortcut;
    std::int64_t windows = 0;
    std::optional<std::string> project;
    OptionalBox<Attention> attention;

    friend bool operator==(const WorkspaceSummary&, const WorkspaceSummary&) = default;
};

struct ControlRequest {
    enum class Command { list, current, switch_, launch, stop, subscribe, notify };

    Command command = Command::list;
    std::optional<std::string> workspace;
    std::optional<std::string> agent;
    std::optional<std::string> cwd;
    std::optional<AttentionKind> kind;
    std::optional<std::string> message;
    std::optional<std::string> session;
    std::optional<std::int32_t> process;
    std::optional<CmuxPane> cmux;
    std::optional<AgentActivity> activity;
    std::optional<std::string> task;
    std::optional<AgentPermission> permission;
    std::optional<std::string> toolCall;

    friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

struct ControlResponse {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<bool> paused;
    std::optional<WorkspaceSummary> workspace;
    std::optional<std::vector<WorkspaceSummary>> workspaces;
    std::optional<PermissionAnswer> decision;
    std::optional<std::vector<std::vector<std::int64_t>>> choices;
    std::optional<PlanApproval> approval;

    // An answer with `ok` false and the message as `error`.
    static ControlResponse failure(std::string message);

    friend bool operator==(const ControlResponse&, const ControlResponse&) = default;
};

struct ControlEvent {
    enum class Kind { workspace, paused, attention };

    Kind event = Kind::workspace;
    std::optional<WorkspaceSummary> workspace;

    ControlEvent() = default;
    ControlEvent(Kind kind, std::optional<WorkspaceSummary> summary = std::nullopt)
        : event(kind), workspace(std::move(summary)) {}

    friend bool operator==(const ControlEvent&, const ControlEvent&) = default;
};

// Texts of the enumerations on the wire.
inline constexpr auto controlCommands = std::to_array<enumeration::Named<ControlRequest::Command>>({
    {ControlRequest::Command::list, "list"},
    {ControlRequest::Command::current, "current"},
    {ControlRequest::Command::switch_, "switch"},
    {ControlRequest::Command::launch, "launch"},
    {ControlRequest::Command::stop, "stop"},
    {ControlRequest::Command::subscribe, "subscribe"},
    {ControlRequest::Command::notify, "notify"},
});
inline constexpr auto attentionKinds = std::to_array<enumeration::Named<AttentionKind>>({
    {AttentionKind::needsInput, "needs-input"},
    {AttentionKind::done, "done"},
});
inline constexpr auto agentActivities = std::to_array<enumeration::Named<AgentActivity>>({
    {AgentActivity::started, "started"},
    {AgentActivity::working, "working"},
    {AgentActivity::ended, "ended"},
});
inline constexpr auto eventKinds = std::to_array<enumeration::Named<ControlEvent::Kind>>({
    {ControlEvent::Kind::workspace, "workspace"},
    {ControlEvent::Kind::paused, "paused"},
    {ControlEvent::Kind::attention, "attention"},
});
static_assert(enumeration::inCaseOrder(controlCommands) && enumeration::inCaseOrder(attentionKinds) &&
              enumeration::inCaseOrder(agentActivities) && enumeration::inCaseOrder(eventKinds));

constexpr std::string_view name(ControlRequest::Command command) {
    return enumeration::name(controlCommands, command);
}
constexpr std::string_view name(AttentionKind kind) {
    return enumeration::name(attentionKinds, kind);
}
constexpr std::string_view name(AgentActivity activity) {
    return enumeration::name(agentActivities, activity);
}
constexpr std::string_view name(ControlEvent::Kind kind) {
    return enumeration::name(eventKinds, kind);
}
constexpr std::optional<ControlRequest::Command> commandNamed(std::string_view text) {
    return enumeration::named(controlCommands, text);
}

enum class DecodingError {
    notJSON,       // not one JSON object
    missingField,  // a required field is missing or null
    wrongType,     // a member has the wrong JSON type
    unknownCase,   // an enumeration text outside its table
    badValue,      // a UUID or date text that does not parse, an integer out of range
};

namespace ControlCoding {

// One JSON object (members sorted, "/" unescaped, no white space) and a line feed; "{}" and a line
// feed when the value cannot be encoded.
std::string line(const ControlRequest& value);
std::string line(const ControlResponse& value);
std::string line(const ControlEvent& value);
std::string line(const WorkspaceSummary& value);
std::string line(const Attention& value);
std::string line(const AgentPermission& value);

// Strict reading of one line (without its line feed): a required field missing or null, a member of
// the wrong JSON type, an enumeration text outside its table, a bad UUID or date, or an integer that
// is not written as a JSON integer within its field's range rejects the whole message. Unknown
// members are ignored; an optional field that is missing or null is absent. Of several faults, the
// one of the record's first faulty field (in the order of its members) is reported; a fault of the
// JSON text anywhere makes it notJSON.
// Defined for ControlRequest, ControlResponse, ControlEvent, WorkspaceSummary, Attention and
// AgentPermission.
template <class T>
Result<T, DecodingError> decode(std::string_view line);
// A JSON list of records (a file of them, say): each element read as `decode` reads a line, in
// order; notJSON for the whole text when it is not one JSON list. Defined for WorkspaceSummary.
template <class T>
Result<std::vector<Result<T, DecodingError>>, DecodingError> decodeEach(std::string_view text);

}  // namespace ControlCoding

}  // namespace tirvel
