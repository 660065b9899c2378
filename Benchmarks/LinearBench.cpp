// The slow-input generators at 64 KB and 1 MB: `inputs FOLDER` writes them as Claude's Stop and plan
// permission hook inputs for the whole-process runs of scripts/bench-linear, and `library` times the
// message preview and the plan title in this process and prints, per generator and path, the time per
// byte at 1 MB over that at 64 KB (the two sizes taking turns, the median of the pairs' ratios), each
// row in a process of its own.

#include "SlowInputs.hpp"
#include "Timing.hpp"
#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Permission/AgentPermission.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace {

using namespace tirvel;
using tirvel::bench::growth;
using tirvel::bench::keep;
using tirvel::bench::leastSeconds;

constexpr std::size_t sizes[] = {64 * 1024, 1024 * 1024};

nlohmann::ordered_json claudeInput(const char* event) {
    return {{"session_id", "3f9c2a61-8d4e-4b7a-9e15-c2a0d7f4b863"},
            {"transcript_path", "/home/dana/.claude/projects/-home-dana-src-tirvel/3f9c2a61.jsonl"},
            {"cwd", "/home/dana/src/tirvel"},
            {"permission_mode", "default"},
            {"hook_event_name", event}};
}

bool save(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file.flush());
}

int writeInputs(const std::string& folder) {
    std::string names;
    int index = 0;
    for (const auto& generator : slow::markdownGenerators()) {
        for (std::size_t size : sizes) {
            const std::string text = generator.make(size);
            auto stop = claudeInput("Stop");
            stop["stop_hook_active"] = false;
            stop["last_assistant_message"] = text;
            auto plan = claudeInput("PermissionRequest");
            plan["tool_name"] = "ExitPlanMode";
            plan["tool_input"] = {{"plan", text}};
            const std::string suffix = std::to_string(index) + "-" + std::to_string(size) + ".json";
            if (!save(folder + "/stop-" + suffix, stop.dump()) ||
                !save(folder + "/plan-" + suffix, plan.dump())) {
                std::cerr << "bench-linear: cannot write into " << folder << '\n';
                return 1;
            }
        }
        names += std::to_string(index++) + "\t" + std::string(generator.name) + "\n";
    }
    auto tiny = claudeInput("Stop");
    tiny["stop_hook_active"] = false;
    tiny["last_assistant_message"] = "Done.";
    return save(folder + "/names.tsv", names) && save(folder + "/stop-tiny.json", tiny.dump()) ? 0 : 1;
}

int timeLibrary(double limitSeconds) {
    tirvel::bench::keepFreedMemory();
    const std::pair<const char*, std::function<void(const std::string&)>> paths[] = {
        {"preview", [](const std::string& text) { keep(AgentNotification::messagePreview(text)); }},
        {"plan title",
         [](const std::string& text) {
             const json::Value input = {{"plan", text}};
             keep(AgentPermission::plan(input, std::nullopt));
         }},
    };
    for (const auto& generator : slow::markdownGenerators()) {
        const std::string small = generator.make(sizes[0]);
        const std::string large = generator.make(sizes[1]);
        for (const auto& [name, path] : paths) {
            tirvel::bench::apart([&, name = name, &path = path] {
                const double smallTime = leastSeconds([&] { path(small); }, 3);
                // A path that is far too slow at 64 KB is not run at 1 MB.
                if (smallTime * 16 * 16 > limitSeconds) {
                    std::printf("%s\t%s\tskipped\n", std::string(generator.name).c_str(), name);
                    return;
                }
                std::printf("%s\t%s\t%.3f\n", std::string(generator.name).c_str(), name,
                            growth([&] { path(small); }, small.size(), [&] { path(large); }, large.size()));
            });
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "inputs") == 0) {
        return writeInputs(argv[2]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "library") == 0) {
        return timeLibrary(argc == 3 ? std::atof(argv[2]) : 60);
    }
    std::cerr << "usage: bench-linear inputs FOLDER | bench-linear library [SECONDS]\n";
    return 2;
}
