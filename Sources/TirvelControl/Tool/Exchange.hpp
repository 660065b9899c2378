#pragma once

// What tirvelctl prints and with which status it ends, from what its one exchange with the
// application produced. The executable only performs the exchange and writes these bytes, so that
// every outcome is reachable from a unit test.

#include "TirvelControl/AgentInput/HookReply.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tirvel::Exchange {

// How far the exchange got.
enum class Stage {
    notConnected,  // no socket answered
    notSent,       // the request could not be written
    notAnswered,   // the connection ended, or the answer was not a response
    answered,      // a response came back
    streamEnded,   // a subscription's stream ended
    readerLeft,    // a subscription's reader went away
};

struct Outcome {
    // Written to standard output first: the agent's hook reply.
    std::optional<std::string> hookReply;
    // Written to standard error next: a failure or a warning, with its line feed.
    std::optional<std::string> error;
    // Written to standard output last: the rendered answer.
    std::string output;
    int status = 0;
    // The status instead when `output` could not be written in full: an answer that never reached
    // standard output must not look like success to a script.
    int undeliveredStatus = 0;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Whether a run whose first argument is `command` notifies. A hook must never fail the agent's tool
// call, so such a run ends successfully whatever goes wrong, and says nothing unless it was misused.
// A run asks this once, before anything else, and hands the answer to everything below.
bool notifying(std::string_view command);

// `response` is read only at `answered`; `reply` is what notify kept for a permission request's
// reply, and is used up by it; `notify` is what `notifying` said of the run.
Outcome outcome(const ControlRequest& request, ControlCommandLine::Format format, Stage stage,
                const ControlResponse* response, std::optional<HookReply::Context> reply, bool notify);

// A usage error of `parse`: the message and the usage text, or for notify one quiet line.
Outcome usageError(const std::string& message, bool notify);

}  // namespace tirvel::Exchange
