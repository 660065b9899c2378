// Agents' settings files under faults: folders that refuse writes, paths that are not files, links
// that lead nowhere, content that is not text, another program acting between the read and the
// write, and writes that stop part way. After each one the settings file holds its old content or
// the new one, never a mix, and no temporary file is left beside it.

#include "Support/FileSystems.hpp"
#include "Support/Settings.hpp"
#include "Support/Support.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tirvel {
namespace {

using AgentHooks::Agent;
using AgentHooks::Problem;
using AgentHooks::State;
using testing::entries;
using testing::fileErrorOf;
using testing::Immutable;
using testing::modeOf;
using testing::paddedSettings;
using testing::problemOf;
using testing::readFile;
using testing::SmallFileSystem;
using testing::TemporaryFolder;
using testing::writeFile;

const std::string tool = "/Applications/Tirvel.app/Contents/MacOS/tirvelctl";
const std::string userSettings = "{\n  \"model\": \"opus\",\n  \"env\": {\"API_KEY\": \"secret\"}\n}\n";
const std::string olderBackup = "{\"older\": true}\n";

// Uses the overload with an error code, so a path that is not a link gives an empty string instead
// of an exception. Comparing the value before and after an operation therefore works for plain
// folders as well as links.
std::string linkTarget(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// Claude's settings in a home folder of their own.
struct Home {
    // The order of the members matters: each one below is built from an earlier one, and the
    // temporary folder, declared first, is destroyed last.
    TemporaryFolder folder;
    AgentHookFile file{Agent::claude, folder.path()};
    std::string agentFolder = folder / ".claude";
    std::string settings = agentFolder + "/settings.json";
    std::string backup = settings + ".tirvel-backup";

    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    Home() { EXPECT_EQ(::mkdir(agentFolder.c_str(), 0700), 0); }
};

// The backup is written before the settings, so a folder that takes no new files already stops the
// change there. The older backup must survive that failure too.
TEST(HookFileFaults, AFolderThatRefusesWrites) {
    Home home;
    writeFile(home.settings, userSettings);
    writeFile(home.backup, olderBackup);
    const auto before = entries(home.agentFolder);
    int expected = EACCES;
    // Left empty for ordinary users. Being declared after the home, it is destroyed before the
    // temporary folder is.
    std::optional<Immutable> frozen;
    if (::geteuid() == 0) {
        // Permission bits do not stop the superuser; the immutable flag does.
        frozen.emplace(home.agentFolder);
        if (!frozen->applied()) {
            GTEST_SKIP() << "this file system cannot make a folder immutable, and the superuser ignores "
                            "permission bits";
        }
        // The system answers differently for the two obstacles: EPERM for an immutable folder,
        // EACCES for missing permission bits.
        expected = EPERM;
    } else {
        ASSERT_EQ(::chmod(home.agentFolder.c_str(), 0500), 0);
    }
    // The result is only stored here and judged after the mode is restored, so that a fatal
    // assertion cannot return while the folder is still locked.
    const auto added = fileErrorOf(home.file.add(tool));
    ::chmod(home.agentFolder.c_str(), 0700);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->operation, FileError::Operation::writeBackup);
    EXPECT_EQ(added->code, expected);
    EXPECT_EQ(readFile(home.settings), userSettings);
    EXPECT_EQ(readFile(home.backup), olderBackup);
    EXPECT_EQ(entries(home.agentFolder), before);
}

TEST(HookFileFaults, ASettingsFileThatCannotBeReplaced) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can make a file immutable";
    }
    Home home;
    writeFile(home.settings, userSettings);
    // The flag sits on the file and not on its folder, so new files can still be created beside
    // it, but a rename may not replace it.
    Immutable frozen(home.settings);
    if (!frozen.applied()) {
        GTEST_SKIP() << "this file system cannot make a file immutable";
    }
    // The backup is written; the rename over the settings file is what fails.
    const auto failed = fileErrorOf(home.file.add(tool));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->operation, FileError::Operation::write);
    EXPECT_EQ(failed->code, EPERM);
    EXPECT_EQ(readFile(home.settings), userSettings);
    // The backup was put in place before the rename failed, so it holds the current content. That
    // is harmless, since the settings file holds the same.
    EXPECT_EQ(readFile(home.backup), userSettings);
    EXPECT_EQ(entries(home.agentFolder),
              (std::set<std::string>{"settings.json", "settings.json.tirvel-backup"}));
}

