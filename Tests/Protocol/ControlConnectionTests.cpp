/*
 * Runs ControlConnection::ask against a peer played by the test on the other end of a socket pair,
 * and checks the answer or error, the bytes sent, and that the descriptor is closed. Everything
 * happens on one thread, so the peer must act before the question is asked; its bytes wait in the
 * socket until ask reads them.
 */
#include "TirvelControl/Protocol/ControlConnection.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace tirvel {
namespace {

using ControlConnection::Unanswered;

// Only EBADF means closed; a failure for another reason counts as open, so it cannot pass for a
// close.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Reads until the end of the stream, so it would block while the other end is still open.
std::string received(int fd) {
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// One question to a peer that behaves as `peer` says, on a fresh pair of sockets: what ask gave,
// what the peer read, and whether the tool's end was closed once its owner went away.
struct Asked {
    std::optional<Unanswered> unanswered;
    std::optional<ControlResponse> response;
    std::string request;
    bool closed = false;
};

enum class Peer { answers, answersTwice, garbles, endsWithoutAnswer, gone };

Asked ask(Peer peer) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const int tool = ends[0];
    const int application = ends[1];
    switch (peer) {
        case Peer::answers:
            (void)!::write(application, "{\"ok\":true,\"error\":\"careful\"}\n", 30);
            break;
        case Peer::answersTwice:
            (void)!::write(application, "{\"ok\":false}\n{\"ok\":true}\n", 25);
            break;
        case Peer::garbles:
            (void)!::write(application, "Tirvel\n", 7);
            break;
        case Peer::endsWithoutAnswer:
            ::shutdown(application, SHUT_WR);
            break;
        case Peer::gone:
            ::close(application);
            break;
    }
    ControlRequest request;
    request.command = ControlRequest::Command::current;
    Asked asked;
    {
        // The inner block ends the socket's life before the descriptor is tested and before
        // received waits for the end of the stream.
        const ControlConnection::Socket socket(tool);
        auto answer = ControlConnection::ask(socket, request);
        if (answer) {
            asked.response = *answer;
        } else {
            asked.unanswered = answer.error();
        }
    }
    asked.closed = !isOpen(tool);
    // A peer that is gone has closed its descriptor already, so there is nothing left to read or
    // close.
    if (peer != Peer::gone) {
        asked.request = received(application);
        ::close(application);
    }
    return asked;
}

TEST(ControlConnection, AsksOneQuestionAndClosesOnEveryWayOut) {
    ControlResponse careful;
    careful.ok = true;
    careful.error = "careful";
    // Left at its defaults, with ok false, which is what the first of the two lines says; taking
    // the second would give ok true.
    ControlResponse refused;
    struct Case {
        Peer peer;
        std::optional<ControlResponse> response;
        std::optional<Unanswered> unanswered;
    };
    const Case cases[] = {
        {Peer::answers, careful, std::nullopt},
        // Only the first line is the answer.
        {Peer::answersTwice, refused, std::nullopt},
        {Peer::garbles, std::nullopt, Unanswered::notAnswered},
        {Peer::endsWithoutAnswer, std::nullopt, Unanswered::notAnswered},
        {Peer::gone, std::nullopt, Unanswered::notSent},
    };
    for (const Case& test : cases) {
        const Asked asked = ask(test.peer);
        const int row = static_cast<int>(test.peer);
        EXPECT_EQ(asked.response, test.response) << row;
        EXPECT_EQ(asked.unanswered, test.unanswered) << row;
        EXPECT_TRUE(asked.closed) << row;
        if (test.peer != Peer::gone) {
            EXPECT_EQ(asked.request, "{\"command\":\"current\"}\n") << row;
        }
    }
}

}  // namespace
}  // namespace tirvel
