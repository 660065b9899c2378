/*
 * Turns edit inputs and patch text into added, removed and plain lines, and for a patch also into
 * the subject and note that summarise it. addFileBody picks input members by tool name and passes
 * old and new text to addEdit, while the longer patch reads its text once, line by line, and
 * gathers file operations from which it builds the summary afterwards. Both write through a Sink
 * into a vector of lines, so lines stand in call order. A full sink ends the body but not the
 * gathering of paths.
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

// The result points into the JSON value, so it is valid only while that value lives unchanged. A
// missing member and one that is not a string both give null, which callers treat as no text.
const std::string* stringValue(const json::Value* value) {
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void addEdit(Sink& sink, const json::Value* oldText, const json::Value* newText) {
    if (const std::string* old = stringValue(oldText)) {
        std::size_t before = sink.size();
        // An empty old text still yields one empty line, which is dropped below. The result of
        // addText matters too: if the sink fills after the first line of "\nabc", that empty line
        // is really removed text, and it stays because addText returned false.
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
        // All edits are checked before the first line is added, so one malformed entry leaves the
        // body empty instead of showing only part of the edits.
        if (edits == nullptr || !std::all_of(edits->begin(), edits->end(),
                                             [](const json::Value& edit) { return edit.is_object(); })) {
            return;
        }
        bool first = true;
        for (const json::Value& edit : *edits) {
            // Sink::add appends without looking at the limit, so the separator needs this check
            // first.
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
        // With the member missing, the empty view still makes addText add one empty added line,
        // the same as for an empty string.
        const std::string* content = json::string(input, tool == "Write" ? "content" : "new_source");
        sink.addText(content != nullptr ? std::string_view(*content) : std::string_view(), Kind::added);
    }
}

std::optional<AgentPermission> patch(std::string_view patchText, const std::optional<std::string>& folder,
                                     bool bounded) {
    constexpr std::string_view remove = "*** Delete File: ";
    static constexpr std::array<std::string_view, 3> headers = {
        "*** Update File: ", "*** Add File: ", remove};
    constexpr std::string_view move = "*** Move to: ";
    constexpr std::string_view arrow = "\u2192 ";
    constexpr std::string_view deletes = "Deletes ";

    // One file operation. A move writes a second path and a deletion removes one, so both must be
    // as plain in the description as an edit is: the user allows what each path undergoes.
    struct Operation {
        // Both paths are views into patchText and are copied into strings before the function
        // returns.
        std::optional<std::string_view> path;
        std::optional<std::string_view> destination;
        bool deleted = false;
        std::size_t paths() const { return (path ? 1 : 0) + (destination ? 1 : 0); }
    };

    AgentPermission permission;
    Sink sink = bounded ? Sink::bounded(permission.lines) : Sink::unbounded(permission.lines);
    std::vector<Operation> operations;

    // The last line needs no line feed: end is clamped to the size, and start then passes it and
    // ends the loop. For "a\n" the second round reads an empty line at offset 2, which is skipped
    // below.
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
            // Every path counts for the subject and note, even once the body is full.
            const bool deleted = *header == remove;
            const std::string_view path = line.substr(header->size());
            operations.push_back(Operation{path, std::nullopt, deleted});
            if (!sink.full()) {
                sink.add(deleted ? deletes : std::string_view(), relative(path, folder), Kind::plain);
            }
            continue;
        }
        if (line.starts_with(move)) {
            // A destination belongs to the file named just before it; one anywhere else is still a
            // path the patch may write, so it stands as an operation of its own.
            const std::string_view destination = line.substr(move.size());
            if (operations.empty() || operations.back().destination || operations.back().deleted) {
                operations.push_back(Operation{});
            }
            operations.back().destination = destination;
            if (!sink.full()) {
                sink.add(arrow, relative(destination, folder), Kind::plain);
            }
            continue;
        }
        // A full sink skips the line but does not leave the loop, because later headers must still
        // be counted. Other "*** " lines, such as "*** End Patch", carry no file content.
        if (line.empty() || line.starts_with("*** ") || line.starts_with("@@") || sink.full()) {
            continue;
        }
        if (line.front() == '+') {
            sink.add(line.substr(1), Kind::added);
        } else if (line.front() == '-') {
            sink.add(line.substr(1), Kind::removed);
        } else {
            // A context line loses its leading space; a line without any marker is kept whole.
            sink.add(line.front() == ' ' ? line.substr(1) : line, Kind::plain);
        }
    }
    if (operations.empty()) {
        return std::nullopt;
    }

    // The action stays an edit for moves and deletions too: the receiving side knows no other.
    permission.action = AgentPermission::Action::edit;
    const Operation& first = operations.front();
    // An update of "a/b.txt" moved to "c/d.txt", with no folder, gives the subject "b.txt → d.txt"
    // and the note "a/b.txt → c/d.txt".
    if (operations.size() == 1) {
        std::string subject;
        std::string note;
        if (first.path) {
            subject = lastComponent(*first.path);
            note = relative(*first.path, folder);
        }
        // A deleted operation has a path and never a destination, since a move after a deletion
        // starts its own operation, so the note is just the word and the path.
        if (first.deleted) {
            note.insert(0, deletes);
        }
        if (first.destination) {
            const std::string_view separator = first.path ? " " : "";
            subject.append(separator).append(arrow).append(lastComponent(*first.destination));
            note.append(separator).append(arrow).append(relative(*first.destination, folder));
        }
        permission.subject = std::move(subject);
        permission.note = std::move(note);
    } else {
        // Paths are counted, not operations: a moved file plus a deletion makes 3, shown as "and 2
        // more" and "Edits 3 files". Two or more operations with at least one path each keep the
        // subtraction at 1 or above.
        std::size_t paths = 0;
        for (const Operation& operation : operations) {
            paths += operation.paths();
        }
        // An operation without a path was created by a move line and so has a destination.
        permission.subject = std::string(lastComponent(first.path ? *first.path : *first.destination));
        permission.subject += " and " + std::to_string(paths - 1) + " more";
        permission.note = "Edits " + std::to_string(paths) + " files";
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
    // Unbounded, so body lines are kept however long the patch is; the summary is built the same
    // way in both modes.
    return rules::patch(patchText, folder, false);
}

}  // namespace permission

}  // namespace tirvel
