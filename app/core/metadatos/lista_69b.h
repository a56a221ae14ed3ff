#pragma once

// The 69-B list as the firm keeps it (table lista_69b): read whole from SAT's address or from a file
// the user gives, replacing the previous list in one transaction only when the new one reads
// completely; a refused file keeps the previous list. Every change of the list applies the semáforo
// again: vigente documents of listed issuers become amarillo, those of issuers that left the list go
// back to verde where the list was the reason.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/base/json.h"
#include "app/core/sat/lista_69b_archivo.h"

namespace orvanta::lista_69b {

// The setting that holds the list's address; lista_69b_archivo::URL_PREDETERMINADA when unset.
inline constexpr const char* VARIABLE_URL = "LISTA_69B_URL";
std::string url_configurada();

// How often the window's scheduler refreshes it.
inline constexpr std::chrono::hours REFRESCO{7 * 24};

struct Resultado {
  bool aceptada = false;
  std::string mensaje;  // Spanish, for the user: what was stored, or why the file was refused
  std::string origen;   // the address or the file
  std::int64_t contribuyentes = 0;
  std::int64_t en_riesgo = 0;             // Presunto or Definitivo
  std::int64_t documentos_cambiados = 0;  // semáforos the change moved
  std::string actualizada_al;
};
json::Json to_json(const Resultado& r);

Resultado actualizar_desde_archivo(const std::filesystem::path& archivo);
// Only https addresses; ca_file replaces the system's authorities.
Resultado actualizar_desde_url(const std::string& url,
                               const std::optional<std::filesystem::path>& ca_file = std::nullopt);

// Stores a list already read (what both calls above do once the file reads completely): replaces the
// stored list whole in one transaction and applies the semáforo. `bytes` are the file's, for its
// SHA-256 in lista_69b_origen.
Resultado reemplazar(const lista_69b_archivo::Lista& lista, const std::string& origen,
                     std::string_view bytes);

struct Situacion {
  std::string rfc;
  std::string nombre;
  std::string situacion;
  bool riesgo = false;
};
// The RFC's row of the stored list; nullopt when it is not on it.
std::optional<Situacion> consultar(const std::string& rfc);

struct Estado {
  std::optional<std::string> origen;
  std::optional<std::string> actualizada_al;
  std::optional<std::string> leida_at;  // when it was stored (UTC)
  std::int64_t contribuyentes = 0;
};
Estado estado();

}  // namespace orvanta::lista_69b
