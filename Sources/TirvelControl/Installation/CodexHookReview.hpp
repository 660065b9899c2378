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

#include <map>
#include <string>
#include <string_view>

namespace tirvel::CodexHookReview {

struct Record {
    bool trusted = false;   // a trusted_hash is recorded
    bool disabled = false;  // enabled = false

    friend bool operator==(const Record&, const Record&) = default;
};

// The hooks.state tables of a config.toml text, by key. Tables Codex did not write there, and
// lines this small reader does not follow, are passed over rather than failing the whole text.
std::map<std::string, Record> records(std::string_view configText);

}  // namespace tirvel::CodexHookReview
