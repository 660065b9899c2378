#include "Support/Support.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tirvel::OrderedJSON;
using tirvel::AgentHooks::Agent;
using tirvel::testing::ProcessResult;
using tirvel::testing::readFile;
using tirvel::testing::TemporaryFolder;
using tirvel::testing::writeFile;

const std::string tool = "/Applications/Tirvel.app/Contents/MacOS/tirvelctl";
const std::string oldTool = "/Applications/Old Tirvel.app/Contents/MacOS/tirvelctl";

std::string cmd(const std::string& path, std::string_view agent) {
    return "'" + path + "' notify --agent " + std::string(agent);
}

std::string group(const std::string& command) {
    return R"({"hooks":[{"type":"command","command":")" + command + R"("}]})";
}

OrderedJSON json(std::string_view text) {
    auto value = OrderedJSON::parse(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? value.value() : OrderedJSON();
}

struct Stamp {
    bool present = false;
    timespec modified{};
};

Stamp stampOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return {};
    }
    return {true, status.st_mtim};
}

void ageFile(const std::string& path) {
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Real-looking settings: other members, a secret, foreign hooks, their own layout.
const std::string claudeSettings = R"json({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "model": "opus",
  "env": {
    "ANTHROPIC_API_KEY": "sk-ant-secret",
    "MAX_THINKING_TOKENS": "31999"
  },
  "permissions": {
    "allow": [
      "Bash(npm run lint)",
      "Read(~/.zshrc)"
    ],
    "deny": []
  },
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {
            "type": "command",
            "command": "~/.claude/hooks/audit.sh",
            "timeout": 30
          }
        ]
      }
    ]
  },
  "cleanupPeriodDays": 30,
  "statusLine": {
    "type": "command",
    "command": "printf '\u00e9\/'"
  }
}
)json";

const std::string cursorSettings =
    "{\n    \"version\": 1,\n    \"hooks\": {\n        \"afterFileEdit\": [\n            {\n"
    "                \"command\": \"./hooks/format.sh\"\n            }\n        ]\n    }\n}";

class HooksCommandTest : public ::testing::Test {
protected:
    TemporaryFolder home;
    std::string claudeFile = home / ".claude/settings.json";
    std::string codexFile = home / ".codex/hooks.json";
    std::string cursorFile = home / ".cursor/hooks.json";

    void install(Agent agent) { ASSERT_EQ(::mkdir((home / std::string(agent.folder())).c_str(), 0755), 0); }
    void installAll() {
        for (Agent agent : tirvel::AgentHooks::allCases) {
            install(agent);
        }
    }

    ProcessResult hooks(std::vector<std::string> arguments, const std::string& program = TIRVEL_HOOKS_PATH) {
        tirvel::testing::ProcessOptions options;
        options.environment = tirvel::testing::environment(home.path());
        return tirvel::testing::run(program, arguments, options);
    }

    // With the home folder and tool given, as a dotfiles script would run it.
    ProcessResult hooksIn(std::vector<std::string> arguments, const std::string& path = tool) {
        arguments.insert(arguments.end(), {"--home", home.path()});
        if (arguments.front() != "remove") {
            arguments.insert(arguments.end(), {"--tool", path});
        }
        return hooks(arguments);
    }

    std::string usage() {
        static const std::string text = [this] { return hooks({"--help"}).out; }();
        return text;
    }
};

void expectRun(const ProcessResult& result, int status, const std::string& out, const std::string& err) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
}

