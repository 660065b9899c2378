/*
 * Adds, removes and finds the tool's hook handlers in the JSON text of an agent's settings, and
 * builds and reads back the shell command they carry. The text is parsed into a root object, event
 * lists are rebuilt as new values beside the original, and the result is serialized only if the
 * two roots differ. isToolHandler decides which handlers belong to the tool, so it has to keep
 * matching what command produces. state calls adding and compares texts, so a change in how
 * entries are placed also changes what counts as outdated. No state is kept between calls.
 */
#include "TirvelControl/Installation/AgentHooks.hpp"

#include "TirvelControl/Installation/OrderedJSON.hpp"
#include "TirvelControl/Services/Text.hpp"

namespace tirvel::AgentHooks {

namespace {

using Members = OrderedJSON::Members;
using Elements = OrderedJSON::Elements;

// Unicode white space as a whole; plain ASCII is decided without decoding.
bool isAllWhitespace(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            // The range from tab to carriage return covers bytes 9 to 13, so vertical tab and form
            // feed count as white space too.
            if (byte != ' ' && (byte < '\t' || byte > '\r')) {
                return false;
            }
            ++offset;
            continue;
        }
        // decode has to move offset past the character, since nothing else in this branch advances
        // the loop. The parameter named text does not hide the namespace, because a name before ::
        // is not looked up among variables.
        if (!text::isWhitespaceOrNewline(text::decode(text, offset))) {
            return false;
        }
    }
    return true;
}

// Whether the last character is a line feed; CR LF is one character, which is not.
bool endsWithLineFeed(std::string_view text) {
    return text.ends_with('\n') && !text.ends_with("\r\n");
}

// Recognizes a handler by its command alone: it must mention tirvelctl and end with the notify
// flag and this agent's raw value. The path in front is not compared, so an entry written for
// another tool path still matches and can be updated or removed.
bool isToolHandler(const OrderedJSON& handler, Agent agent) {
    const OrderedJSON* command = handler["command"];
    if (!command || !command->isString()) {
        return false;
    }
    const std::string_view text = *command->stringValue();
    constexpr std::string_view flag = " notify --agent ";
    const std::string_view raw = agent.rawValue();
    // The length test comes before the subtraction below, which would otherwise wrap around. With
    // a raw value of 5 characters and the flag's 16, a command needs at least 21; in one of 60 the
    // flag must start at 60 - 5 - 16 = 39.
    if (text.find("tirvelctl") == std::string_view::npos || text.size() < flag.size() + raw.size() ||
        !text.ends_with(raw)) {
        return false;
    }
    return text.substr(text.size() - raw.size() - flag.size(), flag.size()) == flag;
}

// Absent and blank texts count as an empty object, so callers can add to them without a special
// case. Valid JSON with another kind of root is a shape problem, and a parse error keeps its line
// number.
Result<OrderedJSON, Problem> root(const std::optional<std::string_view>& text) {
    if (!text || isAllWhitespace(*text)) {
        return OrderedJSON::object();
    }
    auto parsed = OrderedJSON::parse(*text);
    if (!parsed) {
        return failure(Problem::syntax(parsed.error().line));
    }
    if (!parsed->isObject()) {
        return failure(Problem::shape());
    }
    return std::move(parsed).value();
}

// A group's handler list; null for a group that is not an object with an array named "hooks".
const Elements* handlers(const OrderedJSON& group) {
    const OrderedJSON* list = group["hooks"];
    return list ? list->elements() : nullptr;
}

// Builds what one event list holds: the bare handler for an agent with flat hooks, otherwise a
// group whose "hooks" array contains that handler. The group gets no other member.
OrderedJSON entry(const std::string& command, Agent agent) {
    Members handler;
    handler.emplace_back("type", OrderedJSON::string("command"));
    handler.emplace_back("command", OrderedJSON::string(command));
    if (agent.flatHooks()) {
        return OrderedJSON::object(std::move(handler));
    }
    Elements list;
    list.push_back(OrderedJSON::object(std::move(handler)));
    Members group;
    group.emplace_back("hooks", OrderedJSON::array(std::move(list)));
    return OrderedJSON::object(std::move(group));
}

OrderedJSON listOf(OrderedJSON element) {
    Elements list;
    list.push_back(std::move(element));
    return OrderedJSON::array(std::move(list));
}

