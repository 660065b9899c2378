#pragma once

// The round trip both control-codec test files hold records to.

#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace tirvel::testing {

// The line of a record is one line that reads back as the same record and is written again as the
// same bytes; or it is the empty object, which a text that is not UTF-8 or a date without a written
// form makes (callers check for it where it must not be).
template <class T>
::testing::AssertionResult readsBack(const T& value) {
    const std::string written = ControlCoding::line(value);
    if (written == "{}\n") {
        return ::testing::AssertionSuccess() << "the empty object";
    }
    if (std::count(written.begin(), written.end(), '\n') != 1 || written.back() != '\n') {
        return ::testing::AssertionFailure() << "not one line: " << ::testing::PrintToString(written);
    }
    const auto back = ControlCoding::decode<T>(std::string_view(written).substr(0, written.size() - 1));
    if (!back) {
        return ::testing::AssertionFailure()
               << ::testing::PrintToString(written) << " does not read back, error "
               << static_cast<int>(back.error());
    }
    if (!(*back == value)) {
        return ::testing::AssertionFailure()
               << ::testing::PrintToString(written) << " reads back as another record";
    }
    if (ControlCoding::line(*back) != written) {
        return ::testing::AssertionFailure()
               << ::testing::PrintToString(written) << " is written again otherwise";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tirvel::testing
