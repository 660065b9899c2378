// Any settings text, for every agent: adding is idempotent and leaves the file `added`, removing
// leaves it `absent`, and neither touches anything that is not one of the tool's handlers.

#include "Check.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using tirvel::OrderedJSON;
using tirvel::AgentHooks::Agent;
using tirvel::AgentHooks::State;

constexpr std::string_view toolPath = "/Applications/Tirvel.app/Contents/MacOS/tirvelctl";
constexpr std::string_view movedPath = "/opt/it's here/tirvelctl";

// Written from the rule for recognising the tool's handler, independently of the code under test.
bool isTools(const OrderedJSON& handler, Agent agent) {
    const OrderedJSON* command = handler["command"];
    if (!command || !command->isString()) {
        return false;
    }
    const std::string& text = *command->stringValue();
    return text.find("tirvelctl") != std::string::npos &&
           text.ends_with(" notify --agent " + std::string(agent.rawValue()));
}

// One event's list without the tool's handlers; elements that are not groups stay as they are.
OrderedJSON withoutTools(const OrderedJSON& list, Agent agent) {
    OrderedJSON::Elements kept;
    for (const OrderedJSON& item : *list.elements()) {
        if (agent == Agent::cursor) {
            if (!isTools(item, agent)) {
                kept.push_back(item);
            }
            continue;
        }
        const OrderedJSON* handlers = item["hooks"];
        if (!handlers || !handlers->isArray()) {
            kept.push_back(item);
            continue;
        }
        OrderedJSON::Elements others;
        for (const OrderedJSON& handler : *handlers->elements()) {
            if (!isTools(handler, agent)) {
                others.push_back(handler);
            }
        }
        if (others.size() == handlers->elements()->size()) {
            kept.push_back(item);
        } else if (!others.empty()) {
            OrderedJSON group = item;
            group.set("hooks", OrderedJSON::array(std::move(others)));
            kept.push_back(std::move(group));
        }
    }
    return OrderedJSON::array(std::move(kept));
}

// The settings document as the user wrote it, with everything the tool may add or take away
// removed: its handlers, groups and events they alone filled, empty events and "hooks", Cursor's
// version 1.
std::optional<OrderedJSON> userPart(std::string_view text, Agent agent) {
    OrderedJSON root = OrderedJSON::object();
    if (!tirvel::text::trimWhitespaceAndNewlines(text).empty()) {
        auto parsed = OrderedJSON::parse(text);
        if (!parsed || !parsed->isObject()) {
            return std::nullopt;
        }
        root = std::move(parsed).value();
    }
    if (const OrderedJSON* hooks = root["hooks"]; hooks && hooks->isObject()) {
        OrderedJSON::Members members;
        for (const OrderedJSON::Member& member : *hooks->members()) {
            if (!member.value.isArray()) {
                members.push_back(member);
                continue;
            }
            // An event with an empty list and an event the tool alone filled look alike here: adding
            // fills the one and removing drops the other.
            OrderedJSON stripped = withoutTools(member.value, agent);
            if (!stripped.elements()->empty()) {
                members.emplace_back(member.key, std::move(stripped));
            }
        }
        root.set("hooks",
                 members.empty() ? std::nullopt : std::optional(OrderedJSON::object(std::move(members))));
    }
    if (agent == Agent::cursor) {
        if (const OrderedJSON* version = root["version"];
            version && version->isNumber() && *version->numberText() == "1") {
            root.set("version", std::nullopt);
        }
    }
    return root;
}

void check(std::string_view text, Agent agent) {
    const std::optional<std::string_view> original(text);
    auto added = tirvel::AgentHooks::adding(original, agent, toolPath);
    auto removed = tirvel::AgentHooks::removing(original, agent);
    auto before = tirvel::AgentHooks::state(original, agent, toolPath);
    FUZZ_CHECK(before.ok() == added.ok());

    const auto user = userPart(text, agent);
    if (added) {
        FUZZ_CHECK(user.has_value());
        const std::string& once = added.value();
        auto twice = tirvel::AgentHooks::adding(std::optional<std::string_view>(once), agent, toolPath);
        FUZZ_CHECK(twice.ok());
        FUZZ_CHECK(twice.value() == once);
        auto after = tirvel::AgentHooks::state(std::optional<std::string_view>(once), agent, toolPath);
        FUZZ_CHECK(after.ok() && after.value() == State::added);
        auto moved = tirvel::AgentHooks::state(std::optional<std::string_view>(once), agent, movedPath);
        FUZZ_CHECK(moved.ok() && moved.value() == State::outdated);
        FUZZ_CHECK((before.value() == State::added) == (once == text));
        FUZZ_CHECK(userPart(once, agent) == user);
    }
    if (removed) {
        FUZZ_CHECK(removed->has_value());
        const std::string& without = **removed;
        FUZZ_CHECK(user.has_value());
        FUZZ_CHECK(userPart(without, agent) == user);
        auto again = tirvel::AgentHooks::removing(std::optional<std::string_view>(without), agent);
        FUZZ_CHECK(again.ok() && again->has_value() && **again == without);
        auto after = tirvel::AgentHooks::state(std::optional<std::string_view>(without), agent, toolPath);
        if (after) {
            FUZZ_CHECK(after.value() == State::absent);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (Agent agent : tirvel::AgentHooks::allCases) {
        check(text, agent);
    }
    return 0;
}
