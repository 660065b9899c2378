/*
 * Checks the AgentHooks functions that write, find and take out a tool's notify entries in the
 * JSON hook files of three agents. Small helpers paste commands into handlers, groups and whole
 * hooks objects, and the tests pass that text to adding, removing, state and handlers. Results are
 * compared as parsed JSON where content matters and as exact text where layout matters. Several
 * tests feed one call's output into the next, so that adding ends in the added state, removing
 * ends in absent, and repeating either changes nothing.
 */
#include "Support/Support.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace tirvel {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// OrderedJSON. With it, a failed comparison shows indented JSON instead of whatever the default
// printer makes of the object.
inline void PrintTo(const OrderedJSON& value, std::ostream* out) {
    *out << value.text("  ");
}
}  // namespace tirvel

namespace {

using namespace tirvel;
using AgentHooks::Agent;
using AgentHooks::Problem;
using AgentHooks::State;

// Both paths end in tirvelctl, so commands built from either count as the tool's entries. Only the
// directory differs, which is what separates an outdated entry from a current one in the tests
// below.
const std::string tool = "/Applications/Tirvel.app/Contents/MacOS/tirvelctl";
const std::string oldTool = "/opt/old/tirvelctl";

// Puts plain single quotes around the path, which equals AgentHooks::command only while the path
// holds no single quote. Tests with such paths call AgentHooks::command itself.
std::string cmd(const std::string& path, const char* agent) {
    return "'" + path + "' notify --agent " + agent;
}

// A handler and a group of the tool, as compact JSON.
std::string handler(const std::string& command) {
    // The command is pasted in without JSON escaping, so it must not contain a double quote or a
    // backslash. Paths that do are tested through OrderedJSON::string or the snippet instead.
    return R"({"type":"command","command":")" + command + R"("})";
}
// Claude and Codex list groups under an event, each with its own "hooks" array. Cursor lists the
// handlers directly, so its fixtures use handler without this wrapper.
std::string group(const std::string& command) {
    return R"({"hooks":[)" + handler(command) + "]}";
}

// Uses EXPECT rather than ASSERT because the ASSERT macros return without a value and so cannot
// stand in a function that returns one. After a bad fixture the test goes on with a default value,
// already marked as failed.
OrderedJSON json(std::string_view text) {
    auto value = OrderedJSON::parse(text);
    EXPECT_TRUE(value.ok()) << "fixture is not JSON: " << text;
    return value.ok() ? value.value() : OrderedJSON();
}

// For input that adding must accept. Tests that want an error call AgentHooks::adding directly,
// since this helper turns an error into a test failure and an empty string.
std::string added(std::string_view text, Agent agent, const std::string& path = tool) {
    auto result = AgentHooks::adding(text, agent, path);
    EXPECT_TRUE(result.ok()) << text;
    return result.ok() ? result.value() : std::string();
}

// Expects both success and a value, because removing also has a successful result without one,
// kept for a missing file. An empty return is therefore ambiguous by itself: it is the right
// answer for an empty file, and also the fallback after a recorded failure.
std::string removed(std::string_view text, Agent agent) {
    auto result = AgentHooks::removing(text, agent);
    EXPECT_TRUE(result.ok() && result.value().has_value()) << text;
    return result.ok() && result.value() ? *result.value() : std::string();
}

// No text stands for a missing file, as opposed to an empty one. The fallback after an error is
// absent, but the failure has been recorded by then, so a test expecting absent still does not
// pass.
State stateOf(std::optional<std::string_view> text, Agent agent, const std::string& path = tool) {
    auto result = AgentHooks::state(text, agent, path);
    EXPECT_TRUE(result.ok()) << (text ? *text : "(no text)");
    return result.ok() ? result.value() : State::absent;
}

// The hooks object that `adding` leaves in a file that held none, as compact JSON members.
std::string freshHooks(Agent agent, const std::string& path = tool) {
    // Members follow the order of agent.events(), and the first one gets no leading comma. For
    // Cursor this gives {"stop":[handler],"beforeSubmitPrompt":[handler],...}, for the others
    // {"Stop":[{"hooks":[handler]}],...}.
    std::string members;
    for (std::string_view event : agent.events()) {
        // The temporary string gives cmd a null-terminated name and lives until the end of the
        // full expression, by which time cmd has built its own string.
        const std::string command = cmd(path, std::string(agent.rawValue()).c_str());
        members += (members.empty() ? "\"" : ",\"") + std::string(event) + "\":[" +
                   (agent == Agent::cursor ? handler(command) : group(command)) + "]";
    }
    return "{" + members + "}";
}

TEST(AgentHooks, AgentProperties) {
    struct Case {
        Agent agent;
        const char* raw;
        const char* folder;
        const char* file;
        const char* bundleID;
        std::vector<std::string_view> events;
    };
    // The event order is part of the expectation, since a fresh file lists its events in this
    // order. The raw value is also the word after --agent in each command, so changing it would
    // make entries already in users' files look like another program's.
    const Case cases[] = {
        {Agent::claude,
         "claude",
         ".claude",
         "settings.json",
         "com.anthropic.claudefordesktop",
         {"Notification", "PermissionRequest", "Stop", "UserPromptSubmit", "PostToolUse", "SessionEnd"}},
        {Agent::codex,
         "codex",
         ".codex",
         "hooks.json",
         "com.openai.codex",
         {"PermissionRequest", "Stop", "UserPromptSubmit", "PostToolUse", "SessionEnd"}},
        {Agent::cursor,
         "cursor",
         ".cursor",
         "hooks.json",
         "com.todesktop.230313mzl4w4u92",
         {"stop", "beforeSubmitPrompt", "postToolUse", "sessionEnd"}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.agent.rawValue(), test.raw);
        EXPECT_EQ(test.agent.folder(), test.folder);
        EXPECT_EQ(test.agent.file(), test.file);
        EXPECT_EQ(test.agent.bundleID(), test.bundleID);
        EXPECT_EQ(std::vector<std::string_view>(test.agent.events().begin(), test.agent.events().end()),
                  test.events);
        EXPECT_EQ(Agent::fromRawValue(test.raw), test.agent);
    }
    EXPECT_EQ(std::vector<Agent>(AgentHooks::allCases.begin(), AgentHooks::allCases.end()),
              (std::vector<Agent>{Agent::claude, Agent::codex, Agent::cursor}));
    // Lookup is exact: a different case, an empty string and a trailing space each give no agent.
    for (const char* unknown : {"Claude", "", "all", "cursor "}) {
        EXPECT_FALSE(Agent::fromRawValue(unknown).has_value()) << unknown;
    }
    // Needs a std::hash for Agent and an equality that tells the three apart. If two compared
    // equal, the set would hold fewer than three.
    std::unordered_set<Agent> set(AgentHooks::allCases.begin(), AgentHooks::allCases.end());
    EXPECT_EQ(set.size(), 3u);
    EXPECT_NE(Agent(Agent::claude), Agent(Agent::codex));
}

TEST(AgentHooks, CommandQuotesTheToolPath) {
    EXPECT_EQ(AgentHooks::command(Agent::codex, "/usr/local/bin/tirvelctl"),
              "'/usr/local/bin/tirvelctl' notify --agent codex");
    EXPECT_EQ(AgentHooks::command(Agent::claude, "/tmp/it's/tirvelctl"),
              "'/tmp/it'\\''s/tirvelctl' notify --agent claude");
    // Each single quote in the path becomes four characters: close the quoting, an escaped quote,
    // open it again. For a path of two quotes that is the opening quote, the four characters
    // twice, and the closing quote.
    EXPECT_EQ(AgentHooks::command(Agent::cursor, "''"), "''\\'''\\''' notify --agent cursor");
}

TEST(AgentHooks, CommandSurvivesTheShell) {
    tirvel::testing::TemporaryFolder folder;
    // The name gathers what a shell would act on: blanks, a single quote, a variable, a command
    // substitution, double quotes and a backslash. If the quoting let one through, the path would
    // split, expand or lose characters and the script would not be found.
    const std::string odd = folder / "a b'c $HOME `echo x` \"q\" \\n";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    const std::string script = odd + "/tirvelctl";
    // printf repeats its format for each argument, so the output has one bracketed line for the
    // script path and one for each word. The brackets show where a word begins and ends, which
    // makes a wrongly split argument visible.
    tirvel::testing::writeFile(script, "#!/bin/sh\nprintf '[%s]\\n' \"$0\" \"$@\"\n");
    // The shell runs the script directly by its path, so it needs the execute permission as well
    // as the interpreter line.
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);

