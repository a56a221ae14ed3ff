// The workbook reader alone: the active sheet of any bytes.

#include <cstddef>
#include <cstdint>

#include "app/core/base/errors.h"
#include "app/core/base/xlsx.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  try {
    (void)xlsx::read_active_sheet(fuzz::as_text(data, size));
  } catch (const Error&) {
  }
  return 0;
}
