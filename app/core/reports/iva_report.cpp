/*
 * Builds the monthly IVA report from the month's CFDIs, seen from the firm's issuing RFCs
 * (trasladado) and receiving RFCs (acreditable). PUE income invoices count in full. PPD invoices
 * count through the payment documents of the month: Relaciones maps each payment to its invoices,
 * facturas_de loads those invoices once for both sides, and por_pago_aplicado supplies the settled
 * share. A single Lector serves every pass, so each XML is parsed once and the unread files of all
 * passes are reported together. The previous month's IVA withheld is subtracted to give the amount
 * to pay or the balance in favour.
 */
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

// IVA: transferred against creditable, each from the month's PUE invoices and the share of PPD invoices
// their payments settled, less the IVA withheld the month before.

namespace {

// Scales each IVA transfer of a settled invoice by the paid share and rounds it to cents before
// adding. For example, a 10,000 invoice with 1,600 IVA of which 5,000 is paid adds proporcion 0.5,
// IVA 800 and base 5,000 under its rate's label.
IvaPpd iva_ppd_de(const std::vector<const CfdiDocument*>& docs_pago, const Relaciones& rel,
                  const std::unordered_map<std::string, CfdiDocument>& facturas, Lector& lector) {
  double total = 0.0;
  Desglose desglose;
  por_pago_aplicado(docs_pago, rel, facturas, [&](const CfdiDocument& factura, double, double proporcion) {
    for (const auto& t : traslados_iva_de(factura, lector.leer(factura))) {
      const double iva = round2(proporcion * numero(t.importe, [&] { return que_impuesto(factura); }));
      const double base = round2(proporcion * numero(t.base, [&] { return que_impuesto(factura); }));
      total += iva;
      merge_desglose(desglose, tasa_label(t.tasaOCuota), base, iva);
    }
  });
  // The sum of cent-rounded doubles is rounded again so no binary tail reaches the result.
  return {round2(total), orden_desglose(desglose)};
}

json::Json lado_json(const IvaLado& l) {
  return json::Json{
      {"pue", l.pue}, {"ppd", l.ppd}, {"total", l.total}, {"desglose", desglose_json(l.desglose)}};
}

}  // namespace

// Entry point for plain vectors: pointers into docs_pago live only for this call, and the fresh
// Lector's unread files are not returned.
IvaPpd iva_ppd(const std::vector<CfdiDocument>& docs_pago, const std::vector<PagoRelacion>& pagos) {
  const Relaciones rel(pagos);
  std::vector<const CfdiDocument*> lista;
  for (const auto& d : docs_pago) lista.push_back(&d);
  Lector lector;
  return iva_ppd_de(lista, rel, facturas_de(rel, lista), lector);
}

IvaResult generate_iva_report(int mes, int anio, const std::optional<std::string>& rfc) {
  const Periodo p = periodo_mes(mes, anio);
  const auto emisores = get_rfcs("emisor", rfc);
  const auto receptores = get_rfcs("receptor", rfc);
  // Loaded once and shared by both sides and every payment walk.
  const Relaciones rel(pagos_relaciones());
  const auto docs = documentos_del_periodo(p.desde, p.hasta);
  // January steps back to December of the previous year, so month 1 of year Y gives month 12 of
  // Y-1.
  const int mes_ant = mes == 1 ? 12 : mes - 1;
  const int anio_ant = mes == 1 ? anio - 1 : anio;
  const Periodo pa = periodo_mes(mes_ant, anio_ant);

  Lector lector;
  std::vector<const CfdiDocument*> pagos_emitidos, pagos_recibidos;
  for (const auto& d : docs) {
    if (d.tipo_comprobante != "P") continue;
    if (en(emisores, d.rfc_emisor)) pagos_emitidos.push_back(&d);
  }
  for (const auto& d : docs) {
    if (d.tipo_comprobante != "P") continue;
    if (en(receptores, d.rfc_receptor)) pagos_recibidos.push_back(&d);
  }
  // A payment whose issuer and receiver both match appears in both lists. Combining them lets
  // facturas_de fetch every referenced invoice in one lookup.
  std::vector<const CfdiDocument*> todos_los_pagos = pagos_emitidos;
  todos_los_pagos.insert(todos_los_pagos.end(), pagos_recibidos.begin(), pagos_recibidos.end());
  const auto facturas = facturas_de(rel, todos_los_pagos);

  // emitido chooses both the RFC list and which party of each document must be in it.
  auto lado = [&](bool emitido) {
    const auto& rfcs = emitido ? emisores : receptores;
    Desglose desglose;
    double pue = 0.0;
    for (const auto& d : docs) {
      // Only income CFDIs not marked rojo and paid PUE count here; PPD invoices enter only through
      // their payments.
      if (d.tipo_comprobante != "I" || d.semaforo == "rojo" || d.metodo_pago != "PUE") continue;
      if (!en(rfcs, emitido ? d.rfc_emisor : d.rfc_receptor)) continue;
      for (const auto& t : traslados_iva_de(d, lector.leer(d))) {
        const double importe = numero(t.importe, [&] { return que_impuesto(d); });
        // PUE amounts are added unrounded and rounded once at the end, unlike the PPD shares.
        pue += importe;
        merge_desglose(desglose, tasa_label(t.tasaOCuota), numero(t.base, [&] { return que_impuesto(d); }),
                       importe);
      }
    }
    const IvaPpd ppd = iva_ppd_de(emitido ? pagos_emitidos : pagos_recibidos, rel, facturas, lector);
    // Merging the PPD breakdown into the PUE one combines both under the same rate labels.
    for (const auto& e : ppd.desglose) merge_desglose(desglose, e.tasa, e.base, e.importe);
    IvaLado l;
    l.pue = round2(pue);
    l.ppd = round2(ppd.iva);
    l.total = round2(pue + ppd.iva);
    l.desglose = orden_desglose(desglose);
    return l;
  };

  IvaResult r;
  r.trasladado = lado(true);
  r.acreditable = lado(false);

  double retenido = 0.0;
  // Only PUE income invoices received in the previous month contribute withheld IVA.
  for (const auto& d : documentos_del_periodo(pa.desde, pa.hasta, std::string("I"))) {
    if (d.metodo_pago != "PUE" || !en(receptores, d.rfc_receptor)) continue;
    retenido += retenciones_de(d, lector.leer(d)).iva;
  }
  r.retenido_mes_anterior = round2(retenido);

  // Example: trasladado 1,600, acreditable 1,000 and retenido 200 give 400 to pay. With
  // acreditable 2,000 the result is -600, so neto_pagar is 0 and saldo_favor is 600.
  const double neto = round2(r.trasladado.total - r.acreditable.total - r.retenido_mes_anterior);
  if (neto >= 0) {
    r.neto_pagar = neto;
    r.saldo_favor = 0.0;
  } else {
    r.neto_pagar = 0.0;
    r.saldo_favor = -neto;
  }
  r.xml_no_leidos = lector.no_leidos();
  return r;
}

json::Json to_json(const IvaResult& r) {
  json::Json j{{"trasladado", lado_json(r.trasladado)},
               {"acreditable", lado_json(r.acreditable)},
               {"retenido_mes_anterior", r.retenido_mes_anterior},
               {"neto_pagar", r.neto_pagar},
               {"saldo_favor", r.saldo_favor}};
  con_no_leidos(j, r.xml_no_leidos);
  return j;
}

}  // namespace orvanta::fiscal_service