    tirvel::testing::ProcessOptions options;
    options.environment = tirvel::testing::environment(folder.path());
    auto result =
        tirvel::testing::run("/bin/sh", {"-c", AgentHooks::command(Agent::claude, script)}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "[" + script + "]\n[notify]\n[--agent]\n[claude]\n");
}

TEST(AgentHooks, SnippetIsAFreshFile) {
    const std::string claude = AgentHooks::snippet(Agent::claude, tool);
    EXPECT_EQ(claude, *AgentHooks::adding(std::nullopt, Agent::claude, tool));
    EXPECT_EQ(json(claude), json(R"({"hooks":)" + freshHooks(Agent::claude) + "}"));
    EXPECT_TRUE(
        claude.starts_with("{\n  \"hooks\": {\n    \"Notification\": [\n      {\n        \"hooks\": [\n"
                           "          {\n            \"type\": \"command\",\n"
                           "            \"command\": \"'" +
                           tool + "' notify --agent claude\"\n          }\n"))
        << claude;
    EXPECT_TRUE(claude.ends_with("\n}\n"));

    // Compared as full text, because the order of members and the line breaks matter here. In a
    // fresh Cursor file "version" comes before "hooks", whereas a file that already has members
    // gets it at the end.
    EXPECT_EQ(AgentHooks::snippet(Agent::cursor, tool),
              "{\n"
              "  \"version\": 1,\n"
              "  \"hooks\": {\n"
              "    \"stop\": [\n"
              "      {\n"
              "        \"type\": \"command\",\n"
              "        \"command\": \"'" +
                  tool +
                  "' notify --agent cursor\"\n"
                  "      }\n"
                  "    ],\n"
                  "    \"beforeSubmitPrompt\": [\n"
                  "      {\n"
                  "        \"type\": \"command\",\n"
                  "        \"command\": \"'" +
                  tool +
                  "' notify --agent cursor\"\n"
                  "      }\n"
                  "    ],\n"
                  "    \"postToolUse\": [\n"
                  "      {\n"
                  "        \"type\": \"command\",\n"
                  "        \"command\": \"'" +
                  tool +
                  "' notify --agent cursor\"\n"
                  "      }\n"
                  "    ],\n"
                  "    \"sessionEnd\": [\n"
                  "      {\n"
                  "        \"type\": \"command\",\n"
                  "        \"command\": \"'" +
                  tool +
                  "' notify --agent cursor\"\n"
                  "      }\n"
                  "    ]\n"
                  "  }\n"
                  "}\n");
    EXPECT_EQ(json(AgentHooks::snippet(Agent::codex, tool)),
              json(R"({"hooks":)" + freshHooks(Agent::codex) + "}"));

    // A path that needs escaping in JSON is escaped there and reads back as the same command.
    const std::string quoted = "/tmp/\"x\"\\y/tirvelctl";
    // Single quotes already protect the double quotes and the backslash from the shell, so only
    // the JSON layer has to escape them. freshHooks cannot build the expected value here, since
    // handler pastes the command without escaping.
    auto read = json(AgentHooks::snippet(Agent::codex, quoted));
    // Walks from "hooks" to the first group under "Stop", then to its first handler and that
    // handler's command. The string read back must be the shell command with the JSON escapes
    // undone.
    EXPECT_EQ(
        *(*(*read["hooks"])["Stop"]->elements())[0]["hooks"]->elements()->at(0)["command"]->stringValue(),
        AgentHooks::command(Agent::codex, quoted));
}

