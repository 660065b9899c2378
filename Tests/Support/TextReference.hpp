#pragma once

// Lines cut the slow way, by decoding every scalar and ending a line at each newline scalar: what the
// readers of Text.hpp, which look at bytes a block at a time, must agree with. Uses the Services layer
// alone, so that the tests of every layer can compare with it.

#include "TirvelControl/Services/Text.hpp"

#include <string_view>
#include <vector>

namespace tirvel::reference {

// The lines of `text` that hold anything, without their newlines.
inline std::vector<std::string_view> decodedLines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t here = offset;
        if (text::isNewline(text::decode(text, offset))) {
            if (here > start) {
                result.push_back(text.substr(start, here - start));
            }
            start = offset;
        }
    }
    if (text.size() > start) {
        result.push_back(text.substr(start));
    }
    return result;
}

}  // namespace tirvel::reference
