#pragma once

// tirvel-sim stands in for the desktop application: it serves a fixed set of workspaces, keeps the
// agents' marks, and answers permission requests by a policy chosen on its command line. This header
// holds everything that decides; Server.hpp holds the socket loop and main.cpp only wires them up.

#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"
#include "TirvelControl/Services/Result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::sim {

// Option indices per question, as they travel in ControlResponse::choices.
using Choices = std::vector<std::vector<std::int64_t>>;

// How permission requests are answered. `none` gives no decision: the request is withdrawn and the
// agent asks its user itself, as it would without Tirvel.
enum class Policy { allow, deny, ask, none };

struct Options {
    std::string socket;
    std::optional<std::string> workspaces;  // absent: the sample built into the executable
    std::optional<std::string> log;
    std::optional<Policy> permission;  // absent: the default of defaultPolicy
    std::optional<Choices> choices;    // absent: the first option of every question
    PlanApproval plan = PlanApproval::manual;
    std::chrono::milliseconds delay{0};
    bool detach = false;  // serve in a process of its own once the socket accepts
};

struct Invocation {
    enum class Case { run, help, version, usage };
    Case kind = Case::run;
    Options options;
    std::string message;  // usage: what was wrong
};

extern const std::string_view usage;

// `defaultSocket` is called only when --socket is not given, so that a bad command line never needs
// the home folder.
Invocation parseArguments(const std::vector<std::string>& arguments,
                          const std::function<std::string()>& defaultSocket);
// Without --permission nothing is approved on its own: a person at the terminal is asked, and without
// one the agents are left to ask for themselves.
Policy defaultPolicy(bool interactive);
// Whether `socket` names one of the application's own sockets, which real agents' hooks reach.
bool isApplicationSocket(std::string_view socket, const std::vector<std::string>& applicationSockets);
// The start-up warning for a stand-in on the application's own socket, by the policy in force.
std::string applicationSocketWarning(Policy policy);
// Why listening on `socket` failed, as the console says it after "tirvel-sim: ".
std::string listenFailure(const std::string& socket, const UnixSocket::Failure& failure);
// "0;1,2": questions separated by ";", option indices by ","; an empty group chooses nothing.
std::optional<Choices> parseChoices(std::string_view text);
std::string choicesText(const Choices& choices);

// The sample workspaces shipped with the repository, built into the executable.
std::string_view sampleWorkspaces();

// Control characters shown as visible escapes, so that an agent's text cannot drive the terminal
// that displays it.
std::string printable(std::string_view text);
// An agent's name as the console shows it: the known agents' titles, any other name with its first
// character in upper case.
std::string agentTitle(std::string_view agent);

class Application {
public:
    // A JSON list of workspace records. `home` stands for "~" at the start of a project folder.
    static Result<Application, std::string> load(std::string_view json, std::string home);

    const std::vector<WorkspaceSummary>& workspaces() const { return workspaces_; }
    const WorkspaceSummary* active() const;

    // The workspace for `text`: "-" for the previous active one, else the exact name, else the one
    // name that starts with the text.
    Result<std::size_t, std::string> select(std::string_view text, bool allowPrevious) const;
    // The workspace whose project folder holds `folder` (the innermost when projects nest).
    std::optional<std::size_t> workspaceFor(std::string_view folder) const;

    struct Activity {
        std::string agent;
        AgentActivity activity = AgentActivity::working;
        std::optional<std::string> task;
        Date since;
        friend bool operator==(const Activity&, const Activity&) = default;
    };
    // Marks and activity of agents whose folder lies in no workspace's project, by folder.
    const std::map<std::string, Attention>& folderMarks() const { return folderMarks_; }
    // The last activity by place: a workspace id's text or a folder.
    const std::map<std::string, Activity>& activities() const { return activities_; }

    struct Outcome {
        std::optional<ControlResponse> response;  // absent for subscribe and for permission requests
        bool subscribes = false;
        std::optional<ControlEvent> event;          // for every other subscriber
        std::optional<std::string> note;            // one line for the console
        std::optional<AgentPermission> permission;  // waits for an answer by the policy
    };
    Outcome handle(const ControlRequest& request, Date now);

    // What a new subscriber gets first.
    ControlEvent activeEvent() const;

private:
    std::string expanded(std::string_view folder) const;
    std::string where(const std::optional<std::string>& folder, std::optional<std::size_t> workspace) const;
    Outcome notify(const ControlRequest& request, Date now);

    std::vector<WorkspaceSummary> workspaces_;
    std::vector<std::string> projects_;  // expanded project folder per workspace, empty when none
    std::string home_;
    std::optional<std::size_t> active_;
    std::optional<std::size_t> previous_;
    std::map<std::string, Attention> folderMarks_;
    std::map<std::string, Activity> activities_;
};

// The first option of every question; nothing for a question without options.
Choices firstOptions(const AgentPermission& permission);
// The answer to a permission request: choices go with an allowed question, the approval with an
// allowed plan.
ControlResponse reply(const AgentPermission& permission, PermissionAnswer answer, const Choices& choices,
                      PlanApproval approval);
// "allowed", "allowed with choices 0;1,2", "allowed, plan approval auto", "denied".
std::string replyText(const ControlResponse& response);

// The card the user judges a permission request by, as lines ending in line feeds.
std::string card(const AgentPermission& permission, std::string_view agent);

// Asks the user on a terminal, one typed line at a time: allow or deny, then the choices of every
// question or the plan's approval.
class Interview {
public:
    explicit Interview(AgentPermission permission);

    const std::string& prompt() const { return prompt_; }
    // The answer once every step is done; otherwise prompt() asks the next (or the same) thing again.
    std::optional<ControlResponse> take(std::string_view line);

private:
    enum class Step { decision, question, plan };
    void askQuestion(std::string_view prefix);

    AgentPermission permission_;
    Step step_ = Step::decision;
    std::size_t question_ = 0;
    Choices choices_;
    std::string prompt_;
};

}  // namespace tirvel::sim
