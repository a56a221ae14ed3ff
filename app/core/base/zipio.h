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

// The ratio rule for members that come from outside (the XLSX reader applies the same): a member that
// inflates to RATIO_CHECK_FROM bytes or more may not be compressed more than MAX_RATIO to 1. Real
// documents compress some 5 to 20 to 1; a bomb compresses about 1,000 to 1.
inline constexpr std::uint64_t RATIO_CHECK_FROM = std::uint64_t{1} << 20;
inline constexpr double MAX_RATIO = 100.0;
// A CFDI file's name as packages are trusted to hold it: something, then ".xml" in any letter case. A
// name that starts with a dot is a hidden file (".xml", ".env.xml"), which no package of documents has
// and a user would not see.
bool is_cfdi_file_name(std::string_view name);

// True when `inflated` bytes out of `compressed` break the ratio rule.
bool ratio_excedida(std::uint64_t inflated, std::uint64_t compressed);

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

// What an extraction wrote, in the archive's order, and what it refused.
struct Extraction {
  std::vector<std::filesystem::path> written;
  // "{member}: {reason}", one per member that was refused.
  std::vector<std::string> errors;
  // Members left out because they are not XML files (links, other files); folders are not listed.
  std::vector<std::string> skipped;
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

  // Writes the members whose name ends in ".xml" (any letter case) under `destination` (created when
  // missing) at their safe_relative() paths; folders on the way are made, nothing else is written:
  // other members and symbolic links are skipped with a warning in the log. A file is never written
  // over: a member whose file already holds the same bytes (a package fetched again) counts as
  // written, one whose file holds other bytes is an error of that member, and so is a name repeated
  // in the archive. A member over max_member_bytes or the ratio rule, or damaged, is an error of that
  // member too, and the others go on. Errors that end the extraction: ValueError for an archive over
  // max_members or max_total_bytes ("El paquete ... "), IOError for the disk.
  Extraction extract_xml(const std::filesystem::path& destination, const Limits& limits = {}) const;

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
