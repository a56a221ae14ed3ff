#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/core/base/log.h"

namespace orvanta::fuzz {

void quiet_logs() {
  static const bool done = [] {
    log::configure("CRITICAL");
    return true;
  }();
  (void)done;
}

namespace {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const Scratch scratch;
  return scratch.path;
}

void require_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") {
    std::fprintf(stderr, "written outside %s: %s\n", root.c_str(), path.c_str());
    std::abort();
  }
}

}  // namespace orvanta::fuzz
