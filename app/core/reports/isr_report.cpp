/*
 * Builds the monthly ISR report and stores profit coefficients. generate_isr_report keeps the
 * period's documents from the selected issuers and sums the income subtotals. It applies a
 * coefficient, either passed in or stored, and then the legal-entity rate. It also computes RESICO
 * net income as PUE subtotals plus PPD collections minus credit notes, and runs that through the
 * tariff. guardar_coeficiente validates its input before any session opens. to_json fixes the
 * record's field names and order.
 */
#include <algorithm>
#include <unordered_set>

#include "app/core/base/errors.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/text.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/reports/fiscal_service.h"
#include "app/core/reports/reports_internal.h"

namespace orvanta::fiscal_service {

using catalogos::round2;
using models::CfdiDocument;
using models::PagoRelacion;
using namespace extraccion;

// ISR: nominal income with the profit coefficient (legal entities) and RESICO's tariff on the net
// income actually received (individuals), and the profit coefficients the first one reads.

namespace {

// The coefficient stored for the month of the first issuer of the income documents that has one.
std::optional<double> coeficiente_guardado(const std::vector<const CfdiDocument*>& ingresos, int mes,
                                           int anio) {
  // An RFC already looked up gives the same answer again.
  std::unordered_set<std::string> buscados;
  // Documents arrive in order of issue date, so the earliest income document whose issuer has a
  // stored coefficient decides. Issuers with no matching RFC row are skipped.
  for (const auto* d : ingresos) {
    if (!buscados.insert(d->rfc_emisor).second) continue;
    const auto rfc_id = rfc_id_por_texto(d->rfc_emisor);
    if (!rfc_id) continue;
    if (auto c = get_coeficiente(*rfc_id, anio, mes)) return c;
  }
  return std::nullopt;
}

}  // namespace

// Limits are inclusive and ascending, and the last row has no limit, so every amount matches some
// row.
const std::vector<TarifaResico> RESICO_TARIFF = {
    {25000.00, 0.01}, {50000.00, 0.011}, {83333.33, 0.015}, {208333.33, 0.02}, {std::nullopt, 0.025},
};

// Example: 30000 exceeds 25000 but not 50000, so the result is round2(30000 × 0.011) = 330.00. A
// net income of zero or below falls in the first row.
double calculate_resico_isr(double ingreso_neto) {
  for (const auto& fila : RESICO_TARIFF)
    if (!fila.limite || ingreso_neto <= *fila.limite) return round2(ingreso_neto * fila.tasa);
  return round2(ingreso_neto * RESICO_TARIFF.back().tasa);
}

IsrResult generate_isr_report(int mes, int anio, std::optional<double> coeficiente_utilidad,
                              const std::optional<std::string>& rfc) {
  const Periodo p = periodo_mes(mes, anio);
  const auto emisores = get_rfcs("emisor", rfc);
  const auto docs = documentos_del_periodo(p.desde, p.hasta);

  std::vector<const CfdiDocument*> ingresos, egresos;
  for (const auto& d : docs) {
    // Income documents marked "rojo" are left out, while credit notes ("E") count whatever their
    // semaforo.
    if (!en(emisores, d.rfc_emisor)) continue;
    if (d.tipo_comprobante == "I" && d.semaforo != "rojo")
      ingresos.push_back(&d);
    else if (d.tipo_comprobante == "E")
      egresos.push_back(&d);
  }

  IsrResult r;
  // Each income document's subtotal, read once for both sums.
  std::vector<double> subtotales;
  double suma = 0.0;
  for (const auto* d : ingresos) {
    subtotales.push_back(get_subtotal(*d));
    suma += subtotales.back();
  }
  r.ingresos_nominales = round2(suma);

  // A passed coefficient wins even when it is 0, because only an empty optional falls back to the
  // stored one.
  r.coeficiente_utilidad =
      coeficiente_utilidad ? coeficiente_utilidad : coeficiente_guardado(ingresos, mes, anio);
  // Example: 100000 × 0.2 = 20000 estimated profit, and 20000 × 0.30 = 6000. With no coefficient
  // both stay empty, and total_isr counts only the RESICO tax.
  if (r.coeficiente_utilidad) {
    r.utilidad_fiscal_estimada = round2(r.ingresos_nominales * *r.coeficiente_utilidad);
    r.isr_pagar_pm = round2(*r.utilidad_fiscal_estimada * TASA_PERSONA_MORAL);
  }

  double pue = 0.0;
  for (std::size_t i = 0; i < ingresos.size(); ++i)
    if (ingresos[i]->metodo_pago == "PUE") pue += subtotales[i];
  r.ingresos_resico.pue = round2(pue);

  bool hay_ppd =
      std::any_of(ingresos.begin(), ingresos.end(), [](auto* d) { return d->metodo_pago == "PPD"; });
  double cobros = 0.0;
  // Payment relations are loaded only when some income invoice is PPD.
  if (hay_ppd) {
    const Relaciones rel(pagos_relaciones());
    for (const auto* d : ingresos) {
      if (d->metodo_pago != "PPD") continue;
      // Every stored relation naming this invoice adds its amount paid. A monto_pagado that is not
      // a number throws ValueError.
      for (std::size_t i : rel.de_factura(d->uuid_cfdi))
        cobros += numero(rel.lista[i].monto_pagado, [&] { return que_monto(rel.lista[i]); });
    }
  }
  r.ingresos_resico.cobros_ppd = round2(cobros);

  double eg = 0.0;
  for (const auto* d : egresos) eg += get_subtotal(*d);
  r.ingresos_resico.egresos = round2(eg);
  // The already-rounded parts are combined and rounded again. Example: 1000.00 + 500.00 − 200.00 =
  // 1300.00.
  r.ingresos_resico.ingreso_neto =
      round2(r.ingresos_resico.pue + r.ingresos_resico.cobros_ppd - r.ingresos_resico.egresos);
  r.isr_resico = calculate_resico_isr(r.ingresos_resico.ingreso_neto);
  r.total_isr = round2(r.isr_pagar_pm.value_or(0.0) + r.isr_resico);
  return r;
}

// ---- profit coefficients ------------------------------------------------------------------------

models::RfcCoeficiente guardar_coeficiente(const std::string& rfc_id, int anio, int mes,
                                           const std::string& valor) {
  // Called only for its checks, so an invalid month or year throws before anything is read or
  // written.
  periodo_mes(mes, anio);  // the same checks as a report of that month
  const std::string texto = text::trim(valor);
  const auto v = numfmt::parse_decimal(texto);
  // Both 0 and 1 are accepted. The message quotes the value as given, untrimmed.
  if (!v || *v < 0 || *v > 1)
    throw ValueError("El coeficiente de utilidad debe ser un número entre 0 y 1, no \"" + valor + "\".");
  return db::with_write_retry([&](db::Session& s) {
    // The RFC check and the find-then-update-or-insert run in the same write session.
    if (!store::exists<models::Rfc>(s.db(), "WHERE id = ?", rfc_id)) throw ValueError("RFC no encontrado.");
    auto row = store::find_one<models::RfcCoeficiente>(s.db(), "WHERE rfc_id = ? AND anio = ? AND mes = ?",
                                                       rfc_id, anio, mes);
    if (row) {
      // Stored as the trimmed text rather than the parsed number, so "0.250" stays "0.250".
      row->coeficiente = texto;
      store::update(s.db(), *row);
      return *row;
    }
    models::RfcCoeficiente nuevo;
    nuevo.rfc_id = rfc_id;
    nuevo.anio = anio;
    nuevo.mes = mes;
    nuevo.coeficiente = texto;
    store::insert(s.db(), nuevo);
    return nuevo;
  });
}

json::Json to_json(const IsrResult& r) {
  const auto& i = r.ingresos_resico;
  // or_null writes an empty coefficient, estimated profit or legal-entity ISR as JSON null.
  return json::Json{{"ingresos_nominales", r.ingresos_nominales},
                    {"coeficiente_utilidad", json::or_null(r.coeficiente_utilidad)},
                    {"utilidad_fiscal_estimada", json::or_null(r.utilidad_fiscal_estimada)},
                    {"isr_pagar_pm", json::or_null(r.isr_pagar_pm)},
                    {"ingresos_resico", json::Json{{"pue", i.pue},
                                                   {"cobros_ppd", i.cobros_ppd},
                                                   {"egresos", i.egresos},
                                                   {"ingreso_neto", i.ingreso_neto}}},
                    {"isr_resico", r.isr_resico},
                    {"total_isr", r.total_isr}};
}

}  // namespace orvanta::fiscal_service
