/*
 * Keeps the state of the simulated application and answers control requests from it. load builds
 * the workspace list from JSON and refuses the file at the first record it cannot accept. handle
 * takes one request and returns an Outcome: the response, an event, a note to show and, for a
 * permission request, the permission still to be decided. Switching moves active_ and previous_,
 * which are indices into workspaces_, while notify records activities and attention marks under a
 * workspace or a folder. projects_ runs parallel to workspaces_, so the two must grow together and
 * keep their order.
 */
#include "Simulator.hpp"

#include "TirvelControl/Services/Agent.hpp"
#include "TirvelControl/Services/JSON.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace tirvel::sim {

namespace {

// Each text completes a sentence that load starts with "workspace 3 ", so it begins with a verb
// and has no full stop. The return after the switch covers a value outside the listed cases.
std::string_view reason(DecodingError error) {
    switch (error) {
        case DecodingError::notJSON:
            return "is not a JSON object";
        case DecodingError::missingField:
            return "lacks a required field";
        case DecodingError::wrongType:
            return "has a field of the wrong type";
        case DecodingError::unknownCase:
            return "has a text outside its enumeration";
        case DecodingError::badValue:
            return "has an id or date that does not parse";
    }
    return "cannot be read";
}

// Folders compare without their trailing slashes, so that "~/src/app/" holds "~/src/app/lib".
std::string_view withoutTrailingSlashes(std::string_view folder) {
    // The size check keeps the root: "/" stays "/", while "~/src//" becomes "~/src". The result is
    // a view into the caller's text and must not outlive it.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    return folder;
}

// Tells by text alone whether folder is project itself or lies below it. A common prefix is not
// enough: "/src/app" holds "/src/app/lib", where index 8 is a slash, but not "/src/apple", where
// it is an l. The root is a case of its own because its slash is already part of the prefix.
bool holds(std::string_view project, std::string_view folder) {
    if (!folder.starts_with(project)) {
        return false;
    }
    return folder.size() == project.size() || project == "/" || folder[project.size()] == '/';
}

// The fields a workspace record cannot do without, and an attention mark's: the reader says only
// that one is missing, and a person who wrote the file needs to know which.
constexpr std::string_view workspaceFields[] = {"id", "name", "section", "active", "windows"};
constexpr std::string_view attentionFields[] = {"agent", "kind", "since"};

// Returns the first absent field, the record's own before those of the attention mark, which come
// back as "attention.since" and the like. Only presence is checked, not type. A record that is not
// an object gives nothing, and load then falls back on the wording of reason.
std::optional<std::string> missingField(const json::Value& record) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    for (std::string_view field : workspaceFields) {
        if (!record.contains(field)) {
            return std::string(field);
        }
    }
    // The mark itself is optional, so its fields are required only when it is there as an object.
    const auto attention = record.find("attention");
    if (attention != record.end() && attention->is_object()) {
        for (std::string_view field : attentionFields) {
            if (!attention->contains(field)) {
                return "attention." + std::string(field);
            }
        }
    }
    return std::nullopt;
}

// Wraps a message as the failed side of a Result, whatever value type the calling function
// returns.
Failure<std::string> refusal(std::string message) {
    return failure(std::move(message));
}

}  // namespace

// An agent that Agent does not know still gets a title: its own name with the first letter
// capitalized.
std::string agentTitle(std::string_view agent) {
    if (const auto known = Agent::fromRawValue(agent)) {
        return std::string(known->title());
    }
    return text::capitalizedFirst(agent);
}

// Tabs stay: they indent the code and the patches a card shows.
std::string printable(std::string_view text) {
    return text::visible(text, true);
}

