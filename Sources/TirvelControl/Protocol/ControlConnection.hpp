#pragma once

// Where the control sockets lie, which one the tool talks to, and the connection to it.

#include "TirvelControl/Protocol/UnixSocket.hpp"
#include "TirvelControl/Services/Result.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace tirvel::ControlConnection