TEST(AgentHooks, EmptyAndMissingFiles) {
    for (Agent agent : AgentHooks::allCases) {
        const std::string snippet = AgentHooks::snippet(agent, tool);
        // An empty or blank file gets the entries and a final line break, like a missing one.
        EXPECT_EQ(added("", agent), snippet);
        EXPECT_EQ(added("\n \n", agent), snippet);
        // A no-break space and a line separator are not whitespace in JSON, so a parser alone
        // would reject this text. It must count as blank all the same.
        EXPECT_EQ(added("\u00a0\u2028\r\n", agent), snippet);
        EXPECT_EQ(stateOf(std::nullopt, agent), State::absent);
        EXPECT_EQ(stateOf("", agent), State::absent);
        EXPECT_EQ(stateOf(snippet, agent), State::added);

        // A missing file gives success without a value, so a caller can tell that there is nothing
        // to write. An empty or blank file gives its own text back.
        auto none = AgentHooks::removing(std::nullopt, agent);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none.value().has_value());
        EXPECT_EQ(removed("", agent), "");
        EXPECT_EQ(removed(" \n", agent), " \n");
    }
}

TEST(AgentHooks, CurrentEntriesLeaveTheTextAsItIs) {
    const std::string codex = cmd(tool, "codex");
    const std::string cursor = cmd(tool, "cursor");
    const std::string claudeHooks = freshHooks(Agent::claude);
    const std::vector<std::pair<Agent, std::string>> files = {
        {Agent::claude, R"({"model":"opus","hooks":)" + claudeHooks + R"(,"n":1.50E+2})"},
        {Agent::claude, "{\r\n\t\"hooks\" :  " + claudeHooks + " ,\r\n\"x\": \"\\u00e9\\/\"\r\n}"},
        {Agent::claude, "\n\n   {\"hooks\":" + claudeHooks + "}   \n\n"},
        {Agent::codex, "{\"hooks\":" + freshHooks(Agent::codex) + "}"},
        // handlers with extra members and groups with a matcher are the tool's entries all the same
        {Agent::codex, R"({"hooks":{"PermissionRequest":[{"matcher":"*","hooks":[{"command":")" + codex +
                           R"(","type":"command","timeout":30}]}],"Stop":[)" + group(codex) +
                           R"(],"UserPromptSubmit":[)" + group(codex) + R"(],"PostToolUse":[)" +
                           group(codex) + R"(],"SessionEnd":[)" + group(codex) + R"(]}})"},
        {Agent::cursor, "{\"hooks\":" + freshHooks(Agent::cursor) + ",\"version\":1}"},
        {Agent::cursor, "{\"version\":1,\"hooks\":{\"sessionEnd\":[" + handler(cursor) +
                            "],\"stop\":[{\"command\":\"other\"}," + handler(cursor) + "],\"postToolUse\":[" +
                            handler(cursor) + "],\"beforeSubmitPrompt\":[" + handler(cursor) + "]}}"},
    };
    for (const auto& [agent, text] : files) {
        EXPECT_EQ(added(text, agent), text);
        EXPECT_EQ(stateOf(text, agent), State::added) << text;
    }
}

