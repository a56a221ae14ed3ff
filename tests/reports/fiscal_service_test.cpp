/*
 * Tests the fiscal report service. It covers month periods, document selection by date and type,
 * RFC roles, tax extraction from stored CFDI XML with a fallback to the import summary, the rate
 * breakdown, and the ISR, IVA, withholdings and payroll reports. The Fiscal fixture keeps a
 * temporary database and XML folder and builds invoices issued or received by the firm's RFC;
 * guardar stores them with a semáforo, "verde" by default. Reports reflect what was stored before
 * they are generated, so documents, relations, RFC roles and coefficients are stored first.
 * SampleMonth seeds a whole month and compares each report's JSON with its reference.
 */
#include "app/core/reports/fiscal_service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/base/errors.h"
#include "app/core/base/json.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"

namespace orvanta::fiscal_service {
namespace {

using namespace extraccion;
using test::CfdiFields;
using test::CfdiTax;
using test::iva16;
using test::numbered_uuid;
using test::RFC_FIRMA;

class Fiscal : public ::testing::Test {
 protected:
  test::TempDatabase tdb_;
  std::filesystem::path xml_dir() const { return tdb_.dir() / "xml"; }

  // An invoice of the firm's (issued by default), dated `fecha`.
  CfdiFields factura(int n, const std::string& fecha, const std::string& metodo = "PUE") {
    CfdiFields f;
    f.uuid = numbered_uuid(n);
    // Callers pass only "YYYY-MM-DD"; a fixed time of day is appended.
    f.fecha = fecha + "T10:00:00";
    f.rfc_emisor = RFC_FIRMA;
    f.rfc_receptor = "CLI010101AB1";
    f.metodo_pago = metodo;
    return f;
  }
  // A received invoice is an issued one with a supplier as issuer and the firm as receiver; the
  // supplier's name carries n.
  CfdiFields recibida(int n, const std::string& fecha, const std::string& metodo = "PUE") {
    CfdiFields f = factura(n, fecha, metodo);
    f.rfc_emisor = "PRV010101AB3";
    f.nombre_emisor = "PROVEEDOR " + std::to_string(n);
    f.rfc_receptor = RFC_FIRMA;
    return f;
  }
  // Returns the stored document; tests use its file_path to remove or overwrite the XML
  // afterwards.
  models::CfdiDocument guardar(const CfdiFields& f, const std::string& semaforo = "verde") {
    return test::store_cfdi(xml_dir(), f, semaforo);
  }
};

// ---- the sample month against its references -------------------------------------------------------

class SampleMonth : public Fiscal {
 protected:
  // Every test of this fixture starts from the same seeded month.
  void SetUp() override { test::sembrar_mes_de_muestra(xml_dir()); }
};

TEST_F(SampleMonth, FourReportsMatchTheirReferences) {
  EXPECT_TRUE(
      test::matches_golden("reports/isr_2024_03.json", json::dump(to_json(generate_isr_report(3, 2024)))));
  EXPECT_TRUE(
      test::matches_golden("reports/iva_2024_03.json", json::dump(to_json(generate_iva_report(3, 2024)))));
  EXPECT_TRUE(test::matches_golden("reports/retenciones_2024_03.json",
                                   json::dump(to_json(generate_retenciones_report(3, 2024)))));
  EXPECT_TRUE(test::matches_golden("reports/nomina_2024_03.json",
                                   json::dump(to_json(generate_nomina_report(3, 2024)))));
}

TEST_F(SampleMonth, ReportsMatchTheOneDocumentAtATimeOperations) {
  // The IVA report's PPD part is what iva_ppd gives for the month's payment documents.
  const auto p = periodo_mes(3, 2024);
  std::vector<models::CfdiDocument> emitidos;
  // Collects March's payment documents ("P") issued by the firm. iva_ppd over them must give
  // exactly the report's PPD figure.
  for (auto& d : docs_periodo(p.desde, p.hasta, std::string("P")))
    if (d.rfc_emisor == RFC_FIRMA) emitidos.push_back(d);
  const IvaPpd ppd = iva_ppd(emitidos, pagos_relaciones());
  const IvaResult iva = generate_iva_report(3, 2024);
  EXPECT_EQ(iva.trasladado.ppd, ppd.iva);
  EXPECT_EQ(ppd.iva, 160.0);
}

TEST_F(SampleMonth, CallerCoefficientWinsAndZeroIsUsed) {
  // A caller's coefficient of 0.0 is used, not taken as missing. The estimated profit and the ISR
  // for personas morales are then 0, so the total ISR equals the RESICO part alone.
  const IsrResult r = generate_isr_report(3, 2024, 0.0);
  ASSERT_TRUE(r.coeficiente_utilidad);
  EXPECT_EQ(*r.coeficiente_utilidad, 0.0);
  EXPECT_EQ(r.utilidad_fiscal_estimada, 0.0);
  EXPECT_EQ(r.isr_pagar_pm, 0.0);
  EXPECT_EQ(r.total_isr, r.isr_resico);
}

// ---- periods and selection -------------------------------------------------------------------------

TEST(Periodo, FirstAndLastDayOfTheMonth) {
  struct Case {
    int mes, anio;
    const char* desde;
    const char* hasta;
  };
  // 2024 and 2000 are leap years. 2023 is not, nor is 1900, a century not divisible by 400. Year
  // 999 is zero-padded to four digits.
  const Case cases[] = {
      {2, 2024, "2024-02-01", "2024-02-29"}, {2, 2023, "2023-02-01", "2023-02-28"},
      {2, 1900, "1900-02-01", "1900-02-28"}, {2, 2000, "2000-02-01", "2000-02-29"},
      {4, 2024, "2024-04-01", "2024-04-30"}, {12, 2024, "2024-12-01", "2024-12-31"},
      {1, 999, "0999-01-01", "0999-01-31"},
  };
  for (const auto& c : cases) {
    const Periodo p = periodo_mes(c.mes, c.anio);
    EXPECT_EQ(p.desde, c.desde) << c.mes << "/" << c.anio;
    EXPECT_EQ(p.hasta, c.hasta) << c.mes << "/" << c.anio;
  }
  // Months outside 1–12 and year 0 raise ValueError with these exact messages.
  EXPECT_EQ(test::failure_of([] { periodo_mes(13, 2024); }),
            "ValueError: Mes inválido: 13. Debe estar entre 1 y 12.");
  EXPECT_EQ(test::failure_of([] { periodo_mes(0, 2024); }),
            "ValueError: Mes inválido: 0. Debe estar entre 1 y 12.");
  EXPECT_EQ(test::failure_of([] { periodo_mes(1, 0); }),
            "ValueError: Año inválido: 0. Debe estar entre 1 y 9999.");
}

TEST_F(Fiscal, MonthBoundariesAndOrderOfDocuments) {
  // Stored out of date order; the same date keeps the order stored.
  for (auto [n, fecha] : std::vector<std::pair<int, std::string>>{{1, "2024-03-01"},
                                                                  {2, "2024-04-01"},
                                                                  {3, "2024-02-29"},
                                                                  {4, "2024-03-31"},
                                                                  {5, "2024-03-01"},
                                                                  {6, "2024-02-28"}})
    guardar(factura(n, fecha));
  auto uuids = [](const std::vector<models::CfdiDocument>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.uuid_cfdi);
    return out;
  };
  const auto marzo = periodo_mes(3, 2024);
  // Only dates inside the month count, sorted by date. The two 03-01 documents keep their stored
  // order, 1 before 5, and 04-01 and the February dates are out.
  EXPECT_EQ(uuids(docs_periodo(marzo.desde, marzo.hasta)),
            (std::vector<std::string>{numbered_uuid(1), numbered_uuid(5), numbered_uuid(4)}));
  const auto febrero = periodo_mes(2, 2024);
  EXPECT_EQ(uuids(docs_periodo(febrero.desde, febrero.hasta)),
            (std::vector<std::string>{numbered_uuid(6), numbered_uuid(3)}));
  // No stored document has type "E", so filtering by it leaves nothing.
  EXPECT_TRUE(docs_periodo(marzo.desde, marzo.hasta, std::string("E")).empty());
}

TEST_F(Fiscal, RfcsByRole) {
  test::store_rfc("AMB010101AA1", "ambos");
  test::store_rfc("EMI010101AA2", "emisor");
  test::store_rfc("REC010101AA3", "receptor");
  test::store_rfc("OFF010101AA4", "ambos", false);
  // "ambos" belongs to both roles. Asking for "ambos" gives every active RFC whatever its role.
  // The inactive RFC appears in no list, and an unknown role gives nothing.
  EXPECT_EQ(get_rfcs("emisor"), (std::vector<std::string>{"AMB010101AA1", "EMI010101AA2"}));
  EXPECT_EQ(get_rfcs("receptor"), (std::vector<std::string>{"AMB010101AA1", "REC010101AA3"}));
  EXPECT_EQ(get_rfcs("ambos"), (std::vector<std::string>{"AMB010101AA1", "EMI010101AA2", "REC010101AA3"}));
  EXPECT_TRUE(get_rfcs("otro").empty());
  // The id is found for an inactive RFC too.
  EXPECT_TRUE(rfc_id_por_texto("OFF010101AA4"));
  EXPECT_FALSE(rfc_id_por_texto("NOPE010101AA"));
}

// ---- extraction --------------------------------------------------------------------------------------

TEST(TasaLabel, KnownRatesOtherNumbersAndExempt) {
  // Only the exact six-decimal texts of 16, 8 and 0 get short labels. Any other number prints with
  // two decimals, so 0.106667 → 10.67%. Absent, empty, non-numeric and "nan" rates are all
  // "Exento".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"0.160000", "16%"},      {"0.080000", "8%"}, {"0.000000", "0%"}, {"0.16", "16.00%"},
      {"0.106667", "10.67%"},   {"0.08", "8.00%"},  {"0", "0.00%"},     {"0.265000", "26.50%"},
      {std::nullopt, "Exento"}, {"", "Exento"},     {"abc", "Exento"},  {"nan", "Exento"},
  };
  for (const auto& [raw, label] : cases) EXPECT_EQ(tasa_label(raw), label) << raw.value_or("<absent>");
}

