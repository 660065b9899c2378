#include "TirvelControl/Installation/CodexHookReview.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using tirvel::CodexHookReview::Record;
using tirvel::CodexHookReview::records;
using Records = std::map<std::string, Record>;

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
        // Other spellings TOML allows: dotted keys, blanks around dots, inline tables, escapes, CR LF.
        {"[hooks]\nstate.\"/a:stop:0:0\".trusted_hash = \"sha256:1\"\n", {{"/a:stop:0:0", trusted}}},
        {"[ hooks . state ]\n\"/a:stop:0:0\" = { trusted_hash = \"sha256:1\", enabled = true }\n",
         {{"/a:stop:0:0", trusted}}},
        {"hooks.state.\"/caf\\u00e9:stop:0:0\".trusted_hash = 'sha256:1'\r\n",
         {{"/caf\xC3\xA9:stop:0:0", trusted}}},
        // An empty hash is no trust; a record of another table is not one of hooks.state.
        {"[hooks.state.\"/a:stop:0:0\"]\ntrusted_hash = \"\"\n", {{"/a:stop:0:0", Record{}}}},
        {"[other.state.\"/a:stop:0:0\"]\ntrusted_hash = \"sha256:1\"\n", {}},
        {"[hooks.state.\"/a:stop:0:0\"]\n[other]\ntrusted_hash = \"sha256:1\"\n", {}},
        {"[[hooks.state.\"/a:stop:0:0\"]]\ntrusted_hash = \"sha256:1\"\n", {}},
        // Lines inside a multi-line string or array are values, not tables.
        {"notes = \"\"\"\n[hooks.state.\"/a:stop:0:0\"]\n\"\"\"\ntrusted_hash = \"sha256:1\"\n", {}},
        {"list = [\n  [1, 2],\n]\n[hooks.state.\"/a:stop:0:0\"]\ntrusted_hash = \"sha256:1\"\n",
         {{"/a:stop:0:0", trusted}}},
        // Inline tables nest as deep as a record lies, and no deeper table or one elsewhere is read.
        {"hooks = { state = { \"/a:stop:0:0\" = { trusted_hash = \"s\", x = { y = { z = 1 } } } } }\n"
         "other = { state = { \"/b:stop:0:0\" = { trusted_hash = \"s\" } } }\n"
         "hooks.state = { \"/c:stop:0:0\" = { enabled = false, deep = { trusted_hash = \"s\" } } }\n",
         {{"/a:stop:0:0", trusted}, {"/c:stop:0:0", off}}},
        // Broken lines are passed over.
        {"[hooks.state.\"/a:stop:0:0\nx = \"\\q\"\n[hooks.state.\"/b:stop:0:0\"]\ntrusted_hash = \"s\"\n",
         {{"/b:stop:0:0", trusted}}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(records(test.config), test.expected) << test.config;
    }
}

}  // namespace