// Copies the list without the tool's handlers and fails only when the value is not an array. Other
// handlers and the other members of each group are kept.
Result<OrderedJSON, Problem> removingTirvel(const OrderedJSON& list, Agent agent) {
    const Elements* items = list.elements();
    if (!items) {
        return failure(Problem::shape());
    }
    Elements kept;
    kept.reserve(items->size());
    for (const OrderedJSON& item : *items) {
        if (agent.flatHooks()) {
            if (!isToolHandler(item, agent)) {
                kept.push_back(item);
            }
            continue;
        }
        // An element that is not a group is not ours and stays, as it does for Cursor; failing the
        // whole list here would leave the tool's handlers in its groups behind after a removal.
        const Elements* group = handlers(item);
        if (!group) {
            kept.push_back(item);
            continue;
        }
        Elements remaining;
        for (const OrderedJSON& handler : *group) {
            if (!isToolHandler(handler, agent)) {
                remaining.push_back(handler);
            }
        }
        // Equal sizes mean nothing of the tool was in the group, so it is copied untouched, even
        // when it was empty from the start. A group of two handlers with one of the tool's keeps
        // the other; a group left with none by the removal is dropped.
        if (remaining.size() == group->size()) {
            kept.push_back(item);
        } else if (!remaining.empty()) {
            OrderedJSON changed = item;
            changed.set("hooks", OrderedJSON::array(std::move(remaining)));
            kept.push_back(std::move(changed));
        }
    }
    return OrderedJSON::array(std::move(kept));
}

bool isListed(std::string_view key, std::span<const std::string_view> names) {
    for (std::string_view name : names) {
        if (text::canonicallyEqual(key, name)) {
            return true;
        }
    }
    return false;
}

// Malformed lists of other events are not ours to judge: they stay as they are.
Members strippingTirvel(const Members& members, Agent agent, std::span<const std::string_view> except) {
    Members result;
    result.reserve(members.size());
    for (const OrderedJSON::Member& member : members) {
        if (isListed(member.key, except)) {
            result.push_back(member);
            continue;
        }
        auto stripped = removingTirvel(member.value, agent);
        // The comparison separates a list that was empty before, which stays, from one that the
        // removal emptied, whose event is dropped with it.
        if (!stripped || *stripped == member.value) {
            result.push_back(member);
        } else if (!stripped->elements()->empty()) {
            result.emplace_back(member.key, std::move(stripped).value());
        }
    }
    return result;
}

// A flat list of handlers, as Cursor keeps them.
Result<OrderedJSON, Problem> placingFlat(const Elements& items, const std::string& command, Agent agent) {
    // Checked for the whole list before anything is built, so one element that is not an object
    // refuses the change.
    for (const OrderedJSON& item : items) {
        if (!item.isObject()) {
            return failure(Problem::shape());
        }
    }
    Elements result;
    result.reserve(items.size() + 1);
    bool found = false;
    for (const OrderedJSON& item : items) {
        if (!isToolHandler(item, agent)) {
            result.push_back(item);
        } else if (!found) {
            // The first handler of the tool is updated where it stands, keeping its other members,
            // and later ones are dropped as duplicates: other, tool, tool becomes other, tool.
            found = true;
            OrderedJSON updated = item;
            updated.set("command", OrderedJSON::string(command));
            result.push_back(std::move(updated));
        }
    }
    if (!found) {
        result.push_back(entry(command, agent));
    }
    return OrderedJSON::array(std::move(result));
}

// Leaves exactly one handler of the tool in an event's list. Unlike removingTirvel, it refuses a
// list with an element that is not a group, since here the event is one the tool has to write to.
Result<OrderedJSON, Problem> placing(const OrderedJSON& list, const std::string& command, Agent agent) {
    const Elements* groups = list.elements();
    if (!groups) {
        return failure(Problem::shape());
    }
    if (agent.flatHooks()) {
        return placingFlat(*groups, command, agent);
    }
    if (groups->empty()) {
        return listOf(entry(command, agent));
    }
    Elements result;
    result.reserve(groups->size() + 1);
    // Shared by all groups of the event, so a second handler of the tool is dropped even when it
    // stands in another group. Groups before the first match are never dropped, so that handler
    // keeps the group and index that codexKey is built from.
    bool found = false;
    for (const OrderedJSON& group : *groups) {
        const Elements* present = handlers(group);
        if (!present) {
            return failure(Problem::shape());
        }
        if (present->empty()) {
            result.push_back(group);
            continue;
        }
        Elements remaining;
        remaining.reserve(present->size());
        for (const OrderedJSON& handler : *present) {
            if (!isToolHandler(handler, agent)) {
                remaining.push_back(handler);
            } else if (!found) {
                found = true;
                OrderedJSON updated = handler;
                updated.set("command", OrderedJSON::string(command));
                remaining.push_back(std::move(updated));
            }
        }
        // Empty groups were already kept above, so this one held only duplicates of the tool's
        // handler and goes with them.
        if (remaining.empty()) {
            continue;
        }
        OrderedJSON updated = group;
        updated.set("hooks", OrderedJSON::array(std::move(remaining)));
        result.push_back(std::move(updated));
    }
    // A new group goes at the end, so the groups already there keep their places.
    if (!found) {
        result.push_back(entry(command, agent));
    }
    return OrderedJSON::array(std::move(result));
}

