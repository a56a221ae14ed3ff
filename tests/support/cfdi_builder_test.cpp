// The invoice builder's payroll receipt: the XML it writes, and what the reader takes from it.
#include "tests/support/cfdi_builder.h"

#include <gtest/gtest.h>

#include "app/core/cfdi/xml_parser.h"
#include "tests/support/golden.h"

namespace orvanta::test {
namespace {

TEST(CfdiBuilder, NominaReceiptMatchesItsGoldenXml) {
  CfdiNomina n;
  // The second line adds 600.00 taxed and 400.00 exempt to the default 7000.00 taxed, so the
  // totals are 7600.00 and 400.00.
  n.percepciones = {NominaPercepcion{}, NominaPercepcion{"019", "019", "Horas extra", "600.00", "400.00"}};
  // A deduction typed "001" counts as otras, so it fills TotalOtrasDeducciones while ISR stays at
  // the default 850.00.
  n.deducciones = {NominaDeduccion{}, NominaDeduccion{"001", "001", "Seguridad social", "150.00"}};
  const std::string xml = cfdi_xml(CfdiFields::nomina12(n));
  EXPECT_TRUE(matches_golden("cfdi/nomina12.xml", xml));

  // Totals are the lines' sums unless given: ISR is the "002" deductions, the rest are "otras".
  EXPECT_NE(xml.find("TotalGravado=\"7600.00\" TotalExento=\"400.00\""), std::string::npos);
  EXPECT_NE(xml.find("TotalOtrasDeducciones=\"150.00\" TotalImpuestosRetenidos=\"850.00\""),
            std::string::npos);
  // SubTotal is 7000 + 600 + 400, Descuento is 850 + 150, and Total is their difference, 7000.00.
  EXPECT_NE(xml.find("SubTotal=\"8000.00\" Descuento=\"1000.00\""), std::string::npos);
  EXPECT_NE(xml.find("Total=\"7000.00\""), std::string::npos);

  const auto parsed = xml_parser::parse_cfdi(xml);
  EXPECT_EQ(parsed.tipo_comprobante, "N");
  EXPECT_EQ(parsed.uuid, "5E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7A8B");
}

TEST(CfdiBuilder, NominaTotalsAsGivenWhenOdd) {
  CfdiNomina n;
  // Overrides reach only TotalGravado, TotalExento and TotalImpuestosRetenidos; with no deductions
  // the last is never written, and neither is TotalDeducciones.
  n.total_gravado = "1.00";
  n.total_exento = "2.00";
  n.total_impuestos_retenidos = "3.00";
  n.deducciones.clear();
  const std::string xml = cfdi_xml(CfdiFields::nomina12(n));
  EXPECT_NE(xml.find("TotalGravado=\"1.00\" TotalExento=\"2.00\""), std::string::npos);
  EXPECT_EQ(xml.find("nomina12:Deducciones"), std::string::npos);
  EXPECT_EQ(xml.find("TotalDeducciones"), std::string::npos);
}

TEST(NumberedUuid, SameNumberSameUuidInSatShape) {
  // 26 shows up as hexadecimal 1A in both the first and the last group.
  EXPECT_EQ(numbered_uuid(26), "0000001A-0000-4000-8000-00000000001A");
  EXPECT_EQ(numbered_uuid(26), numbered_uuid(26));
  EXPECT_NE(numbered_uuid(1), numbered_uuid(2));
  EXPECT_EQ(numbered_uuid(424242).size(), 36u);
}

}  // namespace
}  // namespace orvanta::test
