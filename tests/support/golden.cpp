/*
 * Compares test output with reference files. On a mismatch it keeps the output in a .fail file and
 * reports a unified diff. matches_golden turns a name into both paths and hands off to
 * matches_reference. When ORVANTA_UPDATE_GOLDEN is exactly "1", that function rewrites the
 * reference; otherwise it compares bytes and writes or removes the .fail file. unified_diff splits
 * both texts into lines, builds a longest-common-subsequence table, walks it into keep, remove and
 * add steps, and groups those into hunks with three lines of context.
 */
#include "tests/support/golden.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace orvanta::test {
namespace {

// Past this many cells the line-by-line table would be too large: the diff names the first
// different line instead.
constexpr std::size_t MAX_DIFF_CELLS = 4'000'000;
// Unchanged lines shown on each side of a change. Changes separated by at most 2 * CONTEXT equal
// lines share one hunk.
constexpr std::size_t CONTEXT = 3;

// Splits on LF only, so a CR stays in its line. A final LF adds no empty line, which means "a\n"
// and "a" both give {"a"}, and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    out.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Only the exact value "1" turns rewriting on; "true" or "yes" do not.
bool update_requested() {
  const char* v = std::getenv("ORVANTA_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

// Reads in binary, so line endings are compared byte for byte. Returns false only when the file
// cannot be opened.
bool read_whole(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Creates the parent folders first, so a .fail file can go into a build folder that does not exist
// yet. Throws when the write fails.
void write_whole(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

// a and b are the positions before this step. ' ' advances both, '-' only a, '+' only b. The hunk
// headers and the printed lines come from these positions.
struct Op {
  char kind;         // ' ', '-', '+'
  std::size_t a, b;  // line indexes in the expected and the actual text before this op
};

}  // namespace

fs::path golden_path(std::string_view name) { return fs::path(ORVANTA_GOLDEN_DIR) / std::string(name); }

// Appends ".fail" to the whole name, so "cli/x.json" becomes cli/x.json.fail under the fail
// folder.
fs::path golden_fail_path(std::string_view name) {
  return fs::path(ORVANTA_GOLDEN_FAIL_DIR) / (std::string(name) + ".fail");
}

std::string unified_diff(std::string_view expected, std::string_view actual, std::string_view expected_name,
                         std::string_view actual_name) {
  if (expected == actual) return "";
  const auto a = lines_of(expected);
  const auto b = lines_of(actual);
  std::string out = "--- " + std::string(expected_name) + "\n+++ " + std::string(actual_name) + "\n";
  // Because lines_of drops one final LF, equal line lists for unequal texts can differ only in
  // that last line break.
  if (a == b) return out + "(the texts differ only in the line ending at the end)\n";
  const std::size_t n = a.size(), m = b.size();
  // Example: 2000 lines on each side need 2001 * 2001 = 4,004,001 cells, over the limit. In that
  // case the report gives the 1-based index of the first unequal line; when one text is a prefix
  // of the other, that is the first extra line.
  if ((n + 1) * (m + 1) > MAX_DIFF_CELLS) {
    std::size_t i = 0;
    while (i < n && i < m && a[i] == b[i]) ++i;
    return out + "(too long for a diff; the first different line is " + std::to_string(i + 1) + ")\n";
  }
  // Longest common subsequence from the end, then one walk from the start.
  std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
  // at(i, j) is the length of the longest common subsequence of a[i..] and b[j..]. Filling the
  // table backwards lets the forward walk choose at each step.
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<Op> ops;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      ops.push_back({' ', i++, j++});
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      ops.push_back({'-', i++, j});  // removals before additions, as diff -u shows them
    } else {
      ops.push_back({'+', i, j++});
    }
  }
  // Hunks: the changes with CONTEXT lines around them, joined where their contexts meet.
  std::size_t k = 0;
  while (k < ops.size()) {
    while (k < ops.size() && ops[k].kind == ' ') ++k;
    if (k == ops.size()) break;
    const std::size_t begin = k > CONTEXT ? k - CONTEXT : 0;
    std::size_t end = k;
    for (;;) {
      while (end < ops.size() && ops[end].kind != ' ') ++end;
      std::size_t same = 0;
      while (end + same < ops.size() && ops[end + same].kind == ' ') ++same;
      if (end + same < ops.size() && same <= 2 * CONTEXT) {
        end += same;
        continue;
      }
      end = std::min(ops.size(), end + CONTEXT);
      break;
    }
    // a_count covers kept and removed lines; b_count covers kept and added lines.
    std::size_t a_count = 0, b_count = 0;
    for (std::size_t x = begin; x < end; ++x) {
      if (ops[x].kind != '+') ++a_count;
      if (ops[x].kind != '-') ++b_count;
    }
    // Unified diff numbers lines from 1, and an empty range by the line before it.
    const std::size_t a_start = a_count ? ops[begin].a + 1 : ops[begin].a;
    const std::size_t b_start = b_count ? ops[begin].b + 1 : ops[begin].b;
    out += "@@ -" + std::to_string(a_start) + "," + std::to_string(a_count) + " +" + std::to_string(b_start) +
           "," + std::to_string(b_count) + " @@\n";
    for (std::size_t x = begin; x < end; ++x) {
      out += ops[x].kind;
      // Added lines come from actual; kept and removed lines come from expected.
      out += std::string(ops[x].kind == '+' ? b[ops[x].b] : a[ops[x].a]);
      out += '\n';
    }
    k = end;
  }
  return out;
}

::testing::AssertionResult matches_golden(std::string_view name, std::string_view actual) {
  return matches_reference(golden_path(name), golden_fail_path(name), actual);
}

::testing::AssertionResult matches_reference(const fs::path& reference, const fs::path& fail,
                                             std::string_view actual) {
  // Rewrites even when the texts already match, and drops any stale .fail, ignoring errors.
  if (update_requested()) {
    write_whole(reference, actual);
    std::error_code ec;
    fs::remove(fail, ec);
    return ::testing::AssertionSuccess() << "rewrote " << reference.string();
  }
  std::string expected;
  // A missing reference is a failure, and the output is saved so it can be reviewed and accepted.
  if (!read_whole(reference, expected)) {
    write_whole(fail, actual);
    return ::testing::AssertionFailure()
           << "no reference file " << reference.string() << "; the text is in " << fail.string()
           << " (run with ORVANTA_UPDATE_GOLDEN=1 to make it the reference)";
  }
  if (expected == actual) {
    std::error_code ec;
    fs::remove(fail, ec);  // an earlier mismatch is mended
    return ::testing::AssertionSuccess();
  }
  // A mismatch writes only the .fail file; the reference stays as it was.
  write_whole(fail, actual);
  return ::testing::AssertionFailure()
         << "differs from " << reference.string() << " (the text is in " << fail.string()
         << ", ORVANTA_UPDATE_GOLDEN=1 rewrites the reference):\n"
         << unified_diff(expected, actual, reference.string(), fail.string());
}

}  // namespace orvanta::test
