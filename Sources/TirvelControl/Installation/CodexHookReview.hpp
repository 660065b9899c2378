#pragma once

// What Codex has recorded of the user's review of hooks. Codex runs a hook from a hooks file only
// once the user has trusted it in Codex (its /hooks screen, or the prompt at start-up): it then
// writes, in config.toml under its home folder, a table per hook
//
//     [hooks.state."<real path of hooks.json>:<event in snake case>:<group>:<place>"]
//     trusted_hash = "sha256:<hex>"
//
// and `enabled = false` there when the user turns the hook off. The hash covers the hook's event,
// matcher, command, time-out and mode, so a changed command needs a new review; this reader sees
// only whether a record is there, not whether its hash is still the current one. It only reads:
// the review is the user's decision, never written on the user's behalf.
//
// A config.toml that cannot be read says nothing about the review either way, so it is an error
// with its place, never an empty set of records.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "TirvelControl/Services/Result.hpp"

namespace tirvel::CodexHookReview {

struct Record {
    bool trusted = false;   // a trusted_hash is recorded
    bool disabled = false;  // enabled = false

    friend bool operator==(const Record&, const Record&) = default;
};

using Records = std::map<std::string, Record>;

// Codex's own file is a few kilobytes; a larger one is refused rather than read whole.
inline constexpr std::size_t sizeLimit = std::size_t{2} << 20;

// Why a config.toml gave no records. Nothing here is worded for a user: `reason` is the TOML
// parser's own account of a syntax error, and the caller words every other kind.
struct Problem {
    enum class Kind {
        syntax,      // not TOML: `line`, `column` and `reason` say where and why
        tooDeep,     // tables nest too deep to be read safely: `line` and `column` say where
        notRegular,  // a folder, FIFO, device or socket, which is never opened for reading
        tooLarge,    // more than sizeLimit bytes
        unreadable,  // opening or reading failed with errno `code`
    };
    Kind kind = Kind::syntax;
    std::int64_t line = 0;    // from 1, for syntax and tooDeep
    std::int64_t column = 0;  // from 1, in characters
    std::string reason;
    int code = 0;

    friend bool operator==(const Problem&, const Problem&) = default;
};

// The hooks.state tables of a config.toml text, by key. Tables and values Codex did not write there
// are passed over; a text that is not TOML fails as a whole.
Result<Records, Problem> records(std::string_view configText);

// The same for the file at `path`: a regular file of at most sizeLimit bytes. A file that is not
// there has no records: Codex has not written one yet.
Result<Records, Problem> recordsAt(const std::string& path);

}  // namespace tirvel::CodexHookReview
