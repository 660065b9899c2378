/*
 * Checks what the tool learns from an app bundle's Info.plist, its version and the control sockets
 * to try, and which candidate socket it ends up connected to. Property lists are built with
 * libplist, written into a temporary folder and read back through Bundle. The socket tests run
 * live listeners and tell them apart by the path at the far end of the connection. The last one
 * forks a child under another user ID and keeps in step with it over two pipes.
 */
#include "TirvelControl/Protocol/ControlConnection.hpp"
#include "TirvelControl/Tool/Bundle.hpp"

#include "Support/Support.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tirvel {
namespace {

using Bundle::Info;
using testing::TemporaryFolder;

// A key mapped to nullopt is one that is present with a value that is not a string, as
// readInfoPlist reports a number; a key left out is absent altogether.
Info info(std::map<std::string, std::optional<std::string>> values) {
    return Info{std::move(values)};
}

// Property lists written by libplist itself, in either of its two encodings.
enum class Encoding { xml, binary };

// Takes over `root` and frees it with the nodes inside it, so a caller must not touch the tree
// afterwards. The bytes are copied by length because the binary encoding may contain zero bytes,
// at which a C string would end.
std::string encoded(plist_t root, Encoding encoding) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (encoding == Encoding::xml) {
        plist_to_xml(root, &bytes, &length);
    } else {
        plist_to_bin(root, &bytes, &length);
    }
    std::string result(bytes, length);
    std::free(bytes);
    plist_free(root);
    return result;
}

// Each value passes into the dictionary's ownership when it is set, so freeing the root in
// encoded() frees it too, and a node must not go into two dictionaries.
plist_t dictionary(std::initializer_list<std::pair<const char*, plist_t>> items) {
    plist_t root = plist_new_dict();
    for (const auto& [key, value] : items) {
        plist_dict_set_item(root, key, value);
    }
    return root;
}

TEST(BundleTest, VersionText) {
    struct Case {
        const char* what;
        std::optional<Info> info;
        std::string expected;
    };
    // The fallback text covers a missing bundle, a missing key and a value of another type, but
    // not an empty string, which is returned as it is.
    const std::vector<Case> cases = {
        {"no bundle", std::nullopt, "development build"},
        {"a version", info({{"CFBundleShortVersionString", "2.4.1"}}), "2.4.1"},
        {"an empty version is kept", info({{"CFBundleShortVersionString", ""}}), ""},
        {"a version that is not a string", info({{"CFBundleShortVersionString", std::nullopt}}),
         "development build"},
        {"no version key", info({{"CFBundleIdentifier", "app.tirvel"}}), "development build"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bundle::versionText(c.info), c.expected) << c.what;
    }
}

// A non-empty TIRVEL_SOCKET is the one candidate, neither trimmed nor made absolute. Otherwise the
// identifier decides: ending in ".dev" gives the development path, any other the release path, and
// no usable identifier gives both, release first. So "app.tirveldev" counts as a release, for want
// of the dot.
TEST(BundleTest, SocketCandidates) {
    const std::string release = "/AS/Tirvel/control.sock";
    const std::string development = "/AS/Tirvel Dev/control.sock";
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        std::optional<Info> info;
        std::vector<std::string> expected;
        bool readsBundle;
    };
    const std::vector<Case> cases = {
        {"the variable alone, unchanged",
         {{"TIRVEL_SOCKET", " relative/../x.sock"}},
         info({{"CFBundleIdentifier", "app.tirvel.dev"}}),
         {" relative/../x.sock"},
         false},
        {"an empty variable is ignored", {{"TIRVEL_SOCKET", ""}}, std::nullopt, {release, development}, true},
        {"no bundle", {}, std::nullopt, {release, development}, true},
        {"a bundle without an identifier",
         {},
         info({{"CFBundleShortVersionString", "1"}}),
         {release, development},
         true},
        {"an identifier that is not a string",
         {},
         info({{"CFBundleIdentifier", std::nullopt}}),
         {release, development},
         true},
        {"a release identifier", {}, info({{"CFBundleIdentifier", "app.tirvel"}}), {release}, true},
        {"a development identifier",
         {},
         info({{"CFBundleIdentifier", "app.tirvel.dev"}}),
         {development},
         true},
        {"the suffix is case-sensitive",
         {},
         info({{"CFBundleIdentifier", "app.tirvel.Dev"}}),
         {release},
         true},
        {"the suffix needs its dot", {}, info({{"CFBundleIdentifier", "app.tirveldev"}}), {release}, true},
        {"an identifier that is only the suffix",
         {},
         info({{"CFBundleIdentifier", ".dev"}}),
         {development},
         true},
    };
    for (const Case& c : cases) {
        // The bundle must not be read at all when the variable settles the matter, and must be
        // read just once otherwise.
        int reads = 0;
        auto read = [&]() -> std::optional<std::string> {
            ++reads;
            return c.info ? c.info->string("CFBundleIdentifier") : std::nullopt;
        };
        EXPECT_EQ(ControlConnection::socketPaths(c.environment, read, "/AS"), c.expected) << c.what;
        EXPECT_EQ(reads, c.readsBundle ? 1 : 0) << c.what;
    }
}

