// The backward search of Codex transcripts, every byte of them searched, and the hook reply to an
// answered question, on the inputs of PathInputs.hpp at two sizes eight times apart: the time per
// byte at the larger size must stay within twice that at the smaller one (see Support/LinearTime.hpp).

#include "PathInputs.hpp"
#include "Support/LinearTime.hpp"
#include "Support/Support.hpp"
#include "TirvelControl/AgentInput/CodexTranscript.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using namespace tirvel;
namespace timing = tirvel::testing;

constexpr std::size_t smallSize = timing::smallSize;
constexpr std::size_t largeSize = timing::largeSize;

TEST(LinearTime, TranscriptSearchOfEveryPathInput) {
    timing::keepFreedMemory();
    const timing::TemporaryFolder folder;
    for (const auto& generator : paths::transcripts()) {
        auto run = [&](std::size_t size) {
            const std::string path = folder / ("transcript-" + std::to_string(size) + ".jsonl");
            const std::string text = generator.make(size);
            std::ofstream(path, std::ios::binary) << text;
            // Every generator puts an automatically reviewed turn context first and none after it
            // (broken lines and nested markers aside), so the whole file is searched.
            EXPECT_TRUE(CodexTranscript::autoReviewed(path)) << generator.name;
            return timing::Run{text.size(), [path] { timing::keep(CodexTranscript::autoReviewed(path)); }};
        };
        const timing::Run small = run(smallSize);
        const timing::Run large = run(largeSize);
        EXPECT_LE(timing::growth(small, large), 2.0) << generator.name;
    }
}

TEST(LinearTime, AnsweredQuestionReplyOfEveryPathInput) {
    timing::keepFreedMemory();
    for (const auto& generator : paths::questionInputs()) {
        auto run = [&](std::size_t size) {
            const std::string input = generator.make(size);
            auto answer = std::make_shared<const paths::AnsweredQuestions>(paths::answered(
                R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion","tool_input":)" +
                input + "}"));
            // Every generator's questions take the first option of each as an answer.
            EXPECT_TRUE(answer->response.hookOutput(answer->request, answer->hookInput)) << generator.name;
            return timing::Run{
                answer->hookInput->size(),
                [answer] { timing::keep(answer->response.hookOutput(answer->request, answer->hookInput)); }};
        };
        EXPECT_LE(timing::growth(run(smallSize), run(largeSize)), 2.0) << generator.name;
    }
}

}  // namespace
