/*
 * Exercises the reading, planning and changing of an agent's hook settings on real files in
 * temporary home folders. Each test sets up a folder, acts through AgentHookFile and then compares
 * contents, permissions and the exact set of names in the folder, so that a stray temporary file
 * or an unexpected backup shows up. Expected contents come from the pure text functions in
 * AgentHooks, which leaves the handling of files as the thing under test. Several tests pass their
 * own steps to change, to act as another program between the read and the replacement.
 */
#include "Support/Settings.hpp"
#include "Support/Support.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

namespace {

using tirvel::AgentHookFile;
using tirvel::FileError;
using tirvel::AgentHooks::Agent;
using tirvel::AgentHooks::Problem;
using tirvel::AgentHooks::State;
using tirvel::testing::entries;
using tirvel::testing::fileErrorOf;
using tirvel::testing::modeOf;
using tirvel::testing::problemOf;
using tirvel::testing::readFile;
using tirvel::testing::TemporaryFolder;
using tirvel::testing::writeFile;

const std::string tool = "/opt/tirvel/tirvelctl";
// A second path for the same tool: entries written for one path must be reported as outdated when
// asked about the other.
const std::string otherTool = "/usr/local/bin/tirvelctl";
// Indented by four spaces on purpose: the test of removal spells out its result and expects the
// added key to follow this indentation.
const std::string userSettings = "{\n    \"model\": \"opus\",\n    \"apiKeyHelper\": \"secret\"\n}\n";

// Looks at the path itself without following it, which is how the tests see that a link was not
// replaced by a plain file. A missing path gives false.
bool isLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Does not follow links either, so a link whose target is missing still counts as existing.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A home folder in which the agent is installed (its folder exists).
struct Home {
    // Has to stay the first member, since the other two are initialized from its path.
    TemporaryFolder folder;
    AgentHookFile file;
    std::string agentFolder;

