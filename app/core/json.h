#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace orvanta::json {

using Json = nlohmann::ordered_json;

// The one JSON writer of stored and printed JSON: ", " between items, ": " after keys,
// non-ASCII escaped as \uXXXX (surrogate pairs beyond the BMP), floats in their shortest form.
std::string dump(const Json& value);

// Reads JSON text; nullopt-like behaviour is up to the caller: throws nlohmann's parse_error.
Json parse(const std::string& text);

}  // namespace orvanta::json