TEST(Desglose, RoundsAfterEveryMergeAndOrdersFixedLabelsFirst) {
  Desglose d;
  // Each merge rounds the running totals to cents. 0.005 → 0.01, and a second 0.005 gives 0.01 +
  // 0.005 → 0.02, whereas rounding only the raw sum 0.01 would give 0.01.
  merge_desglose(d, "16%", 0.005, 0.005);
  EXPECT_EQ(d[0].base, 0.01);
  merge_desglose(d, "16%", 0.005, 0.005);
  EXPECT_EQ(d[0].importe, 0.02);
  // Fixed labels come first, in the order 16%, 8%, 0% and Exento; the others follow in the order
  // they were merged.
  for (const char* l : {"16.00%", "Exento", "10.67%", "8%", "0%"}) merge_desglose(d, l, 1, 1);
  std::vector<std::string> orden;
  for (const auto& e : orden_desglose(d)) orden.push_back(e.tasa);
  EXPECT_EQ(orden, (std::vector<std::string>{"16%", "8%", "0%", "Exento", "16.00%", "10.67%"}));
}

TEST_F(Fiscal, ExtractionFromTheFileAndFallbacksWhenItIsGone) {
  CfdiFields f = recibida(1, "2024-03-05");
  f.traslados = {iva16("1000.00", "160.00"), CfdiTax{"003", "80.00", "1000.00", "Tasa", "0.080000"}};
  f.retenciones = {CfdiTax{"001", "100.00", "1000.00", "Tasa", "0.100000"},
                   CfdiTax{"002", "106.67", "1000.00", "Tasa", "0.106667"}};
  f.total = "1133.33";
  const auto con_archivo = guardar(f);
  const auto traslados = extract_traslados_iva(con_archivo);
  ASSERT_EQ(traslados.size(), 1u);  // the IEPS transfer is not IVA
  EXPECT_EQ(traslados[0].tasaOCuota, "0.160000");
  const Retenciones r = extract_retenciones(con_archivo);
  EXPECT_EQ(r.isr, 100.0);
  EXPECT_EQ(r.iva, 106.67);
  // Subtotal: total − all transferred taxes (IVA and IEPS) + withheld.
  EXPECT_EQ(get_subtotal(con_archivo), 1133.33 - 240 + 206.67);

  // With the file gone, extraction uses the summary stored at import: a single 16% entry with base
  // 2000.0 (both transfers' bases) and amount 160.0.
  std::filesystem::remove(*con_archivo.file_path);
  const auto fallback = extract_traslados_iva(con_archivo);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].tasaOCuota, "0.160000");
  EXPECT_EQ(fallback[0].base, "2000.0");  // the base of all transfers
  EXPECT_EQ(fallback[0].importe, "160.0");
  EXPECT_EQ(tasa_label(fallback[0].tasaOCuota), "16%");
  const Retenciones rf = extract_retenciones(con_archivo);
  // The summary still gives the ISR withheld but 0 for withheld IVA.
  EXPECT_EQ(rf.isr, 100.0);
  EXPECT_EQ(rf.iva, 0.0);
}

