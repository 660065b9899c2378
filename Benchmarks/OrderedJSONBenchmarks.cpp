// The order-preserving JSON value against nlohmann's ordered_json on settings-like documents, and the
// hook installer on a large settings file.

#include "TirvelControl/Installation/AgentHooks.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace {

using namespace tirvel;
using nlohmann::ordered_json;

// The index picks the variant: 0 gives matcher "Bash" with timeout 30, 1 gives "Edit|Write" with
// timeout 31. The command holds quotes and an accent, so it needs escapes and non-ASCII handling.
ordered_json hookEntry(int index) {
    return ordered_json{
        {"matcher", index % 3 == 0 ? "Bash" : "Edit|Write"},
        {"hooks",
         ordered_json::array({ordered_json{
             {"type", "command"},
             {"command", "/usr/local/bin/audit --tag \"step " + std::to_string(index) + "\" --note 'café'"},
             {"timeout", 30 + index % 5}}})}};
}

ordered_json project(int index) {
    ordered_json history = ordered_json::array();
    for (int entry = 0; entry < 4; ++entry) {
        // The strings mix quotes, a line break, a tab, backslashes, a control character and
        // non-ASCII text, so reading and writing cannot just copy plain ASCII. The numbers mix
        // integers and fractions: index 2, entry 3 has 1217 tokens.
        history.push_back(ordered_json{
            {"display", "Fix the \"parser\" in Text.cpp\n\tthen run the tests … ✓ " + std::to_string(entry)},
            {"pastedContents", ordered_json::object()},
            {"cost", 0.0125 * (entry + 1)},
            {"tokens", 1200 + index * 7 + entry},
            {"escape", "\u001b[1mbold\u001b[0m \\ path\\to\\file"},
        });
    }
    // The negative factor gives signed fractions: index 2 has a lastDuration of -0.003, and index
    // 0 a negative zero.
    return ordered_json{{"allowedTools", ordered_json::array({"Bash(ninja:*)", "Edit", "日本語のツール"})},
                        {"history", history},
                        {"mcpServers", ordered_json::object()},
                        {"exampleFiles", ordered_json::array({"Sources/main.cpp", "README.md"})},
                        {"lastSessionId", "3f9c2a61-8d4e-4b7a-9e15-c2a0d7f4b8" + std::to_string(index % 100)},
                        {"hasTrustDialogAccepted", index % 2 == 0},
                        {"lastDuration", -1.5e-3 * index},
                        {"emoji", "😀👍🏽"}};
}

// A Claude settings file of at least `size` bytes, written with two-space indentation: the usual
// sections, some hook entries of other tools, and as many projects as it takes.
std::string settings(std::size_t size) {
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count, so each size is built once and kept. The map has no lock; calls must come
    // from one thread at a time.
    static std::map<std::size_t, std::string> made;
    auto found = made.find(size);
    if (found != made.end()) {
        return found->second;
    }
    ordered_json document{
        {"$schema", "https://json.schemastore.org/claude-code-settings.json"},
        {"permissions", {{"allow", {"Bash(git status)", "Read(~/src/**)"}}, {"deny", {"Bash(rm -rf /)"}}}},
        {"env", {{"CLAUDE_CODE_ENABLE_TELEMETRY", "0"}, {"PATH_EXTRA", "/opt/homebrew/bin"}}}};
    ordered_json hooks = ordered_json::object();
    for (const char* event : {"PreToolUse", "PostToolUse", "Notification"}) {
        for (int index = 0; index < 3; ++index) {
            // The first access to an event creates a null member, which push_back turns into an
            // array.
            hooks[event].push_back(hookEntry(index));
        }
    }
    document["hooks"] = hooks;
    // This reference points into document, whose members lie in a vector. Adding another top-level
    // member after this line could move them and leave it dangling.
    ordered_json& projects = document["projects"] = ordered_json::object();
    // Grow in steps and measure now and then: dumping after every project would be quadratic.
    std::string text = document.dump(2);
    for (int index = 0; text.size() < size; ++index) {
        const std::size_t missing = size - text.size();
        // Each project takes less than 4096 bytes, so a step aims below the target and the next
        // dump measures what is left: 1 MB missing adds 256 projects. The minimum of one keeps the
        // loop moving when less than 4096 bytes are missing.
        const int step = static_cast<int>(std::max<std::size_t>(1, missing / 4096));
        for (int count = 0; count < step; ++count, ++index) {
            projects["/home/dana/src/project-" + std::to_string(index)] = project(index);
        }
        text = document.dump(2);
    }
    return made.emplace(size, text).first->second;
}

void OrderedJSON_parseText(benchmark::State& state) {
    // Built before the loop, so making the document is not timed.
    const std::string text = settings(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto value = OrderedJSON::parse(text);
        // SkipWithError does not leave the loop by itself, hence the break.
        if (!value) {
            state.SkipWithError("the document does not parse");
            break;
        }
        // Two spaces match the indentation of the input and of dump(2) in the nlohmann benchmark,
        // so both write the same layout. DoNotOptimize keeps the compiler from dropping the unused
        // result.
        benchmark::DoNotOptimize(value->text("  "));
    }
    // Throughput counts the bytes read, not those written.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void Nlohmann_parseDump(benchmark::State& state) {
    const std::string text = settings(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // parse throws on malformed text, so no result check is needed here.
        benchmark::DoNotOptimize(ordered_json::parse(text).dump(2));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void AgentHooks_adding(benchmark::State& state) {
    const std::string text = settings(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The installer gets a view of the same unchanged text each time, so each iteration adds
        // to the original settings and not to the previous result.
        auto added = AgentHooks::adding(std::string_view(text), AgentHooks::Agent::claude,
                                        "/Applications/Tirvel.app/Contents/MacOS/tirvelctl");
        if (!added) {
            state.SkipWithError("the settings file is refused");
            break;
        }
        benchmark::DoNotOptimize(added);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Sizes in bytes, 10240, 1048576 and 10485760, which the benchmarks read back through
// state.range(0).
constexpr std::int64_t kilobytes10 = 10 << 10;
constexpr std::int64_t megabyte1 = 1 << 20;
constexpr std::int64_t megabytes10 = 10 << 20;

// Both parsers run at the same three sizes, so their rows can be compared pair by pair and growth
// with size shows.
BENCHMARK(OrderedJSON_parseText)
    ->Arg(kilobytes10)
    ->Arg(megabyte1)
    ->Arg(megabytes10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Nlohmann_parseDump)
    ->Arg(kilobytes10)
    ->Arg(megabyte1)
    ->Arg(megabytes10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(AgentHooks_adding)->Arg(megabyte1)->Unit(benchmark::kMicrosecond);

}  // namespace
