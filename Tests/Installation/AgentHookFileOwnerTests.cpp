// Settings files among other users: written by root for someone else, reached through links that
// someone else planted, or next to a backup path that someone else prepared. The files written stay
// their owner's, another user's link is never followed, and nothing is written through a link.

#include "Support/Settings.hpp"
#include "Support/Support.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
using testing::modeOf;
using testing::problemOf;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// No test here creates or runs this path; it is only text handed to the hook calls.
const std::string tool = "/opt/tirvel/tirvelctl";
const std::string userSettings = "{\n  \"permissions\": {\"deny\": [\"Bash(rm:*)\"]}\n}\n";
// Valid settings with an empty hooks object, so an add that does follow a link to this file can
// succeed, and one that must not follow it is noticed by any changed byte.
const std::string unrelated = "{\"theme\": \"dark\", \"hooks\": {}}\n";

// Users of nobody's machine: a test owner and group, and the unprivileged account a child becomes.
constexpr uid_t alice = 12345;
// Differs from the user id, so swapping user and group somewhere would show in the comparisons.
constexpr gid_t alicesGroup = 12346;
constexpr uid_t nobody = 65534;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test body would run on.
#define REQUIRE_ROOT()                                                     \
    if (::geteuid() != 0) {                                                \
        GTEST_SKIP() << "giving files to other users needs the superuser"; \
    }

struct Owner {
    uid_t user;
    gid_t group;
    friend bool operator==(const Owner&, const Owner&) = default;
};

// Lets a failed comparison print 12345:12346 instead of raw bytes. It has to stay in the namespace
// of Owner, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& stream, const Owner& owner) {
    return stream << owner.user << ":" << owner.group;
}

// Uses lstat, so for a link this is the owner of the link and not of its target. If the call
// fails, a test failure is recorded and the zeroed status yields 0:0, the same value as root's, so
// the recorded failure is what tells the two apart.
Owner ownerOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_uid, status.st_gid};
}

// Uses lchown because chown would follow a link and give away its target, leaving the planted link
// with its old owner. The ASSERT ends only this helper; the calling test goes on with the failure
// recorded.
void give(const std::string& path, Owner owner) {
    ASSERT_EQ(::lchown(path.c_str(), owner.user, owner.group), 0) << path;
}

std::string canonical(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

// What a result of AgentHookFile comes to, as text that crosses a pipe from a child.
template <class Value>
std::string outcomeOf(const Result<Value, AgentHookFile::Error>& result) {
    // The three cases exclude each other: success, a problem, or a file error. The link's path is
    // kept in the text so that a test can check which link of a chain was refused.
    if (result.ok()) {
        return "ok";
    }
    // A null problem means the error is a file error, which is why the last line may dereference
    // fileError() without asking.
    if (const Problem* problem = result.error().problem()) {
        return problem->kind == Problem::Kind::foreignLink ? "foreign link " + problem->link : "problem";
    }
    return "file error " + std::to_string(result.error().fileError()->code);
}

// Runs `work` in a child that has become `user` (and its group), and returns what it returned.
std::string asUser(uid_t user, const std::function<std::string()>& work) {
    // The work runs in a forked child because a process that gives up root with setuid cannot get
    // it back, and the later cases still need root. The child has its own copy of memory, so
    // expectations failing inside the work would not reach the parent's results; only the returned
    // text and the exit status do.
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The order matters: dropping the supplementary groups and changing the group need the
        // privileges that setuid gives up, so setuid comes last. The group gets the same number as
        // the user.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
            ::_exit(2);
        }
        const std::string answer = work();
        // Answers are short, so a single write is enough, and a partial one counts as failure.
        // Leaving through _exit skips the exit handlers and stdio buffers inherited from the
        // parent, which would otherwise run or be flushed twice.
        const bool sent =
            ::write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[512];
    ssize_t got = 0;
    // Reads until end of file, which comes only once every write end is closed; that is why the
    // parent closed its own first. Reading before waiting also keeps the child from blocking on a
    // full pipe.
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 2 means the child could not become the user, 3 that its answer was not written
    // whole.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return answer;
}

