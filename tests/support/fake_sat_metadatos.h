#pragma once

// The metadata packages the stand-in for SAT serves: SAT's list of a request's CFDIs as a "~"-separated
// text in a ZIP, built from documents a test also serves as XML, with the quirks real packages show
// switched on one by one.

#include <cstddef>
#include <string>
#include <vector>

namespace orvanta::test {

// One CFDI as SAT's metadata lists it.
struct DocumentoSat {
  std::string uuid;
  std::string rfc_emisor;
  std::string nombre_emisor = "Emisor de Prueba";
  std::string rfc_receptor;
  std::string nombre_receptor = "Receptor de Prueba";
  std::string rfc_pac = "SAT970701NN3";
  std::string fecha_emision = "2024-03-05 10:15:00";
  std::string fecha_certificacion = "2024-03-05 10:16:30";
  std::string monto = "1160.00";
  std::string efecto = "I";
  std::string estatus = "1";
  std::string fecha_cancelacion;  // set with estatus "0"
  // Written to the third-party file when not empty.
  std::string rfc_a_cuenta_terceros;
  std::string nombre_a_cuenta_terceros;
};

// The document numbered n (test::numbered_uuid(n)), vigente.
DocumentoSat documento_sat(int n, const std::string& rfc_emisor, const std::string& rfc_receptor);

struct Rarezas {
  bool lf_en_nombre = false;      // the first document's issuer name split by a bare LF
  bool lineas_en_blanco = false;  // blank lines after the header, between records and at the end
  bool tilde_en_nombre = false;   // the first document's receiver name holds "~"
  bool windows_1252 = false;      // the text in Windows-1252 instead of UTF-8
  bool tercero = false;           // a "<package>_tercero.txt" with the UUIDs in lower case
  bool sin_estatus = false;       // the header and the records lack the Estatus column
  std::size_t truncar = 0;        // when not 0, the ZIP cut to this many bytes
};

// SAT's header line of the main text.
inline constexpr const char* ENCABEZADO_METADATOS =
    "Uuid~RfcEmisor~NombreEmisor~RfcReceptor~NombreReceptor~RfcPac~FechaEmision~FechaCertificacionSat~"
    "Monto~EfectoComprobante~Estatus~FechaCancelacion";

// The main text, lines ending in CRLF.
std::string texto_metadatos(const std::vector<DocumentoSat>& docs, const Rarezas& rarezas = {});
// The third-party text of the documents that have one.
std::string texto_terceros(const std::vector<DocumentoSat>& docs);
// The package (ZIP bytes): "<id_paquete>.txt" and, with rarezas.tercero, "<id_paquete>_tercero.txt".
std::string paquete_metadatos(const std::string& id_paquete, const std::vector<DocumentoSat>& docs,
                              const Rarezas& rarezas = {});

}  // namespace orvanta::test
