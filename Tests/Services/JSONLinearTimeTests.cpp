// The tree reader, the pull reader and the compact writer on the documents of PathInputs.hpp at two
// sizes eight times apart: the time per byte at the larger size must stay within twice that at the
// smaller one (see Support/LinearTime.hpp).

#include "PathInputs.hpp"
#include "Support/LinearTime.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tirvel;
namespace timing = tirvel::testing;

void pullAll(const std::string& text) {
    try {
        json::Pull pull(text);
        pull.skip();
        pull.end();
    } catch (const json::Pull::Malformed&) {
    }
}

TEST(LinearTime, JSONReadersAndWriterOfEveryPathInput) {
    timing::keepFreedMemory();
    const auto tree = [](const std::string& text) { timing::keep(json::parse(text)); };
    for (const auto* generators : {&paths::jsonDocuments(), &paths::jsonFaults()}) {
        for (const auto& generator : *generators) {
            EXPECT_LE(timing::growthOf(generator.make, tree), timing::growthLimit)
                << generator.name << " (tree)";
            EXPECT_LE(timing::growthOf(generator.make, pullAll), timing::growthLimit)
                << generator.name << " (pull)";
        }
    }
    const auto parsed = [](const std::string& text) { return json::parse(text).value(); };
    const auto writer = [](const json::Value& value) { timing::keep(json::compact(value)); };
    for (const auto& generator : paths::jsonDocuments()) {
        EXPECT_LE(timing::growthOf(generator.make, parsed, writer), timing::growthLimit)
            << generator.name << " (writer)";
    }
}

}  // namespace
