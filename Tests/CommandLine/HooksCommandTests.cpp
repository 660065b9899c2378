#include "Support/FileSystems.hpp"
#include "Support/Settings.hpp"
#include "Support/Support.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tirvel::AgentHookFile;
using tirvel::OrderedJSON;
using tirvel::AgentHooks::Agent;
using tirvel::testing::modeOf;
using tirvel::testing::ProcessResult;
using tirvel::testing::readFile;
using tirvel::testing::TemporaryFolder;
using tirvel::testing::writeFile;

// add refuses a tool that cannot run: the tools the hooks name are small scripts in a folder that
// lasts as long as the tests.
std::string executableAt(const TemporaryFolder& folder, const std::string& relative) {
    const fs::path path = fs::path(folder.path()) / relative;
    fs::create_directories(path.parent_path());
    writeFile(path.string(), "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path.string();
}

const TemporaryFolder tools;
const std::string tool = executableAt(tools, "Applications/Tirvel.app/Contents/MacOS/tirvelctl");
const std::string oldTool = executableAt(tools, "Applications/Old Tirvel.app/Contents/MacOS/tirvelctl");

// What add says after writing Codex's file, and what status adds until the user has reviewed them.
const std::string codexReviewNote =
    "codex: Codex skips new or changed hooks until you review them: start codex and choose \"Trust all and "
    "continue\", or type /hooks and trust each one\n";
const std::string unreviewed = " (not yet reviewed in Codex)";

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
    return {true, tirvel::testing::modificationTime(status)};
}

void ageFile(const std::string& path) {
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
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
    EXPECT_TRUE(help.out.starts_with("Usage: tirvel-hooks <command> [options]\n\n")) << help.out;
    expectRun(hooks({"-h"}), 0, help.out, "");
    expectRun(hooks({"help"}), 0, help.out, "");
    // A command's own usage, whatever else is on the line.
    const ProcessResult add = hooks({"add", "claude", "--home", home.path(), "--help"});
    EXPECT_TRUE(
        add.out.starts_with("Usage: tirvel-hooks add <agent>... [--home <folder>] [--tool <path>] "
                            "[--dry-run]\n\n"))
        << add.out;
    expectRun(add, 0, add.out, "");
    expectRun(hooks({"help", "add"}), 0, add.out, "");
    EXPECT_TRUE(fs::is_empty(home.path()));

    // The same version text as tirvelctl's.
    const ProcessResult reference = tirvel::testing::run(TIRVELCTL_PATH, {"version"});
    ASSERT_EQ(reference.status, 0);
    ASSERT_FALSE(reference.out.empty());
    expectRun(hooks({"version"}), 0, reference.out, "");
    expectRun(hooks({"--version"}), 0, reference.out, "");
}

// The messages themselves are tested in process; the executable writes them to standard error and
// ends with status 2, having created nothing.
TEST_F(HooksCommandTest, UsageErrors) {
    expectRun(hooks({}), 2, "", "tirvel-hooks: missing command\n\n" + usage());
    expectRun(hooks({"stauts", "all"}), 2, "",
              "tirvel-hooks: unknown command 'stauts'; did you mean 'status'?\n\n" + usage());
    const std::string addUsage = hooks({"add", "--help"}).out;
    expectRun(hooks({"add", "claude", "--home"}), 2, "", "tirvel-hooks: --home needs a value\n\n" + addUsage);
    expectRun(hooks({"add", "claude", "--dryrun"}), 2, "",
              "tirvel-hooks: unknown option '--dryrun'; did you mean '--dry-run'?\n\n" + addUsage);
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
              "codex changed ~/.codex/hooks.json (new file)\n" +
                  codexReviewNote +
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
              "codex added ~/.codex/hooks.json" +
                  unreviewed +
                  "\n"
                  "cursor added ~/.cursor/hooks.json\n",
              "");
    expectRun(hooksIn({"status", "codex"}, oldTool), 0,
              "codex outdated ~/.codex/hooks.json" + unreviewed + "\n", "");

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

    // Where the fault is and why; the member that has the wrong shape.
    const std::string errors =
        "tirvel-hooks: claude: ~/.claude/settings.json is not valid JSON (line 3, column 1: syntax error "
        "while parsing object key - unexpected '}'; expected string literal)\n"
        "tirvel-hooks: codex: ~/.codex/hooks.json does not have the shape of Codex's settings: .hooks is a "
        "list, not an object\n"
        "tirvel-hooks: cursor: ~/.cursor/hooks.json is not valid JSON (line 1, column 12: syntax error while "
        "parsing value - invalid string: ill-formed UTF-8 byte)\n";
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
              "codex changed ~/.codex/hooks.json (new file)\n" + codexReviewNote,
              "tirvel-hooks: claude: there is no folder ~/.claude; is Claude installed?\n"
              "tirvel-hooks: cursor: there is no folder ~/.cursor; is Cursor installed?\n");
    EXPECT_FALSE(fs::exists(home / ".claude"));
    EXPECT_EQ(readFile(cursorFolder), "a file where the folder should be");
    // Removing from an agent that is not installed has nothing to do.
    expectRun(hooksIn({"remove", "claude"}), 0, "claude unchanged ~/.claude/settings.json\n", "");
}

