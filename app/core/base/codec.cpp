/*
 * Encodes bytes as standard padded Base64 or URL-alphabet unpadded Base64, and decodes standard
 * Base64 strictly or leniently. Both decoders gather the accepted digits first and hand them to
 * one bit-accumulating decoder.
 */
#include "app/core/base/codec.h"

#include <array>

#include "app/core/base/text.h"

namespace orvanta::codec {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t NOT_BASE64 = 0xFF;

// Every byte not in the standard alphabet maps to NOT_BASE64; URL-alphabet characters get no
// value.
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> v{};
  for (auto& x : v) x = NOT_BASE64;
  for (std::uint8_t i = 0; i < 64; ++i) v[static_cast<unsigned char>(ALPHABET[i])] = i;
  return v;
}
constexpr std::array<std::uint8_t, 256> VALUES = make_values();

std::uint8_t value_of(char c) { return VALUES[static_cast<unsigned char>(c)]; }

// Decodes characters that are all in the alphabet; `digits.size() % 4` must not be 1.
Bytes decode_digits(std::string_view digits) {
  Bytes out;
  out.reserve(digits.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : digits) {
    // Six bits go in per digit. Once eight or more are held, the top byte is emitted, so 4 digits
    // give 3 bytes and 3 digits give 2, with leftover bits dropped.
    acc = (acc << 6) | value_of(c);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string encode(std::span<const std::uint8_t> data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Full groups of 3 bytes become 4 characters each.
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // A trailing 1 byte gives 2 characters and 2 bytes give 3, padded with 2 or 1 '='. So 5 bytes
  // give 8 characters.
  if (const std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t{data[i]} << 16;
    if (rest == 2) n |= std::uint32_t{data[i + 1]} << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

}  // namespace

std::string b64encode(std::span<const std::uint8_t> data) { return encode(data, ALPHABET, true); }

std::string b64url_encode(std::span<const std::uint8_t> data) { return encode(data, URL_ALPHABET, false); }

std::string b64encode(std::string_view data) {
  return b64encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::optional<Bytes> b64decode(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  std::size_t padding = 0;
  for (char c : text) {
    // Blanks anywhere are ignored.
    if (text::is_blank(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    // Nothing but padding may follow padding.
    if (padding > 0 || value_of(c) == NOT_BASE64) return std::nullopt;
    digits += c;
  }
  // With padding counted, the length must be a multiple of 4, and more than two '=' is refused.
  if ((digits.size() + padding) % 4 != 0 || padding > 2) return std::nullopt;
  // Padding stands only for what the last group lacks.
  if (padding > 0 && padding != (4 - digits.size() % 4) % 4) return std::nullopt;
  return decode_digits(digits);
}

std::optional<Bytes> b64decode_lenient(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    // Everything from the first '=' on is ignored, and any non-alphabet character before it is
    // skipped instead of refused.
    if (c == '=') break;
    if (value_of(c) != NOT_BASE64) digits += c;
  }
  // A single leftover digit cannot form a byte, so that length fails.
  if (digits.size() % 4 == 1) return std::nullopt;
  return decode_digits(digits);
}

}  // namespace orvanta::codec
