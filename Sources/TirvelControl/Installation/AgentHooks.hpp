#pragma once

// The tool's hook entries in coding agents' settings files.
//
// AgentHooks is pure text-to-text logic: it takes a settings file's text (absent when there is no
// file) and returns the new text, touching only the tool's own entries. A text whose content does
// not change comes back byte for byte. AgentHookFile is the file side: it reads, backs up and
// atomically replaces the settings file of one agent in one home folder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TirvelControl/Services/Agent.hpp"
#include "TirvelControl/Services/Result.hpp"

namespace tirvel {

namespace AgentHooks {

// The agents whose settings files hold hook entries: the shared agent type.
using Agent = tirvel::Agent;
inline constexpr const std::array<Agent, 3>& allCases = allAgents;

enum class State : std::uint8_t {
    absent,    // no entry of the tool for this agent
    added,     // the tool's entries exactly as `adding` leaves them
    outdated,  // some entry of the tool, but `adding` would change the file
};

struct Problem {
    enum class Kind : std::uint8_t {
        syntax,  // not JSON (or not UTF-8, as line 1); `line` is that of the fault
        shape,   // JSON, but not laid out as this agent's settings
        // A symbolic link on the way to the settings file belongs to a user other than the caller
        // and root, so it is not followed; `link` is its path, with the links before it resolved.
        foreignLink,
    };

    Kind kind = Kind::shape;
    std::int64_t line = 0;  // syntax only
    std::string link;       // foreignLink only

    static Problem syntax(std::int64_t faultLine) { return Problem{Kind::syntax, faultLine, {}}; }
    static Problem shape() { return Problem{Kind::shape, 0, {}}; }
    static Problem foreignLink(std::string path) { return Problem{Kind::foreignLink, 0, std::move(path)}; }

    friend bool operator==(const Problem&, const Problem&) = default;
};

// The hook command: the tool path as one single-quoted shell word, then " notify --agent " and the
// agent's raw value.
std::string command(Agent agent, std::string_view toolPath);

// The text with the tool's entries in place for every one of the agent's events, and nowhere else.
Result<std::string, Problem> adding(const std::optional<std::string_view>& text, Agent agent,
                                    std::string_view toolPath);
// The text without the tool's entries for the agent; absent when there was no text.
Result<std::optional<std::string>, Problem> removing(const std::optional<std::string_view>& text,
                                                     Agent agent);
Result<State, Problem> state(const std::optional<std::string_view>& text, Agent agent,
                             std::string_view toolPath);
// A whole fresh settings file holding only the tool's entries.
std::string snippet(Agent agent, std::string_view toolPath);

// One of the tool's handlers where it stands in a settings file.
struct Handler {
    std::string event;      // the event's name as the file spells it
    std::size_t group = 0;  // the matcher group's place in the event's list (Cursor: the handler's)
    std::size_t index = 0;  // the handler's place in the group (Cursor: 0)
    std::string command;
    // The program the command runs: its first shell word without the quoting `command` adds; empty
    // for a command whose first word this does not read (a variable, a substitution).
    std::string program() const;
    // Codex's name for the handler: the event in snake case, the group and the place, joined by
    // colons ("post_tool_use:0:1"). Codex keys its record of the user's review of a hook by the
    // hooks file's real path, a colon and this name.
    std::string codexKey() const;
};

// The tool's handlers for the agent, in the file's order; empty for a text that is not settings.
std::vector<Handler> handlers(const std::optional<std::string_view>& text, Agent agent);

}  // namespace AgentHooks

// A file-system failure of AgentHookFile: what was being done, to which path, and errno.
struct FileError {
    enum class Operation : std::uint8_t {
        read,         // reading the settings file (or resolving its location)
        writeBackup,  // writing the backup next to the settings file
        write,        // writing the settings file
        // Another program changed the settings file between the read and the replacement at every
        // attempt; it was left as that program wrote it. `code` is EAGAIN.
        changedMeanwhile,
    };

    Operation operation = Operation::read;
    std::string path;
    int code = 0;  // errno

    // The system's text for `code` (strerror).
    std::string systemText() const;

