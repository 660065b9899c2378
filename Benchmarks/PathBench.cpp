// The path-input generators at 64 KB and 1 MB: `inputs FOLDER` writes the hook inputs, answers,
// settings files, config.toml files and transcripts of the whole-process runs of scripts/bench-linear,
// with a table of them (path-rows.tsv), and `library` times each path's library function in this
// process and prints, per generator and path, the time per byte at 1 MB over that at 64 KB (the two
// sizes taking turns, the median of the pairs' ratios; each row in a process of its own). The line
// diff is also timed at 16 KB over 64 KB, where both sizes are below its cap. `once` runs chosen rows
// once, for callgrind's instruction counts; `sweep` prints chosen rows' time per byte at every size
// from 16 KB to 2 MB.

#include "LineDiff.hpp"
#include "PathInputs.hpp"
#include "Scratch.hpp"
#include "Timing.hpp"
#include "TirvelControl/AgentInput/CodexTranscript.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"
#include "TirvelControl/Installation/CodexHookReview.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"
#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace tirvel;
using tirvel::bench::growth;
using tirvel::bench::keep;
using tirvel::bench::leastSeconds;

constexpr std::size_t sizes[] = {64 * 1024, 1024 * 1024};
const std::optional<std::string> folder = std::string("/home/dana/src/tirvel");
constexpr std::string_view toolPath = "/opt/tirvel/bin/tirvelctl";

bool save(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file.flush());
}

std::string hookInput(std::string_view agent, std::string_view event, const std::string& rest) {
    return R"({"session_id":"3f9c2a61-8d4e-4b7a-9e15-c2a0d7f4b863","transcript_path":"/nonexistent/)" +
           std::string(agent) + R"(.jsonl","cwd":"/home/dana/src/tirvel","permission_mode":"default",)" +
           R"("hook_event_name":")" + std::string(event) + "\"," + rest + "}";
}

std::string permissionInput(std::string_view tool, const std::string& input) {
    return hookInput("claude", "PermissionRequest",
                     R"("tool_name":)" + paths::jsonText(tool) + R"(,"tool_input":)" + input);
}

// One row of names.tsv: the kind of run, the generator's index in its list, its name.
struct Rows {
    std::string text;
    void add(std::string_view kind, std::size_t index, std::string_view name) {
        text += std::string(kind) + "\t" + std::to_string(index) + "\t" + std::string(name) + "\n";
    }
};

