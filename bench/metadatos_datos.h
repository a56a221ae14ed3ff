#pragma once

// Generated inputs of the size SAT sends: a metadata package of n records (with the quirks real ones
// have, at realistic rates) and a 69-B list of n taxpayers. Same seed, same bytes.

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace orvanta::bench {

inline std::string uuid_de(std::mt19937_64& rng) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string u(36, '-');
  for (std::size_t i = 0; i < u.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) u[i] = HEX[rng() & 15];
  return u;
}

// The main text (CRLF) of n records and, beside it, the third-party text for one record in a
// hundred, zipped into `zip`. One record in a thousand has a name split by a bare LF, one in ten
// thousand a "~" in a name, one in twenty is cancelled; a blank line every ten thousand.
inline void escribir_paquete(const std::filesystem::path& zip, std::int64_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::filesystem::path texto = zip.parent_path() / "metadatos_bench_principal.txt";
  const std::filesystem::path terceros = zip.parent_path() / "metadatos_bench_tercero.txt";
  {
    std::ofstream out(texto, std::ios::binary);
    std::ofstream ter(terceros, std::ios::binary);
    out << "Uuid~RfcEmisor~NombreEmisor~RfcReceptor~NombreReceptor~RfcPac~FechaEmision~"
           "FechaCertificacionSat~Monto~EfectoComprobante~Estatus~FechaCancelacion\r\n";
    ter << "Uuid~RfcACuentaTerceros~NombreACuentaTerceros\r\n";
    std::string linea;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::string uuid = uuid_de(rng);
      const bool cancelado = i % 20 == 7;
      std::string emisor =
          "COMERCIALIZADORA DE PRODUCTOS DEL NORTE " + std::to_string(rng() % 5000) + " SA DE CV";
      if (i % 1000 == 3) emisor.insert(20, "\n");
      if (i % 10000 == 5) emisor += "~SUCURSAL";
      linea = uuid + "~AAA010101AA" + static_cast<char>('A' + rng() % 26) + "~" + emisor +
              "~BBB020202BBB~SERVICIOS PROFESIONALES INTEGRALES SC~SAT970701NN3~2024-03-" +
              std::to_string(10 + rng() % 18) + " 10:00:00~2024-03-01 10:05:00~" +
              std::to_string(rng() % 100000) + "." + std::to_string(10 + rng() % 90) + "~I~" +
              (cancelado ? "0~2024-05-02 09:00:00" : "1~") + "\r\n";
      out << linea;
      if (i % 10000 == 9) out << "\r\n";
      if (i % 100 == 1) ter << uuid << "~CCC030303CCC~TERCERO " << i << "\r\n";
    }
  }
  int error = 0;
  zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("no se pudo crear " + zip.string());
  for (const auto& [ruta, nombre] :
       {std::pair{texto, "BENCH_01.txt"}, std::pair{terceros, "BENCH_01_tercero.txt"}}) {
    zip_source_t* s = zip_source_file(z, ruta.c_str(), 0, -1);
    const zip_int64_t i = s ? zip_file_add(z, nombre, s, ZIP_FL_OVERWRITE) : -1;
    if (i < 0) throw std::runtime_error("no se pudo agregar " + ruta.string());
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(z) != 0) throw std::runtime_error("no se pudo escribir " + zip.string());
  std::filesystem::remove(texto);
  std::filesystem::remove(terceros);
}

// A 69-B list of n taxpayers in Windows-1252, 20 columns, CRLF, with quoted names holding commas.
inline std::string lista_69b_de(std::int64_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  static constexpr const char* SITUACIONES[] = {"Definitivo", "Presunto", "Desvirtuado",
                                                "Sentencia Favorable"};
  std::string out = "\"Informaci\xF3n actualizada al 15 de noviembre de 2024\"\r\nListado completo,,,,\r\n";
  out += "No,RFC,Nombre del Contribuyente,Situaci\xF3n del contribuyente";
  for (int k = 5; k <= 20; ++k) out += ",Oficio " + std::to_string(k);
  out += "\r\n";
  for (std::int64_t i = 1; i <= n; ++i) {
    out += std::to_string(i) + ",ABC" + std::to_string(100000 + rng() % 899999) + "XY" +
           static_cast<char>('0' + rng() % 10) +
           ",\"COMERCIALIZADORA PE\xD1"
           "A " +
           std::to_string(i) + ", S.A. DE C.V.\"," + SITUACIONES[rng() % 4];
    for (int k = 5; k <= 20; ++k) out += k % 2 ? ",500-05-2018-16 de fecha 01/02/2018" : ",01/02/2018";
    out += "\r\n";
  }
  return out;
}

}  // namespace orvanta::bench
