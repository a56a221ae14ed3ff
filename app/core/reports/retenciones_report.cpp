/*
 * Builds the monthly withholdings report for the firm as receiver. PUE income invoices with any
 * ISR or IVA withheld count in full, with their total as base. For PPD invoices, each received
 * payment document adds the amount paid as base and the withholdings scaled by the share it
 * settled. Both paths feed one accumulator that keeps a row per supplier RFC through an index map.
 * The rows are then ordered by RFC and totalled, with one Lector serving every read so the unread
 * files are reported once.
 */
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "app/core/cfdi/catalogos.h"
#include "app/core/reports/fiscal_service.h"
#include "app/core/reports/reports_internal.h"

namespace orvanta::fiscal_service {

using catalogos::round2;
using models::CfdiDocument;
using models::PagoRelacion;
using namespace extraccion;

// Withholdings: the ISR and IVA the firm's RFCs withheld from their suppliers, by supplier, from the
// month's PUE invoices and the share of PPD invoices their payments settled.

RetencionesResult generate_retenciones_report(int mes, int anio, const std::optional<std::string>& rfc) {
  const Periodo p = periodo_mes(mes, anio);
  const auto receptores = get_rfcs("receptor", rfc);
  const Relaciones rel(pagos_relaciones());
  const auto docs = documentos_del_periodo(p.desde, p.hasta);
  Lector lector;

  std::vector<RetencionRow> filas;
  std::unordered_map<std::string, std::size_t> por_rfc;
  // The first call for an RFC fixes the supplier's name. Every call rounds each sum to cents and
  // counts one operation.
  auto agregar = [&](const std::string& rfc, const models::Text& nombre, double base, double isr,
                     double iva) {
    auto it = por_rfc.find(rfc);
    if (it == por_rfc.end()) {
      RetencionRow row;
      row.rfc_proveedor = rfc;
      row.nombre_proveedor = nombre.value_or("");
      filas.push_back(std::move(row));
      it = por_rfc.emplace(rfc, filas.size() - 1).first;
    }
    RetencionRow& row = filas[it->second];
    row.base_total = round2(row.base_total + base);
    row.isr_retenido = round2(row.isr_retenido + isr);
    row.iva_retenido = round2(row.iva_retenido + iva);
    row.num_operaciones += 1;
  };

  for (const auto& d : docs) {
    if (d.tipo_comprobante != "I" || d.metodo_pago != "PUE" || !en(receptores, d.rfc_receptor)) continue;
    const Retenciones ret = retenciones_de(d, lector.leer(d));
    // PUE invoices without any withholding are skipped, so they add no operation. The PPD path has
    // no such check: any positive payment counts, even with zero withholdings.
    if (ret.isr != 0.0 || ret.iva != 0.0)
      agregar(d.rfc_emisor, d.nombre_emisor, numero(d.total, [&] { return que_total(d); }), ret.isr, ret.iva);
  }

  std::vector<const CfdiDocument*> pagos;
  for (const auto& d : docs)
    if (d.tipo_comprobante == "P" && en(receptores, d.rfc_receptor)) pagos.push_back(&d);
  const auto facturas = facturas_de(rel, pagos);
  // Example: an invoice totalling 11,600 with 1,000 ISR withheld and 5,800 paid gives proporcion
  // 0.5, base 5,800 and ISR 500.
  por_pago_aplicado(pagos, rel, facturas, [&](const CfdiDocument& factura, double pagado, double proporcion) {
    const Retenciones ret = retenciones_de(factura, lector.leer(factura));
    agregar(factura.rfc_emisor, factura.nombre_emisor, pagado, round2(proporcion * ret.isr),
            round2(proporcion * ret.iva));
  });

  // Rows are ordered by plain string comparison of the supplier RFC.
  std::stable_sort(filas.begin(), filas.end(),
                   [](const auto& a, const auto& b) { return a.rfc_proveedor < b.rfc_proveedor; });
  RetencionesResult out;
  double isr = 0.0, iva = 0.0;
  // The totals add the rows' already-rounded amounts and are rounded once more.
  for (const auto& f : filas) {
    isr += f.isr_retenido;
    iva += f.iva_retenido;
  }
  out.retenciones = std::move(filas);
  out.total_isr = round2(isr);
  out.total_iva = round2(iva);
  out.xml_no_leidos = lector.no_leidos();
  return out;
}

json::Json to_json(const RetencionesResult& r) {
  json::Json filas = json::Json::array();
  for (const auto& f : r.retenciones) {
    filas.push_back(json::Json{{"rfc_proveedor", f.rfc_proveedor},
                               {"nombre_proveedor", f.nombre_proveedor},
                               {"num_operaciones", f.num_operaciones},
                               {"base_total", f.base_total},
                               {"isr_retenido", f.isr_retenido},
                               {"iva_retenido", f.iva_retenido}});
  }
  json::Json j{{"retenciones", filas}, {"total_isr", r.total_isr}, {"total_iva", r.total_iva}};
  con_no_leidos(j, r.xml_no_leidos);
  return j;
}

}  // namespace orvanta::fiscal_service
