/*
 * Builds the list of socket paths to try, then turns that list into one connected descriptor. The
 * list comes from an environment variable, a bundle identifier or two fixed application names, in
 * that order of precedence, and the connecting step walks it front to back. A candidate is kept
 * only once its peer has passed the user check, so a successful connect alone does not end the
 * search. Nothing is shared between calls.
 */
#include "TirvelControl/Protocol/ControlConnection.hpp"

#include "TirvelControl/Services/Platform.hpp"

#include <unistd.h>
#include <cerrno>

namespace tirvel::ControlSocket {

std::string path(std::string_view appName, const std::optional<std::string>& applicationSupport) {
    std::string result = applicationSupport ? *applicationSupport : platform::applicationSupportFolder();
    // The empty test must come first, since back() on an empty string is undefined. An empty
    // folder gets no slash, so "Tirvel" gives the relative path "Tirvel/control.sock", not one at
    // the root.
    if (!result.empty() && result.back() != '/') {
        result.push_back('/');
    }
    result.append(appName);
    result.push_back('/');
    result.append(fileName);
    return result;
}

}  // namespace tirvel::ControlSocket

namespace tirvel::ControlConnection {

std::vector<std::string> socketPaths(const std::map<std::string, std::string>& environment,
                                     const std::function<std::optional<std::string>()>& bundleIdentifier,
                                     const std::optional<std::string>& applicationSupport) {
    auto variable = environment.find("TIRVEL_SOCKET");
    if (variable != environment.end() && !variable->second.empty()) {
        return {variable->second};
    }
    constexpr std::string_view release = "Tirvel";
    constexpr std::string_view development = "Tirvel Dev";
    // Calling an empty std::function throws, so one without a target counts as no identifier.
    std::optional<std::string> identifier = bundleIdentifier ? bundleIdentifier() : std::nullopt;
    if (identifier) {
        return {
            ControlSocket::path(identifier->ends_with(".dev") ? development : release, applicationSupport)};
    }
    // Both candidates lie in the same folder, which is looked up once.
    const std::optional<std::string> folder =
        applicationSupport ? applicationSupport
                           : std::optional<std::string>(platform::applicationSupportFolder());
    return {ControlSocket::path(release, folder), ControlSocket::path(development, folder)};
}

Result<int, UnixSocket::Failure> connect(const std::vector<std::string>& candidates, double timeout) {
    std::optional<UnixSocket::Failure> last;
    for (const std::string& candidate : candidates) {
        Result<int, UnixSocket::Failure> connected = UnixSocket::connect(candidate, timeout);
        if (!connected) {
            last = connected.error();
            continue;
        }
        // On success the open descriptor passes to the caller, who must close it.
        if (UnixSocket::peerIsCurrentUser(*connected)) {
            return connected;
        }
        ::close(*connected);
        // This replaces the failure of an earlier candidate, and a later failure replaces it in
        // turn.
        last = UnixSocket::Failure::system("connect", EPERM);
    }
    // ENOENT is reported only when the list was empty, as every rejected candidate sets last.
    return failure(last.value_or(UnixSocket::Failure::system("connect", ENOENT)));
}

}  // namespace tirvel::ControlConnection
