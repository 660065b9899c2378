#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Permission/AgentPermissionRules.hpp"
#include "TirvelControl/Services/LazyLibrary.hpp"
#include "TirvelControl/Services/Platform.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tirvel {

namespace permission::rules {

namespace {

using Line = AgentPermission::Line;

constexpr std::size_t clipLength = characterLimit + 1;

}  // namespace

std::string_view clipped(std::string_view text) {
    // A text of at most `clipLength` bytes has at most that many characters; only longer ones need counting.
    return text.size() > clipLength ? text::prefix(text, clipLength) : text;
}

void Sink::add(std::string_view text, Line::Kind kind) {
    if (clip_) {
        text = clipped(text);
    }
    lines_.push_back(Line{std::string(text), kind});
}

void Sink::add(std::string_view lead, std::string_view text, Line::Kind kind) {
    if (lead.empty()) {
        add(text, kind);
        return;
    }
    if (clip_) {
        text = clipped(text);
    }
    std::string line;
    line.reserve(lead.size() + text.size());
    line.append(lead).append(text);
    if (clip_ && line.size() > clipLength) {
        line = std::string(text::prefix(line, clipLength));
    }
    lines_.push_back(Line{std::move(line), kind});
}

bool Sink::addText(std::string_view string, Line::Kind kind, std::string_view lead) {
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t end = string.find('\n', start);
        bool last = end == std::string_view::npos;
        std::string_view piece = string.substr(start, last ? std::string_view::npos : end - start);
        if (!piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
        }
        // A final line feed ends the last line rather than starting an empty one.
        if (last && piece.empty() && !first) {
            return true;
        }
        if (full()) {
            return false;
        }
        if (first) {
            add(lead, piece, kind);
        } else {
            add(piece, kind);
        }
        if (last) {
            return true;
        }
        first = false;
        start = end + 1;
    }
}

std::string_view lastComponent(std::string_view path) {
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void addArguments(Sink& sink, const json::Value& input) {
    if (!input.is_object()) {
        return;
    }
    // nlohmann keeps object members ordered by their UTF-8 bytes, which is code point order.
    for (const auto& [key, value] : input.items()) {
        if (sink.full()) {
            return;
        }
        std::string lead = key + ": ";
        std::string rendered;
        std::string_view shown;
        if (value.is_string()) {
            shown = value.get_ref<const std::string&>();
        } else if (auto written = json::compact(value, {.escapeSlash = true})) {
            rendered = std::move(*written);
            shown = rendered;
        } else {
            // Only a value built in code can hold text that is not UTF-8; show it rather than hide an
            // argument.
            rendered = value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
            shown = rendered;
        }
        if (lead.find('\n') != std::string::npos) {
            // A key with a line feed continues on the next line like a value does.
            sink.addText(lead + std::string(shown), AgentPermission::Line::Kind::plain);
        } else {
            sink.addText(shown, AgentPermission::Line::Kind::plain, lead);
        }
    }
}

}  // namespace permission::rules

