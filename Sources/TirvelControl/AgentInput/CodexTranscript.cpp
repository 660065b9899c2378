#include "TirvelControl/AgentInput/CodexTranscript.hpp"

#include "TirvelControl/Services/JSON.hpp"
#include "TirvelControl/Services/Platform.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TIRVEL_TRANSCRIPT_AVX2 1
#endif

namespace tirvel::CodexTranscript {
namespace {

constexpr std::uint64_t lookBack = 160;
constexpr std::size_t piece = 0x10000;
constexpr std::size_t longestLine = 0xFFFFF;
// A marker that begins this close before a window's end runs into the next window up the file.
constexpr std::size_t overlap = marker.size() - 1;

// Two bytes of the marker, six apart, probed together: "x" alone is everywhere in transcripts ("text",
// hexadecimal output), but "_" six bytes before "x" is rare outside "turn_context".
constexpr std::size_t underscoreAt = marker.find('_');
constexpr std::size_t exAt = marker.find('x');
static_assert(underscoreAt == 12 && exAt == 18);

// The descriptor is closed on every way out of a search. O_NONBLOCK keeps a FIFO at the path from
// blocking the open until a writer appears; the size query then fails on it.
class File {
public:
    explicit File(const std::string& path)
        : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
    ~File() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }

    std::optional<std::uint64_t> size() const {
        const off_t end = ::lseek(descriptor_, 0, SEEK_END);
        if (end < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(end);
    }

    // Up to `count` bytes at `offset`; fewer only at the end of the file. Absent when a read fails.
    std::optional<std::size_t> read(char* into, std::size_t count, std::uint64_t offset) const {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got =
                ::pread(descriptor_, into + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::nullopt;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int descriptor_;
};

bool markerAt(const char* data) {
    return std::memcmp(data, marker.data(), marker.size()) == 0;
}

// Candidates are marker starts in [0, count): every probe stays inside the window.
std::optional<std::size_t> lastMarkerScalar(const char* data, std::size_t count) {
    for (std::size_t start = count; start-- > 0;) {
        if (data[start + exAt] == 'x' && data[start + underscoreAt] == '_' && markerAt(data + start)) {
            return start;
        }
    }
    return std::nullopt;
}

// The vector loops only find blocks of candidates where both probe bytes match; such blocks are rare
// enough that the scalar loop confirms them.
constexpr std::size_t block = 64;

using Bytes = unsigned char __attribute__((vector_size(16)));
using Mask = decltype(std::declval<Bytes>() == std::declval<Bytes>());

Mask probe(const char* data) {
    constexpr Bytes underscore = {'_', '_', '_', '_', '_', '_', '_', '_',
                                  '_', '_', '_', '_', '_', '_', '_', '_'};
    constexpr Bytes ex = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    Bytes first;
    Bytes second;
    std::memcpy(&first, data + underscoreAt, sizeof first);
    std::memcpy(&second, data + exAt, sizeof second);
    return (first == underscore) & (second == ex);
}

bool blockMayHold(const char* data) {
    const Mask found = probe(data) | probe(data + 16) | probe(data + 32) | probe(data + 48);
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

std::optional<std::size_t> lastMarkerPortable(const char* data, std::size_t count) {
    while (count >= block) {
        const std::size_t base = count - block;
        if (blockMayHold(data + base)) {
            if (const auto start = lastMarkerScalar(data + base, block)) {
                return base + *start;
            }
        }
        count = base;
    }
    return lastMarkerScalar(data, count);
}

#ifdef TIRVEL_TRANSCRIPT_AVX2
// The whole loop carries the target: a call from plain code into an AVX2 function per block is not
// inlined and costs more than the probe.
__attribute__((target("avx2"))) std::optional<std::size_t> lastMarkerWide(const char* data,
                                                                          std::size_t count) {
    const __m256i underscore = _mm256_set1_epi8('_');
    const __m256i ex = _mm256_set1_epi8('x');
    while (count >= block) {
        const std::size_t base = count - block;
        const char* at = data + base;
        const __m256i low = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + underscoreAt)),
                              underscore),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + exAt)), ex));
        const __m256i high = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 + underscoreAt)),
                              underscore),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 + exAt)), ex));
        const __m256i found = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(found, found) == 0) {
            if (const auto start = lastMarkerScalar(at, block)) {
                return base + *start;
            }
        }
        count = base;
    }
    return lastMarkerScalar(data, count);
}
#endif

