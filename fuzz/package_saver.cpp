// Saving a downloaded package (a ZIP, or anything else as one file) into a folder of the process's
// own, emptied after every input. Every path written must stay inside that folder.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/sat/descargar_paquete.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  const std::filesystem::path dest = fuzz::scratch_dir() / "paquete";
  descargar_paquete::ResultadoPaquete paquete;
  paquete.contenido = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  // Small limits: the checks are the same, and a bomb costs megabytes rather than gigabytes.
  zipio::Limits limits;
  limits.max_member_bytes = 4u << 20;
  limits.max_total_bytes = 16u << 20;
  limits.max_members = 2000;
  try {
    const auto saved = descargar_paquete::DescargaMasiva::guardar_paquete(paquete, dest, limits);
    for (const auto& path : saved.written) fuzz::require_inside(dest, path);
    // Only XML files may be left in the folder.
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dest, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->is_regular_file(ec) && it->path().extension() != ".xml" && it->path().extension() != ".XML") {
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".xml") __builtin_trap();
      }
    }
  } catch (const Error&) {
  }
  std::error_code ec;
  std::filesystem::remove_all(dest, ec);
  return 0;
}