int writeInputs(const std::string& into) {
    Rows rows;
    bool ok = true;
    auto write = [&](const std::string& name, const std::string& text) {
        ok = ok && save(into + "/" + name, text);
    };
    for (std::size_t size : sizes) {
        const std::string suffix = "-" + std::to_string(size);
        std::size_t index = 0;
        for (const auto& generator : paths::questionInputs()) {
            write("question-" + std::to_string(index++) + suffix + ".json",
                  permissionInput("AskUserQuestion", generator.make(size)));
        }
        index = 0;
        for (const auto& generator : paths::toolInputs()) {
            write("tool-" + std::to_string(index++) + suffix + ".json",
                  permissionInput(generator.tool, generator.make(size)));
        }
        index = 0;
        for (const auto& generator : paths::jsonDocuments()) {
            write("document-" + std::to_string(index++) + suffix + ".json",
                  hookInput("claude", "Stop",
                            R"("last_assistant_message":"Done.","extra":)" + generator.make(size)));
        }
        index = 0;
        for (const auto& generator : paths::controlAnswers()) {
            write("answer-" + std::to_string(index++) + suffix + ".json", generator.make(size));
        }
        index = 0;
        for (const auto& generator : paths::settingsTexts()) {
            write("settings-" + std::to_string(index++) + suffix + ".json", generator.make(size));
        }
        index = 0;
        for (const auto& generator : paths::codexConfigs()) {
            write("config-" + std::to_string(index++) + suffix + ".toml", generator.make(size));
        }
        index = 0;
        for (const auto& generator : paths::transcripts()) {
            const std::string transcript = into + "/transcript-" + std::to_string(index) + suffix + ".jsonl";
            write("transcript-" + std::to_string(index) + suffix + ".jsonl", generator.make(size));
            write("codex-" + std::to_string(index++) + suffix + ".json",
                  R"({"session_id":"019a2b3c-4d5e-6f70-8192-a3b4c5d6e7f8","transcript_path":)" +
                      paths::jsonText(transcript) +
                      R"(,"cwd":"/home/dana/src/tirvel","hook_event_name":"PermissionRequest",)"
                      R"("tool_name":"Bash","tool_input":{"command":"ls"}})");
        }
    }
    auto list = [&](std::string_view kind, const auto& generators) {
        std::size_t index = 0;
        for (const auto& generator : generators) {
            rows.add(kind, index++, generator.name);
        }
    };
    list("question", paths::questionInputs());
    list("tool", paths::toolInputs());
    list("document", paths::jsonDocuments());
    list("answer", paths::controlAnswers());
    list("settings", paths::settingsTexts());
    list("config", paths::codexConfigs());
    list("transcript", paths::transcripts());
    // What an edit of a large non-ASCII settings file costs beside an ASCII one of about the same size.
    write("hooks-ascii.json", paths::settings(1200 * 1024, "git status --short"));
    write("hooks-non-ascii.json", paths::settings(1350 * 1024, "grep 'Grüße café' 日本語"));
    // The fixed cost of each kind of run, on the least input it takes.
    write("tiny-permission.json", permissionInput("Bash", R"({"command":"ls"})"));
    write("tiny-stop.json", hookInput("claude", "Stop", R"("last_assistant_message":"Done.")"));
    // Every transcript of the generators ends the search on its first line, the turn context.
    write("tiny-transcript.jsonl", std::string(paths::turnContextLine));
    write("tiny-codex.json", R"({"session_id":"019a2b3c-4d5e-6f70-8192-a3b4c5d6e7f8","transcript_path":)" +
                                 paths::jsonText(into + "/tiny-transcript.jsonl") +
                                 R"(,"cwd":"/home/dana/src/tirvel","hook_event_name":"PermissionRequest",)"
                                 R"("tool_name":"Bash","tool_input":{"command":"ls"}})");
    write("tiny-answer.json", R"({"ok":true,"workspaces":[]})");
    write("tiny-settings.json", "{}\n");
    write("tiny-config.toml", "\n");
    write("path-rows.tsv", rows.text);
    if (!ok) {
        std::cerr << "bench-paths: cannot write into " << into << '\n';
        return 1;
    }
    return 0;
}

// One path on one generator's input: `prepare` makes the input of a size, outside the clock, and
// returns its size in bytes and the work to time.
struct Prepared {
    std::size_t bytes = 0;
    std::function<void()> work;
};
struct Row {
    std::string name;
    std::string path;
    std::function<Prepared(std::size_t)> prepare;
    std::size_t small = sizes[0];
    std::size_t large = sizes[1];
    // How the row is named in the output and chosen on the command line.
    std::string label() const { return name + "\t" + path; }
};

// Texts handed to `work` as they are.
template <class Make>
Row texts(std::string_view name, std::string_view path, Make make,
          std::function<void(const std::string&)> work) {
    return {std::string(name), std::string(path), [make, work](std::size_t size) {
                auto text = std::make_shared<const std::string>(make(size));
                return Prepared{text->size(), [text, work] { work(*text); }};
            }};
}

// JSON texts parsed before the clock runs.
template <class Make>
Row values(std::string_view name, std::string_view path, Make make,
           std::function<void(const json::Value&)> work) {
    return {std::string(name), std::string(path), [make, work](std::size_t size) {
                const std::string text = make(size);
                auto value = std::make_shared<const json::Value>(json::parse(text).value_or(json::Value()));
                return Prepared{text.size(), [value, work] { work(*value); }};
            }};
}

// Answers decoded before the clock runs.
template <class Make>
Row records(std::string_view name, std::string_view path, Make make,
            std::function<void(const ControlResponse&)> work) {
    return {std::string(name), std::string(path), [make, work](std::size_t size) {
                const std::string text = make(size);
                auto response = std::make_shared<const ControlResponse>(
                    ControlCoding::decode<ControlResponse>(text).value());
                return Prepared{text.size(), [response, work] { work(*response); }};
            }};
}

