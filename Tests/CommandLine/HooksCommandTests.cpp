// tirvel-hooks run as a user runs it: its grammar and messages, add, status and remove, dry runs and
// failures.

#include "CommandLine/HooksFixture.hpp"

namespace {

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