TEST_F(HooksCommandTest, HelpAndVersion) {
    const ProcessResult help = hooks({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(
        help.out.starts_with("usage: tirvel-hooks status <agent>... [--home <folder>] [--tool <path>]\n"
                             "       tirvel-hooks add <agent>... [--home <folder>] [--tool <path>] "
                             "[--dry-run]\n"
                             "       tirvel-hooks remove <agent>... [--home <folder>] [--dry-run]\n"
                             "       tirvel-hooks snippet <agent> [--tool <path>]\n"))
        << help.out;
    expectRun(hooks({"-h"}), 0, help.out, "");
    expectRun(hooks({"add", "claude", "--help"}), 0, help.out, "");

    // The same version text as tirvelctl's.
    const ProcessResult reference = tirvel::testing::run(TIRVELCTL_PATH, {"version"});
    ASSERT_EQ(reference.status, 0);
    ASSERT_FALSE(reference.out.empty());
    expectRun(hooks({"version"}), 0, reference.out, "");
}

TEST_F(HooksCommandTest, UsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "missing command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--home", "/x", "status", "claude"}, "unknown command '--home'"},
        {{"status"}, "status needs at least one agent: claude, codex, cursor or all"},
        {{"add", "--home", "/x"}, "add needs at least one agent: claude, codex, cursor or all"},
        {{"add", "gemini"}, "unknown agent 'gemini' (expected claude, codex, cursor or all)"},
        {{"add", "Claude"}, "unknown agent 'Claude' (expected claude, codex, cursor or all)"},
        {{"add", "claude", "--verbose"}, "unknown option '--verbose'"},
        {{"add", "claude", "-n"}, "unknown option '-n'"},
        {{"remove", "claude", "--tool", "/x/tirvelctl"}, "--tool does not apply to remove"},
        {{"status", "claude", "--dry-run"}, "--dry-run does not apply to status"},
        {{"snippet", "claude", "--home", "/x"}, "--home does not apply to snippet"},
        {{"add", "claude", "--home"}, "--home needs a value"},
        {{"add", "claude", "--home="}, "--home needs a value"},
        {{"add", "claude", "--tool", ""}, "--tool needs a value"},
        {{"add", "claude", "--tool", "bin/tirvelctl"}, "--tool needs an absolute path"},
        {{"add", "claude", "--tool", "/tmp/\xFF/tirvelctl"}, "--tool is not a UTF-8 path"},
        {{"add", "claude", "--home", "/a", "--home=/b"}, "--home given twice"},
        {{"add", "claude", "--dry-run", "--dry-run"}, "--dry-run given twice"},
        {{"add", "claude", "--dry-run=yes"}, "--dry-run takes no value"},
        {{"snippet"}, "snippet takes exactly one agent: claude, codex or cursor"},
        {{"snippet", "all"}, "snippet takes exactly one agent: claude, codex or cursor"},
        {{"snippet", "claude", "codex"}, "snippet takes exactly one agent: claude, codex or cursor"},
        {{"version", "claude"}, "version takes no arguments"},
    };
    for (const Case& test : cases) {
        expectRun(hooks(test.arguments), 2, "", "tirvel-hooks: " + test.message + "\n" + usage());
    }
    // Nothing was created on the way.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST_F(HooksCommandTest, AddAllThenStatusThenRemove) {
    installAll();
    writeFile(claudeFile, claudeSettings);
    ASSERT_EQ(::chmod(claudeFile.c_str(), 0600), 0);
    writeFile(cursorFile, cursorSettings);

    expectRun(hooksIn({"status", "all"}), 0,
              "claude absent ~/.claude/settings.json\n"
              "codex absent ~/.codex/hooks.json\n"
              "cursor absent ~/.cursor/hooks.json\n",
              "");
    expectRun(hooksIn({"add", "all"}), 0,
              "claude changed ~/.claude/settings.json (backup: ~/.claude/settings.json.tirvel-backup)\n"
              "codex changed ~/.codex/hooks.json (new file)\n"
              "cursor changed ~/.cursor/hooks.json (backup: ~/.cursor/hooks.json.tirvel-backup)\n",
              "");

    // Claude: everything but "hooks" as it was, the foreign hook in place, one entry per event.
    const std::string claude = cmd(tool, "claude");
    const std::string foreign = R"("PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {
            "type": "command",
            "command": "~/.claude/hooks/audit.sh",
            "timeout": 30
          }
        ]
      }
    ])";
    EXPECT_EQ(
        json(readFile(claudeFile)),
        json(R"json({"$schema":"https://json.schemastore.org/claude-code-settings.json","model":"opus",
                "env":{"ANTHROPIC_API_KEY":"sk-ant-secret","MAX_THINKING_TOKENS":"31999"},
                "permissions":{"allow":["Bash(npm run lint)","Read(~/.zshrc)"],"deny":[]},
                "hooks":{)json" +
             foreign + ",\"Notification\":[" + group(claude) + "],\"PermissionRequest\":[" + group(claude) +
             "],\"Stop\":[" + group(claude) + "],\"UserPromptSubmit\":[" + group(claude) +
             "],\"PostToolUse\":[" + group(claude) + "],\"SessionEnd\":[" + group(claude) +
             R"(]},"cleanupPeriodDays":30,"statusLine":{"type":"command","command":"printf '\u00e9/'"}})"));
    // The text around the hooks is byte for byte the user's (the statusLine escapes aside, which are
    // written in their plain form).
    const std::string written = readFile(claudeFile);
    EXPECT_TRUE(written.starts_with(claudeSettings.substr(0, claudeSettings.find("\"hooks\"")))) << written;
    EXPECT_TRUE(
        written.ends_with("  \"cleanupPeriodDays\": 30,\n  \"statusLine\": {\n    \"type\": \"command\",\n"
                          "    \"command\": \"printf '\u00e9/'\"\n  }\n}\n"))
        << written;
    EXPECT_EQ(readFile(claudeFile + ".tirvel-backup"), claudeSettings);
    EXPECT_EQ(modeOf(claudeFile), 0600u);
    EXPECT_EQ(modeOf(claudeFile + ".tirvel-backup"), 0600u);

    EXPECT_EQ(readFile(codexFile), tirvel::AgentHooks::snippet(Agent::codex, tool));
    const std::string cursor = cmd(tool, "cursor");
    const std::string cursorEntry = R"({"type":"command","command":")" + cursor + R"("})";
    EXPECT_EQ(json(readFile(cursorFile)),
              json(R"({"version":1,"hooks":{"afterFileEdit":[{"command":"./hooks/format.sh"}],"stop":[)" +
                   cursorEntry + "],\"beforeSubmitPrompt\":[" + cursorEntry + "],\"postToolUse\":[" +
                   cursorEntry + "],\"sessionEnd\":[" + cursorEntry + "]}}"));
    EXPECT_TRUE(readFile(cursorFile).starts_with("{\n    \"version\": 1,\n    \"hooks\": {\n"));
    EXPECT_TRUE(readFile(cursorFile).ends_with("\n    }\n}"));

    expectRun(hooksIn({"status", "all"}), 0,
              "claude added ~/.claude/settings.json\n"
              "codex added ~/.codex/hooks.json\n"
              "cursor added ~/.cursor/hooks.json\n",
              "");
    expectRun(hooksIn({"status", "codex"}, oldTool), 0, "codex outdated ~/.codex/hooks.json\n", "");

    // A second run finds nothing to do and touches nothing.
    for (const std::string& file : {claudeFile, codexFile, cursorFile}) {
        ageFile(file);
    }
    const std::string backup = readFile(claudeFile + ".tirvel-backup");
    expectRun(hooksIn({"add", "all"}), 0,
              "claude unchanged ~/.claude/settings.json\n"
              "codex unchanged ~/.codex/hooks.json\n"
              "cursor unchanged ~/.cursor/hooks.json\n",
              "");
    for (const std::string& file : {claudeFile, codexFile, cursorFile}) {
        EXPECT_EQ(stampOf(file).modified.tv_sec, 1000000000) << file;
    }
    EXPECT_FALSE(fs::exists(codexFile + ".tirvel-backup"));
    EXPECT_EQ(readFile(claudeFile + ".tirvel-backup"), backup);

    expectRun(hooksIn({"remove", "all"}), 0,
              "claude changed ~/.claude/settings.json (backup: ~/.claude/settings.json.tirvel-backup)\n"
              "codex changed ~/.codex/hooks.json (backup: ~/.codex/hooks.json.tirvel-backup)\n"
              "cursor changed ~/.cursor/hooks.json (backup: ~/.cursor/hooks.json.tirvel-backup)\n",
              "");
    EXPECT_EQ(json(readFile(claudeFile)), json(claudeSettings));
    EXPECT_EQ(readFile(codexFile), "{\n  \"hooks\": {}\n}\n");
    EXPECT_EQ(readFile(cursorFile), cursorSettings);
    expectRun(hooksIn({"status", "all"}), 0,
              "claude absent ~/.claude/settings.json\n"
              "codex absent ~/.codex/hooks.json\n"
              "cursor absent ~/.cursor/hooks.json\n",
              "");
    expectRun(hooksIn({"remove", "all"}), 0,
              "claude unchanged ~/.claude/settings.json\n"
              "codex unchanged ~/.codex/hooks.json\n"
              "cursor unchanged ~/.cursor/hooks.json\n",
              "");
}

