// Any line from the other end of the control socket: decoding either rejects it or gives a record
// that is written as one line and reads back as the same record. The records the tool reads straight
// from the text decode exactly as they do through a tree of JSON values: the same record, or the same
// error.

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
}

template <class Record>
void sameAsTree(std::string_view line) {
    auto direct = tirvel::ControlCoding::decode<Record>(line);
    auto tree = tirvel::json::parseObject(line);
    if (!tree) {
        FUZZ_CHECK(!direct.ok() && direct.error() == tirvel::DecodingError::notJSON);
        return;
    }
    FUZZ_CHECK(direct == tirvel::ControlCoding::decodeValue<Record>(*tree));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    roundTrip<tirvel::ControlResponse>(line);
    roundTrip<tirvel::ControlEvent>(line);
    // The listening side reads requests from any program that connects.
    roundTrip<tirvel::ControlRequest>(line);
    sameAsTree<tirvel::ControlResponse>(line);
    sameAsTree<tirvel::ControlEvent>(line);
    sameAsTree<tirvel::WorkspaceSummary>(line);
    sameAsTree<tirvel::Attention>(line);
    return 0;
}