// "all" is every agent that is installed: the others are named and passed over, not failed.
TEST_F(HooksCommandTest, AllTakesTheAgentsThatAreInstalled) {
    // Nothing installed: nothing to do, which a script must see.
    const std::string none =
        "tirvel-hooks: no agent is installed: there is no ~/.claude, ~/.codex or ~/.cursor\n";
    for (const char* command : {"status", "add", "remove"}) {
        expectRun(hooksIn({command, "all"}), 1, "", none);
    }
    expectRun(hooksIn({"add", "all", "--dry-run"}), 1, "", none);
    EXPECT_TRUE(fs::is_empty(home.path()));

    install(Agent::claude);
    const std::string skipped =
        "codex skipped: not installed (no ~/.codex)\ncursor skipped: not installed (no ~/.cursor)\n";
    expectRun(hooksIn({"add", "all"}), 0, "claude changed ~/.claude/settings.json (new file)\n" + skipped,
              "");
    expectRun(hooksIn({"status", "all"}), 0, "claude added ~/.claude/settings.json\n" + skipped, "");
    expectRun(hooksIn({"add", "all"}), 0, "claude unchanged ~/.claude/settings.json\n" + skipped, "");
    // An agent asked for by name must be installed, also beside "all".
    expectRun(hooksIn({"add", "codex", "all"}), 1,
              "claude unchanged ~/.claude/settings.json\ncursor skipped: not installed (no ~/.cursor)\n",
              "tirvel-hooks: codex: there is no folder ~/.codex; is Codex installed?\n");
    expectRun(
        hooksIn({"remove", "all"}), 0,
        "claude changed ~/.claude/settings.json (backup: ~/.claude/settings.json.tirvel-backup)\n" + skipped,
        "");
    EXPECT_FALSE(fs::exists(home / ".codex"));
    EXPECT_FALSE(fs::exists(home / ".cursor"));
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

    expectRun(hooks({"add", "codex"}, program), 0,
              "codex changed ~/.codex/hooks.json (new file)\n" + codexReviewNote, "");
    // The tool as tirvel-hooks was reached, link kept: a package manager's bin/ outlives the
    // versioned folder behind it.
    const std::string reached = bundle / "bin/tirvelctl";
    EXPECT_EQ(readFile(codexFile), tirvel::AgentHooks::snippet(Agent::codex, reached));
    expectRun(hooks({"status", "codex"}, program), 0, "codex added ~/.codex/hooks.json" + unreviewed + "\n",
              "");
    expectRun(hooks({"snippet", "cursor"}, program), 0, tirvel::AgentHooks::snippet(Agent::cursor, reached),
              "");
    // Reached by a path whose links lead elsewhere, the link is taken unresolved; started by a bare
    // name, through PATH. Where only the resolved folder has a tirvelctl, that one is taken.
    {
        tirvel::testing::ProcessOptions options;
        options.environment =
            tirvel::testing::environment(home.path(), {{"PATH", bundle / "bin" + ":/usr/bin:/bin"}});
        const ProcessResult viaPath =
            tirvel::testing::run("/bin/sh", {"-c", "tirvel-hooks snippet codex"}, options);
        expectRun(viaPath, 0, tirvel::AgentHooks::snippet(Agent::codex, reached), "");
    }
    ASSERT_EQ(::mkdir((bundle / "links").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(program.c_str(), (bundle / "links/tirvel-hooks").c_str()), 0);
    expectRun(hooks({"snippet", "codex"}, bundle / "links/tirvel-hooks"), 0,
              tirvel::AgentHooks::snippet(Agent::codex, fs::canonical(reached).string()), "");
    (void)resolved;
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

// A full file system: the user is told, and the file is as it was.
TEST_F(HooksCommandTest, AFullFileSystem) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs the superuser";
    }
    install(Agent::claude);
    const std::string agentFolder = home / ".claude";
    tirvel::testing::SmallFileSystem small(agentFolder, "64k");
    if (!small.mounted()) {
        GTEST_SKIP() << "cannot mount a file system here: " << small.error();
    }
    const std::string old = tirvel::testing::paddedSettings(24000);
    writeFile(claudeFile, old);
    // add refuses a tool that cannot run, so the command gets the built one.
    const ProcessResult result = hooks({"add", "claude", "--tool", TIRVELCTL_PATH});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "tirvel-hooks: claude: cannot write ~/.claude/settings.json: No space left on device\n");
    EXPECT_TRUE(readFile(claudeFile) == old);
    EXPECT_TRUE(readFile(claudeFile + ".tirvel-backup") == old);
    EXPECT_EQ(tirvel::testing::entries(agentFolder),
              (std::set<std::string>{"settings.json", "settings.json.tirvel-backup"}));
}

}  // namespace

