// Any argument list (the input cut at NUL bytes, which no argument can hold): parse gives exactly what
// the grammar says (help after a command, "--", "--name=value" and --follow included), reads no standard
// input for a command other than notify, and every request it gives is written as one line that reads back as
// the same request.

#include "Check.hpp"
#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tirvel::ControlRequest;
using namespace tirvel::ControlCommandLine;

// The grammar written out again, independently, for every command but notify.
Parsed expected(const std::vector<std::string>& arguments, const Inputs& inputs) {
    // Taken first because front() on an empty vector is undefined. The empty message is also the
    // one usage text that the check at the end of the entry point lets through.
    if (arguments.empty()) {
        return Parsed::usage("");
    }
    const std::string& word = arguments.front();
    std::map<std::string, std::string> options;
    std::set<std::string> flags;
    std::vector<std::string> positional;
    // These four take a value after every command word, not just notify. In "list --agent x" the x
    // is therefore swallowed as a value, and the complaint is about --agent, not about a
    // workspace.
    const auto isValueOption = [](const std::string& name) {
        return name == "--agent" || name == "--kind" || name == "--cwd" || name == "--message";
    };
    bool ended = false;
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        const std::size_t equals = argument.find('=');
        // Tested before the other cases, so after the first "--" everything is positional, even
        // "--json" or a second "--".
        if (ended) {
            positional.push_back(argument);
        } else if (argument == "--") {
            ended = true;
        } else if (argument.starts_with("--") && equals != std::string::npos && equals >= 3) {
            // Requiring equals >= 3 leaves at least one character after the dashes: "--a=b" splits
            // into "--a" and "b", while "--=x" has its sign at 2 and falls through to be kept
            // whole as a flag.
            const std::string name = argument.substr(0, equals);
            if (isValueOption(name)) {
                // The first "=" splits, so "--message=a=b" gives "a=b" and "--cwd=" gives an empty
                // value. A repeated option keeps its last value.
                options[name] = argument.substr(equals + 1);
            } else if (name == "--json" || name == "--help" || name == "--follow") {
                // Returned during the scan, so it wins over a --help seen earlier: "list --help
                // --json=1" is a usage error.
                return Parsed::usage(name + " takes no value.");
            } else {
                // The value is dropped, so "--foo=1" is later reported as "--foo".
                flags.insert(name);
            }
        } else if (isValueOption(argument)) {
            if (at + 1 == arguments.size()) {
                return Parsed::usage(argument + " needs a value.");
            }
            // The next argument is taken whatever it looks like: "--agent --json" sets the agent
            // to "--json", and a "--" taken this way does not end the options.
            options[argument] = arguments[++at];
        } else if (argument.starts_with("--")) {
            flags.insert(argument);
        } else {
            positional.push_back(argument);
        }
    }
    // erase returns how many it removed, so each known flag is read and taken out in one step.
    // What stays in the set is unknown to the command.
    const Format format = flags.erase("--json") > 0 ? Format::json : Format::text;
    const bool help = flags.erase("--help") > 0;
    const std::set<std::string> words = {"list",      "current", "switch",   "launch", "stop",
                                         "subscribe", "notify",  "help",     "-h",     "--help",
                                         "version",   "-v",      "--version"};
    // Help beats unknown options: "list --bogus --help" gives the help of list. With an unknown
    // word the flag has still been removed, so "foo --help" ends as an unknown command.
    if (help && words.contains(word)) {
        FUZZ_CHECK(commandHelp(word).has_value());
        return Parsed::help(*commandHelp(word));
    }
    // The short circuit matters: for other words --follow stays in the set and is rejected below
    // as an unknown option.
    const bool follow = word == "subscribe" && flags.erase("--follow") > 0;
    if (word == "notify") {
        if (!flags.empty()) {
            // The set is sorted, so the option named is the first in byte order, not the first
            // typed: "--b --a" names "--a".
            return Parsed::usage("Unknown option for notify: " + *flags.begin());
        }
        // Past this point notify is not written out again. The comparison covers how its arguments
        // are split, not what it makes of them.
        return notify(options, positional, inputs);
    }
    if (!options.empty()) {
        // Runs before the word itself is looked up, so "foo --kind x" complains about --kind
        // rather than about foo. Value options are also named ahead of flags.
        return Parsed::usage("Unknown option for " + word + ": " + options.begin()->first);
    }
    if (!flags.empty()) {
        return Parsed::usage("Unknown option for " + word + ": " + *flags.begin());
    }
    if (word == "help" || word == "-h" || word == "--help") {
        return Parsed::help();
    }
    if (word == "version" || word == "-v" || word == "--version") {
        return Parsed::version();
    }
    const std::map<std::string, ControlRequest::Command> bare = {
        {"list", ControlRequest::Command::list},
        {"current", ControlRequest::Command::current},
        {"subscribe", ControlRequest::Command::subscribe}};
    if (auto found = bare.find(word); found != bare.end()) {
        // An empty argument counts too, since the list is tested and not its text.
        if (!positional.empty()) {
            return Parsed::usage(word + " takes no workspace.");
        }
        ControlRequest request;
        request.command = found->second;
        return Parsed::run(request, format, follow);
    }
    const std::map<std::string, ControlRequest::Command> named = {
        {"switch", ControlRequest::Command::switch_},
        {"launch", ControlRequest::Command::launch},
        {"stop", ControlRequest::Command::stop}};
    if (auto found = named.find(word); found != named.end()) {
        std::string workspace;
        // Words are joined by one space, so "switch my app" and a single argument "my app" name
        // the same workspace. Empty words keep their separator: "" and "a" give " a".
        for (std::size_t at = 0; at < positional.size(); ++at) {
            workspace += (at > 0 ? " " : "") + positional[at];
        }
        // Only empty words name no workspace, although joining them gives spaces.
        if (std::all_of(positional.begin(), positional.end(),
                        [](const std::string& word) { return word.empty(); })) {
            // all_of is true for an empty list, so this also covers a command given no words at
            // all.
            return Parsed::usage(word + " needs a workspace.");
        }
        ControlRequest request;
        request.command = found->second;
        request.workspace = workspace;
        return Parsed::run(request, format);
    }
    return Parsed::usage("Unknown command: " + word);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && arguments.size() < 64) {
        // Without a further NUL, find gives npos, and min turns that into the rest of the input.
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        arguments.emplace_back(rest.substr(0, end));
        // Skips the NUL as well, but not past the end, which remove_prefix does not allow.
        // "a\0\0b" gives "a", "" and "b"; a single trailing NUL adds no empty argument.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }

    // Shared by the three callbacks below, so reading input, asking for the process or testing a
    // path all count as a read.
    int reads = 0;
    const std::optional<std::string> hookInput =
        R"({"hook_event_name":"Stop","cwd":"/Users/me/src/app","session_id":"s-1","last_assistant_message":"Done."})";
    // The answers are fixed because for notify the callbacks serve both parse and expected(),
    // which must see the same world to agree.
    const Inputs inputs{
        [&]() -> std::optional<tirvel::files::Bytes> {
            ++reads;
            return hookInput ? std::optional(tirvel::files::Bytes(*hookInput)) : std::nullopt;
        },
        "/Users/me/src",
        [&]() -> std::optional<std::int32_t> {
            ++reads;
            return 4242;
        },
        [&](const std::string&) {
            ++reads;
            return false;
        },
        {{"CMUX_WORKSPACE_ID", "0C1D2E3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5"},
         {"CMUX_SURFACE_ID", "1c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5"}},
    };
    const Parsed parsed = parse(arguments, inputs);
    const bool notifying = !arguments.empty() && arguments.front() == "notify";
    if (!notifying) {
        // Checked before expected() runs, so the count belongs to parse alone.
        FUZZ_CHECK(reads == 0);
    }
    FUZZ_CHECK(parsed == expected(arguments, inputs));
    if (parsed.kind == Parsed::Case::usage) {
        FUZZ_CHECK(!parsed.message.empty() || arguments.empty());
    }
    if (parsed.kind == Parsed::Case::run) {
        FUZZ_CHECK(parsed.request.has_value());
        FUZZ_CHECK((parsed.request->command == ControlRequest::Command::notify) == notifying);
        const std::string line = tirvel::ControlCoding::line(*parsed.request);
        // A line feed inside an argument, such as a workspace "a\nb", must be escaped, or the
        // reader at the other end would see two lines.
        FUZZ_CHECK(std::count(line.begin(), line.end(), '\n') == 1 && line.back() == '\n');
        // Arguments are not always UTF-8; a request that cannot be written is sent as "{}".
        if (line != "{}\n") {
            auto reread = tirvel::ControlCoding::decode<ControlRequest>(
                std::string_view(line).substr(0, line.size() - 1));
            FUZZ_CHECK(reread.ok() && reread.value() == *parsed.request);
        }
    }
    return 0;
}