    // Without the installed flag the agent's folder is left out, as for a user who does not have
    // that agent. The check is an EXPECT because fatal assertions cannot be used in constructors.
    explicit Home(Agent agent = Agent::claude, bool installed = true)
        : file(agent, folder.path()), agentFolder(folder / std::string(agent.folder())) {
        if (installed) {
            EXPECT_EQ(::mkdir(agentFolder.c_str(), 0755), 0);
        }
    }
    // Taken from the object under test because the name depends on the agent: settings.json for
    // Claude, hooks.json for Codex and Cursor.
    std::string settings() const { return file.url(); }
    // The name beside the path as the user sees it. When the settings are a link, the backup
    // belongs beside the target instead, and this path must stay empty.
    std::string backup() const { return file.url() + ".tirvel-backup"; }
};

TEST(AgentHookFile, Locations) {
    const AgentHookFile claude(Agent::claude, "/Users/someone");
    EXPECT_EQ(claude.url(), "/Users/someone/.claude/settings.json");
    EXPECT_EQ(claude.displayPath(), "~/.claude/settings.json");
    // A slash at the end of the home folder must not be doubled, and the root folder as home,
    // checked below, must not give "//.cursor".
    EXPECT_EQ(AgentHookFile(Agent::codex, "/home/x/").url(), "/home/x/.codex/hooks.json");
    // The displayed path starts with a tilde whichever home folder was given.
    EXPECT_EQ(AgentHookFile(Agent::codex, "/elsewhere").displayPath(), "~/.codex/hooks.json");
    EXPECT_EQ(AgentHookFile(Agent::cursor, "/").url(), "/.cursor/hooks.json");
    EXPECT_EQ(AgentHookFile(Agent::cursor, "/tmp").displayPath(), "~/.cursor/hooks.json");
    EXPECT_EQ(AgentHookFile::backupPath("/a/settings.json"), "/a/settings.json.tirvel-backup");
}

TEST(AgentHookFile, IsSetUpWhenTheAgentFolderIsAFolder) {
    TemporaryFolder home;
    const AgentHookFile claude(Agent::claude, home.path());
    EXPECT_FALSE(claude.isSetUp());
    // A plain file with the folder's name does not count as an installed agent.
    writeFile(home / ".claude", "not a folder");
    EXPECT_FALSE(claude.isSetUp());

    const AgentHookFile codex(Agent::codex, home.path());
    ASSERT_EQ(::mkdir((home / ".codex").c_str(), 0700), 0);
    EXPECT_TRUE(codex.isSetUp());

    const AgentHookFile cursor(Agent::cursor, home.path());
    // Links are followed here: a link to a folder counts as the folder.
    ASSERT_EQ(::symlink((home / ".codex").c_str(), (home / ".cursor").c_str()), 0);
    EXPECT_TRUE(cursor.isSetUp());
}

TEST(AgentHookFile, MissingFile) {
    Home home;
    EXPECT_EQ(home.file.state(tool).value(), State::absent);
    // Removing from a missing file has nothing to do and must not create an empty one, as the next
    // check confirms.
    EXPECT_EQ(home.file.remove().value().outcome, AgentHookFile::Outcome::unchanged);
    EXPECT_TRUE(entries(home.agentFolder).empty());

    // New files usually ask for mode 0666; with this mask 0666 & ~027 gives the 0640 expected
    // below. The mask belongs to the whole process, so it is put back before anything is asserted.
    const mode_t previous = ::umask(027);
    auto outcome = home.file.add(tool);
    ::umask(previous);
    ASSERT_TRUE(outcome.ok());
    // Computed only now because canonical throws for a path that does not exist. The reported
    // location has its links resolved, which matters where the temporary folder is itself reached
    // through one.
    const std::string location = std::filesystem::canonical(home.settings()).string();
    // The last field is the path of the backup, empty here because no earlier content was
    // overwritten.
    EXPECT_EQ(outcome.value(),
              (AgentHookFile::Change{AgentHookFile::Outcome::created, location, std::nullopt}));
    EXPECT_EQ(readFile(home.settings()), tirvel::AgentHooks::snippet(Agent::claude, tool));
    EXPECT_EQ(entries(home.agentFolder), std::set<std::string>{"settings.json"});
    // A new file gets the permissions any new file of the user would get.
    EXPECT_EQ(modeOf(home.settings()), 0640u);
    EXPECT_EQ(home.file.state(tool).value(), State::added);
}

TEST(AgentHookFile, UpdatesWithABackupAndKeepsPermissions) {
    Home home;
    writeFile(home.settings(), userSettings);
    ASSERT_EQ(::chmod(home.settings().c_str(), 0600), 0);
    // A hard link to the old file shows it is replaced, never rewritten where it lies.
    const std::string witness = home.folder / "witness";
    ASSERT_EQ(::link(home.settings().c_str(), witness.c_str()), 0);

    EXPECT_EQ(home.file.state(tool).value(), State::absent);
    const std::string location = std::filesystem::canonical(home.settings()).string();
    EXPECT_EQ(home.file.add(tool).value(), (AgentHookFile::Change{AgentHookFile::Outcome::replaced, location,
                                                                  location + ".tirvel-backup"}));
    // Kept because the next change must move exactly this text into the backup.
    const std::string first = readFile(home.settings());
    EXPECT_EQ(first, tirvel::AgentHooks::adding(userSettings, Agent::claude, tool).value());
    EXPECT_EQ(readFile(home.backup()), userSettings);
    // The second name still leads to the old file with its old bytes, so the new content went into
    // a new file that took over the name.
    EXPECT_EQ(readFile(witness), userSettings);
    EXPECT_EQ(modeOf(home.settings()), 0600u);
    EXPECT_EQ(modeOf(home.backup()), 0600u);
    EXPECT_EQ(home.file.state(tool).value(), State::added);
    // There are entries of the tool, but they name another path than the one asked about.
    EXPECT_EQ(home.file.state(otherTool).value(), State::outdated);

    // The one backup is replaced by the content the next change overwrites.
    ASSERT_EQ(::chmod(home.settings().c_str(), 0640), 0);
    EXPECT_EQ(home.file.add(otherTool).value().outcome, AgentHookFile::Outcome::replaced);
    // Only one generation is kept: the user's original text, which the backup held until now, is
    // gone after the second change.
    EXPECT_EQ(readFile(home.backup()), first);
    EXPECT_EQ(modeOf(home.settings()), 0640u);
    // The backup takes the mode the settings file has at the time of each change, so it moved from
    // 0600 to 0640 along with it.
    EXPECT_EQ(modeOf(home.backup()), 0640u);
    EXPECT_EQ(entries(home.agentFolder),
              (std::set<std::string>{"settings.json", "settings.json.tirvel-backup"}));

    EXPECT_EQ(home.file.remove().value().outcome, AgentHookFile::Outcome::replaced);
    EXPECT_EQ(home.file.state(otherTool).value(), State::absent);
    // Removal takes out the entries but keeps the emptied "hooks" object, so the file does not
    // return to its original bytes.
    EXPECT_EQ(readFile(home.settings()),
              "{\n    \"model\": \"opus\",\n    \"apiKeyHelper\": \"secret\",\n"
              "    \"hooks\": {}\n}\n");
}

TEST(AgentHookFile, BackupIsNeverMoreReadableThanTheFile) {
    Home home;
    writeFile(home.settings(), userSettings);
    // A file its owner may not write can still be replaced, because a rename needs write
    // permission on the folder and not on the file.
    ASSERT_EQ(::chmod(home.settings().c_str(), 0400), 0);
    // An older backup that anyone could read is replaced, not reused.
    writeFile(home.backup(), "old");
    ASSERT_EQ(::chmod(home.backup().c_str(), 0644), 0);
    ASSERT_TRUE(home.file.add(tool).ok());
    EXPECT_EQ(modeOf(home.backup()), 0400u);
    EXPECT_EQ(modeOf(home.settings()), 0400u);
    EXPECT_EQ(readFile(home.backup()), userSettings);
}

TEST(AgentHookFile, UnchangedFileIsNotTouched) {
    Home home(Agent::codex);
    const std::string current = tirvel::AgentHooks::snippet(Agent::codex, tool);
    // Another layout of the same content: it is the user's and stays byte for byte.
    std::string compact = current;
    // Without its line feeds the text is still the same JSON, so the entries count as present
    // although the bytes differ from what the tool would write.
    std::erase(compact, '\n');
    writeFile(home.settings(), compact);
    // Access and modification time are set far into the past, so even a rewrite with identical
    // bytes would show as a newer time.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, home.settings().c_str(), past, 0), 0);

    EXPECT_EQ(home.file.state(tool).value(), State::added);
    EXPECT_EQ(home.file.add(tool).value().outcome, AgentHookFile::Outcome::unchanged);
    struct stat status {};
    ASSERT_EQ(::stat(home.settings().c_str(), &status), 0);
    EXPECT_EQ(tirvel::testing::modificationTime(status).tv_sec, 1000000000);
    EXPECT_EQ(readFile(home.settings()), compact);
    // No backup either: one is made only when content is about to be overwritten.
    EXPECT_EQ(entries(home.agentFolder), std::set<std::string>{"hooks.json"});

    // A file without any entry of the tool and nothing to remove is left alone too.
    writeFile(home.settings(), "{\"hooks\":{}}");
    EXPECT_EQ(home.file.remove().value().outcome, AgentHookFile::Outcome::unchanged);
    EXPECT_FALSE(exists(home.backup()));
}

TEST(AgentHookFile, FollowsSymbolicLinks) {
    Home home(Agent::cursor);
    const std::string dotfiles = home.folder / "dotfiles";
    ASSERT_EQ(::mkdir(dotfiles.c_str(), 0700), 0);
    const std::string target = dotfiles + "/cursor-hooks.json";
    writeFile(target, "{\"version\": 1}\n");
    // The target is relative to the agent's folder, so the link has to be resolved from there and
    // not from the working folder of the test.
    ASSERT_EQ(::symlink("../dotfiles/cursor-hooks.json", home.settings().c_str()), 0);

    auto change = home.file.add(tool);
    ASSERT_TRUE(change.ok());
    EXPECT_EQ(change->outcome, AgentHookFile::Outcome::replaced);
    EXPECT_EQ(change->location, std::filesystem::canonical(target).string());
    // The backup goes beside the real file, under the target's name, and not beside the link.
    EXPECT_EQ(change->backup, std::filesystem::canonical(target).string() + ".tirvel-backup");
    EXPECT_TRUE(isLink(home.settings()));
    EXPECT_EQ(readFile(target),
              tirvel::AgentHooks::adding("{\"version\": 1}\n", Agent::cursor, tool).value());
    EXPECT_EQ(readFile(target + ".tirvel-backup"), "{\"version\": 1}\n");
    EXPECT_FALSE(exists(home.backup()));
    EXPECT_EQ(home.file.state(tool).value(), State::added);

    // A link whose target is not written yet gets the file at the target.
    Home dangling(Agent::codex);
    const std::string later = dangling.folder / "later.json";
    // An absolute target this time, where the link above was relative.
    ASSERT_EQ(::symlink(later.c_str(), dangling.settings().c_str()), 0);
    EXPECT_EQ(dangling.file.state(tool).value(), State::absent);
    EXPECT_EQ(dangling.file.add(tool).value().outcome, AgentHookFile::Outcome::created);
    EXPECT_TRUE(isLink(dangling.settings()));
    EXPECT_EQ(readFile(later), tirvel::AgentHooks::snippet(Agent::codex, tool));

    // So does a home folder reached through a link.
    const std::string linkedHome = home.folder / "linked-home";
    // The link leads back to the folder that contains it, so the settings written above are
    // reached by a second route that has two links in it.
    ASSERT_EQ(::symlink(home.folder.path().c_str(), linkedHome.c_str()), 0);
    EXPECT_EQ(AgentHookFile(Agent::cursor, linkedHome).state(tool).value(), State::added);
}

TEST(AgentHookFile, FilesThatAreNotSettingsAreLeftAsTheyAre) {
    struct Case {
        std::string content;
        Problem problem;
    };
    // In order: a lone Latin-1 byte, which is not valid UTF-8; two bytes that never occur in
    // UTF-8; a stray comma on the third line, hence syntax(3); and valid JSON whose "hooks" is an
    // array instead of an object.
    const Case cases[] = {
        {"{\"model\": \"caf\xE9\"}", Problem::syntax(1)},
        {"\xFF\xFE{}", Problem::syntax(1)},
        {"{\n  \"hooks\": {\n    \"Stop\": [,]\n  }\n}\n", Problem::syntax(3)},
        {"{\"hooks\": []}", Problem::shape()},
    };
    for (const Case& test : cases) {
        Home home;
        writeFile(home.settings(), test.content);
        // Checked for a value before it is dereferenced below. The two later comparisons need no
        // such check, since an empty optional equals no problem.
        const auto failed = problemOf(home.file.state(tool));
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(*failed, test.problem);
        EXPECT_EQ(problemOf(home.file.add(tool)), test.problem);
        EXPECT_EQ(problemOf(home.file.remove()), test.problem);
        // All three operations have run by now, so neither add nor remove repaired, replaced or
        // backed up a file they could not understand.
        EXPECT_EQ(readFile(home.settings()), test.content);
        EXPECT_EQ(entries(home.agentFolder), std::set<std::string>{"settings.json"});
    }
}

TEST(AgentHookFile, MissingAgentFolderFailsAndCreatesNothing) {
    Home home(Agent::codex, /*installed=*/false);
    // A missing folder reads like a missing file: state and remove succeed, and only add has
    // something to report.
    EXPECT_EQ(home.file.state(tool).value(), State::absent);
    EXPECT_EQ(home.file.remove().value().outcome, AgentHookFile::Outcome::unchanged);
    auto outcome = home.file.add(tool);
    const auto failed = fileErrorOf(outcome);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->operation, FileError::Operation::write);
    EXPECT_EQ(failed->code, ENOENT);
    EXPECT_EQ(failed->path, home.settings());
    EXPECT_EQ(failed->systemText(), "No such file or directory");
    // The agent's folder was not created either. Creating it would make an agent that is not there
    // look set up.
    EXPECT_TRUE(entries(home.folder.path()).empty());
}

