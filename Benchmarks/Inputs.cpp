// Writes the hook inputs and prepared answers of the whole-process benchmarks into a folder. The
// texts are fixed, so that every run of the benchmarks compares the same work.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using nlohmann::ordered_json;

// Replaces the file if it exists, but does not create the folder. Binary mode keeps the bytes
// exactly as built on each platform.
bool save(const std::string& folder, const std::string& name, const std::string& text) {
    std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
    file << text;
    // Flushing before the check brings out write errors that the destructor would swallow. A
    // failed open leaves the stream in a failed state, so it returns false here too.
    return static_cast<bool>(file.flush());
}

// A working folder and session like the ones Claude sends.
ordered_json claudeInput(const char* event) {
    // ordered_json keeps members in the order they are added, so these shared fields come first in
    // the text and the ones each caller adds follow them.
    return ordered_json{
        {"session_id", "3f9c2a61-8d4e-4b7a-9e15-c2a0d7f4b863"},
        {"transcript_path",
         "/home/dana/.claude/projects/-home-dana-src-tirvel/3f9c2a61-8d4e-4b7a-9e15-c2a0d7f4b863.jsonl"},
        {"cwd", "/home/dana/src/tirvel"},
        {"permission_mode", "default"},
        {"hook_event_name", event},
    };
}

// About 1 KB: a finished shell command with a little output.
std::string postToolUse() {
    ordered_json input = claudeInput("PostToolUse");
    input["tool_name"] = "Bash";
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
    // an array of arrays.
    input["tool_input"] = {{"command", "ninja -C build/test && ctest --test-dir build/test -R OrderedJSON"},
                           {"description", "Build and run the OrderedJSON tests"}};
    input["tool_response"] = {
        {"stdout",
         "ninja: Entering directory `build/test'\n[1/3] Building CXX object "
         "Sources/TirvelControl/OrderedJSON.cpp.o\n"
         "[2/3] Linking CXX static library Sources/TirvelControl/libTirvelControl.a\n[3/3] Linking CXX "
         "executable "
         "Tests/TirvelTests\nTest project /home/dana/src/tirvel/build/test\n    Start 1: "
         "OrderedJSON.ParsesNested\n"
         "1/4 Test #1: OrderedJSON.ParsesNested ...........   Passed    0.01 sec\n2/4 Test #2: "
         "OrderedJSON.KeepsOrder "
         "............   Passed    0.01 sec\n100% tests passed, 0 tests failed out of 4\n"},
        {"stderr", ""},
        {"interrupted", false},
        {"isImage", false}};
    input["tool_use_id"] = "toolu_01XkT9bq4VZc7mHn2sWJpR3d";
    // dump() without an indent writes a single line: the line breaks inside stdout become \n
    // escapes, so the input holds no raw newline.
    return input.dump();
}

// A final answer of about 20 KB of Markdown: headings, lists, emphasis, code, links and a little
// non-ASCII text, the way agents write them.
std::string stop() {
    std::string answer =
        "I've **updated the parser** so that `OrderedJSON::parse` keeps number texts — here is what "
        "changed:\n\n";
    // The size is tested before each section, so the answer ends with a whole section and runs a
    // little past 20480. size() counts bytes, so an accented letter counts as two.
    for (int section = 1; answer.size() < 20 * 1024; ++section) {
        answer += "## " + std::to_string(section) + ". Changes in `Sources/TirvelControl/Area" +
                  std::to_string(section) + ".cpp`\n\n";
        answer +=
            "- The reader now takes *escaped* strings (`\\u00e9`, `\\n`) without a copy; see "
            "[the notes](https://example.com/notes#" +
            std::to_string(section) + ").\n";
        // dump() does not escape non-ASCII text by default, so these letters reach the file as raw
        // UTF-8.
        answer +=
            "- Café, naïve and ﬁle names keep their accents — the writer leaves non-ASCII text as it is.\n";
        answer +=
            "- Numbers such as `1.50`, `-0` and `1e400` are written back exactly as they were read.\n\n";
        answer +=
            "```cpp\nauto value = OrderedJSON::parse(text);\nif (!value) {\n    return "
            "report(value.error());\n}\n```\n\n";
        answer += "> Note: ~~the old code~~ copied the whole document twice on every edit.\n\n";
    }
    ordered_json input = claudeInput("Stop");
    input["stop_hook_active"] = false;
    input["last_assistant_message"] = answer;
    return input.dump();
}

