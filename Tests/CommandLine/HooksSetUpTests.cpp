// tirvel-hooks against a whole set-up: relocated folders, Codex's review, the program the hooks run,
// and the doctor walking the chain from the socket to each agent.

#include "CommandLine/HooksFixture.hpp"

namespace {

// Runs the built tirvel-hooks program as a child process and compares its exit status, output and
// files with exact expected text. The fixture helpers prepare two inputs: hooksWith runs the
// program with extra environment variables, and reviewed builds the config.toml text that counts
// as a finished Codex review. A typical test installs an agent, adds the hooks, then changes one
// thing on disk or in the environment and asks status or doctor about it, so the order of steps
// within a test matters. Tests that need an answering socket start a Simulator, wait for ready,
// and pass its socket path in TIRVEL_SOCKET.
class HooksSetUpTest : public HooksCommandTest {
protected:
    // Takes the arguments by value because --tool and the fixture's tool are appended to them. No
    // --home is added, so CODEX_HOME and CLAUDE_CONFIG_DIR in extra decide the folders unless a
    // test passes --home itself.
    ProcessResult hooksWith(std::vector<std::string> arguments, std::map<std::string, std::string> extra) {
        tirvel::testing::ProcessOptions options;
        options.environment = tirvel::testing::environment(home.path(), std::move(extra));
        arguments.insert(arguments.end(), {"--tool", tool});
        return tirvel::testing::run(TIRVEL_HOOKS_PATH, arguments, options);
    }

    // What Codex writes in config.toml once the user has trusted the tool's hooks.
    std::string reviewed(const std::string& codexFolder, const std::string& extra = "") {
        // The keys carry the resolved path, so a temporary folder reached through a symbolic link
        // still matches. canonical throws when the folder does not exist, so the agent must be
        // installed before this is called.
        const std::string file = fs::canonical(codexFolder).string() + "/hooks.json";
        std::string config = "model = \"o4\"\n\n[hooks.state]\n";
        // These five events are the "5 of 5" that doctor counts when no review is recorded. An
        // event missing here would leave the set-up unreviewed in the tests that expect a complete
        // review.
        for (const char* event :
             {"permission_request", "stop", "user_prompt_submit", "post_tool_use", "session_end"}) {
            config +=
                "\n[hooks.state.\"" + file + ":" + event + ":0:0\"]\ntrusted_hash = \"sha256:0559a5\"\n";
        }
        return config + extra;
    }
};

TEST_F(HooksSetUpTest, RelocatedFoldersAreTheOnesTheAgentsRead) {
    // mkdir makes one level at a time, so work has to exist before work/codex.
    ASSERT_EQ(::mkdir((home / "work").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home / "work/codex").c_str(), 0700), 0);
    TemporaryFolder elsewhere;
    // One folder lies inside the home folder and one outside it, to cover both ways of showing a
    // path: ~/work/codex for the first, the full path for the second.
    const std::map<std::string, std::string> moved{{"CODEX_HOME", home / "work/codex"},
                                                   {"CLAUDE_CONFIG_DIR", elsewhere.path()}};
    expectRun(hooksWith({"add", "codex", "claude"}, moved), 0,
              "codex changed ~/work/codex/hooks.json (new file)\n" + codexReviewNote + "claude changed " +
                  elsewhere.path() + "/settings.json (new file)\n",
              "");
    // With no earlier settings to merge, the new file must equal the snippet byte for byte.
    EXPECT_EQ(readFile(home / "work/codex/hooks.json"), tirvel::AgentHooks::snippet(Agent::codex, tool));
    EXPECT_EQ(readFile(elsewhere / "settings.json"), tirvel::AgentHooks::snippet(Agent::claude, tool));
    // The default folders must not appear as a side effect of adding hooks to the relocated ones.
    EXPECT_FALSE(fs::exists(home / ".codex"));
    EXPECT_FALSE(fs::exists(home / ".claude"));
    // Cursor has no variable in moved, so its line keeps the default path. An absent agent is an
    // answer and not a failure, hence exit status 0.
    expectRun(hooksWith({"status", "claude", "cursor"}, moved), 0,
              "claude added " + elsewhere.path() + "/settings.json\ncursor absent ~/.cursor/hooks.json\n",
              "");
    // --home names the home folder whose own agent folders are meant.
    expectRun(hooksWith({"status", "codex", "--home", home.path()}, moved), 0,
              "codex absent ~/.codex/hooks.json\n", "");
    // An empty variable moves nothing; a folder that is not there is not made.
    expectRun(hooksWith({"add", "codex"}, {{"CODEX_HOME", ""}}), 1, "",
              "tirvel-hooks: codex: there is no folder ~/.codex; is Codex installed?\n");
    // The message names the folder from the variable and not ~/.codex, which shows that a bad
    // CODEX_HOME does not fall back to the default.
    expectRun(hooksWith({"add", "codex"}, {{"CODEX_HOME", home / "gone"}}), 1, "",
              "tirvel-hooks: codex: there is no folder ~/gone; is Codex installed?\n");
}

