// Any agent message: the preview and the summary are one line of at most 120 user-perceived
// characters, trimmed, and well-formed UTF-8 whenever the message was; the preview is what reading
// the message the slow way and rendering it whole gives.

#include "Check.hpp"
#include "Support/PreviewReference.hpp"
#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Services/JSON.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

void checkLine(const std::optional<std::string>& result, bool wellFormed) {
    if (!result) {
        return;
    }
    FUZZ_CHECK(!result->empty());
    FUZZ_CHECK(tirvel::text::characterCount(*result) <= 120);
    FUZZ_CHECK(!tirvel::text::containsNewline(*result));
    FUZZ_CHECK(tirvel::text::trimBlanks(*result) == *result);
    if (wellFormed) {
        FUZZ_CHECK(tirvel::text::isValidUTF8(*result));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    const bool wellFormed = tirvel::text::isValidUTF8(message);

    const std::optional<std::string> preview = tirvel::AgentNotification::messagePreview(message);
    checkLine(preview, wellFormed);
    FUZZ_CHECK(preview == tirvel::reference::messagePreview(message));
    const std::optional<std::string> summary = tirvel::AgentNotification::summary(std::string_view(message));
    checkLine(summary, wellFormed);
    // A short first line comes back whole, a long one cut with the ellipsis.
    if (summary && !summary->ends_with(tirvel::text::ellipsis)) {
        FUZZ_CHECK(message.find(*summary) != std::string::npos);
    }
    if (wellFormed) {
        // The JSON form reads the same text, and gives nothing for any other type.
        const tirvel::json::Value value = message;
        FUZZ_CHECK(tirvel::AgentNotification::summary(&value) == summary);
        const tirvel::json::Value number = static_cast<std::int64_t>(size);
        FUZZ_CHECK(!tirvel::AgentNotification::summary(&number));
    }
    return 0;
}
