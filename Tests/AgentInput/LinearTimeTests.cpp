// Every slow-input generator through the message preview and the plan title, at two sizes eight times
// apart: the time per byte at the larger size must stay within twice that at the smaller one, where a
// path that grows with the square of its input takes eight times as long per byte. Each size is run
// several times and the least CPU time of the thread taken, so that neighbours on a shared machine and the
// first touch of fresh memory do not count.

#include "SlowInputs.hpp"
#include "Support/LinearTime.hpp"
#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Permission/AgentPermission.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace tirvel;
using tirvel::testing::growth;
using tirvel::testing::keep;
using tirvel::testing::largeSize;
using tirvel::testing::smallSize;

TEST(LinearTime, PreviewAndPlanTitleOfEverySlowInput) {
    tirvel::testing::keepFreedMemory();
    const std::function<void(const std::string&)> preview = [](const std::string& text) {
        keep(AgentNotification::messagePreview(text));
    };
    const std::function<void(const std::string&)> plan = [](const std::string& text) {
        const json::Value input = {{"plan", text}};
        keep(AgentPermission::plan(input, std::nullopt));
    };
    for (const auto& generator : slow::markdownGenerators()) {
        const std::string small = generator.make(smallSize);
        const std::string large = generator.make(largeSize);
        for (const auto& [name, path] :
             {std::pair{"message preview", preview}, std::pair{"plan title", plan}}) {
            const double ratio = growth({small.size(), [&, &apply = path] { apply(small); }},
                                        {large.size(), [&, &apply = path] { apply(large); }});
            EXPECT_LE(ratio, tirvel::testing::growthLimit) << name << ": " << generator.name;
        }
    }
}

}  // namespace