TEST(BundleTest, ReadsInfoPlists) {
    TemporaryFolder folder;
    auto read = [&](std::string_view content) {
        testing::writeFile(folder / "Info.plist", content);
        return Bundle::readInfoPlist(folder / "Info.plist");
    };
    for (Encoding encoding : {Encoding::xml, Encoding::binary}) {
        SCOPED_TRACE(encoding == Encoding::xml ? "XML" : "binary");
        // The non-ASCII letter has to come back as the same UTF-8 from both encodings; the binary
        // one stores such strings as UTF-16.
        std::optional<Info> read1 =
            read(encoded(dictionary({{"CFBundleShortVersionString", plist_new_string("2.4.1")},
                                     {"CFBundleIdentifier", plist_new_string("app.t\u00efrvel")},
                                     {"LSMinimumSystemVersion", plist_new_uint(13)}}),
                         encoding));
        ASSERT_TRUE(read1);
        EXPECT_EQ(read1->string("CFBundleShortVersionString"), "2.4.1");
        EXPECT_EQ(read1->string("CFBundleIdentifier"), "app.t\u00efrvel");
        EXPECT_EQ(read1->values.count("LSMinimumSystemVersion"), 1u);
        EXPECT_EQ(read1->string("LSMinimumSystemVersion"), std::nullopt);

        std::optional<Info> number =
            read(encoded(dictionary({{"CFBundleShortVersionString", plist_new_uint(2)}}), encoding));
        ASSERT_TRUE(number);
        EXPECT_EQ(Bundle::versionText(number), "development build");

        // Well-formed property lists are still turned down when the root is not a dictionary.
        // encoded() frees the array.
        plist_t array = plist_new_array();
        plist_array_append_item(array, plist_new_string("2.4.1"));
        EXPECT_EQ(read(encoded(array, encoding)), std::nullopt);
        EXPECT_EQ(read(encoded(plist_new_string("2.4.1"), encoding)), std::nullopt);
    }
    EXPECT_EQ(read(""), std::nullopt);
    EXPECT_EQ(read("CFBundleShortVersionString = 2.4.1"), std::nullopt);
    EXPECT_EQ(read("<?xml version=\"1.0\"?><plist><dict><key>A</key>"), std::nullopt);
    EXPECT_EQ(Bundle::readInfoPlist(folder / "missing.plist"), std::nullopt);
    EXPECT_EQ(Bundle::readInfoPlist(folder.path()), std::nullopt);
}

TEST(BundleTest, FindsTheEnclosingBundle) {
    TemporaryFolder folder;
    namespace fs = std::filesystem;
    const std::string contents = folder / "Tirvel.app/Contents";
    fs::create_directories(contents + "/MacOS");
    fs::create_directories(contents + "/Resources");
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "Other.app/contents/MacOS");
    testing::writeFile(
        contents + "/Info.plist",
        encoded(dictionary({{"CFBundleShortVersionString", plist_new_string("2.4.1")}}), Encoding::xml));
    // Other.app gets a valid copy of the same Info.plist, so that the lower-case folder name is
    // what makes its case fail.
    testing::writeFile(folder / "Other.app/contents/Info.plist", testing::readFile(contents + "/Info.plist"));
    for (const char* tool : {"/MacOS/tirvelctl", "/Resources/tirvelctl", "/tirvelctl"}) {
        testing::writeFile(contents + tool, "");
    }
    testing::writeFile(folder / "Other.app/contents/MacOS/tirvelctl", "");
    // One link leads from outside the bundle to the tool itself, the other to the whole bundle
    // under a name without ".app". Both must be resolved before the parent folders are examined.
    fs::create_symlink(contents + "/MacOS/tirvelctl", folder / "bin/tirvelctl");
    fs::create_symlink(folder / "Tirvel.app", folder / "App");
    testing::writeFile(folder / "bin/plain", "");

    struct Case {
        std::string executable;
        bool inside;
    };
    // The tool must lie one folder below Contents, in MacOS or Resources; directly inside Contents
    // it does not count. MacOS/../Resources/tirvelctl comes down to Resources/tirvelctl and so is
    // inside.
    const std::vector<Case> cases = {
        {contents + "/MacOS/tirvelctl", true},
        {contents + "/Resources/tirvelctl", true},
        {folder / "bin/tirvelctl", true},
        {folder / "App/Contents/MacOS/tirvelctl", true},
        {contents + "/MacOS/../Resources/tirvelctl", true},
        {contents + "/tirvelctl", false},
        {folder / "Other.app/contents/MacOS/tirvelctl", false},
        {folder / "bin/plain", false},
        {folder / "bin/missing", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::optional<Info> found = Bundle::enclosingAppInfo(c.executable);
        EXPECT_EQ(found.has_value(), c.inside) << c.executable;
        if (found) {
            EXPECT_EQ(found->string("CFBundleShortVersionString"), "2.4.1") << c.executable;
        }
    }
    EXPECT_EQ(Bundle::enclosingAppInfo(std::nullopt), std::nullopt);

    // A bundle whose Info.plist is missing is no bundle for this purpose.
    fs::remove(contents + "/Info.plist");
    EXPECT_EQ(Bundle::enclosingAppInfo(contents + "/MacOS/tirvelctl"), std::nullopt);
}

