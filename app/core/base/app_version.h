#pragma once

#include <compare>
#include <optional>
#include <string>

namespace orvanta::app_version {

inline constexpr const char* APP_NAME = "Orvanta Desktop";
inline constexpr const char* APP_VERSION = "1.0.0.2";
inline constexpr const char* APP_VERSION_CODE = "2026.08.06";

struct Version {
  long long major = 0;
  long long minor = 0;
  long long patch = 0;
  long long build = 0;

  // Throws ValueError for text that is not MAJOR.MINOR.PATCH.BUILD.
  static Version parse(const std::optional<std::string>& s);
  std::string str() const;
  auto operator<=>(const Version&) const = default;
};

Version current_version();
// True when the text parses and is greater than the local version.
bool is_newer(const std::optional<std::string>& server_version);

}  // namespace orvanta::app_version
