// The tree reader, the pull reader and the compact writer on the documents of PathInputs.hpp at two
// sizes eight times apart: the time per byte at the larger size must stay within twice that at the
// smaller one (see Support/LinearTime.hpp).

#include "PathInputs.hpp"
#include "Support/LinearTime.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace tirvel;
namespace timing = tirvel::testing;

constexpr std::size_t smallSize = timing::smallSize;
constexpr std::size_t largeSize = timing::largeSize;

void pullAll(const std::string& text) {
    try {
        json::Pull pull(text);
        pull.skip();
        pull.end();
    } catch (const json::Pull::Malformed&) {
    }
}

double growth(const paths::Generator& generator, const std::function<void(const std::string&)>& work) {
    auto run = [&](std::size_t size) {
        auto text = std::make_shared<const std::string>(generator.make(size));
        return timing::Run{text->size(), [text, work] { work(*text); }};
    };
    return timing::growth(run(smallSize), run(largeSize));
}

TEST(LinearTime, JSONReadersAndWriterOfEveryPathInput) {
    timing::keepFreedMemory();
    for (const auto* generators : {&paths::jsonDocuments(), &paths::jsonFaults()}) {
        for (const auto& generator : *generators) {
            EXPECT_LE(growth(generator, [](const std::string& text) { timing::keep(json::parse(text)); }),
                      2.0)
                << generator.name << " (tree)";
            EXPECT_LE(growth(generator, pullAll), 2.0) << generator.name << " (pull)";
        }
    }
    for (const auto& generator : paths::jsonDocuments()) {
        auto run = [&](std::size_t size) {
            const std::string text = generator.make(size);
            auto value = std::make_shared<const json::Value>(json::parse(text).value());
            return timing::Run{text.size(), [value] { timing::keep(json::compact(*value)); }};
        };
        EXPECT_LE(timing::growth(run(smallSize), run(largeSize)), 2.0) << generator.name << " (writer)";
    }
}

}  // namespace
