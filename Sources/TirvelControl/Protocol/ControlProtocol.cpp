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
        // Text that does not parse gives the same empty result as a missing variable, so callers
        // cannot tell the two apart.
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
    // The payload type chosen here is also what kind() reports, because it casts the variant's
    // index to Case.
    return AgentHost{Application{std::move(bundleID), pid}};
}

AgentHost AgentHost::tmux(std::string tty, std::int32_t shell) {
    return AgentHost{Tmux{std::move(tty), shell}};
}

AgentHost AgentHost::cmux(std::int32_t pid, CmuxPane pane) {
    return AgentHost{Cmux{pid, pane}};
}

std::string Attention::phrase() const {
    std::string result = text::capitalizedFirst(agent);
    result.append(kind == AttentionKind::done ? " is done" : " asks for you");
    return result;
}

// Looks up each listed id in the marks, then sorts the matches. Marks whose id is not listed are
// left out, and an id listed twice appears twice in the result.
std::vector<UUID> Attention::waiting(const std::map<UUID, Attention>& marks, const std::vector<UUID>& among) {
    std::vector<std::pair<UUID, const Attention*>> marked;
    marked.reserve(among.size());
    for (const UUID& id : among) {
        auto found = marks.find(id);
        if (found != marks.end()) {
            // The pointer avoids copying the mark's strings. It stays valid because the map is not
            // changed during the call.
            marked.emplace_back(id, &found->second);
        }
    }
    // With a done mark since 10 and needsInput marks since 30 and 20, the order becomes 20, 30,
    // 10: kind decides first, and time only within a kind. The sort has to be stable, or marks
    // with equal times could lose their list order.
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
    // A new response already has ok false; setting it here keeps the result independent of that
    // default.
    response.ok = false;
    response.error = std::move(message);
    return response;
}

}  // namespace tirvel
