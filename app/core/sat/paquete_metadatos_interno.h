#pragma once

// What the package reader shares between its files: the known columns, the header, the placing of
// records longer than their header, and the text reader that adds to a summary as it goes.

#include <algorithm>
#include <array>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/base/text.h"
#include "app/core/sat/paquete_metadatos.h"

namespace orvanta::paquete_metadatos::interno {

// The columns the reader knows by name; any other is kept in Registro::extra.
enum class Columna {
  uuid,
  rfc_emisor,
  nombre_emisor,
  rfc_receptor,
  nombre_receptor,
  rfc_pac,
  fecha_emision,
  fecha_certificacion,
  monto,
  efecto,
  estatus,
  fecha_cancelacion,
  rfc_terceros,
  nombre_terceros,
  extra
};

inline constexpr std::array<std::pair<std::string_view, Columna>, 14> COLUMNAS = {{
    {"Uuid", Columna::uuid},
    {"RfcEmisor", Columna::rfc_emisor},
    {"NombreEmisor", Columna::nombre_emisor},
    {"RfcReceptor", Columna::rfc_receptor},
    {"NombreReceptor", Columna::nombre_receptor},
    {"RfcPac", Columna::rfc_pac},
    {"FechaEmision", Columna::fecha_emision},
    {"FechaCertificacionSat", Columna::fecha_certificacion},
    {"Monto", Columna::monto},
    {"EfectoComprobante", Columna::efecto},
    {"Estatus", Columna::estatus},
    {"FechaCancelacion", Columna::fecha_cancelacion},
    {"RfcACuentaTerceros", Columna::rfc_terceros},
    {"NombreACuentaTerceros", Columna::nombre_terceros},
}};

inline Columna columna_de(std::string_view nombre) {
  for (const auto& [n, c] : COLUMNAS)
    if (text::equals_ignoring_case(n, nombre)) return c;
  return Columna::extra;
}

inline bool es_nombre(Columna c) {
  return c == Columna::nombre_emisor || c == Columna::nombre_receptor || c == Columna::nombre_terceros;
}

struct Encabezado {
  std::vector<std::string> nombres;
  std::vector<Columna> columnas;
  bool tiene(Columna c) const { return std::find(columnas.begin(), columnas.end(), c) != columnas.end(); }
};

// The values of a record with more fields than its header (a name holds "~"), one per column: the
// columns before the first name and after the last one are placed from either end, and the surplus
// goes back, with its "~", into the name it most likely belongs to.
std::vector<std::string> colocar(const Encabezado& e, const std::vector<std::string_view>& campos);

// leer_texto adding to `resumen` as it goes, so that what was handed over before a failure is counted.
void leer_texto_en(std::istream& in, const std::string& nombre, const PorRegistro& por_registro,
                   const Terceros& terceros, Resumen& resumen);

}  // namespace orvanta::paquete_metadatos::interno