TEST(AgentHooks, OldToolPathIsUpdatedInPlace) {
    const std::string old = cmd(oldTool, "claude");
    const std::string current = cmd(tool, "claude");
    // Two of the six events already hold the tool's entry with the old path. The one under "Stop"
    // sits between two foreign handlers in a group with a matcher and has a timeout, so replacing
    // the whole entry or moving it would show.
    const std::string file = R"({
  "model": "opus",
  "hooks": {
    "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "audit"}]}],
    "Stop": [
      {
        "matcher": "",
        "hooks": [
          {"type": "command", "command": "say done"},
          {"type": "command", "command": ")" +
                             old + R"(", "timeout": 5},
          {"type": "command", "command": "say again"}
        ]
      }
    ],
    "SessionEnd": [)" + group(old) +
                             R"(]
  },
  "permissions": {"allow": ["WebFetch"]},
  "ratio": 1.50
}
)";
    EXPECT_EQ(stateOf(file, Agent::claude), State::outdated);
    const std::string result = added(file, Agent::claude);
    // Only the command string changes under "Stop"; the matcher, the timeout and both neighbours
    // stay. The four events that were missing follow the existing ones in the order of events(),
    // so "Notification" comes after "SessionEnd" here although it is first in that list.
    const std::string expected =
        R"({"model":"opus","hooks":{
          "PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"audit"}]}],
          "Stop":[{"matcher":"","hooks":[{"type":"command","command":"say done"},
                  {"type":"command","command":")" +
        current + R"(","timeout":5},{"type":"command","command":"say again"}]}],
          "SessionEnd":[)" +
        group(current) + R"(],
          "Notification":[)" +
        group(current) + R"(],
          "PermissionRequest":[)" +
        group(current) + R"(],
          "UserPromptSubmit":[)" +
        group(current) + R"(],
          "PostToolUse":[)" +
        group(current) + R"(]},
        "permissions":{"allow":["WebFetch"]},"ratio":1.50})";
    EXPECT_EQ(json(result), json(expected));
    // The number keeps its spelling: a round trip through a floating-point value would turn 1.50
    // into 1.5.
    EXPECT_TRUE(result.ends_with("  \"ratio\": 1.50\n}\n")) << result;
    EXPECT_EQ(stateOf(result, Agent::claude), State::added);
    // Adding again must change nothing, or each run would rewrite the user's file.
    EXPECT_EQ(added(result, Agent::claude), result);
}

TEST(AgentHooks, DuplicateEntriesCollapseToTheFirst) {
    const std::string a = cmd(oldTool, "claude");
    const std::string b = cmd("/elsewhere/tirvelctl", "claude");
    const std::string current = cmd(tool, "claude");
    // Of the four groups, the first keeps its place and gets the current path. The second is left
    // without handlers and is dropped, and the third loses only the tool's handler. The fourth was
    // empty from the start and stays, so a group goes only when taking out an entry has emptied
    // it.
    const std::string file = R"({"hooks":{"Stop":[)" + group(a) + "," + group(b) +
                             R"(,{"hooks":[{"command":"keep"},)" + handler(a) + R"(]},{"hooks":[]}]}})";
    const OrderedJSON document = json(added(file, Agent::claude));
    EXPECT_EQ(*(*document["hooks"])["Stop"],
              json("[" + group(current) + R"(,{"hooks":[{"command":"keep"}]},{"hooks":[]}])"));

    // Two handlers of the tool in one group: the first is updated, the second dropped.
    const std::string twice = R"({"hooks":{"Stop":[{"hooks":[)" + handler(b) + "," + handler(a) + "]}]}}";
    EXPECT_EQ(*(*json(added(twice, Agent::claude))["hooks"])["Stop"], json("[" + group(current) + "]"));
    EXPECT_EQ(stateOf(twice, Agent::claude), State::outdated);

    // The second handler already has the current path, yet the first one is kept and updated.
    // Position decides which duplicate stays, not which one is up to date.
    const std::string cursorTwice = R"({"version":1,"hooks":{"stop":[{"command":"x"},)" +
                                    handler(cmd(oldTool, "cursor")) + "," + handler(cmd(tool, "cursor")) +
                                    "]}}";
    EXPECT_EQ(*(*json(added(cursorTwice, Agent::cursor))["hooks"])["stop"],
              json(R"([{"command":"x"},)" + handler(cmd(tool, "cursor")) + "]"));
}