TEST_F(HooksCommandTest, AgentsAreTakenInTheOrderGivenAndOnce) {
    installAll();
    expectRun(hooksIn({"status", "cursor", "claude", "cursor"}), 0,
              "cursor absent ~/.cursor/hooks.json\nclaude absent ~/.claude/settings.json\n", "");
    expectRun(hooksIn({"status", "codex", "all"}), 0,
              "codex absent ~/.codex/hooks.json\nclaude absent ~/.claude/settings.json\n"
              "cursor absent ~/.cursor/hooks.json\n",
              "");
}

TEST_F(HooksCommandTest, DryRunShowsTheDiffAndWritesNothing) {
    installAll();
    const std::string old = tirvel::AgentHooks::snippet(Agent::codex, oldTool);
    writeFile(codexFile, old);
    ageFile(codexFile);

    // Each event's command changes; the changes lie ten lines apart, so each gets its own hunk.
    std::string diff = "--- ~/.codex/hooks.json\n+++ ~/.codex/hooks.json\n";
    for (int event = 0; event < 5; ++event) {
        const int start = 5 + 10 * event;
        diff += "@@ -" + std::to_string(start) + ",7 +" + std::to_string(start) + ",7 @@\n";
        diff += "         \"hooks\": [\n           {\n             \"type\": \"command\",\n";
        diff += "-            \"command\": \"" + cmd(oldTool, "codex") + "\"\n";
        diff += "+            \"command\": \"" + cmd(tool, "codex") + "\"\n";
        diff += "           }\n         ]\n       }\n";
    }
    expectRun(hooksIn({"add", "codex", "--dry-run"}), 0, diff, "");
    EXPECT_EQ(readFile(codexFile), old);
    EXPECT_EQ(stampOf(codexFile).modified.tv_sec, 1000000000);
    EXPECT_FALSE(fs::exists(codexFile + ".tirvel-backup"));

    // A missing file is shown against /dev/null; an unchanged one shows nothing at all.
    const ProcessResult created = hooksIn({"add", "claude", "codex", "--dry-run"}, oldTool);
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(created.err, "");
    const std::string snippet = tirvel::AgentHooks::snippet(Agent::claude, oldTool);
    std::string added = "--- /dev/null\n+++ ~/.claude/settings.json\n@@ -0,0 +1,64 @@\n";
    for (std::size_t start = 0; start < snippet.size();) {
        const std::size_t stop = snippet.find('\n', start);
        added += "+" + snippet.substr(start, stop - start) + "\n";
        start = stop + 1;
    }
    EXPECT_EQ(created.out, added);
    EXPECT_FALSE(fs::exists(claudeFile));

    // A last line that loses or gains its line break is marked.
    writeFile(cursorFile, "{\"version\": 1, \"hooks\": {\"stop\": [{\"type\": \"command\", \"command\": \"" +
                              cmd(tool, "cursor") + "\"}]}}");
    const ProcessResult removal = hooksIn({"remove", "cursor", "--dry-run"});
    EXPECT_EQ(removal.status, 0);
    EXPECT_EQ(removal.err, "");
    EXPECT_EQ(removal.out,
              "--- ~/.cursor/hooks.json\n+++ ~/.cursor/hooks.json\n@@ -1 +1,4 @@\n"
              "-{\"version\": 1, \"hooks\": {\"stop\": [{\"type\": \"command\", \"command\": \"" +
                  cmd(tool, "cursor") +
                  "\"}]}}\n\\ No newline at end of file\n"
                  "+{\n+  \"version\": 1,\n+  \"hooks\": {}\n+}\n\\ No newline at end of file\n");
}

