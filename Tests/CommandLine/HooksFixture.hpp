#pragma once

// The tirvel-hooks program run in a temporary home folder: the fixture and the helpers of its tests.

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
inline std::string executableAt(const TemporaryFolder& folder, const std::string& relative) {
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

inline std::string cmd(const std::string& path, std::string_view agent) {
    return "'" + path + "' notify --agent " + std::string(agent);
}

inline std::string group(const std::string& command) {
    return R"({"hooks":[{"type":"command","command":")" + command + R"("}]})";
}

inline OrderedJSON json(std::string_view text) {
    auto value = OrderedJSON::parse(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? value.value() : OrderedJSON();
}

struct Stamp {
    bool present = false;
    timespec modified{};
};

inline Stamp stampOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return {};
    }
    return {true, tirvel::testing::modificationTime(status)};
}

inline void ageFile(const std::string& path) {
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

inline void expectRun(const ProcessResult& result, int status, const std::string& out,
                      const std::string& err) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
}

}  // namespace
