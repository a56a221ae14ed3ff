#pragma once

// Counting and cutting UTF-8 text by characters (code points) rather than bytes, never splitting a
// sequence. A stray continuation byte counts with the character before it.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::utf8 {

std::size_t length(std::string_view text);
// The first n characters (all of the text when it is shorter).
std::string prefix(std::string_view text, std::size_t n);
// The same, as a view into `text`.
std::string_view prefix_view(std::string_view text, std::size_t n);
// The last n characters (all of the text when it is shorter).
std::string suffix(std::string_view text, std::size_t n);

}  // namespace orvanta::utf8
