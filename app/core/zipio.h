#pragma once

// ZIP archives that come from outside (SAT's packages): opened from memory without copying the
// buffer, members listed, and extracted so that nothing lands outside the destination: parent steps,
// leading slashes and drive letters are dropped from member names, symbolic-link members are skipped,
// members are streamed to disk in chunks, and sizes are bounded against archives that inflate without
// end.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace orvanta::zipio {

struct Limits {
  // Bytes one member may inflate to. A CFDI is at most some megabytes.
  std::uint64_t max_member_bytes = 256ull * 1024 * 1024;
  // Bytes all members together may inflate to.
  std::uint64_t max_total_bytes = 4ull * 1024 * 1024 * 1024;
  // Members one archive may hold; SAT puts at most some hundred thousand CFDIs in a request.
  std::uint64_t max_members = 250'000;
};

struct Member {
  std::string name;
  bool directory = false;
  bool symlink = false;
};

class Archive {
 public:
  // The archive over `data`, which must outlive it (nothing is copied); nullopt when the bytes are not
  // a ZIP archive.
  static std::optional<Archive> open(std::span<const std::uint8_t> data);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Every member, in the archive's order.
  std::vector<Member> members() const;
  std::vector<std::string> names() const;

  // Writes every member under `destination` (created when missing) at its safe_relative() path,
  // overwriting files of the same name; directory members become directories. Symbolic-link members are
  // skipped, with a warning in the log. Returns, in the archive's order, the path of each member
  // written. Errors: ValueError for an archive over a limit ("El paquete ... "), IOError for the disk.
  std::vector<std::filesystem::path> extract_all(const std::filesystem::path& destination,
                                                 const Limits& limits = {}) const;

 private:
  struct Free {
    void operator()(zip* z) const noexcept;
  };
  explicit Archive(zip* z);
  std::unique_ptr<zip, Free> zip_;
};

// True when the bytes start like a ZIP archive.
bool looks_like_zip(std::span<const std::uint8_t> data);

// The member name as a relative path that stays inside any destination: backslashes read as
// separators, drive letters ("C:"), leading slashes, "." and ".." steps dropped. Empty when nothing
// is left.
std::filesystem::path safe_relative(std::string_view member_name);

}  // namespace orvanta::zipio
