/*
 * Turns X.509 name entries and times into plain text: attribute values become UTF-8, attribute
 * types become short names or dotted OIDs, RFC 4514 escaping is applied, non-string values are
 * written as hex DER, and validity times become Unix seconds. After each OpenSSL failure the error
 * queue is cleared, so callers in fiel.cpp see no leftover entries.
 */
#include "app/core/sat/fiel_nombres.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <ctime>

#include "app/core/base/errors.h"
#include "app/core/base/text.h"

namespace orvanta::fiel::nombres {

using text::is_blank;

// Skips leading blanks and takes the text up to the next blank: "  ABC DEF" gives "ABC", and an
// all-blank string gives "".
std::string first_word(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && is_blank(s[b])) ++b;
  std::size_t e = b;
  while (e < s.size() && !is_blank(s[e])) ++e;
  return std::string(s.substr(b, e - b));
}

std::optional<std::string> entry_text(const X509_NAME_ENTRY* entry) {
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  if (!value) return std::nullopt;
  unsigned char* utf8 = nullptr;
  // Allocates the UTF-8 copy with OpenSSL; a negative result means the value could not be
  // converted.
  int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

std::optional<std::string> first_common_name(const X509_NAME* name) {
  // The search starts after -1, that is, at the first entry, so the earliest commonName is used.
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return std::nullopt;
  return entry_text(X509_NAME_get_entry(name, idx));
}

std::chrono::sys_seconds to_sys_seconds(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) {
    ERR_clear_error();
    throw ValueError("La fecha de vigencia del certificado no se puede leer.");
  }
  // ASN1_TIME_to_tm fills UTC fields, and timegm reads them as UTC, so no local time zone enters
  // the result.
  return std::chrono::sys_seconds{std::chrono::seconds{timegm(&tm)}};
}

std::string escape_rfc4514(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    bool leading = i == 0 && (c == '#' || c == ' ');
    bool trailing = i + 1 == v.size() && c == ' ';
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    if (leading || trailing || c == '\\' || c == '"' || c == '+' || c == ',' || c == ';' || c == '<' ||
        c == '>') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string attribute_type_name(const ASN1_OBJECT* obj) {
  switch (OBJ_obj2nid(obj)) {
    case NID_commonName:
      return "CN";
    case NID_localityName:
      return "L";
    case NID_stateOrProvinceName:
      return "ST";
    case NID_organizationName:
      return "O";
    case NID_organizationalUnitName:
      return "OU";
    case NID_countryName:
      return "C";
    case NID_streetAddress:
      return "STREET";
    case NID_domainComponent:
      return "DC";
    case NID_userId:
      return "UID";
    default:
      break;
  }
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  // OBJ_obj2txt returns the full length it needed, so a value at or above the buffer size means
  // the text was cut off, and "?" is written instead.
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return "?";
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string attribute_value(const X509_NAME_ENTRY* entry) {
  if (auto text = entry_text(entry)) return escape_rfc4514(*text);
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  ASN1_TYPE* any = ASN1_TYPE_new();
  std::string out = "#";
  // The whole TLV encoding is written as two lower-case hex digits per byte (0x0A becomes "0a");
  // if the copy fails, only "#" remains.
  if (any && ASN1_TYPE_set1(any, ASN1_STRING_type(value), value) == 1) {
    unsigned char* der = nullptr;
    int n = i2d_ASN1_TYPE(any, &der);
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < n; ++i) {
      out += kHex[der[i] >> 4];
      out += kHex[der[i] & 15];
    }
    OPENSSL_free(der);
  }
  ASN1_TYPE_free(any);
  ERR_clear_error();
  return out;
}

}  // namespace orvanta::fiel::nombres
