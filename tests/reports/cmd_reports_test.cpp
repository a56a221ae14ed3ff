#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "app/core/base/json.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_dump.h"

namespace orvanta {
namespace {

class CliReports : public ::testing::Test {
 protected:
  test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANTA_CLI);
    return test::run_process(
        args,
        {{"DB_PATH", tdb_.file().string()}, {"HOME", tdb_.dir().string()}, {"FIEL_MASTER_PASSWORD", "clave"}},
        tdb_.dir());
  }
  static std::string ultima_linea(const std::string& out) {
    std::string s = out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const auto corte = s.rfind('\n');
    return corte == std::string::npos ? s : s.substr(corte + 1);
  }
  test::TempDatabase tdb_;
};

TEST_F(CliReports, FiveReportsOfTheSampleMonthAsJson) {
  test::sembrar_mes_de_muestra(tdb_.dir() / "xml");
  for (const char* r : {"isr", "iva", "retenciones", "nomina"}) {
    const auto p = cli({"report", r, "--mes", "3", "--anio", "2024"});
    ASSERT_EQ(p.exit_code, 0) << p.err;
    EXPECT_TRUE(test::matches_golden(std::string("reports/") + r + "_2024_03.json", ultima_linea(p.out) + ""))
        << r;
  }
  const auto p = cli({"report", "diot", "--mes", "3", "--anio", "2024", "--cliente", "Mi Despacho"});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  const std::string sin_hora = std::regex_replace(
      ultima_linea(p.out), std::regex(R"("fecha_generacion": "\d{4}-\d{2}-\d{2} \d{2}:\d{2}")"),
      R"("fecha_generacion": "<hora>")");
  EXPECT_TRUE(test::matches_golden("reports/diot_2024_03.json", sin_hora));
}

// An import of a relative folder stores where the files really are: a report run from another folder
// reads them all the same, and a supplier's name too long for a cell still gives the workbook.
TEST_F(CliReports, ReportFromAnotherFolderReadsFilesImportedByRelativePath) {
  test::store_rfc(test::RFC_FIRMA, "receptor");
  test::CfdiFields f;
  f.rfc_receptor = test::RFC_FIRMA;
  f.rfc_emisor = "PRV010101AB3";
  f.nombre_emisor = std::string(40000, 'N');
  test::write_file(tdb_.dir() / "despacho" / "marzo" / "a.xml", test::cfdi_xml(f));
  std::filesystem::create_directories(tdb_.dir() / "otra");
  const std::map<std::string, std::string> env = {
      {"DB_PATH", tdb_.file().string()}, {"HOME", tdb_.dir().string()}, {"FIEL_MASTER_PASSWORD", "clave"}};
  auto p = test::run_process({ORVANTA_CLI, "import", "marzo"}, env, tdb_.dir() / "despacho");
  ASSERT_EQ(p.exit_code, 0) << p.err;
  const auto xlsx = tdb_.dir() / "otra" / "diot.xlsx";
  p = test::run_process(
      {ORVANTA_CLI, "report", "diot", "--mes", "3", "--anio", "2024", "--xlsx", xlsx.string()}, env,
      tdb_.dir() / "otra");
  ASSERT_EQ(p.exit_code, 0) << p.err;
  const json::Json j = json::parse(ultima_linea(p.out));
  EXPECT_EQ(j["total_operaciones"], 1);
  EXPECT_FALSE(j.contains("xml_no_leidos"));
  EXPECT_TRUE(std::filesystem::exists(xlsx));
}

