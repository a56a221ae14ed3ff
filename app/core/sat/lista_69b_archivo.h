#pragma once

// The list SAT publishes of the taxpayers under article 69-B of the CFF (issuers that simulate
// operations): a CSV in a single-byte Latin encoding with a note and a title above its header.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::lista_69b_archivo {

// Where SAT publishes it (a setting may point elsewhere).
inline constexpr const char* URL_PREDETERMINADA =
    "https://omawww.sat.gob.mx/cifras_sat/Documents/Listado_Completo_69-B.csv";

// The situations SAT writes; the first two make an issuer a risk.
inline constexpr std::string_view PRESUNTO = "Presunto";
inline constexpr std::string_view DEFINITIVO = "Definitivo";
inline constexpr std::string_view DESVIRTUADO = "Desvirtuado";
inline constexpr std::string_view SENTENCIA_FAVORABLE = "Sentencia Favorable";

struct Contribuyente {
  std::string rfc;        // upper case, trimmed
  std::string nombre;     // UTF-8
  std::string situacion;  // as SAT wrote it, UTF-8
  // Every column of the row by header name (UTF-8), in file order.
  std::vector<std::pair<std::string, std::string>> campos;
};

struct Lista {
  std::string actualizada_al;  // the note above the header ("Información actualizada al …"), UTF-8
  std::vector<Contribuyente> contribuyentes;
};

// Whether the situation makes the issuer a risk (Presunto or Definitivo).
bool es_riesgo(std::string_view situacion);

// The whole file. Throws ValueError saying why when the bytes are not the list (an HTML page, no
// header with RFC and "Situación del contribuyente", a row cut short as a truncated download leaves
// it, no taxpayer at all).
Lista leer(std::string_view bytes);

}  // namespace orvanta::lista_69b_archivo
