#include "TirvelControl/Installation/CodexHookReview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Support/Support.hpp"

namespace {

using tirvel::CodexHookReview::Problem;
using tirvel::CodexHookReview::Record;
using tirvel::CodexHookReview::Records;
using tirvel::CodexHookReview::records;
using tirvel::CodexHookReview::recordsAt;
using Kind = Problem::Kind;

std::string repeated(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) {
        text += unit;
    }
    return text;
}

TEST(CodexHookReview, RecordsOfTheHookStateTables) {
    const Record trusted{true, false};
    const Record off{false, true};
    const Record trustedOff{true, true};
    struct Case {
        std::string config;
        Records expected;
    } cases[] = {
        {"", {}},
        // As Codex writes it.
        {"model = \"o4\"\n\n[hooks.state]\n\n[hooks.state.\"/h/.codex/hooks.json:stop:0:0\"]\n"
         "trusted_hash = \"sha256:0559\"\n",
         {{"/h/.codex/hooks.json:stop:0:0", trusted}}},
        {"[hooks.state.\"/a:stop:0:0\"]\ntrusted_hash = \"sha256:1\"\nenabled = false\n",
         {{"/a:stop:0:0", trustedOff}}},
        {"[hooks.state.'/a:stop:0:0']\nenabled = false # turned off\n", {{"/a:stop:0:0", off}}},
        // Every other spelling TOML allows: one-line multi-line strings, dotted keys with blanks around
        // the dots, inline tables, escapes, CR LF.
        {"[hooks.state.\"/a:stop:0:0\"]\ntrusted_hash = \"\"\"sha256:1\"\"\"\n", {{"/a:stop:0:0", trusted}}},
        {"[hooks.state.\"/a:stop:0:0\"]\ntrusted_hash = '''sha256:1'''\n", {{"/a:stop:0:0", trusted}}},
        {"[hooks]\nstate . \"/a:stop:0:0\".trusted_hash = \"sha256:1\"\n", {{"/a:stop:0:0", trusted}}},
        {"[ hooks . state ]\n\"/a:stop:0:0\" = { trusted_hash = \"sha256:1\", enabled = true }\n",
         {{"/a:stop:0:0", trusted}}},
        {"hooks = { state = { \"/a:stop:0:0\" = { trusted_hash = \"s\", x = { y = { z = 1 } } } } }\n",
         {{"/a:stop:0:0", trusted}}},
        {"hooks.state.\"/caf\\u00e9:stop:0:0\".trusted_hash = 'sha256:1'\r\n",
         {{"/caf\xC3\xA9:stop:0:0", trusted}}},
        // An empty hash is no trust; a hash that is no string is none either.
        {"[hooks.state.\"/a:stop:0:0\"]\ntrusted_hash = \"\"\n", {{"/a:stop:0:0", Record{}}}},
        {"[hooks.state.\"/a:stop:0:0\"]\ntrusted_hash = 1\nenabled = \"false\"\n",
         {{"/a:stop:0:0", Record{}}}},
        // Tables elsewhere, and arrays of tables, are no records.
        {"[other.state.\"/a:stop:0:0\"]\ntrusted_hash = \"sha256:1\"\n", {}},
        {"[hooks.state.\"/a:stop:0:0\"]\n[other]\ntrusted_hash = \"sha256:1\"\n",
         {{"/a:stop:0:0", Record{}}}},
        {"[[hooks.state.\"/a:stop:0:0\"]]\ntrusted_hash = \"sha256:1\"\n", {}},
        {"hooks = 1\n", {}},
        {"[hooks]\nstate = [1]\n", {}},
        // Letters the parser's test for blanks once had no answer for, after a line-ending backslash.
        {"a = \"\"\"x \\\n   \xC3\xA9t\xC3\xA9 \\\n\xE3\x81\x82\"\"\"\n[hooks.state.\"k\"]\ntrusted_hash = "
         "\"\"\"\\\n \xD0\x96\"\"\"\n",
         {{"k", trusted}}},
        // A table header inside a multi-line string is text.
        {"notes = \"\"\"\n[hooks.state.\"/a:stop:0:0\"]\ntrusted_hash = \"sha256:1\"\n\"\"\"\n", {}},
        // Keys deep enough for Codex's records and well past them read as any other.
        {"[" + repeated("a.", 150) + "b]\n" + repeated("c.", 100) + "d = 1\n", {}},
    };
    for (const Case& test : cases) {
        const auto found = records(test.config);
        ASSERT_TRUE(found) << test.config << "\n" << found.error().reason;
        EXPECT_EQ(*found, test.expected) << test.config;
    }
}

