#pragma once

#include <string>
#include <string_view>

namespace tirvel::markdown {

// Inline Markdown to plain text, as md4c reads it: emphasis, strong emphasis, strikethrough, code spans
// and links (the label stays) lose their markup, backslash escapes are resolved, raw HTML and entities
// stay as written, white space stays as written. Block syntax is never interpreted: a text that begins
// with "#", ">", "-", "1." or a fence keeps those characters, and line ends inside it are blanks that
// begin no block. When the text cannot be read (it is not well-formed UTF-8, or the parser fails), it
// is returned unchanged. Linear in the text's size.
std::string plainText(std::string_view text);

}  // namespace tirvel::markdown
