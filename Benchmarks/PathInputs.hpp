/*
 * Builds benchmark texts of a requested size in memory and leaves writing and timing to its
 * callers. Each list function returns a reference to one static table, filled on the first call,
 * whose entries pair a name with a function from a size to a text. A benchmark walks a table and
 * calls make for the sizes it wants; an entry's position becomes part of file names and row
 * numbers, so reordering a table renumbers them. Small helpers quote strings, join numbered items
 * and build one question, workspace, settings file or review table. Sizes are targets, not limits:
 * quoting and the closing text come on top, so callers measure the result itself.
 */
#pragma once

// Hostile but ordinary inputs for every path that reads outside text, other than the message preview
// and the plan title (SlowInputs.hpp has those): tool inputs an agent copies from its model, JSON
// documents and control answers, settings files, Codex config.toml files and transcripts. Each
// generator repeats a unit, or builds one that grows with the size, so that a linear reader takes the
// same time per byte at every size; each aims at what would make its path do repeated work (deep
// nesting, long runs, many escapes, keys, lines, hunks or markers, non-ASCII text, CRLF).

#include "SlowInputs.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::paths {

using slow::growing;
using slow::repeated;

// A JSON string literal of `text`, which must be UTF-8: only what JSON requires is escaped.
inline std::string jsonText(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

// A text generator for one path.
struct Generator {
    // A view of a string literal in the tables below, so it stays valid for the whole run; a name
    // put together at run time would dangle. The benchmark prints it in tab-separated columns, so
    // it must hold no tab.
    std::string_view name;
    // Takes the target size in bytes. The result can be longer, which is why the benchmark divides
    // times by the length of the text and not by this argument.
    std::function<std::string(std::size_t)> make;
};

// A tool call: the tool's name and a generator of its input, a JSON object text.
struct ToolGenerator {
    std::string_view name;
    // Handed to the permission code as the tool's name. The benchmark also compares it with
    // apply_patch and then reads "command" as a string, so an entry for that tool must have a
    // string there.
    std::string_view tool;
    std::function<std::string(std::size_t)> make;
};

// `items` joined by commas until the text reaches `size`, between `open` and `close`.
inline std::string listed(std::string_view open, const std::function<std::string(std::size_t)>& item,
                          std::string_view close, std::size_t size) {
    // The opening text counts towards the size, the closing text does not, and the last item may
    // overshoot. With "[", items "ab" and size 6 the text grows 1, 3, 6 bytes, stops, and becomes
    // "[ab,ab]", 7 bytes. If the opening text already reaches the size, there are no items at all.
    std::string text(open);
    for (std::size_t index = 0; text.size() < size; ++index) {
        if (index > 0) {
            text += ',';
        }
        // The item gets its index so that it can make its key or name unique, or count up or down;
        // items that should all be equal ignore it.
        text += item(index);
    }
    return text + std::string(close);
}

// MARK: Questions

inline std::string question(std::string_view text, std::string_view options) {
    // The question text is quoted here, but the options go in as they are, so the caller must pass
    // finished JSON objects joined by commas.
    return R"({"question":)" + jsonText(text) + R"(,"header":"Choice","multiSelect":false,"options":[)" +
           std::string(options) + "]}";
}

inline std::string questionsInput(const std::string& questions) {
    return R"({"questions":[)" + questions + "]}";
}

// AskUserQuestion tool inputs.
inline const std::vector<Generator>& questionInputs() {
    // Initialised once, on the first call, and then shared by reference. The same holds for the
    // other tables, so callers may keep references to entries without copying them.
    static const std::vector<Generator> generators = {
        {"long question text",
         [](std::size_t size) {
             return questionsInput(question(repeated("Which of these layouts should the parser use? ", size),
                                            R"({"label":"A","description":"first"})"));
         }},
        {"blanks before the marker",
         [](std::size_t size) {
             // The run of blanks lies between the label's words and its marker. A reader that
             // tries to match "blanks, then marker" from each blank in turn would walk the rest of
             // the run every time, which is quadratic in the size.
             const std::string label = "Keep the cache" + std::string(size, ' ') + "(Recommended)";
             return questionsInput(question("Cache?", R"({"label":)" + jsonText(label) + "}"));
         }},
        {"wide blanks before the marker",
         [](std::size_t size) {
             // The same shape with an ideographic space and an em space, three UTF-8 bytes each,
             // and full-width parentheses around the German word for recommended. The run has a
             // third as many characters as bytes, so a reader that handles only ASCII blanks or
             // parentheses takes another path here.
             const std::string label = "Keep" + repeated("\u3000\u2003", size) + "\uFF08empfohlen\uFF09";
             return questionsInput(question("Cache?", R"({"label":)" + jsonText(label) + "}"));
         }},
        {"parentheses and a broken marker",
         [](std::size_t size) {
             // Complete markers fill the label but none stands at its end: the last one lacks its
             // closing parenthesis. A search that starts again at each opening parenthesis gets as
             // many starts as the text allows.
             const std::string label = repeated("(recommended) (a) ", size) + "(recommended";
             return questionsInput(question("Cache?", R"({"label":)" + jsonText(label) + "}"));
         }},
        {"blanks after the marker",
         [](std::size_t size) {
             // The final x means that the marker does not end the label, and a reader going
             // forward learns this only after the whole run of blanks.
             const std::string label = "Keep (Recommended)" + std::string(size, ' ') + "x";
             return questionsInput(question("Cache?", R"({"label":)" + jsonText(label) + "}"));
         }},
        {"white space question and descriptions",
         [](std::size_t size) {
             // The blank text is used four times below, and quoting turns each 8-byte unit into 12
             // bytes, because line feeds, tabs and carriage returns take two. At 64 KB that is
             // four times 48 KB, about 192 KB in all, still in proportion to the size.
             const std::string blank = repeated(" \n\t\u2028\r\n", size / 2);
             // The first question and its description are nothing but white space. The second
             // description has one x between two blank runs, so trimming must stop at it from both
             // ends.
             return questionsInput(
                 question(blank, R"({"label":"A","description":)" + jsonText(blank) + "}") + "," +
                 question("Next?", R"({"label":"B","description":)" + jsonText(blank + "x" + blank) + "}"));
         }},
        {"many questions and options",
         [](std::size_t size) {
             return listed(R"({"questions":[)",
                           [](std::size_t index) {
                               const std::string n = std::to_string(index);
                               // The second raw string needs the delimiter j because its text
                               // contains a parenthesis followed by a quote, which would end a
                               // plain one. Index 3 gives the labels "Yes 3 (Recommended)" and
                               // "No".
                               return question("Question " + n + "?",
                                               R"({"label":"Yes )" + n +
                                                   R"j( (Recommended)","description":"d"},)j"
                                                   R"({"label":"No","preview":"p"})");
                           },
                           "]", size) +
                    "}";
         }},
        {"non-ASCII descriptions",
         [](std::size_t size) {
             // The size is divided by three because the text appears three times: as question,
             // label and description. The unit ends in an e with a separate combining accent, so
             // characters, code points and bytes all give different counts.
             const std::string text = repeated("Grüße, naïve café — 日本語のテキスト e\u0301 ", size / 3);
             return questionsInput(question(text, R"({"label":)" + jsonText(text + " (recomendado)") +
                                                      R"(,"description":)" + jsonText(text) + "}"));
         }},
    };
    return generators;
}