namespace {

class HooksSetUpTest : public HooksCommandTest {
protected:
    ProcessResult hooksWith(std::vector<std::string> arguments, std::map<std::string, std::string> extra) {
        tirvel::testing::ProcessOptions options;
        options.environment = tirvel::testing::environment(home.path(), std::move(extra));
        arguments.insert(arguments.end(), {"--tool", tool});
        return tirvel::testing::run(TIRVEL_HOOKS_PATH, arguments, options);
    }

    // What Codex writes in config.toml once the user has trusted the tool's hooks.
    std::string reviewed(const std::string& codexFolder, const std::string& extra = "") {
        const std::string file = fs::canonical(codexFolder).string() + "/hooks.json";
        std::string config = "model = \"o4\"\n\n[hooks.state]\n";
        for (const char* event :
             {"permission_request", "stop", "user_prompt_submit", "post_tool_use", "session_end"}) {
            config +=
                "\n[hooks.state.\"" + file + ":" + event + ":0:0\"]\ntrusted_hash = \"sha256:0559a5\"\n";
        }
        return config + extra;
    }
};

TEST_F(HooksSetUpTest, RelocatedFoldersAreTheOnesTheAgentsRead) {
    ASSERT_EQ(::mkdir((home / "work").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home / "work/codex").c_str(), 0700), 0);
    TemporaryFolder elsewhere;
    const std::map<std::string, std::string> moved{{"CODEX_HOME", home / "work/codex"},
                                                   {"CLAUDE_CONFIG_DIR", elsewhere.path()}};
    expectRun(hooksWith({"add", "codex", "claude"}, moved), 0,
              "codex changed ~/work/codex/hooks.json (new file)\n" + codexReviewNote + "claude changed " +
                  elsewhere.path() + "/settings.json (new file)\n",
              "");
    EXPECT_EQ(readFile(home / "work/codex/hooks.json"), tirvel::AgentHooks::snippet(Agent::codex, tool));
    EXPECT_EQ(readFile(elsewhere / "settings.json"), tirvel::AgentHooks::snippet(Agent::claude, tool));
    EXPECT_FALSE(fs::exists(home / ".codex"));
    EXPECT_FALSE(fs::exists(home / ".claude"));
    expectRun(hooksWith({"status", "claude", "cursor"}, moved), 0,
              "claude added " + elsewhere.path() + "/settings.json\ncursor absent ~/.cursor/hooks.json\n",
              "");
    // --home names the home folder whose own agent folders are meant.
    expectRun(hooksWith({"status", "codex", "--home", home.path()}, moved), 0,
              "codex absent ~/.codex/hooks.json\n", "");
    // An empty variable moves nothing; a folder that is not there is not made.
    expectRun(hooksWith({"add", "codex"}, {{"CODEX_HOME", ""}}), 1, "",
              "tirvel-hooks: codex: there is no folder ~/.codex; is Codex installed?\n");
    expectRun(hooksWith({"add", "codex"}, {{"CODEX_HOME", home / "gone"}}), 1, "",
              "tirvel-hooks: codex: there is no folder ~/gone; is Codex installed?\n");
}

