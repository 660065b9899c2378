#include "TirvelControl/Services/Files.hpp"

#include "Support/Support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

using namespace tirvel;

// Owns both ends. The value -1 marks an end that is not open, so an end closed early through
// closeEnd is not closed again by the destructor, when its number might belong to another
// descriptor.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    void closeEnd(int which) {
        ::close(fds[which]);
        fds[which] = -1;
    }
};

void makeNonBlocking(int fd) {
    ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
}

// More than a pipe holds, so that the writer meets a full pipe and the reader an empty one.
const std::string big(1 << 20, 'x');

TEST(Files, NonBlockingDescriptorsAreWaitedOut) {
    Pipe pipe;
    makeNonBlocking(pipe.fds[0]);
    makeNonBlocking(pipe.fds[1]);
    std::optional<std::string> read;
    std::thread reader([&] { read = files::readAll(pipe.fds[0]); });
    EXPECT_TRUE(files::writeAll(pipe.fds[1], big));
    // Without this close the reader would never see end of file, and the join below would wait for
    // ever.
    pipe.closeEnd(1);
    reader.join();
    EXPECT_EQ(read, big);
}

// A pipe is read into room of a first block that then doubles and is mapped a window at a time:
// every size around the block's edge, and around the room's and the windows' edges, comes back whole.
TEST(Files, PipesOfEverySizeAroundTheFirstBlockAreReadWhole) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{65535}, std::size_t{65536},
          std::size_t{65537}, std::size_t{131072}, std::size_t{131073}, std::size_t{300000},
          std::size_t{327680}, std::size_t{327681}, std::size_t{1048576}, std::size_t{1100000}}) {
        std::string text(size, 'x');
        for (std::size_t at = 0; at < size; at += 997) {
            text[at] = static_cast<char>('a' + at % 26);
        }
        Pipe pipe;
        std::optional<std::string> read;
        std::thread reader([&] { read = files::readAll(pipe.fds[0]); });
        EXPECT_TRUE(files::writeAll(pipe.fds[1], text));
        pipe.closeEnd(1);
        reader.join();
        EXPECT_EQ(read, text) << size;
    }
}

// Content up to the limit is read whole; one byte more is refused, from a pipe (on either side of
// the first block) and from a regular file alike.
TEST(Files, ALimitRefusesWhatIsLarger) {
    tirvel::testing::TemporaryFolder folder;
    for (const std::size_t limit :
         {std::size_t{10}, std::size_t{65535}, std::size_t{65536}, std::size_t{200000}}) {
        for (const std::size_t size : {limit, limit + 1}) {
            SCOPED_TRACE(::testing::Message() << size << " bytes, limit " << limit);
            const std::string text(size, 'x');
            const std::optional<std::string> expected = size <= limit ? std::optional(text) : std::nullopt;
            Pipe pipe;
            std::optional<std::string> read;
            int error = 0;
            std::thread reader([&] {
                read = files::readAll(pipe.fds[0], limit);
                error = errno;
            });
            // The reader may stop before the writer is done.
            (void)files::writeAll(pipe.fds[1], text);
            pipe.closeEnd(1);
            reader.join();
            EXPECT_TRUE(read == expected) << (read ? read->size() : 0);
            if (!expected) {
                EXPECT_EQ(error, EFBIG);
            }

            tirvel::testing::writeFile(folder / "input", text);
            const int fd = ::open((folder / "input").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            read = files::readAll(fd, limit);
            error = errno;
            ::close(fd);
            EXPECT_TRUE(read == expected) << (read ? read->size() : 0);
            if (!expected) {
                EXPECT_EQ(error, EFBIG);
            }
        }
    }
}

TEST(Files, ABlockingDescriptorWhoseTimeOutRunsOutFails) {
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const timeval brief{0, 50000};
    ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof brief), 0);
    // This end still holds the bytes that the failed send managed to queue. readAll gets those
    // first and then times out, so the nullopt expected below also means that a partial read is
    // not handed back.
    ASSERT_EQ(::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief), 0);
    // Nobody reads the other end: the write fills the buffers and then times out.
    EXPECT_FALSE(files::sendAll(pair[0], std::string(16 << 20, 'x')));
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    // Nobody writes: the read times out rather than waiting for ever.
    EXPECT_EQ(files::readAll(pair[1]), std::nullopt);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(Files, SendAllWritesToDescriptorsThatAreNoSockets) {
    Pipe pipe;
    EXPECT_TRUE(files::sendAll(pipe.fds[1], "line\n"));
    pipe.closeEnd(1);
    EXPECT_EQ(files::readAll(pipe.fds[0]), "line\n");
    EXPECT_FALSE(files::writeAll(-1, "x"));
    EXPECT_EQ(errno, EBADF);
    // With nothing to write, the bad descriptor does not matter: success, where one byte gave
    // EBADF.
    EXPECT_TRUE(files::writeAll(-1, ""));
}

TEST(Files, ReadsWholeRegularFilesOnly) {
    tirvel::testing::TemporaryFolder folder;
    tirvel::testing::writeFile(folder / "file", big);
    EXPECT_EQ(files::readFile(folder / "file"), big);
    tirvel::testing::writeFile(folder / "empty", "");
    EXPECT_EQ(files::readFile(folder / "empty"), "");
    EXPECT_EQ(files::readFile(folder.path()), std::nullopt);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(files::readFile(folder / "missing"), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Files, ResolvesPathsAndNamesErrors) {
    tirvel::testing::TemporaryFolder folder;
    tirvel::testing::writeFile(folder / "target", "");
    ASSERT_EQ(::symlink((folder / "target").c_str(), (folder / "link").c_str()), 0);
    const auto real = files::resolvedPath(folder.path());
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(files::resolvedPath(folder / "link"), *real + "/target");
    // The link leads to a regular file, which has no "..", so this fails. Shortening the text
    // first would wrongly give the existing "target".
    EXPECT_EQ(files::resolvedPath(folder / "link/../target"), std::nullopt);
    EXPECT_EQ(files::resolvedPath(folder / "missing"), std::nullopt);
    EXPECT_EQ(files::errorText(ENOENT), "No such file or directory");
    EXPECT_FALSE(files::errorText(-12345).empty());
}

}  // namespace