TEST(AgentHookFile, FailedBackupLeavesEverythingAsItWas) {
    // A folder in the backup's place makes the backup fail whoever runs the test.
    Home home;
    writeFile(home.settings(), userSettings);
    ASSERT_EQ(::mkdir(home.backup().c_str(), 0700), 0);
    // The file inside keeps the folder from being removed as an empty one, and shows afterwards
    // that it was not touched.
    writeFile(home.backup() + "/keep", "x");
    auto outcome = home.file.add(tool);
    const auto failed = fileErrorOf(outcome);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->operation, FileError::Operation::writeBackup);
    EXPECT_EQ(failed->path, home.backup());
    EXPECT_EQ(readFile(home.settings()), userSettings);
    EXPECT_EQ(readFile(home.backup() + "/keep"), "x");
    EXPECT_EQ(entries(home.agentFolder),
              (std::set<std::string>{"settings.json", "settings.json.tirvel-backup"}));
}

TEST(AgentHookFile, ReadOnlyFolderLeavesEverythingAsItWas) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not stop the superuser from writing";
    }
    Home home;
    writeFile(home.settings(), userSettings);
    writeFile(home.backup(), "older backup");
    // The settings file stays writable, but replacing it needs new names in the folder, which this
    // mode forbids. The backup comes first and so is what fails.
    ASSERT_EQ(::chmod(home.agentFolder.c_str(), 0500), 0);
    auto outcome = home.file.add(tool);
    ::chmod(home.agentFolder.c_str(), 0700);
    // Judged only after the folder's mode is restored, so that a fatal assertion cannot leave a
    // folder that the cleanup is unable to empty.
    const auto failed = fileErrorOf(outcome);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->operation, FileError::Operation::writeBackup);
    EXPECT_EQ(failed->code, EACCES);
    EXPECT_EQ(readFile(home.settings()), userSettings);
    EXPECT_EQ(readFile(home.backup()), "older backup");
    EXPECT_EQ(entries(home.agentFolder),
              (std::set<std::string>{"settings.json", "settings.json.tirvel-backup"}));
}