TEST_F(HooksSetUpTest, CodexReviewIsReportedAndNeverWritten) {
    install(Agent::codex);
    const std::string config = home / ".codex/config.toml";
    writeFile(config, "model = \"o4\"\n");
    expectRun(hooksIn({"add", "codex"}), 0,
              "codex changed ~/.codex/hooks.json (new file)\n" + codexReviewNote, "");
    EXPECT_EQ(readFile(config), "model = \"o4\"\n");
    expectRun(hooksIn({"status", "codex"}), 0, "codex added ~/.codex/hooks.json" + unreviewed + "\n", "");

    // Codex keeps a hook's state in one table.
    std::string turnedOff = reviewed(home / ".codex");
    const std::string stop = "hooks.json:stop:0:0\"]\ntrusted_hash = \"sha256:0559a5\"\n";
    turnedOff.insert(turnedOff.find(stop) + stop.size(), "enabled = false\n");
    struct Case {
        std::string config;
        std::string note;
    } cases[] = {
        {reviewed(home / ".codex"), ""},
        {turnedOff, " (turned off in Codex)"},
        // One hook short of a review: Codex skips that one.
        {reviewed(home / ".codex").substr(0, reviewed(home / ".codex").rfind("\n[hooks.state.")), unreviewed},
        // A record of another file (a copy of the folder elsewhere) is not this file's review.
        {reviewed(home.path()), unreviewed},
        // An empty hash is no trust.
        {"[hooks.state.\"x\"]\ntrusted_hash = \"\"\n", unreviewed},
    };
    for (const Case& test : cases) {
        writeFile(config, test.config);
        expectRun(hooksIn({"status", "codex"}), 0, "codex added ~/.codex/hooks.json" + test.note + "\n", "");
        EXPECT_EQ(readFile(config), test.config);
    }
}

// A config.toml that cannot be read tells nothing of the review: status and doctor say so, and where,
// rather than that the hooks are not yet reviewed.
TEST_F(HooksSetUpTest, AnUnreadableCodexConfigIsNamed) {
    install(Agent::codex);
    ASSERT_EQ(hooksIn({"add", "codex"}).status, 0);
    const std::string config = home / ".codex/config.toml";
    const std::string reviewedText = reviewed(home / ".codex");
    const std::string unknown = " (review in Codex unknown: ~/.codex/config.toml ";
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string note;
    } cases[] = {
        // Valid TOML that a line-by-line reading missed.
        {"one-line multi-line hash",
         [&] {
             const std::string hash = "\"sha256:0559a5\"";
             std::string text = reviewedText;
             for (std::size_t at = 0; (at = text.find(hash, at)) != std::string::npos;
                  at += hash.size() + 4) {
                 text.replace(at, hash.size(), "\"\"" + hash + "\"\"");
             }
             writeFile(config, text);
         },
         ""},
        {"syntax error", [&] { writeFile(config, reviewedText + "model = \n"); },
         unknown +
             "is not valid TOML at line 19, column 9: Error while parsing key-value pair: expected value, "
             "saw '\\n')"},
        {"deep key",
         [&] {
             std::string key;
             for (int part = 0; part < 200000; ++part) {
                 key += "a.";
             }
             writeFile(config, key + "b = 1\n");
         },
         unknown + "nests tables too deep to be read at line 1, column 1022)"},
        {"too large", [&] { writeFile(config, "x = '" + std::string(2 << 20, 'x') + "'\n"); },
         unknown + "is larger than 2 MiB, more than Codex writes there)"},
        // Each made status wait for ever, or read until the memory was full.
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }, unknown + "is not a regular file)"},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", config.c_str()), 0); },
         unknown + "is not a regular file)"},
    };
    // Briefly, so that a reading without end is stopped before it fills the memory.
    auto run = [&](std::string command) {
        tirvel::testing::ProcessOptions options;
        options.environment = tirvel::testing::environment(home.path());
        options.timeout = std::chrono::milliseconds(3000);
        return tirvel::testing::run(TIRVEL_HOOKS_PATH,
                                    {command, "codex", "--home", home.path(), "--tool", tool}, options);
    };
    for (const Case& test : cases) {
        ::unlink(config.c_str());
        test.make();
        SCOPED_TRACE(test.name);
        expectRun(run("status"), 0, "codex added ~/.codex/hooks.json" + test.note + "\n", "");
    }
    // The parser's reason quotes the file; its control characters do not reach the terminal.
    ::unlink(config.c_str());
    writeFile(config, "\"a\\u001b]0;x\\u0007\" = 1\n\"a\\u001b]0;x\\u0007\" = 2\n");
    const auto quoted = run("status");
    EXPECT_EQ(quoted.status, 0);
    EXPECT_TRUE(quoted.out.starts_with("codex added ~/.codex/hooks.json" + unknown +
                                       "is not valid TOML at line 2, column 23: "))
        << quoted.out;
    EXPECT_EQ(std::count_if(quoted.out.begin(), quoted.out.end(),
                            [](char byte) { return static_cast<unsigned char>(byte) < 0x20; }),
              1)
        << quoted.out;
    writeFile(config, "[hooks]\nstate = 1\nstate = 2\n");
    const auto doctor = run("doctor");
    EXPECT_EQ(doctor.status, 1);
    EXPECT_NE(doctor.out.find(
                  "\nfix: codex: cannot tell whether Codex has a review of the hooks: ~/.codex/config.toml "
                  "is not valid TOML at line 3, column 9: Error while parsing key-value pair: cannot "
                  "redefine existing integer 'state'; mend the file\n"),
              std::string::npos)
        << doctor.out;
    EXPECT_EQ(doctor.out.find("not yet reviewed"), std::string::npos) << doctor.out;
}