TEST_F(HooksSetUpTest, CodexReviewIsReportedAndNeverWritten) {
    install(Agent::codex);
    const std::string config = home / ".codex/config.toml";
    // A config.toml with no hooks.state table stands for a user who has not yet reviewed anything.
    writeFile(config, "model = \"o4\"\n");
    expectRun(hooksIn({"add", "codex"}), 0,
              "codex changed ~/.codex/hooks.json (new file)\n" + codexReviewNote, "");
    // The user's file must be the same to the byte after add, which reports the missing review but
    // does not record one.
    EXPECT_EQ(readFile(config), "model = \"o4\"\n");
    expectRun(hooksIn({"status", "codex"}), 0, "codex added ~/.codex/hooks.json" + unreviewed + "\n", "");

    // Codex keeps a hook's state in one table.
    std::string turnedOff = reviewed(home / ".codex");
    // The search text runs through the end of the hash line, so that the insertion point falls
    // inside the stop table, before the blank line and the header of the next event.
    const std::string stop = "hooks.json:stop:0:0\"]\ntrusted_hash = \"sha256:0559a5\"\n";
    // TOML gives a key to the last header above it. Put one table further down, this line would
    // turn off user_prompt_submit instead of stop.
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
    // Each case replaces the whole config.toml while hooks.json stays as add left it, so a changed
    // note can come from the review records alone.
    for (const Case& test : cases) {
        writeFile(config, test.config);
        expectRun(hooksIn({"status", "codex"}), 0, "codex added ~/.codex/hooks.json" + test.note + "\n", "");
        // Reading the review must leave the file as it was, whatever state it is in.
        EXPECT_EQ(readFile(config), test.config);
    }
}

