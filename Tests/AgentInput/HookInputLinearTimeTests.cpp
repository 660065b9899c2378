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

TEST(LinearTime, TranscriptSearchOfEveryPathInput) {
    timing::keepFreedMemory();
    const timing::TemporaryFolder folder;
    int written = 0;
    const auto search = [](const std::string& path) { timing::keep(CodexTranscript::autoReviewed(path)); };
    for (const auto& generator : paths::transcripts()) {
        const auto file = [&](const std::string& text) {
            const std::string path = folder / ("transcript-" + std::to_string(written++) + ".jsonl");
            std::ofstream(path, std::ios::binary) << text;
            // Every generator puts an automatically reviewed turn context first and none after it
            // (broken lines and nested markers aside), so the whole file is searched.
            EXPECT_TRUE(CodexTranscript::autoReviewed(path)) << generator.name;
            return path;
        };
        EXPECT_LE(timing::growthOf(generator.make, file, search), timing::growthLimit) << generator.name;
    }
}

TEST(LinearTime, AnsweredQuestionReplyOfEveryPathInput) {
    timing::keepFreedMemory();
    const auto reply = [](const paths::AnsweredQuestions& answer) { timing::keep(answer.reply()); };
    for (const auto& generator : paths::questionInputs()) {
        const auto hookInput = [&](std::size_t size) {
            return R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion","tool_input":)" +
                   generator.make(size) + "}";
        };
        const auto answered = [&](const std::string& text) {
            paths::AnsweredQuestions answer = paths::answered(text);
            // Every generator's questions take the first option of each as an answer.
            EXPECT_TRUE(answer.reply()) << generator.name;
            return answer;
        };
        EXPECT_LE(timing::growthOf(hookInput, answered, reply), timing::growthLimit) << generator.name;
    }
}

}  // namespace
