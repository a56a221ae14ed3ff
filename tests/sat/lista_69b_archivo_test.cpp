// The 69-B list as SAT publishes it: Windows-1252, a note and a title above the header, quoted fields.
#include "app/core/sat/lista_69b_archivo.h"

#include <gtest/gtest.h>

#include "app/core/base/errors.h"
#include "app/core/base/utf8.h"

namespace orvanta::lista_69b_archivo {
namespace {

// The UTF-8 text in Windows-1252 (only the Latin-1 letters the fixtures use).
std::string en_1252(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0xC3 && i + 1 < s.size()) {
      out += static_cast<char>(static_cast<unsigned char>(s[++i]) + 0x40);
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string encabezado_69b(int columnas, const std::string& fin) {
  std::string h = "No,RFC,Nombre del Contribuyente,Situación del contribuyente";
  for (int k = 5; k <= columnas; ++k) h += ",Número y fecha de oficio " + std::to_string(k);
  return h + fin;
}

std::string renglon_69b(const std::string& inicio, int columnas, const std::string& fin) {
  std::string r = inicio;
  for (int k = 5; k <= columnas; ++k) r += k == 5 ? ",500-05-2018-16 de fecha 01/02/2018" : ",";
  return r + fin;
}

std::string lista_69b(int columnas, const std::string& fin) {
  return "\"Información actualizada al 15 de noviembre de 2024\"" + fin +
         "Listado completo de contribuyentes (Artículo 69-B del CFF),,,," + fin +
         encabezado_69b(columnas, fin) +
         renglon_69b("1, aaa010101aaa ,\"COMERCIALIZADORA PEÑA, S.A. DE C.V.\",Definitivo", columnas, fin) +
         renglon_69b("2,BBB020202BBB,\"EL \"\"ÁGUILA\"\" SC\",Presunto", columnas, fin) + fin +
         renglon_69b("3,,SIN RFC,Desvirtuado", columnas, fin) +
         renglon_69b("4,CCC030303CCC,JOSÉ MARÍA,Sentencia Favorable", columnas, fin);
}

TEST(Lista69bArchivo, ReadsEachLayoutAndEncoding) {
  struct Caso {
    const char* que;
    int columnas;
    std::string bytes;
  };
  const Caso casos[] = {
      {"20 columnas, Windows-1252, CRLF", 20, en_1252(lista_69b(20, "\r\n"))},
      {"18 columnas, Windows-1252, LF", 18, en_1252(lista_69b(18, "\n"))},
      {"18 columnas, UTF-8 con BOM", 18, "\xEF\xBB\xBF" + lista_69b(18, "\r\n")},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    const Lista l = leer(c.bytes);
    EXPECT_EQ(l.actualizada_al, "Información actualizada al 15 de noviembre de 2024");
    ASSERT_EQ(l.contribuyentes.size(), 3u);  // the row without RFC is left out
    const Contribuyente& pena = l.contribuyentes[0];
    EXPECT_EQ(pena.rfc, "AAA010101AAA");
    EXPECT_EQ(pena.nombre, "COMERCIALIZADORA PEÑA, S.A. DE C.V.");
    EXPECT_EQ(pena.situacion, DEFINITIVO);
    ASSERT_EQ(pena.campos.size(), static_cast<std::size_t>(c.columnas));
    EXPECT_EQ(pena.campos[3],
              (std::pair<std::string, std::string>{"Situación del contribuyente", "Definitivo"}));
    EXPECT_EQ(pena.campos[4].second, "500-05-2018-16 de fecha 01/02/2018");
    EXPECT_EQ(l.contribuyentes[1].nombre, "EL \"ÁGUILA\" SC");
    EXPECT_EQ(l.contribuyentes[1].situacion, PRESUNTO);
    EXPECT_EQ(l.contribuyentes[2].nombre, "JOSÉ MARÍA");
    EXPECT_EQ(l.contribuyentes[2].situacion, SENTENCIA_FAVORABLE);
    for (const auto& k : l.contribuyentes) EXPECT_TRUE(utf8::is_valid(k.nombre)) << k.rfc;
  }
}

TEST(Lista69bArchivo, BytesThatAreNotTheWholeListAreRefusedSayingWhy) {
  const std::string buena = en_1252(lista_69b(20, "\r\n"));
  const std::string html = "El archivo descargado no es la lista 69-B: parece una página HTML.";
  const std::string sin_encabezado =
      "El archivo descargado no es la lista 69-B: no tiene el encabezado con las columnas RFC y \"Situación "
      "del "
      "contribuyente\".";
  const std::string cortado =
      "El archivo de la lista 69-B está incompleto: su último renglón quedó cortado, como lo deja una "
      "descarga "
      "interrumpida.";
  struct Caso {
    const char* que;
    std::string bytes, mensaje;
  };
  const Caso casos[] = {
      {"página HTML", "<!DOCTYPE html><html><body>Mantenimiento</body></html>", html},
      {"HTML tras blancos", "\r\n  <html><head><title>Error</title></head></html>", html},
      {"otro CSV", "a,b,c\n1,2,3\n", sin_encabezado},
      {"vacío", "", sin_encabezado},
      {"renglón cortado", buena + "5,DDD04", cortado},
      {"comillas sin cerrar", buena + "5,DDD040404DDD,\"EMPRESA CORTA", cortado},
      {"sin contribuyentes", en_1252(encabezado_69b(20, "\r\n")) + "\r\n",
       "El archivo de la lista 69-B no tiene ningún contribuyente."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    try {
      leer(c.bytes);
      ADD_FAILURE() << "se aceptó";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.mensaje);
    }
  }
}

}  // namespace
}  // namespace orvanta::lista_69b_archivo
