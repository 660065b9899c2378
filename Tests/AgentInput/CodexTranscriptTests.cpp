/*
 * Checks how the most recent turn-context record is found in a JSON Lines transcript and whether
 * it means that approvals are reviewed automatically. The fixture writes small transcripts to a
 * temporary folder; autoReviewed() is asked for the verdict, and lastTurnContext() for the exact
 * line, with chunk and limit chosen to put the marker on window edges. The search runs from the
 * end of the file towards its start, so most cases are worked out as byte distances from the end.
 * The last test skips files and feeds single records to autoReviewedTurnContext().
 */
#include "TirvelControl/AgentInput/CodexTranscript.hpp"

#include "Support/Support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tirvel {
namespace {

using testing::TemporaryFolder;
using testing::writeFile;

// 1 GiB, far more than the files it is used with, so the limit cannot cut those searches short and
// only the chunk size matters.
constexpr std::uint64_t wide = 1 << 30;

// A compact turn-context record; its marker begins one byte into the line.
std::string turnContext(std::string_view policy = R"("on-request")",
                        std::string_view reviewer = R"("auto_review")", std::string_view extra = "") {
    // Policy and reviewer are raw JSON, so strings must bring their own quotes. The extra text
    // lands after the payload's closing brace, as further top-level members. With the defaults the
    // record is 101 bytes long.
    return std::string(R"({"type":"turn_context","payload":{"approval_policy":)") + std::string(policy) +
           R"(,"approvals_reviewer":)" + std::string(reviewer) + "}" + std::string(extra) + "}";
}

const std::string reviewed = turnContext();
// Differs from the reviewed record only in its policy; the reviewer is still auto_review.
const std::string notReviewed = turnContext(R"("never")");

// A record without the marker, used as surrounding lines. The text is inserted unescaped, so it
// must not contain quotes or backslashes.
std::string message(std::string_view text) {
    return std::string(R"({"type":"response_item","payload":{"type":"message","content":")") +
           std::string(text) + R"("}})";
}

class CodexTranscriptTest : public ::testing::Test {
protected:
    std::string write(std::string_view content) {
        // Tests that write in a loop rely on each call replacing the earlier content; a leftover
        // reviewed record could otherwise be found instead.
        writeFile(path, content);
        return path;
    }

    // Must stay declared before path, whose initialiser uses it: members are initialised in
    // declaration order.
    TemporaryFolder folder;
    const std::string path = folder / "rollout.jsonl";
};

TEST_F(CodexTranscriptTest, NothingToFindGivesFalse) {
    EXPECT_FALSE(CodexTranscript::autoReviewed(folder / "missing.jsonl"));
    EXPECT_FALSE(CodexTranscript::autoReviewed(folder.path()));

    // The last content is a turn_context record with spaces after its colons. It is valid JSON,
    // but the search does not find that form.
    for (const std::string& content :
         {std::string(), message("hi") + "\n" + message("text and context") + "\n",
          std::string(R"({"type": "turn_context", "payload": {}})") + "\n"}) {
        write(content);
        EXPECT_FALSE(CodexTranscript::autoReviewed(path)) << content;
        EXPECT_EQ(CodexTranscript::lastTurnContext(path, CodexTranscript::chunk, CodexTranscript::limit),
                  std::nullopt);
    }
}

// Opening a FIFO for reading normally waits for a writer, and there is none here, so a blocking
// open would hang the test instead of failing it.
TEST_F(CodexTranscriptTest, FifoAtThePathDoesNotBlock) {
    const std::string fifo = folder / "fifo";
    // Must succeed for the check to mean anything, since a missing path gives false as well.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(CodexTranscript::autoReviewed(fifo));
}

TEST_F(CodexTranscriptTest, LastTurnContextLineDecides) {
    write(message("start") + "\n" + reviewed + "\n" + message("working") + "\n");
    EXPECT_TRUE(CodexTranscript::autoReviewed(path));
    EXPECT_EQ(CodexTranscript::lastTurnContext(path, CodexTranscript::chunk, CodexTranscript::limit),
              reviewed);

    write(message("start") + "\n" + notReviewed + "\n" + message("working") + "\n");
    EXPECT_FALSE(CodexTranscript::autoReviewed(path));

    // An earlier turn that was reviewed automatically says nothing about the current one.
    write(reviewed + "\n" + message("one") + "\n" + notReviewed + "\n" + message("two") + "\n");
    EXPECT_FALSE(CodexTranscript::autoReviewed(path));
    // A 64-byte chunk is shorter than the record, so the line has to be put together from more
    // than one window.
    EXPECT_EQ(CodexTranscript::lastTurnContext(path, 64, wide), notReviewed);
}