// The caller closes the descriptor. A failure is recorded without stopping the test, so the result
// may then be -1 or a socket that does not listen.
int listening(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0) {
        ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
    }
    return fd;
}

// The path of the listener a connected socket reached.
std::string peerPath(int fd) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "";
    }
    return address.sun_path;
}

TEST(BundleTest, ConnectsToTheFirstCandidateThatAccepts) {
    TemporaryFolder folder;
    // 104 characters, one too many for macOS, whose 104-byte sun_path also holds the terminator.
    // Linux has room for 108 bytes, but the path is expected to be reported as too long there as
    // well.
    const std::string tooLong = "/" + std::string(103, 'x');
    const int listener = listening(folder / "live.sock");

    Result<int, UnixSocket::Failure> connected = ControlConnection::connect(
        {folder / "missing.sock", tooLong, folder / "live.sock", folder / "later.sock"}, 1);
    ASSERT_TRUE(connected);
    EXPECT_EQ(peerPath(*connected), folder / "live.sock");
    close(*connected);

    // When every candidate fails, the last failure is the one reported.
    Result<int, UnixSocket::Failure> failed =
        ControlConnection::connect({folder / "missing.sock", tooLong}, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), UnixSocket::Failure::pathTooLong(tooLong));
    // The same two in reverse order: the missing file is now tried last, so ENOENT is reported
    // instead of the length.
    failed = ControlConnection::connect({tooLong, folder / "missing.sock"}, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), UnixSocket::Failure::system("connect", ENOENT));
    close(listener);
}

// Another account's listener must never answer the tool: it could allow what the user refused.
TEST(BundleTest, RefusesAPeerOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener as another user";
    }
    TemporaryFolder folder;
    chmod(folder.path().c_str(), 0777);
    const std::string foreign = folder / "foreign.sock";
    const int own = listening(folder / "own.sock");

    int ready[2];
    int report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The group is changed first, as the process may no longer do so once it has given up root.
    // The child leaves by _exit, because returning would run the folder's destructor and the later
    // tests in the child too.
    if (child == 0) {
        // Two connections: each is closed by the client without a request, which the child reports.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(10);
        }
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        foreign.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
            _exit(11);
        }
        (void)!write(ready[1], "r", 1);
        for (int connection = 0; connection < 2; ++connection) {
            int accepted = accept(fd, nullptr, nullptr);
            // Without the limit, a client that neither wrote nor closed would leave the child
            // blocked in read.
            timeval limit{5, 0};
            setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char byte = 0;
            ssize_t got = read(accepted, &byte, 1);
            // Zero is end of stream: the client closed without sending anything. A byte, a timeout
            // or an error gives 'd'.
            char outcome = got == 0 ? 'c' : 'd';
            (void)!write(report[1], &outcome, 1);
            close(accepted);
        }
        _exit(0);
    }
    // An early failure of the test must not leave the child waiting in accept.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};
    // With the parent's write ends closed, a child that dies early turns the reads below into end
    // of file, so the test fails rather than hangs.
    close(ready[1]);
    close(report[1]);
    char byte = 0;
    // Connecting before the child listens would also fall through to own.sock, and the first check
    // would pass without a foreign peer having been met.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    Result<int, UnixSocket::Failure> connected =
        ControlConnection::connect({foreign, folder / "own.sock"}, 1);
    ASSERT_TRUE(connected);
    EXPECT_EQ(peerPath(*connected), folder / "own.sock");
    close(*connected);

    Result<int, UnixSocket::Failure> refused = ControlConnection::connect({foreign}, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), UnixSocket::Failure::system("connect", EPERM));

    char outcomes[2] = {};
    EXPECT_EQ(read(report[0], outcomes, 1), 1);
    EXPECT_EQ(read(report[0], outcomes + 1, 1), 1);
    EXPECT_EQ(std::string(outcomes, 2), "cc");
    int status = 0;
    waitpid(child, &status, 0);
    // The child has been collected and its number may be reused, so the reaper must not signal it.
    reaper.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    close(report[0]);
    close(own);
}

}  // namespace
}  // namespace tirvel