// A permission request of AskUserQuestion (a whole hook input) with the user's answer, the first
// option of every question, for the hook reply that hands the tool input back with the answers.
struct AnsweredQuestions {
    // Optional in type, but answered() always fills it, and the benchmark dereferences it without
    // a check.
    std::optional<std::string> hookInput;
    ControlRequest request;
    ControlResponse response;
};

inline AnsweredQuestions answered(std::string hookInput) {
    AnsweredQuestions answer;
    const auto parsed = json::parse(hookInput);
    // Counted before hookInput is moved from on the next line. Text that does not parse counts as
    // no questions, which leaves the list of choices empty.
    const std::size_t count = parsed ? (*parsed)["tool_input"]["questions"].size() : 0;
    answer.hookInput = std::move(hookInput);
    answer.request.agent = "claude";
    answer.request.permission.emplace().action = AgentPermission::Action::ask;
    answer.response.ok = true;
    answer.response.decision = PermissionAnswer::allowed;
    // One inner list per question, each holding option index 0: three questions give {{0}, {0},
    // {0}}. The lengths must match the questions, since the answers are matched up by position.
    answer.response.choices = std::vector<std::vector<std::int64_t>>(count, std::vector<std::int64_t>{0});
    return answer;
}

// MARK: Tool inputs

inline std::string object1(std::string_view key, const std::string& value) {
    // The key is quoted here but the value goes in as it is, so a string value must already have
    // been through jsonText.
    return "{" + jsonText(key) + ":" + value + "}";
}

