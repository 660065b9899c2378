// Prints the request line of `tirvelctl list` and the preview of an agent's Markdown message. The
// preview goes through the regex, Unicode and Markdown libraries, so the program links only when
// the installed package names them.

#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <cstdio>
#include <string>

int main() {
    tirvel::ControlRequest request;
    request.command = tirvel::ControlRequest::Command::list;
    std::string out = tirvel::ControlCoding::line(request);
    out += tirvel::AgentNotification::messagePreview(std::string("**All** tests _pass_")).value_or("(none)");
    out += '\n';
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
