#pragma once

// The command line of tirvel-hooks: installs, updates, reports and removes the tool's hook entries
// in agents' settings files without the desktop application.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TirvelControl/Installation/AgentHooks.hpp"
#include "TirvelControl/Services/Result.hpp"

namespace tirvel::hooks {

enum class Command { status, add, remove, snippet, doctor, version, help };

struct Invocation {
    Command command = Command::help;
    std::optional<Command> topic;           // help: the command whose usage is asked for; none for the whole
    std::vector<AgentHooks::Agent> agents;  // in the order given, each once; doctor: empty for all
    // Those of `agents` given by their own names. One that only `all` brought in is skipped when it
    // is not installed; one asked for by name must be there.
    std::vector<AgentHooks::Agent> named;
    std::optional<std::string> home;
    std::optional<std::string> tool;
    bool dryRun = false;
};

// The usage of the whole program.
extern const std::string_view usage;
// The usage of one command: its options, their values and an example.
std::string commandUsage(Command command);

struct UsageError {
    std::string message;
    std::optional<Command> command;  // whose usage follows the message; none: the whole program's
    friend bool operator==(const UsageError&, const UsageError&) = default;
};

// The invocation, or what is wrong with the command line.
Result<Invocation, UsageError> parse(const std::vector<std::string>& arguments);

// Runs one invocation; what it prints goes to `out` and `err`. The result is the exit status.
// `program` is the program's name as it was started (argv[0]), which finds the tirvelctl beside it
// by the path the user reaches it by.
int run(const Invocation& invocation, std::string& out, std::string& err, std::string_view program = {});

// The whole program: 0 on success, 1 when an agent failed (doctor: when a check failed), 2 for a
// usage error.
int main(const std::vector<std::string>& arguments, std::string& out, std::string& err,
         std::string_view program = {});

}  // namespace tirvel::hooks
