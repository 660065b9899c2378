#pragma once

// Where the control sockets lie, which one the tool talks to, the connection to it, and one question
// asked on it.

#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"
#include "TirvelControl/Services/Result.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirvel::ControlSocket {

inline constexpr std::string_view fileName = "control.sock";
// <applicationSupport or the user's Application Support folder>/<appName>/control.sock
std::string path(std::string_view appName,
                 const std::optional<std::string>& applicationSupport = std::nullopt);

}  // namespace tirvel::ControlSocket

namespace tirvel::ControlConnection {

// The control-socket paths to try, in order: TIRVEL_SOCKET alone when set and not empty; else the
// flavour of the bundle identifier (CFBundleIdentifier of the enclosing bundle, when there is one); else
// "Tirvel" then "Tirvel Dev". The bundle is read only when the environment does not decide.
std::vector<std::string> socketPaths(const std::map<std::string, std::string>& environment,
                                     const std::function<std::optional<std::string>()>& bundleIdentifier,
                                     const std::optional<std::string>& applicationSupport = std::nullopt);

// The first candidate that accepts a connection whose peer runs as the current user, configured with the
// read time-out; else the failure of the last candidate. A peer of another user counts as a failed
// connection, so that no other account can answer, and so decide, an agent's permission request.
Result<int, UnixSocket::Failure> connect(const std::vector<std::string>& candidates, double timeout);

// A connected descriptor that closes itself on every way out of the code that holds it, early
// returns and exceptions included.
class Socket {
public:
    explicit Socket(int fd) noexcept : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// How far a question got that brought no answer.
enum class Unanswered {
    notSent,      // the request could not be written whole
    notAnswered,  // no line came back in time, or the line was no response
};

// The request as one line; false when it could not be written whole within the write time-out.
bool send(const Socket& socket, const ControlRequest& request);

// The request as one line, then the first line back read as a response; anything after that line is
// left unread. The socket's read time-out bounds the whole answer line however the peer spreads its
// bytes, and a line past LineReader's cap counts as no answer.
Result<ControlResponse, Unanswered> ask(const Socket& socket, const ControlRequest& request);

}  // namespace tirvel::ControlConnection
