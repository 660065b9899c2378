#include "HooksCommand.hpp"
#include "LineDiff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tirvel::hooks::unifiedDiff;

struct Ran {
    int status = 0;
    std::string out;
    std::string err;
};

Ran hooks(const std::vector<std::string>& arguments) {
    Ran run;
    run.status = tirvel::hooks::main(arguments, run.out, run.err);
    return run;
}

TEST(HooksCommand, UsageErrors) {
    const std::string usage = hooks({"--help"}).out;
    ASSERT_EQ(usage, tirvel::hooks::usage);
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "missing command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--home", "/x", "status", "claude"}, "unknown command '--home'"},
        {{"status"}, "status needs at least one agent: claude, codex, cursor or all"},
        {{"add", "--home", "/x"}, "add needs at least one agent: claude, codex, cursor or all"},
        {{"add", "gemini"}, "unknown agent 'gemini' (expected claude, codex, cursor or all)"},
        {{"add", "Claude"}, "unknown agent 'Claude' (expected claude, codex, cursor or all)"},
        {{"add", "claude", "--verbose"}, "unknown option '--verbose'"},
        {{"add", "claude", "-n"}, "unknown option '-n'"},
        {{"remove", "claude", "--tool", "/x/tirvelctl"}, "--tool does not apply to remove"},
        {{"status", "claude", "--dry-run"}, "--dry-run does not apply to status"},
        {{"snippet", "claude", "--home", "/x"}, "--home does not apply to snippet"},
        {{"add", "claude", "--home"}, "--home needs a value"},
        {{"add", "claude", "--home="}, "--home needs a value"},
        {{"add", "claude", "--tool", ""}, "--tool needs a value"},
        {{"add", "claude", "--tool", "bin/tirvelctl"}, "--tool needs an absolute path"},
        {{"add", "claude", "--tool", "/tmp/\xFF/tirvelctl"}, "--tool is not a UTF-8 path"},
        {{"add", "claude", "--home", "/a", "--home=/b"}, "--home given twice"},
        {{"add", "claude", "--dry-run", "--dry-run"}, "--dry-run given twice"},
        {{"add", "claude", "--dry-run=yes"}, "--dry-run takes no value"},
        {{"snippet"}, "snippet takes exactly one agent: claude, codex or cursor"},
        {{"snippet", "all"}, "snippet takes exactly one agent: claude, codex or cursor"},
        {{"snippet", "claude", "codex"}, "snippet takes exactly one agent: claude, codex or cursor"},
        {{"version", "claude"}, "version takes no arguments"},
    };
    for (const Case& test : cases) {
        const Ran run = hooks(test.arguments);
        EXPECT_EQ(run.status, 2) << test.message;
        EXPECT_EQ(run.out, "") << test.message;
        EXPECT_EQ(run.err, "tirvel-hooks: " + test.message + "\n" + usage);
    }
}

TEST(LineDiff, UnifiedDiffs) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        std::string diff;
    };
    const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    const Case cases[] = {
        {"equal texts", "a\nb\n", "a\nb\n", ""},
        {"both empty", "", "", ""},
        {"from nothing", "", "a\nb\n", "--- old\n+++ new\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"to nothing", "a\n", "", "--- old\n+++ new\n@@ -1 +0,0 @@\n-a\n"},
        {"one line changed in the middle", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
         "--- old\n+++ new\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        {"changes six lines apart share a hunk", ten, "one\n2\n3\n4\n5\n6\n7\neight\n9\n10\n",
         "--- old\n+++ new\n@@ -1,10 +1,10 @@\n-1\n+one\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+eight\n 9\n 10\n"},
        {"changes eight lines apart do not", ten, "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n",
         "--- old\n+++ new\n@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+ten\n"},
        {"an insertion", "a\nc\n", "a\nb\nc\n", "--- old\n+++ new\n@@ -1,2 +1,3 @@\n a\n+b\n c\n"},
        {"the last line loses its line break", "a\nb\n", "a\nb",
         "--- old\n+++ new\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        {"the last line gains its line break", "a", "a\n",
         "--- old\n+++ new\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(unifiedDiff(test.before, test.after, "old", "new"), test.diff) << test.what;
    }
    // The context is the caller's.
    EXPECT_EQ(unifiedDiff(ten, "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n", "old", "new", 1),
              "--- old\n+++ new\n@@ -1,2 +1,2 @@\n-1\n+one\n 2\n@@ -9,2 +9,2 @@\n 9\n-10\n+ten\n");
}

}  // namespace