TEST_F(Fiscal, ReadableFileWithoutIvaIsNeverCompletedFromTheSummary) {
  CfdiFields f = factura(1, "2024-03-05");
  f.traslados.clear();
  auto doc = guardar(f);
  // The summary claims IVA, yet the readable file has none, so the file wins and nothing is
  // returned.
  doc.impuestos_json = R"({"base_gravable": 1000.0, "iva_trasladado": 160.0})";
  EXPECT_TRUE(extract_traslados_iva(doc).empty());
  // Unreadable files of every kind fall back alike.
  for (const char* contenido : {"<no es xml", ""}) {
    test::write_file(*doc.file_path, contenido);
    EXPECT_EQ(extract_traslados_iva(doc).size(), 1u) << contenido;
  }
  // A folder as path is unreadable like a broken or empty file, so it also falls back to the
  // summary.
  doc.file_path = tdb_.dir().string();  // a folder
  EXPECT_EQ(extract_traslados_iva(doc).size(), 1u);
  doc.file_path.reset();
  // With no path at all, leer_xml gives no value.
  EXPECT_FALSE(leer_xml(doc));
}

// A report that took documents from their stored summary says which, once each, in its result and
// its JSON; a report whose files were all read carries no such field.
TEST_F(Fiscal, ReportsNameTheDocumentsWhoseXmlCouldNotBeRead) {
  test::store_rfc(RFC_FIRMA, "ambos");
  guardar(factura(1, "2024-03-05"));
  auto f2 = recibida(2, "2024-03-06");
  f2.retenciones = {CfdiTax{"001", "100.00", "1000.00", "Tasa", "0.100000"}};
  f2.total = "1060.00";
  const auto d2 = guardar(f2);
  auto nomina = CfdiFields::nomina12({}, numbered_uuid(3));
  nomina.fecha = "2024-03-15T10:00:00";
  nomina.rfc_emisor = RFC_FIRMA;
  const auto d3 = guardar(nomina);

  // With every file readable, the count is 0 and the JSON has no xml_no_leidos key.
  EXPECT_EQ(generate_iva_report(3, 2024).xml_no_leidos.cantidad, 0);
  EXPECT_FALSE(to_json(generate_iva_report(3, 2024)).contains("xml_no_leidos"));

  // One received invoice loses its file and the payroll document gets broken XML.
  std::filesystem::remove(*d2.file_path);
  test::write_file(*d3.file_path, "<roto");
  const IvaResult iva = generate_iva_report(3, 2024);
  EXPECT_EQ(iva.xml_no_leidos.cantidad, 1);
  // The IVA report lists only invoice 2; the broken payroll file does not appear in its list.
  EXPECT_EQ(iva.xml_no_leidos.uuids, std::vector<std::string>{numbered_uuid(2)});
  const RetencionesResult ret = generate_retenciones_report(3, 2024);
  EXPECT_EQ(ret.xml_no_leidos.uuids, std::vector<std::string>{numbered_uuid(2)});
  // The report still takes the invoice's ISR 100 from the stored summary.
  EXPECT_EQ(ret.total_isr, 100.0);  // from the summary
  const NominaResult nom = generate_nomina_report(3, 2024);
  EXPECT_EQ(nom.xml_no_leidos.uuids, std::vector<std::string>{numbered_uuid(3)});

  const json::Json j = to_json(iva);
  ASSERT_TRUE(j.contains("xml_no_leidos"));
  EXPECT_EQ(j["xml_no_leidos"]["cantidad"], 1);
  EXPECT_EQ(
      j["xml_no_leidos"]["mensaje"],
      "No se pudo leer el XML de 1 CFDI; se usó el resumen guardado en la importación: " + numbered_uuid(2));
  EXPECT_TRUE(to_json(nom).contains("xml_no_leidos"));
}

