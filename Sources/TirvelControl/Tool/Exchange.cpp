// What a run of tirvelctl prints and its exit status, from how far its exchange got and the answer.

#include "TirvelControl/Tool/Exchange.hpp"

#include "TirvelControl/Tool/Output.hpp"

#include <utility>

namespace tirvel::Exchange {

namespace {

// Callers pass the message without its line feed, which is added here; hookReply and output stay
// empty.
Outcome failed(std::string_view message, int status) {
    Outcome result;
    result.error = std::string(message) + '\n';
    result.status = status;
    return result;
}

}  // namespace

bool notifying(std::string_view command) {
    return command == name(ControlRequest::Command::notify);
}

Outcome outcome(const ControlRequest& request, ControlCommandLine::Format format, Stage stage,
                const ControlResponse* response, std::optional<HookReply::Context> reply, bool notify) {
    // From here on, `answered` implies a non-null response, so the code after the switch
    // dereferences it unchecked. A missing response ends with status 1, or silently for notify.
    if (stage == Stage::answered && response == nullptr) {
        stage = Stage::notAnswered;
    }
    if (notify && stage != Stage::answered) {
        return Outcome{};
    }
    switch (stage) {
        case Stage::notConnected:
            return failed("Tirvel isn't running, or is too old for tirvelctl.", 3);
        case Stage::notSent:
            return failed("Tirvel closed the connection.", 3);
        case Stage::notAnswered:
            return failed("Tirvel didn't answer.", 1);
        case Stage::streamEnded:
            return failed("Tirvel quit.", 3);
        case Stage::readerLeft:
            // The reader has gone away, which ends the subscription from its side.
            return Outcome{};
        case Stage::answered:
            break;
    }

    Outcome result;
    // Built before `ok` is looked at, because a refused request still has to carry the agent's
    // reply.
    if (reply) {
        result.hookReply = HookReply::output(std::move(*reply), *response);
    }
    // For notify, a refusal and a warning are both dropped: the status stays 0 and nothing goes to
    // standard error.
    if (!notify) {
        if (!response->ok) {
            Outcome refused =
                failed(response->error ? std::string_view(*response->error) : "Tirvel refused.", 1);
            // `failed` starts from a fresh Outcome, so the reply must be moved across or it would
            // be lost.
            refused.hookReply = std::move(result.hookReply);
            return refused;
        }
        // An error beside `ok` is only a warning: the answer is still rendered and the status
        // stays 0.
        if (response->error) {
            result.error = *response->error + '\n';
        }
    }
    result.output = Output::rendered(*response, format, request.command);
    result.undeliveredStatus = notify ? 0 : 1;
    return result;
}

Outcome usageError(const std::string& message, bool notify) {
    // The status keeps its default of 0, unlike the 2 that other commands get below.
    if (notify) {
        Outcome quiet;
        quiet.error = "tirvelctl notify: " + message + '\n';
        return quiet;
    }
    if (message.empty()) {
        return failed(ControlCommandLine::usage, 2);
    }
    // The message, a blank line, then the usage text, whose missing final line feed `failed`
    // supplies.
    return failed(message + "\n\n" + std::string(ControlCommandLine::usage), 2);
}

}  // namespace tirvel::Exchange
