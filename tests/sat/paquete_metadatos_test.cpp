// Metadata packages as SAT sends them, with the quirks real ones have, read from streams and from ZIPs
// the tests write.
#include "app/core/sat/paquete_metadatos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/core/base/errors.h"
#include "app/core/base/text.h"
#include "app/core/base/utf8.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_fixture.h"

namespace orvanta::paquete_metadatos {
namespace {

const std::string ENCABEZADO =
    "Uuid~RfcEmisor~NombreEmisor~RfcReceptor~NombreReceptor~RfcPac~FechaEmision~FechaCertificacionSat~"
    "Monto~EfectoComprobante~Estatus~FechaCancelacion";
const std::string U1 = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E41";
const std::string U2 = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E42";
const std::string U3 = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E43";
const std::string U4 = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E44";
const std::string U5 = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E45";
const std::string U7 = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E47";

std::string fila(const std::string& uuid, const std::string& emisor, const std::string& receptor,
                 const std::string& estatus = "1", const std::string& cancelacion = "") {
  return uuid + "~AAA010101AAA~" + emisor + "~BBB020202BBB~" + receptor +
         "~SAT970701NN3~2024-03-01 10:00:00~2024-03-01 10:05:00~1124.11~I~" + estatus + "~" + cancelacion;
}

struct Leido {
  Resumen resumen;
  std::map<std::string, Registro> por_uuid;
};

Leido leer_de(const std::string& texto, const Terceros& terceros = {}) {
  Leido out;
  std::istringstream in(texto);
  out.resumen = leer_texto(
      in, "meta.txt", [&](const Registro& r) { out.por_uuid[r.uuid] = r; }, terceros);
  return out;
}

Leido leer_zip_de(const test::TempDir& dir, const std::string& bytes) {
  const auto ruta = dir / "paquete.zip";
  std::ofstream(ruta, std::ios::binary) << bytes;
  Leido out;
  out.resumen = leer_zip(ruta, [&](const Registro& r) { out.por_uuid[r.uuid] = r; });
  return out;
}

Leido leer_paquete(const test::TempDir& dir,
                   const std::vector<std::pair<std::string, std::string>>& miembros) {
  return leer_zip_de(dir, test::zip_bytes(miembros));
}

std::vector<std::int64_t> lineas_avisadas(const Resumen& r) {
  std::vector<std::int64_t> out;
  for (const auto& a : r.avisos) out.push_back(a.linea);
  return out;
}

TEST(PaqueteMetadatos, ReadsEveryQuirkOfAMainTextByHeaderName) {
  const std::string texto = "\xEF\xBB\xBF" + ENCABEZADO + "~TipoNuevo\r\n" +                         // 1
                            fila(U1, "EMISOR UNO", "RECEPTOR") + "~X\r\n" +                          // 2
                            "\r\n" +                                                                 // 3
                            fila(U2, "EMISOR", "RECEPTOR", "0", "2024-05-02 09:00:00") + "~Y\r\n" +  // 4
                            fila(U3, "COMERCIAL DEL\n NORTE", "R") + "~\r\n" +                       // 5
                            "   \r\n" +                                                              // 6
                            fila(U4, "EL \"GALLO\" SA", "R") + "~\r\n" +                             // 7
                            fila(U5,
                                 "JOS\xC9 PE\xD1"
                                 "A \x93\x80\x81\x94",
                                 "R") +
                            "~\r\n" +                                // 8
                            U1 + "~AAA010101AAA~CORTO\r\n" +         // 9
                            fila("", "SIN UUID", "R") + "~\r\n" +    // 10
                            fila(U7, "E", "GAMA~DELTA") + "~\r\n" +  // 11
                            "\r\n";
  const Leido l = leer_de(texto);

  EXPECT_EQ(l.resumen.registros, 6);
  EXPECT_EQ(l.resumen.archivos, std::vector<std::string>{"meta.txt"});
  EXPECT_TRUE(l.resumen.errores.empty());
  ASSERT_EQ(l.por_uuid.size(), 6u);
  const Registro& uno = l.por_uuid.at(U1);
  EXPECT_EQ(uno.linea, 2);
  EXPECT_EQ(uno.rfc_emisor, "AAA010101AAA");
  EXPECT_EQ(uno.nombre_receptor, "RECEPTOR");
  EXPECT_EQ(uno.rfc_pac, "SAT970701NN3");
  EXPECT_EQ(uno.fecha_emision, "2024-03-01 10:00:00");
  EXPECT_EQ(uno.fecha_certificacion, "2024-03-01 10:05:00");
  EXPECT_EQ(uno.monto, "1124.11");
  EXPECT_EQ(uno.efecto, "I");
  EXPECT_EQ(uno.estatus, ESTATUS_VIGENTE);
  EXPECT_EQ(uno.fecha_cancelacion, "");
  EXPECT_EQ(uno.archivo, "meta.txt");
  EXPECT_FALSE(uno.incompleto);
  EXPECT_EQ(uno.extra, (std::vector<std::pair<std::string, std::string>>{{"TipoNuevo", "X"}}));

  EXPECT_EQ(l.por_uuid.at(U2).estatus, ESTATUS_CANCELADO);
  EXPECT_EQ(l.por_uuid.at(U2).fecha_cancelacion, "2024-05-02 09:00:00");
  EXPECT_EQ(l.por_uuid.at(U2).linea, 4);
  // The bare LF was a break inside the name, not the end of the record.
  EXPECT_EQ(l.por_uuid.at(U3).nombre_emisor, "COMERCIAL DEL NORTE");
  EXPECT_EQ(l.por_uuid.at(U3).linea, 5);
  EXPECT_EQ(l.por_uuid.at(U4).nombre_emisor, "EL \"GALLO\" SA");
  EXPECT_EQ(l.por_uuid.at(U4).linea, 7);
  EXPECT_EQ(l.por_uuid.at(U5).nombre_emisor, "JOSÉ PEÑA “€\u0081”");
  EXPECT_EQ(l.por_uuid.at(U7).nombre_receptor, "GAMA~DELTA");
  EXPECT_TRUE(l.por_uuid.at(U7).incompleto);
  for (const auto& [uuid, r] : l.por_uuid) EXPECT_TRUE(utf8::is_valid(r.nombre_emisor)) << uuid;

  // The short row, the one without a UUID and the one with a "~" in a name, by their lines.
  EXPECT_EQ(lineas_avisadas(l.resumen), (std::vector<std::int64_t>{9, 10, 11}));
  for (const auto& a : l.resumen.avisos) EXPECT_EQ(a.archivo, "meta.txt");
}

TEST(PaqueteMetadatos, LfTextsEndARecordAtEveryLineFeed) {
  const Leido l = leer_de(ENCABEZADO + "\n" + fila(U1, "A", "B") + "\n\n" + fila(U2, "C", "D"));
  EXPECT_EQ(l.resumen.registros, 2);
  EXPECT_EQ(l.por_uuid.at(U1).linea, 2);
  EXPECT_EQ(l.por_uuid.at(U2).linea, 4);
  EXPECT_EQ(l.por_uuid.at(U2).fecha_cancelacion, "");
}

TEST(PaqueteMetadatos, ARecordTooLongToHoldIsReportedAndTheNextOnesRead) {
  const Leido l = leer_de(ENCABEZADO + "\r\n" + fila(U1, std::string(3u << 20, 'X'), "R") + "\r\n" +
                          fila(U2, "A", "B") + "\r\n");
  EXPECT_EQ(l.resumen.registros, 1);
  EXPECT_EQ(l.por_uuid.at(U2).linea, 3);
  EXPECT_EQ(lineas_avisadas(l.resumen), std::vector<std::int64_t>{2});
}

TEST(PaqueteMetadatos, ColumnsAreFoundByNameInAnyOrder) {
  const Leido l = leer_de("Estatus~Monto~uuid~NombreEmisor\r\n0~10.50~" + U1 + "~ALFA\r\n");
  const Registro& r = l.por_uuid.at(U1);
  EXPECT_EQ(r.estatus, "0");
  EXPECT_EQ(r.monto, "10.50");
  EXPECT_EQ(r.nombre_emisor, "ALFA");
}

TEST(PaqueteMetadatos, ATildeInANameIsPlacedFromBothEnds) {
  struct Caso {
    const char* que;
    std::string emisor, receptor;
  };
  const Caso casos[] = {
      {"en el emisor", "ALFA~BETA", "RECEPTOR"}, {"en el receptor", "EMISOR", "GAMA~DELTA"},
      {"dos en el emisor", "A~B~C", "R"},        {"en ambos", "A~B", "C~D~E"},
      {"al final del emisor", "EMISOR~", "R"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    const Leido l =
        leer_de(ENCABEZADO + "\r\n" + fila(U1, c.emisor, c.receptor, "0", "2024-05-02 09:00:00") + "\r\n");
    ASSERT_EQ(l.resumen.registros, 1);
    const Registro& r = l.por_uuid.at(U1);
    EXPECT_TRUE(r.incompleto);
    EXPECT_EQ(r.nombre_emisor, c.emisor);
    EXPECT_EQ(r.nombre_receptor, c.receptor);
    EXPECT_EQ(r.rfc_emisor, "AAA010101AAA");
    EXPECT_EQ(r.rfc_receptor, "BBB020202BBB");
    EXPECT_EQ(r.monto, "1124.11");
    EXPECT_EQ(r.estatus, ESTATUS_CANCELADO);
    EXPECT_EQ(r.fecha_emision, "2024-03-01 10:00:00");
    EXPECT_EQ(r.fecha_cancelacion, "2024-05-02 09:00:00");
    EXPECT_EQ(lineas_avisadas(l.resumen), std::vector<std::int64_t>{2});
  }
}

TEST(PaqueteMetadatos, AHeaderWithoutUuidOrEstatusIsAnErrorNamingIt) {
  struct Caso {
    std::string texto, mensaje;
  };
  const std::string registro = U1 + "~AAA010101AAA~1\r\n";
  const Caso casos[] = {
      {"Uuid~RfcEmisor~Monto\r\n" + registro, "El archivo meta.txt no tiene la columna Estatus."},
      {"RfcEmisor~Estatus\r\n" + registro, "El archivo meta.txt no tiene la columna Uuid."},
      {"RfcEmisor~Monto\r\n" + registro, "El archivo meta.txt no tiene las columnas Uuid y Estatus."},
      {"\r\n  \r\n", "El archivo meta.txt está vacío: no tiene encabezado."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    const Leido l = leer_de(c.texto);
    EXPECT_EQ(l.resumen.registros, 0);
    EXPECT_EQ(l.resumen.errores, std::vector<std::string>{c.mensaje});
  }
}

TEST(PaqueteMetadatos, ThirdPartyTextIsJoinedWithoutLetterCase) {
  Resumen resumen;
  std::istringstream in("Uuid~RfcACuentaTerceros~NombreACuentaTerceros\r\n" + text::lower(U1) +
                        "~CCC030303CCC~TERCERO~CON TILDE\r\n\r\n~DDD040404DDD~SIN UUID\r\n");
  const Terceros terceros = leer_terceros(in, "x_tercero.txt", resumen);
  ASSERT_EQ(terceros.count(U1), 1u);
  EXPECT_EQ(terceros.at(U1).second, "TERCERO~CON TILDE");
  EXPECT_EQ(lineas_avisadas(resumen), (std::vector<std::int64_t>{2, 4}));

  const Leido l =
      leer_de(ENCABEZADO + "\r\n" + fila(U1, "A", "B") + "\r\n" + fila(U2, "A", "B") + "\r\n", terceros);
  EXPECT_EQ(l.por_uuid.at(U1).rfc_a_cuenta_terceros, "CCC030303CCC");
  EXPECT_EQ(l.por_uuid.at(U2).rfc_a_cuenta_terceros, "");
}

TEST(PaqueteMetadatos, ZipReadsRootMetadataTextsAndSkipsTheRest) {
  test::TempDir dir;
  const std::string principal =
      ENCABEZADO + "\r\n" + fila(U1, "A", "B") + "\r\n" + fila(U2, "C", "D") + "\r\n";
  const Leido l =
      leer_paquete(dir, {
                            {"ABC_01.TXT", principal},
                            {"sub/", ""},
                            {"sub/otro.txt", principal},
                            {"leeme.txt", "Hola"},
                            {"factura.xml", "<x/>"},
                            {"sin_estatus.txt", "Uuid~RfcEmisor~Monto\r\n" + U3 + "~AAA010101AAA~1.00\r\n"},
                            // After the main text in the archive, but read before it.
                            {"ABC_01_tercero.txt", "Uuid~RfcACuentaTerceros~NombreACuentaTerceros\r\n" +
                                                       text::lower(U2) + "~CCC030303CCC~TERCERO\r\n"},
                        });
  EXPECT_EQ(l.resumen.registros, 2);
  EXPECT_EQ(l.resumen.archivos, std::vector<std::string>{"ABC_01.TXT"});
  EXPECT_EQ(l.por_uuid.at(U2).nombre_a_cuenta_terceros, "TERCERO");
  EXPECT_EQ(l.por_uuid.at(U1).nombre_a_cuenta_terceros, "");
  EXPECT_EQ(l.resumen.errores,
            std::vector<std::string>{"El archivo sin_estatus.txt no tiene la columna Estatus."});
  std::vector<std::string> omitidos;
  for (const auto& a : l.resumen.avisos) {
    EXPECT_EQ(a.linea, 0);
    omitidos.push_back(a.archivo);
  }
  EXPECT_EQ(omitidos, (std::vector<std::string>{"sub/", "sub/otro.txt", "leeme.txt", "factura.xml"}));
}

TEST(PaqueteMetadatos, ABombOrDamagedMemberIsAnErrorAndTheOtherTextsAreRead) {
  const std::string bueno = ENCABEZADO + "\r\n" + fila(U1, "A", "B");
  const std::string danado = ENCABEZADO + "\r\n" + fila(U2, "NOMBRE QUE SE ALTERA", "B") + "\r\n";
  // Stored, so that one byte changed in the archive is one byte changed in the text: its CRC fails.
  std::string alterado = test::zip_bytes({{"danado.txt", danado}, {"bueno.txt", bueno}}, 0);
  alterado[alterado.find("QUE SE ALTERA")] = 'X';
  struct Caso {
    const char* que;
    std::string zip, miembro, motivo;
  };
  const Caso casos[] = {
      {"bomba",
       test::zip_bytes(
           {{"bomba.txt", ENCABEZADO + "\r\n" + std::string(8u << 20, '\n')}, {"bueno.txt", bueno}}),
       "bomba.txt", "ZIP malicioso"},
      {"dañado", alterado, "danado.txt", "dañado"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    test::TempDir dir;
    const Leido l = leer_zip_de(dir, c.zip);
    EXPECT_EQ(l.por_uuid.count(U1), 1u);
    ASSERT_EQ(l.resumen.errores.size(), 1u);
    EXPECT_NE(l.resumen.errores[0].find(c.miembro), std::string::npos) << l.resumen.errores[0];
    EXPECT_NE(l.resumen.errores[0].find(c.motivo), std::string::npos) << l.resumen.errores[0];
  }
}

TEST(PaqueteMetadatos, AFileThatIsNotAZipIsRefused) {
  test::TempDir dir;
  for (const std::string& bytes :
       {std::string("Uuid~Estatus\r\n"), std::string("PK\x03\x04roto", 8), std::string()}) {
    const auto ruta = dir / "paquete.zip";
    std::ofstream(ruta, std::ios::binary) << bytes;
    EXPECT_THROW(leer_zip(ruta, [](const Registro&) {}), ValueError);
  }
  EXPECT_THROW(leer_zip(dir / "no_existe.zip", [](const Registro&) {}), ValueError);
}

}  // namespace
}  // namespace orvanta::paquete_metadatos
