#pragma once

// A small wrapper over PCRE2 in UTF and Unicode-property mode: \s is any Unicode white space and \d
// any Unicode decimal digit. A pattern is compiled once, on its first use, so that runs that never
// need it never pay for it.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

namespace tirvel {

class Regex {
public:
    enum Options : unsigned { none = 0, caseInsensitive = 1 };

    // `pattern` must outlive the Regex (a literal).
    explicit Regex(std::string_view pattern, Options options = none) : pattern_(pattern), options_(options) {}
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    struct Match {
        std::size_t begin;  // byte offsets into the subject
        std::size_t end;
    };

    // The first match at or after `start`; patterns anchored with ^ match only at the subject's start.
    std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
    bool matches(std::string_view subject) const { return search(subject).has_value(); }

private:
    void* compiled() const;

    std::string_view pattern_;
    Options options_;
    mutable std::once_flag once_;
    mutable void* code_ = nullptr;
};

}  // namespace tirvel