// Tool inputs of every kind that gets a description: commands, files, edits, fetches, searches,
// patches and the tools of other servers.
inline const std::vector<ToolGenerator>& toolInputs() {
    static const std::vector<ToolGenerator> generators = {
        {"long command line", "Bash",
         [](std::size_t size) {
             return R"({"command":)" +
                    jsonText(repeated("grep -rn 'needle' src/ | sort | uniq -c && ", size)) +
                    R"(,"description":"Search the sources"})";
         }},
        {"many command lines", "Bash",
         [](std::size_t size) {
             return R"({"command":)" + jsonText(repeated("echo step && ninja -C build\r\n", size)) + "}";
         }},
        {"blank lines before the command", "Bash",
         [](std::size_t size) {
             // A reader that wants the first line with something on it has to pass the whole run
             // of blank lines first. Quoting makes each 5-byte unit 8 bytes long.
             return R"({"command":)" + jsonText(repeated(" \t \r\n", size) + "make all") + "}";
         }},
        {"long many-line description", "Bash",
         [](std::size_t size) {
             // The blanks include an ideographic space and the line separator U+2028, so the one
             // visible word comes after line ends of two kinds.
             return R"({"command":"ls","description":)" +
                    jsonText(repeated(" \u3000\n\u2028", size) + "List") + "}";
         }},
        {"command of many words", "Bash",
         [](std::size_t size) {
             // The command is an array of words here instead of one string, so the reader has to
             // join or count the elements.
             return listed(R"({"command":[)", [](std::size_t) { return std::string(R"("word")"); }, "]",
                           size) +
                    "}";
         }},
        {"file of many lines", "Write",
         [](std::size_t size) {
             return R"({"file_path":"/home/dana/src/tirvel/Generated.cpp","content":)" +
                    jsonText(repeated("    total += compute(\"item\", 42);\n", size)) + "}";
         }},
        {"one long non-ASCII line", "Write",
         [](std::size_t size) {
             // One line without any break, whose flag is two code points that display as one
             // character: shortening the text by bytes or by code points can cut it apart.
             return R"({"file_path":"/home/dana/src/tirvel/Notes.md","content":)" +
                    jsonText(repeated("Grüße, naïve café — 日本語 😀🇩🇪 ", size)) + "}";
         }},
        {"combining marks", "Write",
         [](std::size_t size) {
             // Each unit is one visible character made of four code points and seven bytes, with
             // no blank or line end anywhere to stop at.
             return R"({"file_path":"/home/dana/x","content":)" +
                    jsonText(repeated("e\u0301\u0302\u0303", size)) + "}";
         }},
        {"escaped content", "Write",
         [](std::size_t size) {
             // Written as escapes by hand, because jsonText would leave é and the emoji as raw
             // UTF-8. Each unit is 26 bytes of source that decode to 10, so the decoded string is
             // much shorter than the input.
             return R"({"file_path":"/home/dana/x","content":")" +
                    repeated(R"(\t\"\u00e9\ud83d\ude00\\\n)", size) + R"("})";
         }},
        {"long edit", "Edit",
         [](std::size_t size) {
             // The old and the new string are the same text, half the size each, so together they
             // come to about the size before their line ends are escaped.
             const std::string half = repeated("  old line with some text\r\n", size / 2);
             return R"({"file_path":"/home/dana/src/a.cpp","old_string":)" + jsonText(half) +
                    R"(,"new_string":)" + jsonText(half) + "}";
         }},
        {"many edits", "MultiEdit",
         [](std::size_t size) {
             return listed(
                        R"({"file_path":"/home/dana/src/a.cpp","edits":[)",
                        [](std::size_t) { return std::string(R"({"old_string":"a\nb","new_string":"c"})"); },
                        "]", size) +
                    "}";
         }},
        {"long URL of many segments", "WebFetch",
         [](std::size_t size) {
             // The escapes %C3%A9 are the two bytes of é, so decoding has to join neighbouring
             // escapes into one character; each 9-byte segment shrinks to 5 bytes.
             return R"({"url":)" + jsonText("https://example.com" + repeated("/a%C3%A9b", size)) +
                    R"(,"prompt":"Summarise"})";
         }},
        {"URL of many escapes", "WebFetch",
         [](std::size_t size) {
             // %FF is a byte that never occurs in UTF-8 and %41 is the letter A, so escapes that
             // decode to text and escapes that cannot alternate up to the query.
             return R"({"url":)" + jsonText("https://example.com/" + repeated("%FF%41", size) + "?q=1") + "}";
         }},
        {"long prompt", "WebFetch",
         [](std::size_t size) {
             // The first line with content follows a run of blanks as long as the size, and an
             // eighth of the size in further lines follows it, so trimming and line counting both
             // have work to do.
             return R"({"url":"https://example.com/","prompt":)" +
                    jsonText(repeated("   \t", size) + "Summarise\n" + repeated("more\n", size / 8)) + "}";
         }},
        {"long query", "WebSearch",
         [](std::size_t size) { return R"({"query":)" + jsonText(repeated("Grüße tirvel ", size)) + "}"; }},
        {"many arguments", "mcp__files__read",
         [](std::size_t size) {
             // The closing text passed to listed is empty, and the object's brace is added after
             // it.
             return listed(
                        "{",
                        [](std::size_t index) {
                            return jsonText("key" + std::to_string(index)) + R"(:{"a":[1,2.5,"x/y"]})";
                        },
                        "", size) +
                    "}";
         }},
        {"deeply nested argument", "mcp__files__read",
         [](std::size_t size) {
             // The opening half nests an object and an array per 6-byte unit. At 64 KB that is
             // about 5,460 units, or nearly 11,000 levels, so a reader that recurses without a
             // limit uses stack in proportion to the input.
             const std::string half = repeated(R"({"a":[)", size / 2);
             std::string close;
             // Six is the length of the opening unit, so the division gives the number of units to
             // close. Whoever changes the unit must change the divisor too, or the brackets no
             // longer balance.
             for (std::size_t index = 0; index < half.size() / 6; ++index) {
                 close += "]}";
             }
             return R"({"reason":"Look","value":)" + half + "1" + close + "}";
         }},
        {"key with line feeds", "mcp__files__read",
         [](std::size_t size) {
             // Key and value share the size, and both contain line feeds, so a description that
             // puts each argument on a line of its own has to deal with breaks in the key as well.
             return object1(repeated("k\n", size / 2), jsonText(repeated("v\n", size / 2)));
         }},
        {"many hunks", "apply_patch",
         [](std::size_t size) {
             return object1("command",
                            jsonText("*** Begin Patch\n*** Update File: src/a.cpp\n" +
                                     repeated("@@ class A\n-old line\n+new line\n context\n", size) +
                                     "*** End Patch\n"));
         }},
        {"many files", "apply_patch",
         [](std::size_t size) {
             // Header lines end in a line feed and content lines in CRLF, and blank lines follow
             // the end marker, so the reader meets both line ends and trailing text in one patch.
             return object1("command",
                            jsonText("*** Begin Patch\n" +
                                     repeated("*** Add File: /home/dana/src/tirvel/b.txt\n+x\r\n", size) +
                                     "*** End Patch\n\n\n"));
         }},
        {"long patch lines", "apply_patch",
         [](std::size_t size) {
             // The end marker has no line feed after it, so the reader must accept a last line
             // that is not terminated.
             return object1("command", jsonText("*** Begin Patch\n*** Delete File: a\n+" +
                                                repeated("Grüße ", size) + "\n*** End Patch"));
         }},
    };
    return generators;
}