// `original` is the root read from `old`, kept by the caller so that the text is parsed only once.
std::string written(const OrderedJSON& newRoot, const OrderedJSON& original,
                    const std::optional<std::string_view>& old) {
    if (!old) {
        std::string text = newRoot.text("  ");
        text.push_back('\n');
        return text;
    }
    // Equal roots return the old text itself, because serializing again could change its spacing
    // even though the content is the same.
    if (newRoot == original) {
        return std::string(*old);
    }
    std::string text = newRoot.text(OrderedJSON::indentation(*old));
    // A blank old text is treated like a new file and gets a final line feed, even if it had none.
    if (endsWithLineFeed(*old) || isAllWhitespace(*old)) {
        text.push_back('\n');
    }
    return text;
}

}  // namespace

// Inside single quotes the shell takes each character literally except the quote itself, which is
// written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'. The ending must stay the one isToolHandler looks for, or entries would no longer be
// found.
std::string command(Agent agent, std::string_view toolPath) {
    std::string result;
    result.reserve(toolPath.size() + 32);
    result.push_back('\'');
    for (char byte : toolPath) {
        if (byte == '\'') {
            result.append("'\\''");
        } else {
            result.push_back(byte);
        }
    }
    result.append("' notify --agent ");
    result.append(agent.rawValue());
    return result;
}

// Works on a copy of the root and returns a failure before any text is produced, so a caller gets
// either the complete new text or none.
Result<std::string, Problem> adding(const std::optional<std::string_view>& text, Agent agent,
                                    std::string_view toolPath) {
    auto parsed = root(text);
    if (!parsed) {
        return failure(parsed.error());
    }
    const OrderedJSON& original = *parsed;
    OrderedJSON updated = original;

    if (agent.flatHooks()) {
        if (const OrderedJSON* version = updated["version"]) {
            // The number is compared as written, so 1.0 is refused as well as 2. A missing version
            // is added below.
            if (!version->isNumber() || *version->numberText() != "1") {
                return failure(Problem::shape());
            }
        }
        updated.set("version", OrderedJSON::number("1"));
    }

    const std::string hookCommand = command(agent, toolPath);
    // Looked up only after the version is set, because the pointer leads into updated, which set
    // modifies.
    const OrderedJSON* hooks = updated["hooks"];
    if (hooks && !hooks->isObject()) {
        return failure(Problem::shape());
    }
    // The agent's own events are left out of the stripping so that placing can update their
    // handlers in place. Under other events the tool's handlers are removed.
    OrderedJSON events =
        OrderedJSON::object(hooks ? strippingTirvel(*hooks->members(), agent, agent.events()) : Members{});
    for (std::string_view event : agent.events()) {
        if (const OrderedJSON* list = events[event]) {
            auto placed = placing(*list, hookCommand, agent);
            if (!placed) {
                return failure(placed.error());
            }
            events.set(event, std::move(placed).value());
        } else {
            events.set(event, listOf(entry(hookCommand, agent)));
        }
    }
    updated.set("hooks", std::move(events));
    return written(updated, original, text);
}

// A text without "hooks" comes back as it was. Otherwise the "hooks" member stays even when it
// ends up empty, so removing from a text that snippet made leaves an empty "hooks" object, not an
// absent text.
Result<std::optional<std::string>, Problem> removing(const std::optional<std::string_view>& text,
                                                     Agent agent) {
    if (!text) {
        return std::optional<std::string>();
    }
    auto parsed = root(text);
    if (!parsed) {
        return failure(parsed.error());
    }
    const OrderedJSON& original = *parsed;
    const OrderedJSON* hooks = original["hooks"];
    if (!hooks) {
        return std::optional<std::string>(std::string(*text));
    }
    if (!hooks->isObject()) {
        return failure(Problem::shape());
    }
    OrderedJSON updated = original;
    // The empty list of exceptions makes the stripping cover each event, including ones the
    // agent's event list does not name.
    updated.set("hooks", OrderedJSON::object(strippingTirvel(*hooks->members(), agent, {})));
    return std::optional<std::string>(written(updated, original, text));
}

