// Any text: the parser either fails with a line and column inside the text or gives a value that
// every indentation writes back to an equal value, and the indentation finder always answers. The
// settings-file parser and the general reader share one lexer, so they must agree on every text
// except where their rules differ on purpose (a byte order mark, the depth limit, numbers too large
// for a double), and on the values they build.

#include "Check.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using tirvel::OrderedJSON;
namespace json = tirvel::json;

namespace {

// The general reader's value of the same document: the last of repeated keys, numbers read from
// their text. Absent when a number's text is beyond a double, which only the general reader refuses.
std::optional<json::Value> generalValue(const OrderedJSON& value) {
    switch (value.kind()) {
        case OrderedJSON::Kind::object: {
            json::Value object = json::Value::object();
            for (const auto& member : *value.members()) {
                auto inner = generalValue(member.value);
                if (!inner) {
                    return std::nullopt;
                }
                object[member.key] = std::move(*inner);
            }
            return object;
        }
        case OrderedJSON::Kind::array: {
            json::Value array = json::Value::array();
            for (const auto& element : *value.elements()) {
                auto inner = generalValue(element);
                if (!inner) {
                    return std::nullopt;
                }
                array.push_back(std::move(*inner));
            }
            return array;
        }
        case OrderedJSON::Kind::string:
            return json::Value(*value.stringValue());
        case OrderedJSON::Kind::number:
            return json::parse(*value.numberText());
        case OrderedJSON::Kind::boolean:
            return json::Value(*value.booleanValue());
        case OrderedJSON::Kind::null:
            return json::Value(nullptr);
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string found = OrderedJSON::indentation(text);
    FUZZ_CHECK(!found.empty());
    FUZZ_CHECK(found.find_first_not_of(" \t") == std::string::npos);

    auto parsed = OrderedJSON::parse(text);
    const auto general = json::parse(text);
    if (!parsed) {
        const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
        FUZZ_CHECK(parsed.error().line >= 1 && parsed.error().line <= lines);
        FUZZ_CHECK(parsed.error().column >= 1 &&
                   parsed.error().column <= static_cast<std::int64_t>(size) + 1);
        FUZZ_CHECK(!general || text.starts_with("\xEF\xBB\xBF") ||
                   parsed.error().reason == json::Fault::tooDeep);
        return 0;
    }
    const OrderedJSON& value = parsed.value();
    FUZZ_CHECK(value == value);
    const auto rebuilt = generalValue(value);
    FUZZ_CHECK(general.has_value() == rebuilt.has_value());
    FUZZ_CHECK(!general || *general == *rebuilt);

    for (const std::string_view indent :
         {std::string_view(""), std::string_view("  "), std::string_view("\t"), std::string_view(" \t "),
          std::string_view(found)}) {
        const std::string written = value.text(indent);
        auto reread = OrderedJSON::parse(written);
        FUZZ_CHECK(reread.ok());
        FUZZ_CHECK(reread.value() == value);
        // The writer is a function of the value alone: what it wrote, read back, is written the same.
        FUZZ_CHECK(reread.value().text(indent) == written);
    }
    return 0;
}
