/*
 * Tests the Excel workbooks exported for the monthly fiscal reports and for the DIOT. Each
 * workbook is read back with test helpers into sheets of cells that carry text, a number flag, a
 * number format, bold, and column widths. Reports come either from the seeded sample month,
 * compared against stored text dumps, or are built by hand to pin one rule at a time. The rules
 * covered are headings on empty results, cent rounding, the thousands format, the shortest number
 * text, sheet titles, widths, and texts cut at the cell limit. A last group converts the same
 * bytes to CSV with LibreOffice, when installed, and checks that every cell reads alike.
 */
#include "app/core/reports/excel_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/core/base/xlsx_escritura.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_dump.h"

namespace orvanta::excel_export {
namespace {

using test::XlsxCelda;
using test::XlsxHoja;
using xlsx::numero_corto;

const Alcance MARZO{std::nullopt, 3, 2024};
// numFmtId of "#,##0.00", one of the formats every spreadsheet program knows by number.
constexpr int FORMATO_MILES = INDICE_FORMATO_IMPORTE;
// Pins the export's format index to that built-in number, so the cell checks below can compare
// with 4.
static_assert(FORMATO_MILES == 4);

// What the writer stores for a column width given in characters (Excel's padding included).
constexpr double ANCHO_2 = 2.7109375;
constexpr double ANCHO_35 = 35.7109375;
constexpr double ANCHO_40 = 40.7109375;

// Throws instead of returning a placeholder, so a missing sheet fails with its name.
const XlsxHoja& hoja(const std::vector<XlsxHoja>& libro, const std::string& nombre) {
  for (const auto& h : libro)
    if (h.nombre == nombre) return h;
  throw std::runtime_error("sin hoja " + nombre);
}

// The cell, or an empty text cell when the sheet has none there.
XlsxCelda celda(const XlsxHoja& h, const std::string& ref) {
  for (const auto& c : h.celdas)
    if (c.ref == ref) return c;
  XlsxCelda vacia;
  vacia.ref = ref;
  return vacia;
}

struct Muestra {
  fiscal_service::IsrResult isr;
  fiscal_service::IvaResult iva;
  fiscal_service::RetencionesResult ret;
  fiscal_service::NominaResult nom;
  diot_service::DiotReport diot;
};

// Seeds the sample month into dir and builds all five reports for March 2024 from it.
Muestra mes_de_muestra(const std::filesystem::path& dir) {
  test::sembrar_mes_de_muestra(dir);
  Muestra m;
  m.isr = fiscal_service::generate_isr_report(3, 2024);
  m.iva = fiscal_service::generate_iva_report(3, 2024);
  m.ret = fiscal_service::generate_retenciones_report(3, 2024);
  m.nom = fiscal_service::generate_nomina_report(3, 2024);
  m.diot = diot_service::generate_diot_report(3, 2024, "Mi Despacho");
  // The generation time is fixed so the DIOT workbook is identical on every run and can match its
  // stored dump.
  m.diot.fecha_generacion = "2024-04-02 09:30";
  return m;
}

std::size_t descriptores_abiertos() {
  std::size_t n = 0;
  // Counts this process's open descriptors by listing /proc/self/fd on Linux. The iterator's own
  // descriptor is counted alike on every call, so two counts still compare.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(ExcelExport, SampleMonthWorkbooksMatchTheirReferences) {
  test::TempDatabase tdb;
  const Muestra m = mes_de_muestra(tdb.dir() / "xml");
  EXPECT_TRUE(
      test::matches_golden("reports/fiscal_2024_03.xlsx.txt",
                           test::volcar_xlsx(exportar_reporte_fiscal(m.isr, m.iva, m.ret, m.nom, MARZO))));
  EXPECT_TRUE(
      test::matches_golden("reports/diot_2024_03.xlsx.txt", test::volcar_xlsx(exportar_diot(m.diot))));
}

TEST(ExcelExport, EmptyResultsKeepEveryHeadingAndShowNd) {
  // Default-constructed results still produce all five sheets, in this order.
  const auto libro = test::leer_xlsx(exportar_reporte_fiscal({}, {}, {}, {}, MARZO));
  std::vector<std::string> nombres;
  for (const auto& h : libro) nombres.push_back(h.nombre);
  EXPECT_EQ(nombres, (std::vector<std::string>{"ISR", "IVA", "Retenciones", "Nomina", "Prevision Social"}));
  struct Case {
    const char* hoja;
    const char* ref;
    const char* texto;
  };
  // Missing values show as the text "N/D", not as numbers, and every heading and totals label
  // keeps its cell.
  const Case cases[] = {
      {"ISR", "B5", "N/D"},
      {"ISR", "B6", "N/D"},
      {"ISR", "B7", "N/D"},
      {"ISR", "A16", "TOTAL ISR"},
      {"IVA", "A3", "IVA Trasladado (Emitido)"},
      {"IVA", "A6", "TOTAL TRASLADADO"},
      {"IVA", "A8", "IVA Acreditable (Recibido)"},
      {"IVA", "A11", "TOTAL ACREDITABLE"},
      {"IVA", "A13", "IVA Retenido del Mes Anterior"},
      {"IVA", "A16", "Saldo a Favor"},
      {"Retenciones", "F3", "No. CFDI"},
      {"Retenciones", "A4", "TOTALES"},
      {"Nomina", "A4", "TOTAL ISR RETENIDO"},
      {"Prevision Social", "B5", "N/D"},
  };
  for (const auto& c : cases) {
    const XlsxCelda x = celda(hoja(libro, c.hoja), c.ref);
    EXPECT_FALSE(x.numero) << c.hoja << "!" << c.ref;
    EXPECT_EQ(x.valor, c.texto) << c.hoja << "!" << c.ref;
  }
  // The count cell of the Retenciones totals row is bold even with no rows above it.
  EXPECT_TRUE(celda(hoja(libro, "Retenciones"), "F4").bold);
  const auto diot = test::leer_xlsx(exportar_diot({}));
  EXPECT_EQ(celda(hoja(diot, "Proveedores"), "M3").valor, "No. Operaciones");
  EXPECT_EQ(celda(hoja(diot, "Detalle CFDI"), "M3").valor, "Moneda");
  // A DIOT with period 0/0 shows "00/0" in its summary.
  EXPECT_EQ(celda(hoja(diot, "Resumen DIOT"), "B5").valor, "00/0");
}

TEST(ExcelExport, MoneyIsBinaryRoundingNotHalfUp) {
  // money rounds the double as stored. 2.675 and 1.005 are held slightly below their decimal text,
  // so they round down, and the negative mirrors the positive. 0.125 and 0.375 are exact halves in
  // binary and go to 0.12 and 0.38, the even last digit in both.
  const std::pair<double, double> cases[] = {{2.675, 2.67},   {1.005, 1.0},     {0.125, 0.12}, {0.375, 0.38},
                                             {-2.675, -2.67}, {1234.5, 1234.5}, {0.0, 0.0},    {-0.0, 0.0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(money(in), out) << in;
  fiscal_service::IsrResult isr;
  isr.ingresos_nominales = 2.675;
  // The same rounding reaches the sheet: 2.675 in ISR!B4 is written as the number 2.67.
  const auto libro = test::leer_xlsx(exportar_reporte_fiscal(isr, {}, {}, {}, MARZO));
  const XlsxCelda b4 = celda(hoja(libro, "ISR"), "B4");
  EXPECT_TRUE(b4.numero);
  EXPECT_EQ(b4.valor, "2.67");
}

// Every amount is a number in cents shown with thousands separators, whatever the sum it came from
// carried in its last bits; counts and ratios keep the general format.
TEST(ExcelExport, AmountsAreCentsWithTheThousandsFormat) {
  // Adding 1e-11 leaves a binary tail of the kind a long sum can carry; both amount cells below
  // must still be written as 83322.74.
  const double con_cola = 83322.74 + 1e-11;  // a sum's binary tail: 83322.74000000001
  fiscal_service::IsrResult isr;
  isr.ingresos_nominales = con_cola;
  isr.coeficiente_utilidad = 0.2150;
  isr.total_isr = con_cola;
  fiscal_service::RetencionesResult ret;
  fiscal_service::RetencionRow fila;
  fila.rfc_proveedor = "AAA010101AAA";
  fila.isr_retenido = 0.1;
  // Column E holds the row's ISR plus IVA, 0.1 + 0.2, whose double sum 0.30000000000000004 must be
  // written as 0.3.
  fila.iva_retenido = 0.2;  // 0.30000000000000004 added up
  fila.num_operaciones = 3;
  ret.retenciones = {fila};
  ret.total_isr = 0.1;
  ret.total_iva = 0.2;
  const auto libro = test::leer_xlsx(exportar_reporte_fiscal(isr, {}, ret, {}, MARZO));
  struct Case {
    const char* hoja;
    const char* ref;
    const char* valor;
    int formato;
    bool bold;
  };
  // Amounts get format 4 in data rows and in bold totals rows alike. The coefficient 0.215 and the
  // count 3 keep format 0, the general format.
  const Case cases[] = {
      {"ISR", "B4", "83322.74", FORMATO_MILES, false},
      {"ISR", "B16", "83322.74", FORMATO_MILES, true},
      {"ISR", "B5", "0.215", 0, false},
      {"Retenciones", "E4", "0.3", FORMATO_MILES, false},
      {"Retenciones", "F4", "3", 0, false},
      {"Retenciones", "E5", "0.3", FORMATO_MILES, true},
  };
  for (const auto& c : cases) {
    const XlsxCelda x = celda(hoja(libro, c.hoja), c.ref);
    EXPECT_TRUE(x.numero) << c.hoja << "!" << c.ref;
    EXPECT_EQ(x.valor, c.valor) << c.hoja << "!" << c.ref;
    EXPECT_EQ(x.num_fmt, c.formato) << c.hoja << "!" << c.ref;
    EXPECT_EQ(x.bold, c.bold) << c.hoja << "!" << c.ref;
  }
  diot_service::DiotReport d;
  d.periodo = {3, 2024};
  d.total_iva_acreditable = con_cola;
  const auto diot = test::leer_xlsx(exportar_diot(d));
  EXPECT_EQ(celda(hoja(diot, "Resumen DIOT"), "B8").valor, "83322.74");
  EXPECT_EQ(celda(hoja(diot, "Resumen DIOT"), "B8").num_fmt, FORMATO_MILES);
}

// The writer prints 16 digits; the file gets the shortest text of the same double, where there is one.
TEST(ExcelExport, NumbersReachTheFileInTheirShortestForm) {
  // numero_corto rewrites a number's text as the shortest text that parses back to the same
  // double. Plain integers, such as a shared string's index, come out unchanged. The exponent
  // marker comes out lower case. Non-numeric and empty texts pass through as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"83322.74000000001", "83322.74"},
      {"4600", "4600"},
      {"0.215", "0.215"},
      {"1066.67", "1066.67"},
      {"12", "12"},                                  // a shared string's index
      {"0.3333333333333333", "0.3333333333333333"},  // no short form: left as written
      {"1E-05", "1e-05"},
      {"abc", "abc"},
      {"", ""},
  };
  for (const auto& [escrito, esperado] : cases) EXPECT_EQ(numero_corto(escrito), esperado) << escrito;
}

// The first row of every sheet says what the workbook covers, so a sheet copied elsewhere still does.
TEST(ExcelExport, EverySheetsTitleNamesTheRfcAndThePeriod) {
  struct Case {
    std::optional<std::string> rfc;
    int mes;
    int anio;
    std::string alcance;
  };
  const Case cases[] = {
      {std::nullopt, 3, 2024, "Todos los RFC · Marzo 2024"},
      {"FIR010101AA1", 12, 2023, "FIR010101AA1 · Diciembre 2023"},
      {"ÑAND010101AA1", 1, 2025, "ÑAND010101AA1 · Enero 2025"},
      {std::nullopt, 0, 0, "Todos los RFC · 00/0"},
  };
  const std::map<std::string, std::string> titulos = {
      {"ISR", "Reporte ISR"},
      {"IVA", "Reporte IVA"},
      {"Retenciones", "Reporte de Retenciones"},
      {"Nomina", "Reporte de Nómina"},
      {"Prevision Social", "Previsión Social"},
      {"Resumen DIOT", "Resumen DIOT"},
      {"Proveedores", "Proveedores DIOT"},
      {"Detalle CFDI", "Detalle CFDI"},
  };
  for (const auto& c : cases) {
    // texto_alcance is checked on its own first, so a failure points at the scope text rather than
    // at one sheet.
    EXPECT_EQ(texto_alcance({c.rfc, c.mes, c.anio}), c.alcance);
    diot_service::DiotReport d;
    d.periodo = {c.mes, c.anio};
    auto libro = test::leer_xlsx(exportar_reporte_fiscal({}, {}, {}, {}, {c.rfc, c.mes, c.anio}));
    // The three DIOT sheets are appended to the five fiscal ones so that one loop checks all eight
    // titles.
    for (auto& h : test::leer_xlsx(exportar_diot(d, c.rfc))) libro.push_back(std::move(h));
    ASSERT_EQ(libro.size(), titulos.size());
    for (const auto& h : libro) {
      const XlsxCelda a1 = celda(h, "A1");
      EXPECT_EQ(a1.valor, titulos.at(h.nombre) + " · " + c.alcance) << h.nombre;
      EXPECT_TRUE(a1.bold) << h.nombre;
      EXPECT_EQ(celda(h, "B1").valor, "") << h.nombre;
    }
  }
  // The title spills over its row: the width of column A still follows the cells under it.
  const auto libro = test::leer_xlsx(exportar_diot({}, std::string("FIR010101AA1")));
  EXPECT_EQ(hoja(libro, "Proveedores").anchos.at("A"), 15.7109375);  // "RFC Proveedor": 13 + 2
}

TEST(ExcelExport, ColumnWidthsFollowTheLongestValue) {
  fiscal_service::IsrResult isr;
  isr.coeficiente_utilidad = 0.0;
  isr.utilidad_fiscal_estimada = 0.0;
  isr.isr_pagar_pm = 0.0;
  fiscal_service::RetencionesResult ret;
  fiscal_service::RetencionRow fila;
  fila.rfc_proveedor = "AAA010101AAA";
  // A 60-character supplier name caps column B at 40 characters plus padding.
  fila.nombre_proveedor = std::string(60, 'N');
  fila.isr_retenido = 1234.5;
  ret.retenciones = {fila};
  const auto libro = test::leer_xlsx(exportar_reporte_fiscal(isr, {}, ret, {}, MARZO));
  const auto& isr_h = hoja(libro, "ISR");
  EXPECT_EQ(isr_h.anchos.at("A"), ANCHO_35);  // "Personas Morales (Base Devengado)": 33 + 2
  EXPECT_EQ(isr_h.anchos.at("B"), ANCHO_2);   // only zeros and empty texts
  const auto& ret_h = hoja(libro, "Retenciones");
  EXPECT_EQ(ret_h.anchos.at("B"), ANCHO_40);  // a 60-character name is capped
  EXPECT_EQ(ret_h.anchos.count("G"), 0u);     // six columns only
}

// A text longer than a cell holds (a supplier's name of 40,000 characters in a CFDI) is cut with "…"
// in the workbook, which is still written; texts that fit, up to the last character, stay whole.
TEST(ExcelExport, TextsLongerThanACellHoldsAreCutWithAnEllipsis) {
  struct Case {
    std::string nombre;
    std::string esperado;
  };
  const std::string emoji = "🧾";  // two UTF-16 units, as Excel counts
  // The cases show that a text of exactly MAX_TEXTO_CELDA units stays whole, while one unit more
  // is cut to MAX_TEXTO_CELDA − 1 characters plus "…". Because the emoji counts as two units,
  // MAX_TEXTO_CELDA − 2 characters plus the emoji fits exactly, but MAX_TEXTO_CELDA − 1 plus the
  // emoji is cut, and the emoji is dropped whole rather than split.
  const std::vector<Case> cases = {
      {std::string(40000, 'N'), std::string(MAX_TEXTO_CELDA - 1, 'N') + "…"},
      {std::string(MAX_TEXTO_CELDA, 'N'), std::string(MAX_TEXTO_CELDA, 'N')},
      {std::string(MAX_TEXTO_CELDA + 1, 'N'), std::string(MAX_TEXTO_CELDA - 1, 'N') + "…"},
      {std::string(MAX_TEXTO_CELDA - 2, 'N') + emoji, std::string(MAX_TEXTO_CELDA - 2, 'N') + emoji},
      {std::string(MAX_TEXTO_CELDA - 1, 'N') + emoji, std::string(MAX_TEXTO_CELDA - 1, 'N') + "…"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    diot_service::DiotReport d;
    d.periodo = {3, 2024};
    diot_service::DiotProveedorRow fila;
    fila.rfc_proveedor = "AAA010101AAA";
    fila.nombre_proveedor = cases[i].nombre;
    fila.total = 1160.0;
    d.proveedores = {fila};
    d.total_operaciones = 1;
    std::string bytes;
    // Writing must succeed even with a 40,000-character name.
    ASSERT_NO_THROW(bytes = exportar_diot(d)) << i;
    bool encontrado = false;
    for (const auto& h : test::leer_xlsx(bytes))
      for (const auto& c : h.celdas)
        if (c.valor.size() > 1000) {
          EXPECT_EQ(c.valor, cases[i].esperado) << i;
          encontrado = true;
        }
    EXPECT_TRUE(encontrado) << i;
  }
}

TEST(ExcelExport, NothingIsLeftBehind) {
  const std::size_t antes = descriptores_abiertos();
  const std::string bytes = exportar_diot({});
  // "PK" opens every zip archive, which is what an xlsx file is.
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  // The count after exporting must equal the count before, so every descriptor the writer opened
  // has been closed.
  EXPECT_EQ(descriptores_abiertos(), antes);
}

// ---- a real spreadsheet program reads the same cells ---------------------------------------------

std::vector<std::vector<std::string>> csv(const std::string& texto) {
  // Starts with one empty row for the first field to join. Commas split fields outside quotes. A
  // doubled quote inside quotes gives one quote. Newlines outside quotes end a row, and carriage
  // returns outside quotes are dropped.
  std::vector<std::vector<std::string>> filas(1);
  std::string campo;
  bool comillas = false;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (comillas) {
      if (c == '"' && i + 1 < texto.size() && texto[i + 1] == '"') {
        campo += '"';
        ++i;
      } else if (c == '"') {
        comillas = false;
      } else {
        campo += c;
      }
    } else if (c == '"') {
      comillas = true;
    } else if (c == ',') {
      filas.back().push_back(campo);
      campo.clear();
    } else if (c == '\n') {
      filas.back().push_back(campo);
      campo.clear();
      filas.emplace_back();
    } else if (c != '\r') {
      campo += c;
    }
  }
  // The last field is kept when it has text or its row already has fields, so "a," ends with an
  // empty second field.
  if (!campo.empty() || !filas.back().empty()) filas.back().push_back(campo);
  // Removes the empty row left by a trailing newline. Empty input therefore gives no rows.
  if (filas.back().empty()) filas.pop_back();
  return filas;
}

// Only these two install paths are checked; PATH is not searched.
std::optional<std::string> soffice() {
  for (const char* p : {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"})
    if (std::filesystem::exists(p)) return std::string(p);
  return std::nullopt;
}

// Converts the workbook with LibreOffice, each sheet to a CSV file of its own (book-Sheet.csv).
void a_csv(const std::string& programa, const std::filesystem::path& dir, const std::filesystem::path& xlsx) {
  const std::string filtro = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1";
  // The LibreOffice user profile and HOME both point inside the test's directory, so the
  // conversion runs with a fresh profile of its own.
  const auto r =
      test::run_process({programa, "-env:UserInstallation=file://" + (dir / "perfil").string(), "--headless",
                         "--norestore", "--convert-to", filtro, "--outdir", dir.string(), xlsx.string()},
                        {{"HOME", dir.string()}}, dir);
  // A failed conversion reports the program's output and stops this helper.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The bytes are written to disk and converted. Each sheet's CSV is then compared against the cells
// read from the same bytes.
void comparar_con_libreoffice(const std::string& programa, const std::filesystem::path& dir,
                              const std::string& nombre, const std::string& bytes) {
  const auto xlsx = dir / (nombre + ".xlsx");
  test::write_file(xlsx, bytes);
  a_csv(programa, dir, xlsx);
  for (const XlsxHoja& h : test::leer_xlsx(bytes)) {
    SCOPED_TRACE(nombre + "!" + h.nombre);
    const auto archivo = dir / (nombre + "-" + h.nombre + ".csv");
    ASSERT_TRUE(std::filesystem::exists(archivo)) << archivo;
    const auto filas = csv(test::read_file(archivo));
    ASSERT_FALSE(filas.empty());
    for (const auto& c : h.celdas) {
      // A ref such as "B4" gives row index 3 and the column's index from its letters.
      const auto f = static_cast<std::size_t>(test::fila_de(c.ref) - 1);
      const auto col = static_cast<std::size_t>(test::indice_columna(test::columna_de(c.ref)));
      // A cell beyond the CSV's rows or fields reads as empty.
      const std::string leido = f < filas.size() && col < filas[f].size() ? filas[f][col] : "";
      if (c.numero) {
        // Numbers compare as doubles, because the CSV holds LibreOffice's own text for them. An
        // empty read becomes NaN, which equals nothing, so a missing number fails.
        EXPECT_EQ(std::stod(leido.empty() ? "nan" : leido), std::stod(c.valor)) << c.ref << " " << leido;
      } else {
        // Texts must match exactly.
        EXPECT_EQ(leido, c.valor) << c.ref;
      }
    }
  }
}

TEST(ExcelExportLibreOffice, ReadsTheSameCellsOfTheFiscalWorkbook) {
  const auto programa = soffice();
  // The test is skipped, not failed, when soffice is absent.
  if (!programa) GTEST_SKIP() << "LibreOffice (soffice) no está instalado: scripts/setup lo instala";
  test::TempDatabase tdb;
  const Muestra m = mes_de_muestra(tdb.dir() / "xml");
  comparar_con_libreoffice(*programa, tdb.dir(), "fiscal",
                           exportar_reporte_fiscal(m.isr, m.iva, m.ret, m.nom, MARZO));
}

TEST(ExcelExportLibreOffice, ReadsTheSameCellsOfTheDiotWorkbook) {
  const auto programa = soffice();
  if (!programa) GTEST_SKIP() << "LibreOffice (soffice) no está instalado: scripts/setup lo instala";
  test::TempDatabase tdb;
  const Muestra m = mes_de_muestra(tdb.dir() / "xml");
  comparar_con_libreoffice(*programa, tdb.dir(), "diot", exportar_diot(m.diot));
}

}  // namespace
}  // namespace orvanta::excel_export
