#pragma once

// Workbooks and ZIP archives written by the tests themselves: XLSX through libxlsxwriter, odd ZIPs
// through libzip.

#include <xlsxwriter.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace orvanta::test {

// The bytes of a workbook that `build` fills (it adds sheets and cells); written in `dir`.
std::string xlsx_bytes(const TempDir& dir, const std::function<void(lxw_workbook*)>& build);

// One sheet whose rows hold texts, numbers (written as numbers when the text reads as one) or empty
// cells (""), from row 1.
std::string xlsx_of_rows(const TempDir& dir, const std::vector<std::vector<std::string>>& rows);

// A ZIP with these members (name, content); `level` 0 stores them, otherwise deflates at that level.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members, int level = 6);

}  // namespace orvanta::test