TEST(AgentHooks, EntriesUnderOtherEventsAreTakenOut) {
    const std::string old = cmd(oldTool, "claude");
    // None of these three events is in Claude's list. "PreToolUse" holds only the tool's group,
    // while the other two also hold foreign handlers.
    const std::string file =
        R"({"hooks":{"PreToolUse":[)" + group(old) + R"(],"SubagentStop":[)" + group(old) +
        R"(,{"hooks":[{"command":"mine"}]}],"Custom":[{"hooks":[{"command":"x"},)" + handler(old) + "]}]}}";
    // The parsed document is a temporary that ends with this statement, so the hooks object has to
    // be copied out by plain auto. A reference would dangle.
    auto hooks = *json(added(file, Agent::claude))["hooks"];
    // An event whose list becomes empty loses its key too, and looking up a missing key gives a
    // null pointer.
    EXPECT_EQ(hooks["PreToolUse"], nullptr);
    EXPECT_EQ(*hooks["SubagentStop"], json(R"([{"hooks":[{"command":"mine"}]}])"));
    EXPECT_EQ(*hooks["Custom"], json(R"([{"hooks":[{"command":"x"}]}])"));
    // With "PreToolUse" gone, the two remaining events move up to places 0 and 1, ahead of the
    // events that adding appends.
    EXPECT_EQ((*hooks.members())[0].key, "SubagentStop");
    EXPECT_EQ((*hooks.members())[1].key, "Custom");
    EXPECT_EQ(stateOf(file, Agent::claude), State::outdated);

    // A file holding everything in place and one extra entry elsewhere is not set up exactly.
    const std::string extra =
        R"({"hooks":)" +
        freshHooks(Agent::claude).insert(1, R"("PreToolUse":[)" + group(cmd(tool, "claude")) + "],");
    EXPECT_EQ(stateOf(extra + "}", Agent::claude), State::outdated);
}

TEST(AgentHooks, MalformedEventsOfTheAgentFailAndOthersAreLeftAlone) {
    // Covers each level that is checked: the root, "hooks", the event's list, its elements and a
    // group's own "hooks". A null "hooks" is an error and not the same as a missing one, and a
    // group without "hooks" is refused as well.
    const char* own[] = {
        R"({"hooks":{"Stop":{}}})",
        R"({"hooks":{"Stop":[1]}})",
        R"({"hooks":{"Stop":[{"hooks":{}}]}})",
        R"({"hooks":{"Stop":[{"matcher":"x"}]}})",
        R"({"hooks":{"Stop":"x"}})",
        R"({"hooks":[]})",
        R"({"hooks":null})",
        R"([])",
        R"("text")",
    };
    for (const char* text : own) {
        EXPECT_EQ(AgentHooks::adding(text, Agent::claude, tool).error(), Problem::shape()) << text;
        EXPECT_EQ(AgentHooks::state(text, Agent::claude, tool).error(), Problem::shape()) << text;
    }
    EXPECT_EQ(AgentHooks::adding(R"({"version":1,"hooks":{"stop":[1]}})", Agent::cursor, tool).error(),
              Problem::shape());
    EXPECT_EQ(AgentHooks::adding(R"({"version":1,"hooks":{"stop":{}}})", Agent::cursor, tool).error(),
              Problem::shape());

    // Foreign events of any form stay untouched; adding still succeeds.
    const std::string foreign =
        R"({"hooks":{"PreToolUse":{"odd":true},"Other":[1,"x"],"Third":[{"hooks":"no"}]}})";
    auto hooks = *json(added(foreign, Agent::claude))["hooks"];
    EXPECT_EQ(*hooks["PreToolUse"], json(R"({"odd":true})"));
    EXPECT_EQ(*hooks["Other"], json(R"([1,"x"])"));
    EXPECT_EQ(*hooks["Third"], json(R"([{"hooks":"no"}])"));
    // Cursor takes non-object elements of other events as they are too.
    auto cursorHooks = *json(
        added(R"({"hooks":{"other":[1,)" + handler(cmd(oldTool, "cursor")) + "]}}", Agent::cursor))["hooks"];
    EXPECT_EQ(*cursorHooks["other"], json("[1]"));

    // Removing never fails on event lists; only the root and "hooks" are checked.
    const std::string broken =
        R"({"hooks":{"Stop":{},"Other":[1],"Notification":[)" + group(cmd(tool, "claude")) + "]}}";
    // The "Notification" list held only the tool's group, so its key goes, while the malformed
    // "Stop" stays as it was. The same "Stop" would make adding fail.
    EXPECT_EQ(json(removed(broken, Agent::claude)), json(R"({"hooks":{"Stop":{},"Other":[1]}})"));
    EXPECT_EQ(AgentHooks::removing(R"({"hooks":[]})", Agent::claude).error(), Problem::shape());
    EXPECT_EQ(AgentHooks::removing("[]", Agent::claude).error(), Problem::shape());
}

