#pragma once

// The names and dates a certificate carries, read as text: the subject's RFC and name, the issuer's
// distinguished name as RFC 4514 writes it, the validity dates.

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::fiel::nombres {

// The first word of `s`, split on ASCII white space, which is what certificate values carry.
std::string first_word(std::string_view s);
// An attribute value as UTF-8 text; nullopt when its type is not a character string.
std::optional<std::string> entry_text(const X509_NAME_ENTRY* entry);
std::optional<std::string> first_common_name(const X509_NAME* name);
std::chrono::sys_seconds to_sys_seconds(const ASN1_TIME* t);
// Escapes a value as RFC 4514 asks for, in a distinguished name.
std::string escape_rfc4514(std::string_view v);
// "CN", "O", … or the dotted number of an attribute no short name covers.
std::string attribute_type_name(const ASN1_OBJECT* obj);
// A value that is no character string is written as '#' and the hex of its DER (RFC 4514, 2.4).
std::string attribute_value(const X509_NAME_ENTRY* entry);

}  // namespace orvanta::fiel::nombres