TEST(XmlNoLeidos, KeepsTheFirstUuidsCountsAllAndJoinsWithoutRepeating) {
  XmlNoLeidos a;
  // Adding MAX_UUIDS_NO_LEIDOS + 2 UUIDs counts all of them but stores only the first
  // MAX_UUIDS_NO_LEIDOS, and the message then ends with ", …".
  for (int i = 1; i <= static_cast<int>(MAX_UUIDS_NO_LEIDOS) + 2; ++i) a.agregar(numbered_uuid(i));
  EXPECT_EQ(a.cantidad, static_cast<std::int64_t>(MAX_UUIDS_NO_LEIDOS) + 2);
  EXPECT_EQ(a.uuids.size(), MAX_UUIDS_NO_LEIDOS);
  EXPECT_EQ(aviso(a).substr(aviso(a).size() - 5), ", …");

  XmlNoLeidos b, c;
  b.agregar("A");
  b.agregar("B");
  c.agregar("B");
  c.agregar("C");
  // unir counts distinct UUIDs: B is in both but counts once, giving A, B and C.
  b.unir(c);
  EXPECT_EQ(b.cantidad, 3);
  EXPECT_EQ(b.uuids, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(aviso(XmlNoLeidos{}), "");
  // The omitidos flag switches the message's ending to "left out of the report" instead of naming
  // the summary.
  XmlNoLeidos omitidos{0, {}, /*omitidos=*/true};
  omitidos.agregar("A");
  EXPECT_EQ(aviso(omitidos), "No se pudo leer el XML de 1 CFDI; quedaron fuera del reporte: A");
}

TEST_F(Fiscal, BadStoredAmountsAreValueErrors) {
  auto f = factura(1, "2024-03-05");
  f.total = "mil";
  guardar(f);
  const std::string rfc_id = test::store_rfc(RFC_FIRMA, "ambos");
  // The stored total "mil" fails the report with a ValueError that names the CFDI and quotes the
  // bad text.
  EXPECT_EQ(test::failure_of([] { generate_isr_report(3, 2024); }),
            "ValueError: El total del CFDI " + numbered_uuid(1) + " no es un número: \"mil\"");
  test::store_coeficiente(rfc_id, 2024, 4, "x");
  EXPECT_EQ(test::failure_of([&] { get_coeficiente(rfc_id, 2024, 4); }),
            "ValueError: El coeficiente de utilidad de 2024-04 no es un número: \"x\"");
}

// ---- ISR ---------------------------------------------------------------------------------------------

TEST(Resico, RateOfTheWholeAmountByBracket) {
  // The whole amount is taxed at its bracket's rate. 25000 → 1% = 250 and 25000.01 → 1.1% =
  // 275.0001 → 275.0. 50000.01 → 1.5% = 750, 83333.34 → 2% = 1666.67 and 208333.34 → 2.5% =
  // 5208.33. Negative amounts take the first rate, so −1000 → −10.
  const std::pair<double, double> cases[] = {
      {0.0, 0.0},           {-1000.0, -10.0},     {25000.00, 250.0},    {25000.01, 275.0},
      {50000.00, 550.0},    {50000.01, 750.0},    {83333.33, 1250.0},   {83333.34, 1666.67},
      {208333.33, 4166.67}, {208333.34, 5208.33}, {1000000.0, 25000.0},
  };
  for (const auto& [monto, isr] : cases) EXPECT_EQ(calculate_resico_isr(monto), isr) << monto;
}

TEST_F(Fiscal, IsrWithoutDocumentsOrCoefficientOfTheMonth) {
  const std::string id = test::store_rfc(RFC_FIRMA, "ambos");
  // A coefficient is stored for February only.
  test::store_coeficiente(id, 2024, 2, "0.3");
  const IsrResult vacio = generate_isr_report(3, 2024);
  EXPECT_EQ(json::dump(to_json(vacio)),
            R"({"ingresos_nominales": 0.0, "coeficiente_utilidad": null, "utilidad_fiscal_estimada": null, )"
            R"("isr_pagar_pm": null, "ingresos_resico": {"pue": 0.0, "cobros_ppd": 0.0, "egresos": 0.0, )"
            R"("ingreso_neto": 0.0}, "isr_resico": 0.0, "total_isr": 0.0})");
  guardar(factura(1, "2024-03-05"));
  EXPECT_FALSE(generate_isr_report(3, 2024).coeficiente_utilidad);                 // only February has one
  ASSERT_TRUE(generate_isr_report(2, 2024).coeficiente_utilidad == std::nullopt);  // no income in February
}

TEST_F(Fiscal, IsrNegativeNetIncomeAndCancelledDocuments) {
  test::store_rfc(RFC_FIRMA, "ambos");
  guardar(factura(1, "2024-03-05"));          // subtotal 1000
  guardar(factura(2, "2024-03-06"), "rojo");  // left out
  CfdiFields nc = factura(3, "2024-03-07");
  nc.tipo = "E";
  nc.total = "5800.00";
  nc.traslados = {iva16("5000.00", "800.00")};
  guardar(nc, "rojo");  // still subtracted
  CfdiFields ppd = factura(4, "2024-03-08", "PPD");
  guardar(ppd);
  test::store_relacion(numbered_uuid(4), numbered_uuid(90), "500", "2023-12-01", "1");
  test::store_relacion(numbered_uuid(4), numbered_uuid(91), "300", "2025-01-01", "2");
  const IsrResult r = generate_isr_report(3, 2024);
  // Nominal income is invoices 1 and 4, 1000 each; the rojo invoice 2 is out.
  EXPECT_EQ(r.ingresos_nominales, 2000.0);
  EXPECT_EQ(r.ingresos_resico.pue, 1000.0);
  // 500 + 300 = 800, although the two relations are dated December 2023 and January 2025.
  EXPECT_EQ(r.ingresos_resico.cobros_ppd, 800.0);
  EXPECT_EQ(r.ingresos_resico.egresos, 5000.0);
  // Worked: 1000 + 800 − 5000 = −3200, taxed at 1% → −32. Negative results are reported as they
  // are.
  EXPECT_EQ(r.ingresos_resico.ingreso_neto, -3200.0);
  EXPECT_EQ(r.isr_resico, -32.0);
  EXPECT_EQ(r.total_isr, -32.0);
}

// ---- IVA ---------------------------------------------------------------------------------------------

TEST_F(Fiscal, IvaProratesPaymentsOfTheMonth) {
  test::store_rfc(RFC_FIRMA, "ambos");
  struct Case {
    const char* nombre;
    std::string total_factura;
    std::string pagado;
    bool factura_existe;
    double iva;
    double base;
  };
  // A payment's IVA is the invoice IVA × paid / invoice total: 160 × 580/1160 = 80 on base 1000 ×
  // 0.5 = 500. A zero or empty total divides by 1, so 0.5 gives 80 and 0.25 gives 40. Zero or
  // negative amounts and a missing invoice add nothing and leave no breakdown row.
  const Case cases[] = {
      {"half of 1160", "1160.00", "580.00", true, 80.0, 500.0},
      {"amount 0 adds nothing", "1160.00", "0", true, 0.0, 0.0},
      {"negative amount adds nothing", "1160.00", "-10", true, 0.0, 0.0},
      {"missing invoice adds nothing", "1160.00", "580.00", false, 0.0, 0.0},
      {"total 0 taken as 1", "0", "0.5", true, 80.0, 500.0},
      {"empty total taken as 1", "", "0.25", true, 40.0, 250.0},
  };
  int n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nombre);
    // Each case takes two fresh numbers, so its relation does not mix with earlier cases'
    // relations, which stay stored.
    const int nf = n++, np = n++;
    CfdiFields inv = factura(nf, "2023-11-10", "PPD");
    inv.total = c.total_factura;
    models::CfdiDocument factura_doc = test::store_cfdi(xml_dir(), inv, "rojo", !c.factura_existe);
    if (!c.factura_existe) {
      // Deleting the invoice row directly leaves the relation pointing at an invoice that no
      // longer exists.
      db::with_write_retry([&](db::Session& s) {
        SQLite::Statement st(s.db(), "DELETE FROM cfdi_documents WHERE id = ?");
        st.bind(1, factura_doc.id);
        st.exec();
      });
    }
    models::CfdiDocument pago;
    pago.uuid_cfdi = numbered_uuid(np);
    test::store_relacion(numbered_uuid(nf), numbered_uuid(np), c.pagado, "2024-03-20");
    const IvaPpd r = iva_ppd({pago}, pagos_relaciones());
    EXPECT_EQ(r.iva, c.iva);
    if (c.iva != 0.0) {
      ASSERT_EQ(r.desglose.size(), 1u);
      EXPECT_EQ(r.desglose[0].tasa, "16%");
      EXPECT_EQ(r.desglose[0].base, c.base);
      EXPECT_EQ(r.desglose[0].importe, c.iva);
    } else {
      EXPECT_TRUE(r.desglose.empty());
    }
  }
}

