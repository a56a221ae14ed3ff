#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvanta::catalogos {

using Catalogo = std::map<std::string, std::string>;

extern const Catalogo REGIMENES_FISCALES;
extern const Catalogo TIPO_COMPROBANTE_LABELS;
extern const Catalogo FORMA_PAGO_LABELS;
extern const Catalogo METODO_PAGO_LABELS;
extern const Catalogo USO_CFDI_LABELS;

// Absent or empty code gives ""; a known code its label; any other code comes back unchanged.
std::string get_regimen_fiscal_label(const std::optional<std::string>& codigo);
std::string get_tipo_comprobante_label(const std::optional<std::string>& tipo);
std::string get_forma_pago_label(const std::optional<std::string>& codigo);
std::string get_metodo_pago_label(const std::optional<std::string>& codigo);
std::string get_uso_cfdi_label(const std::optional<std::string>& codigo);

// Rounds to cents half away from zero on the shortest decimal form of x (2.675 -> 2.68).
double round2(double x);

// Converts an amount to pesos: MXN/MXP unchanged; a positive readable rate converts and rounds;
// otherwise the amount comes back unchanged.
double convert_currency(double amount, const std::optional<std::string>& moneda,
                        const std::optional<std::string>& tipo_cambio);

}  // namespace orvanta::catalogos