// A text the parser refuses tells nothing of the review: it is an error with its place, and never
// the records of the part before it.
TEST(CodexHookReview, TextsThatAreNotTOMLFailWithTheirPlace) {
    struct Case {
        std::string config;
        Kind kind;
        std::int64_t line;
        std::int64_t column;
    } cases[] = {
        {"[hooks.state.\"/a:stop:0:0\"]\ntrusted_hash = \"sha256:1\"\nx = \"\\q\"\n", Kind::syntax, 3, 7},
        {"[hooks.state.\"/a:stop:0:0\nx = 1\n", Kind::syntax, 1, 26},
        {"a = 1\na = 2\n", Kind::syntax, 2, 5},
        {"caf\xC3\xA9 = 1\n", Kind::syntax, 1, 4},
        {"x = 1 \xC3\x9F\n", Kind::syntax, 1, 7},
        {"x = \"\"\"\\\xE3\x82\xA2\"\"\"\n", Kind::syntax, 1, 9},
        {"t = { a = 1,\n b = 2 }\n", Kind::syntax, 1, 13},
        {"a = \"\xFF\"\n", Kind::syntax, 1, 5},
        // Nested values the parser counts and refuses past its own limit.
        {"[hooks]\nstate = " + repeated("{ a = ", 300) + "1" + repeated(" }", 300) + "\n", Kind::syntax, 2,
         1545},
        {"x = " + repeated("[", 300) + repeated("]", 300) + "\n", Kind::syntax, 1, 261},
        // Dotted keys, which the parser follows without a limit, are bounded before it sees them.
        {"x = 1\n" + repeated("a . \"b\" . ", 300) + "c = 1\n", Kind::tooDeep, 2, 2553},
        {"[" + repeated("a.", 600) + "b]\n", Kind::tooDeep, 1, 1023},
        {"[" + repeated("a.", 300) + "b]\n" + repeated("c.", 300) + "d = 1\n", Kind::tooDeep, 2, 422},
    };
    for (const Case& test : cases) {
        const auto found = records(test.config);
        ASSERT_FALSE(found) << test.config;
        EXPECT_EQ(found.error().kind, test.kind) << test.config;
        EXPECT_EQ(found.error().line, test.line) << test.config;
        EXPECT_EQ(found.error().column, test.column) << test.config;
        EXPECT_EQ(found.error().reason.empty(), test.kind != Kind::syntax) << test.config;
    }
}

// Dots inside strings, comments and values open no table, whatever their number.
TEST(CodexHookReview, DotsOutsideKeysAreNoDepth) {
    const std::string dots = repeated(".", 5000);
    const std::string configs[] = {
        "[hooks.state.\"" + dots + "\"]\ntrusted_hash = '" + dots + "'\n",
        "a = \"\"\"" + dots + "\n" + dots + "\"\"\"\"\"\nb = '''" + dots + "\n'''''\n",
        "# " + dots + "\nx = 1 # " + dots + "\n",
        "x = [" + repeated("1.5, ", 2000) + "]\ny = [\n" + repeated("  { a.b = 1.5 },\n", 2000) + "]\n",
        "s = \"\\\"" + dots + "\"\n",
    };
    for (const std::string& config : configs) {
        const auto found = records(config);
        EXPECT_TRUE(found) << config.substr(0, 80) << "\n" << (found ? "" : found.error().reason);
    }
}

// Each of these ran the parser off the stack: inline tables and arrays nested 100 thousand deep, and a
// key of as many dotted parts.
TEST(CodexHookReview, DeepTextsFailWithoutExhaustingTheStack) {
    const std::string configs[] = {
        "[hooks]\nstate = { " + repeated("a = { ", 100000) + "x = 1" + repeated(" }", 100000) + " }\n",
        "x = " + repeated("[", 600000) + "\n",
        "[" + repeated("a . \"b\" . ", 60000) + "c]\nd = 1\n",
        repeated("a.", 300000) + "b = 1\n",
    };
    for (const std::string& config : configs) {
        EXPECT_FALSE(records(config)) << config.substr(0, 80);
    }
}

class CodexConfigFile : public ::testing::Test {
protected:
    tirvel::testing::TemporaryFolder folder;
    const std::string path = folder / "config.toml";
};

TEST_F(CodexConfigFile, AFileIsReadAsItsText) {
    EXPECT_EQ(recordsAt(path), Records{}) << "no file yet";
    tirvel::testing::writeFile(path, "[hooks.state.\"k\"]\ntrusted_hash = \"\"\"sha256:1\"\"\"\n");
    EXPECT_EQ(recordsAt(path), (Records{{"k", Record{true, false}}}));
    // Of any size up to the limit, whatever the file's size said when it was opened.
    const std::string large = "x = '" + std::string(tirvel::CodexHookReview::sizeLimit - 7, 'x') + "'\n";
    tirvel::testing::writeFile(path, large);
    EXPECT_EQ(recordsAt(path), Records{});
    tirvel::testing::writeFile(path, large + " ");
    ASSERT_FALSE(recordsAt(path));
    EXPECT_EQ(recordsAt(path).error().kind, Kind::tooLarge);
    tirvel::testing::writeFile(path, "x = 1\ny = \n");
    ASSERT_FALSE(recordsAt(path));
    EXPECT_EQ(recordsAt(path).error().line, 2);
}

// A FIFO made the reading wait for a writer for ever, and a link to /dev/zero filled the memory.
TEST_F(CodexConfigFile, OnlyARegularFileIsRead) {
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        Kind kind;
    } cases[] = {
        {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, Kind::notRegular},
        {"link to zero", [](const std::string& at) { ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0); },
         Kind::notRegular},
        {"folder", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); }, Kind::notRegular},
        {"unreadable file",
         [](const std::string& at) {
             tirvel::testing::writeFile(at, "x = 1\n");
             ASSERT_EQ(::chmod(at.c_str(), 0), 0);
         },
         Kind::unreadable},
    };
    for (const Case& test : cases) {
        if (test.kind == Kind::unreadable && ::geteuid() == 0) {
            continue;  // root reads any file
        }
        const std::string at = folder / test.name;
        test.make(at);
        const auto found = recordsAt(at);
        ASSERT_FALSE(found) << test.name;
        EXPECT_EQ(found.error().kind, test.kind) << test.name;
    }
}

}  // namespace