// Each record is decoded on its own, so that a bad one can be named by its position, counted from
// 1. The first problem ends the load, and no partly filled Application is returned.
Result<Application, std::string> Application::load(std::string_view json, std::string home) {
    auto elements = ControlCoding::decodeEach<WorkspaceSummary>(json);
    if (!elements) {
        return refusal("not a JSON list of workspaces");
    }
    Application application;
    // home_ has to be set before the loop, because expanded uses it to resolve the project
    // folders.
    application.home_ = std::move(home);
    std::set<UUID> ids;
    for (std::size_t index = 0; index < elements->size(); ++index) {
        auto& decoded = (*elements)[index];
        std::string which = "workspace " + std::to_string(index + 1);
        if (!decoded) {
            // The codec says only that a field is missing; the file is read once more, as a tree, to
            // name it. That happens only for a file the stand-in refuses.
            const auto document =
                decoded.error() == DecodingError::missingField ? json::parse(json) : std::nullopt;
            // The index is checked against the array of this second parse. When no field can be
            // named, the refusal below still gives the general reason.
            if (document && document->is_array() && index < document->size()) {
                if (const auto field = missingField((*document)[index])) {
                    return refusal(which + " lacks the field \"" + *field + "\"");
                }
            }
            return refusal(which + " " + std::string(reason(decoded.error())));
        }
        WorkspaceSummary& summary = decoded.value();
        // Ids must be unique, because notify files activities under the text of a workspace's id:
        // two workspaces with one id would share an entry.
        if (!ids.insert(summary.id).second) {
            return refusal(which + " has the id of an earlier one, " + summary.id.text());
        }
        // active_ holds a single index, so two active workspaces are refused. With the first and
        // third marked, the stored index 0 and the current index 2 are reported as workspaces 1
        // and 3.
        if (summary.active) {
            if (application.active_) {
                return refusal("workspaces " + std::to_string(*application.active_ + 1) + " and " +
                               std::to_string(index + 1) + " are both active");
            }
            application.active_ = index;
        }
        // A workspace without a project gets an empty entry, so that an index means the same in
        // both vectors. The outer std::string copies the folder while the temporary from expanded,
        // which the trimmed view points into, is still alive. This must come before summary is
        // moved away.
        application.projects_.push_back(
            summary.project ? std::string(withoutTrailingSlashes(application.expanded(*summary.project)))
                            : std::string());
        application.workspaces_.push_back(std::move(summary));
    }
    return application;
}

// Null means that no workspace is active. The pointer leads into workspaces_ and is good only as
// long as that vector's storage.
const WorkspaceSummary* Application::active() const {
    return active_ ? &workspaces_[*active_] : nullptr;
}

// A "~" means home only when it stands alone or before a slash: with the home "/home/u", "~/src"
// becomes "/home/u/src". A form such as "~x/src" is returned unchanged.
std::string Application::expanded(std::string_view folder) const {
    if (folder == "~" || folder.starts_with("~/")) {
        return home_ + std::string(folder.substr(1));
    }
    return std::string(folder);
}

// Looks for an exact name first and for a prefix second, so that "api" finds the workspace "api"
// even beside "api-docs". Where allowPrevious is false, "-" is looked up like any other name.
Result<std::size_t, std::string> Application::select(std::string_view text, bool allowPrevious) const {
    if (allowPrevious && text == "-") {
        if (!previous_) {
            return refusal("There is no previous workspace.");
        }
        return *previous_;
    }
    // The outer optional tells no match, which lets the next pass run, from a settled result. That
    // result can be an error: two workspaces with the same exact name are refused at once, without
    // trying prefixes.
    auto choose = [&](auto&& accepts) -> std::optional<Result<std::size_t, std::string>> {
        std::vector<std::size_t> found;
        for (std::size_t index = 0; index < workspaces_.size(); ++index) {
            if (accepts(workspaces_[index].name)) {
                found.push_back(index);
            }
        }
        if (found.empty()) {
            return std::nullopt;
        }
        if (found.size() == 1) {
            return Result<std::size_t, std::string>(found.front());
        }
        std::string names;
        for (std::size_t index : found) {
            names += (names.empty() ? "" : ", ") + workspaces_[index].name;
        }
        return Result<std::size_t, std::string>(
            refusal(std::string(text) + " matches several workspaces: " + names + "."));
    };
    if (auto exact = choose([&](const std::string& name) { return name == text; })) {
        return *exact;
    }
    if (auto start = choose([&](const std::string& name) { return name.starts_with(text); })) {
        return *start;
    }
    return refusal("No workspace named " + std::string(text) + ".");
}

// Picks the longest project that holds the folder: with "/src" and "/src/app", the folder
// "/src/app/lib" goes to the second. The strict comparison keeps the earlier workspace when
// projects are equal. Empty entries are skipped because they would hold every absolute path.
std::optional<std::size_t> Application::workspaceFor(std::string_view folder) const {
    std::string full = expanded(folder);
    std::string_view wanted = withoutTrailingSlashes(full);
    std::optional<std::size_t> best;
    for (std::size_t index = 0; index < projects_.size(); ++index) {
        const std::string& project = projects_[index];
        if (!project.empty() && holds(project, wanted) &&
            (!best || project.size() > projects_[*best].size())) {
            best = index;
        }
    }
    return best;
}

// Builds the end of a note, with its leading space, or nothing without a folder. With the home
// "/home/u", the folder "/home/u/src" in the workspace "api" gives " in api (~/src)".
std::string Application::where(const std::optional<std::string>& folder,
                               std::optional<std::size_t> workspace) const {
    if (!folder) {
        return "";
    }
    std::string shown = *folder;
    if (!home_.empty() && holds(home_, shown)) {
        shown = "~" + shown.substr(home_.size());
    }
    if (workspace) {
        return " in " + workspaces_[*workspace].name + " (" + shown + ")";
    }
    return " in " + shown;
}