TEST(AgentHooks, HandlersBesideElementsThatAreNotGroupsAreStillTheTools) {
    // A stray element must not shield the tool's group next to it: removing reported success while
    // the agent went on running the tool, and the file counted as added with the stray handler in it.
    const std::string stray = R"({"hooks":{"Custom":[)" + group(cmd(oldTool, "claude")) + R"(,7,{"x":1}]}})";
    // Only the tool's group leaves the list. The number and the object without "hooks" stay in
    // their order, and because they remain, the "Custom" key does too.
    EXPECT_EQ(json(removed(stray, Agent::claude)), json(R"({"hooks":{"Custom":[7,{"x":1}]}})"));
    EXPECT_EQ(stateOf(removed(stray, Agent::claude), Agent::claude), State::absent);

    const std::string once = added(stray, Agent::claude);
    EXPECT_EQ(json(once)["hooks"]->members()->front().value, json(R"([7,{"x":1}])"));
    EXPECT_EQ(stateOf(once, Agent::claude), State::added);
    // Every Codex event is in place here, so the extra entry beside the string "x" is the sole
    // reason for outdated. If the stray string hid that entry, the state would come out as added.
    const std::string installed =
        R"({"hooks":)" +
        freshHooks(Agent::codex).insert(1, R"("Custom":[)" + group(cmd(tool, "codex")) + R"(,"x"],)") + "}";
    EXPECT_EQ(stateOf(installed, Agent::codex), State::outdated);
}

TEST(AgentHooks, SyntaxErrorsCarryTheLine) {
    const std::string text = "{\n  \"hooks\": {\n    \"Stop\": [,]\n  }\n}\n";
    for (Agent agent : AgentHooks::allCases) {
        EXPECT_EQ(AgentHooks::adding(text, agent, tool).error(), Problem::syntax(3));
        EXPECT_EQ(AgentHooks::removing(text, agent).error(), Problem::syntax(3));
        EXPECT_EQ(AgentHooks::state(text, agent, tool).error(), Problem::syntax(3));
    }
    EXPECT_EQ(AgentHooks::state("{\n\n\"a\": tru}", Agent::codex, tool).error(), Problem::syntax(3));
}

TEST(AgentHooks, OtherAgentsEntriesAreLeftAlone) {
    const std::string codexEntry = cmd(tool, "codex");
    const std::string claudeEntry = cmd(tool, "claude");
    // The same event name in one file, an entry of each agent (a shared settings file).
    const std::string both = R"({"hooks":{"Stop":[)" + group(codexEntry) + "," + group(claudeEntry) + "]}}";

    EXPECT_EQ(stateOf(R"({"hooks":{"Stop":[)" + group(codexEntry) + "]}}", Agent::claude), State::absent);
    // "Stop" already has Claude's current entry and stays equal, Codex's entry included. The agent
    // name at the end of a command decides whose entry it is, so two agents can share one event.
    auto claudeAdded = *json(added(both, Agent::claude))["hooks"];
    EXPECT_EQ(*claudeAdded["Stop"], json("[" + group(codexEntry) + "," + group(claudeEntry) + "]"));

    EXPECT_EQ(json(removed(both, Agent::claude)), json(R"({"hooks":{"Stop":[)" + group(codexEntry) + "]}}"));
    EXPECT_EQ(json(removed(both, Agent::codex)), json(R"({"hooks":{"Stop":[)" + group(claudeEntry) + "]}}"));

    // Commands that only look similar are not the tool's.
    const char* strangers[] = {
        "'/x/tirvelctl' notify --agent claudeX", "'/x/tool' notify --agent claude",
        "'/x/Tirvelctl' notify --agent claude",  "'/x/tirvelctl' notify --agent  claude",
        "'/x/tirvelctl' notify --agent claude ",
    };
    // Each stranger differs in one detail: a longer agent name, another program name, a capital
    // letter, a doubled space, a trailing space. Removing must hand the file back character for
    // character in each case.
    for (const char* stranger : strangers) {
        const std::string file = R"({"hooks":{"Stop":[)" + group(stranger) + "]}}";
        EXPECT_EQ(stateOf(file, Agent::claude), State::absent) << stranger;
        EXPECT_EQ(removed(file, Agent::claude), file) << stranger;
    }
    // The path in the command is not compared, and the type member is not looked at.
    const std::string anywhere =
        R"({"hooks":{"Stop":[{"hooks":[{"command":"tirvelctl notify --agent claude"}]}]}})";
    // The command has neither quotes nor a directory and the handler has no "type", yet it is
    // still the tool's. Taking it out empties the group, then the list, and then drops the "Stop"
    // key.
    EXPECT_EQ(json(removed(anywhere, Agent::claude)), json(R"({"hooks":{}})"));
    // The last "command" member decides.
    const std::string last =
        R"({"hooks":{"Stop":[{"hooks":[{"command":")" + claudeEntry + R"(","command":"other"}]}]}})";
    EXPECT_EQ(stateOf(last, Agent::claude), State::absent);
}

