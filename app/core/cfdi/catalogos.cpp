/*
 * Maps SAT catalogue codes to Spanish labels and provides two money helpers. Each get_*_label
 * function looks up one of the fixed Catalogo tables through label(): an absent or empty code
 * gives "", and an unlisted code gives itself back. round2 rounds to hundredths, half away from
 * zero, on the shortest decimal digits of the double rather than on its binary value.
 * convert_currency uses round2 to turn an amount in another currency into pesos at its exchange
 * rate.
 */
#include "app/core/cfdi/catalogos.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/core/base/numfmt.h"

namespace orvanta::catalogos {

// Looked up by the exact code string; an unlisted code such as "627" is shown as the code itself.
const Catalogo REGIMENES_FISCALES = {
    {"601", "General de Ley Personas Morales"},
    {"603", "Personas Morales con Fines no Lucrativos"},
    {"605", "Sueldos y Salarios e Ingresos Asimilados"},
    {"606", "Arrendamiento"},
    {"607", "Régimen de Enajenación o Adquisición de Bienes"},
    {"608", "Demás ingresos"},
    {"609", "Consolidación"},
    {"610", "Residentes en el Extranjero sin Establecimiento Permanente"},
    {"611", "Ingresos por Dividendos"},
    {"612", "Personas Físicas con Actividades Empresariales y Profesionales"},
    {"614", "Ingresos por intereses"},
    {"615", "Régimen de los ingresos por obtención de premios"},
    {"616", "Sin obligaciones fiscales"},
    {"620", "Sociedades Cooperativas de Producción"},
    {"621", "Actividades Agrícolas, Ganaderas, Silvícolas y Pesqueras"},
    {"622", "Ingresos por Premios"},
    {"623", "Opcional para Grupos de Sociedades"},
    {"624", "Coordinados"},
    {"625", "Actividades Agrícolas, Ganaderas, Silvícolas y Pesqueras"},
    {"626", "Simplificado de Confianza (RESICO)"},
    {"628", "Servicios de Plataformas Tecnológicas"},
    {"629", "De los Regímenes Fiscales Foráneos"},
    {"630", "Ingresos por Servicios de Plataformas Tecnológicas"},
};

const Catalogo TIPO_COMPROBANTE_LABELS = {
    {"I", "Ingreso"}, {"E", "Egreso"}, {"T", "Traslado"}, {"N", "Nómina"}, {"P", "Pago"},
};

const Catalogo FORMA_PAGO_LABELS = {
    {"01", "Efectivo"},
    {"02", "Cheque nominativo"},
    {"03", "Transferencia electrónica"},
    {"04", "Tarjeta de crédito"},
    {"05", "Monedero electrónico"},
    {"06", "Dinero electrónico"},
    {"08", "Vales de despensa"},
    {"12", "Dación en pago"},
    {"13", "Pago por subrogación"},
    {"14", "Pago por consignación"},
    {"15", "Condonación"},
    {"17", "Compensación"},
    {"23", "Novación"},
    {"24", "Confusión"},
    {"25", "Remisión de deuda"},
    {"26", "Prescripción"},
    {"27", "A satisfacción del acreedor"},
    {"28", "Tarjeta de débito"},
    {"29", "Tarjeta de servicio"},
    {"30", "Aplicación de anticipos"},
    {"31", "Intermediario de pagos"},
    {"99", "Por definir"},
};

const Catalogo METODO_PAGO_LABELS = {
    {"PUE", "Pago en una sola exhibición"},
    {"PPD", "Pago en parcialidades o diferido"},
};

namespace {
// CP07 uses this text alone; hidro() adds a space and a suffix, so hidro("(IVA)") gives
// "Hidrocarburos, petrolíferos y petroquímicos (IVA)".
constexpr const char* kHidro = "Hidrocarburos, petrolíferos y petroquímicos";
std::string hidro(const char* suffix) { return std::string(kHidro) + " " + suffix; }
}  // namespace

const Catalogo USO_CFDI_LABELS = {
    {"G01", "Adquisición de mercancías"},
    {"G02", "Devoluciones, descuentos o bonificaciones"},
    {"G03", "Gastos generales"},
    {"I01", "Construcciones"},
    {"I02", "Mobiliario y equipo de oficina por inversiones"},
    {"I03", "Equipo de transporte"},
    {"I04", "Equipo de cómputo y accesorios"},
    {"I05", "Dados, troqueles, moldes, matrices y herramental"},
    {"I06", "Comunicaciones telefónicas"},
    {"I07", "Comunicaciones satelitales"},
    {"I08", "Otra maquinaria y equipo"},
    {"D01", "Honorarios médicos, dentales y gastos hospitalarios"},
    {"D02", "Gastos médicos por incapacidad o discapacidad"},
    {"D03", "Gastos funerales"},
    {"D04", "Donativos"},
    {"D05", "Intereses reales efectivamente pagados por créditos hipotecarios"},
    {"D06", "Aportaciones voluntarias al SAR"},
    {"D07", "Primas por seguros de gastos médicos"},
    {"D08", "Gastos de transportación escolar obligatoria"},
    {"D09", "Depósitos en cuentas para el ahorro"},
    {"D10", "Pagos por servicios educativos (colegiaturas)"},
    {"P01", "Por definir"},
    {"CP01", "Pagos"},
    {"CP02", "Nómina"},
    {"CP03", "Deducción de inversiones"},
    {"CP04", "Deducciones personales"},
    {"CP05", "Comercio exterior"},
    {"CP06", "Bebidas alcohólicas"},
    {"CP07", kHidro},
    {"CP08", hidro("(IEPS)")},
    {"CP09", hidro("(IVA)")},
    {"CP10", hidro("(ISR)")},
    {"CP11", hidro("(otros)")},
    {"CP12", hidro("(IEPS y otros)")},
    {"CP13", hidro("(IVA e IEPS)")},
    {"CP14", hidro("(IVA e ISR)")},
    {"CP15", hidro("(IEPS e ISR)")},
    {"CP16", hidro("(IVA, IEPS e ISR)")},
    {"CP17", hidro("(otros)")},
    {"CP18", hidro("(IVA y otros)")},
    {"CP19", hidro("(IEPS y otros)")},
    {"CP20", hidro("(IVA, IEPS y otros)")},
    {"CP21", hidro("(ISR y otros)")},
    {"CP22", hidro("(IVA, ISR y otros)")},
    {"CP23", hidro("(IEPS, ISR y otros)")},
    {"CP24", hidro("(IVA, IEPS, ISR y otros)")},
};

namespace {
// Example: with FORMA_PAGO_LABELS, "03" gives "Transferencia electrónica", "07" gives "07", and
// nullopt or "" gives "".
std::string label(const Catalogo& cat, const std::optional<std::string>& code) {
  if (!code || code->empty()) return "";
  auto it = cat.find(*code);
  return it == cat.end() ? *code : it->second;
}
}  // namespace

std::string get_regimen_fiscal_label(const std::optional<std::string>& c) {
  return label(REGIMENES_FISCALES, c);
}
std::string get_tipo_comprobante_label(const std::optional<std::string>& t) {
  return label(TIPO_COMPROBANTE_LABELS, t);
}
std::string get_forma_pago_label(const std::optional<std::string>& c) { return label(FORMA_PAGO_LABELS, c); }
std::string get_metodo_pago_label(const std::optional<std::string>& c) {
  return label(METODO_PAGO_LABELS, c);
}
std::string get_uso_cfdi_label(const std::optional<std::string>& c) { return label(USO_CFDI_LABELS, c); }

double round2(double x) {
  // NaN and infinities are returned unchanged.
  if (!std::isfinite(x)) return x;
  numfmt::ShortestDecimal d = numfmt::shortest_decimal(x);
  // x == 0.DIGITS * 10^exponent. Keep the digits down to the hundredths, then look at the next one.
  const int keep = d.exponent + 2;  // number of digits that stay
  std::string kept;
  bool round_up = false;
  // Example: 0.004 (digits "4", exponent -2, keep 0) gives 0, 0.005 gives "1", which is 0.01, and
  // 0.0004 (keep -1) gives 0.
  if (keep <= 0) {
    round_up = false;  // the first dropped digit lies below the thousandths' tie position
    if (keep == 0) round_up = d.digits[0] >= '5';
    kept = "0";
  } else if (static_cast<size_t>(keep) >= d.digits.size()) {
    // Short digits are padded and never rounded: 12.5 (digits "125", exponent 2, keep 4) gives
    // "1250", which is 12.50.
    kept = d.digits + std::string(keep - d.digits.size(), '0');
  } else {
    kept = d.digits.substr(0, keep);
    round_up = d.digits[keep] >= '5';
  }
  if (round_up) {
    // The carry runs left through nines: 9.996 keeps "999" with next digit '6', so "999" becomes
    // "000" and then "1000", which is 10.00.
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i < 0)
      kept.insert(kept.begin(), '1');
    else
      kept[i] = static_cast<char>(kept[i] + 1);
  }
  // kept holds the value in hundredths.
  std::string text = (d.negative ? "-" : "") + kept + "e-2";
  double out = std::strtod(text.c_str(), nullptr);
  // A negative input that rounds to zero keeps its sign: -0.004 gives -0.0.
  if (out == 0 && d.negative) out = -0.0;
  return out;
}

double convert_currency(double amount, const std::optional<std::string>& moneda,
                        const std::optional<std::string>& tipo_cambio) {
  // Pesos come back as given, not rounded; an absent currency falls through to the rate.
  if (moneda && (*moneda == "MXN" || *moneda == "MXP")) return amount;
  double rate = 0;
  if (tipo_cambio) rate = numfmt::parse_decimal(*tipo_cambio).value_or(0.0);
  // A missing, unparsable, zero, negative or NaN rate leaves the amount unchanged and unrounded.
  // Example: 10.5 at "17.123" gives 179.7915, which rounds to 179.79.
  if (!(rate > 0)) return amount;
  return round2(amount * rate);
}

}  // namespace orvanta::catalogos
