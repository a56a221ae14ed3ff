#pragma once

// Golden files: structured output (JSON records, written XML, later reports and workbooks) compared
// with a reference file kept under tests/fixtures/.
//
// On a mismatch the text is written to NAME.fail under the build folder's golden/ (the source tree
// stays clean and two presets running at once do not overwrite each other's), and the failure shows
// a unified diff from the reference to it. With ORVANTA_UPDATE_GOLDEN=1 in the environment the
// reference is rewritten instead: review the change in version control before committing it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace orvanta::test {

// tests/fixtures/NAME in the source tree; NAME may name a subfolder ("cfdi/parse_factura.json").
std::filesystem::path golden_path(std::string_view name);
// Where a mismatch of NAME is written.
std::filesystem::path golden_fail_path(std::string_view name);

// EXPECT_TRUE(test::matches_golden("cfdi/parse_factura.json", text));
::testing::AssertionResult matches_golden(std::string_view name, std::string_view actual);

// The same with both files named, for a reference kept elsewhere.
::testing::AssertionResult matches_reference(const std::filesystem::path& reference,
                                             const std::filesystem::path& fail, std::string_view actual);

// A unified diff (3 lines of context) from `expected` to `actual`, headed by the two names; empty when
// the texts are equal.
std::string unified_diff(std::string_view expected, std::string_view actual, std::string_view expected_name,
                         std::string_view actual_name);

}  // namespace orvanta::test
