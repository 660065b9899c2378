// The descriptions of questions, tool calls and patches, and the fingerprint of a call, on the tool
// inputs of PathInputs.hpp at two sizes eight times apart: the time per byte at the larger size must
// stay within twice that at the smaller one (see Support/LinearTime.hpp).

#include "PathInputs.hpp"
#include "Support/LinearTime.hpp"
#include "TirvelControl/Permission/AgentPermission.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace tirvel;
namespace timing = tirvel::testing;

const std::optional<std::string> folder = std::string("/home/dana/src/tirvel");

// The growth of `work` on the tool inputs of `make`, parsed before the clock runs.
double growth(const std::function<std::string(std::size_t)>& make,
              const std::function<void(const json::Value&)>& work) {
    return timing::growthOf(
        make, [](const std::string& text) { return json::parse(text).value(); }, work);
}

TEST(LinearTime, QuestionsOfEveryPathInput) {
    timing::keepFreedMemory();
    for (const auto& generator : paths::questionInputs()) {
        EXPECT_LE(
            growth(generator.make,
                   [](const json::Value& input) { timing::keep(AgentPermission::question(input, folder)); }),
            timing::growthLimit)
            << generator.name;
        EXPECT_LE(growth(generator.make,
                         [](const json::Value& input) {
                             timing::keep(AgentPermission::fingerprint("AskUserQuestion", &input));
                         }),
                  timing::growthLimit)
            << generator.name << " (fingerprint)";
    }
}

TEST(LinearTime, ToolCallsOfEveryPathInput) {
    timing::keepFreedMemory();
    for (const auto& generator : paths::toolInputs()) {
        const std::string tool(generator.tool);
        EXPECT_LE(growth(generator.make,
                         [&](const json::Value& input) {
                             timing::keep(AgentPermission::parse(tool, input, folder));
                         }),
                  timing::growthLimit)
            << generator.name;
        EXPECT_LE(growth(generator.make,
                         [&](const json::Value& input) {
                             timing::keep(AgentPermission::fingerprint(tool, &input));
                         }),
                  timing::growthLimit)
            << generator.name << " (fingerprint)";
        if (tool == "apply_patch") {
            // The whole patch, every line of it described.
            EXPECT_LE(growth(generator.make,
                             [](const json::Value& input) {
                                 timing::keep(permission::patch(
                                     input["command"].get_ref<const std::string&>(), folder));
                             }),
                      timing::growthLimit)
                << generator.name << " (whole patch)";
        }
    }
}

}  // namespace