namespace {

using Action = AgentPermission::Action;
using Kind = AgentPermission::Line::Kind;
using permission::rules::Sink;

const std::string* nonEmptyString(const json::Value& input, std::string_view key) {
    const std::string* value = json::string(input, key);
    return value != nullptr && !value->empty() ? value : nullptr;
}

std::optional<std::string> shownFolder(const std::optional<std::string>& folder) {
    if (!folder) {
        return std::nullopt;
    }
    return permission::abbreviated(*folder);
}

bool isBlankLine(std::string_view line) {
    return text::trimBlanks(line).empty();
}

// The body of a command: its lines as `permission::text` splits them, within the line limit, where
// a run of blank lines counts as one line, so that padding cannot push the rest of a command out of
// sight. A body that must leave lines out ends with the command's last line that holds a non-blank
// character after an elision line: what a long command finally runs is often at its end.
// Returns false when lines were left out.
bool addCommand(std::vector<AgentPermission::Line>& lines, std::string_view command) {
    constexpr std::size_t lineLimit = permission::rules::lineLimit;
    constexpr std::size_t storedLimit = permission::rules::storedLineLimit;
    // Whether each kept line is blank.
    std::vector<bool> kept;
    std::size_t counted = 0;
    std::size_t start = 0;
    bool overflow = false;
    while (start <= command.size()) {
        std::size_t end = std::min(command.find('\n', start), command.size());
        std::string_view piece = command.substr(start, end - start);
        if (!piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
        }
        // A final line feed ends the last line rather than starting an empty one.
        if (end == command.size() && piece.empty() && start > 0) {
            break;
        }
        const bool blank = isBlankLine(piece);
        const bool counts = !(blank && !kept.empty() && kept.back());
        if ((counts && counted == lineLimit) || kept.size() == storedLimit) {
            overflow = true;
            break;
        }
        counted += counts ? 1 : 0;
        kept.push_back(blank);
        lines.push_back({std::string(permission::rules::clipped(piece)), Kind::plain});
        start = end + 1;
    }
    if (!overflow) {
        return true;
    }

    // The last line that holds a non-blank character is found from the end, so that the lines
    // between are never read.
    std::string_view rest = command.substr(start);
    std::optional<std::string_view> last;
    for (std::size_t end = rest.size();;) {
        const std::size_t newline = end == 0 ? std::string_view::npos : rest.rfind('\n', end - 1);
        const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view piece = rest.substr(begin, end - begin);
        if (!piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
        }
        if (!isBlankLine(piece)) {
            last = piece;
            break;
        }
        if (newline == std::string_view::npos) {
            break;
        }
        end = newline;
    }
    // Only blank lines were left out: there is nothing more to show.
    if (!last) {
        return false;
    }
    // Room for the elision line and the last line.
    while (counted > lineLimit - 2 || kept.size() > storedLimit - 2) {
        const bool counts = !(kept.back() && kept.size() > 1 && kept[kept.size() - 2]);
        counted -= counts ? 1 : 0;
        kept.pop_back();
        lines.pop_back();
    }
    lines.push_back({"\u22EF", Kind::plain});
    lines.push_back({std::string(permission::rules::clipped(*last)), Kind::plain});
    return false;
}

std::optional<AgentPermission> command(std::string_view tool, const json::Value& input,
                                       const std::optional<std::string>& folder) {
    std::string joined;
    std::string_view command;
    if (const std::string* string = json::string(input, "command")) {
        command = *string;
    } else if (const json::Value* parts = json::array(input, "command");
               parts != nullptr && std::all_of(parts->begin(), parts->end(),
                                               [](const json::Value& part) { return part.is_string(); })) {
        bool first = true;
        for (const json::Value& part : *parts) {
            if (!first) {
                joined += ' ';
            }
            joined += part.get_ref<const std::string&>();
            first = false;
        }
        command = joined;
    } else if (const std::string* chars = json::string(input, "chars")) {
        command = *chars;
    }

    std::optional<std::string_view> subject;
    for (std::size_t start = 0; start <= command.size();) {
        std::size_t end = std::min(command.find('\n', start), command.size());
        std::string_view line = command.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = text::trimBlanks(line);
        if (!line.empty()) {
            subject = line;
            break;
        }
        start = end + 1;
    }
    if (!subject) {
        return std::nullopt;
    }

    AgentPermission permission;
    permission.action = Action::run;
    permission.subject = std::string(permission::rules::clipped(*subject));
    if (const std::string* description = json::string(input, "description")) {
        permission.note = permission::sentence(*description);
    }
    if (!permission.note && tool == "write_stdin") {
        permission.note = "Wants to type into a running command";
    }
    permission.complete = addCommand(permission.lines, command);
    permission.folder = shownFolder(folder);
    return permission;
}

std::optional<AgentPermission> file(std::string_view tool, const json::Value& input,
                                    const std::optional<std::string>& folder) {
    const std::string* path = nonEmptyString(input, "file_path");
    if (path == nullptr) {
        path = nonEmptyString(input, "notebook_path");
    }
    if (path == nullptr) {
        return std::nullopt;
    }
    AgentPermission permission;
    permission.action = tool == "Write" ? Action::write : Action::edit;
    permission.subject = std::string(permission::rules::lastComponent(*path));
    permission.note = permission::relative(*path, folder);
    Sink sink = Sink::bounded(permission.lines);
    permission::rules::addFileBody(sink, tool, input);
    permission.folder = shownFolder(folder);
    return permission;
}

// The functions of uriparser that `address` calls. Only a page fetch needs them, so where the build
// allows it the library is opened on first use, not at start-up.
struct Uriparser {
    decltype(&::uriParseSingleUriExA) parse;
    decltype(&::uriFreeUriMembersA) release;
    decltype(&::uriUnescapeInPlaceExA) unescape;
};

// Null when the library cannot be opened: every URL then counts as one without a host.
const Uriparser* uriparser() {
#ifdef TIRVEL_URIPARSER_LIBRARY
    static const std::optional<Uriparser> opened = []() -> std::optional<Uriparser> {
        const char* library = TIRVEL_URIPARSER_LIBRARY;
        const Uriparser functions{
            platform::libraryFunction<std::remove_pointer_t<decltype(Uriparser::parse)>>(
                library, "uriParseSingleUriExA"),
            platform::libraryFunction<std::remove_pointer_t<decltype(Uriparser::release)>>(
                library, "uriFreeUriMembersA"),
            platform::libraryFunction<std::remove_pointer_t<decltype(Uriparser::unescape)>>(
                library, "uriUnescapeInPlaceExA")};
        if (!functions.parse || !functions.release || !functions.unescape) {
            return std::nullopt;
        }
        return functions;
    }();
    return opened ? &*opened : nullptr;
#else
    static const Uriparser linked{&::uriParseSingleUriExA, &::uriFreeUriMembersA, &::uriUnescapeInPlaceExA};
    return &linked;
#endif
}

// Host and path of an absolute URL, or the text itself when it has no host.
std::string address(const std::string& url) {
    const Uriparser* library = uriparser();
    if (library == nullptr) {
        return url;
    }
    UriUriA uri;
    const char* errorPosition = nullptr;
    if (library->parse(&uri, url.data(), url.data() + url.size(), &errorPosition) != URI_SUCCESS) {
        return url;
    }
    struct Release {
        const Uriparser& library;
        UriUriA& uri;
        ~Release() { library.release(&uri); }
    } release{*library, uri};
    if (uri.hostText.first == nullptr || uri.hostText.first == uri.hostText.afterLast) {
        return url;
    }
    std::string path;
    for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
        path += '/';
        path.append(segment->text.first, segment->text.afterLast);
    }
    std::string decoded = path;
    if (!decoded.empty()) {
        const char* end = library->unescape(decoded.data(), URI_FALSE, URI_BR_DONT_TOUCH);
        decoded.resize(static_cast<std::size_t>(end - decoded.data()));
    }
    // Escapes that decode to bytes that are not UTF-8 stay escaped: such a subject could not be sent.
    std::string result(uri.hostText.first, uri.hostText.afterLast);
    result += text::isValidUTF8(decoded) ? decoded : path;
    if (!result.empty() && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

std::optional<AgentPermission> fetch(const json::Value& input, const std::optional<std::string>& folder) {
    const std::string* url = nonEmptyString(input, "url");
    if (url == nullptr) {
        return std::nullopt;
    }
    AgentPermission permission;
    permission.action = Action::fetch;
    permission.subject = std::string(permission::rules::clipped(address(*url)));
    if (const std::string* prompt = json::string(input, "prompt")) {
        permission.note = permission::sentence(*prompt);
    }
    permission.lines.push_back({std::string(permission::rules::clipped(*url)), Kind::plain});
    permission.folder = shownFolder(folder);
    return permission;
}

std::optional<AgentPermission> search(const json::Value& input, const std::optional<std::string>& folder) {
    const std::string* query = nonEmptyString(input, "query");
    if (query == nullptr) {
        return std::nullopt;
    }
    AgentPermission permission;
    permission.action = Action::search;
    permission.subject = std::string(permission::rules::clipped(*query));
    permission.lines.push_back({permission.subject, Kind::plain});
    permission.folder = shownFolder(folder);
    return permission;
}

// MCP tools are named "mcp__<server>__<tool>"; the server and tool read better apart.
std::string displayName(std::string_view tool) {
    constexpr std::string_view mcp = "mcp__";
    if (tool.starts_with(mcp)) {
        std::string_view rest = tool.substr(mcp.size());
        std::size_t separator = rest.find("__");
        if (separator != std::string_view::npos) {
            std::string name(rest.substr(0, separator));
            name += " \u00B7 ";
            name += rest.substr(separator + 2);
            return name;
        }
    }
    return std::string(tool);
}

std::optional<AgentPermission> generic(std::string_view tool, const json::Value& input,
                                       const std::optional<std::string>& folder) {
    AgentPermission permission;
    permission.action = Action::tool;
    permission.subject = displayName(tool);
    if (const std::string* reason = json::string(input, "reason")) {
        permission.note = permission::sentence(*reason);
    }
    Sink sink = Sink::bounded(permission.lines);
    permission::rules::addArguments(sink, input);
    permission.folder = shownFolder(folder);
    return permission;
}

std::optional<AgentPermission> describe(std::string_view tool, const json::Value& input,
                                        const std::optional<std::string>& folder) {
    if (tool.empty() || tool == "ExitPlanMode" || tool == "EnterPlanMode" || tool == "AskUserQuestion") {
        return std::nullopt;
    }
    if (tool == "Bash" || tool == "write_stdin") {
        return command(tool, input, folder);
    }
    if (tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit" || tool == "Write") {
        return file(tool, input, folder);
    }
    if (tool == "apply_patch") {
        const std::string* patchText = json::string(input, "command");
        return permission::rules::patch(
            patchText != nullptr ? std::string_view(*patchText) : std::string_view(), folder, true);
    }
    if (tool == "WebFetch") {
        return fetch(input, folder);
    }
    if (tool == "WebSearch") {
        return search(input, folder);
    }
    return generic(tool, input, folder);
}

// The part of a tool input that says what the call does. An agent may send one call's input
// differently to its permission request and to its report: Codex gives a command's request the
// model's justification as "description" and its report none, and hands a patch to the request
// without the line feed after "*** End Patch" that the report keeps. Neither changes what the call
// does. The change is one member of the object, left out or given a shorter string; nothing is
// copied.
struct Change {
    std::string_view key;
    // Absent: the member is left out.
    std::optional<std::string_view> value;
};

std::optional<Change> whatTheCallDoes(std::string_view tool, const json::Value& input) {
    if (!input.is_object()) {
        return std::nullopt;
    }
    if (tool == "Bash" && input.contains("description")) {
        return Change{"description", std::nullopt};
    }
    if (tool == "apply_patch") {
        const std::string* patch = json::string(input, "command");
        if (patch == nullptr || patch->empty() || (patch->back() != '\n' && patch->back() != '\r')) {
            return std::nullopt;
        }
        std::string_view kept = *patch;
        while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) {
            kept.remove_suffix(1);
        }
        return Change{"command", kept};
    }
    return std::nullopt;
}

// Hashes the compact text of `object` with `change` made, the bytes `json::compact` writes for the
// changed copy.
bool hashChanged(const json::Value& object, const Change& change, json::WriteOptions options,
                 json::FNV1a& hash) {
    hash.add('{');
    bool first = true;
    for (const auto& [key, value] : object.get_ref<const json::Value::object_t&>()) {
        const bool changed = key == change.key;
        if (changed && !change.value) {
            continue;
        }
        if (!first) {
            hash.add(',');
        }
        first = false;
        if (!json::hashQuoted(key, options, hash)) {
            return false;
        }
        hash.add(':');
        if (!(changed ? json::hashQuoted(*change.value, options, hash)
                      : json::hashCompact(value, options, hash))) {
            return false;
        }
    }
    hash.add('}');
    return true;
}

std::string hexadecimal(std::uint64_t value) {
    char buffer[16];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return std::string(buffer, end);
}

}  // namespace

