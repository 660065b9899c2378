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

enum class Command { status, add, remove, snippet, version, help };

struct Invocation {
    Command command = Command::help;
    std::vector<AgentHooks::Agent> agents;  // in the order given, each once
    std::optional<std::string> home;
    std::optional<std::string> tool;
    bool dryRun = false;
};

extern const std::string_view usage;

// The invocation, or the message of a usage error.
Result<Invocation, std::string> parse(const std::vector<std::string>& arguments);

// Runs one invocation; what it prints goes to `out` and `err`. The result is the exit status.
int run(const Invocation& invocation, std::string& out, std::string& err);

// The whole program: 0 on success, 1 when an agent failed, 2 for a usage error.
int main(const std::vector<std::string>& arguments, std::string& out, std::string& err);

}  // namespace tirvel::hooks
