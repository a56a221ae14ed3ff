// The update service's answer: JSON text read into the update record, and the record written back.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/base/json.h"
#include "app/core/updates/update_client.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  json::Json body;
  try {
    body = json::parse(std::string(fuzz::as_text(data, size)));
  } catch (const std::exception&) {
    // The client turns any failure to read the answer into its fallback message.
    return 0;
  }
  try {
    update_client::UpdateInfo info;
    update_client::detail::leer_respuesta(body, info);
    (void)json::dump(update_client::to_json(info));
    if (info.download_url) (void)update_client::detail::file_name_from_url(*info.download_url);
  } catch (const Error&) {
  }
  return 0;
}