// MARK: JSON documents

// Documents for the tree reader and the pull reader, each one valid JSON.
inline const std::vector<Generator>& jsonDocuments() {
    static const std::vector<Generator> generators = {
        {"deep arrays",
         [](std::size_t size) { return std::string(size / 2, '[') + std::string(size / 2, ']'); }},
        {"deep objects",
         [](std::size_t size) {
             const std::string open = repeated(R"({"a":)", size);
             // The opening unit is five bytes long, so the division counts the objects to close
             // around the innermost 1.
             return open + "1" + std::string(open.size() / 5, '}');
         }},
        {"long plain string", [](std::size_t size) { return jsonText(std::string(size, 'a')); }},
        {"many escapes", [](std::size_t size) { return "\"" + repeated(R"(\n\t\"\\\/)", size) + "\""; }},
        {"unicode escapes", [](std::size_t size) { return "\"" + repeated(R"(\u00e9\u65E5)", size) + "\""; }},
        {"surrogate pairs", [](std::size_t size) { return "\"" + repeated(R"(\ud83d\ude00)", size) + "\""; }},
        {"non-ASCII text", [](std::size_t size) { return jsonText(repeated("Grüße 日本語 😀 ", size)); }},
        {"many short strings",
         [](std::size_t size) {
             return listed(
                 "[", [](std::size_t) { return std::string(R"("é")"); }, "]", size);
         }},
        {"many keys in order",
         [](std::size_t size) {
             // Starting at 1000000 keeps every number at seven digits, so the order as text is the
             // order as numbers; without it k10 would sort before k9.
             return listed(
                 "{",
                 [](std::size_t index) { return jsonText("k" + std::to_string(1000000 + index)) + ":0"; },
                 "}", size);
         }},
        {"many keys in reverse order",
         [](std::size_t size) {
             // Each key sorts before all earlier ones, the worst case for a reader that inserts
             // into a sorted array, since every insertion shifts everything. A member takes 13
             // bytes, so 1 MB has about 80,000 of them and the numbers keep their seven digits.
             return listed(
                 "{",
                 [](std::size_t index) { return jsonText("k" + std::to_string(9000000 - index)) + ":0"; },
                 "}", size);
         }},
        {"long keys with a common start",
         [](std::size_t size) {
             return listed(
                 "{",
                 [](std::size_t index) {
                     // Every comparison of two keys has to pass 55 equal bytes before it reaches
                     // the digits, which makes sorting or looking up keys dearer than their number
                     // suggests.
                     return jsonText("/home/dana/src/tirvel/Sources/TirvelControl/Permission/" +
                                     std::to_string(9000000 - index)) +
                            ":null";
                 },
                 "}", size);
         }},
        {"duplicate keys",
         [](std::size_t size) {
             // JSON's grammar allows a repeated name, so the reader must settle which value stays,
             // and each one it drops is a small tree to free.
             return listed(
                 "{", [](std::size_t) { return std::string(R"("key":{"a":[1]})"); }, "}", size);
         }},
        {"many numbers",
         [](std::size_t size) {
             // Each item holds two numbers: index 7 gives 7.25e-3 and -7. Index 0 gives -0, which
             // an integer cannot tell from 0.
             return listed(
                 "[",
                 [](std::size_t index) { return std::to_string(index) + ".25e-3,-" + std::to_string(index); },
                 "]", size);
         }},
        {"integers beyond 64 bits",
         [](std::size_t size) {
             // The number has 24 digits while the largest unsigned 64-bit integer has 20, so an
             // integer conversion overflows each time and the reader needs its fallback.
             return listed(
                 "[", [](std::size_t) { return std::string("184467440737095516161234"); }, "]", size);
         }},
        {"white space", [](std::size_t size) { return "[" + repeated(" \r\n\t1,", size) + "2]"; }},
    };
    return generators;
}