TEST_F(Fiscal, IvaJanuaryTakesDecemberWithholdingsAndBalanceInFavour) {
  test::store_rfc(RFC_FIRMA, "ambos");
  CfdiFields dic = recibida(1, "2023-12-31");
  dic.retenciones = {CfdiTax{"002", "106.67", "1000.00", "Tasa", "0.106667"}};
  guardar(dic, "rojo");  // no semáforo filter on the previous month
  CfdiFields ene = recibida(2, "2024-01-15");
  ene.retenciones = {CfdiTax{"002", "999.00", "1000.00", "Tasa", "0.106667"}};
  guardar(ene);
  const IvaResult r = generate_iva_report(1, 2024);
  // January's previous month is December of the year before. Its withheld IVA counts even when
  // marked rojo, while January's own 999 does not.
  EXPECT_EQ(r.retenido_mes_anterior, 106.67);
  EXPECT_EQ(r.acreditable.pue, 160.0);
  EXPECT_EQ(r.trasladado.total, 0.0);
  EXPECT_EQ(r.neto_pagar, 0.0);
  // Worked: 0 transferred − 160 accredited − 106.67 = −266.67, reported as saldo_favor while
  // neto_pagar stays 0.
  EXPECT_EQ(r.saldo_favor, 266.67);
}

