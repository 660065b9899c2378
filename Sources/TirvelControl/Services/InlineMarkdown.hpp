#pragma once

#include <string>
#include <string_view>

namespace tirvel::markdown {

// Inline Markdown of one line to plain text: emphasis, strong emphasis, strikethrough, code spans and
// links (the label stays) lose their markup, backslash escapes are resolved, white space stays as
// written. Block syntax is never interpreted: a text that begins with "#", ">", "-", "1." or a fence
// keeps those characters. When the text cannot be read, it is returned unchanged.
std::string plainText(std::string_view line);

}  // namespace tirvel::markdown
