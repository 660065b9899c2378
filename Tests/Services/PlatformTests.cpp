/*
 * Checks the platform functions against facts the tests gather themselves: the environment, the
 * password database, the kernel's record of the started file and live sockets. The folder tests
 * change HOME and XDG_DATA_HOME through a scope guard, so a failed assertion cannot leave a
 * changed variable behind for the next test. The socket tests open their own descriptors and close
 * them at the end. The environment belongs to the whole process, so no other thread may read it
 * while these tests run.
 */
#include "TirvelControl/Services/Platform.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace tirvel;

// Sets or clears one environment variable for the length of a test and restores it afterwards.
class ScopedVariable {
public:
    // The old value is copied into a string before the change, because the pointer from getenv can
    // become invalid once the variable is set or removed. The name is kept as a bare pointer and
    // must outlive the guard, as a literal does.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        // Null removes the variable, while "" sets it to an empty value; the tests need both
        // states.
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string databaseHome() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[16384];
    // A user without an entry is reported as success with a null result, so both are checked. The
    // strings of the entry lie in the local buffer, so the folder has to be copied out by the
    // return.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        return {};
    }
    return found->pw_dir;
}

TEST(Platform, HomeFolder) {
    {
        ScopedVariable home("HOME", "/tmp/somebody");
        EXPECT_EQ(platform::homeFolder(), "/tmp/somebody");
    }
    const std::string fromDatabase = databaseHome();
    ASSERT_FALSE(fromDatabase.empty());
    {
        ScopedVariable home("HOME", nullptr);
        EXPECT_EQ(platform::homeFolder(), fromDatabase);
    }
    {
        // An empty HOME must act like a missing one and lead to the database.
        ScopedVariable home("HOME", "");
        EXPECT_EQ(platform::homeFolder(), fromDatabase);
    }
}

TEST(Platform, ApplicationSupportFolder) {
    struct Case {
        const char* home;
        const char* dataHome;
        std::string folder;
    };
    // XDG_DATA_HOME counts only as an absolute path: unset, empty, relative and "~" values fall
    // back to HOME. A slash at the end of HOME is not doubled, so "/" gives "/.local/share".
    const Case cases[] = {
        {"/home/u", nullptr, "/home/u/.local/share"},
        {"/home/u", "", "/home/u/.local/share"},
        {"/home/u", "relative/data", "/home/u/.local/share"},
        {"/home/u", "~/data", "/home/u/.local/share"},
        {"/home/u", "/srv/data", "/srv/data"},
        {"/home/u/", nullptr, "/home/u/.local/share"},
        {"/", nullptr, "/.local/share"},
    };
    for (const auto& c : cases) {
        ScopedVariable home("HOME", c.home);
        ScopedVariable dataHome("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(platform::applicationSupportFolder(), c.folder)
            << c.home << " " << (c.dataHome ? c.dataHome : "(unset)");
    }
}

TEST(Platform, ExecutablePathIsThisBinary) {
    const auto path = platform::executablePath();
    ASSERT_TRUE(path);
    ASSERT_FALSE(path->empty());
    EXPECT_EQ(path->front(), '/');
#if defined(__linux__)
    // The kernel's record of the file this process was started from, resolved independently.
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    ASSERT_NE(started, nullptr);
    // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(started, nullptr), &std::free);
    ASSERT_TRUE(real);
    EXPECT_EQ(*path, real.get());
#endif
}

TEST(Platform, PeerUserIDOfASocketPair) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(platform::peerUserID(pair[0]), getuid());
    EXPECT_EQ(platform::peerUserID(pair[1]), getuid());
    close(pair[0]);
    close(pair[1]);

    // A pipe is a valid descriptor but no socket, so it has no peer to ask about.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_EQ(platform::peerUserID(pipeEnds[0]), std::nullopt);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_EQ(platform::peerUserID(-1), std::nullopt);
}

TEST(Platform, WritingToAClosedPeerFailsWithoutASignal) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    platform::suppressBrokenPipe(pair[0]);
    close(pair[1]);
    // Without the flag the default SIGPIPE action would end this test process here.
    errno = 0;
    EXPECT_EQ(send(pair[0], "x", 1, platform::sendFlags()), -1);
    EXPECT_EQ(errno, EPIPE);
    close(pair[0]);
}

}  // namespace