// Texts the readers refuse, each only at its end, so that all of it is read first.
inline const std::vector<Generator>& jsonFaults() {
    // Written by hand, as jsonText would throw on the broken bytes. In the first, 0xC3 opens a
    // two-byte sequence and the parenthesis after it is no continuation byte. In the second every
    // quote after the first is escaped, so the string never closes. In the last, a high surrogate
    // has no low one after it.
    static const std::vector<Generator> generators = {
        {"invalid UTF-8 at the end",
         [](std::size_t size) { return "\"" + std::string(size, 'a') + "\xC3(\""; }},
        {"unterminated string of escapes", [](std::size_t size) { return "\"" + repeated(R"(\\\")", size); }},
        {"unclosed arrays", [](std::size_t size) { return std::string(size, '['); }},
        {"lone surrogate at the end",
         [](std::size_t size) { return "\"" + repeated("é", size) + R"(\ud800")"; }},
    };
    return generators;
}

// MARK: Control answers

inline std::string workspace(std::size_t index, std::string_view name) {
    // Room for the 36 characters of a UUID, as 8, 16 and 12, and the terminating zero.
    char id[37];
    // The mask keeps the first group to eight digits; without it a larger index would widen the
    // group and snprintf would cut off the end. Index 255 gives
    // 000000FF-3B4D-4E5F-8A7B-0000000000FF, so ids differ from one index to the next.
    std::snprintf(id, sizeof id, "%08zX-3B4D-4E5F-8A7B-%012zX", index & 0xFFFFFFFF, index);
    // The name goes in unquoted, so callers pass a complete JSON literal, quotes included; that
    // lets one of them supply its own escapes.
    return R"({"active":false,"attention":{"agent":"claude","folder":"/home/dana/src","kind":"done",)"
           R"("message":"Needs your approval: Bash ninja","session":"3f9c2a61","since":"2025-03-01T14:05:09Z"},)"
           R"("id":")" +
           std::string(id) + R"(","name":)" + std::string(name) +
           R"(,"project":"~/src/p","section":"Work",)"
           R"("shortcut":"⌃⌥1","windows":3})";
}

// Answer lines of the application, as the tool reads them.
inline const std::vector<Generator>& controlAnswers() {
    // Every text here must decode, because the benchmark's writer rows take the decoded value
    // without checking for failure.
    static const std::vector<Generator> generators = {
        {"many workspaces",
         [](std::size_t size) {
             return listed(R"({"ok":true,"workspaces":[)",
                           [](std::size_t index) {
                               return workspace(index, "\"Workspace " + std::to_string(index) + "\"");
                           },
                           "]", size) +
                    "}";
         }},
        {"escaped names",
         [](std::size_t size) {
             return R"({"ok":true,"workspaces":[)" +
                    workspace(1, "\"" + repeated(R"(\u00e9\n\"\ud83d\ude00)", size) + "\"") + "]}";
         }},
        {"unknown deep members",
         [](std::size_t size) {
             // The unknown member comes before "ok", so the decoder must skip the whole nest to
             // reach the member it needs. As above, six is the length of the opening unit.
             const std::string open = repeated(R"({"x":[)", size / 2);
             std::string close;
             for (std::size_t index = 0; index < open.size() / 6; ++index) {
                 close += "]}";
             }
             return R"({"extra":)" + open + "null" + close + R"(,"ok":true})";
         }},
        {"repeated members",
         [](std::size_t size) {
             return listed(
                        "{",
                        [](std::size_t index) {
                            // The same member appears again and again, each time with a list of
                            // one workspace, so the decoder keeps building a value that a later
                            // one may replace. The empty closing text lets "ok" follow as the last
                            // member.
                            return R"("workspaces":[)" + workspace(index, "\"w\"") + "]";
                        },
                        "", size) +
                    R"(,"ok":true})";
         }},
        {"many choices",
         [](std::size_t size) {
             return listed(R"({"choices":[)", [](std::size_t) { return std::string("[0,1,2,3]"); }, "]",
                           size) +
                    R"(,"decision":"allowed","ok":true})";
         }},
        {"long error",
         [](std::size_t size) {
             return R"({"error":)" + jsonText(repeated("Grüße ", size)) + R"(,"ok":false})";
         }},
    };
    return generators;
}