    friend bool operator==(const FileError&, const FileError&) = default;
};

// The settings file of one agent in one home folder.
class AgentHookFile {
public:
    // Either a Problem with the content or a file-system failure. (Both parts are always
    // constructed: a std::variant here trips GCC 12's uninitialised-use warning at every move.)
    class Error {
    public:
        Error(AgentHooks::Problem problem) : problem_(problem), isProblem_(true) {}
        Error(FileError file) : file_(std::move(file)) {}

        const AgentHooks::Problem* problem() const { return isProblem_ ? &problem_ : nullptr; }
        const FileError* fileError() const { return isProblem_ ? nullptr : &file_; }

        friend bool operator==(const Error&, const Error&) = default;

    private:
        AgentHooks::Problem problem_;
        FileError file_;
        bool isProblem_ = false;
    };

    // What a change did to the file.
    enum class Outcome : std::uint8_t {
        unchanged,  // nothing written, no backup
        created,    // a new file, no backup (there was nothing to keep)
        replaced,   // the old content is in the backup, the new content in the file
    };

    struct Change {
        Outcome outcome = Outcome::unchanged;
        std::string location;               // the settings file with symbolic links resolved
        std::optional<std::string> backup;  // the backup written, next to `location`

        friend bool operator==(const Change&, const Change&) = default;
    };

    // A change worked out without writing anything: the resolved location and both texts.
    struct Edit {
        std::string location;               // the settings file with symbolic links resolved
        std::optional<std::string> before;  // absent when there is no file
        std::optional<std::string> after;   // absent when nothing would be written
        // Whether applying the edit writes the file.
        bool changes() const;
    };

    AgentHooks::Agent agent;
    std::string home;
    // The agent's folder where a variable of the agent moves it (CODEX_HOME, CLAUDE_CONFIG_DIR), as
    // the variable gives it; absent for home/folder.
    std::optional<std::string> relocated;

    AgentHookFile(AgentHooks::Agent fileAgent, std::string homeFolder,
                  std::optional<std::string> relocatedFolder = std::nullopt)
        : agent(fileAgent), home(std::move(homeFolder)), relocated(std::move(relocatedFolder)) {}

    // The folder that holds the settings file: `relocated`, else home/folder.
    std::string folder() const;
    // The folder as a user reads it: home/folder as "~/" and folder; a relocated folder as given,
    // with a leading `home` shown as "~".
    std::string displayFolder() const;
    // folder()/file.
    std::string url() const;
    // displayFolder()/file: "~/" followed by folder, "/" and file, whatever `home` is, unless relocated.
    std::string displayPath() const;
    // Whether folder() is a directory (a symbolic link to one counts).
    bool isSetUp() const;
    // The backup of a settings file at `location`: next to it, ".tirvel-backup" appended.
    static std::string backupPath(std::string_view location);

    Result<AgentHooks::State, Error> state(std::string_view toolPath) const;
    Result<Change, Error> add(std::string_view toolPath) const;
    Result<Change, Error> remove() const;

    // The changes `add` and `remove` would make, with nothing written.
    Result<Edit, Error> adding(std::string_view toolPath) const;
    Result<Edit, Error> removing() const;

    friend bool operator==(const AgentHookFile& a, const AgentHookFile& b) {
        return a.agent == b.agent && a.home == b.home && a.relocated == b.relocated;
    }

    // The new text from the old one (absent when there is no file); absent writes nothing.
    using Step = std::function<Result<std::optional<std::string>, AgentHooks::Problem>(
        const std::optional<std::string>& old)>;
    // The read-modify-write behind add and remove, for any step: a caller can also act between the
    // read and the write, as another program may. Just before the replacement the file must still
    // hold what was read; when another program changed it, the change starts over from the new
    // content, a few times at most, and then fails with changedMeanwhile. `beforeReplacing` runs at
    // that last moment, once everything but the renames is done, so that a test can be the other
    // program.
    Result<Change, Error> change(const Step& step, const std::function<void()>& beforeReplacing = {}) const;

private:
    Result<Edit, Error> planned(const Step& step) const;
};

}  // namespace tirvel
