#include "TirvelControl/Protocol/UnixSocket.hpp"

#include "Support/Support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace tirvel {
namespace {

using testing::TemporaryFolder;

// Both ends of a connected pair of stream sockets, closed when the test ends.
struct SocketPair {
    int fds[2] = {-1, -1};
    // A constructor cannot contain ASSERT_EQ, which returns from the enclosing function, so a
    // failed socketpair is recorded and the test goes on with both ends at -1.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        closeEnd(0);
        closeEnd(1);
    }
    // May be called again for the same end: the slot is set to -1 after closing, so the destructor
    // cannot close a number that the system has since given to another descriptor.
    void closeEnd(int end) {
        if (fds[end] >= 0) {
            ::close(fds[end]);
            fds[end] = -1;
        }
    }
    // Sends from end 1 in one write and treats a short count as a failure. Nobody reads meanwhile,
    // so the bytes must fit in the socket buffer; the largest message here is about 10,000 bytes.
    void send(std::string_view bytes) const {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

// Owns one descriptor and closes it at scope end; a negative value means there is nothing to
// close. It must not be copied, since both copies would close the same number, which is why the
// vector in the busy-server test holds unique_ptr.
struct Descriptor {
    int fd;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// A path of exactly `length` bytes inside the folder.
std::string pathOfLength(const TemporaryFolder& folder, std::size_t length) {
    std::string path = folder.path() + "/";
    // The length must be at least that of the folder path plus its slash, or the unsigned
    // subtraction wraps. With a 20-byte folder path and length 103, the prefix takes 21 bytes and
    // 82 letters are appended.
    path.append(length - path.size(), 's');
    return path;
}

// Uses lstat so that a symbolic link reports its own mode and not that of its target. If the call
// fails, the test is marked failed and the zeroed mode is returned.
mode_t modeAt(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST(UnixSocketFailure, DescriptionsAndCodes) {
    const auto tooLong = UnixSocket::Failure::pathTooLong("/a/b");
    EXPECT_EQ(tooLong.description(), "The socket path is too long: /a/b");
    EXPECT_EQ(tooLong.code(), std::nullopt);

    const auto missing = UnixSocket::Failure::system("connect", 2);
    // The expected text is built with strerror because its wording belongs to the C library and
    // the locale.
    EXPECT_EQ(missing.description(), std::string("connect: ") + std::strerror(2));
    EXPECT_EQ(missing.code(), 2);

    EXPECT_EQ(UnixSocket::Failure::system("listen", EACCES), UnixSocket::Failure::system("listen", EACCES));
    EXPECT_NE(UnixSocket::Failure::system("listen", EACCES), UnixSocket::Failure::system("connect", EACCES));
    EXPECT_NE(UnixSocket::Failure::system("listen", EACCES), UnixSocket::Failure::system("listen", EPERM));
    EXPECT_NE(UnixSocket::Failure::pathTooLong("/a"), UnixSocket::Failure::pathTooLong("/b"));
    EXPECT_NE(UnixSocket::Failure::pathTooLong(""), UnixSocket::Failure::system("", 0));

    const auto served = UnixSocket::Failure::served("/a.sock");
    EXPECT_EQ(served.description(), "The socket is already being served: /a.sock");
    EXPECT_EQ(served.code(), std::nullopt);
    EXPECT_EQ(served, UnixSocket::Failure::served("/a.sock"));
    EXPECT_NE(served, UnixSocket::Failure::served("/b.sock"));
    // The same path under another kind must still compare unequal, so the kind takes part in the
    // comparison as well as the path.
    EXPECT_NE(served, UnixSocket::Failure::pathTooLong("/a.sock"));
}

TEST(UnixSocketConnect, FailuresBeforeAndAtConnect) {
    TemporaryFolder folder;
    const auto missing = UnixSocket::connect(folder / "absent.sock", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), UnixSocket::Failure::system("connect", ENOENT));

    // One byte past the accepted length: 103 bytes plus the terminating NUL make 104, and the
    // listening test shows that 103 still works. The refusal names the full path, not a shortened
    // one.
    const std::string tooLong = pathOfLength(folder, 104);
    const auto refused = UnixSocket::connect(tooLong, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), UnixSocket::Failure::pathTooLong(tooLong));
    EXPECT_EQ(refused.error().description(), "The socket path is too long: " + tooLong);

    // A file that is no socket.
    testing::writeFile(folder / "plain", "x");
    const auto notSocket = UnixSocket::connect(folder / "plain", 1);
    ASSERT_FALSE(notSocket);
    // On Linux, connecting to a regular file gives the same error as a socket file nobody listens
    // on, so this code alone does not prove that a socket exists there.
    EXPECT_EQ(notSocket.error(), UnixSocket::Failure::system("connect", ECONNREFUSED));

    // A NUL byte would otherwise connect to another address than the one named.
    const auto embedded = UnixSocket::connect(std::string("\0abstract", 9), 1);
    ASSERT_FALSE(embedded);
    // The length of 9 counts the leading NUL and the eight letters; built from the bare literal,
    // the string would stop at the NUL and be empty.
    EXPECT_EQ(embedded.error(), UnixSocket::Failure::system("connect", EINVAL));
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Connections that wait in a listener's backlog until it is full; the listener never accepts them.
std::vector<std::unique_ptr<Descriptor>> fillBacklog(const std::string& path) {
    const sockaddr_un address = addressOf(path);
    std::vector<std::unique_ptr<Descriptor>> waiting;
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto pending = std::make_unique<Descriptor>(testing::cloexecSocket(true));
        if (pending->fd < 0 ||
            ::connect(pending->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            return waiting;
        }
        waiting.push_back(std::move(pending));
    }
    ADD_FAILURE() << "the backlog of " << path << " never filled";
    return waiting;
}

TEST(UnixSocketConnect, AListenerThatNeverAcceptsTimesOut) {
    TemporaryFolder folder;
    const std::string path = folder / "hung.sock";
    auto listener = UnixSocket::listen(path, 0);
    ASSERT_TRUE(listener);
    auto server = std::make_unique<Descriptor>(*listener);
    const auto waiting = fillBacklog(path);
    ASSERT_FALSE(waiting.empty());

    // Closing the listener releases a connect that waits without limit, so that the test fails
    // rather than hangs.
    int finished[2];
    ASSERT_EQ(::pipe(finished), 0);
    std::thread watchdog([&server, &finished] {
        pollfd polled{finished[0], POLLIN, 0};
        if (::poll(&polled, 1, 12000) == 0) {
            server.reset();
        }
    });
    struct Case {
        double timeout;
        double least, most;  // seconds the attempt takes
    };
    // Without a read time-out (a subscription), the write time-out of 5 seconds bounds the connect.
    const Case cases[] = {{0.3, 0.25, 3}, {0, 4.9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        const auto started = Clock::now();
        const auto refused = UnixSocket::connect(path, c.timeout);
        const double elapsed = secondsSince(started);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), UnixSocket::Failure::system("connect", ETIMEDOUT));
        EXPECT_GE(elapsed, c.least);
        EXPECT_LT(elapsed, c.most);
    }

    // Room in the backlog before the time is up is enough: the connection is made then.
    std::thread accepter([fd = server->fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Descriptor accepted(::accept(fd, nullptr, nullptr));
    });
    const auto late = UnixSocket::connect(path, 4);
    accepter.join();
    EXPECT_TRUE(late) << late.error().description();
    if (late) {
        ::close(*late);
    }
    ASSERT_EQ(::write(finished[1], "x", 1), 1);
    watchdog.join();
    ::close(finished[0]);
    ::close(finished[1]);
}

TEST(UnixSocketListen, LongestPathConnectsAndTheSocketIsPrivate) {
    TemporaryFolder folder;
    const std::string path = pathOfLength(folder, 103);
    auto listener = UnixSocket::listen(path, 4);
    ASSERT_TRUE(listener) << listener.error().description();
    Descriptor server(*listener);
    EXPECT_TRUE(S_ISSOCK(modeAt(path)));
    // The mask 07777 drops the file type and keeps the permission bits along with set-user-ID,
    // set-group-ID and sticky, so none of those may be set either.
    EXPECT_EQ(modeAt(path) & 07777, 0600);

    auto client = UnixSocket::connect(path, 1);
    ASSERT_TRUE(client) << client.error().description();
    Descriptor clientEnd(*client);
    // No server thread is needed: connect succeeds once the connection is queued, and accept then
    // takes it from the queue.
    Descriptor accepted(::accept(server.fd, nullptr, nullptr));
    ASSERT_GE(accepted.fd, 0);

    EXPECT_TRUE(UnixSocket::write("ping\n", clientEnd.fd));
    LineReader reader(accepted.fd);
    EXPECT_EQ(reader.next(), "ping");
    EXPECT_TRUE(UnixSocket::write("pong\n", accepted.fd));
    LineReader answer(clientEnd.fd);
    EXPECT_EQ(answer.next(), "pong");

    // Both sides of a connection see the same user on the other end.
    EXPECT_TRUE(UnixSocket::peerIsCurrentUser(accepted.fd));
    EXPECT_TRUE(UnixSocket::peerIsCurrentUser(clientEnd.fd));

    const std::string tooLong = pathOfLength(folder, 104);
    const auto refused = UnixSocket::listen(tooLong, 4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), UnixSocket::Failure::pathTooLong(tooLong));
    // The refusal must come before anything is created, so no file may exist at the long path.
    EXPECT_NE(::access(tooLong.c_str(), F_OK), 0);
}

TEST(UnixSocketListen, ThePermissionsDoNotDependOnTheUmask) {
    TemporaryFolder folder;
    // A mask of 0 removes no permissions, so a socket created without further care would be open
    // to every user. The mask belongs to the whole process, not to this test.
    const mode_t previous = ::umask(0);
    auto listener = UnixSocket::listen(folder / "open.sock", 1);
    // The mask can be read only by setting it, so this one call both restores the old mask and
    // reports what listen left behind. It precedes the assertion so that a failed listen does not
    // leave later tests running with mask 0.
    const mode_t during = ::umask(previous);
    ASSERT_TRUE(listener);
    Descriptor server(*listener);
    EXPECT_EQ(modeAt(folder / "open.sock") & 07777, 0600);
    // The caller's mask is back in place afterwards.
    EXPECT_EQ(during, 0);
}

TEST(UnixSocketListen, ReplacesAStaleSocketOnly) {
    TemporaryFolder folder;
    const std::string path = folder / "control.sock";
    {
        auto first = UnixSocket::listen(path, 1);
        ASSERT_TRUE(first);
        ::close(*first);
    }
    // The file of a closed listener is still there and nobody answers on it.
    ASSERT_TRUE(S_ISSOCK(modeAt(path)));
    // Closing a listener does not remove its file, and bind refuses a path that exists, so this
    // succeeds only if the stale file is cleared first.
    auto second = UnixSocket::listen(path, 1);
    ASSERT_TRUE(second) << second.error().description();
    Descriptor server(*second);
    auto client = UnixSocket::connect(path, 1);
    ASSERT_TRUE(client);
    ::close(*client);

    // Anything else at the path is left exactly as it was.
    testing::writeFile(folder / "notes.txt", "keep me");
    ASSERT_EQ(::mkdir((folder / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((folder / "notes.txt").c_str(), (folder / "link").c_str()), 0);
    // This link leads to a socket that is being served at this moment, yet the loop expects a
    // system failure and not the served kind: the path itself is judged, without following the
    // link.
    ASSERT_EQ(::symlink((folder / "control.sock").c_str(), (folder / "socketLink").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
    for (const char* name : {"notes.txt", "folder", "link", "socketLink", "dangling"}) {
        const std::string occupied = folder / name;
        const mode_t before = modeAt(occupied);
        const auto refused = UnixSocket::listen(occupied, 1);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().kind, UnixSocket::Failure::Case::system) << name;
        EXPECT_EQ(refused.error().call, "listen") << name;
        // The mode includes the file type, so a link or folder replaced by a socket would show up
        // here, not just changed permissions.
        EXPECT_EQ(modeAt(occupied), before) << name;
    }
    EXPECT_EQ(testing::readFile(folder / "notes.txt"), "keep me");
    EXPECT_TRUE(S_ISSOCK(modeAt(path)));
}

// Tells whether a path still names the same file: a socket removed and created again could have an
// identical mode, but the inode comparison can reveal the replacement.
ino_t inodeAt(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

TEST(UnixSocketListen, LeavesASocketThatIsServedToItsServer) {
    TemporaryFolder folder;
    const std::string path = folder / "control.sock";
    auto first = UnixSocket::listen(path, 8);
    ASSERT_TRUE(first) << first.error().description();
    Descriptor server(*first);
    const ino_t served = inodeAt(path);

    const auto second = UnixSocket::listen(path, 8);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), UnixSocket::Failure::served(path));
    EXPECT_EQ(inodeAt(path), served);
    EXPECT_EQ(modeAt(path) & 07777, 0600);

    // The second listener's probe is the one connection waiting; every client after it still reaches
    // the first listener.
    Descriptor probe(::accept(server.fd, nullptr, nullptr));
    ASSERT_GE(probe.fd, 0);
    LineReader probed(probe.fd);
    // The absent line means the probe was closed without sending one. It has to be accepted before
    // the loop, because connections are taken in order and the first round would otherwise receive
    // the probe in place of its own client.
    EXPECT_EQ(probed.next(), std::nullopt);
    for (int round = 0; round < 3; ++round) {
        auto client = UnixSocket::connect(path, 1);
        ASSERT_TRUE(client) << client.error().description();
        Descriptor clientEnd(*client);
        Descriptor accepted(::accept(server.fd, nullptr, nullptr));
        ASSERT_GE(accepted.fd, 0);
        EXPECT_TRUE(UnixSocket::write("ping\n", clientEnd.fd));
        LineReader reader(accepted.fd);
        EXPECT_EQ(reader.next(), "ping");
    }
}

TEST(UnixSocketListen, ABusyServerIsNotTakenForAStaleOne) {
    // A server that does not accept fills its backlog; the probe must neither wait for it nor take
    // the socket for a dead one.
    TemporaryFolder folder;
    const std::string path = folder / "busy.sock";
    auto first = UnixSocket::listen(path, 0);
    ASSERT_TRUE(first);
    Descriptor server(*first);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, as nothing checks it here. The terminating NUL is
    // not copied; it comes from the zeroed address.
    std::memcpy(address.sun_path, path.data(), path.size());
    std::vector<std::unique_ptr<Descriptor>> waiting;
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto pending = std::make_unique<Descriptor>(testing::cloexecSocket(true));
        ASSERT_GE(pending->fd, 0);
        // Connects until the queue is full instead of relying on how many connections a backlog of
        // 0 admits. Linux reports EAGAIN for a non-blocking Unix socket when the queue is full;
        // any other error fails the test.
        if (::connect(pending->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        waiting.push_back(std::move(pending));
    }
    const auto second = UnixSocket::listen(path, 8);
    ASSERT_FALSE(second);
    // The probe cannot get into the full queue, yet the answer must be the same as for a server
    // that accepted it: a full queue proves that someone is listening.
    EXPECT_EQ(second.error(), UnixSocket::Failure::served(path));
    EXPECT_TRUE(S_ISSOCK(modeAt(path)));
}

// Servers started at the same moment: each probes the path, finds nothing alive, clears it and
// binds. Only one may end up listening; another that removed the first one's socket and bound its
// own would leave the first serving a file nobody can reach.
TEST(UnixSocketListen, ServersStartingTogetherListenOnceOnly) {
    TemporaryFolder folder;
    const std::string path = folder / "control.sock";
    constexpr int servers = 12;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        int start[2], results[2], hold[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(results), 0);
        ASSERT_EQ(::pipe(hold), 0);
        std::vector<pid_t> children;
        for (int server = 0; server < servers; ++server) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(start[1]);
                ::close(results[0]);
                ::close(hold[1]);
                char byte = 0;
                // Every child waits until all are ready, so that they reach listen together.
                if (::read(start[0], &byte, 1) != 0) {
                    ::_exit(2);
                }
                auto listener = UnixSocket::listen(path, 4);
                byte = listener ? 'l' : 'f';
                (void)!::write(results[1], &byte, 1);
                // A winner keeps listening until the test has counted.
                pollfd held{hold[0], POLLIN, 0};
                ::poll(&held, 1, 10000);
                ::_exit(0);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(results[1]);
        ::close(start[1]);
        int listening = 0;
        char byte = 0;
        for (int server = 0; server < servers && ::read(results[0], &byte, 1) == 1; ++server) {
            listening += byte == 'l' ? 1 : 0;
        }
        ::close(results[0]);
        ::close(hold[0]);
        ::close(hold[1]);
        EXPECT_EQ(listening, 1);
        for (pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (listening != 1) {
            break;
        }
    }
}

TEST(UnixSocketListen, TheLockBesideTheSocketIsHeldAcrossTheBind) {
    TemporaryFolder folder;
    const std::string path = folder / "control.sock";
    const std::string lockPath = path + ".lock";
    Descriptor held(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(held.fd, 0);
    ASSERT_EQ(::flock(held.fd, LOCK_EX), 0);

    std::atomic<int> listener{-2};
    std::thread server([&] {
        auto listening = UnixSocket::listen(path, 4);
        listener = listening ? *listening : -1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "bound while another held the lock";
    EXPECT_EQ(listener, -2);
    ASSERT_EQ(::flock(held.fd, LOCK_UN), 0);
    server.join();
    ASSERT_GE(listener, 0);
    Descriptor served(listener);
    EXPECT_TRUE(S_ISSOCK(modeAt(path)));
    // The lock file stays, private like the socket: removing it would let the next server lock a
    // new file while another still holds the old one.
    EXPECT_EQ(modeAt(lockPath) & 07777, 0600);
    ::close(served.fd);
    served.fd = -1;
    auto again = UnixSocket::listen(path, 4);
    ASSERT_TRUE(again) << again.error().description();
    ::close(*again);
    EXPECT_TRUE(S_ISREG(modeAt(lockPath)));
}

TEST(UnixSocketListen, FailsInAMissingFolder) {
    TemporaryFolder folder;
    const auto refused = UnixSocket::listen(folder / "missing/control.sock", 1);
    ASSERT_FALSE(refused);
    // The missing parent folder is reported, not created.
    EXPECT_EQ(refused.error(), UnixSocket::Failure::system("listen", ENOENT));
}

TEST(UnixSocketConfigure, TimeOutsInSecondsAndMicroseconds) {
    // The two times differ in all rows but the zero one, so swapped arguments would be noticed.
    // Zero stands for no time-out. A value of 1.5 must split into 1 second and 500000
    // microseconds; its half second is 50 ticks at 100 per second and 125 at 250.
    struct Case {
        double read, write;
        timeval expectedRead, expectedWrite;
    };
    // Linux keeps socket time-outs in clock ticks, so only values that are whole ticks at every
    // tick rate read back unchanged.
    const Case cases[] = {
        {1, 5, {1, 0}, {5, 0}},
        {0, 0, {0, 0}, {0, 0}},
        {1.5, 0.5, {1, 500000}, {0, 500000}},
        {590, 2, {590, 0}, {2, 0}},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        UnixSocket::configure(pair.fds[0], c.read, c.write);
        timeval read{}, write{};
        socklen_t length = sizeof read;
        ASSERT_EQ(::getsockopt(pair.fds[0], SOL_SOCKET, SO_RCVTIMEO, &read, &length), 0);
        // getsockopt writes the size it returned into length, so it is set again before the second
        // call.
        length = sizeof write;
        ASSERT_EQ(::getsockopt(pair.fds[0], SOL_SOCKET, SO_SNDTIMEO, &write, &length), 0);
        EXPECT_EQ(read.tv_sec, c.expectedRead.tv_sec) << c.read;
        EXPECT_EQ(read.tv_usec, c.expectedRead.tv_usec) << c.read;
        EXPECT_EQ(write.tv_sec, c.expectedWrite.tv_sec) << c.write;
        EXPECT_EQ(write.tv_usec, c.expectedWrite.tv_usec) << c.write;
    }
}

TEST(UnixSocketWrite, EveryByteOrFalse) {
    SocketPair pair;
    EXPECT_TRUE(UnixSocket::write("", pair.fds[0]));

    // Far more than the socket buffer holds, so the write is cut into many partial writes.
    std::string big(8 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The repeating alphabet exposes pieces that are lost or out of order: a 65536-byte chunk
        // is 16 letters past a multiple of 26, so neighbouring chunks start with different
        // letters.
        big[i] = static_cast<char>('a' + i % 26);
    }
    std::string received;
    // The reader must run during the write, which would otherwise block once the socket buffer is
    // full. It alone touches the received string until the join.
    std::thread reader([&] {
        char chunk[65536];
        ssize_t count;
        while ((count = ::read(pair.fds[1], chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<std::size_t>(count));
        }
    });
    const bool written = UnixSocket::write(big, pair.fds[0]);
    ::shutdown(pair.fds[0], SHUT_WR);
    // The loop in the thread ends when read returns 0, which the shutdown of the writing side
    // brings about; without it the join would wait forever. End 1 may be closed only after this,
    // since the thread reads from it.
    reader.join();
    EXPECT_TRUE(written);
    // Compared as a boolean so that a failure prints the received size and not two strings of 8
    // MB.
    EXPECT_TRUE(received == big) << received.size();

    // A closed peer is a failed write, not a signal that ends the process.
    pair.closeEnd(1);
    EXPECT_FALSE(UnixSocket::write("after close\n", pair.fds[0]));
    EXPECT_FALSE(UnixSocket::write(big, pair.fds[0]));

    EXPECT_FALSE(UnixSocket::write("x", -1));
}

TEST(UnixSocketWrite, PipesGetPlainWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Descriptor readEnd(fds[0]);
    Descriptor writeEnd(fds[1]);
    // Socket-only calls such as send fail on a pipe with ENOTSOCK, so the helper has to get these
    // bytes through without them.
    EXPECT_TRUE(UnixSocket::write("through a pipe\n", writeEnd.fd));
    LineReader reader(readEnd.fd);
    EXPECT_EQ(reader.next(), "through a pipe");
}

TEST(UnixSocketPeer, OnlyConnectedSocketsHaveAPeer) {
    SocketPair pair;
    EXPECT_TRUE(UnixSocket::peerIsCurrentUser(pair.fds[0]));
    EXPECT_TRUE(UnixSocket::peerIsCurrentUser(pair.fds[1]));

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Descriptor readEnd(fds[0]);
    Descriptor writeEnd(fds[1]);
    // A pipe has no peer credentials to ask for, and a failed query must count as a no.
    EXPECT_FALSE(UnixSocket::peerIsCurrentUser(readEnd.fd));
    EXPECT_FALSE(UnixSocket::peerIsCurrentUser(-1));
}

TEST(LineBuffer, EverySplitGivesTheSameLines) {
    const std::string stream = "first\nsecond\n\nwith cr\r\n\xC3\xA9\xF0\x9F\x98\x80\nrest";
    const std::vector<std::string> expected = {"first", "second", "", "with cr\r",
                                               "\xC3\xA9\xF0\x9F\x98\x80"};

    // Takes lines until none is complete. An empty line is a present value, so it is collected and
    // does not end the loop.
    auto drain = [](LineBuffer& buffer, std::vector<std::string>& lines) {
        while (auto line = buffer.nextLine()) {
            lines.push_back(*line);
        }
    };
    // Tries all ordered pairs of cuts in the 34-byte stream, including equal ones, which append
    // nothing. Some cuts fall inside a multi-byte character or between the carriage return and the
    // line feed. The 4 bytes left over each time are the unfinished "rest".
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); ++second) {
            LineBuffer buffer;
            std::vector<std::string> lines;
            buffer.append(std::string_view(stream).substr(0, first));
            drain(buffer, lines);
            buffer.append(std::string_view(stream).substr(first, second - first));
            drain(buffer, lines);
            buffer.append(std::string_view(stream).substr(second));
            drain(buffer, lines);
            ASSERT_EQ(lines, expected) << "cut at " << first << " and " << second;
            EXPECT_EQ(buffer.count(), 4u);
        }
    }

    // One byte at a time.
    LineBuffer buffer;
    std::vector<std::string> lines;
    for (char byte : stream) {
        buffer.append(std::string_view(&byte, 1));
        drain(buffer, lines);
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(buffer.count(), 4u);
}

TEST(LineBuffer, EmptyAndUnfinishedInput) {
    LineBuffer buffer;
    EXPECT_EQ(buffer.nextLine(), std::nullopt);
    EXPECT_EQ(buffer.count(), 0u);
    buffer.append("");
    EXPECT_EQ(buffer.nextLine(), std::nullopt);
    buffer.append("no line feed");
    EXPECT_EQ(buffer.nextLine(), std::nullopt);
    // Asking again must not consume the 12 waiting bytes; the line feed that comes later completes
    // them.
    EXPECT_EQ(buffer.nextLine(), std::nullopt);
    EXPECT_EQ(buffer.count(), 12u);
    buffer.append("\n\n");
    EXPECT_EQ(buffer.nextLine(), "no line feed");
    EXPECT_EQ(buffer.nextLine(), "");
    EXPECT_EQ(buffer.nextLine(), std::nullopt);
    EXPECT_EQ(buffer.count(), 0u);
    // Bytes other than the line feed, NUL included, belong to the line.
    buffer.append(std::string("a\0b\rc\n", 6));
    // Both lengths are explicit because of the NUL: 6 bytes go in, the line feed is removed and 5
    // remain.
    EXPECT_EQ(buffer.nextLine(), std::string("a\0b\rc", 5));
}

TEST(LineBuffer, HugeLinesInSmallPieces) {
    // 32 MB in the reader's 4096-byte pieces, with short lines around it. A buffer that searched
    // from the start for every piece would scan over a hundred gigabytes here.
    const std::size_t size = 32u << 20;
    LineBuffer buffer;
    buffer.append("before\n");
    EXPECT_EQ(buffer.nextLine(), "before");
    const std::string piece(4096, 'x');
    for (std::size_t appended = 0; appended < size; appended += piece.size()) {
        buffer.append(piece);
        // Asking after each of the 8192 pieces is what makes a repeated search expensive; a single
        // call at the end would not show the difference.
        ASSERT_EQ(buffer.nextLine(), std::nullopt);
    }
    buffer.append("\nafter\n");
    const auto huge = buffer.nextLine();
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size(), size);
    EXPECT_EQ(huge->find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(buffer.nextLine(), "after");
    EXPECT_EQ(buffer.count(), 0u);
}

TEST(LineBuffer, ManyShortLinesKeepTheBufferSmall) {
    LineBuffer buffer;
    for (int i = 0; i < 100000; ++i) {
        buffer.append("line " + std::to_string(i) + "\npart");
        ASSERT_EQ(buffer.nextLine(), (i == 0 ? "" : "part") + std::string("line ") + std::to_string(i));
        ASSERT_EQ(buffer.count(), 4u);
    }
}

TEST(LineReader, LinesFromASocket) {
    {
        // Two lines in one read come from two calls; a second read would hit the time-out.
        SocketPair pair;
        UnixSocket::configure(pair.fds[0], 1, 1);
        pair.send("one\ntwo\n");
        LineReader reader(pair.fds[0]);
        EXPECT_EQ(reader.next(), "one");
        EXPECT_EQ(reader.next(), "two");
    }
    {
        // Longer than one read, and empty lines.
        SocketPair pair;
        const std::string longLine(10000, 'L');
        // The first line feed ends the long line and the next two make the empty ones.
        pair.send(longLine + "\n\n\nlast\n");
        // Bytes sent before the close can still be read; the end of the stream is seen after them.
        pair.closeEnd(1);
        LineReader reader(pair.fds[0]);
        EXPECT_EQ(reader.next(), longLine);
        EXPECT_EQ(reader.next(), "");
        EXPECT_EQ(reader.next(), "");
        EXPECT_EQ(reader.next(), "last");
        EXPECT_EQ(reader.next(), std::nullopt);
    }
    {
        // Trailing bytes without a line feed are never returned, however often it is asked.
        SocketPair pair;
        pair.send("complete\npartial");
        pair.closeEnd(1);
        LineReader reader(pair.fds[0]);
        EXPECT_EQ(reader.fd(), pair.fds[0]);
        EXPECT_EQ(reader.next(), "complete");
        EXPECT_EQ(reader.next(), std::nullopt);
        EXPECT_EQ(reader.next(), std::nullopt);
    }
    {
        SocketPair pair;
        pair.closeEnd(1);
        LineReader reader(pair.fds[0]);
        EXPECT_EQ(reader.next(), std::nullopt);
    }
    {
        LineReader reader(-1);
        // A failed read gives the same absent value as the end of the stream or a time-out, so the
        // result alone does not tell a caller which it was.
        EXPECT_EQ(reader.next(), std::nullopt);
    }
}

TEST(LineReader, ALineInSeveralWrites) {
    SocketPair pair;
    UnixSocket::configure(pair.fds[0], 10, 10);
    // The pauses make it likely that the pieces arrive in separate reads, so one call to next has
    // to keep reading until the line feed. If a write fails, the reader's 10-second time-out keeps
    // the test from hanging.
    std::thread writer([&] {
        for (const char* piece : {"{\"ok\"", ":tr", "ue}", "\n"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(UnixSocket::write(piece, pair.fds[1]));
        }
    });
    LineReader reader(pair.fds[0]);
    const auto line = reader.next();
    writer.join();
    EXPECT_EQ(line, "{\"ok\":true}");
}

TEST(LineReader, TheReadTimeOutBoundsTheWholeLine) {
    // A byte every tenth of a second would keep a time-out for each read from ever running out.
    SocketPair pair;
    UnixSocket::configure(pair.fds[0], 0.5, 0);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int byte = 0; byte < 60 && !done; ++byte) {
            if (::send(pair.fds[1], "x", 1, 0) != 1) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    LineReader reader(pair.fds[0]);
    const auto started = Clock::now();
    const auto line = reader.next();
    const double elapsed = secondsSince(started);
    done = true;
    trickle.join();
    EXPECT_EQ(line, std::nullopt);
    EXPECT_GE(elapsed, 0.45);
    EXPECT_LT(elapsed, 3);

    // Each line has the time-out to itself: the second one ends 2 seconds after the first call.
    SocketPair paced;
    UnixSocket::configure(paced.fds[0], 1.5, 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ASSERT_TRUE(UnixSocket::write("one\ntw", paced.fds[1]));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        ASSERT_TRUE(UnixSocket::write("o\n", paced.fds[1]));
    });
    LineReader pacedReader(paced.fds[0]);
    EXPECT_EQ(pacedReader.next(), "one");
    EXPECT_EQ(pacedReader.next(), "two");
    writer.join();
}

TEST(LineReader, ALineLongerThanTheLimitEndsTheReading) {
    struct Case {
        std::size_t length;
        bool returned;
    };
    const Case cases[] = {{LineReader::longestLine, true}, {LineReader::longestLine + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        SocketPair pair;
        std::thread writer([&] {
            const std::string stream = std::string(c.length, 'x') + "\nafter\n";
            UnixSocket::write(stream, pair.fds[1]);
            pair.closeEnd(1);
        });
        LineReader reader(pair.fds[0]);
        const auto line = reader.next();
        const auto following = reader.next();
        // The writer finishes once the reader has stopped taking bytes.
        pair.closeEnd(0);
        writer.join();
        // Lines of megabytes are compared by size, without printing them.
        EXPECT_EQ(line ? std::optional(line->size()) : std::nullopt,
                  c.returned ? std::optional(c.length) : std::nullopt);
        // What follows an over-long line is never taken for a line of its own.
        EXPECT_EQ(following, c.returned ? std::optional<std::string>("after") : std::nullopt);
    }
}

TEST(LineReader, ReadTimeOutGivesAbsent) {
    SocketPair pair;
    UnixSocket::configure(pair.fds[0], 1, 0);
    LineReader reader(pair.fds[0]);
    EXPECT_EQ(reader.next(), std::nullopt);
    // The reader does not own the descriptor: it is still open and usable.
    pair.send("late\n");
    // An absent result after a time-out is not final: the same reader returns the line once it
    // arrives.
    EXPECT_EQ(reader.next(), "late");
}

}  // namespace
}  // namespace tirvel
