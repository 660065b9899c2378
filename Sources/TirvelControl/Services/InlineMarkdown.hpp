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

// What a caller knows of a text, and what it needs of its rendering.
struct Reading {
    // Asked about the rendering as it grows, about each time its length doubles: the parse ends at the
    // first start of it that this accepts. Without it, the rendering is whole.
    Settled settled = nullptr;
    // The text is well-formed UTF-8 already, and is not checked again.
    bool wellFormed = false;
    // The byte after the text is a line end that the parser may read: the parser needs one after the
    // text, and is otherwise given a copy that ends in one.
    bool lineEndAfter = false;
};

// The same rendering, or a start of it that `reading.settled` accepted. The result is `text` itself when
// it stays as written, else the rendering in `storage`.
std::string_view plainText(std::string_view text, std::string& storage, const Reading& reading);

}  // namespace tirvel::markdown