std::optional<AgentPermission> AgentPermission::parse(std::string_view tool, const json::Value& input,
                                                      const std::optional<std::string>& folder) {
    return permission::limited(describe(tool, input, folder));
}

std::optional<std::string> AgentPermission::fingerprint(std::string_view tool, const json::Value* input) {
    // FNV-1a over the tool name, a NUL byte and the compact input. The input is hashed as its text
    // would be written, so that a tool input of megabytes is never written out at all.
    constexpr json::WriteOptions options{.escapeSlash = true};
    json::FNV1a hash;
    hash.add(tool);
    hash.add('\0');
    if (tool == "AskUserQuestion") {
        // Only the questions identify the call: the answers arrive in the same input later.
        if (input == nullptr || !input->is_object()) {
            return std::nullopt;
        }
        // Both sides are lvalues, so that the questions are hashed where they lie: a conditional
        // with a temporary on one side copied the whole list first.
        static const json::Value noQuestions = json::Value::array();
        const json::Value* questions = json::member(*input, "questions");
        hash.add("{\"questions\":");
        if (!json::hashCompact(questions != nullptr ? *questions : noQuestions, options, hash)) {
            return std::nullopt;
        }
        hash.add('}');
    } else if (tool == "ExitPlanMode") {
        // A plan is one call whatever its text, which the agent may revise between hooks.
        if (input == nullptr) {
            return std::nullopt;
        }
        hash.add("{}");
    } else {
        if (input == nullptr || !(input->is_object() || input->is_array())) {
            return std::nullopt;
        }
        const std::optional<Change> change = whatTheCallDoes(tool, *input);
        if (!(change ? hashChanged(*input, *change, options, hash)
                     : json::hashCompact(*input, options, hash))) {
            return std::nullopt;
        }
    }
    return hexadecimal(hash.value());
}