ControlEvent Application::activeEvent() const {
    return ControlEvent(ControlEvent::Kind::workspace,
                        active_ ? std::optional<WorkspaceSummary>(workspaces_[*active_]) : std::nullopt);
}

// Only switch_ and notify change the state. launch and stop look the workspace up and report a
// note, but leave its record as it is.
Application::Outcome Application::handle(const ControlRequest& request, Date now) {
    using Command = ControlRequest::Command;
    Outcome outcome;
    auto answer = [&](std::optional<std::size_t> workspace = std::nullopt) {
        ControlResponse response;
        response.ok = true;
        if (workspace) {
            response.workspace = workspaces_[*workspace];
        }
        outcome.response = std::move(response);
    };
    // An empty name is refused here, because as a prefix it would match every workspace.
    auto named = [&](bool allowPrevious) -> Result<std::size_t, std::string> {
        if (!request.workspace || request.workspace->empty()) {
            return refusal(std::string(name(request.command)) + " needs a workspace.");
        }
        return select(*request.workspace, allowPrevious);
    };
    switch (request.command) {
        case Command::list:
            answer();
            outcome.response->workspaces = workspaces_;
            break;
        case Command::current:
            if (!active_) {
                outcome.response = ControlResponse::failure("No workspace is active.");
                break;
            }
            answer(active_);
            break;
        case Command::switch_: {
            auto target = named(true);
            if (!target) {
                outcome.response = ControlResponse::failure(target.error());
                break;
            }
            // Switching to the workspace that is already active succeeds without an event or a
            // note and leaves previous_ alone, so a later "-" still leads back to the other one.
            if (target.value() != active_) {
                if (active_) {
                    workspaces_[*active_].active = false;
                }
                // previous_ takes the old index before active_ is overwritten, so using "-" twice
                // returns to where it began.
                previous_ = active_;
                active_ = target.value();
                workspaces_[*active_].active = true;
                outcome.event = activeEvent();
                outcome.note = printable("Switched to " + workspaces_[*active_].name);
            }
            answer(active_);
            break;
        }
        case Command::launch:
        case Command::stop: {
            auto target = named(false);
            if (!target) {
                outcome.response = ControlResponse::failure(target.error());
                break;
            }
            outcome.note = printable((request.command == Command::launch ? "Launched " : "Stopped ") +
                                     workspaces_[target.value()].name);
            answer(target.value());
            break;
        }
        case Command::subscribe:
            outcome.subscribes = true;
            break;
        case Command::notify:
            return notify(request, now);
    }
    return outcome;
}

// An activity is handled first and returns, so a request that has both an activity and a kind
// leaves no attention mark.
Application::Outcome Application::notify(const ControlRequest& request, Date now) {
    Outcome outcome;
    std::string agent = request.agent.value_or("agent");
    std::optional<std::size_t> workspace;
    if (request.cwd) {
        workspace = workspaceFor(*request.cwd);
    }
    // The key is the workspace's id if the folder lies in a project, else the folder as sent, else
    // an empty text. Two folders of one project therefore share an entry, and a newer activity
    // replaces the older one.
    std::string place = workspace ? workspaces_[*workspace].id.text() : request.cwd.value_or("");

    if (request.activity) {
        activities_[place] = Activity{agent, *request.activity, request.task, now};
        std::string_view doing = *request.activity == AgentActivity::started   ? " started"
                                 : *request.activity == AgentActivity::working ? " is working"
                                                                               : " ended";
        outcome.note = printable(agentTitle(agent) + std::string(doing) + where(request.cwd, workspace) +
                                 (request.task ? ": " + *request.task : ""));
        outcome.response = ControlResponse();
        outcome.response->ok = true;
        return outcome;
    }
    if (!request.kind) {
        outcome.response = ControlResponse::failure("notify needs a kind or an activity.");
        return outcome;
    }

    Attention mark{agent, *request.kind, request.message, now, request.session, request.cwd, std::nullopt};
    // The note reads the mark, so it has to be built before the mark is moved into its place
    // below.
    outcome.note = printable(mark.phrase() + where(request.cwd, workspace) +
                             (request.message && !request.message->empty() ? ": " + *request.message : ""));
    if (workspace) {
        workspaces_[*workspace].attention = std::move(mark);
        outcome.event = ControlEvent(ControlEvent::Kind::attention, workspaces_[*workspace]);
    } else {
        folderMarks_[place] = std::move(mark);
        outcome.event = ControlEvent(ControlEvent::Kind::attention);
    }
    // A permission request leaves the response unset, since its decision is still to come; any
    // other notice is acknowledged at once.
    if (request.permission) {
        outcome.permission = *request.permission;
    } else {
        outcome.response = ControlResponse();
        outcome.response->ok = true;
    }
    return outcome;
}

}  // namespace tirvel::sim
