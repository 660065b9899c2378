/*
 * Turns the inputs of file-editing tools and patch text into removed, added and plain lines for a
 * permission. `addFileBody` picks the members to show by tool name and hands old and new text to
 * `addEdit`, while `patch` walks its text line by line and also fills in the subject, note and
 * folder. Output goes through a `Sink`, which appends to the line list it was created for. The two
 * functions at the end run the same code with an unbounded sink.
 */
#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Permission/AgentPermissionRules.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tirvel {

namespace permission::rules {

namespace {

using Kind = AgentPermission::Line::Kind;

// Null covers both a missing member and one that is not a string. The result points into the JSON
// value, so it must not outlive it.
const std::string* stringValue(const json::Value* value) {
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void addEdit(Sink& sink, const json::Value* oldText, const json::Value* newText) {
    if (const std::string* old = stringValue(oldText)) {
        std::size_t before = sink.size();
        // False when the sink filled up before the text ended. With room for one line, "\nfoo"
        // leaves a lone empty line that is the start of a longer removal, so it has to stay.
        bool whole = sink.addText(*old, Kind::removed);
        // Inserting into an empty text removes nothing; a lone empty removed line would say otherwise.
        if (whole && sink.size() == before + 1 && sink.lines().back().text.empty()) {
            sink.lines().pop_back();
        }
    }
    if (const std::string* added = stringValue(newText)) {
        sink.addText(*added, Kind::added);
    }
}

void addFileBody(Sink& sink, std::string_view tool, const json::Value& input) {
    if (tool == "Edit") {
        addEdit(sink, json::member(input, "old_string"), json::member(input, "new_string"));
    } else if (tool == "MultiEdit") {
        const json::Value* edits = json::array(input, "edits");
        // One entry that is not an object drops the whole body. Checking before the loop keeps a
        // partial list from being shown.
        if (edits == nullptr || !std::all_of(edits->begin(), edits->end(),
                                             [](const json::Value& edit) { return edit.is_object(); })) {
            return;
        }
        bool first = true;
        for (const json::Value& edit : *edits) {
            // `Sink::add` appends without checking for room, so the separator below needs this
            // test first.
            if (sink.full()) {
                return;
            }
            if (!first) {
                sink.add("\u22EF", Kind::plain);
            }
            first = false;
            addEdit(sink, json::member(edit, "old_string"), json::member(edit, "new_string"));
        }
    } else if (tool == "NotebookEdit" || tool == "Write") {
        const std::string* content = json::string(input, tool == "Write" ? "content" : "new_source");
        // Missing content is passed as empty text, which `addText` turns into one empty added
        // line.
        sink.addText(content != nullptr ? std::string_view(*content) : std::string_view(), Kind::added);
    }
}

std::optional<AgentPermission> patch(std::string_view patchText, const std::optional<std::string>& folder,
                                     bool bounded) {
    static constexpr std::array<std::string_view, 3> headers = {
        "*** Update File: ", "*** Add File: ", "*** Delete File: "};
    AgentPermission permission;
    Sink sink = bounded ? Sink::bounded(permission.lines) : Sink::unbounded(permission.lines);
    std::vector<std::string_view> files;

    // `end` is capped at the text's size, so after the last line `start` becomes size + 1 and the
    // loop ends.
    for (std::size_t start = 0; start <= patchText.size();) {
        std::size_t end = std::min(patchText.find('\n', start), patchText.size());
        std::string_view line = patchText.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        auto header = std::find_if(headers.begin(), headers.end(),
                                   [line](std::string_view prefix) { return line.starts_with(prefix); });
        if (header != headers.end()) {
            // Every file counts for the subject and note, even once the body is full.
            std::string_view path = line.substr(header->size());
            files.push_back(path);
            if (!sink.full()) {
                sink.add(relative(path, folder), Kind::plain);
            }
            continue;
        }
        // File headers were handled above, so "*** " here matches other markers such as "*** End
        // Patch". A full sink skips the line instead of ending the loop, because later headers
        // must still be counted. Dropping empty lines also makes `front()` below valid.
        if (line.empty() || line.starts_with("*** ") || line.starts_with("@@") || sink.full()) {
            continue;
        }
        if (line.front() == '+') {
            sink.add(line.substr(1), Kind::added);
        } else if (line.front() == '-') {
            sink.add(line.substr(1), Kind::removed);
        } else {
            sink.add(line.front() == ' ' ? line.substr(1) : line, Kind::plain);
        }
    }
    // Without a file header there is no subject, so any lines collected are discarded too.
    if (files.empty()) {
        return std::nullopt;
    }

    permission.action = AgentPermission::Action::edit;
    permission.subject = std::string(lastComponent(files.front()));
    // Three headers starting with "src/a.cpp" give "a.cpp and 2 more" and "Edits 3 files". Headers
    // are counted, so a path that appears twice counts twice.
    if (files.size() > 1) {
        permission.subject += " and " + std::to_string(files.size() - 1) + " more";
        permission.note = "Edits " + std::to_string(files.size()) + " files";
    } else {
        permission.note = relative(files.front(), folder);
    }
    if (folder) {
        permission.folder = abbreviated(*folder);
    }
    return permission;
}

}  // namespace permission::rules

namespace permission {

std::vector<AgentPermission::Line> edit(const json::Value* oldText, const json::Value* newText) {
    std::vector<AgentPermission::Line> lines;
    rules::Sink sink = rules::Sink::unbounded(lines);
    rules::addEdit(sink, oldText, newText);
    return lines;
}

std::optional<AgentPermission> patch(std::string_view patchText, const std::optional<std::string>& folder) {
    return rules::patch(patchText, folder, false);
}

}  // namespace permission

}  // namespace tirvel