// MARK: Settings files

// A Claude settings file of about `size` bytes, as Claude and its users write one: permissions, the
// environment and hooks of other programs, indented by two spaces. `text` goes into every entry.
inline std::string settings(std::size_t size, std::string_view text, std::string_view newline = "\n") {
    std::string body;
    std::string allow;
    // 600 bytes are set aside for the fixed parts below. Adding them on the left avoids the
    // wrap-around that size - 600 would have for small sizes; up to 600 the allow list simply
    // stays empty.
    for (std::size_t index = 0; allow.size() + 600 < size; ++index) {
        const std::string n = std::to_string(index);
        // The comma goes in front of every entry but the first, so none is left after the last.
        // Being quoted here, a backslash or quote in the given text is doubled or escaped in the
        // file.
        allow += (index > 0 ? "," : "") + std::string(newline) + "      " +
                 jsonText("Bash(" + std::string(text) + " " + n + " ninja -C build/" + n + ")");
    }
    // The diff generators below search for "allow": [ and for "env" after a line feed and two
    // spaces, exactly as spelled here. Other spacing would make those searches fail and their
    // edits throw.
    body += "{" + std::string(newline) + R"(  "permissions": {)" + std::string(newline) +
            R"(    "allow": [)" + allow + std::string(newline) + "    ]" + std::string(newline) + "  }," +
            std::string(newline);
    body += R"(  "env": {)" + std::string(newline) + R"(    "EDITOR": "vim")" + std::string(newline) +
            "  }," + std::string(newline);
    body += R"(  "hooks": {)" + std::string(newline) + R"(    "Stop": [)" + std::string(newline) +
            R"(      {"hooks": [{"type": "command", "command": "notify-send done"}]})" +
            std::string(newline) + "    ]" + std::string(newline) + "  }" + std::string(newline) + "}" +
            std::string(newline);
    return body;
}

// Settings texts for the order-preserving parser and writer and for the hook-entry edits; every one
// is a settings object a Claude hook edit can be made in.
inline const std::vector<Generator>& settingsTexts() {
    static const std::vector<Generator> generators = {
        {"ASCII settings", [](std::size_t size) { return settings(size, "git status --short"); }},
        {"non-ASCII settings", [](std::size_t size) { return settings(size, "grep 'Grüße café' 日本語"); }},
        {"CRLF settings", [](std::size_t size) { return settings(size, "git status", "\r\n"); }},
        {"escaped settings", [](std::size_t size) { return settings(size, "printf \\\"\\t\\u00e9/\\\""); }},
        {"many other events",
         [](std::size_t size) {
             return listed(R"({"hooks":{)",
                           [](std::size_t index) {
                               return jsonText("Event" + std::to_string(index)) +
                                      R"(:[{"hooks":[{"type":"command","command":"x"}]}])";
                           },
                           "}", size) +
                    "}";
         }},
        {"many groups of the tool's events",
         [](std::size_t size) {
             return listed(
                        R"({"hooks":{"PreToolUse":[)",
                        [](std::size_t index) {
                            // Each group pairs a handler that runs tirvelctl with a foreign one. A
                            // removal that takes out the first must keep the second, so no group
                            // can be dropped as a whole. The path differs from the one the
                            // benchmark passes as its own tool.
                            return R"({"matcher":"Bash)" + std::to_string(index) +
                                   R"(","hooks":[{"type":"command","command":"/opt/tirvelctl notify --agent claude"},)"
                                   R"({"type":"command","command":"audit"}]})";
                        },
                        "]}", size) +
                    "}";
         }},
        {"many handlers in one group",
         [](std::size_t size) {
             return listed(R"({"hooks":{"Stop":[{"hooks":[)",
                           [](std::size_t index) {
                               return R"({"type":"command","command":"run )" + std::to_string(index) +
                                      R"("})";
                           },
                           "]}]}", size) +
                    "}";
         }},
        {"non-ASCII keys",
         [](std::size_t size) {
             return listed(
                 "{",
                 [](std::size_t index) { return jsonText("clé" + std::to_string(index) + "\u0301") + ":1"; },
                 "}", size);
         }},
        {"duplicate keys",
         [](std::size_t size) {
             return listed(
                 "{", [](std::size_t) { return std::string(R"("hooks":{"Stop":[]})"); }, "}", size);
         }},
        // Deep, but not near the limit of 512: written back, each level is a line indented by its
        // depth, so the text grows with the square of the depth (at the limit a file writes back
        // about a thousand times its size).
        {"deep nesting",
         [](std::size_t size) {
             return listed(
                 "{",
                 [](std::size_t index) {
                     // The counts are bytes: 240 is forty 6-byte openings and 80 is forty 2-byte
                     // closings, so they balance. Each member goes 80 levels deep, and a larger
                     // size adds members, not depth.
                     return jsonText("n" + std::to_string(index)) + ":" + repeated(R"({"a":[)", 240) +
                            repeated("]}", 80);
                 },
                 "}", size);
         }},
        {"one line", [](std::size_t size) { return nlohmann::json::parse(settings(size, "ls -la")).dump(); }},
    };
    return generators;
}

