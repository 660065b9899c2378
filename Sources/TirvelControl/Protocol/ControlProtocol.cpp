// The operations of the control messages' records; their JSON coding is in ControlCoding.cpp.

#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include "TirvelControl/Services/Text.hpp"

#include <algorithm>

namespace tirvel {

std::optional<CmuxPane> CmuxPane::fromEnvironment(const std::map<std::string, std::string>& environment) {
    auto uuidAt = [&](const char* key) -> std::optional<UUID> {
        auto found = environment.find(key);
        if (found == environment.end()) {
            return std::nullopt;
        }
        return UUID::parse(found->second);
    };
    auto tab = uuidAt("CMUX_WORKSPACE_ID");
    if (!tab) {
        return std::nullopt;
    }
    auto pane = uuidAt("CMUX_SURFACE_ID");
    if (!pane) {
        return std::nullopt;
    }
    return CmuxPane{*tab, *pane};
}

AgentHost AgentHost::application(std::string bundleID, std::int32_t pid) {
    AgentHost host;
    host.kind = Case::application;
    host.bundleID = std::move(bundleID);
    host.pid = pid;
    return host;
}

AgentHost AgentHost::tmux(std::string tty, std::int32_t shell) {
    AgentHost host;
    host.kind = Case::tmux;
    host.tty = std::move(tty);
    host.shell = shell;
    return host;
}

AgentHost AgentHost::cmux(std::int32_t pid, CmuxPane pane) {
    AgentHost host;
    host.kind = Case::cmux;
    host.pid = pid;
    host.pane = pane;
    return host;
}

bool operator==(const AgentHost& a, const AgentHost& b) {
    // Only the payload of the case counts; the other members are storage the case does not use.
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case AgentHost::Case::application:
            return a.bundleID == b.bundleID && a.pid == b.pid;
        case AgentHost::Case::tmux:
            return a.tty == b.tty && a.shell == b.shell;
        case AgentHost::Case::cmux:
            return a.pid == b.pid && a.pane == b.pane;
    }
    return false;
}

std::string Attention::phrase() const {
    std::string result = text::capitalizedFirst(agent);
    result.append(kind == AttentionKind::done ? " is done" : " asks for you");
    return result;
}

std::vector<UUID> Attention::waiting(const std::map<UUID, Attention>& marks, const std::vector<UUID>& among) {
    std::vector<std::pair<UUID, const Attention*>> marked;
    marked.reserve(among.size());
    for (const UUID& id : among) {
        auto found = marks.find(id);
        if (found != marks.end()) {
            marked.emplace_back(id, &found->second);
        }
    }
    std::stable_sort(marked.begin(), marked.end(), [](const auto& a, const auto& b) {
        const bool aNeeds = a.second->kind == AttentionKind::needsInput;
        const bool bNeeds = b.second->kind == AttentionKind::needsInput;
        if (aNeeds != bNeeds) {
            return aNeeds;
        }
        return a.second->since < b.second->since;
    });
    std::vector<UUID> result;
    result.reserve(marked.size());
    for (const auto& entry : marked) {
        result.push_back(entry.first);
    }
    return result;
}

ControlResponse ControlResponse::failure(std::string message) {
    ControlResponse response;
    response.ok = false;
    response.error = std::move(message);
    return response;
}

}  // namespace tirvel