// Both decoys hold the marker close to the start of their line, so only reading the record can
// rule them out: in the first the type belongs to the nested payload, and the second is cut off
// before its closing braces. The search must then go on to the older, intact record.
TEST_F(CodexTranscriptTest, MarkerOutsideATurnContextRecordIsSkipped) {
    const std::string nested =
        R"({"type":"event_msg","payload":{"type":"turn_context","approvals_reviewer":"x"}})";
    const std::string broken = R"({"type":"turn_context","payload":{"approval_policy":"never")";
    write(reviewed + "\n" + nested + "\n" + broken + "\n" + message("after") + "\n");
    EXPECT_TRUE(CodexTranscript::autoReviewed(path));
    EXPECT_EQ(CodexTranscript::lastTurnContext(path, 32, wide), reviewed);
}

// The final record has no line feed after it, so the end of the file must also count as the end of
// a line.
TEST_F(CodexTranscriptTest, LastLineWithoutLineFeedIsReadToTheEnd) {
    write(message("start") + "\n" + reviewed);
    EXPECT_EQ(CodexTranscript::lastTurnContext(path, CodexTranscript::chunk, CodexTranscript::limit),
              reviewed);
    EXPECT_TRUE(CodexTranscript::autoReviewed(path));
}

TEST_F(CodexTranscriptTest, MarkerIsFoundWhereverItLiesInAWindow) {
    // The marker starts 101 + tail bytes before the end of the file: 100 to the end of its line,
    // one line feed, then the filler. That runs from 101 to 250, so the last 256 bytes hold the
    // whole marker each time, at a different position.
    for (std::size_t tail = 0; tail < 150; ++tail) {
        write(message("before") + "\n" + reviewed + "\n" + std::string(tail, 'c'));
        EXPECT_EQ(CodexTranscript::lastTurnContext(path, 256, wide), reviewed) << "tail " << tail;
    }
}

TEST_F(CodexTranscriptTest, MarkerAcrossAWindowBoundaryIsFound) {
    const std::string first = R"({"a":1})";
    const std::string content = first + "\n" + reviewed + "\n" + std::string(500, 'b') + "\n";
    write(content);
    // Skips the first line, its line feed and the record's opening brace: 7 + 2 = 9.
    const std::int64_t markerAt = static_cast<std::int64_t>(first.size()) + 2;
    const std::int64_t size = static_cast<std::int64_t>(content.size());
    // `before` bytes of the marker lie before the first window's start; 1 to 20 straddle it.
    for (std::int64_t before = 0; before <= 21; ++before) {
        // The first window then starts at markerAt + before. The file has 611 bytes, so the chunk
        // runs from 602, starting exactly at the marker, down to 581, starting just past its 21
        // bytes.
        const std::int64_t chunkSize = size - markerAt - before;
        EXPECT_EQ(CodexTranscript::lastTurnContext(path, chunkSize, wide), reviewed) << "before " << before;
    }
}

TEST_F(CodexTranscriptTest, OnlyTheLastLimitBytesAreSearched) {
    // The marker begins one byte into the file; filler after it sets its distance from the end.
    for (const auto& [distance, found] : std::vector<std::pair<std::size_t, bool>>{
             {1000, true}, {1024, true}, {1025, false}, {4000, false}}) {
        // Makes the file distance + 1 bytes long, which puts the marker exactly distance bytes
        // from the end. For 1024 the filler is 1024 + 1 - 101 - 2 = 922 bytes. The subtraction is
        // unsigned, so a distance below 102 would wrap around.
        write(reviewed + "\n" + std::string(distance + 1 - reviewed.size() - 2, 'a') + "\n");
        EXPECT_EQ(CodexTranscript::lastTurnContext(path, 64, 1024).has_value(), found) << distance;
    }
    write(reviewed + "\n");
    // A limit of zero leaves nothing to search, and a chunk of zero or less could not move the
    // search forward; both must return nothing.
    EXPECT_EQ(CodexTranscript::lastTurnContext(path, 64, 0), std::nullopt);
    EXPECT_EQ(CodexTranscript::lastTurnContext(path, 0, wide), std::nullopt);
    EXPECT_EQ(CodexTranscript::lastTurnContext(path, -5, wide), std::nullopt);
}

TEST_F(CodexTranscriptTest, OnlyTheLast64MiBOfARealSizedTranscriptAreSearched) {
    // A sparse file: a turn-context line after a hole, then a hole up to the size.
    const off_t markerAt = 1000;
    // The leading line feed ends the hole's zero bytes. Without it the marker would lie about 1000
    // bytes into its line, too far to count.
    const std::string line = "\n" + reviewed + "\n";
    for (const auto& [size, found] : std::vector<std::pair<off_t, bool>>{
             {markerAt + static_cast<off_t>(CodexTranscript::limit), true},
             {markerAt + static_cast<off_t>(CodexTranscript::limit) + 1, false}}) {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        // Extending an empty file leaves a hole that reads as zeros, so the test needs no 64 MiB
        // of real data.
        ASSERT_EQ(::ftruncate(descriptor, size), 0);
        // Starting at 998 puts the line feed there, the brace at 999 and the marker at 1000. The
        // marker is then exactly limit bytes from the end in the first case and one more in the
        // second.
        ASSERT_EQ(::pwrite(descriptor, line.data(), line.size(), markerAt - 2),
                  static_cast<ssize_t>(line.size()));
        ::close(descriptor);
        EXPECT_EQ(CodexTranscript::autoReviewed(path), found) << size;
    }
}

