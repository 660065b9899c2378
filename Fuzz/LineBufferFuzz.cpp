// Any byte stream, cut into any chunks, with lines taken at any moments: the lines are those of the
// whole stream, and what is pending is exactly the bytes after the last line feed.

#include "Check.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // The first bytes choose the cuts; the stream is what remains, so both vary independently.
    std::vector<std::size_t> cuts;
    std::vector<bool> takeAfter;
    const std::size_t cutCount = provider.ConsumeIntegralInRange<std::size_t>(0, 32);
    for (std::size_t i = 0; i < cutCount; ++i) {
        cuts.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
        takeAfter.push_back(provider.ConsumeBool());
    }
    const std::string stream = provider.ConsumeRemainingBytesAsString();

    std::vector<std::string> expected;
    std::size_t lineStart = 0;
    for (std::size_t at = 0; at < stream.size(); ++at) {
        if (stream[at] == '\n') {
            expected.push_back(stream.substr(lineStart, at - lineStart));
            lineStart = at + 1;
        }
    }

    tirvel::LineBuffer buffer;
    std::vector<std::string> got;
    std::size_t fed = 0;
    std::size_t consumed = 0;
    auto take = [&] {
        while (std::optional<std::string> line = buffer.nextLine()) {
            consumed += line->size() + 1;
            got.push_back(std::move(*line));
        }
        FUZZ_CHECK(buffer.count() == fed - consumed);
    };
    for (std::size_t i = 0; fed < stream.size(); ++i) {
        // After the chosen cuts, the rest comes in pieces of growing size.
        const std::size_t length = i < cuts.size() ? cuts[i] : i;
        const std::size_t piece = std::min(length, stream.size() - fed);
        buffer.append(std::string_view(stream).substr(fed, piece));
        fed += piece;
        if (i >= takeAfter.size() || takeAfter[i]) {
            take();
        }
        FUZZ_CHECK(got.size() <= expected.size());
    }
    take();
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(buffer.count() == stream.size() - lineStart);
    FUZZ_CHECK(!buffer.nextLine());
    return 0;
}