TEST_F(HooksSetUpTest, AToolThatCannotRunIsRefused) {
    installAll();
    const std::string plain = home / "plain";
    writeFile(plain, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {home / "missing/tirvelctl", "does not exist"},
        {plain, "is not an executable file"},
        {home.path(), "is not an executable file"},
    };
    for (const Case& test : cases) {
        expectRun(hooksIn({"add", "all"}, test.path), 1, "",
                  "tirvel-hooks: --tool " + test.path + " " + test.message + "\n");
    }
    EXPECT_FALSE(fs::exists(claudeFile));
    EXPECT_FALSE(fs::exists(codexFile));
    EXPECT_FALSE(fs::exists(cursorFile));

    // A program that goes away after the hooks are in place is named by status.
    const std::string moving = executableAt(tools, "moving/tirvelctl");
    ASSERT_EQ(hooksIn({"add", "claude", "cursor"}, moving).status, 0);
    ASSERT_EQ(::chmod(moving.c_str(), 0644), 0);
    expectRun(hooksIn({"status", "claude"}, moving), 0,
              "claude added ~/.claude/settings.json (program not executable: " + moving + ")\n", "");
    ASSERT_EQ(::unlink(moving.c_str()), 0);
    expectRun(hooksIn({"status", "claude", "cursor"}, moving), 0,
              "claude added ~/.claude/settings.json (program missing: " + moving +
                  ")\ncursor added ~/.cursor/hooks.json (program missing: " + moving + ")\n",
              "");
}

// Paths are the file system's and the environment's: an escape sequence in one must not colour the
// output, nor a line feed forge a line of it.
TEST_F(HooksSetUpTest, PathsAreShownWithTheirControlCharactersVisible) {
    TemporaryFolder elsewhere;
    const std::string folder = elsewhere / "evil\x1b[31m\ncodex added hooks.json";
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string shown = elsewhere.path() + "/evil\\x1B[31m\\x0Acodex added hooks.json";
    const std::map<std::string, std::string> moved{{"CLAUDE_CONFIG_DIR", folder}};
    expectRun(hooksWith({"add", "claude"}, moved), 0,
              "claude changed " + shown + "/settings.json (new file)\n", "");
    expectRun(hooksWith({"status", "claude"}, moved), 0, "claude added " + shown + "/settings.json\n", "");
    expectRun(hooksWith({"add", "claude"}, {{"CLAUDE_CONFIG_DIR", folder + "/\x9b"
                                                                           "2J"}}),
              1, "",
              "tirvel-hooks: claude: there is no folder " + shown + "/\\x9B2J; is Claude installed?\n");
    const ProcessResult refused = hooksIn({"add", "claude"}, home / "\x1b]0;pwned\a/tirvelctl");
    expectRun(refused, 1, "",
              "tirvel-hooks: --tool " + home / "\\x1B]0;pwned\\x07/tirvelctl does not exist\n");
}