TEST_F(CodexTranscriptTest, MarkerMustBeginNearTheStartOfItsLine) {
    // {"a":"<padding>", puts the marker padding + 8 bytes into its line.
    const auto padded = [](std::size_t markerOffset) {
        // Six bytes open the object and two close the padding, hence the 8: an offset of 160 takes
        // 152 bytes of padding. Offsets below 8 would wrap around. substr(1) drops the record's
        // own brace.
        return R"({"a":")" + std::string(markerOffset - 8, 'p') + R"(",)" + reviewed.substr(1);
    };
    struct Case {
        std::size_t markerOffset;
        bool firstLine;
        bool found;
    };
    // The results fit a look-back of 160 bytes that must contain the preceding line feed or reach
    // the start of the file. After another line, the line feed uses one of those bytes and leaves
    // 159; on the first line all 160 are available.
    for (const Case& test :
         std::vector<Case>{{159, false, true}, {160, false, false}, {160, true, true}, {161, true, false}}) {
        const std::string line = padded(test.markerOffset);
        write(test.firstLine ? line + "\n" : message("before") + "\n" + line + "\n");
        EXPECT_EQ(CodexTranscript::lastTurnContext(path, CodexTranscript::chunk, CodexTranscript::limit),
                  test.found ? std::optional(line) : std::nullopt)
            << test.markerOffset << (test.firstLine ? " first line" : "");
    }
}

TEST_F(CodexTranscriptTest, LinesLongerThanTheLongestLineAreGivenUp) {
    const auto sized = [](std::size_t length) {
        const std::string head = turnContext(R"("on-request")", R"("auto_review")", R"(,"pad":")");
        // Drops the final brace, fills the open pad string and closes both again. The lengths add
        // up to (head - 1) + (length - head - 1) + 2 = length.
        return head.substr(0, head.size() - 1) + std::string(length - head.size() - 1, 'z') + R"("})";
    };
    // 1,048,575 bytes are still read and 1,048,576, a full MiB, are not. The line feed is not
    // counted.
    for (const auto& [length, found] :
         std::vector<std::pair<std::size_t, bool>>{{0xFFFFF, true}, {0x100000, false}}) {
        const std::string line = sized(length);
        ASSERT_EQ(line.size(), length);
        write(message("before") + "\n" + line + "\n" + message("after") + "\n");
        EXPECT_EQ(CodexTranscript::autoReviewed(path), found) << length;
    }
}

// Tries every reviewer with every policy, 66 records in all, of which 2 x 4 = 8 must be accepted.
// An object policy counts as soon as it has a granular member, even a null one, and strings must
// match in case.
TEST(CodexTranscriptTurnContext, NeedsAnAutomaticReviewerAndAnAskingPolicy) {
    const std::vector<std::pair<std::optional<std::string>, bool>> reviewers = {
        {R"("auto_review")", true},
        {R"("guardian_subagent")", true},
        {R"("user")", false},
        {R"("Auto_Review")", false},
        {"1", false},
        {std::nullopt, false}};
    const std::vector<std::pair<std::optional<std::string>, bool>> policies = {
        {R"("on-request")", true},
        {R"("on-failure")", true},
        {R"({"granular":{"rules":true}})", true},
        {R"({"granular":null})", true},
        {"{}", false},
        {R"({"other":1})", false},
        {R"("never")", false},
        {R"("untrusted")", false},
        {"3", false},
        {"null", false},
        {std::nullopt, false}};
    for (const auto& [reviewer, reviewerCounts] : reviewers) {
        for (const auto& [policy, policyCounts] : policies) {
            std::string payload;
            // nullopt leaves the member out altogether, which is a different case from the JSON
            // value null.
            if (policy) {
                payload += R"("approval_policy":)" + *policy;
            }
            if (reviewer) {
                // The comma is needed only if a policy was written before it.
                payload += std::string(payload.empty() ? "" : ",") + R"("approvals_reviewer":)" + *reviewer;
            }
            const std::string record = R"({"type":"turn_context","payload":{)" + payload + "}}";
            EXPECT_EQ(CodexTranscript::autoReviewedTurnContext(record), reviewerCounts && policyCounts)
                << record;
        }
    }

    // Wrong shapes must give false rather than throw. The last record holds accepted values inside
    // an array, so payload itself has to be an object.
    for (const std::string_view record :
         {"", "not json", R"(["turn_context"])", R"({"type":"turn_context"})",
          R"({"payload":"approval_policy on-request"})",
          R"({"payload":[{"approval_policy":"on-request","approvals_reviewer":"auto_review"}]})"}) {
        EXPECT_FALSE(CodexTranscript::autoReviewedTurnContext(record)) << record;
    }
}

}  // namespace
}  // namespace tirvel
