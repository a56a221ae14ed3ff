/*
 * Builds test inputs as bytes. Workbooks are written by libxlsxwriter to a file in a temporary
 * directory and then read back; the caller's callback fills the workbook, and xlsx_of_rows sits on
 * top of that to make a one-sheet grid from strings. ZIP archives are assembled by libzip entirely
 * in a memory buffer, so member names, contents and compression can be chosen freely.
 */
#include "tests/support/xlsx_fixture.h"

#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace orvanta::test {

std::string xlsx_bytes(const TempDir& dir, const std::function<void(lxw_workbook*)>& build) {
  // Each call gets its own file name (book0.xlsx, book1.xlsx, …), so several workbooks built in
  // one directory do not overwrite each other. The counter is atomic, so concurrent calls still
  // get distinct numbers.
  static std::atomic<int> counter{0};
  const auto path = dir / ("book" + std::to_string(counter++) + ".xlsx");
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) throw std::runtime_error("workbook_new failed");
  build(wb);
  // The file is complete only once workbook_close has written it, so it is read back after that
  // call and only if the call succeeded.
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
  return read_file(path);
}

std::string xlsx_of_rows(const TempDir& dir, const std::vector<std::vector<std::string>>& rows) {
  return xlsx_bytes(dir, [&](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const std::string& v = rows[r][c];
        // An empty string leaves the cell unwritten, so it stays blank in the sheet.
        if (v.empty()) continue;
        char* end = nullptr;
        // A text becomes a number only if strtod consumes all of it. "12" and "1.5" are written as
        // numbers, while "12x" and "1,500" stay text because parsing stops at the "x" or the
        // comma.
        const double d = std::strtod(v.c_str(), &end);
        if (end == v.c_str() + v.size())
          worksheet_write_number(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), d, nullptr);
        else
          worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), v.c_str(),
                                 nullptr);
      }
    }
  });
}

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members, int level) {
  zip_error_t err;
  zip_error_init(&err);
  // An empty, growable memory source; ZIP_TRUNCATE starts an empty archive on it.
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open_from_source failed");
  // The extra reference keeps the source alive after zip_close releases the archive, so the
  // finished bytes can still be read from it below.
  zip_source_keep(out);
  for (const auto& [name, content] : members) {
    // No copy is made here: libzip reads `content` when zip_close runs, and `members` is still
    // alive at that point.
    zip_source_t* s = zip_source_buffer(za, content.data(), content.size(), 0);
    // ZIP_FL_OVERWRITE makes a repeated name replace the earlier member instead of failing.
    const zip_int64_t i = zip_file_add(za, name.c_str(), s, ZIP_FL_OVERWRITE);
    if (i < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             static_cast<zip_uint32_t>(level));
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  // The buffer now holds the whole archive. Seeking to its end gives the size, and the bytes are
  // then read from the start into the string.
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

}  // namespace orvanta::test