// A --tool chosen once is kept: status and doctor judge the hooks by the program they run, as long as
// it runs, rather than call them outdated and advise an add that would put the default in its place.
TEST_F(HooksSetUpTest, StatusAndDoctorJudgeTheHooksByTheProgramTheyRun) {
    install(Agent::claude);
    install(Agent::cursor);
    TemporaryFolder bundle;
    ASSERT_TRUE(fs::create_directory(bundle / "bin"));
    const std::string program = bundle / "bin/tirvel-hooks";
    fs::copy_file(TIRVEL_HOOKS_PATH, program);
    const std::string standard = executableAt(bundle, "bin/tirvelctl");
    tirvel::testing::ProcessOptions options;
    options.environment = tirvel::testing::environment(home.path(), {{"TIRVEL_SOCKET", home / "none.sock"}});
    auto run = [&](std::vector<std::string> arguments) {
        return tirvel::testing::run(program, arguments, options);
    };

    ASSERT_EQ(run({"add", "claude", "--tool", oldTool}).status, 0);
    ASSERT_EQ(run({"add", "cursor"}).status, 0);
    expectRun(run({"status", "claude", "cursor"}), 0,
              "claude added ~/.claude/settings.json (hooks run " + oldTool +
                  ")\ncursor added ~/.cursor/hooks.json\n",
              "");
    // --tool still names the program to judge by.
    expectRun(run({"status", "claude", "--tool", standard}), 0, "claude outdated ~/.claude/settings.json\n",
              "");
    const std::string socket =
        "fix: no Tirvel answers (from TIRVEL_SOCKET): ~/none.sock: nothing listens there; start Tirvel\n";
    expectRun(run({"doctor", "claude"}), 1,
              socket + "ok: claude: hooks added in ~/.claude/settings.json (they run " + oldTool +
                  ")\nok: claude: " + oldTool + " is executable\n",
              "");

    // An event gone: the advice keeps the program, as a word the shell reads back whole.
    std::string settings = readFile(claudeFile);
    auto parsed = OrderedJSON::parse(settings);
    ASSERT_TRUE(parsed.ok());
    OrderedJSON changed = parsed.value();
    OrderedJSON hooks = *changed["hooks"];
    hooks.set("Stop", std::nullopt);
    changed.set("hooks", hooks);
    writeFile(claudeFile, changed.text("  ") + "\n");
    const std::string quoted = "'" + oldTool + "'";
    expectRun(run({"status", "claude"}), 0,
              "claude outdated ~/.claude/settings.json (hooks run " + oldTool + ")\n", "");
    expectRun(
        run({"doctor", "claude"}), 1,
        socket + "fix: claude: the hooks in ~/.claude/settings.json (they run " + oldTool +
            ") differ from what add would write (another tirvelctl, or an event missing); run tirvel-hooks "
            "add claude --tool " +
            quoted + "\nok: claude: " + oldTool + " is executable\n",
        "");

    // A program that no longer runs is no choice to keep: the default judges, and the program is named.
    const std::string gone = executableAt(tools, "gone-for-status/tirvelctl");
    ASSERT_EQ(run({"add", "claude", "--tool", gone}).status, 0);
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    expectRun(run({"status", "claude"}), 0,
              "claude outdated ~/.claude/settings.json (program missing: " + gone + ")\n", "");
}

