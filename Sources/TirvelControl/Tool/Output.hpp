#pragma once

// The text and JSON the executable writes for an answer.
// Pure functions, so that every decision is reachable from a unit test.

#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tirvel::Output {

// The bytes `print` writes to standard output for an answer.
std::string rendered(const ControlResponse& response, ControlCommandLine::Format format,
                     ControlRequest::Command command);
// The aligned workspace table of `list`.
std::string workspaceTable(const std::vector<WorkspaceSummary>& workspaces);

}  // namespace tirvel::Output
