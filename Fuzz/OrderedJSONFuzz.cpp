// Any text: the parser either fails with a line inside the text or gives a value that every
// indentation writes back to an equal value, and the indentation finder always answers.

#include "Check.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using tirvel::OrderedJSON;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string found = OrderedJSON::indentation(text);
    FUZZ_CHECK(!found.empty());
    FUZZ_CHECK(found.find_first_not_of(" \t") == std::string::npos);

    auto parsed = OrderedJSON::parse(text);
    if (!parsed) {
        const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
        FUZZ_CHECK(parsed.error().line >= 1 && parsed.error().line <= lines);
        return 0;
    }
    const OrderedJSON& value = parsed.value();
    FUZZ_CHECK(value == value);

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
