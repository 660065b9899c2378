// The order-preserving parser and writer, the hook-entry edits and the reader of Codex's review
// records on the settings and config.toml texts of PathInputs.hpp at two sizes eight times apart: the
// time per byte at the larger size must stay within twice that at the smaller one (see
// Support/LinearTime.hpp).

#include "PathInputs.hpp"
#include "Support/LinearTime.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"
#include "TirvelControl/Installation/CodexHookReview.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace tirvel;
namespace timing = tirvel::testing;

constexpr std::string_view toolPath = "/opt/tirvel/bin/tirvelctl";

TEST(LinearTime, SettingsEditsOfEveryPathInput) {
    timing::keepFreedMemory();
    const std::pair<const char*, std::function<void(const std::string&)>> paths[] = {
        {"parse and text",
         [](const std::string& text) {
             auto parsed = OrderedJSON::parse(text);
             timing::keep(parsed ? parsed->text(OrderedJSON::indentation(text)) : std::string());
         }},
        {"add",
         [](const std::string& text) {
             timing::keep(AgentHooks::adding(std::string_view(text), Agent::claude, toolPath));
         }},
        {"remove",
         [](const std::string& text) {
             timing::keep(AgentHooks::removing(std::string_view(text), Agent::claude));
         }},
        {"state",
         [](const std::string& text) {
             timing::keep(AgentHooks::state(std::string_view(text), Agent::claude, toolPath));
         }},
        {"handlers",
         [](const std::string& text) {
             timing::keep(AgentHooks::handlers(std::string_view(text), Agent::codex));
         }},
    };
    for (const auto& generator : paths::settingsTexts()) {
        // Every generator's text is a settings file the tool can edit.
        ASSERT_TRUE(AgentHooks::adding(generator.make(timing::smallSize), Agent::claude, toolPath))
            << generator.name;
        for (const auto& [name, path] : paths) {
            EXPECT_LE(timing::growthOf(generator.make, path), timing::growthLimit)
                << generator.name << " (" << name << ")";
        }
    }
}

TEST(LinearTime, CodexReviewRecordsOfEveryPathInput) {
    timing::keepFreedMemory();
    for (const auto& generator : paths::codexConfigs()) {
        EXPECT_LE(
            timing::growthOf(generator.make,
                             [](const std::string& text) { timing::keep(CodexHookReview::records(text)); }),
            timing::growthLimit)
            << generator.name;
    }
}

}  // namespace
