#pragma once

// Whether a Codex turn's approvals are reviewed automatically, read from the end of its transcript.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirvel::CodexTranscript {

inline constexpr std::string_view marker = "\"type\":\"turn_context\"";
inline constexpr std::int64_t chunk = 0x40000;
inline constexpr std::uint64_t limit = 0x4000000;

bool autoReviewed(const std::string& atPath);
// The last turn-context line near the end of the file, without its line feed.
std::optional<std::string> lastTurnContext(const std::string& atPath, std::int64_t chunkSize,
                                           std::uint64_t searchLimit);
bool autoReviewedTurnContext(std::string_view turnContext);

}  // namespace tirvel::CodexTranscript
