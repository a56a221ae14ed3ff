/*
 * Tests the DIOT report service at two levels: its pure helpers and the full report. The helpers
 * are text normalization, operation-type classification, withholding calculation, the tax
 * breakdown of a parsed CFDI and PPD payment resolution. The full report comes from
 * generate_diot_report over CFDIs stored in a temporary database with their XML files. The Diot
 * fixture builds received invoices for the firm's RFC, and each test checks report fields or the
 * JSON. sin_hora masks the generation time so whole reports compare as text. RFC roles,
 * classification overrides and payment relations are stored before generate_diot_report is called,
 * because each report reflects only what was stored by then.
 */
#include "app/core/reports/diot_service.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/core/base/json.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"

namespace orvanta::diot_service {
namespace {

using test::CfdiConcepto;
using test::CfdiFields;
using test::CfdiTax;
using test::iva16;
using test::numbered_uuid;
using test::RFC_FIRMA;

// The report as JSON with its generation time replaced, after checking its form.
std::string sin_hora(const DiotReport& r) {
  // The generation time must be "YYYY-MM-DD HH:MM". It is checked here, before masking, so a wrong
  // format still fails even though the compared JSON never shows it.
  EXPECT_TRUE(std::regex_match(r.fecha_generacion, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")))
      << r.fecha_generacion;
  // The time is masked on a copy because the report arrives by const reference.
  DiotReport copia = r;
  copia.fecha_generacion = "<hora>";
  return json::dump(to_json(copia));
}

// Only the description is set; every other field keeps its default, which is all the
// classification cases need.
xml_parser::ConceptoEntry concepto(const std::string& descripcion) {
  xml_parser::ConceptoEntry c;
  c.descripcion = descripcion;
  return c;
}

TEST(Normalize, LowerCaseWithoutAccents) {
  // Accented vowels, Ñ and Ü fold to plain lowercase letters. The lone 0xFF byte, which is not
  // valid UTF-8, passes through unchanged rather than being dropped or replaced.
  const std::pair<std::string, std::string> cases[] = {
      {"Consultoría Médica", "consultoria medica"},
      {"AÑO DE ASESORÍA", "ano de asesoria"},
      {"Capacitación", "capacitacion"},
      {"ÜBER", "uber"},
      {"sin cambios", "sin cambios"},
      {"", ""},
      {"bytes \xff sueltos", "bytes \xff sueltos"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

TEST(ClassifyOperation, KeywordsAcrossConcepts) {
  struct Case {
    std::vector<std::string> descripciones;
    const char* tipo;
  };
  // An empty list, or descriptions without keywords, give "85". Professional-service words give
  // "3" and rent words give "6". Matching is by substring of normalized text, so "cuarenta" counts
  // as rent. When both kinds appear in the concepts, "3" wins.
  const Case cases[] = {
      {{}, "85"},
      {{"Honorarios contables"}, "3"},
      {{"CONSULTORÍA"}, "3"},
      {{"Servicios Profesionales"}, "3"},
      {{"Renta de oficina"}, "6"},
      {{"Arrendamiento"}, "6"},
      {{"cuarenta piezas"}, "6"},                     // "renta" inside the word
      {{"Renta de bodega", "Asesoría fiscal"}, "3"},  // professional services win in any order
      {{"Papelería", "Tóner"}, "85"},
      {{""}, "85"},
  };
  for (const auto& c : cases) {
    std::vector<xml_parser::ConceptoEntry> conceptos;
    for (const auto& d : c.descripciones) conceptos.push_back(concepto(d));
    EXPECT_EQ(classify_operation(conceptos), c.tipo) << (c.descripciones.empty() ? "" : c.descripciones[0]);
  }
}

TEST(CalculateWithholdings, TwoThirdsOfIvaAndTenPercentOfBase) {
  struct Case {
    const char* tipo;
    double iva, isr;
  };
  // With base 10000 and IVA 1600, types "3" and "6" withhold IVA of 1600 × 2/3 = 1066.666… →
  // 1066.67 and ISR of 10% × 10000 = 1000. Any other text gives zeros, including the zero-padded
  // "03" and the empty string, so the type must match exactly.
  for (const auto& c : {Case{"3", 1066.67, 1000.0}, Case{"6", 1066.67, 1000.0}, Case{"85", 0.0, 0.0},
                        Case{"03", 0.0, 0.0}, Case{"", 0.0, 0.0}}) {
    const Withholdings w = calculate_withholdings(10000, 1600, c.tipo);
    EXPECT_EQ(w.iva_retenido, c.iva) << c.tipo;
    EXPECT_EQ(w.isr_retenido, c.isr) << c.tipo;
  }
}

TEST(ExtractTaxBreakdown, RatesWithholdingsAndExemptConcepts) {
  xml_parser::CfdiFull x;
  // Traced: the 16% column takes bases 1000 + 50 = 1050 and IVA 160 + 8 = 168, because only the
  // rate text matters, not the tax code. The 70 at "0.16" lands in no column. The 8% column gets
  // 1000/80 and the 0% column gets 300.
  x.traslados = {{"1000", "002", "Tasa", "0.160000", "160"},
                 {"1000", "002", "Tasa", "0.080000", "80"},
                 {"300", "002", "Tasa", "0.000000", "0"},
                 {"50", "003", "Tasa", "0.160000", "8"},  // any tax at these rates counts
                 {"70", "002", "Tasa", "0.16", "11.2"}};  // other rate texts do not
  x.retenciones = {{"0", "002", "", "", "106.67"}, {"0", "001", "", "", "100"}, {"0", "003", "", "", "9"}};
  x.conceptos = {concepto("a"), concepto("b")};
  x.conceptos[0].importe = "500";
  x.conceptos[1].importe = "1000";
  x.conceptos[1].impuestos = {{"1000", "002", "Tasa", "0.160000", "160"}};
  // Concept "a" (500) has no taxes of its own, so it alone is exempt; "b" is taxed. Retentions map
  // "002" to IVA 106.67 and "001" to ISR 100, while "003" is ignored.
  const TaxBreakdown b = extract_tax_breakdown(x);
  EXPECT_EQ(b.base16, 1050.0);
  EXPECT_EQ(b.iva16, 168.0);
  EXPECT_EQ(b.base08, 1000.0);
  EXPECT_EQ(b.iva08, 80.0);
  EXPECT_EQ(b.base0, 300.0);
  EXPECT_EQ(b.base_exento, 500.0);
  EXPECT_EQ(b.iva_retenido, 106.67);
  EXPECT_EQ(b.isr_retenido, 100.0);
}

TEST(ResolvePpd, FirstRelationDecides) {
  auto rel = [](const std::string& factura, std::optional<std::string> fecha) {
    models::PagoRelacion r;
    r.uuid_factura = factura;
    r.fecha_pago = std::move(fecha);
    return r;
  };
  struct Case {
    const char* nombre;
    std::vector<models::PagoRelacion> pagos;
    bool incluido;
    std::optional<std::string> fecha;
  };
  // Only the first relation of the invoice asked for ("X") decides. Relations of other invoices
  // are skipped, so "Y" coming first changes nothing. The date must read as a real day in March
  // 2024; a time after it is allowed and returned as stored. A first payment in February excludes
  // the invoice even when a later one falls in March.
  const Case cases[] = {
      {"paid in the month", {rel("X", "2024-03-31")}, true, "2024-03-31"},
      {"with time after the date", {rel("X", "2024-03-01T10:00:00")}, true, "2024-03-01T10:00:00"},
      {"first paid before, second in the month", {rel("X", "2024-02-28"), rel("X", "2024-03-05")}, false, {}},
      {"other invoice first", {rel("Y", "2024-02-28"), rel("X", "2024-03-05")}, true, "2024-03-05"},
      {"next month", {rel("X", "2024-04-01")}, false, {}},
      {"same month of another year", {rel("X", "2023-03-10")}, false, {}},
      {"no date", {rel("X", std::nullopt)}, false, {}},
      {"date that does not read", {rel("X", "2024-02-30")}, false, {}},
      {"not a date", {rel("X", "marzo")}, false, {}},
      {"no relation", {}, false, {}},
  };
  for (const auto& c : cases) {
    const PpdResolucion r = resolve_ppd("X", c.pagos, 3, 2024);
    EXPECT_EQ(r.incluido, c.incluido) << c.nombre;
    EXPECT_EQ(r.fecha_pago, c.fecha) << c.nombre;
  }
}

class Diot : public ::testing::Test {
 protected:
  test::TempDatabase tdb_;
  std::filesystem::path dir() const { return tdb_.dir() / "xml"; }

  // Each invoice has one 1000.00 concept with 16% IVA of 160.00, from the given supplier to the
  // firm.
  CfdiFields recibida(int n, const std::string& rfc, const std::string& descripcion,
                      const std::string& metodo = "PUE") {
    CfdiFields f;
    f.uuid = numbered_uuid(n);
    // The day is "1" followed by the last digit of n, so n = 1 gives 2024-03-11, and every n used
    // here stays inside March.
    f.fecha = "2024-03-1" + std::to_string(n % 10) + "T10:00:00";
    f.rfc_emisor = rfc;
    f.nombre_emisor = "PROVEEDOR " + rfc;
    f.rfc_receptor = RFC_FIRMA;
    f.metodo_pago = metodo;
    f.conceptos = {CfdiConcepto{descripcion, "1000.00", {iva16("1000.00", "160.00")}, {}}};
    return f;
  }
};

TEST_F(Diot, SampleMonthMatchesItsReference) {
  test::sembrar_mes_de_muestra(dir());
  const DiotReport r = generate_diot_report(3, 2024, "Mi Despacho");
  EXPECT_TRUE(test::matches_golden("reports/diot_2024_03.json", sin_hora(r)));
}

TEST_F(Diot, NoQualifyingInvoice) {
  test::store_rfc(RFC_FIRMA, "receptor");
  // The only invoice is stored with semáforo "rojo", and the expected JSON below shows no
  // operations, so such invoices are left out.
  test::store_cfdi(dir(), recibida(1, "PRV010101AB3", "Papel"), "rojo");
  const DiotReport r = generate_diot_report(3, 2024, "Cliente");
  // Even with nothing to report, every key is present: zero totals, empty lists, the stored RFC
  // and sin_operaciones set to true.
  EXPECT_EQ(sin_hora(r),
            R"({"cliente": "Cliente", "rfcs": ["FIR010101AA1"], "periodo": {"mes": 3, "anio": 2024}, )"
            R"("fecha_generacion": "<hora>", "total_operaciones": 0, "total_iva_acreditable": 0.0, )"
            R"("total_iva_retenido": 0.0, "total_isr_retenido": 0.0, "proveedores": [], "detalle": [], )"
            R"("sin_operaciones": true})");
}

TEST_F(Diot, SupplierWithTwoTypesAndAnOverride) {
  test::store_rfc(RFC_FIRMA, "ambos");
  test::store_cfdi(dir(), recibida(1, "AAA010101AB1", "Arrendamiento de local"));
  test::store_cfdi(dir(), recibida(2, "AAA010101AB1", "Consultoría"));
  test::store_cfdi(dir(), recibida(3, "BBB010101AB1", "Consultoría"));
  test::store_clasificacion(RFC_FIRMA, "BBB010101AB1", "03");
  const DiotReport r = generate_diot_report(3, 2024);
  // AAA has a rent invoice and a consulting invoice, so it yields two rows, the "3" row first and
  // then the "6" row. BBB's stored override "03" replaces its computed type.
  ASSERT_EQ(r.proveedores.size(), 3u);
  EXPECT_EQ(r.proveedores[0].tipo_operacion, "3");
  EXPECT_EQ(r.proveedores[0].iva_retenido, 106.67);
  EXPECT_EQ(r.proveedores[1].tipo_operacion, "6");
  EXPECT_EQ(r.proveedores[1].isr_retenido, 100.0);
  EXPECT_EQ(r.proveedores[2].rfc_proveedor, "BBB010101AB1");
  EXPECT_EQ(r.proveedores[2].tipo_operacion, "03");
  EXPECT_EQ(r.proveedores[2].iva_retenido, 0.0);  // nothing computed for an override type
  // The totals are two rows of 106.67 and 100 each: the "3" and "6" rows both carry both
  // withholdings, while the override row adds nothing.
  EXPECT_EQ(r.total_iva_retenido, 213.34);
  EXPECT_EQ(r.total_isr_retenido, 200.0);
}

TEST_F(Diot, WithholdingsInTheFileAreKeptAsTheyAre) {
  test::store_rfc(RFC_FIRMA, "receptor");
  CfdiFields f = recibida(1, "HON010101AB1", "Honorarios");
  // Withholdings found in the XML are used instead of calculated ones: ISR 100 comes from the
  // file, and withheld IVA stays 0 because the file has none.
  f.retenciones = {CfdiTax{"001", "100.00", "1000.00", "Tasa", "0.100000"}};
  test::store_cfdi(dir(), f);
  const DiotReport r = generate_diot_report(3, 2024);
  ASSERT_EQ(r.detalle.size(), 1u);
  EXPECT_EQ(r.detalle[0].isr_retenido, 100.0);
  EXPECT_EQ(r.detalle[0].iva_retenido, 0.0);
}

TEST_F(Diot, EightPercentGoesToItsOwnColumns) {
  test::store_rfc(RFC_FIRMA, "receptor");
  CfdiFields f = recibida(1, "FRO010101AB1", "Mercancía");
  CfdiTax t8{"002", "80.00", "1000.00", "Tasa", "0.080000"};
  f.traslados = {t8};
  // Mercancía carries the 8% transfer. Libros has no taxes, so its 200 goes to base_exento.
  f.conceptos = {CfdiConcepto{"Mercancía", "1000.00", {t8}, {}}, CfdiConcepto{"Libros", "200.00", {}, {}}};
  test::store_cfdi(dir(), f);
  const DiotReport r = generate_diot_report(3, 2024);
  ASSERT_EQ(r.proveedores.size(), 1u);
  EXPECT_EQ(r.proveedores[0].base08, 1000.0);
  EXPECT_EQ(r.proveedores[0].iva08, 80.0);
  EXPECT_EQ(r.proveedores[0].base_exento, 200.0);
  // The accredited IVA is just the 80 of the 8% column; the 16% columns stay at zero.
  EXPECT_EQ(r.total_iva_acreditable, 80.0);
  EXPECT_EQ(r.detalle[0].base16, 0.0);
  EXPECT_EQ(r.detalle[0].iva16, 0.0);
}

TEST_F(Diot, PpdInvoicesAndThePaymentRelations) {
  test::store_rfc(RFC_FIRMA, "receptor");
  test::store_cfdi(dir(), recibida(1, "PPD010101AB1", "Papel", "PPD"));
  test::store_cfdi(dir(), recibida(2, "PPD010101AB1", "Papel", "PPD"));
  // Without any relation stored, every PPD invoice counts, with no payment date.
  DiotReport r = generate_diot_report(3, 2024);
  ASSERT_EQ(r.detalle.size(), 2u);
  EXPECT_EQ(r.detalle[0].fecha_pago, "");
  // With relations, only the invoice whose first relation was paid in the month.
  test::store_relacion(numbered_uuid(1), numbered_uuid(50), "500", "2024-02-28", "1");
  // Invoice 1's first relation was paid 2024-02-28, so the invoice drops out although its second
  // payment is in March. Invoice 2's only relation is paid 2024-03-10 and supplies its payment
  // date.
  test::store_relacion(numbered_uuid(1), numbered_uuid(51), "660", "2024-03-10", "2");
  test::store_relacion(numbered_uuid(2), numbered_uuid(51), "1160", "2024-03-10", "1");
  r = generate_diot_report(3, 2024);
  ASSERT_EQ(r.detalle.size(), 1u);
  EXPECT_EQ(r.detalle[0].uuid, numbered_uuid(2));
  EXPECT_EQ(r.detalle[0].fecha_pago, "2024-03-10");
  EXPECT_EQ(r.detalle[0].metodo_pago, "PPD");
}

// Amounts are converted with the stored rate and rounded to cents. For example, 1160 × 17.2519 =
// 20012.204 → 20012.2, 160 × 17.2519 = 2760.304 → 2760.3, and ISR 100 × 17.2519 = 1725.19.
TEST_F(Diot, ForeignCurrencyWithTheStoredRate) {
  test::store_rfc(RFC_FIRMA, "receptor");
  CfdiFields f = recibida(1, "USD010101AB1", "Consultoría");
  f.moneda = "USD";
  f.tipo_cambio = "17.2519";
  f.total = "1160.00";
  test::store_cfdi(dir(), f);
  CfdiFields sin_moneda = recibida(2, "MXN010101AB1", "Papel");
  // With no currency stored, the row reports "MXN" and its amounts stay unconverted.
  sin_moneda.moneda.reset();
  test::store_cfdi(dir(), sin_moneda);
  const DiotReport r = generate_diot_report(3, 2024);
  ASSERT_EQ(r.detalle.size(), 2u);
  EXPECT_EQ(r.detalle[0].moneda, "USD");
  EXPECT_EQ(r.detalle[0].total, 20012.2);
  EXPECT_EQ(r.detalle[0].base16, 17251.9);
  EXPECT_EQ(r.detalle[0].iva16, 2760.3);
  EXPECT_EQ(r.detalle[0].iva_retenido, 1840.26);  // 106.67 USD, two thirds of the IVA, converted
  EXPECT_EQ(r.detalle[0].isr_retenido, 1725.19);
  EXPECT_EQ(r.detalle[1].moneda, "MXN");
  EXPECT_EQ(r.detalle[1].total, 1160.0);
}

TEST_F(Diot, InvoiceWithoutItsFileIsLeftOut) {
  test::store_rfc(RFC_FIRMA, "receptor");
  // The record is stored but its XML cannot be read, so the invoice is skipped and the report has
  // no operations.
  test::store_cfdi_sin_archivo(dir(), recibida(1, "PRV010101AB3", "Papel"));
  const DiotReport r = generate_diot_report(3, 2024);
  EXPECT_TRUE(r.sin_operaciones);
  // Left out, but not silently.
  EXPECT_EQ(r.xml_no_leidos.cantidad, 1);
  // The skipped UUID is named in the message, which says the invoice was left out of the report
  // rather than taken from a summary.
  EXPECT_EQ(to_json(r)["xml_no_leidos"]["mensaje"],
            "No se pudo leer el XML de 1 CFDI; quedaron fuera del reporte: " + numbered_uuid(1));
}

}  // namespace
}  // namespace orvanta::diot_service