TEST(HookFileFaults, PathsThatLeadToNoSettingsFile) {
    struct Case {
        std::string label;
        std::function<void(const Home&)> make;
        // When set, all three operations must fail this way with the code below. When empty, state
        // and remove succeed and only add fails, with the code below as its write error.
        std::optional<FileError::Operation> readFailure;  // of state, add and remove alike
        int code;
    };
    // Relative link targets resolve from the folder that holds the link, so "../gone/claude.json"
    // inside .claude names gone/claude.json in the home folder. The assertions in these lambdas
    // return from the lambda only.
    const std::vector<Case> cases = {
        {"a folder", [](const Home& home) { ASSERT_EQ(::mkdir(home.settings.c_str(), 0700), 0); },
         FileError::Operation::read, EISDIR},
        {"a loop of links",
         [](const Home& home) {
             ASSERT_EQ(::symlink("other.json", home.settings.c_str()), 0);
             ASSERT_EQ(::symlink("settings.json", (home.agentFolder + "/other.json").c_str()), 0);
         },
         FileError::Operation::read, ELOOP},
        {"a link to itself",
         [](const Home& home) { ASSERT_EQ(::symlink("settings.json", home.settings.c_str()), 0); },
         FileError::Operation::read, ELOOP},
        // A link into a folder that does not exist reads as no file; only writing it fails.
        {"a link into a missing folder",
         [](const Home& home) { ASSERT_EQ(::symlink("../gone/claude.json", home.settings.c_str()), 0); },
         std::nullopt, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Home home;
        c.make(home);
        const auto before = entries(home.agentFolder);
        // Empty for the case of a folder, which is no link; the later comparison then expects it
        // to stay empty.
        const std::string target = linkTarget(home.settings);
        // All three run before anything is checked, which shows that none of them leaves behind
        // something that changes the answer of the next.
        const auto state = home.file.state(tool);
        const auto added = home.file.add(tool);
        const auto removed = home.file.remove();
        if (c.readFailure) {
            for (const auto& failed : {fileErrorOf(state), fileErrorOf(added), fileErrorOf(removed)}) {
                ASSERT_TRUE(failed.has_value());
                EXPECT_EQ(failed->operation, *c.readFailure);
                EXPECT_EQ(failed->code, c.code);
            }
        } else {
            EXPECT_EQ(state.value(), State::absent);
            EXPECT_EQ(removed.value().outcome, AgentHookFile::Outcome::unchanged);
            const auto failed = fileErrorOf(added);
            ASSERT_TRUE(failed.has_value());
            EXPECT_EQ(failed->operation, FileError::Operation::write);
            EXPECT_EQ(failed->code, c.code);
        }
        EXPECT_EQ(entries(home.agentFolder), before);
        EXPECT_EQ(linkTarget(home.settings), target);
        // The home folder must still hold nothing but .claude: the missing folder a link points
        // into is not created on the way.
        EXPECT_EQ(entries(home.folder.path()), (std::set<std::string>{".claude"}));
    }
}

TEST(HookFileFaults, ADanglingLinkIsWrittenAtItsTarget) {
    Home home;
    ASSERT_EQ(::mkdir((home.folder / "dotfiles").c_str(), 0700), 0);
    // From .claude this leads to dotfiles/claude.json in the home folder. The folder exists and
    // the file does not, unlike the missing folder in the test above, so the write can succeed.
    ASSERT_EQ(::symlink("../dotfiles/claude.json", home.settings.c_str()), 0);
    EXPECT_EQ(home.file.state(tool).value(), State::absent);
    const auto change = home.file.add(tool);
    ASSERT_TRUE(change.ok());
    EXPECT_EQ(change->outcome, AgentHookFile::Outcome::created);
    EXPECT_EQ(linkTarget(home.settings), "../dotfiles/claude.json");
    EXPECT_EQ(readFile(home.folder / "dotfiles/claude.json"), AgentHooks::snippet(Agent::claude, tool));
    // The new file stands alone at the target: there was no old content to back up, and the
    // temporary file is gone.
    EXPECT_EQ(entries(home.folder / "dotfiles"), (std::set<std::string>{"claude.json"}));
    EXPECT_EQ(entries(home.agentFolder), (std::set<std::string>{"settings.json"}));
    EXPECT_EQ(home.file.state(tool).value(), State::added);
}

TEST(HookFileFaults, ContentThatIsNotText) {
    Home home;
    // The bytes ff and fe never occur in UTF-8. The zero byte is appended separately because a
    // string built from a literal ends at the first one.
    const std::string bytes = std::string("{\"model\": \"op\xff\xfeus\"}\n") + std::string(1, '\0');
    writeFile(home.settings, bytes);
    for (const auto& problem :
         {problemOf(home.file.state(tool)), problemOf(home.file.add(tool)), problemOf(home.file.remove())}) {
        EXPECT_EQ(problem, Problem::syntax(1));
    }
    EXPECT_EQ(readFile(home.settings), bytes);
    EXPECT_EQ(entries(home.agentFolder), (std::set<std::string>{"settings.json"}));
}

// Another program acts after the settings were read and before they are written.
TEST(HookFileFaults, AChangeBetweenTheReadAndTheWrite) {
    // Builds a step that lets the other program act first and then computes the new content from
    // the text it was handed, which by then is out of date. A problem in that text is passed on as
    // the step's own failure.
    auto addingAfter = [](std::function<void()> meanwhile) -> AgentHookFile::Step {
        return [meanwhile](const std::optional<std::string>& old)
                   -> Result<std::optional<std::string>, AgentHooks::Problem> {
            meanwhile();
            auto next = AgentHooks::adding(old, Agent::claude, tool);
            if (!next) {
                return failure(next.error());
            }
            return std::optional<std::string>(next.value());
        };
    };
    {
        // The deletion stands: the change starts over from no file, and nothing of the old content
        // comes back.
        SCOPED_TRACE("the file is deleted");
        Home home;
        writeFile(home.settings, userSettings);
        ASSERT_EQ(::chmod(home.settings.c_str(), 0600), 0);
        int steps = 0;
        const auto change = home.file.change(addingAfter([&] {
            ++steps;
            ::unlink(home.settings.c_str());
        }));
        ASSERT_TRUE(change.ok());
        // The first call gets the old text and deletes the file, so its result is dropped. The
        // second gets no text, its unlink finds nothing to delete, and its result is written.
        EXPECT_EQ(steps, 2);
        EXPECT_EQ(change->outcome, AgentHookFile::Outcome::created);
        // The expected content is made from no file at all, so the model and the key of the old
        // settings must not appear in it.
        EXPECT_EQ(readFile(home.settings), AgentHooks::adding(std::nullopt, Agent::claude, tool).value());
        EXPECT_EQ(entries(home.agentFolder), std::set<std::string>{"settings.json"});
    }
    {
        SCOPED_TRACE("a folder takes the file's place");
        Home home;
        writeFile(home.settings, userSettings);
        const auto change = home.file.change(addingAfter([&] {
            ::unlink(home.settings.c_str());
            ::mkdir(home.settings.c_str(), 0700);
            // A file inside makes the folder impossible to remove with a plain rmdir, and finding
            // it afterwards proves that the folder was left alone.
            writeFile(home.settings + "/keep", "x");
        }));
        const auto failed = fileErrorOf(change);
        ASSERT_TRUE(failed.has_value());
        // The change notices that the file is no longer the one it read and reads again; that
        // second read meets the folder and ends the change.
        EXPECT_EQ(failed->operation, FileError::Operation::read);
        EXPECT_EQ(failed->code, EISDIR);
        EXPECT_EQ(readFile(home.settings + "/keep"), "x");
        EXPECT_EQ(entries(home.agentFolder), std::set<std::string>{"settings.json"});
    }
}

TEST(HookFileFaults, AFullFileSystem) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs the superuser";
    }
    struct Case {
        std::string label;
        // In pages of 4 KiB, 40000 bytes take 10 of the 16, so a second copy does not fit. 24000
        // bytes take 6: file and backup use 12, and the 4 left are too few for the new content.
        std::size_t size;
        std::optional<std::string> backupBefore;
        FileError::Operation failure;
        bool backedUp;  // whether the backup holds the old content afterwards
    };
    // 64 KiB are 16 pages: a 40 KB file leaves no room for its backup, a 24 KB one leaves room for
    // the backup but not for the new file beside both.
    const Case cases[] = {
        {"no room for the backup", 40000, olderBackup, FileError::Operation::writeBackup, false},
        {"no room for the new file", 24000, std::nullopt, FileError::Operation::write, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Home home;
        // Mounted over the agent's folder, so the files have to be written after this line;
        // anything put there earlier would be hidden. It is declared after the home and so
        // destroyed before it.
        SmallFileSystem small(home.agentFolder, "64k");
        if (!small.mounted()) {
            GTEST_SKIP() << "cannot mount a file system here: " << small.error();
        }
        const std::string old = paddedSettings(c.size);
        writeFile(home.settings, old);
        if (c.backupBefore) {
            writeFile(home.backup, *c.backupBefore);
        }
        const auto failed = fileErrorOf(home.file.add(tool));
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->operation, c.failure);
        EXPECT_EQ(failed->code, ENOSPC);
        // Compared inside EXPECT_TRUE so that a failure does not print tens of thousands of bytes.
        EXPECT_TRUE(readFile(home.settings) == old);
        EXPECT_TRUE(readFile(home.backup) == (c.backedUp ? old : c.backupBefore.value_or("")));
        // Both cases end with the same two names: in the first the older backup was there already,
        // in the second the new one was completed.
        EXPECT_EQ(entries(home.agentFolder),
                  (std::set<std::string>{"settings.json", "settings.json.tirvel-backup"}));
    }
}

