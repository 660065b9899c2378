#include "TirvelControl/Tool/Subscription.hpp"

#include <poll.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tirvel::Subscription {

std::optional<double> Follower::retryAfter(Exchange::Stage stage, double connectedFor) {
    switch (stage) {
        case Exchange::Stage::notConnected:
        case Exchange::Stage::notSent:
        case Exchange::Stage::streamEnded:
            break;
        case Exchange::Stage::notAnswered:
        case Exchange::Stage::answered:
        case Exchange::Stage::readerLeft:
            return std::nullopt;
    }
    if (!follow_) {
        return std::nullopt;
    }
    if (connectedFor >= longestWait) {
        next_ = firstWait;
    }
    const double wait = next_;
    next_ = std::min(next_ * 2, longestWait);
    return wait;
}

std::optional<std::string_view> Follower::notice(Exchange::Stage stage, double connectedFor) {
    switch (stage) {
        case Exchange::Stage::notConnected:
        case Exchange::Stage::notSent:
            // Not reached: it never ran, or this is the absence that a quit began.
            if (told_) {
                return std::nullopt;
            }
            told_ = stage;
            return "Tirvel isn't running; waiting for it to start.";
        case Exchange::Stage::streamEnded:
            // It was reached, so it had come back. One that accepts and at once closes, again and
            // again, is told of once.
            if (told_ == Exchange::Stage::streamEnded && connectedFor < longestWait) {
                return std::nullopt;
            }
            told_ = stage;
            return "Tirvel quit; waiting for it to come back.";
        case Exchange::Stage::notAnswered:
        case Exchange::Stage::answered:
        case Exchange::Stage::readerLeft:
            break;
    }
    return std::nullopt;
}

bool waitWhileReaderStays(int output, double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return true;
        }
        // No events asked for: poll reports only an error, a hang-up or a descriptor that is not open.
        const int milliseconds = static_cast<int>(std::min<decltype(left)>(left, 1 << 30));
        pollfd polled{output, 0, 0};
        const int ready = ::poll(&polled, 1, milliseconds);
        if (ready > 0) {
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            // Without poll the reader is noticed at the next write instead; the wait itself stays.
            std::this_thread::sleep_until(deadline);
            return true;
        }
    }
}

}  // namespace tirvel::Subscription