// A request to write a source file of 1 MB.
std::string permissionWrite() {
    std::string content;
    // The 1 MB is measured before JSON escaping; the quotes and line breaks of each line grow by a
    // byte in the dump, so the saved file is larger.
    for (int line = 0; content.size() < 1024 * 1024; ++line) {
        content += "    const std::string value" + std::to_string(line) + " = compute(\"item " +
                   std::to_string(line) + "\", " + std::to_string(line * 7) + ");  // step " +
                   std::to_string(line) + "\n";
    }
    ordered_json input = claudeInput("PermissionRequest");
    input["tool_name"] = "Write";
    input["tool_input"] = {{"file_path", "/home/dana/src/tirvel/Sources/TirvelControl/Generated.cpp"},
                           {"content", content}};
    return input.dump();
}

// One hundred workspaces, a few of them marked by an agent, with their members sorted by key as the
// application writes them.
std::string workspaces() {
    using nlohmann::json;
    static const char* const sections[] = {"Work", "Personal", "Research", "Clients"};
    // Plain json, unlike ordered_json, keeps object members sorted by key, so the optional ones
    // added below also land in their sorted place whatever the order of these statements.
    json list = json::array();
    for (int index = 0; index < 100; ++index) {
        // 32 hexadecimal digits, four dashes and the terminating zero make 37. The index is added
        // to the first and last groups, so no two ids match: index 10 gives
        // 6F1C2A0A-3B4D-4E5F-8A7B-00001C2D3E59.
        char id[37];
        std::snprintf(id, sizeof id, "%08X-3B4D-4E5F-8A7B-%012X", 0x6F1C2A00 + index, 0x1C2D3E4F + index);
        // The remainders vary the values without randomness. Index 7, the one active workspace,
        // falls in "Clients" (7 % 4 = 3) and has 7 windows.
        json workspace{{"id", id},
                       {"name", "Workspace " + std::to_string(index)},
                       {"section", sections[index % 4]},
                       {"active", index == 7},
                       {"windows", index % 9}};
        // Stops at index 8 so that the shortcut's number, 1 to 9, stays a single digit.
        if (index < 9) {
            workspace["shortcut"] = "⌃⌥" + std::to_string(index + 1);
        }
        if (index % 3 == 0) {
            workspace["project"] = "~/src/project-" + std::to_string(index);
        }
        // Ten of the hundred get this nested object. Multiples of 20 need input and the other
        // multiples of 10 are done, five of each.
        if (index % 10 == 0) {
            workspace["attention"] = {{"agent", "claude"},
                                      {"kind", index % 20 == 0 ? "needs-input" : "done"},
                                      {"message", "Needs your approval: Bash ninja -C build"},
                                      {"since", "2025-03-01T14:05:09Z"},
                                      {"session", "3f9c2a61-8d4e-4b7a-9e15-c2a0d7f4b863"},
                                      {"folder", "/home/dana/src/project-" + std::to_string(index)}};
        }
        list.push_back(workspace);
    }
    return json{{"ok", true}, {"workspaces", list}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bench-inputs FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The && chain stops at the first file that cannot be written, so later texts are not even
    // built, and files saved before the failure stay in the folder.
    const bool saved = save(folder, "post-tool-use.json", postToolUse()) &&
                       save(folder, "stop.json", stop()) &&
                       save(folder, "permission-write.json", permissionWrite()) &&
                       save(folder, "list-request.json", R"({"command":"list"})") &&
                       save(folder, "list-answer.json", workspaces()) &&
                       save(folder, "notify-answer.json", R"({"ok":true})") &&
                       save(folder, "permission-answer.json", R"({"decision":"allowed","ok":true})");
    if (!saved) {
        std::cerr << "bench-inputs: cannot write into " << folder << '\n';
        return 1;
    }
    return 0;
}
