// The five reports of one RFC: the sample month per RFC against all of them.

#include <gtest/gtest.h>

#include <functional>

#include "app/core/reports/diot_service.h"
#include "app/core/reports/fiscal_service.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"

namespace orvanta::fiscal_service {
namespace {

using diot_service::generate_diot_report;
using test::RFC_EMISORA;
using test::RFC_FIRMA;
using test::RFC_INACTIVA;
using Rfc = std::optional<std::string>;

class ReportesPorRfc : public ::testing::Test {
 protected:
  void SetUp() override { test::sembrar_mes_de_muestra(tdb_.dir() / "xml"); }
  test::TempDatabase tdb_;
};

// Figures that are sums over documents: the reports of each active RFC add up to the report of all.
// (The RESICO tax and the IVA balance are not sums: a tariff and a sign apply to the whole.)
TEST_F(ReportesPorRfc, ActiveRfcsAddUpToAllOfThem) {
  struct Case {
    const char* que;
    std::function<double(const Rfc&)> cifra;
  };
  const Case cases[] = {
      {"ingresos nominales",
       [](const Rfc& r) { return generate_isr_report(3, 2024, 0.0, r).ingresos_nominales; }},
      {"ingresos PUE", [](const Rfc& r) { return generate_isr_report(3, 2024, 0.0, r).ingresos_resico.pue; }},
      {"cobros PPD",
       [](const Rfc& r) { return generate_isr_report(3, 2024, 0.0, r).ingresos_resico.cobros_ppd; }},
      {"egresos", [](const Rfc& r) { return generate_isr_report(3, 2024, 0.0, r).ingresos_resico.egresos; }},
      {"IVA trasladado", [](const Rfc& r) { return generate_iva_report(3, 2024, r).trasladado.total; }},
      {"IVA acreditable", [](const Rfc& r) { return generate_iva_report(3, 2024, r).acreditable.total; }},
      {"IVA retenido mes anterior",
       [](const Rfc& r) { return generate_iva_report(3, 2024, r).retenido_mes_anterior; }},
      {"ISR retenido", [](const Rfc& r) { return generate_retenciones_report(3, 2024, r).total_isr; }},
      {"IVA retenido", [](const Rfc& r) { return generate_retenciones_report(3, 2024, r).total_iva; }},
      {"ISR de nómina", [](const Rfc& r) { return generate_nomina_report(3, 2024, r).total_isr_retenido; }},
      {"exentas del año",
       [](const Rfc& r) {
         return generate_nomina_report(3, 2024, r).prevision_social.percepciones_exentas_actual;
       }},
      {"operaciones DIOT",
       [](const Rfc& r) {
         return static_cast<double>(generate_diot_report(3, 2024, "", r).total_operaciones);
       }},
      {"IVA acreditable DIOT",
       [](const Rfc& r) { return generate_diot_report(3, 2024, "", r).total_iva_acreditable; }},
  };
  for (const auto& c : cases) {
    const double todos = c.cifra(std::nullopt);
    EXPECT_NE(todos, 0.0) << c.que << ": the sample month should exercise it";
    EXPECT_DOUBLE_EQ(c.cifra(Rfc(RFC_FIRMA)) + c.cifra(Rfc(RFC_EMISORA)), todos) << c.que;
    EXPECT_EQ(c.cifra(Rfc(RFC_INACTIVA)), 0.0) << c.que;
  }
}

// The issuing-only RFC has its one invoice (105) and nothing received, paid or withheld.
TEST_F(ReportesPorRfc, OneRfcCountsItsOwnDocumentsOnly) {
  const IsrResult isr = generate_isr_report(3, 2024, std::nullopt, Rfc(RFC_EMISORA));
  EXPECT_EQ(isr.ingresos_nominales, 1600.0);
  EXPECT_FALSE(isr.coeficiente_utilidad);  // its coefficient is the firm's, not its own
  const IvaResult iva = generate_iva_report(3, 2024, Rfc(RFC_EMISORA));
  EXPECT_EQ(iva.trasladado.total, 96.0);
  EXPECT_EQ(iva.acreditable.total, 0.0);
  EXPECT_EQ(iva.neto_pagar, 96.0);
  EXPECT_TRUE(generate_retenciones_report(3, 2024, Rfc(RFC_EMISORA)).retenciones.empty());
  EXPECT_TRUE(generate_nomina_report(3, 2024, Rfc(RFC_EMISORA)).empleados.empty());
  const auto diot = generate_diot_report(3, 2024, "", Rfc(RFC_EMISORA));
  EXPECT_TRUE(diot.rfcs.empty());
  EXPECT_TRUE(diot.sin_operaciones);

  // The firm's own month, given as typed: trimmed and upper-cased like the registry stores it.
  const IsrResult firma = generate_isr_report(3, 2024, std::nullopt, Rfc(" fir010101aa1 "));
  EXPECT_EQ(firma.ingresos_nominales, 3000.0);
  EXPECT_EQ(firma.coeficiente_utilidad, 0.215);
  EXPECT_EQ(generate_diot_report(3, 2024, "", Rfc("fir010101aa1")).rfcs, std::vector<std::string>{RFC_FIRMA});
}

// The RFC is a bound value: text that would change the query selects nothing instead of everything.
TEST_F(ReportesPorRfc, AnRfcThatIsNotRegisteredSelectsNothing) {
  for (const char* rfc : {"XAXX010101000", "' OR 1=1 --", ""}) {
    EXPECT_EQ(generate_isr_report(3, 2024, std::nullopt, Rfc(rfc)).ingresos_nominales, 0.0) << rfc;
    EXPECT_EQ(generate_iva_report(3, 2024, Rfc(rfc)).trasladado.total, 0.0) << rfc;
    EXPECT_EQ(generate_diot_report(3, 2024, "", Rfc(rfc)).total_operaciones, 0) << rfc;
  }
}

}  // namespace
}  // namespace orvanta::fiscal_service
