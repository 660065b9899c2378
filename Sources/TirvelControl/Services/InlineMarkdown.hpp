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

// Whether a start of a rendering already settles what its caller needs of the whole rendering.
using Settled = bool (*)(std::string_view rendered);

// The same rendering, for a caller that needs only a start of it: `settled` is asked about the
// rendering as it grows, about each time its length doubles, and the parse ends at the first start that
// it accepts; without `settled`, the rendering is whole. The result is `text` itself when it stays as
// written, else the rendering or that start of it in `storage`. `wellFormed` tells that `text` is
// well-formed UTF-8 already, which then is not checked again.
std::string_view plainText(std::string_view text, std::string& storage, Settled settled, bool wellFormed);

}  // namespace tirvel::markdown