TEST(HookFileOwners, RootWritesTheOwnersFilesAsTheirs) {
    REQUIRE_ROOT();
    struct Case {
        std::string label;
        std::optional<Owner> file;  // absent: no settings file yet
        Owner folder;
        Owner expected;
    };
    const Case cases[] = {
        {"her file in her folder", Owner{alice, alicesGroup}, Owner{alice, alicesGroup},
         Owner{alice, alicesGroup}},
        // The file's owner decides, not the folder's.
        {"her file in root's folder", Owner{alice, alicesGroup}, Owner{0, 0}, Owner{alice, alicesGroup}},
        {"root's file in her folder", Owner{0, 0}, Owner{alice, alicesGroup}, Owner{0, 0}},
        // A new file is hers as if she had made it in her folder.
        {"a new file in her folder", std::nullopt, Owner{alice, alicesGroup}, Owner{alice, alicesGroup}},
        {"a new file in root's folder", std::nullopt, Owner{0, 0}, Owner{0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryFolder home;
        const AgentHookFile file(Agent::claude, home.path());
        const std::string folder = home / ".claude";
        const std::string settings = folder + "/settings.json";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        give(folder, c.folder);
        if (c.file) {
            writeFile(settings, userSettings);
            ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
            give(settings, *c.file);
        }
        // Nothing of the new content is ever in place under the caller's name: the staged files
        // already have their owner just before they are renamed.
        std::vector<Owner> staged;
        // The first callable turns the old text into the new one; the second runs once the staged
        // files exist but before they are renamed, the only moment their owners can be observed.
        const auto change = file.change(
            [](const std::optional<std::string>& old) -> Result<std::optional<std::string>, Problem> {
                auto next = AgentHooks::adding(old, Agent::claude, tool);
                if (!next) {
                    return failure(next.error());
                }
                return std::optional<std::string>(next.value());
            },
            [&] {
                for (const std::string& name : entries(folder)) {
                    // Staged files are told by their leading dot; settings.json and its backup
                    // have none and are not counted.
                    if (name.starts_with(".")) {
                        staged.push_back(ownerOf(folder + "/" + name));
                    }
                }
            });
        ASSERT_TRUE(change.ok());
        // Replacing a file stages two, the new settings and the backup, while a new file has
        // nothing to back up and stages one. For her file in root's folder the list must be twice
        // 12345:12346.
        EXPECT_EQ(staged, std::vector<Owner>(c.file ? 2 : 1, c.expected));
        EXPECT_EQ(ownerOf(settings), c.expected);
        EXPECT_EQ(file.state(tool).value(), State::added);
        if (c.file) {
            EXPECT_EQ(ownerOf(settings + ".tirvel-backup"), c.expected);
            EXPECT_EQ(modeOf(settings + ".tirvel-backup"), 0600u);
            EXPECT_EQ(modeOf(settings), 0600u);
            EXPECT_EQ(readFile(settings + ".tirvel-backup"), userSettings);
        }
        ASSERT_TRUE(file.remove().ok());
        EXPECT_EQ(ownerOf(settings), c.expected);
        // This also holds for the cases that began without a file: the removal found the settings
        // just added and backed them up before rewriting.
        EXPECT_EQ(ownerOf(settings + ".tirvel-backup"), c.expected);
    }
}

// Links into a victim's folder, planted on the way to the settings file.
struct Planted {
    // Declared first because the paths below are built from it, and members are initialised in the
    // order of declaration.
    TemporaryFolder root;
    std::string victim = root / "victim";
    std::string victimFile = victim + "/app.json";
    std::string shared = root / "shared";

    Planted() {
        EXPECT_EQ(::mkdir(victim.c_str(), 0755), 0);
        EXPECT_EQ(::mkdir(shared.c_str(), 01777), 0);
        // The umask takes bits away from the mode given to mkdir, so 01777 under umask 022 would
        // end as 01755. The chmod sets it exactly: open to every user, with the sticky bit, as
        // /tmp is.
        EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
        writeFile(victimFile, unrelated);
    }
};

struct Layout {
    std::string label;
    // Makes the links, owned by `owner`, and returns the relocated agent folder and the link
    // that decides.
    std::function<std::pair<std::string, std::string>(const Planted&, Owner owner)> make;
};

// Each layout ends at the same victim file, so the tests can make the same checks on all of them.
const std::vector<Layout>& layouts() {
    static const std::vector<Layout> all = {
        {"the settings file is the link",
         [](const Planted& p, Owner owner) {
             const std::string link = p.shared + "/settings.json";
             EXPECT_EQ(::symlink(p.victimFile.c_str(), link.c_str()), 0);
             give(link, owner);
             return std::pair(p.shared, link);
         }},
        {"the agent's folder is the link",
         [](const Planted& p, Owner owner) {
             const std::string link = p.shared + "/claude";
             EXPECT_EQ(::symlink(p.victim.c_str(), link.c_str()), 0);
             give(link, owner);
             // Inside the victim's folder settings.json leads on to app.json. This inner link
             // keeps the owner the test process gives it; only the folder link is handed to
             // `owner` and decides.
             EXPECT_EQ(::symlink("app.json", (p.victim + "/settings.json").c_str()), 0);
             return std::pair(link, link);
         }},
        // The caller's own link leads into the shared folder, where the next one is planted.
        {"a later link of a chain",
         [](const Planted& p, Owner owner) {
             const std::string mine = p.root / "mine";
             EXPECT_EQ(::mkdir(mine.c_str(), 0755), 0);
             // The chain is mine/settings.json, then shared/hop.json, then victim/app.json. Only
             // the hop is given to `owner`, so checking just the first link would miss it.
             EXPECT_EQ(::symlink("../shared/hop.json", (mine + "/settings.json").c_str()), 0);
             const std::string link = p.shared + "/hop.json";
             EXPECT_EQ(::symlink(p.victimFile.c_str(), link.c_str()), 0);
             give(link, owner);
             return std::pair(mine, link);
         }},
    };
    return all;
}

TEST(HookFileOwners, AnotherUsersLinkIsNotFollowed) {
    REQUIRE_ROOT();
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.label);
        Planted planted;
        const auto [folder, link] = layout.make(planted, Owner{alice, alicesGroup});
        const AgentHookFile file(Agent::claude, planted.root.path(), folder);
        const auto before = entries(planted.shared);
        // Only the root is made canonical and the rest of the link's path is appended as it
        // stands. Calling canonical on the whole path would follow the planted link and name its
        // target instead.
        const std::string expected =
            "foreign link " + canonical(planted.root.path()) + link.substr(planted.root.path().size());
        // Reading is refused just like writing, and each call names the same deciding link.
        EXPECT_EQ(outcomeOf(file.state(tool)), expected);
        EXPECT_EQ(outcomeOf(file.adding(tool)), expected);
        EXPECT_EQ(outcomeOf(file.add(tool)), expected);
        EXPECT_EQ(outcomeOf(file.remove()), expected);
        EXPECT_EQ(readFile(planted.victimFile), unrelated);
        EXPECT_EQ(entries(planted.victim).count("app.json.tirvel-backup"), 0u);
        // No staged file or backup may be left beside the link either.
        EXPECT_EQ(entries(planted.shared), before);
    }
}