std::vector<Row> rows() {
    std::vector<Row> all;
    for (const auto& generator : paths::questionInputs()) {
        all.push_back(values(generator.name, "question", generator.make, [](const json::Value& input) {
            keep(AgentPermission::question(input, folder));
        }));
        all.push_back(values(generator.name, "fingerprint", generator.make, [](const json::Value& input) {
            keep(AgentPermission::fingerprint("AskUserQuestion", &input));
        }));
    }
    for (const auto& generator : paths::questionInputs()) {
        all.push_back({std::string(generator.name), "hook reply", [make = generator.make](std::size_t size) {
                           const auto reply = std::make_shared<const paths::AnsweredQuestions>(
                               paths::answered(permissionInput("AskUserQuestion", make(size))));
                           return Prepared{
                               reply->hookInput->size(), [reply] {
                                   keep(reply->response.hookOutput(reply->request, reply->hookInput));
                               }};
                       }});
    }
    for (const auto& generator : paths::toolInputs()) {
        const std::string tool(generator.tool);
        all.push_back(values(generator.name, "description", generator.make, [tool](const json::Value& input) {
            keep(AgentPermission::parse(tool, input, folder));
        }));
        all.push_back(values(generator.name, "fingerprint", generator.make, [tool](const json::Value& input) {
            keep(AgentPermission::fingerprint(tool, &input));
        }));
        if (generator.tool == "apply_patch") {
            all.push_back(values(generator.name, "whole patch", generator.make, [](const json::Value& input) {
                keep(permission::patch(input["command"].get_ref<const std::string&>(), folder));
            }));
        }
    }
    for (const auto& generator : paths::jsonDocuments()) {
        all.push_back(texts(generator.name, "tree reader", generator.make,
                            [](const std::string& text) { keep(json::parse(text)); }));
        all.push_back(texts(generator.name, "pull reader", generator.make, [](const std::string& text) {
            json::Pull pull(text);
            pull.skip();
            pull.end();
        }));
        all.push_back(values(generator.name, "writer", generator.make,
                             [](const json::Value& value) { keep(json::compact(value)); }));
    }
    for (const auto& generator : paths::jsonFaults()) {
        all.push_back(texts(generator.name, "tree reader", generator.make,
                            [](const std::string& text) { keep(json::parse(text)); }));
        all.push_back(texts(generator.name, "pull reader", generator.make, [](const std::string& text) {
            try {
                json::Pull pull(text);
                pull.skip();
                pull.end();
            } catch (const json::Pull::Malformed&) {
            }
        }));
    }
    for (const auto& generator : paths::controlAnswers()) {
        all.push_back(texts(generator.name, "decoder", generator.make, [](const std::string& text) {
            keep(ControlCoding::decode<ControlResponse>(text));
        }));
        all.push_back(records(generator.name, "writer", generator.make,
                              [](const ControlResponse& response) { keep(ControlCoding::line(response)); }));
    }
    for (const auto& generator : paths::settingsTexts()) {
        all.push_back(
            texts(generator.name, "ordered parse and text", generator.make, [](const std::string& text) {
                auto parsed = OrderedJSON::parse(text);
                keep(parsed ? parsed->text(OrderedJSON::indentation(text)) : std::string());
            }));
        all.push_back(texts(generator.name, "hooks add", generator.make, [](const std::string& text) {
            keep(AgentHooks::adding(std::string_view(text), Agent::claude, toolPath));
        }));
        all.push_back(texts(generator.name, "hooks remove", generator.make, [](const std::string& text) {
            keep(AgentHooks::removing(std::string_view(text), Agent::claude));
        }));
        all.push_back(texts(generator.name, "hooks state", generator.make, [](const std::string& text) {
            keep(AgentHooks::state(std::string_view(text), Agent::claude, toolPath));
        }));
        all.push_back(texts(generator.name, "dry-run diff", generator.make, [](const std::string& text) {
            auto after = AgentHooks::adding(std::string_view(text), Agent::claude, toolPath);
            keep(hooks::unifiedDiff(text, after ? *after : text, "a", "b"));
        }));
    }
    for (const auto& generator : paths::codexConfigs()) {
        all.push_back(texts(generator.name, "review records", generator.make,
                            [](const std::string& text) { keep(CodexHookReview::records(text)); }));
    }
    for (const auto& generator : paths::transcripts()) {
        all.push_back(
            {std::string(generator.name), "transcript search", [make = generator.make](std::size_t size) {
                 const auto path = std::make_shared<const std::string>(
                     (bench::scratchFolder() / ("transcript-" + std::to_string(size) + ".jsonl")).string());
                 save(*path, make(size));
                 return Prepared{std::filesystem::file_size(*path),
                                 [path] { keep(CodexTranscript::autoReviewed(*path)); }};
             }});
    }
    for (const auto& generator : paths::diffPairs()) {
        auto prepare = [make = generator.make](std::size_t size) {
            auto pair = std::make_shared<const paths::DiffPair>(make(size));
            return Prepared{pair->before.size(),
                            [pair] { keep(hooks::unifiedDiff(pair->before, pair->after, "a", "b")); }};
        };
        all.push_back({std::string(generator.name), "line diff", prepare});
        // Both sizes below the cap of the full comparison.
        all.push_back({std::string(generator.name), "line diff 16K/64K", prepare, 16 * 1024, sizes[0]});
    }
    return all;
}

