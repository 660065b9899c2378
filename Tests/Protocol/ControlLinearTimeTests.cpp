// The codec of the application's answers, reading the text and writing the record back, on the answer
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
    const auto decoded = [](const std::string& text) {
        return ControlCoding::decode<ControlResponse>(text).value();
    };
    const auto written = [](const ControlResponse& response) { timing::keep(ControlCoding::line(response)); };
    for (const auto& generator : paths::controlAnswers()) {
        EXPECT_LE(timing::growthOf(generator.make, direct), timing::growthLimit) << generator.name;
        EXPECT_LE(timing::growthOf(generator.make, decoded, written), timing::growthLimit)
            << generator.name << " (written)";
    }
}

}  // namespace