// MARK: Codex review records

inline std::string reviewTable(std::size_t index) {
    // The index makes every header unique, which TOML requires, since a table may not be defined
    // twice. The blank line at the end lets tables be joined directly.
    return "[hooks.state.\"/home/dana/.codex/hooks.json:pre_tool_use:" + std::to_string(index) +
           ":0\"]\ntrusted_hash = \"sha256:4f2a\"\nenabled = false\n\n";
}

// config.toml texts for the reader of Codex's review records.
inline const std::vector<Generator>& codexConfigs() {
    static const std::vector<Generator> generators = {
        {"many review tables", [](std::size_t size) { return growing(reviewTable, size); }},
        {"many inline tables",
         [](std::size_t size) {
             // These are top-level assignments with dotted keys instead of table headers, and they
             // end in CRLF, so the reader has to find the same records in another spelling.
             return growing(
                 [](std::size_t index) {
                     return "hooks.state.\"/h/hooks.json:stop:" + std::to_string(index) +
                            ":0\" = { trusted_hash = \"sha256:1\", enabled = true }\r\n";
                 },
                 size);
         }},
        {"nested inline tables",
         [](std::size_t size) {
             const std::string open = repeated("a = { ", size / 2);
             return "[hooks]\nstate = { " + open + "x = 1" + repeated(" }", open.size() / 6) + " }\n";
         }},
        {"long inline table",
         [](std::size_t size) {
             // Every generated member ends in a comma, and z = 1 stands after the last one so that
             // no comma comes right before the closing brace.
             return "[hooks]\nstate = { " +
                    growing(
                        [](std::size_t index) {
                            return "\"k" + std::to_string(index) + "\" = { enabled = false }, ";
                        },
                        size) +
                    "z = 1 }\n";
         }},
        {"long arrays over many lines",
         [](std::size_t size) {
             // Both brackets inside the quotes are text. A reader looking for the end of the array
             // has to track the two kinds of strings, or it would count them as nesting.
             return "model = \"o3\"\nlist = [\n" + repeated("  \"a [b\", { c = ']' },\n", size) + "]\n";
         }},
        {"long multi-line strings",
         [](std::size_t size) {
             // Two quotes in a row, an apostrophe and an escaped quote are all allowed inside the
             // string; only three unescaped quotes end it. The review table after it is found only
             // if the reader gets that end right.
             return "instructions = \"\"\"\n" + repeated("Grüße \"\" ' \\\" line\n", size) + "\"\"\"\n" +
                    reviewTable(1);
         }},
        {"long escaped strings",
         [](std::size_t size) {
             // The whole size is in one quoted key, whose 10-byte units decode to 4 bytes, and the
             // value is a literal string in single quotes.
             return "[hooks.state.\"" + repeated("\\u00e9\\t\\\"", size) + "\"]\ntrusted_hash = 'x'\n";
         }},
        {"long dotted keys",
         [](std::size_t size) { return "[" + repeated("a . \"b\" . ", size) + "c]\nd = 1\n"; }},
        // Keys of 300 parts, which the reader still takes, each line ending in a new one.
        {"dotted keys of 300 parts",
         [](std::size_t size) {
             // 600 is a length in bytes, two for each part. The lambda below may capture the path
             // by reference because growing returns the finished text before the path goes out of
             // scope.
             const std::string path = repeated("a.", 600);
             return growing(
                 [&path](std::size_t index) { return path + "k" + std::to_string(index) + " = 1\n"; }, size);
         }},
    };
    return generators;
}

// MARK: Transcripts

inline constexpr std::string_view turnContextLine =
    R"({"timestamp":"2025-03-01T14:05:09.120Z","type":"turn_context","payload":{"cwd":"/home/dana/src/tirvel",)"
    R"("approval_policy":"on-request","approvals_reviewer":"auto_review"}})"
    "\n";