TEST(HookFileOwners, LinksOfTheCallerAndOfRootAreFollowed) {
    REQUIRE_ROOT();
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.label);
        {
            SCOPED_TRACE("root, for root");
            Planted planted;
            const auto [folder, link] = layout.make(planted, Owner{0, 0});
            const AgentHookFile file(Agent::claude, planted.root.path(), folder);
            ASSERT_TRUE(file.add(tool).ok());
            // The backup lies beside the link's target, not beside the link, and its old text
            // shows that the add really went through.
            EXPECT_EQ(readFile(planted.victimFile + ".tirvel-backup"), unrelated);
        }
        // The zero is spelled as uid_t because a braced list in a range-for needs all its elements
        // of one type.
        for (const uid_t owner : {nobody, uid_t{0}, alice}) {
            SCOPED_TRACE("a link of " + std::to_string(owner) + ", for an unprivileged caller");
            Planted planted;
            const auto [folder, link] = layout.make(planted, Owner{owner, owner});
            // The child must be able to enter these folders and to create the staged file and
            // backup beside app.json, so they become its own. The links keep the owner under test.
            give(planted.root.path(), Owner{nobody, nobody});
            give(planted.victim, Owner{nobody, nobody});
            give(planted.victimFile, Owner{nobody, nobody});
            const AgentHookFile file(Agent::claude, planted.root.path(), folder);
            const std::string outcome = asUser(nobody, [&] { return outcomeOf(file.add(tool)); });
            if (owner == alice) {
                // The prefix is 13 characters long, its trailing space included; the path after it
                // is checked in the test above.
                EXPECT_EQ(outcome.substr(0, 13), "foreign link ");
                EXPECT_EQ(readFile(planted.victimFile), unrelated);
            } else {
                EXPECT_EQ(outcome, "ok");
                EXPECT_EQ(readFile(planted.victimFile + ".tirvel-backup"), unrelated);
                EXPECT_EQ(ownerOf(planted.victimFile), (Owner{nobody, nobody}));
            }
        }
    }
}