TEST_F(CliReports, XlsxWritesTheWorkbookOfTheReport) {
  test::sembrar_mes_de_muestra(tdb_.dir() / "xml");
  const auto fiscal = tdb_.dir() / "salida" / "fiscal.xlsx";
  std::filesystem::create_directories(fiscal.parent_path());
  test::write_file(fiscal, "un archivo anterior");  // replaced
  auto p = cli({"report", "iva", "--mes", "3", "--anio", "2024", "--xlsx", fiscal.string()});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_TRUE(test::matches_golden("reports/iva_2024_03.json", ultima_linea(p.out)));
  EXPECT_TRUE(
      test::matches_golden("reports/fiscal_2024_03.xlsx.txt", test::volcar_xlsx(test::read_file(fiscal))));

  const auto diot = tdb_.dir() / "salida" / "diot.xlsx";
  p = cli({"report", "diot", "--mes", "3", "--anio", "2024", "--xlsx", diot.string()});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  std::vector<std::string> hojas;
  for (const auto& h : test::leer_xlsx(test::read_file(diot))) hojas.push_back(h.nombre);
  EXPECT_EQ(hojas, (std::vector<std::string>{"Resumen DIOT", "Proveedores", "Detalle CFDI"}));
  // Only the two workbooks are in the folder: no temporary file is left.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fiscal.parent_path())) ++n;
  EXPECT_EQ(n, 2u);

  p = cli({"report", "isr", "--mes", "3", "--anio", "2024", "--xlsx",
           (tdb_.dir() / "no" / "hay" / "x.xlsx").string()});
  EXPECT_EQ(p.exit_code, 1);
  EXPECT_NE(p.err.find("No se pudo guardar el archivo"), std::string::npos) << p.err;
}

// --rfc on every report: given as typed, it counts that client alone; an RFC the registry does not
// hold (or holds deactivated) is refused by name rather than answered with an empty month.
TEST_F(CliReports, RfcOptionLimitsEveryReportToThatClient) {
  test::sembrar_mes_de_muestra(tdb_.dir() / "xml");
  struct Case {
    const char* reporte;
    const char* campo;
    double firma;
    double emisora;
  };
  const Case cases[] = {
      {"isr", "ingresos_nominales", 3000.0, 1600.0}, {"iva", "neto_pagar", 0.0, 96.0},
      {"retenciones", "total_isr", 1150.0, 0.0},     {"nomina", "total_isr_retenido", 2000.0, 0.0},
      {"diot", "total_operaciones", 4.0, 0.0},
  };
  for (const auto& c : cases) {
    for (const auto& [rfc, esperado] :
         {std::pair{" fir010101aa1", c.firma}, std::pair{"EMI010101AA2", c.emisora}}) {
      const auto p = cli({"report", c.reporte, "--mes", "3", "--anio", "2024", "--rfc", rfc});
      ASSERT_EQ(p.exit_code, 0) << c.reporte << " " << rfc << ": " << p.err;
      EXPECT_EQ(json::parse(ultima_linea(p.out))[c.campo].get<double>(), esperado) << c.reporte << " " << rfc;
    }
  }
  const auto xlsx = tdb_.dir() / "fir.xlsx";
  auto p = cli(
      {"report", "isr", "--mes", "3", "--anio", "2024", "--rfc", "fir010101aa1", "--xlsx", xlsx.string()});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(test::leer_xlsx(test::read_file(xlsx)).front().celdas.front().valor,
            "Reporte ISR · FIR010101AA1 · Marzo 2024");

  const std::pair<std::vector<std::string>, std::string> errores[] = {
      {{"isr", "XAXX010101000"}, "El RFC XAXX010101000 no está registrado."},
      {{"diot", "xaxx010101000"}, "El RFC XAXX010101000 no está registrado."},
      {{"iva", "INA010101AA3"},
       "El RFC INA010101AA3 está desactivado; los reportes solo cuentan los RFC activos."},
      {{"nomina", "' OR 1=1 --"}, "El RFC ' OR 1=1 -- no está registrado."},
  };
  for (const auto& [args, mensaje] : errores) {
    p = cli({"report", args[0], "--mes", "3", "--anio", "2024", "--rfc", args[1]});
    EXPECT_EQ(p.exit_code, 1) << args[1];
    EXPECT_NE(p.err.find(mensaje), std::string::npos) << p.err;
    EXPECT_TRUE(p.out.empty()) << p.out;
  }
  p = cli({"report", "retenciones", "--mes", "3", "--anio", "2024", "--rfc", "  "});
  EXPECT_EQ(p.exit_code, 2);
  EXPECT_NE(p.err.find("--rfc espera un RFC."), std::string::npos) << p.err;
}