TEST_F(Fiscal, IvaCancelledRulesOnEachSide) {
  test::store_rfc(RFC_FIRMA, "ambos");
  guardar(factura(1, "2024-03-02"), "rojo");         // PUE rojo: out
  guardar(factura(2, "2024-02-20", "PPD"), "rojo");  // the invoice paid may be anything
  CfdiFields p = factura(3, "2024-03-10");
  p.tipo = "P";
  p.traslados.clear();
  p.total = "0";
  guardar(p, "rojo");  // a payment marked rojo still counts
  test::store_relacion(numbered_uuid(2), numbered_uuid(3), "580.00", "2024-03-10");
  const IvaResult r = generate_iva_report(3, 2024);
  EXPECT_EQ(r.trasladado.pue, 0.0);
  // The PPD invoice dated February, though rojo, is prorated through the rojo March payment: 160 ×
  // 580/1160 = 80.
  EXPECT_EQ(r.trasladado.ppd, 80.0);
  EXPECT_EQ(r.trasladado.total, 80.0);
  EXPECT_EQ(r.neto_pagar, 80.0);
}

// ---- withholdings ------------------------------------------------------------------------------------

TEST_F(Fiscal, WithholdingsPerSupplierSortedByRfc) {
  test::store_rfc(RFC_FIRMA, "receptor");
  CfdiFields sin = recibida(1, "2024-03-01");  // no withholdings: no row of its own
  sin.rfc_emisor = "ZZZ010101AB1";
  guardar(sin);
  CfdiFields ppd = recibida(2, "2024-01-10", "PPD");
  ppd.rfc_emisor = "MMM010101AB1";
  ppd.nombre_emisor.clear();
  ppd.total = "1000.00";
  ppd.retenciones = {CfdiTax{"001", "100.00", "1000.00", "Tasa", "0.100000"}};
  guardar(ppd);
  // Two March payments settle MMM's January PPD invoice.
  for (int n : {3, 4}) {
    CfdiFields p = recibida(n, "2024-03-1" + std::to_string(n));
    p.tipo = "P";
    p.total = "0";
    p.traslados.clear();
    guardar(p);
    test::store_relacion(numbered_uuid(2), numbered_uuid(n), "500", std::nullopt, std::to_string(n));
  }
  CfdiFields pago_sin = recibida(5, "2024-03-20");
  pago_sin.tipo = "P";
  pago_sin.total = "0";
  pago_sin.traslados.clear();
  guardar(pago_sin);
  test::store_relacion(numbered_uuid(1), numbered_uuid(5), "1160.00", std::nullopt);
  const RetencionesResult r = generate_retenciones_report(3, 2024);
  ASSERT_EQ(r.retenciones.size(), 2u);
  // Rows are sorted by RFC. MMM's two payments count as 2 operations, but base 1000 and ISR 100
  // are the invoice's, counted once.
  EXPECT_EQ(r.retenciones[0].rfc_proveedor, "MMM010101AB1");
  EXPECT_EQ(r.retenciones[0].nombre_proveedor, "");
  EXPECT_EQ(r.retenciones[0].num_operaciones, 2);
  EXPECT_EQ(r.retenciones[0].base_total, 1000.0);
  EXPECT_EQ(r.retenciones[0].isr_retenido, 100.0);
  // A payment on an invoice without withholdings still appears, with zeros.
  EXPECT_EQ(r.retenciones[1].rfc_proveedor, "ZZZ010101AB1");
  // The ZZZ row comes from payment 5 on its withholding-free invoice, counted once with zero
  // withholdings.
  EXPECT_EQ(r.retenciones[1].num_operaciones, 1);
  EXPECT_EQ(r.retenciones[1].isr_retenido, 0.0);
  EXPECT_EQ(r.total_isr, 100.0);
}