TEST_F(HooksSetUpTest, DoctorSaysWhatIsWrongExactly) {
    install(Agent::claude);
    // What lies where TIRVEL_SOCKET points, and a path no socket can have.
    writeFile(home / "plain", "");
    ASSERT_TRUE(fs::create_directory(home / "folder"));
    const std::string tooLong = home / std::string(120, 's');
    struct SocketCase {
        std::string socket;
        std::string line;
    } sockets[] = {
        {home / "plain",
         "fix: no Tirvel answers (from TIRVEL_SOCKET): ~/plain: a regular file is there, not a socket; point "
         "TIRVEL_SOCKET at Tirvel's socket\n"},
        {home / "folder",
         "fix: no Tirvel answers (from TIRVEL_SOCKET): ~/folder: a folder is there, not a socket; point "
         "TIRVEL_SOCKET at Tirvel's socket\n"},
        {tooLong,
         "fix: no Tirvel answers (from TIRVEL_SOCKET): ~/" + std::string(120, 's') + ": the path is " +
             std::to_string(tooLong.size()) +
             " bytes long, and a socket's path can be at most 103 bytes; set TIRVEL_SOCKET to a shorter "
             "path\n"},
    };
    for (const SocketCase& test : sockets) {
        const ProcessResult run = hooksWith({"doctor", "claude"}, {{"TIRVEL_SOCKET", test.socket}});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.starts_with(test.line)) << run.out;
    }

    // Bad JSON: where, why, and that the backup holds the file as it was before the last change.
    ASSERT_EQ(hooksIn({"add", "claude"}).status, 0);
    writeFile(claudeFile, "{\"model\": \"opus\"}\n");
    ASSERT_EQ(hooksIn({"add", "claude"}).status, 0);
    writeFile(claudeFile, "{\n  \"caf\u00e9\": tru,\n}\n");
    const ProcessResult broken = hooksWith({"doctor", "claude"}, {{"TIRVEL_SOCKET", home / "none.sock"}});
    EXPECT_NE(
        broken.out.find("fix: claude: ~/.claude/settings.json is not valid JSON (line 2, column 14: syntax "
                        "error while parsing value - invalid literal); its backup "
                        "~/.claude/settings.json.tirvel-backup holds it as it was before tirvel-hooks last "
                        "changed it\n"),
        std::string::npos)
        << broken.out;

    // A wrong shape names the member, as jq would reach it.
    install(Agent::cursor);
    struct ShapeCase {
        Agent agent;
        std::string content;
        std::string fault;
    } shapes[] = {
        {Agent::claude, "[]", "it holds a list, not an object"},
        {Agent::claude, R"({"hooks": {"Stop": {"hooks": []}}})", ".hooks.Stop is an object, not a list"},
        {Agent::claude, R"({"hooks": {"Stop": [{"hooks": []}, "x"]}})",
         ".hooks.Stop[1] is a string, not an object with a list \"hooks\""},
        {Agent::claude, R"({"hooks": {"PostToolUse": [{"matcher": "Bash"}]}})",
         ".hooks.PostToolUse[0] has no list \"hooks\""},
        {Agent::claude, R"({"hooks": {"Stop": [{"hooks": {"a": 1}}]}})",
         ".hooks.Stop[0].hooks is an object, not a list"},
        {Agent::cursor, R"({"version": 1.0})", ".version is the number 1.0, not the number 1"},
        {Agent::cursor, R"({"version": 1, "hooks": {"stop": [null]}})",
         ".hooks.stop[0] is null, not an object"},
        {Agent::cursor, R"({"version": 1, "hooks": true})", ".hooks is true, not an object"},
    };
    for (const ShapeCase& test : shapes) {
        const AgentHookFile file(test.agent, home.path());
        writeFile(file.url(), test.content);
        const std::string name(test.agent.rawValue());
        const ProcessResult run = hooksIn({"status", name});
        EXPECT_EQ(run.status, 1) << test.content;
        EXPECT_TRUE(run.err.starts_with("tirvel-hooks: " + name + ": " + file.displayPath() +
                                        " does not have the shape of " + std::string(test.agent.title()) +
                                        "'s settings: " + test.fault))
            << run.err;
    }
}

}  // namespace

