#include "JSON.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace tirvel::json {

std::optional<Value> parse(std::string_view text) {
    // nlohmann's lexer takes a NUL byte for the end of the input, so "1\0x" would read as 1. A NUL byte
    // is never valid anywhere in JSON text (raw control characters are not allowed in strings either).
    if (std::memchr(text.data(), 0, text.size()) != nullptr) {
        return std::nullopt;
    }
    try {
        Value value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) {
            return std::nullopt;
        }
        return value;
    } catch (...) {
        // Only allocation failure can get here; callers treat it like unreadable input.
        return std::nullopt;
    }
}

std::optional<Value> parseObject(std::string_view text) {
    auto value = parse(text);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto& members = object.get_ref<const Value::object_t&>();
    auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
}

const std::string* string(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const Value* object(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

const Value* array(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    return value && value->is_array() ? value : nullptr;
}

std::optional<bool> boolean(const Value& object, std::string_view key) {
    const Value* value = member(object, key);
    if (!value || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<std::vector<std::string>> strings(const Value& object, std::string_view key) {
    const Value* list = array(object, key);
    if (!list) {
        return std::nullopt;
    }
    std::vector<std::string> result;
    result.reserve(list->size());
    for (const auto& element : *list) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        result.push_back(element.get_ref<const std::string&>());
    }
    return result;
}

namespace {

// Length of the well-formed UTF-8 sequence that starts at `at` (a lead byte of 0x80 or above), or 0.
// Overlong forms, surrogates and scalars above U+10FFFF are not well formed.
std::size_t sequenceLength(const unsigned char* at, const unsigned char* end) {
    const unsigned char lead = at[0];
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - at) < length) {
        return 0;
    }
    if (at[1] < low || at[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (at[i] < 0x80 || at[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Bytes that a quoted string cannot hold as they are; the solidus only on request.
constexpr bool needsEscape(unsigned char byte, bool escapeSlash) {
    return byte < 0x20 || byte == '"' || byte == '\\' || (byte == '/' && escapeSlash);
}

void appendNumber(std::string& out, const Value& value, bool& failed) {
    char buffer[32];
    std::to_chars_result written{};
    switch (value.type()) {
        case Value::value_t::number_integer:
            written = std::to_chars(std::begin(buffer), std::end(buffer), value.get<std::int64_t>());
            break;
        case Value::value_t::number_unsigned:
            written = std::to_chars(std::begin(buffer), std::end(buffer), value.get<std::uint64_t>());
            break;
        default: {
            const double number = value.get<double>();
            // JSON has no text for these; writing "null" would silently change the document.
            if (!std::isfinite(number)) {
                failed = true;
                return;
            }
            written = std::to_chars(std::begin(buffer), std::end(buffer), number);
            break;
        }
    }
    out.append(buffer, written.ptr);
}

// One container being written and the position of its next element. Deeply nested input (an agent's
// tool input can be megabytes of brackets) must not exhaust the call stack, so the writer keeps its
// own stack instead of recursing.
struct Frame {
    const Value* container;
    Value::object_t::const_iterator member;
    Value::array_t::const_iterator element;
    bool first = true;
};

}  // namespace

bool appendQuoted(std::string& out, std::string_view text, WriteOptions options) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    out.push_back('"');
    while (at < end) {
        // Copy the longest run of bytes that need nothing, then deal with the byte that stopped it.
        const auto* run = at;
        while (at < end && *at < 0x80 && !needsEscape(*at, options.escapeSlash)) {
            ++at;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run));
        if (at == end) {
            break;
        }
        const unsigned char byte = *at;
        if (byte >= 0x80) {
            const std::size_t length = sequenceLength(at, end);
            if (length == 0) {
                return false;
            }
            out.append(reinterpret_cast<const char*>(at), length);
            at += length;
            continue;
        }
        out.push_back('\\');
        switch (byte) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case '\b':
                out.push_back('b');
                break;
            case '\f':
                out.push_back('f');
                break;
            case '\n':
                out.push_back('n');
                break;
            case '\r':
                out.push_back('r');
                break;
            case '\t':
                out.push_back('t');
                break;
            default: {
                const char escape[] = {'u', '0', '0', hex[byte >> 4], hex[byte & 0x0F]};
                out.append(escape, sizeof escape);
                break;
            }
        }
        ++at;
    }
    out.push_back('"');
    return true;
}

std::optional<std::string> compact(const Value& root, WriteOptions options) {
    std::string out;
    out.reserve(256);
    std::vector<Frame> stack;
    bool failed = false;

    // Writes a scalar, or opens a container and pushes it; false when the value cannot be written.
    auto begin = [&](const Value& value) -> bool {
        switch (value.type()) {
            case Value::value_t::null:
                out.append("null");
                return true;
            case Value::value_t::boolean:
                out.append(value.get<bool>() ? "true" : "false");
                return true;
            case Value::value_t::number_integer:
            case Value::value_t::number_unsigned:
            case Value::value_t::number_float:
                appendNumber(out, value, failed);
                return !failed;
            case Value::value_t::string:
                return appendQuoted(out, value.get_ref<const std::string&>(), options);
            case Value::value_t::object: {
                out.push_back('{');
                const auto& members = value.get_ref<const Value::object_t&>();
                stack.push_back(Frame{&value, members.begin(), {}, true});
                return true;
            }
            case Value::value_t::array: {
                out.push_back('[');
                const auto& elements = value.get_ref<const Value::array_t&>();
                stack.push_back(Frame{&value, {}, elements.begin(), true});
                return true;
            }
            case Value::value_t::binary:
            case Value::value_t::discarded:
                return false;
        }
        return false;
    };

    try {
        if (!begin(root)) {
            return std::nullopt;
        }
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const Value* next = nullptr;
            if (frame.container->is_object()) {
                const auto& members = frame.container->get_ref<const Value::object_t&>();
                if (frame.member == members.end()) {
                    out.push_back('}');
                    stack.pop_back();
                    continue;
                }
                if (!frame.first) {
                    out.push_back(',');
                }
                if (!appendQuoted(out, frame.member->first, options)) {
                    return std::nullopt;
                }
                out.push_back(':');
                next = &frame.member->second;
                ++frame.member;
            } else {
                const auto& elements = frame.container->get_ref<const Value::array_t&>();
                if (frame.element == elements.end()) {
                    out.push_back(']');
                    stack.pop_back();
                    continue;
                }
                if (!frame.first) {
                    out.push_back(',');
                }
                next = &*frame.element;
                ++frame.element;
            }
            frame.first = false;
            // `frame` may dangle after this call: begin() can grow the stack.
            if (!begin(*next)) {
                return std::nullopt;
            }
        }
    } catch (...) {
        // Allocation failure: the text cannot be produced.
        return std::nullopt;
    }
    return out;
}

}  // namespace tirvel::json
