#pragma once

// The pieces the fiscal reports (ISR, IVA, withholdings, payroll) share among their own files and
// nobody else uses: payment relations indexed in memory, the reader that parses each file of a report
// once, the walk over the payments applied to invoices, and the messages of amounts that are not
// numbers. Implemented in extraccion.cpp; include only from app/core/reports.

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/core/base/json.h"
#include "app/core/base/numfmt.h"
#include "app/core/reports/extraccion.h"

namespace orvanta::extraccion {

// numero, with the name of the amount made only when the text is not a number.
template <class Que, class = std::enable_if_t<std::is_invocable_r_v<std::string, Que>>>
double numero(const std::optional<std::string>& texto, Que&& que) {
  if (!texto || texto->empty()) return 0.0;
  if (auto v = numfmt::parse_decimal(*texto)) return *v;
  return numero(texto, que());
}

std::string que_total(const models::CfdiDocument& d);
std::string que_impuesto(const models::CfdiDocument& d);
std::string que_monto(const models::PagoRelacion& r);

bool en(const std::vector<std::string>& lista, const std::string& v);

// The payment relations of one report, with their positions by payment and by invoice UUID (in the
// order stored, so that walking an index visits them as a scan of the whole list would).
struct Relaciones {
  explicit Relaciones(std::vector<models::PagoRelacion> l);
  const std::vector<std::size_t>& de_pago(const std::string& uuid) const;
  const std::vector<std::size_t>& de_factura(const std::string& uuid) const;
  std::vector<models::PagoRelacion> lista;
  std::unordered_map<std::string, std::vector<std::size_t>> por_pago;
  std::unordered_map<std::string, std::vector<std::size_t>> por_factura;
};

// The IVA transfers and the withholdings of a document given what reading its file gave (null: the
// stored summary).
std::vector<xml_parser::TaxEntry> traslados_iva_de(const models::CfdiDocument& doc, const XmlLeido* xml);
Retenciones retenciones_de(const models::CfdiDocument& doc, const XmlLeido* xml);

// The files of one report: each read and parsed once, kept without the parts no report looks at.
class Lector {
 public:
  const XmlLeido* leer(const models::CfdiDocument& doc);
  const XmlNoLeidos& no_leidos() const { return no_leidos_; }

 private:
  std::unordered_map<std::string, std::optional<XmlLeido>> cache_;
  XmlNoLeidos no_leidos_;
};

// The invoices that the relations of the given payment documents name, looked up in one session.
std::unordered_map<std::string, models::CfdiDocument> facturas_de(
    const Relaciones& rel, const std::vector<const models::CfdiDocument*>& pagos);

// Calls fn(factura, pagado, proporcion) for each positive payment the payment documents apply to an
// invoice on hand; proporcion is the share of the invoice's total it settles (a total of zero counts as
// one, so a broken invoice still shows its payment instead of dividing by zero).
template <class Fn>
void por_pago_aplicado(const std::vector<const models::CfdiDocument*>& docs_pago, const Relaciones& rel,
                       const std::unordered_map<std::string, models::CfdiDocument>& facturas, Fn&& fn) {
  for (const auto* pago : docs_pago) {
    for (std::size_t i : rel.de_pago(pago->uuid_cfdi)) {
      const models::PagoRelacion& r = rel.lista[i];
      auto f = facturas.find(r.uuid_factura);
      if (f == facturas.end()) continue;
      const models::CfdiDocument& factura = f->second;
      double total_factura = numero(factura.total, [&] { return que_total(factura); });
      if (total_factura == 0.0) total_factura = 1.0;
      const double pagado = numero(r.monto_pagado, [&] { return que_monto(r); });
      if (pagado <= 0) continue;
      fn(factura, pagado, pagado / total_factura);
    }
  }
}

// A breakdown as a JSON array, and a report's "xml_no_leidos" added when some file was not read.
json::Json desglose_json(const Desglose& d);
void con_no_leidos(json::Json& j, const XmlNoLeidos& x);

}  // namespace orvanta::extraccion