namespace {

// A tirvel-sim on its own socket in the test's folder; killed and reaped at the end.
class Simulator {
public:
    explicit Simulator(const TemporaryFolder& folder) : socket(folder / "sim.sock") {
        std::vector<std::string> arguments{TIRVEL_SIM_PATH,    "--socket",     socket, "--log",
                                           folder / "sim.log", "--permission", "allow"};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (const auto& [key, value] : tirvel::testing::environment(folder.path())) {
            environment.push_back(key + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, TIRVEL_SIM_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Simulator() { stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool ready() const {
        for (int attempt = 0; attempt < 1000 && pid_ > 0; ++attempt) {
            if (tirvel::testing::accepting(socket)) {
                return true;
            }
            ::usleep(10000);
        }
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    const std::string socket;

private:
    pid_t pid_ = -1;
};

TEST_F(HooksSetUpTest, DoctorWalksTheChain) {
    install(Agent::claude);
    install(Agent::codex);
    ASSERT_EQ(hooksIn({"add", "claude", "codex"}).status, 0);
    writeFile(home / ".codex/config.toml", reviewed(home / ".codex"));
    Simulator sim(home);
    ASSERT_TRUE(sim.ready());
    const std::map<std::string, std::string> environment{{"TIRVEL_SOCKET", sim.socket}};

    const std::string agents =
        "ok: claude: hooks added in ~/.claude/settings.json\n"
        "ok: claude: " +
        tool +
        " is executable\n"
        "ok: codex: hooks added in ~/.codex/hooks.json\n"
        "ok: codex: " +
        tool + " is executable\n";
    const std::string codexReviewed =
        "ok: codex: Codex has a review of every hook (a hook changed since is reviewed again at codex's "
        "start)\n";
    expectRun(hooksWith({"doctor"}, environment), 0,
              "ok: Tirvel answers on ~/sim.sock (from TIRVEL_SOCKET)\n" + agents + codexReviewed +
                  "skip: cursor: there is no folder ~/.cursor (Cursor is not set up)\n",
              "");

    // Each broken link is named with its mend, and fails the run.
    writeFile(home / ".codex/config.toml", "");
    expectRun(
        hooksWith({"doctor", "codex", "cursor"}, environment), 1,
        "ok: Tirvel answers on ~/sim.sock (from TIRVEL_SOCKET)\n"
        "ok: codex: hooks added in ~/.codex/hooks.json\n"
        "ok: codex: " +
            tool +
            " is executable\n"
            "fix: codex: 5 of 5 hooks not yet reviewed in Codex, which skips them; start codex and choose "
            "\"Trust all and continue\", or type /hooks and trust each one\n"
            "fix: cursor: there is no folder ~/.cursor; is Cursor installed?\n",
        "");
    // A hook turned off is named. Codex keeps a hook's state in one table.
    std::string turnedOff = reviewed(home / ".codex");
    const std::string stop = "hooks.json:stop:0:0\"]\ntrusted_hash = \"sha256:0559a5\"\n";
    turnedOff.insert(turnedOff.find(stop) + stop.size(), "enabled = false\n");
    writeFile(home / ".codex/config.toml", turnedOff);
    const ProcessResult off = hooksWith({"doctor", "codex"}, environment);
    EXPECT_EQ(off.status, 1);
    EXPECT_NE(off.out.find(
                  "fix: codex: the hook Stop is turned off in Codex; type /hooks in codex and turn it on\n"),
              std::string::npos)
        << off.out;
    sim.stop();
    const std::string gone = executableAt(tools, "gone/tirvelctl");
    ASSERT_EQ(hooksIn({"add", "claude"}, gone).status, 0);
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    expectRun(hooksWith({"doctor", "claude"}, environment), 1,
              "fix: no Tirvel answers (from TIRVEL_SOCKET): ~/sim.sock: nothing listens there; start Tirvel\n"
              "fix: claude: the hooks in ~/.claude/settings.json differ from what add would write (another "
              "tirvelctl, or an event missing); run tirvel-hooks add claude\n"
              "fix: claude: the hooks run " +
                  gone +
                  ", which does not exist; run tirvel-hooks add claude (with "
                  "--tool <path> when tirvelctl is elsewhere)\n",
              "");
}

TEST_F(HooksSetUpTest, DoctorReportsAMalformedFolderMap) {
    Simulator sim(home);
    ASSERT_TRUE(sim.ready());
    const auto run = hooksWith({"doctor", "claude"}, {{"TIRVEL_SOCKET", sim.socket},
                                                      {"TIRVEL_FOLDER_MAP", "/srv/a=/Users/me/a:/home/me"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.out.find("fix: TIRVEL_FOLDER_MAP: pair 2 has no \"=\" between the remote and the local "
                     "folder, so tirvelctl maps no folder; write remote=local pairs separated by \":\", "
                     "such as /home/me/src=/Users/me/src\n"),
        std::string::npos)
        << run.out;
}

}  // namespace
