#include "TirvelControl/Services/Regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>

namespace tirvel {

namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

Regex::~Regex() {
    if (code_ != nullptr) {
        pcre2_code_free(static_cast<pcre2_code*>(code_));
    }
}

void* Regex::compiled() const {
    std::call_once(once_, [this] {
        std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
        if ((options_ & caseInsensitive) != 0) {
            flags |= PCRE2_CASELESS;
        }
        int error = 0;
        PCRE2_SIZE errorOffset = 0;
        // A pattern that does not compile stays null and never matches; patterns are literals, so
        // the tests of their callers catch it.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), flags, &error,
                              &errorOffset, nullptr);
    });
    return code_;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t start) const {
    auto* code = static_cast<const pcre2_code*>(compiled());
    if (code == nullptr || start > subject.size()) {
        return std::nullopt;
    }
    // One pair is all a caller reads; capture groups beyond it are still matched, just not reported.
    // The block is made once per thread: searches over every line of a long message would otherwise
    // spend more on allocating it than on matching.
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(1, nullptr));
    if (!data) {
        return std::nullopt;
    }
    // PCRE2 checks the subject's UTF-8 itself: a malformed subject or a start inside a character is
    // an error, which counts as no match.
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
    const int result = pcre2_match(code, bytes, subject.size(), start, 0, data.get(), nullptr);
    if (result < 0) {
        return std::nullopt;
    }
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    return Match{vector[0], vector[1]};
}

}  // namespace tirvel
