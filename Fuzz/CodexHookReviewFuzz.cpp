// Any config.toml text: the reading ends with records or a problem, never with a crash, a stack run
// dry or undefined behaviour inside the TOML parser, and a problem's place lies inside the text.

#include "Check.hpp"
#include "TirvelControl/Installation/CodexHookReview.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto found = tirvel::CodexHookReview::records(text);
    if (!found) {
        using Kind = tirvel::CodexHookReview::Problem::Kind;
        const auto& problem = found.error();
        FUZZ_CHECK(problem.kind == Kind::syntax || problem.kind == Kind::tooDeep);
        const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
        FUZZ_CHECK(problem.line >= 1 && problem.line <= lines);
        FUZZ_CHECK(problem.column >= 1);
        FUZZ_CHECK((problem.kind == Kind::syntax) != problem.reason.empty());
    }
    return 0;
}