TEST(AgentHookFile, SettingsPathThatIsNotAFile) {
    Home home;
    ASSERT_EQ(::mkdir(home.settings().c_str(), 0700), 0);
    const auto failed = fileErrorOf(home.file.state(tool));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->operation, FileError::Operation::read);
    EXPECT_EQ(failed->code, EISDIR);
    EXPECT_TRUE(fileErrorOf(home.file.add(tool)).has_value());

    // A FIFO would block a reader forever; it is refused instead.
    Home fifo(Agent::codex);
    // Opening a FIFO for reading normally waits for a writer, and none exists here: without the
    // refusal the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.settings().c_str(), 0600), 0);
    const auto refused = fileErrorOf(fifo.file.add(tool));
    ASSERT_TRUE(refused.has_value());
    // Only the operation is checked, not the error code.
    EXPECT_EQ(refused->operation, FileError::Operation::read);
    EXPECT_EQ(entries(fifo.agentFolder), std::set<std::string>{"hooks.json"});
}

TEST(AgentHookFile, AFileRemovedMeanwhileIsNotBroughtBack) {
    // Written from the text that was read, the file came back with the content its owner had just
    // removed; the change starts over from no file instead.
    Home home;
    writeFile(home.settings(), userSettings);
    ASSERT_EQ(::chmod(home.settings().c_str(), 0600), 0);
    // Counts the calls of the step, which is the only way to see from outside that the change
    // started over.
    int steps = 0;
    const auto change = home.file.change([&](const std::optional<std::string>& old) {
        ++steps;
        ::unlink(home.settings().c_str());
        return tirvel::Result<std::optional<std::string>, Problem>(
            tirvel::AgentHooks::adding(old, Agent::claude, tool).value());
    });
    ASSERT_TRUE(change.ok());
    // The first call worked from the user's text and deleted the file; the second was given no
    // text, and its own unlink had nothing left to delete.
    EXPECT_EQ(steps, 2);
    // The outcome describes the attempt that succeeded: for it there was no file, so this counts
    // as created and leaves no backup.
    EXPECT_EQ(change->outcome, AgentHookFile::Outcome::created);
    EXPECT_EQ(readFile(home.settings()),
              tirvel::AgentHooks::adding(std::nullopt, Agent::claude, tool).value());
    EXPECT_EQ(entries(home.agentFolder), std::set<std::string>{"settings.json"});
}