// What the caller's own setup cannot change: a link planted at the backup's place is replaced, never
// written through, and the mode bits are the file's own whatever the umask.
TEST(HookFileOwners, BackupsAndModesWhateverWasPreparedBeforehand) {
    // Needs no superuser: the links and files all belong to whoever runs the test.
    Planted planted;
    const std::string folder = planted.root / ".claude";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string settings = folder + "/settings.json";
    writeFile(settings, userSettings);
    ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(planted.victimFile.c_str(), (settings + ".tirvel-backup").c_str()), 0);
    const AgentHookFile file(Agent::claude, planted.root.path());
    ASSERT_TRUE(file.add(tool).ok());
    EXPECT_EQ(readFile(planted.victimFile), unrelated);
    struct stat status {};
    // lstat looks at the backup path itself, so a link still in place would fail the next check,
    // whereas reading through it could not tell.
    ASSERT_EQ(::lstat((settings + ".tirvel-backup").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(readFile(settings + ".tirvel-backup"), userSettings);

    struct Case {
        mode_t umask;
        mode_t created;  // a new file: what any new file of the user gets
    };
    // A new file starts from 0666 less the umask: 000 leaves 0666 and 077 leaves 0600.
    for (const Case c : {Case{000, 0666}, Case{077, 0600}}) {
        SCOPED_TRACE(c.umask);
        // Under umask 077 an existing 0644 must stay 0644, although a file simply created then
        // would come out as 0600.
        for (const mode_t existing : {mode_t{0600}, mode_t{0644}}) {
            TemporaryFolder home;
            ASSERT_EQ(::mkdir((home / ".codex").c_str(), 0755), 0);
            const AgentHookFile codex(Agent::codex, home.path());
            const std::string hooks = home / ".codex/hooks.json";
            const mode_t previous = ::umask(c.umask);
            const bool created = codex.add(tool).ok();
            // Taken now, because the chmod below replaces the mode the file was created with.
            const mode_t createdMode = modeOf(hooks);
            ASSERT_EQ(::chmod(hooks.c_str(), existing), 0);
            // Another tool path gives this second add something to change, so the file is replaced
            // and a backup made.
            const bool replaced = codex.add("/elsewhere/tirvelctl").ok();
            ::umask(previous);
            ASSERT_TRUE(created && replaced);
            EXPECT_EQ(createdMode, c.created);
            EXPECT_EQ(modeOf(hooks), existing);
            EXPECT_EQ(modeOf(hooks + ".tirvel-backup"), existing);
        }
    }
}

}  // namespace
}  // namespace tirvel
