/*
 * Parses four-part dotted version numbers and compares them with the build's own version. A
 * server's version text counts as newer only when it parses and compares greater.
 */
#include "app/core/base/app_version.h"

#include <charconv>
#include <regex>

#include "app/core/base/errors.h"
#include "app/core/base/text.h"

namespace orvanta::app_version {

Version Version::parse(const std::optional<std::string>& s) {
  std::string text = s.value_or("");
  const std::string t = text::trim(text);
  // Exactly four dot-separated parts, each 0 or digits without a leading zero; surrounding blanks
  // are trimmed first.
  static const std::regex re(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$)");
  std::smatch m;
  if (!std::regex_match(t, m, re)) {
    throw ValueError("Versión inválida (se espera MAJOR.MINOR.PATCH.BUILD): '" + text + "'");
  }
  auto num = [](const std::string& part) {
    long long v = 0;
    // A part too large for long long fails here with result_out_of_range, so it becomes the same
    // ValueError as a bad format.
    auto res = std::from_chars(part.data(), part.data() + part.size(), v);
    if (res.ec != std::errc())
      throw ValueError("Versión inválida (se espera MAJOR.MINOR.PATCH.BUILD): '" + part + "'");
    return v;
  };
  return Version{num(m[1]), num(m[2]), num(m[3]), num(m[4])};
}

std::string Version::str() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
         std::to_string(build);
}

Version current_version() { return Version::parse(std::string(APP_VERSION)); }

bool is_newer(const std::optional<std::string>& server_version) {
  try {
    // The defaulted comparison compares major first, then minor, patch and build.
    return Version::parse(server_version) > current_version();
  } catch (const ValueError&) {
    // Unparseable or absent text is never newer.
    return false;
  }
}

}  // namespace orvanta::app_version