// Codex transcripts, oldest line first, for the backward search; the turn context, where there is
// one, is at the very start, so that all of the text is searched.
inline const std::vector<Generator>& transcripts() {
    static const std::vector<Generator> generators = {
        {"markers nested in every line",
         [](std::size_t size) {
             // The marker stands in the payload while the line's own type is "event", so finding
             // the text is not enough: each line has to be examined and passed over.
             return std::string(turnContextLine) +
                    repeated(R"({"type":"event","payload":{"type":"turn_context","x":"item_x"}})"
                             "\n",
                             size);
         }},
        {"long lines with markers at their start",
         [](std::size_t size) {
             // Four nested markers are followed by 16 KB of filler, so a search that parsed the
             // line anew for each marker would read the filler four times. At 64 KB there are only
             // about four such lines.
             const std::string line =
                 R"({"type":"event","a":{"type":"turn_context"},"b":{"type":"turn_context"},)"
                 R"("c":{"type":"turn_context"},"d":{"type":"turn_context"},"text":")" +
                 std::string(16 * 1024, 'x') + "\"}\n";
             return std::string(turnContextLine) + repeated(line, size);
         }},
        {"one line of markers",
         [](std::size_t size) {
             // All markers share one line, so parsing the line once per marker would be quadratic.
             // The 0 follows the last comma to keep the array valid, and the line has no line feed
             // at its end.
             return std::string(turnContextLine) + "{\"a\":[" +
                    repeated(R"({"type":"turn_context"},)", size) + "0]}";
         }},
        {"markers in broken lines",
         [](std::size_t size) {
             // Each line breaks off inside a string, right after a backslash, so it contains the
             // marker but does not parse, and the search must go on past it.
             return std::string(turnContextLine) + repeated(R"({"type":"turn_context","payload":{"x":"\)"
                                                            "\n",
                                                            size);
         }},
        {"lines without markers",
         [](std::size_t size) {
             // The text has underscores and words such as next_step and max_index that resemble
             // parts of a marker, so a search that looks for single letters first gets many false
             // starts.
             return std::string(turnContextLine) +
                    repeated(R"({"type":"response_item","payload":{"text":"next_step: fix_x in max_index"}})"
                             "\n",
                             size);
         }},
    };
    return generators;
}

// MARK: Settings diffs

// A settings text and the text an edit made of it, for the line diff that --dry-run prints.
struct DiffPair {
    // The benchmark reports this text's length as the size of the input, whatever the length of
    // the other.
    std::string before;
    std::string after;
};

struct DiffGenerator {
    std::string_view name;
    std::function<DiffPair(std::size_t)> make;
};

// An edit in one place: lines inserted into the middle.
inline DiffPair insertion(std::size_t size) {
    std::string before = settings(size, "git status");
    std::string after = before;
    // This is the line feed in front of "env", which follows the allow list; in a large file
    // nearly all the equal lines therefore come before the insertion.
    const std::size_t at = after.find("\n  \"env\"");
    // The inserted text begins with a line feed and has none at its end, because the one already
    // there ends its last line. That makes exactly four new lines and leaves the others untouched.
    after.insert(at, "\n    \"extra\": 1,\n    \"more\": [\n      \"x\"\n    ],");
    return {std::move(before), std::move(after)};
}

// Lines the edit rewrote at the start and at the end, and many equal lines between: the differing
// middle is the whole file.
inline DiffPair changedAtBothEnds(std::size_t size) {
    std::string before = settings(size, "git status");
    std::string after = before;
    // Ten is the length of the searched text, and the replacement has one more space. The match is
    // on the third line of the file, so almost nothing before it is equal.
    after.replace(after.find("\"allow\": ["), 10, "\"allow\":  [");
    // Searching from the end finds the key of the last handler, not the value "command" of its
    // "type" just before it.
    after.replace(after.rfind("\"command\""), 9, "\"command\" ");
    return {std::move(before), std::move(after)};
}

// A change on every hundredth line, as a writer that spells a few strings differently makes.
inline DiffPair scatteredChanges(std::size_t size) {
    std::string before = settings(size, "git status");
    std::string after;
    std::size_t line = 0;
    for (std::size_t start = 0; start < before.size(); ++line) {
        // Relies on settings ending its text with a line feed. Without one the last search would
        // return npos, adding 1 would wrap to 0, and the loop would start over and never end.
        const std::size_t stop = before.find('\n', start) + 1;
        std::string_view text(before.data() + start, stop - start);
        after += line % 100 == 50 && text.find("git status") != std::string_view::npos
                     ? "      \"changed\",\n"
                     : std::string(text);
        start = stop;
    }
    return {std::move(before), std::move(after)};
}

// CRLF lines rewritten with line feeds: no line is left as it was.
inline DiffPair lineEndsChanged(std::size_t size) {
    // Each CRLF counts two bytes towards the size, so this text reaches it with slightly fewer
    // entries than the one with line feeds; in large files the second text also has some
    // additional entries.
    std::string before = settings(size, "git status", "\r\n");
    std::string after = settings(size, "git status");
    return {std::move(before), std::move(after)};
}

// The entries hold the functions above directly. The benchmark runs each at 64 KB and 1 MB and
// again at 16 KB and 64 KB, so they have to give a meaningful edit at small sizes too.
inline const std::vector<DiffGenerator>& diffPairs() {
    static const std::vector<DiffGenerator> generators = {
        {"an insertion", insertion},
        {"changes at both ends", changedAtBothEnds},
        {"a change every hundred lines", scatteredChanges},
        {"CRLF made LF", lineEndsChanged},
    };
    return generators;
}

}  // namespace tirvel::paths