TEST_F(HooksCommandTest, FailuresAreReportedPerAgentAndChangeNothing) {
    installAll();
    const std::string brokenClaude = "{\n  \"model\": \"opus\",\n}\n";
    writeFile(claudeFile, brokenClaude);
    const std::string wrongCodex = "{\"hooks\": []}";
    writeFile(codexFile, wrongCodex);
    writeFile(cursorFile, "{\"x\": \"caf\xE9\"}");

    const std::string errors =
        "tirvel-hooks: claude: ~/.claude/settings.json is not valid JSON (line 3)\n"
        "tirvel-hooks: codex: ~/.codex/hooks.json does not have the shape of Codex's settings\n"
        "tirvel-hooks: cursor: ~/.cursor/hooks.json is not valid JSON (line 1)\n";
    for (const char* command : {"status", "add", "remove"}) {
        expectRun(hooksIn({command, "all"}), 1, "", errors);
    }
    expectRun(hooksIn({"add", "all", "--dry-run"}), 1, "", errors);
    EXPECT_EQ(readFile(claudeFile), brokenClaude);
    EXPECT_EQ(readFile(codexFile), wrongCodex);
    EXPECT_EQ(readFile(cursorFile), "{\"x\": \"caf\xE9\"}");
    for (const std::string& file : {claudeFile, codexFile, cursorFile}) {
        EXPECT_FALSE(fs::exists(file + ".tirvel-backup")) << file;
    }
}