// ---- payroll -----------------------------------------------------------------------------------------

TEST(ExtractNomina, ComplementAmounts) {
  struct Case {
    const char* nombre;
    std::vector<NominaComplemento> nominas;
    double exentas, isr;
  };
  const Case cases[] = {
      {"no complement", {}, 0.0, 0.0},
      {"ISR lines", {{"500.005", {"100.10", "200.20"}, "999"}}, 500.01, 300.3},
      {"no ISR line: the total", {{"0", {}, "450.00"}}, 0.0, 450.0},
      {"no deductions at all", {{std::nullopt, {}, std::nullopt}}, 0.0, 0.0},
      {"two complements", {{"100.00", {"10.00"}, std::nullopt}, {"50.50", {}, "5.25"}}, 150.5, 15.25},
  };
  for (const auto& c : cases) {
    XmlLeido x;
    // Total percepciones come from the concept importes: 1000.004 + empty (0) → 1000.0. ISR lines
    // add up (100.10 + 200.20 = 300.3), and a complement's last value is used only when it has no
    // ISR lines (450). Exentas round to cents: 500.005 → 500.01. With two complements, their
    // values add: 100 + 50.5 = 150.5, and 10 + 5.25 = 15.25.
    x.full.conceptos = {xml_parser::ConceptoEntry{}, xml_parser::ConceptoEntry{}};
    x.full.conceptos[0].importe = "1000.004";
    x.full.conceptos[1].importe = "";
    x.nominas = c.nominas;
    const NominaMontos m = extract_nomina(x);
    EXPECT_EQ(m.total_percepciones, 1000.0) << c.nombre;
    EXPECT_EQ(m.exentas, c.exentas) << c.nombre;
    EXPECT_EQ(m.isr, c.isr) << c.nombre;
  }
}

