#pragma once

// Small operations on text that every module needs. Only ASCII is touched: case folding of letters
// beyond ASCII (Ñ, É) is utf8proc's job (see rfc_service), and these never depend on the process's
// locale, which the window sets from the user's environment. Cutting text by characters is in utf8.h.

#include <string>
#include <string_view>

namespace orvanta::text {

// Space, tab, line feed, carriage return, form feed, vertical tab.
bool is_blank(char c);

// Without blanks at either end.
std::string trim(std::string_view s);

// ASCII letters folded; every other byte (UTF-8 sequences included) left as it is.
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// Equal, or starting with `prefix`, when ASCII letter case is ignored.
bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix);

}  // namespace orvanta::text
