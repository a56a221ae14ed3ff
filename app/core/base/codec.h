#pragma once

// Base64 (RFC 4648: the standard alphabet with padding for certificates, signatures, digests and the
// packages SAT sends; the URL-safe one without padding for tokens).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::codec {

using Bytes = std::vector<std::uint8_t>;

// Padded, without line breaks.
std::string b64encode(std::span<const std::uint8_t> data);
std::string b64encode(std::string_view data);

// The URL-safe alphabet ('-' and '_' for '+' and '/'), without padding: for tokens.
std::string b64url_encode(std::span<const std::uint8_t> data);

// The bytes of strict Base64: ASCII blanks and line breaks are skipped; anything else outside the
// alphabet, a length that is not a multiple of 4 or padding other than one or two '=' at the very
// end gives nullopt.
std::optional<Bytes> b64decode(std::string_view text);

// The bytes of Base64 as it arrives inside documents that were wrapped, indented or escaped on the
// way: every character outside the alphabet is skipped, the first '=' ends the data and missing
// padding is tolerated. nullopt only when what remains cannot be Base64 (a single character left
// over at the end).
std::optional<Bytes> b64decode_lenient(std::string_view text);

}  // namespace orvanta::codec
