#include "TirvelControl/Services/JSON.hpp"

#include "TirvelControl/Services/ByteScan.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

namespace tirvel::json {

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

std::string* string(Value& object, std::string_view key) {
    // The object itself is not const, so neither is any string in it.
    return const_cast<std::string*>(string(std::as_const(object), key));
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

// Where compact text goes. Every kind takes the text in the same calls, so that a hash sees exactly
// the bytes a string would hold: a string, a string handed on in pieces of about 64 KiB (a caller
// that only forwards the text of a large value never holds it whole), or a hash of the bytes alone.
class TextOut {
public:
    explicit TextOut(std::string& out) : out_(out) {}
    void append(std::string_view bytes) { out_.append(bytes); }
    void push(char byte) { out_.push_back(byte); }
    void settle() {}
    void finish() {}

protected:
    std::string& out_;
};

class PiecesOut : public TextOut {
public:
    PiecesOut(std::string& out, const std::function<void(std::string_view)>& consume)
        : TextOut(out), consume_(consume) {}
    void settle() {
        if (out_.size() >= piece) {
            consume_(out_);
            out_.clear();
        }
    }
    void finish() {
        if (!out_.empty()) {
            consume_(out_);
            out_.clear();
        }
    }

private:
    static constexpr std::size_t piece = 0x10000;
    const std::function<void(std::string_view)>& consume_;
};

class HashOut {
public:
    explicit HashOut(FNV1a& hash) : hash_(hash) {}
    void append(std::string_view bytes) { hash_.add(bytes); }
    void push(char byte) { hash_.add(byte); }
    void settle() {}
    void finish() {}

private:
    FNV1a& hash_;
};

template <class Out>
bool quote(Out& out, std::string_view text, WriteOptions options) {
    return options.escapeSlash ? bytes::quote<true>(out, text, options.replaceMalformed)
                               : bytes::quote<false>(out, text, options.replaceMalformed);
}

template <class Out>
void appendNumber(Out& out, const Value& value, bool& failed) {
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
    out.append(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

// One container being written and the position of its next element. Deeply nested input (an agent's
// tool input can be megabytes of brackets) must not exhaust the call stack, so the writer keeps its
// own stack instead of recursing. A container's first element is written as it is opened, so every
// later one follows a comma; and the frame holds all that climbing back up needs, so that leaving
// half a million levels reads the stack alone rather than the tree once more.
struct Frame {
    // An object's members, or null for an array.
    const Value::object_t* members;
    Value::object_t::const_iterator member;
    // An array's next element and its end.
    const Value* element;
    const Value* end;
};

}  // namespace

bool appendQuoted(std::string& out, std::string_view text, WriteOptions options) {
    TextOut sink(out);
    return quote(sink, text, options);
}

namespace {

template <class Out>
bool write(const Value& root, WriteOptions options, Out& out) {
    std::vector<Frame> stack;
    bool failed = false;

    // Writes a scalar or an empty container whole and gives null; opens any other container, pushes
    // it, and gives its first element (after its key, in an object).
    auto open = [&](const Value& value) -> const Value* {
        switch (value.type()) {
            case Value::value_t::null:
                out.append("null");
                return nullptr;
            case Value::value_t::boolean:
                out.append(value.get<bool>() ? "true" : "false");
                return nullptr;
            case Value::value_t::number_integer:
            case Value::value_t::number_unsigned:
            case Value::value_t::number_float:
                appendNumber(out, value, failed);
                return nullptr;
            case Value::value_t::string:
                failed = !quote(out, value.get_ref<const std::string&>(), options);
                return nullptr;
            case Value::value_t::object: {
                const auto& members = value.get_ref<const Value::object_t&>();
                if (members.empty()) {
                    out.append("{}");
                    return nullptr;
                }
                out.push('{');
                auto first = members.begin();
                if (!quote(out, first->first, options)) {
                    failed = true;
                    return nullptr;
                }
                out.push(':');
                stack.push_back(Frame{&members, std::next(first), nullptr, nullptr});
                return &first->second;
            }
            case Value::value_t::array: {
                const auto& elements = value.get_ref<const Value::array_t&>();
                if (elements.empty()) {
                    out.append("[]");
                    return nullptr;
                }
                out.push('[');
                const Value* first = elements.data();
                stack.push_back(Frame{nullptr, {}, first + 1, first + elements.size()});
                return first;
            }
            case Value::value_t::binary:
            case Value::value_t::discarded:
                break;
        }
        failed = true;
        return nullptr;
    };

    try {
        const Value* next = &root;
        for (;;) {
            while (next != nullptr) {
                out.settle();
                next = open(*next);
            }
            if (failed) {
                return false;
            }
            if (stack.empty()) {
                break;
            }
            out.settle();
            Frame& frame = stack.back();
            if (frame.members != nullptr) {
                if (frame.member == frame.members->end()) {
                    out.push('}');
                    stack.pop_back();
                    continue;
                }
                out.push(',');
                if (!quote(out, frame.member->first, options)) {
                    return false;
                }
                out.push(':');
                next = &frame.member->second;
                ++frame.member;
            } else {
                if (frame.element == frame.end) {
                    out.push(']');
                    stack.pop_back();
                    continue;
                }
                out.push(',');
                next = frame.element++;
            }
        }
    } catch (...) {
        // Allocation failure: the text cannot be produced.
        return false;
    }
    out.finish();
    return true;
}

}  // namespace

std::optional<std::string> compact(const Value& value, WriteOptions options) {
    std::string text;
    text.reserve(256);
    TextOut out(text);
    if (!write(value, options, out)) {
        return std::nullopt;
    }
    return text;
}

bool compact(const Value& value, WriteOptions options, const std::function<void(std::string_view)>& consume) {
    std::string text;
    PiecesOut out(text, consume);
    return write(value, options, out);
}

bool hashCompact(const Value& value, WriteOptions options, FNV1a& hash) {
    HashOut out(hash);
    return write(value, options, out);
}

bool hashQuoted(std::string_view text, WriteOptions options, FNV1a& hash) {
    HashOut out(hash);
    return quote(out, text, options);
}

}  // namespace tirvel::json