TEST_F(CliReports, CoefficientIsStoredAndUsed) {
  test::sembrar_mes_de_muestra(tdb_.dir() / "xml");
  std::string firma;
  {
    auto s = db::get_session();
    firma =
        *store::value<std::string>(s.db(), "SELECT id FROM rfcs WHERE rfc = ?", std::string(test::RFC_FIRMA));
  }
  auto p = cli({"coef", "set", "--rfc-id", firma, "--anio", "2024", "--mes", "3", "--valor", " 0.5 "});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(ultima_linea(p.out),
            R"({"rfc_id": ")" + firma + R"(", "anio": 2024, "mes": 3, "coeficiente": "0.5"})");
  p = cli({"report", "isr", "--mes", "3", "--anio", "2024"});
  EXPECT_NE(p.out.find(R"("coeficiente_utilidad": 0.5, "utilidad_fiscal_estimada": 2300.0)"),
            std::string::npos)
      << p.out;
}

TEST_F(CliReports, BadValuesAndWrongCalls) {
  const std::string id = test::store_rfc(test::RFC_FIRMA);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string mensaje;
  };
  const Case cases[] = {
      {{"report", "isr", "--mes", "13", "--anio", "2024"}, 2, "--mes espera un mes entre 1 y 12, no \"13\"."},
      {{"report", "iva", "--mes", "marzo", "--anio", "2024"},
       2,
       "--mes espera un mes entre 1 y 12, no \"marzo\"."},
      {{"report", "diot", "--mes", "3", "--anio", "24.5"},
       2,
       "--anio espera un año entre 1 y 9999, no \"24.5\"."},
      {{"report", "nomina", "--mes", "3"}, 2, "--anio"},
      {{"report", "isr", "--mes", "3", "--anio", "2024", "extra"}, 2, "Argumento inesperado: extra"},
      {{"coef", "set", "--rfc-id", id, "--anio", "2024", "--mes", "3", "--valor", "abc"},
       1,
       "El coeficiente de utilidad debe ser un número entre 0 y 1, no \"abc\"."},
      {{"coef", "set", "--rfc-id", id, "--anio", "2024", "--mes", "3", "--valor", "1.01"},
       1,
       "El coeficiente de utilidad debe ser un número entre 0 y 1, no \"1.01\"."},
      {{"coef", "set", "--rfc-id", "no-existe", "--anio", "2024", "--mes", "3", "--valor", "0.2"},
       1,
       "RFC no encontrado."},
      {{"diot-override", "set", "--receptor", "X", "--emisor", "HON010101AB1", "--tipo", "3"},
       1,
       "Formato de RFC inválido: X"},
      {{"diot-override", "set", "--receptor", test::RFC_FIRMA, "--emisor", "HON010101AB1", "--tipo", "123"},
       1,
       "El tipo de operación debe tener 1 o 2 caracteres, no \"123\"."},
      {{"diot-override", "set", "--receptor", test::RFC_FIRMA, "--emisor", "HON010101AB1", "--tipo", " "},
       1,
       "El tipo de operación debe tener 1 o 2 caracteres, no \" \"."},
  };
  for (const auto& c : cases) {
    const auto p = cli(c.args);
    EXPECT_EQ(p.exit_code, c.exit_code) << c.args[0] << " " << c.args[1] << ": " << p.err;
    EXPECT_NE(p.err.find(c.mensaje), std::string::npos) << p.err;
  }
}

TEST_F(CliReports, OverrideIsStoredNormalisedAndReplaced) {
  auto p = cli(
      {"diot-override", "set", "--receptor", " fir010101aa1 ", "--emisor", "hon010101ab1", "--tipo", "03"});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(ultima_linea(p.out),
            R"({"rfc_receptor": "FIR010101AA1", "rfc_emisor": "HON010101AB1", "tipo_operacion": "03"})");
  p = cli({"diot-override", "set", "--receptor", "FIR010101AA1", "--emisor", "HON010101AB1", "--tipo", "85"});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  auto s = db::get_session();
  EXPECT_EQ(store::value_list<std::string>(s.db(), "SELECT tipo_operacion FROM diot_clasificacion"),
            std::vector<std::string>{"85"});
}

}  // namespace
}  // namespace orvanta
