// Any transcript file, searched with small windows and limits so that every boundary is reached: the
// line found is exactly the one the backward search should find, worked out here the slow way.

#include "Check.hpp"
#include "TirvelControl/AgentInput/CodexTranscript.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using tirvel::CodexTranscript::marker;

// One folder for the whole run: making one per input would cost more than the search.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/tirvel-fuzz.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        folder_ = pattern;
        path_ = folder_ + "/rollout.jsonl";
    }
    ~Scratch() {
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    const std::string& write(std::string_view content) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd >= 0);
        FUZZ_CHECK(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
        ::close(fd);
        return path_;
    }

private:
    std::string folder_;
    std::string path_;
};

bool isTurnContext(std::string_view line) {
    auto record = tirvel::json::parseObject(line);
    const std::string* type = record ? tirvel::json::string(*record, "type") : nullptr;
    return type != nullptr && *type == "turn_context";
}

// Every marker from the last one back, as long as its window lies within the limit; a marker counts
// when its line starts at most 160 bytes before it and that line is a turn-context record.
std::optional<std::string> expected(std::string_view content, std::int64_t chunk, std::uint64_t limit) {
    if (chunk <= 0 || content.size() < marker.size()) {
        return std::nullopt;
    }
    const std::uint64_t size = content.size();
    for (std::size_t at = content.size() - marker.size() + 1; at-- > 0;) {
        if (content.compare(at, marker.size(), marker) != 0) {
            continue;
        }
        const std::uint64_t window = (size - 1 - at) / static_cast<std::uint64_t>(chunk);
        if (window * static_cast<std::uint64_t>(chunk) >= limit) {
            return std::nullopt;
        }
        const std::size_t feed = at == 0 ? std::string_view::npos : content.rfind('\n', at - 1);
        std::size_t start = 0;
        if (feed != std::string_view::npos && feed + 160 >= at) {
            start = feed + 1;
        } else if (feed != std::string_view::npos || at > 160) {
            continue;
        }
        const std::size_t end = content.find('\n', start);
        const std::string_view line =
            content.substr(start, end == std::string_view::npos ? end : end - start);
        if (isTurnContext(line)) {
            return std::string(line);
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    FuzzedDataProvider provider(data, size);
    const auto chunk = provider.ConsumeIntegralInRange<std::int64_t>(-1, 80);
    const auto limit = provider.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
    const std::string content = provider.ConsumeRemainingBytesAsString();
    const std::string& path = scratch.write(content);

    const auto found = tirvel::CodexTranscript::lastTurnContext(path, chunk, limit);
    FUZZ_CHECK(found == expected(content, chunk, limit));

    const auto last = expected(content, tirvel::CodexTranscript::chunk, tirvel::CodexTranscript::limit);
    FUZZ_CHECK(tirvel::CodexTranscript::autoReviewed(path) ==
               (last && tirvel::CodexTranscript::autoReviewedTurnContext(*last)));
    return 0;
}
