// Any line from the other end of the control socket: decoding either rejects it or gives a record
// that is written as one line, reads back as the same record and is written again as the same bytes.
// The rejection is of one kind for every record when the text itself is not JSON, and a line read as
// the one element of a list is read as it is on its own.

#include "Check.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

template <class Record>
void roundTrip(std::string_view line) {
    auto decoded = tirvel::ControlCoding::decode<Record>(line);
    if (!decoded) {
        return;
    }
    const std::string written = tirvel::ControlCoding::line(decoded.value());
    FUZZ_CHECK(written != "{}\n");
    FUZZ_CHECK(std::count(written.begin(), written.end(), '\n') == 1 && written.back() == '\n');
    auto reread =
        tirvel::ControlCoding::decode<Record>(std::string_view(written).substr(0, written.size() - 1));
    FUZZ_CHECK(reread.ok());
    FUZZ_CHECK(reread.value() == decoded.value());
    FUZZ_CHECK(tirvel::ControlCoding::line(reread.value()) == written);
}

// Whether the text is JSON does not depend on the record it is read as.
void sameVerdictOnTheText(std::string_view line) {
    auto notJSON = [](const auto& decoded) {
        return !decoded.ok() && decoded.error() == tirvel::DecodingError::notJSON;
    };
    const bool response = notJSON(tirvel::ControlCoding::decode<tirvel::ControlResponse>(line));
    FUZZ_CHECK(response == notJSON(tirvel::ControlCoding::decode<tirvel::ControlEvent>(line)));
    FUZZ_CHECK(response == notJSON(tirvel::ControlCoding::decode<tirvel::WorkspaceSummary>(line)));
    FUZZ_CHECK(response == notJSON(tirvel::ControlCoding::decode<tirvel::Attention>(line)));
    FUZZ_CHECK(response == notJSON(tirvel::ControlCoding::decode<tirvel::ControlRequest>(line)));
}

// A list that holds the line as its one element holds what decoding the line alone gives.
void sameInAList(std::string_view line) {
    auto alone = tirvel::ControlCoding::decode<tirvel::WorkspaceSummary>(line);
    // A byte order mark may open a text, not an element.
    if ((!alone.ok() && alone.error() == tirvel::DecodingError::notJSON) ||
        line.starts_with("\xEF\xBB\xBF")) {
        return;
    }
    auto listed = tirvel::ControlCoding::decodeEach<tirvel::WorkspaceSummary>("[" + std::string(line) + "]");
    FUZZ_CHECK(listed.ok() && listed.value().size() == 1);
    FUZZ_CHECK(listed.value()[0] == alone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    roundTrip<tirvel::ControlResponse>(line);
    roundTrip<tirvel::ControlEvent>(line);
    // The listening side reads requests from any program that connects.
    roundTrip<tirvel::ControlRequest>(line);
    roundTrip<tirvel::WorkspaceSummary>(line);
    roundTrip<tirvel::Attention>(line);
    roundTrip<tirvel::AgentPermission>(line);
    sameVerdictOnTheText(line);
    sameInAList(line);
    return 0;
}
