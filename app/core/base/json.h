#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::json {

using Json = nlohmann::ordered_json;

// The one JSON writer of stored and printed JSON: ", " between items, ": " after keys,
// non-ASCII escaped as \uXXXX (surrogate pairs beyond the BMP), floats in their shortest form.
std::string dump(const Json& value);

// Appends the text dump() would write, item by item, without building a Json value first: for large
// output written often. Keys and values go in the order they are given; the caller balances begins
// and ends.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the open object's next member; its value follows.
  void key(std::string_view k);
  void string(std::string_view s);
  void number(double d);
  void value(const Json& v);

 private:
  void item();
  std::string& out_;
  // For each open object or array, whether it has an item yet.
  std::vector<bool> started_;
  bool after_key_ = false;
};

// The value, or JSON null when it is absent.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Reads JSON text; nullopt-like behaviour is up to the caller: throws nlohmann's parse_error.
Json parse(const std::string& text);

}  // namespace orvanta::json