TEST_F(HooksCommandTest, OtherAgentsGoOnWhenOneFails) {
    install(Agent::codex);
    const std::string cursorFolder = home / ".cursor";
    writeFile(cursorFolder, "a file where the folder should be");
    expectRun(hooksIn({"add", "claude", "codex", "cursor"}), 1,
              "codex changed ~/.codex/hooks.json (new file)\n",
              "tirvel-hooks: claude: there is no folder ~/.claude; is Claude installed?\n"
              "tirvel-hooks: cursor: there is no folder ~/.cursor; is Cursor installed?\n");
    EXPECT_FALSE(fs::exists(home / ".claude"));
    EXPECT_EQ(readFile(cursorFolder), "a file where the folder should be");
    // Removing from an agent that is not installed has nothing to do.
    expectRun(hooksIn({"remove", "claude"}), 0, "claude unchanged ~/.claude/settings.json\n", "");
}

TEST_F(HooksCommandTest, FileErrorsNameThePathAndTheSystemsText) {
    install(Agent::claude);
    ASSERT_EQ(::mkdir(claudeFile.c_str(), 0700), 0);
    expectRun(hooksIn({"status", "claude"}), 1, "",
              "tirvel-hooks: claude: cannot read ~/.claude/settings.json: Is a directory\n");

    // A backup that cannot be written stops the change before the settings file is touched.
    install(Agent::codex);
    writeFile(codexFile, "{}\n");
    ASSERT_EQ(::mkdir((codexFile + ".tirvel-backup").c_str(), 0700), 0);
    writeFile(codexFile + ".tirvel-backup/keep", "x");
    expectRun(
        hooksIn({"add", "codex"}), 1, "",
        "tirvel-hooks: codex: cannot write the backup ~/.codex/hooks.json.tirvel-backup: Is a directory\n");
    EXPECT_EQ(readFile(codexFile), "{}\n");
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(home / ".codex")) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

