// The `.env` reader over any text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "app/core/base/config.h"
#include "app/core/base/errors.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  try {
    (void)config::parse_dotenv(std::string(fuzz::as_text(data, size)));
  } catch (const Error&) {
  }
  return 0;
}
