#pragma once

// Internals shared by the description rules of tool calls, edits, patches, questions and plans.

#include "TirvelControl/Permission/AgentPermission.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::permission::rules {

// What one description can show: a longer body or line is cut and marked incomplete.
inline constexpr std::size_t lineLimit = 300;
inline constexpr std::size_t characterLimit = 400;
// A command's runs of blank lines count as one line each, so its body is also held to this many
// lines in all.
inline constexpr std::size_t storedLineLimit = 10 * lineLimit;

// The first characters of a text, one more than `limited` keeps: `limited` cuts the result exactly as
// it would cut the whole text.
std::string_view clipped(std::string_view text);

// Collects body lines. A bounded sink stops once one line more than `limited` keeps has arrived and
// clips every line to one character more than `limited` keeps: `limited` then cuts it and clears
// `complete` exactly as it would for the whole text, without the whole text ever being copied.
class Sink {
public:
    static Sink unbounded(std::vector<AgentPermission::Line>& lines) {
        return Sink(lines, std::numeric_limits<std::size_t>::max(), false);
    }
    static Sink bounded(std::vector<AgentPermission::Line>& lines) {
        return Sink(lines, lineLimit + 1, true);
    }

    bool full() const { return lines_.size() >= maxLines_; }
    std::size_t size() const { return lines_.size(); }
    std::vector<AgentPermission::Line>& lines() { return lines_; }

    void add(std::string_view text, AgentPermission::Line::Kind kind);
    // Like `add`, with `lead` written before the text (the key of an argument line).
    void add(std::string_view lead, std::string_view text, AgentPermission::Line::Kind kind);

    // The lines of `string` as `permission::text` splits them. False when the sink filled up before
    // the last line, so that a caller knows the lines it holds are not all there were.
    bool addText(std::string_view string, AgentPermission::Line::Kind kind, std::string_view lead = {});

private:
    Sink(std::vector<AgentPermission::Line>& lines, std::size_t maxLines, bool clip)
        : lines_(lines), maxLines_(maxLines), clip_(clip) {}

    std::vector<AgentPermission::Line>& lines_;
    std::size_t maxLines_;
    bool clip_;
};

// The text after the last "/", one trailing "/" ignored.
std::string_view lastComponent(std::string_view path);

void addArguments(Sink& sink, const json::Value& input);
void addEdit(Sink& sink, const json::Value* oldText, const json::Value* newText);
// The body of "Edit", "MultiEdit", "NotebookEdit" and "Write".
void addFileBody(Sink& sink, std::string_view tool, const json::Value& input);
std::optional<AgentPermission> patch(std::string_view patchText, const std::optional<std::string>& folder,
                                     bool bounded);

}  // namespace tirvel::permission::rules
