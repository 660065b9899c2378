#pragma once

// The command-line grammar of tirvelctl and the notify command's request assembly.

#include "TirvelControl/AgentInput/HookReply.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Services/Files.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tirvel {

namespace ControlCommandLine {

enum class Format { text, json };

struct Parsed {
    enum class Case { run, usage, nothing, help, version };
    Case kind = Case::nothing;
    std::optional<ControlRequest> request;  // run
    Format format = Format::text;           // run
    // run: a subscription that waits for the application whenever it is away, and goes on.
    bool follow = false;
    // run: for a permission request, what the agent's reply needs of the hook input.
    std::optional<HookReply::Context> reply;
    std::string message;    // usage
    std::string_view text;  // help: what to print, the usage text or one command's help

    static Parsed run(ControlRequest request, Format format, bool follow = false);
    static Parsed usage(std::string message);
    static Parsed nothing();
    // The usage text.
    static Parsed help();
    // One command's help.
    static Parsed help(std::string_view text);
    static Parsed version();

    friend bool operator==(const Parsed&, const Parsed&) = default;
};

// The 16-line usage text, without a final line feed.
extern const std::string_view usage;

// The help that "<word> --help" prints, without a final line feed; absent for a word that is no command.
std::optional<std::string_view> commandHelp(std::string_view word);

// The hook input, read when first asked for and then handed over: it is asked for once, and what
// reads it lets it go once it is parsed, so that the rest of the run reuses its memory.
using StandardInput = std::function<std::optional<files::Bytes>()>;
using ParentProcess = std::function<std::optional<std::int32_t>()>;
using AutoReviewed = std::function<bool(const std::string& transcriptPath)>;
using Environment = std::map<std::string, std::string>;

// The environment variables that parse, notify and the socket candidates read. An entry point need
// copy no others into `Inputs::environment`: agents hand hooks the user's whole environment, and
// copying all of it would cost every run for nothing.
inline constexpr std::string_view environmentVariables[] = {"TIRVEL_SOCKET", "CMUX_WORKSPACE_ID",
                                                            "CMUX_SURFACE_ID", "TIRVEL_FOLDER_MAP"};

// The values that parse passes through to notify; the callbacks are used only during the call.
struct Inputs {
    StandardInput standardInput;
    std::string currentDirectory;
    ParentProcess parentProcess;
    AutoReviewed autoReviewed;
    Environment environment;
};

Parsed parse(const std::vector<std::string>& arguments, const Inputs& inputs);

// Seconds to wait for the application's answer to a command; 0 waits for ever (a subscription).
double readTimeout(ControlRequest::Command command);
// The user decides a permission request in the application, which can take minutes.
inline constexpr double permissionTimeout = 590;
inline constexpr double writeTimeout = 5;

Parsed notify(const std::map<std::string, std::string>& flags, const std::vector<std::string>& positional,
              const Inputs& inputs);

}  // namespace ControlCommandLine

}  // namespace tirvel
