/*
 * Checks a fixed table of what each agent answers, then how text is turned into an agent. Both
 * lookups give an optional, so text that matches no agent comes back empty instead of falling back
 * to a default. A new agent needs its own row in the table, since the loop checks just the rows
 * listed.
 */
#include "TirvelControl/Services/Agent.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using tirvel::Agent;

// The properties that notify, progress and the hook reply read; the settings-file ones are checked
// with the hook entries.
TEST(Agent, PropertiesOfEachAgent) {
    struct Case {
        Agent agent;
        std::string_view title;
        std::string_view folderVariable;
        std::string_view sessionKey;
        bool flatHooks;
        bool interrupts;
    };
    const Case cases[] = {
        {Agent::claude, "Claude", "CLAUDE_CONFIG_DIR", "session_id", false, true},
        {Agent::codex, "Codex", "CODEX_HOME", "session_id", false, false},
        {Agent::cursor, "Cursor", "", "conversation_id", true, false},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.agent.title(), test.title);
        EXPECT_EQ(test.agent.folderVariable(), test.folderVariable);
        EXPECT_EQ(test.agent.sessionKey(), test.sessionKey);
        EXPECT_EQ(test.agent.flatHooks(), test.flatHooks);
        EXPECT_EQ(test.agent.interruptsOnRefusal(), test.interrupts);
    }
}

TEST(Agent, NamedIgnoresOnlyASCIICase) {
    EXPECT_EQ(Agent::named("claude"), Agent(Agent::claude));
    EXPECT_EQ(Agent::named("CLAUDE"), Agent(Agent::claude));
    EXPECT_EQ(Agent::named("CoDeX"), Agent(Agent::codex));
    EXPECT_EQ(Agent::named("Cursor"), Agent(Agent::cursor));
    for (std::string_view other : {"", "claude ", "claud", "clau\xC3\xA9", "all", "\xE2\x84\xAAlaude"}) {
        EXPECT_FALSE(Agent::named(other).has_value()) << other;
    }
    // Unlike named, the raw value has to match exactly: "claude" with a capital letter is already
    // refused here.
    EXPECT_FALSE(Agent::fromRawValue("Claude").has_value());
}

}  // namespace