int timeLibrary(double limitSeconds, std::string_view only) {
    tirvel::bench::keepFreedMemory();
    for (const Row& row : rows()) {
        const std::string label = row.label();
        if (label.find(only) == std::string::npos) {
            continue;
        }
        bench::apart([&] {
            const Prepared small = row.prepare(row.small);
            small.work();
            const double smallTime = leastSeconds(small.work, 3);
            const double ratio = static_cast<double>(row.large) / static_cast<double>(row.small);
            // A path that is far too slow at the small size is not run at the large one.
            if (smallTime * ratio * ratio > limitSeconds) {
                std::printf("%s\tskipped\n", label.c_str());
                return;
            }
            const Prepared large = row.prepare(row.large);
            // Below a few microseconds the clock says little; such a path is fast at both sizes.
            std::printf("%s\t%.3f\n", label.c_str(),
                        growth(small.work, small.bytes, large.work, large.bytes, 20e-6));
        });
    }
    return 0;
}

// The row whose "name<TAB>path" is `only`, or else the rows whose label holds it, each run once at
// `size` ("small" and "large" are the row's own two sizes) with callgrind's count on around the work
// alone: `valgrind --tool=callgrind --collect-atstart=no bench-paths once ...`. Prints each label and
// the bytes of its input.
int runOnce(std::string_view only, std::string_view size) {
    const std::vector<Row> all = rows();
    const bool exact =
        std::any_of(all.begin(), all.end(), [&](const Row& row) { return row.label() == only; });
    for (const Row& row : all) {
        const std::string label = row.label();
        if (exact ? label != only : label.find(only) == std::string::npos) {
            continue;
        }
        const std::size_t bytes = size == "small" ? row.small
                                  : size == "large"
                                      ? row.large
                                      : static_cast<std::size_t>(std::atol(std::string(size).c_str()));
        const Prepared prepared = row.prepare(bytes);
        CALLGRIND_TOGGLE_COLLECT;
        prepared.work();
        CALLGRIND_TOGGLE_COLLECT;
        std::printf("%s\t%zu\n", label.c_str(), prepared.bytes);
    }
    return 0;
}

// The time per byte of the rows whose "name<TAB>path" holds `only` at every size from 16 KB to 2 MB,
// doubling: where a linear path's time per byte steps up shows which cache its memory outgrew.
int sweep(std::string_view only) {
    tirvel::bench::keepFreedMemory();
    for (const Row& row : rows()) {
        const std::string label = row.label();
        if (label.find(only) == std::string::npos) {
            continue;
        }
        std::printf("%s", label.c_str());
        for (std::size_t size = 16 * 1024; size <= 2 * 1024 * 1024; size *= 2) {
            const Prepared prepared = row.prepare(size);
            prepared.work();
            const double seconds = leastSeconds(prepared.work, size <= 256 * 1024 ? 9 : 4);
            std::printf("\t%.2f", seconds * 1e9 / static_cast<double>(prepared.bytes));
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "inputs") == 0) {
        return writeInputs(argv[2]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "library") == 0) {
        return timeLibrary(argc >= 3 ? std::atof(argv[2]) : 60, argc >= 4 ? argv[3] : "");
    }
    if (argc == 4 && std::strcmp(argv[1], "once") == 0) {
        return runOnce(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "sweep") == 0) {
        return sweep(argv[2]);
    }
    std::cerr << "usage: bench-paths inputs FOLDER | bench-paths library [SECONDS [FILTER]] |"
                 " bench-paths once FILTER SIZE|small|large | bench-paths sweep FILTER\n";
    return 2;
}