// A file size limit stops the write of the new content part way, for any user: the first write
// call stores what fits, the next one fails.
TEST(HookFileFaults, AWriteThatStopsPartWay) {
    Home home;
    const std::string old = paddedSettings(40000);
    writeFile(home.settings, old);
    const std::string next = AgentHooks::adding(old, Agent::claude, tool).value();
    // The limit set below lies 100 bytes above the old size. The new content has to exceed it, or
    // the write would succeed and the test would prove nothing.
    ASSERT_GT(next.size(), old.size() + 100);

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Only the soft limit is lowered. The hard limit stays, so a process without privileges can
    // raise the soft one again afterwards.
    limited.rlim_cur = old.size() + 100;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Limit and signal handler apply to the whole process, so both are restored before the first
    // assertion that could print or return early.
    const auto outcome = home.file.add(tool);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    const auto failed = fileErrorOf(outcome);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->operation, FileError::Operation::write);
    EXPECT_EQ(failed->code, EFBIG);
    EXPECT_TRUE(readFile(home.settings) == old);
    // The backup is as long as the old content and so stays 100 bytes under the limit; only the
    // longer new content hits it.
    EXPECT_TRUE(readFile(home.backup) == old);
    EXPECT_EQ(entries(home.agentFolder),
              (std::set<std::string>{"settings.json", "settings.json.tirvel-backup"}));
}

}  // namespace
}  // namespace tirvel
