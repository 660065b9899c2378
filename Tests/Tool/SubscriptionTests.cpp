#include "TirvelControl/Tool/Subscription.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

namespace tirvel {
namespace {

using Exchange::Stage;
using Subscription::Follower;

TEST(SubscriptionTest, WithoutFollowEveryEndIsFinal) {
    for (Stage stage : {Stage::notConnected, Stage::notSent, Stage::streamEnded, Stage::readerLeft}) {
        Follower follower(false);
        EXPECT_EQ(follower.retryAfter(stage), std::nullopt) << static_cast<int>(stage);
    }
}

TEST(SubscriptionTest, FollowingWaitsLongerWhileTheApplicationStaysAway) {
    Follower follower(true);
    // Not running at the start is waited out like a quit.
    std::vector<std::optional<double>> waits;
    for (Stage stage : {Stage::notConnected, Stage::notConnected, Stage::notSent, Stage::streamEnded,
                        Stage::notConnected, Stage::notConnected, Stage::notConnected}) {
        waits.push_back(follower.retryAfter(stage));
    }
    EXPECT_EQ(waits, (std::vector<std::optional<double>>{0.25, 0.5, 1, 2, 4, 4, 4}));
    EXPECT_EQ(Subscription::longestWait, 4);

    // A connection that held means the application was back: its next absence is noticed soon.
    EXPECT_EQ(follower.retryAfter(Stage::streamEnded, 4), 0.25);
    EXPECT_EQ(follower.retryAfter(Stage::notConnected), 0.5);
    EXPECT_EQ(follower.retryAfter(Stage::streamEnded, 3600), 0.25);

    // An application that accepts and soon closes is not asked in a tight loop.
    Follower refusing(true);
    std::vector<std::optional<double>> refused;
    for (int attempt = 0; attempt < 7; ++attempt) {
        refused.push_back(refusing.retryAfter(Stage::streamEnded, 0.01));
    }
    EXPECT_EQ(refused, (std::vector<std::optional<double>>{0.25, 0.5, 1, 2, 4, 4, 4}));

    // A reader that left ends the subscription, also while following.
    EXPECT_EQ(follower.retryAfter(Stage::readerLeft), std::nullopt);
}

TEST(SubscriptionTest, EachAbsenceIsToldOnce) {
    const std::string notRunning = "Tirvel isn't running; waiting for it to start.";
    const std::string quit = "Tirvel quit; waiting for it to come back.";
    struct Step {
        Stage stage;
        double connectedFor;
        std::optional<std::string> notice;
    };
    const Step steps[] = {
        {Stage::notConnected, 0, notRunning},
        {Stage::notConnected, 0, std::nullopt},
        {Stage::notSent, 0, std::nullopt},
        // Back, and gone again.
        {Stage::streamEnded, 60, quit},
        {Stage::notConnected, 0, std::nullopt},
        // Back for a moment only: an application that accepts and closes is not told of each time.
        {Stage::streamEnded, 0.01, std::nullopt},
        {Stage::streamEnded, 0.01, std::nullopt},
        {Stage::streamEnded, 4, quit},
    };
    Follower follower(true);
    for (const Step& step : steps) {
        const auto notice = follower.notice(step.stage, step.connectedFor);
        EXPECT_EQ(notice ? std::optional<std::string>(*notice) : std::nullopt, step.notice)
            << static_cast<int>(step.stage) << " after " << step.connectedFor;
    }
    // A quit first, as when it was running at the start.
    Follower running(true);
    EXPECT_EQ(running.notice(Stage::streamEnded, 0.5), quit);
    EXPECT_EQ(running.notice(Stage::notConnected), std::nullopt);
    EXPECT_EQ(running.notice(Stage::readerLeft), std::nullopt);
}

TEST(SubscriptionTest, TheWaitEndsWhenTheReaderLeaves) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_TRUE(Subscription::waitWhileReaderStays(pipe[1], 0.01));
    ::close(pipe[0]);
    // Far shorter than the wait in practice; a wait that did not notice would come back true.
    EXPECT_FALSE(Subscription::waitWhileReaderStays(pipe[1], 30));
    ::close(pipe[1]);
    EXPECT_FALSE(Subscription::waitWhileReaderStays(pipe[1], 30));
}

}  // namespace
}  // namespace tirvel