// The start of the last marker that lies whole inside the first `length` bytes.
std::optional<std::size_t> lastMarker(const char* data, std::size_t length) {
    if (length < marker.size()) {
        return std::nullopt;
    }
    const std::size_t count = length - overlap;
#ifdef TIRVEL_TRANSCRIPT_AVX2
    static const bool wide = platform::hasAVX2();
    if (wide) {
        return lastMarkerWide(data, count);
    }
#endif
    return lastMarkerPortable(data, count);
}

// Turn-context records carry "type" near their start, so a hit whose line begins further back than the
// look-back is given up instead of reading backwards without bound. At offset 0 the file's start is the
// line's start.
std::optional<std::string> line(std::uint64_t at, const File& file) {
    std::uint64_t start = 0;
    const std::uint64_t back = std::min(at, lookBack);
    if (back > 0) {
        char before[lookBack];
        const auto got = file.read(before, static_cast<std::size_t>(back), at - back);
        if (!got || *got == 0) {
            return std::nullopt;
        }
        const std::size_t feed = std::string_view(before, *got).rfind('\n');
        if (feed != std::string_view::npos) {
            start = at - back + feed + 1;
        } else if (at > lookBack) {
            return std::nullopt;
        }
    }

    const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
    std::string collected;
    std::uint64_t offset = start;
    for (;;) {
        if (collected.size() > longestLine) {
            return std::nullopt;
        }
        const auto got = file.read(buffer.get(), piece, offset);
        if (!got || *got == 0) {
            return collected;
        }
        if (const void* feed = std::memchr(buffer.get(), '\n', *got)) {
            collected.append(buffer.get(),
                             static_cast<std::size_t>(static_cast<const char*>(feed) - buffer.get()));
            return collected;
        }
        collected.append(buffer.get(), *got);
        offset += *got;
    }
}

struct Found {
    std::string line;
    json::Value record;
};

std::optional<Found> search(const std::string& path, std::int64_t chunkSize, std::uint64_t searchLimit) {
    // A window of no bytes would never move towards the file's start.
    if (chunkSize <= 0) {
        return std::nullopt;
    }
    const File file(path);
    if (!file.isOpen()) {
        return std::nullopt;
    }
    const auto size = file.size();
    if (!size || *size == 0) {
        return std::nullopt;
    }
    const std::uint64_t window = std::min(static_cast<std::uint64_t>(chunkSize), *size);
    const std::size_t capacity = static_cast<std::size_t>(std::min(window + overlap, *size));
    const auto buffer = std::make_unique_for_overwrite<char[]>(capacity);

    std::uint64_t end = *size;
    for (;;) {
        if (*size - end >= searchLimit) {
            return std::nullopt;
        }
        const std::uint64_t start = end - std::min(window, end);
        const std::uint64_t stop = std::min(end + overlap, *size);
        const auto got = file.read(buffer.get(), static_cast<std::size_t>(stop - start), start);
        if (!got || *got == 0) {
            return std::nullopt;
        }
        std::size_t length = *got;
        while (const auto hit = lastMarker(buffer.get(), length)) {
            // The marker also matches members of nested objects in records of other types.
            if (auto text = line(start + *hit, file)) {
                if (auto record = json::parseObject(*text)) {
                    const std::string* type = json::string(*record, "type");
                    if (type && *type == "turn_context") {
                        return Found{std::move(*text), std::move(*record)};
                    }
                }
            }
            length = *hit + overlap;
        }
        if (start == 0) {
            return std::nullopt;
        }
        end = start;
    }
}

bool autoReviewedRecord(const json::Value& record) {
    const json::Value* payload = json::object(record, "payload");
    if (payload == nullptr) {
        return false;
    }
    const std::string* reviewer = json::string(*payload, "approvals_reviewer");
    if (reviewer == nullptr || (*reviewer != "auto_review" && *reviewer != "guardian_subagent")) {
        return false;
    }
    const json::Value* policy = json::member(*payload, "approval_policy");
    if (policy == nullptr) {
        return false;
    }
    if (policy->is_string()) {
        const auto& text = policy->get_ref<const std::string&>();
        return text == "on-request" || text == "on-failure";
    }
    return policy->is_object() && policy->contains("granular");
}

}  // namespace

bool autoReviewed(const std::string& atPath) {
    const auto found = search(atPath, chunk, limit);
    return found && autoReviewedRecord(found->record);
}

std::optional<std::string> lastTurnContext(const std::string& atPath, std::int64_t chunkSize,
                                           std::uint64_t searchLimit) {
    auto found = search(atPath, chunkSize, searchLimit);
    if (!found) {
        return std::nullopt;
    }
    return std::move(found->line);
}

bool autoReviewedTurnContext(std::string_view turnContext) {
    const auto record = json::parseObject(turnContext);
    return record && autoReviewedRecord(*record);
}

}  // namespace tirvel::CodexTranscript
