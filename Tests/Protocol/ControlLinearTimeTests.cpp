// The decoder of the application's answers, straight from the text and through a tree, on the answer
// lines of PathInputs.hpp at two sizes eight times apart: the time per byte at the larger size must
// stay within twice that at the smaller one (see Support/LinearTime.hpp).

#include "PathInputs.hpp"
#include "Support/LinearTime.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace tirvel;
namespace timing = tirvel::testing;

constexpr std::size_t smallSize = timing::smallSize;
constexpr std::size_t largeSize = timing::largeSize;

TEST(LinearTime, ControlDecoderOfEveryPathInput) {
    timing::keepFreedMemory();
    for (const auto& generator : paths::controlAnswers()) {
        auto direct = [&](std::size_t size) {
            auto text = std::make_shared<const std::string>(generator.make(size));
            return timing::Run{text->size(),
                               [text] { timing::keep(ControlCoding::decode<ControlResponse>(*text)); }};
        };
        EXPECT_LE(timing::growth(direct(smallSize), direct(largeSize)), 2.0) << generator.name;
        auto tree = [&](std::size_t size) {
            const std::string text = generator.make(size);
            auto value = std::make_shared<const json::Value>(json::parse(text).value());
            return timing::Run{
                text.size(), [value] { timing::keep(ControlCoding::decodeValue<ControlResponse>(*value)); }};
        };
        EXPECT_LE(timing::growth(tree(smallSize), tree(largeSize)), 2.0) << generator.name << " (tree)";
    }
}

}  // namespace