TEST_F(HooksCommandTest, ReadOnlyFolder) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not stop the superuser from writing";
    }
    install(Agent::cursor);
    writeFile(cursorFile, cursorSettings);
    writeFile(cursorFile + ".tirvel-backup", "older backup");
    ASSERT_EQ(::chmod((home / ".cursor").c_str(), 0500), 0);
    const ProcessResult result = hooksIn({"add", "cursor"});
    ::chmod((home / ".cursor").c_str(), 0700);
    expectRun(result, 1, "",
              "tirvel-hooks: cursor: cannot write the backup ~/.cursor/hooks.json.tirvel-backup: Permission "
              "denied\n");
    EXPECT_EQ(readFile(cursorFile), cursorSettings);
    EXPECT_EQ(readFile(cursorFile + ".tirvel-backup"), "older backup");
}

TEST_F(HooksCommandTest, SymbolicLinkToTheSettingsFile) {
    install(Agent::claude);
    ASSERT_EQ(::mkdir((home / "dotfiles").c_str(), 0700), 0);
    writeFile(home / "dotfiles/claude.json", "{\"model\": \"opus\"}\n");
    ASSERT_EQ(::symlink("../dotfiles/claude.json", claudeFile.c_str()), 0);
    expectRun(hooksIn({"add", "claude"}), 0,
              "claude changed ~/.claude/settings.json (backup: ~/dotfiles/claude.json.tirvel-backup)\n", "");
    EXPECT_TRUE(fs::is_symlink(claudeFile));
    EXPECT_EQ(readFile(home / "dotfiles/claude.json.tirvel-backup"), "{\"model\": \"opus\"}\n");
    expectRun(hooksIn({"status", "claude"}), 0, "claude added ~/.claude/settings.json\n", "");
}

TEST_F(HooksCommandTest, DefaultsComeFromTheHomeFolderAndTheToolNextToIt) {
    installAll();
    // A copy of tirvel-hooks with a tirvelctl beside it that is a link into the real place.
    TemporaryFolder bundle;
    ASSERT_EQ(::mkdir((bundle / "bin").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((bundle / "real it's").c_str(), 0700), 0);
    const std::string program = bundle / "bin/tirvel-hooks";
    fs::copy_file(TIRVEL_HOOKS_PATH, program);
    writeFile(bundle / "real it's/tirvelctl", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((bundle / "real it's/tirvelctl").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../real it's/tirvelctl", (bundle / "bin/tirvelctl").c_str()), 0);
    const std::string resolved = fs::canonical(bundle / "real it's/tirvelctl").string();

    expectRun(hooks({"add", "codex"}, program), 0, "codex changed ~/.codex/hooks.json (new file)\n", "");
    EXPECT_EQ(readFile(codexFile), tirvel::AgentHooks::snippet(Agent::codex, resolved));
    expectRun(hooks({"status", "codex"}, program), 0, "codex added ~/.codex/hooks.json\n", "");
    expectRun(hooks({"snippet", "cursor"}, program), 0, tirvel::AgentHooks::snippet(Agent::cursor, resolved),
              "");
    expectRun(hooks({"snippet", "claude", "--tool", tool}, program), 0,
              tirvel::AgentHooks::snippet(Agent::claude, tool), "");

    // Without a tirvelctl beside it, it asks for one rather than guess.
    ASSERT_EQ(::unlink((bundle / "bin/tirvelctl").c_str()), 0);
    const std::string missing =
        "tirvel-hooks: cannot find tirvelctl next to tirvel-hooks; give its path with "
        "--tool (looked for " +
        fs::canonical(bundle / "bin").string() + "/tirvelctl)\n";
    expectRun(hooks({"status", "codex"}, program), 1, "", missing);
    expectRun(hooks({"snippet", "codex"}, program), 1, "", missing);
    // Removing needs no tool.
    expectRun(hooks({"remove", "codex"}, program), 0,
              "codex changed ~/.codex/hooks.json (backup: ~/.codex/hooks.json.tirvel-backup)\n", "");
}

}  // namespace