TEST(AgentHooks, RemovingTakesOutOnlyTheToolsEntries) {
    const std::string entry = cmd(oldTool, "claude");
    // The file indents by four spaces but keeps its arrays on one line, and it has no final line
    // break. That shows which parts of the layout survive when the document is written again.
    const std::string file = "{\n    \"a\": 1,\n    \"hooks\": {\n        \"Stop\": [" + group(entry) +
                             R"(, {"hooks": [{"command": "keep"}, )" + handler(entry) +
                             "]}],\n        \"Notification\": [" + group(entry) + "]\n    }\n}";
    const std::string result = removed(file, Agent::claude);
    // The indent of four spaces and the missing final break are kept, while the inline arrays are
    // spread over lines. "Notification" disappears with its last entry, and "Stop" keeps the group
    // that still has a foreign handler.
    EXPECT_EQ(result,
              "{\n"
              "    \"a\": 1,\n"
              "    \"hooks\": {\n"
              "        \"Stop\": [\n"
              "            {\n"
              "                \"hooks\": [\n"
              "                    {\n"
              "                        \"command\": \"keep\"\n"
              "                    }\n"
              "                ]\n"
              "            }\n"
              "        ]\n"
              "    }\n"
              "}");
    EXPECT_EQ(stateOf(result, Agent::claude), State::absent);

    // When the tool's entries were all there was, "hooks" stays as an empty object.
    for (Agent agent : AgentHooks::allCases) {
        // Removing does not restore an empty file: the "version" that adding wrote for Cursor
        // stays, and so does the empty "hooks".
        const std::string emptied = removed(AgentHooks::snippet(agent, tool), agent);
        EXPECT_EQ(emptied, agent == Agent::cursor ? "{\n  \"version\": 1,\n  \"hooks\": {}\n}\n"
                                                  : "{\n  \"hooks\": {}\n}\n");
        EXPECT_EQ(removed(emptied, agent), emptied);
    }
    // The line break after the colon would not survive a rewrite, so an equal result shows that
    // the text was passed through.
    const std::string noHooks = "{\"a\":\n [1]}";
    EXPECT_EQ(removed(noHooks, Agent::codex), noHooks);
}

TEST(AgentHooks, CursorVersionRules) {
    const std::string hooks = freshHooks(Agent::cursor);
    // The version must be written as the integer 1. The spellings 1.0 and 1e0 are refused although
    // they have the same value, and with two "version" members the last one counts, so 1 followed
    // by 2 fails.
    const char* rejected[] = {
        R"({"version":2})",    R"({"version":1.0})",           R"({"version":"1"})",
        R"({"version":null})", R"({"version":1,"version":2})", R"({"version":1e0})",
    };
    for (const char* text : rejected) {
        EXPECT_EQ(AgentHooks::adding(text, Agent::cursor, tool).error(), Problem::shape()) << text;
        EXPECT_EQ(AgentHooks::state(text, Agent::cursor, tool).error(), Problem::shape()) << text;
    }
    // The last member counts, and an earlier one is left as it is.
    EXPECT_EQ(json(added(R"({"version":2,"version":1})", Agent::cursor)),
              json(R"({"version":2,"version":1,"hooks":)" + hooks + "}"));
    // A missing version goes after the existing members.
    EXPECT_EQ(json(added(R"({"hooks":{},"x":true})", Agent::cursor)),
              json(R"({"hooks":)" + hooks + R"(,"x":true,"version":1})"));
    // Other agents do not care about a version.
    EXPECT_EQ(json(added(R"({"version":7})", Agent::codex)),
              json(R"({"version":7,"hooks":)" + freshHooks(Agent::codex) + "}"));
    // Removing leaves the version alone, whatever it is.
    EXPECT_EQ(json(removed(R"({"version":3,"hooks":)" + hooks + "}", Agent::cursor)),
              json(R"({"version":3,"hooks":{}})"));
}