TEST_F(Fiscal, PayrollComplementIsReadFromTheFile) {
  test::CfdiNomina n;
  // Percepciones add taxed and exempt parts, 7000 + 250.50 = 7250.5, and the 250.50 is also the
  // exempt total.
  n.percepciones = {test::NominaPercepcion{"001", "001", "Sueldos", "7000.00", "250.50"}};
  // Both deductions carry the same type code, so 800 + 50 = 850 whatever their descriptions say.
  n.deducciones = {test::NominaDeduccion{"002", "002", "ISR", "800.00"},
                   test::NominaDeduccion{"002", "002", "ISR ajuste", "50.00"}};
  CfdiFields f = CfdiFields::nomina12(n, numbered_uuid(1));
  const auto doc = guardar(f);
  const auto x = leer_xml(doc);
  ASSERT_TRUE(x);
  const NominaMontos m = extract_nomina(*x);
  EXPECT_EQ(m.total_percepciones, 7250.5);
  EXPECT_EQ(m.exentas, 250.5);
  EXPECT_EQ(m.isr, 850.0);
}

TEST_F(Fiscal, PayrollWithoutPreviousYearHasNoProportion) {
  test::store_rfc(RFC_FIRMA, "emisor");
  test::CfdiNomina n;
  n.percepciones = {test::NominaPercepcion{"001", "001", "Sueldos", "1000.00", "100.00"}};
  CfdiFields f = CfdiFields::nomina12(n, numbered_uuid(1));
  f.rfc_emisor = RFC_FIRMA;
  guardar(f);
  const NominaResult r = generate_nomina_report(3, 2024);
  EXPECT_FALSE(r.prevision_social.proporcion);
  EXPECT_EQ(r.prevision_social.percepciones_exentas_actual, 100.0);
  // Without a previous year there is no proportion; the maximum, 47, is 47% of the 100 exempt, and
  // the applicable amount equals it.
  EXPECT_EQ(r.prevision_social.deducibilidad_maxima, 47.0);
  EXPECT_EQ(r.prevision_social.deducibilidad_aplicable, 47.0);
}

}  // namespace
}  // namespace orvanta::fiscal_service