Result<State, Problem> state(const std::optional<std::string_view>& text, Agent agent,
                             std::string_view toolPath) {
    // Run first, so settings that adding refuses are reported as that problem and not as a state.
    auto target = adding(text, agent, toolPath);
    if (!target) {
        return failure(target.error());
    }
    auto parsed = root(text);
    if (!parsed) {
        return failure(parsed.error());
    }
    const OrderedJSON* hooks = (*parsed)["hooks"];
    if (!hooks || !hooks->isObject()) {
        return State::absent;
    }
    // A handler of the tool under any event counts. One under an event that adding strips
    // therefore gives outdated, not absent.
    bool found = false;
    for (const OrderedJSON::Member& member : *hooks->members()) {
        const Elements* items = member.value.elements();
        if (!items) {
            continue;
        }
        for (const OrderedJSON& item : *items) {
            if (agent.flatHooks()) {
                found = found || isToolHandler(item, agent);
            } else if (const Elements* list = handlers(item)) {
                for (const OrderedJSON& handler : *list) {
                    found = found || isToolHandler(handler, agent);
                }
            }
        }
    }
    if (!found) {
        return State::absent;
    }
    return text && text::canonicallyEqual(*target, *text) ? State::added : State::outdated;
}

std::string snippet(Agent agent, std::string_view toolPath) {
    // The value is taken without a check because adding fails only on content that is already
    // there, and an absent text starts from an empty object.
    return std::move(adding(std::nullopt, agent, toolPath)).value();
}

// Reads the first word piece by piece, joining quoted and unquoted parts as a shell does:
// '/opt/it'\''s/tirvelctl' gives /opt/it, then a quote, then s/tirvelctl. An unclosed quote gives
// an empty result.
std::string Handler::program() const {
    std::string word;
    std::size_t at = 0;
    const std::string_view text = command;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') {
        const char byte = text[at];
        if (byte == '\'') {
            const std::size_t end = text.find('\'', at + 1);
            if (end == std::string_view::npos) {
                return {};
            }
            word.append(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else if (byte == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '$' || text[at] == '`') {
                    return {};
                }
                // In double quotes a backslash is dropped only before a double quote, a backslash,
                // a dollar sign or a backtick; elsewhere it stays in the word. Stepping past it
                // here also keeps an escaped quote from ending the loop.
                if (text[at] == '\\' && at + 1 < text.size() &&
                    std::string_view("\"\\$`").find(text[at + 1]) != std::string_view::npos) {
                    ++at;
                }
                word.push_back(text[at]);
            }
            if (at == text.size()) {
                return {};
            }
            // Steps over the closing quote, after which the word may go on.
            ++at;
        } else if (byte == '\\' && at + 1 < text.size()) {
            // The escaped character is taken as it is, so an escaped space does not end the word.
            // A backslash at the very end has nothing to escape and is kept by the last branch.
            word.push_back(text[at + 1]);
            at += 2;
        } else if (std::string_view("$`;&|<>()*?[~").find(byte) != std::string_view::npos) {
            // Expanded or interpreted by the shell: the word is not the program's path as written.
            return {};
        } else {
            word.push_back(byte);
            ++at;
        }
    }
    return word;
}

std::string Handler::codexKey() const {
    std::string key;
    for (std::size_t at = 0; at < event.size(); ++at) {
        const char byte = event[at];
        if (byte >= 'A' && byte <= 'Z') {
            // No underscore goes before a leading capital. Each later capital gets its own, so ABc
            // becomes a_bc.
            if (at > 0) {
                key.push_back('_');
            }
            key.push_back(static_cast<char>(byte - 'A' + 'a'));
        } else {
            key.push_back(byte);
        }
    }
    key.append(":" + std::to_string(group) + ":" + std::to_string(index));
    return key;
}

// Walks the lists in file order and turns a parse or shape problem into an empty result. Lists and
// groups of another shape are skipped.
std::vector<Handler> handlers(const std::optional<std::string_view>& text, Agent agent) {
    std::vector<Handler> found;
    auto parsed = root(text);
    if (!parsed) {
        return found;
    }
    const OrderedJSON* hooks = (*parsed)["hooks"];
    if (!hooks || !hooks->isObject()) {
        return found;
    }
    for (const OrderedJSON::Member& member : *hooks->members()) {
        const Elements* items = member.value.elements();
        if (!items) {
            continue;
        }
        for (std::size_t group = 0; group < items->size(); ++group) {
            const OrderedJSON& item = (*items)[group];
            if (agent == Agent::cursor) {
                if (isToolHandler(item, agent)) {
                    // Reading the command without a check relies on isToolHandler having found it
                    // to be a string; the same holds for the grouped case below.
                    found.push_back({member.key, group, 0, std::string(*item["command"]->stringValue())});
                }
                continue;
            }
            const Elements* list = handlers(item);
            if (!list) {
                continue;
            }
            // The index also counts handlers that are not the tool's, so it is the handler's real
            // place in the group: second after a foreign one gives 1.
            for (std::size_t index = 0; index < list->size(); ++index) {
                const OrderedJSON& handler = (*list)[index];
                if (isToolHandler(handler, agent)) {
                    found.push_back(
                        {member.key, group, index, std::string(*handler["command"]->stringValue())});
                }
            }
        }
    }
    return found;
}

}  // namespace tirvel::AgentHooks