TEST(AgentHooks, LayoutFollowsTheFile) {
    // Tabs stay tabs; no final line break stays without one.
    const std::string tabs = "{\n\t\"a\": [\n\t\t1\n\t]\n}";
    // The indent unit comes from the file, here one tab, so "hooks" gets one tab and the events
    // inside it get two.
    const std::string tabbed = added(tabs, Agent::codex);
    EXPECT_TRUE(
        tabbed.starts_with("{\n\t\"a\": [\n\t\t1\n\t],\n\t\"hooks\": {\n\t\t\"PermissionRequest\": [\n"))
        << tabbed;
    EXPECT_TRUE(tabbed.ends_with("\n\t}\n}")) << tabbed;

    const std::string withBreak = added("{\n    \"a\": 1\n}\n", Agent::codex);
    EXPECT_TRUE(withBreak.starts_with("{\n    \"a\": 1,\n    \"hooks\": {\n")) << withBreak;
    EXPECT_TRUE(withBreak.ends_with("\n    }\n}\n")) << withBreak;

    // CR LF files are rewritten with line feeds, two spaces and no final line break.
    const std::string crlf = added("{\r\n    \"a\": 1\r\n}\r\n", Agent::codex);
    EXPECT_EQ(crlf.find('\r'), std::string::npos);
    EXPECT_TRUE(crlf.starts_with("{\n  \"a\": 1,\n  \"hooks\": {\n")) << crlf;
    EXPECT_TRUE(crlf.ends_with("\n  }\n}")) << crlf;

    // Minified files are written with two spaces, keeping their final line break.
    EXPECT_TRUE(added("{\"a\":1}\n", Agent::codex).starts_with("{\n  \"a\": 1,\n"));
    EXPECT_TRUE(added("{\"a\":1}\n", Agent::codex).ends_with("}\n"));
    EXPECT_TRUE(added("{\"a\":1}", Agent::codex).ends_with("}"));
}

}  // namespace

namespace {

TEST(AgentHooksHandlers, PlacesProgramsAndCodexKeys) {
    using tirvel::AgentHooks::Agent;
    const std::string quotedTool = "/opt/it's here/tirvelctl";
    // The first of the tool's entries is the second handler of the second "PostToolUse" group,
    // behind two foreign handlers, so that both indexes differ from zero. The command goes through
    // OrderedJSON::string because quoting the path's apostrophe adds a backslash.
    const std::string text =
        R"({"hooks":{"PostToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"x"}]},
        {"hooks":[{"type":"command","command":"y"},{"type":"command","command":)" +
        tirvel::OrderedJSON::string(tirvel::AgentHooks::command(Agent::codex, quotedTool)).text("") +
        R"(}]}],"Stop":[{"hooks":[{"type":"command","command":"/usr/bin/tirvelctl notify --agent codex"}]}]}})";
    // Only the tool's handlers are returned, so "x" and "y" are left out but still count towards
    // the positions. The result follows the document: "PostToolUse" comes first here, although
    // events() lists "Stop" before it.
    const auto found = tirvel::AgentHooks::handlers(text, Agent::codex);
    ASSERT_EQ(found.size(), 2u);
    // The key joins the event name in snake case, the group index and the handler index, both
    // counted from 0. The second handler of the second group is therefore 1:1.
    EXPECT_EQ(found[0].codexKey(), "post_tool_use:1:1");
    EXPECT_EQ(found[0].program(), quotedTool);
    EXPECT_EQ(found[1].codexKey(), "stop:0:0");
    EXPECT_EQ(found[1].program(), "/usr/bin/tirvelctl");
    // A root of the wrong form gives an empty list here, where adding, removing and state report
    // an error.
    EXPECT_TRUE(tirvel::AgentHooks::handlers(std::string_view("[]"), Agent::codex).empty());

    // program() reads the first word of a command as a shell would, skipping leading blanks and
    // undoing single quotes, double quotes and backslashes. A word that depends on expansion, or
    // whose quote is not closed, gives an empty string, so callers have to treat empty as unknown.
    struct Case {
        std::string command;
        std::string program;
    } cases[] = {
        {"'/a b/tirvelctl' notify --agent claude", "/a b/tirvelctl"},
        {"\"/a \\\"b\\\"/tirvelctl\" notify", "/a \"b\"/tirvelctl"},
        {"/a\\ b/tirvelctl notify", "/a b/tirvelctl"},
        {"  /x/tirvelctl", "/x/tirvelctl"},
        // Words the shell expands are not a path to check.
        {"$HOME/bin/tirvelctl notify", ""},
        {"\"$HOME\"/tirvelctl notify", ""},
        {"~/bin/tirvelctl notify", ""},
        {"'/unterminated notify", ""},
    };
    for (const Case& test : cases) {
        // The extra parentheses are needed because the macro would otherwise take the commas
        // inside the braces as separators between its own arguments.
        EXPECT_EQ((tirvel::AgentHooks::Handler{"Stop", 0, 0, test.command}.program()), test.program)
            << test.command;
    }
}

}  // namespace
