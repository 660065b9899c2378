// The decoder of the application's answers, straight from the text and through a tree, on the answer
// lines of PathInputs.hpp at two sizes eight times apart: the time per byte at the larger size must
// stay within twice that at the smaller one (see Support/LinearTime.hpp).

#include "PathInputs.hpp"
#include "Support/LinearTime.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tirvel;
namespace timing = tirvel::testing;

TEST(LinearTime, ControlDecoderOfEveryPathInput) {
    timing::keepFreedMemory();
    const auto direct = [](const std::string& text) {
        timing::keep(ControlCoding::decode<ControlResponse>(text));
    };
    const auto parsed = [](const std::string& text) { return json::parse(text).value(); };
    const auto tree = [](const json::Value& value) {
        timing::keep(ControlCoding::decodeValue<ControlResponse>(value));
    };
    for (const auto& generator : paths::controlAnswers()) {
        EXPECT_LE(timing::growthOf(generator.make, direct), timing::growthLimit) << generator.name;
        EXPECT_LE(timing::growthOf(generator.make, parsed, tree), timing::growthLimit)
            << generator.name << " (tree)";
    }
}

}  // namespace
