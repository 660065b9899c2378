#pragma once

#include <string>
#include <string_view>

namespace tirvel::markdown {

// Inline Markdown of one line to plain text: emphasis, strong emphasis, strikethrough, code spans and
// links (the label stays) lose their markup, backslash escapes are resolved, white space stays as
// written. Block syntax is never interpreted: a text that begins with "#", ">", "-", "1." or a fence
// keeps those characters. When the text cannot be read, it is returned unchanged.
std::string plainText(std::string_view line);

// The same for a use that shows at most `characters` user-perceived characters of the rendering
// after its leading blanks: either `plainText(line)` or the rendering of a beginning of the line that
// agrees with it on its leading blanks and more than `characters` characters after them, with no line
// end among them and the last of them not blank. A long line costs no more than its beginning
// whenever that beginning decides those characters.
std::string plainTextStart(std::string_view line, std::size_t characters);

namespace detail {

// `plainText` as the parser alone renders it, without the readings that reach the same text at less
// cost: what tests compare those readings with.
std::string parsedPlainText(std::string_view line);

}  // namespace detail

}  // namespace tirvel::markdown