// Another program writes the settings file at the last moment before the replacement: after the new
// content and the backup are written, before they take their places.
TEST(AgentHookFile, AChangeJustBeforeTheReplacementIsKept) {
    const std::string edited = "{\n    \"model\": \"sonnet\",\n    \"apiKeyHelper\": \"secret\"\n}\n";
    struct Case {
        std::string name;
        std::optional<std::string> initial;  // absent: no file at first
        std::string written;                 // by the other program, on the first attempt only
        // How often the change gets as far as the replacement: 2 when the other program's bytes
        // differ from those that were read, 1 when they are the same.
        int attempts;
    };
    const Case cases[] = {
        {"edited in place", userSettings, edited, 2},
        {"created meanwhile", std::nullopt, edited, 2},
        // The same bytes again change nothing that the new content was not made from.
        {"saved unchanged", userSettings, userSettings, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Home home;
        if (test.initial) {
            writeFile(home.settings(), *test.initial);
        }
        // Present in each case, including the one that starts without settings, so the name is in
        // the folder at the end whether or not an attempt replaced it.
        writeFile(home.backup(), "an older backup");
        int attempts = 0;
        const auto change = home.file.change(
            [](const std::optional<std::string>& old) {
                return tirvel::Result<std::optional<std::string>, Problem>(
                    tirvel::AgentHooks::adding(old, Agent::claude, tool).value());
            },
            [&] {
                // Interferes on the first attempt only, so that a second one can finish. The
                // counter goes up on each attempt.
                if (++attempts == 1) {
                    // Replaced by rename, as editors save: the same size would not be told apart by it.
                    writeFile(home.settings() + ".editor", test.written);
                    ASSERT_EQ(::rename((home.settings() + ".editor").c_str(), home.settings().c_str()), 0);
                }
            });
        ASSERT_TRUE(change.ok());
        EXPECT_EQ(attempts, test.attempts);
        // True also for the case that began without a file: its second attempt found the one the
        // other program had created.
        EXPECT_EQ(change->outcome, AgentHookFile::Outcome::replaced);
        EXPECT_EQ(readFile(home.settings()),
                  tirvel::AgentHooks::adding(test.written, Agent::claude, tool).value());
        // The backup holds what was really overwritten, the other program's text, and not the text
        // the first attempt had read.
        EXPECT_EQ(readFile(home.backup()), test.written);
        EXPECT_EQ(entries(home.agentFolder),
                  (std::set<std::string>{"settings.json", "settings.json.tirvel-backup"}));
    }
}

TEST(AgentHookFile, AFileThatKeepsChangingIsLeftAsTheOtherProgramWroteIt) {
    Home home;
    writeFile(home.settings(), userSettings);
    writeFile(home.backup(), "an older backup");
    int attempts = 0;
    std::string last;
    auto adding = [](const std::optional<std::string>& old) {
        return tirvel::Result<std::optional<std::string>, Problem>(
            tirvel::AgentHooks::adding(old, Agent::claude, tool).value());
    };
    const auto change = home.file.change(adding, [&] {
        // A different number on each attempt, from {"round": 1} to {"round": 5}, so the content
        // never matches what was read for that attempt.
        last = "{\"round\": " + std::to_string(++attempts) + "}\n";
        writeFile(home.settings(), last);
    });
    const auto failed = fileErrorOf(change);
    ASSERT_TRUE(failed.has_value());
    // A conflict that does not end is reported as an operation of its own, with the code for
    // trying again later and the resolved path.
    EXPECT_EQ(*failed, (FileError{FileError::Operation::changedMeanwhile,
                                  std::filesystem::canonical(home.settings()), EAGAIN}));
    // The change gives up after five attempts instead of following a busy program forever.
    EXPECT_EQ(attempts, 5);
    EXPECT_EQ(readFile(home.settings()), last);
    // Backups prepared for the failed attempts never take the place of the old one, which is
    // replaced only together with the settings.
    EXPECT_EQ(readFile(home.backup()), "an older backup");
    EXPECT_EQ(entries(home.agentFolder),
              (std::set<std::string>{"settings.json", "settings.json.tirvel-backup"}));

    // Once the other program is done, the next change goes through on its content.
    const auto next = home.file.change(adding);
    ASSERT_TRUE(next.ok());
    // The same step now succeeds, and the text of the fifth round becomes the backup.
    EXPECT_EQ(readFile(home.backup()), last);
}

TEST(AgentHookFile, PlannedEditsWriteNothing) {
    Home home;
    writeFile(home.settings(), userSettings);
    // Returns the location with the text before and after, for showing to the user; nothing on
    // disk changes until a real change is made.
    auto edit = home.file.adding(tool);
    ASSERT_TRUE(edit.ok());
    EXPECT_EQ(edit->location, std::filesystem::canonical(home.settings()).string());
    EXPECT_EQ(edit->before, userSettings);
    EXPECT_EQ(edit->after, tirvel::AgentHooks::adding(userSettings, Agent::claude, tool).value());
    EXPECT_TRUE(edit->changes());
    EXPECT_EQ(readFile(home.settings()), userSettings);
    EXPECT_EQ(entries(home.agentFolder), std::set<std::string>{"settings.json"});

    auto removal = home.file.removing();
    ASSERT_TRUE(removal.ok());
    // The addition planned above was never written, so the file has no entries and there is
    // nothing to remove.
    EXPECT_FALSE(removal->changes());

    Home empty(Agent::codex);
    auto none = empty.file.removing();
    ASSERT_TRUE(none.ok());
    // A missing file is planned as no text at all, not as empty text, and removal keeps it
    // missing.
    EXPECT_FALSE(none->before.has_value());
    EXPECT_FALSE(none->after.has_value());
    EXPECT_FALSE(none->changes());
}

}  // namespace
