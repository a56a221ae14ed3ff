#pragma once

// What the fuzz targets share: quiet logs, the input as text, and one private temporary folder per
// process for the targets that write files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanta::fuzz {

// Turns the modules' warnings off once: a fuzzer runs millions of inputs and their log lines would
// only slow it down.
void quiet_logs();

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder made for this process under the system's temporary folder (TMPDIR), removed at exit.
const std::filesystem::path& scratch_dir();

// Stops the process when `path` does not lie inside `root` (for targets whose output must stay in the
// folder they were given).
void require_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace orvanta::fuzz