// A config.toml that cannot be read tells nothing of the review: status and doctor say so, and where,
// rather than that the hooks are not yet reviewed.
TEST_F(HooksSetUpTest, AnUnreadableCodexConfigIsNamed) {
    install(Agent::codex);
    // The hooks have to be in place first, since the note about the review is appended to the line
    // that says they are added.
    ASSERT_EQ(hooksIn({"add", "codex"}).status, 0);
    const std::string config = home / ".codex/config.toml";
    const std::string reviewedText = reviewed(home / ".codex");
    // The parenthesis opened here is closed by the note of each case, after its own reason.
    const std::string unknown = " (review in Codex unknown: ~/.codex/config.toml ";
    struct Case {
        std::string name;
        // A function and not a text, because two of the cases are a FIFO and a link. ASSERT_EQ
        // needs a function returning void, and a failure in it leaves just this function, not the
        // test.
        std::function<void()> make;
        std::string note;
    } cases[] = {
        // Valid TOML that a line-by-line reading missed.
        {"one-line multi-line hash",
         [&] {
             const std::string hash = "\"sha256:0559a5\"";
             std::string text = reviewedText;
             // The replacement contains the text searched for, so the search must resume behind
             // it. The hash is 15 bytes with its quotes and 19 with four more; resuming at the old
             // position would find it again two bytes on, without end.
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
             // 200,000 parts make about 400 kB, well under the 2 MiB limit, so the depth is what
             // gets reported and not the size.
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
    // The previous config.toml is unlinked before each case. mkfifo and symlink fail when the name
    // exists, and writeFile would otherwise open the FIFO or follow the link to /dev/zero.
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
    // Just the start is compared, because the parser's own wording follows.
    EXPECT_TRUE(quoted.out.starts_with("codex added ~/.codex/hooks.json" + unknown +
                                       "is not valid TOML at line 2, column 23: "))
        << quoted.out;
    // The one control byte allowed is the line feed that ends the output. The cast matters where
    // char is signed: bytes from 0x80 up would be negative there and be counted as below 0x20.
    EXPECT_EQ(std::count_if(quoted.out.begin(), quoted.out.end(),
                            [](char byte) { return static_cast<unsigned char>(byte) < 0x20; }),
              1)
        << quoted.out;
    writeFile(config, "[hooks]\nstate = 1\nstate = 2\n");
    const auto doctor = run("doctor");
    // The same kind of fault that status reports with exit status 0 makes doctor fail.
    EXPECT_EQ(doctor.status, 1);
    EXPECT_NE(doctor.out.find(
                  "\nfix: codex: cannot tell whether Codex has a review of the hooks: ~/.codex/config.toml "
                  "is not valid TOML at line 3, column 9: Error while parsing key-value pair: cannot "
                  "redefine existing integer 'state'; mend the file\n"),
              std::string::npos)
        << doctor.out;
    // Advice to review the hooks would mislead here, since the review may well be recorded in the
    // file that cannot be parsed.
    EXPECT_EQ(doctor.out.find("not yet reviewed"), std::string::npos) << doctor.out;
}

TEST_F(HooksSetUpTest, AToolThatCannotRunIsRefused) {
    installAll();
    // A script by its content but without execute permission, so that a check of mere existence
    // would accept it.
    const std::string plain = home / "plain";
    writeFile(plain, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    // The home folder is among the cases because a directory usually has its execute bits set;
    // testing those bits alone would take it for a program.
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
    // The refusal comes before anything is written: with all three agents installed, none has got
    // a settings file.
    EXPECT_FALSE(fs::exists(claudeFile));
    EXPECT_FALSE(fs::exists(codexFile));
    EXPECT_FALSE(fs::exists(cursorFile));

    // A program that goes away after the hooks are in place is named by status.
    const std::string moving = executableAt(tools, "moving/tirvelctl");
    // The same path is given to add here and to status below, so the hooks still count as added
    // and the state of the program is a remark beside that.
    ASSERT_EQ(hooksIn({"add", "claude", "cursor"}, moving).status, 0);
    ASSERT_EQ(::chmod(moving.c_str(), 0644), 0);
    expectRun(hooksIn({"status", "claude"}, moving), 0,
              "claude added ~/.claude/settings.json (program not executable: " + moving + ")\n", "");
    // Two agents share the missing program, and each line has to name it.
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
    // The name holds a raw escape byte and a raw line feed, followed by text that would pass for a
    // status line of its own if printed unchanged.
    const std::string folder = elsewhere / "evil\x1b[31m\ncodex added hooks.json";
    ASSERT_TRUE(fs::create_directory(folder));
    // Each control byte is expected as \x and two capital hex digits: 0x1B becomes \x1B and the
    // line feed \x0A.
    const std::string shown = elsewhere.path() + "/evil\\x1B[31m\\x0Acodex added hooks.json";
    const std::map<std::string, std::string> moved{{"CLAUDE_CONFIG_DIR", folder}};
    expectRun(hooksWith({"add", "claude"}, moved), 0,
              "claude changed " + shown + "/settings.json (new file)\n", "");
    expectRun(hooksWith({"status", "claude"}, moved), 0, "claude added " + shown + "/settings.json\n", "");
    // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
    // the 2 would be read as part of it. The byte 0x9B is the one-byte form of escape and [, so it
    // has to be shown as well although it lies above 0x20.
    expectRun(hooksWith({"add", "claude"}, {{"CLAUDE_CONFIG_DIR", folder + "/\x9b"
                                                                           "2J"}}),
              1, "",
              "tirvel-hooks: claude: there is no folder " + shown + "/\\x9B2J; is Claude installed?\n");
    // The tool's path goes through the same treatment on the error stream; \a is the byte 0x07.
    const ProcessResult refused = hooksIn({"add", "claude"}, home / "\x1b]0;pwned\a/tirvelctl");
    expectRun(refused, 1, "",
              "tirvel-hooks: --tool " + home / "\\x1B]0;pwned\\x07/tirvelctl does not exist\n");
}

// A --tool chosen once is kept: status and doctor judge the hooks by the program they run, as long as
// it runs, rather than call them outdated and advise an add that would put the default in its place.
TEST_F(HooksSetUpTest, StatusAndDoctorJudgeTheHooksByTheProgramTheyRun) {
    install(Agent::claude);
    install(Agent::cursor);
    // tirvel-hooks is run as a copy with a tirvelctl beside it in bin. The runs go through a local
    // lambda and not hooksWith, which would append --tool and so hide how the program is chosen
    // without it.
    TemporaryFolder bundle;
    ASSERT_TRUE(fs::create_directory(bundle / "bin"));
    const std::string program = bundle / "bin/tirvel-hooks";
    fs::copy_file(TIRVEL_HOOKS_PATH, program);
    const std::string standard = executableAt(bundle, "bin/tirvelctl");
    tirvel::testing::ProcessOptions options;
    // Nothing is ever made at none.sock, so each doctor run here begins with the same line about
    // the socket and exits with 1, whatever it finds about the hooks.
    options.environment = tirvel::testing::environment(home.path(), {{"TIRVEL_SOCKET", home / "none.sock"}});
    auto run = [&](std::vector<std::string> arguments) {
        return tirvel::testing::run(program, arguments, options);
    };

    // Claude gets a chosen program and Cursor the default, so that one status run shows both: the
    // choice is named, the default is not.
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
    // The exit status 1 comes from the socket line alone; both lines about claude are ok.
    expectRun(run({"doctor", "claude"}), 1,
              socket + "ok: claude: hooks added in ~/.claude/settings.json (they run " + oldTool +
                  ")\nok: claude: " + oldTool + " is executable\n",
              "");

    // An event gone: the advice keeps the program, as a word the shell reads back whole.
    std::string settings = readFile(claudeFile);
    // The settings are parsed and written back, not edited as text, so that the result is valid
    // JSON lacking one event.
    auto parsed = OrderedJSON::parse(settings);
    ASSERT_TRUE(parsed.ok());
    OrderedJSON changed = parsed.value();
    OrderedJSON hooks = *changed["hooks"];
    // Setting the member to nullopt takes it out of the object. The hooks that remain still run
    // oldTool, which is how the program can be recognised in the outdated file.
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
    // The program has to exist while add runs, as add refuses a missing one, and is removed
    // afterwards.
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    expectRun(run({"status", "claude"}), 0,
              "claude outdated ~/.claude/settings.json (program missing: " + gone + ")\n", "");
}

TEST_F(HooksSetUpTest, DoctorSaysWhatIsWrongExactly) {
    install(Agent::claude);
    // What lies where TIRVEL_SOCKET points, and a path no socket can have.
    writeFile(home / "plain", "");
    ASSERT_TRUE(fs::create_directory(home / "folder"));
    // 120 bytes for the name alone exceed the limit of 103, however short the path of the home
    // folder is. The expected length is that of the full path, although the message shows it with
    // ~.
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
        // Just the first line is checked, since the lines about claude follow it.
        EXPECT_TRUE(run.out.starts_with(test.line)) << run.out;
    }

    // Bad JSON: where, why, and that the backup holds the file as it was before the last change.
    ASSERT_EQ(hooksIn({"add", "claude"}).status, 0);
    // The content is replaced between two runs of add so that the second has an existing file to
    // change, which is what leaves a backup behind.
    writeFile(claudeFile, "{\"model\": \"opus\"}\n");
    ASSERT_EQ(hooksIn({"add", "claude"}).status, 0);
    // Column 14 is the comma after "tru", counted in characters. In UTF-8 the é takes two bytes,
    // so a count of bytes would say 15.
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
    // The faults use zero-based indexes: in the list whose first element is sound and whose second
    // is "x", the one named is Stop[1]. The version must be written as 1; 1.0 is refused although
    // it is equal as a number.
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
        // The file object supplies both the real path to write to and the short form expected in
        // the message.
        const AgentHookFile file(test.agent, home.path());
        writeFile(file.url(), test.content);
        const std::string name(test.agent.rawValue());
        const ProcessResult run = hooksIn({"status", name});
        EXPECT_EQ(run.status, 1) << test.content;
        // The fault goes to the error stream with exit status 1, unlike the notes about Codex's
        // config.toml, which leave status at 0.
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
    // socket is initialised before the body runs, as the command line is built from it. The
    // argument and environment arrays belong to command, which therefore has to live until
    // posix_spawn has returned.
    explicit Simulator(const TemporaryFolder& folder) : socket(folder / "sim.sock") {
        const tirvel::testing::ChildCommand command(
            {TIRVEL_SIM_PATH, "--socket", socket, "--log", folder / "sim.log", "--permission", "allow"},
            tirvel::testing::environment(folder.path()));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Input and output are tied to /dev/null, while standard error is inherited, so complaints
        // of the simulator show up among the test's own output.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and not -1. After a failure the value of pid_ is not
        // to be relied on, so it is reset and ready and stop then do nothing.
        if (posix_spawn(&pid_, TIRVEL_SIM_PATH, &actions, nullptr, command.argv(), command.envp()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Simulator() { stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Polls up to 1000 times with 10 ms between attempts, about ten seconds in all. When the spawn
    // failed, the loop is not entered and the answer is false at once.
    bool ready() const {
        for (int attempt = 0; attempt < 1000 && pid_ > 0; ++attempt) {
            if (tirvel::testing::accepting(socket)) {
                return true;
            }
            ::usleep(10000);
        }
        return false;
    }
    // May be called by a test and again by the destructor. Resetting pid_ after the child is
    // reaped keeps the second call from signalling a number the system may have given to another
    // process.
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
    // Written after add and into an existing folder, as reviewed resolves the path of .codex.
    writeFile(home / ".codex/config.toml", reviewed(home / ".codex"));
    // As a local object the simulator is destroyed before the fixture, so its process is gone by
    // the time the home folder is.
    Simulator sim(home);
    ASSERT_TRUE(sim.ready());
    const std::map<std::string, std::string> environment{{"TIRVEL_SOCKET", sim.socket}};

    // Kept apart from the codex review line because doctor reports claude and codex in that order,
    // and the review follows codex's own lines.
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
    // With no agent named, doctor looks at all three, and one that is not set up is skipped
    // without failing the run. Named outright, as in the next run, the same missing folder is a
    // fix and the exit status is 1.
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
    // As all five hooks are still trusted, the disabled Stop hook is the one fault left, and it
    // alone makes the run fail.
    turnedOff.insert(turnedOff.find(stop) + stop.size(), "enabled = false\n");
    writeFile(home / ".codex/config.toml", turnedOff);
    const ProcessResult off = hooksWith({"doctor", "codex"}, environment);
    EXPECT_EQ(off.status, 1);
    EXPECT_NE(off.out.find(
                  "fix: codex: the hook Stop is turned off in Codex; type /hooks in codex and turn it on\n"),
              std::string::npos)
        << off.out;
    // From here on nothing listens at the socket path, so the first line turns from ok to fix.
    sim.stop();
    const std::string gone = executableAt(tools, "gone/tirvelctl");
    ASSERT_EQ(hooksIn({"add", "claude"}, gone).status, 0);
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    // hooksWith passes the fixture's tool while the hooks run the deleted one, so two faults are
    // reported for claude: the hooks differ from what add would write, and their program does not
    // exist.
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
    // Split at ":", the value gives "/srv/a=/Users/me/a" and "/home/me". The first is a proper
    // pair; the second has no "=", so the message names pair 2 and says that no folder is mapped,
    // the good pair included.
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
