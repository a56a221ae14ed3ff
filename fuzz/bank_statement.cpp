// The bank statement parser (CSV and workbook) with each preset; the last byte picks the preset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/core/bank/bank_parser.h"
#include "app/core/base/errors.h"
#include "app/core/base/json.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  static const std::array<std::optional<std::string>, 4> presets = {std::nullopt, "bancomer_sxp",
                                                                    "generic_csv", "generic_excel"};
  const auto& preset = size ? presets[data[size - 1] % presets.size()] : presets[0];
  try {
    const bank_parser::ParseResult result = bank_parser::parse_bank_file(fuzz::as_text(data, size), preset);
    (void)json::dump(result.to_json());
  } catch (const Error&) {
  }
  return 0;
}
