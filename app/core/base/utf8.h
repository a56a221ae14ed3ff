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

// Upper and lower case of every letter, one code point at a time by Unicode's simple case mapping
// ("ñandú" gives "ÑANDÚ", "ÉXITO" gives "éxito"), so that RFCs, column names and descriptions compare
// whatever case they were typed in. Each byte that is not part of a UTF-8 sequence is kept as it is.
std::string upper(std::string_view text);
std::string lower(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid(std::string_view bytes);

// The text as it stands when it is valid UTF-8; otherwise each byte that is not part of a well-formed
// sequence written as \xNN (two upper-case hex digits), so that a file name in another encoding shows
// which bytes it holds and can be typed again, instead of turning into U+FFFD.
std::string escape_invalid(std::string_view bytes);

// Windows-1252 bytes as UTF-8, appended to `out`. The five bytes that code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of the same number, so nothing is lost and
// the result is always valid UTF-8. Files SAT publishes in a Latin encoding are read with it.
void append_windows_1252(std::string_view bytes, std::string& out);
std::string from_windows_1252(std::string_view bytes);

}  // namespace orvanta::utf8