namespace permission {

std::string abbreviated(std::string_view path) {
    std::string home = platform::homeFolder();
    // "/home/me/" names the same folder as "/home/me".
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    if (home.empty() || !path.starts_with(home)) {
        return std::string(path);
    }
    if (path.size() == home.size() || path[home.size()] == '/') {
        return "~" + std::string(path.substr(home.size()));
    }
    return std::string(path);
}

std::string relative(std::string_view path, const std::optional<std::string>& folder) {
    if (folder) {
        std::string_view base = *folder;
        bool slashed = !base.empty() && base.back() == '/';
        std::size_t length = base.size() + (slashed ? 0 : 1);
        // The folder itself, even written with a trailing "/", keeps its full path: an empty note says
        // nothing.
        if (path.size() > length && path.starts_with(base) && (slashed || path[base.size()] == '/')) {
            return std::string(path.substr(length));
        }
    }
    return abbreviated(path);
}

std::vector<AgentPermission::Line> text(std::string_view string, AgentPermission::Line::Kind kind) {
    std::vector<AgentPermission::Line> lines;
    Sink::unbounded(lines).addText(string, kind);
    return lines;
}

std::optional<std::string> sentence(std::string_view string) {
    std::vector<std::string_view> pieces = text::lines(string);
    if (pieces.empty()) {
        return std::nullopt;
    }
    std::string_view first = text::trimBlanks(pieces.front());
    if (first.empty()) {
        return std::nullopt;
    }
    return std::string(first);
}

std::optional<AgentPermission> limited(std::optional<AgentPermission> permission) {
    if (!permission) {
        return permission;
    }
    constexpr std::size_t lineLimit = rules::lineLimit;
    constexpr std::size_t characterLimit = rules::characterLimit;
    // Returns whether the text was cut; a text of at most the limit in bytes cannot be too long.
    auto cut = [](std::string& text) {
        if (text.size() <= characterLimit) {
            return false;
        }
        std::string_view kept = text::prefix(text, characterLimit);
        if (kept.size() == text.size()) {
            return false;
        }
        std::string shortened;
        shortened.reserve(kept.size() + text::ellipsis.size());
        shortened.append(kept).append(text::ellipsis);
        text = std::move(shortened);
        return true;
    };
    if (permission->action == AgentPermission::Action::run) {
        // A run of blank lines in a command counts as one line.
        std::size_t counted = 0;
        for (std::size_t index = 0; index < permission->lines.size(); ++index) {
            const bool blank = isBlankLine(permission->lines[index].text);
            counted += blank && index > 0 && isBlankLine(permission->lines[index - 1].text) ? 0 : 1;
            if (counted > lineLimit || index == rules::storedLineLimit) {
                permission->lines.resize(index);
                permission->complete = false;
                break;
            }
        }
    } else if (permission->lines.size() > lineLimit) {
        permission->lines.resize(lineLimit);
        permission->complete = false;
    }
    for (AgentPermission::Line& line : permission->lines) {
        if (cut(line.text)) {
            permission->complete = false;
        }
    }
    cut(permission->subject);
    return permission;
}

std::vector<AgentPermission::Line> arguments(const json::Value& input) {
    std::vector<AgentPermission::Line> lines;
    Sink sink = Sink::unbounded(lines);
    rules::addArguments(sink, input);
    return lines;
}

}  // namespace permission

}  // namespace tirvel
