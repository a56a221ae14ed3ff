#pragma once

// The metadata packages of a mass download: SAT's list of every CFDI of a request, vigente or
// cancelled, one record a line, without the XML. A package is a ZIP whose root holds the main text
// (header "Uuid~RfcEmisor~…") and, since 2022, a "<id>_tercero.txt" with the third-party fields. The
// reader streams: records are handed over one by one, so a package of a million records is read in
// bounded memory (only the third-party file, which is small, is held while the main one is read).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvanta::paquete_metadatos {

// SAT's Estatus of a record.
inline constexpr std::string_view ESTATUS_VIGENTE = "1";
inline constexpr std::string_view ESTATUS_CANCELADO = "0";

struct Registro {
  std::string uuid;  // as SAT wrote it
  std::string rfc_emisor;
  std::string nombre_emisor;
  std::string rfc_receptor;
  std::string nombre_receptor;
  std::string rfc_pac;
  std::string fecha_emision;        // "YYYY-MM-DD hh:mm:ss"
  std::string fecha_certificacion;  // FechaCertificacionSat
  std::string monto;                // the decimal text as SAT wrote it
  std::string efecto;               // EfectoComprobante: I, E, T, N, P
  std::string estatus;              // ESTATUS_VIGENTE or ESTATUS_CANCELADO
  std::string fecha_cancelacion;    // empty while vigente
  // From the third-party file, joined by UUID without letter case; empty when it has none.
  std::string rfc_a_cuenta_terceros;
  std::string nombre_a_cuenta_terceros;
  // Columns the header names beyond those above, by header name, in file order.
  std::vector<std::pair<std::string, std::string>> extra;
  std::string archivo;     // the member it came from
  std::int64_t linea = 0;  // its line in that member, from 1 (the header is line 1)
  // The record had more fields than the header (a name holds "~"): the fields were placed from both
  // ends and the names may be wrong; it is also reported in Resumen::avisos.
  bool incompleto = false;
};

// A row or member the reader reports instead of dropping silently.
struct Aviso {
  std::string archivo;
  std::int64_t linea = 0;  // 0 for a whole member
  std::string mensaje;
};

struct Resumen {
  std::int64_t registros = 0;         // records handed over (a UUID listed twice counts twice)
  std::vector<std::string> archivos;  // the metadata texts read
  std::vector<Aviso> avisos;          // rows placed in part or not at all, members skipped
  // Texts that could not be read at all, each message naming the text and what it lacks (for
  // instance its Uuid or Estatus column); the package's other texts are still read.
  std::vector<std::string> errores;
};

using PorRegistro = std::function<void(const Registro&)>;
// Third-party fields by upper-case UUID: {RfcACuentaTerceros, NombreACuentaTerceros}.
using Terceros = std::unordered_map<std::string, std::pair<std::string, std::string>>;

// What a text's first line makes it: a main text (it names metadata columns; whether it has the Uuid
// and Estatus ones is checked when it is read), the third-party text (Uuid and RfcACuentaTerceros,
// no Estatus), or something else.
enum class TipoTexto { principal, terceros, otro };
TipoTexto tipo_de_encabezado(std::string_view primera_linea);

// Every root text of the ZIP whose first line is the metadata header, with its third-party file
// (read first, wherever it sits in the archive). Other members (folders, other files, texts that are
// not metadata, paths inside folders) are skipped with an Aviso of line 0. A member that is damaged or
// inflates like a ZIP bomb is an entry of Resumen::errores (the records before the fault were handed
// over) and the other members are still read. Throws ValueError when the file is not a readable ZIP.
Resumen leer_zip(const std::filesystem::path& zip, const PorRegistro& por_registro);

// One main text read from `in` (UTF-8, or Windows-1252 when its bytes are not UTF-8). A header
// without Uuid or Estatus is an entry of Resumen::errores and no record is read. Throws ValueError
// when the stream fails before its end (the records until then were handed over).
Resumen leer_texto(std::istream& in, const std::string& nombre, const PorRegistro& por_registro,
                   const Terceros& terceros = {});

// A third-party text read whole; rows it cannot use go to resumen.avisos, a header without Uuid or
// RfcACuentaTerceros to resumen.errores.
Terceros leer_terceros(std::istream& in, const std::string& nombre, Resumen& resumen);

}  // namespace orvanta::paquete_metadatos
