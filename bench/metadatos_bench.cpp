// SAT's bulk files at their real size: `metadatos_bench leer [N] [carpeta]` writes a metadata package
// of N records (1,000,000 unless given) and times reading it; `metadatos_bench lista69b [N]` times the
// 69-B list of N taxpayers (12,000 unless given). Each prints seconds and the peak resident memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/sat/lista_69b_archivo.h"
#include "app/core/sat/paquete_metadatos.h"
#include "bench/metadatos_datos.h"

namespace {

using Reloj = std::chrono::steady_clock;

// Elapsed seconds as a double, taken on the steady clock so that wall-clock adjustments cannot
// shift the figure.
double segundos_desde(Reloj::time_point t0) {
  return std::chrono::duration<double>(Reloj::now() - t0).count();
}

// Peak resident memory of the whole process so far, so in leer it also covers writing the package;
// integer division truncates, e.g. 1,536 KB prints as 1 MB.
long pico_mb() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return uso.ru_maxrss / 1024;  // kilobytes on Linux
}

// Writing and reading are timed apart. Seed 25 makes every run read the same bytes. Only reader
// errors, not warnings, make the exit code 1.
int leer(std::int64_t n, const std::filesystem::path& carpeta) {
  std::filesystem::create_directories(carpeta);
  const auto zip = carpeta / "metadatos_bench.zip";
  auto t0 = Reloj::now();
  orvanta::bench::escribir_paquete(zip, n, 25);
  std::printf("paquete de %lld registros (%.1f MB comprimido) escrito en %.2f s\n", static_cast<long long>(n),
              static_cast<double>(std::filesystem::file_size(zip)) / 1e6, segundos_desde(t0));
  // The generator writes a third-party line for each i with i % 100 == 1, which is 10,000 lines
  // for 1,000,000 records.
  std::int64_t con_terceros = 0;
  t0 = Reloj::now();
  const auto resumen =
      orvanta::paquete_metadatos::leer_zip(zip, [&](const orvanta::paquete_metadatos::Registro& r) {
        con_terceros += !r.rfc_a_cuenta_terceros.empty();
      });
  const double s = segundos_desde(t0);
  std::printf(
      "leer_zip: %lld registros (%lld con tercero, %zu avisos, %zu errores) en %.2f s; pico de memoria %ld "
      "MB\n",
      static_cast<long long>(resumen.registros), static_cast<long long>(con_terceros), resumen.avisos.size(),
      resumen.errores.size(), s, pico_mb());
  std::filesystem::remove(zip);
  return resumen.errores.empty() ? 0 : 1;
}

int lista69b(std::int64_t n) {
  // The list text is built before t0, so only parsing is timed, though the peak memory figure
  // still includes the generated string.
  const std::string bytes = orvanta::bench::lista_69b_de(n, 25);
  const auto t0 = Reloj::now();
  const auto lista = orvanta::lista_69b_archivo::leer(bytes);
  std::printf("lista 69-B: %zu contribuyentes (%.1f MB) en %.3f s; pico de memoria %ld MB\n",
              lista.contribuyentes.size(), static_cast<double>(bytes.size()) / 1e6, segundos_desde(t0),
              pico_mb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the mode is empty and the program prints the usage line and exits with 2.
  const std::string_view modo = argc > 1 ? argv[1] : "";
  if (modo == "leer")
    return leer(argc > 2 ? std::atoll(argv[2]) : 1'000'000,
                argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path());
  if (modo == "lista69b") return lista69b(argc > 2 ? std::atoll(argv[2]) : 12'000);
  std::fprintf(stderr, "uso: metadatos_bench leer [N] [carpeta] | lista69b [N]\n");
  return 2;
}
