/*
 * Table-driven checks of the rounding, currency conversion and catalogue label lookups in the
 * catalogos namespace; each failing case prints its input so the bad row can be found.
 */
#include "app/core/cfdi/catalogos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace orvanta::catalogos {
namespace {

// round2 rounds half away from zero as the shortest decimal form of the double reads, so 2.675,
// stored just under 2.675, still gives 2.68, and 0.1 + 0.2 gives exactly 0.3.
TEST(Round2, HalfAwayFromZeroOnTheShortestDecimal) {
  struct Case {
    double x;
    double expected;
  } cases[] = {
      {2.675, 2.68},    {-2.675, -2.68},
      {1.005, 1.01},    {0.125, 0.13},
      {7, 7.0},         {-0.004, -0.0},
      {0.005, 0.01},    {-0.005, -0.01},
      {0.994, 0.99},    {0.995, 1.0},
      {99.995, 100.0},  {1.0049999, 1.0},
      {0.0001, 0.0},    {123456789.125, 123456789.13},
      {1e-9, 0.0},      {1234.5, 1234.5},
      {0.1 + 0.2, 0.3},
  };
  for (const auto& c : cases) EXPECT_EQ(round2(c.x), c.expected) << c.x;
  // EXPECT_EQ holds -0.0 equal to 0.0, so the sign kept on a negative amount that rounds to zero
  // is checked separately.
  EXPECT_TRUE(std::signbit(round2(-0.004)));
  EXPECT_FALSE(std::signbit(round2(0.004)));
}

// The rate is applied only when it reads as a number above zero, and the result goes through
// round2 (33.333 × 1.5 = 49.9995 gives 50.0); an MXN or MXP amount comes back unrounded, while
// lowercase mxn and a missing currency are converted.
TEST(ConvertCurrency, Cases) {
  struct Case {
    double amount;
    std::optional<std::string> moneda;
    std::optional<std::string> tipo_cambio;
    double expected;
  } cases[] = {
      {100.0, "USD", "17.5", 1750.0},  {100.0, "USD", std::nullopt, 100.0},
      {100.0, "USD", "abc", 100.0},    {100.0, "USD", "0", 100.0},
      {100.0, "USD", "-1", 100.0},     {100.0, "USD", "", 100.0},
      {100.123, "MXN", "17", 100.123}, {100.123, "MXP", "17", 100.123},
      {10.0, std::nullopt, "2", 20.0}, {1.005, "EUR", "1", 1.01},
      {10.0, "mxn", "2", 20.0},        {33.333, "USD", "1.5", 50.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_currency(c.amount, c.moneda, c.tipo_cambio), c.expected)
        << c.amount << " " << c.moneda.value_or("<none>") << " " << c.tipo_cambio.value_or("<none>");
  }
}

TEST(Catalogues, SizesAndLabelRule) {
  EXPECT_EQ(REGIMENES_FISCALES.size(), 23u);
  EXPECT_EQ(TIPO_COMPROBANTE_LABELS.size(), 5u);
  EXPECT_EQ(FORMA_PAGO_LABELS.size(), 22u);
  EXPECT_EQ(METODO_PAGO_LABELS.size(), 2u);
  EXPECT_EQ(USO_CFDI_LABELS.size(), 46u);

  // An unknown or unpadded code comes back as itself, a missing or empty one as an empty string,
  // and lookups are case-sensitive.
  EXPECT_EQ(get_forma_pago_label("03"), "Transferencia electrónica");
  EXPECT_EQ(get_forma_pago_label("07"), "07");
  EXPECT_EQ(get_forma_pago_label("3"), "3");
  EXPECT_EQ(get_forma_pago_label(std::nullopt), "");
  EXPECT_EQ(get_forma_pago_label(""), "");
  EXPECT_EQ(get_uso_cfdi_label("CP17"), "Hidrocarburos, petrolíferos y petroquímicos (otros)");
  EXPECT_EQ(get_uso_cfdi_label("CP07"), "Hidrocarburos, petrolíferos y petroquímicos");
  EXPECT_EQ(get_uso_cfdi_label("CP24"),
            "Hidrocarburos, petrolíferos y petroquímicos (IVA, IEPS, ISR y otros)");
  EXPECT_EQ(get_uso_cfdi_label("CP19"), get_uso_cfdi_label("CP12"));
  EXPECT_EQ(get_uso_cfdi_label("g01"), "g01");
  EXPECT_EQ(get_regimen_fiscal_label("625"), get_regimen_fiscal_label("621"));
  EXPECT_EQ(get_regimen_fiscal_label("626"), "Simplificado de Confianza (RESICO)");
  EXPECT_EQ(get_tipo_comprobante_label("N"), "Nómina");
  EXPECT_EQ(get_metodo_pago_label("PPD"), "Pago en parcialidades o diferido");
}

}  // namespace
}  // namespace orvanta::catalogos
