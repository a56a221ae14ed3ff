#pragma once

#include <string>

namespace orvanta::security {

// bcrypt ($2b$, cost 12) of the password's UTF-8 bytes with a fresh salt.
std::string hash_password(const std::string& password);

// True when the password matches; false, never an exception, for a hash bcrypt cannot read.
bool verify_password(const std::string& password, const std::string& password_hash);

// nbytes from the system's random source in URL-safe Base64 without padding (32 bytes -> 43 chars).
std::string generate_token(int nbytes = 32);

}  // namespace orvanta::security
