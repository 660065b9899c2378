#pragma once

// A unified diff of two texts, line by line, for showing a user what a change to a settings file
// would do before it is made.

#include <string>
#include <string_view>

namespace tirvel::hooks {

// The diff of `before` and `after` with `context` lines around each change, headed by
// "--- oldName" and "+++ newName"; empty when the texts are equal. A last line without a line break
// is marked as GNU diff and patch expect.
std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view oldName,
                        std::string_view newName, std::size_t context = 3);

}  // namespace tirvel::hooks
