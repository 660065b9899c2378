#pragma once

// When a subscription that follows the application connects again, and how long it waits first.
// The executable only connects, copies lines and waits; every choice is made here, where a unit test
// reaches it.

#include "TirvelControl/Tool/Exchange.hpp"

#include <optional>
#include <string_view>

namespace tirvel::Subscription {

// The wait after the application went away, doubled while it stays away up to the longest: a
// restart is noticed within moments, and a long absence costs a wake-up every few seconds.
inline constexpr double firstWait = 0.25;
inline constexpr double longestWait = 4;

class Follower {
public:
    explicit Follower(bool follow) : follow_(follow) {}

    // What to do after a connection stopped at `stage`, having been up for `connectedFor` seconds:
    // absent ends the run with that stage's outcome; otherwise the seconds to wait before connecting
    // again. Without --follow every stage ends the run, and a reader that left ends it always.
    //
    // A connection that held for the longest wait or more means the application was back, so its
    // next absence starts with the first wait again. One that ended sooner does not: an application
    // that accepts and at once closes, with a line or without, is asked ever less often rather than
    // four times a second, and its reader is not flooded with the same first line.
    std::optional<double> retryAfter(Exchange::Stage stage, double connectedFor = 0);

    // What to tell a person who watches standard error when a wait after `stage` begins: that the
    // application is not running or quit, and that the subscription waits for it. Said once for each
    // absence rather than at every attempt, and never on standard output, where the reader takes
    // every line for an event. `connectedFor` is as for retryAfter: a connection that held that long
    // means the application was back, and its next quit is told again. Absent when nothing is said.
    std::optional<std::string_view> notice(Exchange::Stage stage, double connectedFor = 0);

private:
    bool follow_;
    double next_ = firstWait;
    std::optional<Exchange::Stage> told_;  // what the last notice was of
};

// Waits `seconds`, and returns false as soon as nobody reads `output` any longer (the reading end of
// its pipe closed, its terminal hung up, or it is no descriptor), so that a subscription whose reader
// left while the application was away does not wait on for nothing.
bool waitWhileReaderStays(int output, double seconds);

}  // namespace tirvel::Subscription
