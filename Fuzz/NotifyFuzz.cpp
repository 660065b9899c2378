// Any hook input, for every agent: notify gives a request or nothing (never a usage error, without
// --kind), every request is written as one line that reads back as the same request, a permission
// description stays within what the application's card can hold, and a permission request keeps for
// its reply what a second reading of the hook input would give. The tool call's identity is hashed
// without its text being written: for any value the streamed hash is the hash of the compact text.

#include "Check.hpp"
#include "TirvelControl/Services/JSON.hpp"
#include "TirvelControl/Services/Text.hpp"
#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace {

using tirvel::AgentPermission;
using tirvel::ControlRequest;
using namespace tirvel::ControlCommandLine;

bool isIdentifier(const std::string& text) {
    return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

bool fitsCut(std::string_view text) {
    return tirvel::text::characterCount(text) <= 401;
}

bool isBlankLine(const AgentPermission::Line& line) {
    return tirvel::text::trimBlanks(line.text).empty();
}

void checkPermission(const AgentPermission& permission) {
    FUZZ_CHECK(fitsCut(permission.subject));
    if (permission.action == AgentPermission::Action::run) {
        // A run of blank lines in a command counts as one line, within a bound of its own.
        std::size_t counted = 0;
        for (std::size_t index = 0; index < permission.lines.size(); ++index) {
            const bool repeated =
                index > 0 && isBlankLine(permission.lines[index]) && isBlankLine(permission.lines[index - 1]);
            counted += repeated ? 0 : 1;
        }
        FUZZ_CHECK(counted <= 300 && permission.lines.size() <= 3000);
    } else {
        FUZZ_CHECK(permission.lines.size() <= 300);
    }
    std::size_t bytes = 0;
    for (const AgentPermission::Line& line : permission.lines) {
        bytes += line.text.size();
        if (permission.action != AgentPermission::Action::plan) {
            FUZZ_CHECK(fitsCut(line.text));
        }
    }
    if (permission.action == AgentPermission::Action::plan) {
        FUZZ_CHECK(bytes <= 20000);
    }
    if (permission.questions) {
        FUZZ_CHECK(permission.action == AgentPermission::Action::ask);
        FUZZ_CHECK(permission.questions->size() <= 4);
        for (const AgentPermission::Question& question : *permission.questions) {
            FUZZ_CHECK(fitsCut(question.header) && fitsCut(question.text));
            FUZZ_CHECK(question.options.size() <= 6);
            for (const AgentPermission::Question::Option& option : question.options) {
                FUZZ_CHECK(fitsCut(option.label) && fitsCut(option.detail.value_or("")));
            }
        }
    }
}

void check(std::string_view agent, const std::optional<std::string>& hookInput) {
    int inputReads = 0;
    const Inputs inputs{
        [&]() -> std::optional<tirvel::files::Bytes> {
            ++inputReads;
            return hookInput ? std::optional(tirvel::files::Bytes(*hookInput)) : std::nullopt;
        },
        "/Users/me/src",
        []() -> std::optional<std::int32_t> { return 4242; },
        // Both answers of the transcript test are reached, by the path's length.
        [](const std::string& path) { return path.size() % 2 == 0; },
        {},
    };
    const Parsed parsed = notify({{"--agent", std::string(agent)}}, {}, inputs);
    FUZZ_CHECK(inputReads == 1);
    FUZZ_CHECK(parsed.kind == Parsed::Case::run || parsed.kind == Parsed::Case::nothing);
    if (parsed.kind != Parsed::Case::run) {
        return;
    }
    const ControlRequest& request = parsed.request.value();
    FUZZ_CHECK(request.command == ControlRequest::Command::notify);
    FUZZ_CHECK(request.agent == std::string(agent));
    FUZZ_CHECK(request.process == 4242);
    FUZZ_CHECK(request.activity.has_value() != request.kind.has_value());
    if (request.activity) {
        FUZZ_CHECK(!request.message && !request.permission);
    }
    if (request.session) {
        FUZZ_CHECK(isIdentifier(*request.session));
    }
    if (agent == "cursor" && !request.activity) {
        FUZZ_CHECK(!request.permission && !request.toolCall);
    }
    if (request.permission) {
        checkPermission(*request.permission);
    }
    // The reply's context comes from the run's one reading of the hook input, after the interpreters
    // have read it: it must be what a reading of its own would give.
    FUZZ_CHECK(parsed.reply.has_value() == request.permission.has_value());
    if (parsed.reply) {
        auto document = tirvel::json::parseObject(hookInput.value());
        FUZZ_CHECK(document.has_value());
        FUZZ_CHECK(*parsed.reply == tirvel::HookReply::context(request, &*document));
    }
    const std::string line = tirvel::ControlCoding::line(request);
    FUZZ_CHECK(line != "{}\n");
    FUZZ_CHECK(std::count(line.begin(), line.end(), '\n') == 1 && line.back() == '\n');
    auto reread =
        tirvel::ControlCoding::decode<ControlRequest>(std::string_view(line).substr(0, line.size() - 1));
    FUZZ_CHECK(reread.ok());
    FUZZ_CHECK(reread.value() == request);
}

std::uint64_t plainHash(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char byte : bytes) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    return hash;
}

void checkHash(const tirvel::json::Value& value) {
    for (const tirvel::json::WriteOptions options : {tirvel::json::WriteOptions{}, {.escapeSlash = true}}) {
        const std::optional<std::string> text = tirvel::json::compact(value, options);
        tirvel::json::FNV1a hash;
        FUZZ_CHECK(tirvel::json::hashCompact(value, options, hash) == text.has_value());
        FUZZ_CHECK(!text || hash.value() == plainHash(*text));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<std::string> hookInput(std::string(reinterpret_cast<const char*>(data), size));
    const auto value = tirvel::json::parse(*hookInput);
    if (value) {
        checkHash(*value);
    }
    // The reader builds what nlohmann builds and refuses what it refuses; nlohmann would take a NUL
    // byte for the end of the input.
    if (hookInput->find('\0') == std::string::npos) {
        const auto reference = tirvel::json::Value::parse(*hookInput, nullptr, false);
        FUZZ_CHECK(reference.is_discarded() != value.has_value());
        FUZZ_CHECK(!value || *value == reference);
    }
    // Bytes that need not be UTF-8, as a string and as a key.
    checkHash(tirvel::json::Value(*hookInput));
    checkHash(tirvel::json::Value{{*hookInput, nullptr}});
    for (std::string_view agent : {"claude", "codex", "cursor", "Claude"}) {
        check(agent, hookInput);
    }
    return 0;
}
