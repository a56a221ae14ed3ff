/*
 * Turns the results of the fiscal and DIOT services into rows of display texts and builds the
 * table models that show them. Each report has a filas_* function that produces its rows and a
 * tabla_* function that creates a model whose field list follows the same column order. llenar
 * converts a FilasTabla into QVariant rows and hands them to one of those models in a single call.
 * Every amount passes through texto_importe, which rounds with catalogos::round2 before grouping
 * thousands. The column helpers in the anonymous namespace set each column's width from a sample
 * text, or let it fill the remaining space.
 */
#include "app/ui/reports_view_tablas.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/core/base/numfmt.h"
#include "app/core/cfdi/catalogos.h"

namespace orvanta::reports_view {
namespace {

using table_model::Columna;

// An optional figure that could not be computed reads "N/D" instead of an amount.
std::string o_nd(const std::optional<double>& v) { return v ? texto_importe(*v) : "N/D"; }

// A column of amounts: as wide as the widest amount of a month of millions.
Columna importe(const char* titulo, const char* rol) {
  return {.titulo = titulo, .rol = rol, .muestra = "999,999,999.99"};
}
// A person's RFC has 13 characters; the widest letters set the width, so that none is cut.
Columna rfc(const char* rol) {
  return {.titulo = "RFC", .rol = rol, .muestra = "WWWW000000WWW", .resaltada = true};
}
// Text columns carry no sample: they take the width left by the others and may be elided.
Columna texto(const char* titulo, const char* rol) {
  return {.titulo = titulo, .rol = rol, .relleno = true, .recortable = true};
}

// The field list must match both the roles of the columns and the order of the texts in each row
// later passed to llenar.
table_model::TableModel* modelo(QStringList campos, std::vector<Columna> columnas, QObject* parent) {
  return new table_model::TableModel(std::move(campos), std::move(columnas), parent);
}

}  // namespace

std::string texto_importe(double v) {
  // Rounding comes first so that the digits printed are the same cents the reports computed.
  double r = catalogos::round2(v);
  // NaN or infinity has no digits to group, so numfmt formats the unrounded value instead.
  if (!std::isfinite(r)) return numfmt::format_float(v);
  if (r == 0.0) r = 0.0;  // no "-0.00"
  std::array<char, 64> b{};
  // Only the magnitude is printed, so commas fall among digits alone; the sign is put back at the
  // end.
  std::snprintf(b.data(), b.size(), "%.2f", std::fabs(r));
  const std::string digitos(b.data());
  const std::size_t punto = digitos.find('.');
  std::string entero = digitos.substr(0, punto);
  std::string out;
  for (std::size_t i = 0; i < entero.size(); ++i) {
    // A comma goes before each digit whose count of remaining digits is a multiple of three: for
    // "1234567" that is before index 1 and index 4, giving "1,234,567".
    if (i > 0 && (entero.size() - i) % 3 == 0) out += ',';
    out += entero[i];
  }
  // Example: -1234.5 prints as "1234.50", groups to "1,234", keeps ".50", and gains the sign:
  // "-1,234.50".
  return (r < 0 ? "-" : "") + out + digitos.substr(punto);
}

std::string texto_saldo_iva(const fiscal_service::IvaResult& iva) {
  // Only a positive saldo_favor counts as a credit; otherwise neto_pagar is shown as a charge,
  // even at 0.
  if (iva.saldo_favor > 0) return texto_importe(iva.saldo_favor) + " a favor";
  return texto_importe(iva.neto_pagar) + " a cargo";
}

FilasTabla filas_isr(const fiscal_service::IsrResult& isr) {
  const auto& r = isr.ingresos_resico;
  return {
      {"Ingresos nominales", texto_importe(isr.ingresos_nominales)},
      {"Coeficiente de utilidad",
       isr.coeficiente_utilidad ? numfmt::format_float(*isr.coeficiente_utilidad) : "N/D"},
      {"Utilidad fiscal estimada", o_nd(isr.utilidad_fiscal_estimada)},
      {"ISR a pagar (personas morales)", o_nd(isr.isr_pagar_pm)},
      {"Ingresos PUE (RESICO)", texto_importe(r.pue)},
      {"Cobros PPD (RESICO)", texto_importe(r.cobros_ppd)},
      {"Egresos (RESICO)", texto_importe(r.egresos)},
      {"Ingreso neto (RESICO)", texto_importe(r.ingreso_neto)},
      {"ISR RESICO", texto_importe(isr.isr_resico)},
      {"Total ISR", texto_importe(isr.total_isr)},
  };
}

FilasTabla filas_iva(const fiscal_service::IvaResult& iva) {
  // The rates of both sides, each once, in the breakdowns' fixed order.
  std::map<std::string, std::pair<double, double>> por_tasa;
  // tasas collects each rate once, trasladado's rates before acreditable's, so that orden_desglose
  // can order them; the amounts stay in por_tasa because only the rate matters for the ordering.
  fiscal_service::Desglose tasas;
  for (const auto* d : {&iva.trasladado.desglose, &iva.acreditable.desglose})
    for (const auto& e : *d)
      if (por_tasa.emplace(e.tasa, std::pair{0.0, 0.0}).second) tasas.push_back({e.tasa, 0.0, 0.0});
  // A rate found on only one side keeps 0.0 on the other, which shows as "0.00".
  for (const auto& e : iva.trasladado.desglose) por_tasa[e.tasa].first = e.importe;
  for (const auto& e : iva.acreditable.desglose) por_tasa[e.tasa].second = e.importe;
  const auto orden = extraccion::orden_desglose(tasas);

  FilasTabla out;
  for (const auto& e : orden)
    out.push_back(
        {"IVA " + e.tasa, texto_importe(por_tasa[e.tasa].first), texto_importe(por_tasa[e.tasa].second)});
  out.push_back({"Total PUE", texto_importe(iva.trasladado.pue), texto_importe(iva.acreditable.pue)});
  out.push_back({"Total PPD", texto_importe(iva.trasladado.ppd), texto_importe(iva.acreditable.ppd)});
  out.push_back({"Total", texto_importe(iva.trasladado.total), texto_importe(iva.acreditable.total)});
  // The IVA withheld the month before fills only the acreditable column; the trasladado cell is
  // left empty.
  out.push_back({"IVA retenido del mes anterior", "", texto_importe(iva.retenido_mes_anterior)});
  return out;
}

FilasTabla filas_retenciones(const fiscal_service::RetencionesResult& ret) {
  FilasTabla out;
  for (const auto& f : ret.retenciones)
    out.push_back({f.rfc_proveedor, f.nombre_proveedor, texto_importe(f.isr_retenido),
                   texto_importe(f.iva_retenido), std::to_string(f.num_operaciones)});
  // The totals row takes the result's own totals instead of summing the rows; the name and CFDI
  // cells stay empty.
  out.push_back({"Total", "", texto_importe(ret.total_isr), texto_importe(ret.total_iva), ""});
  return out;
}

FilasTabla filas_nomina(const fiscal_service::NominaResult& nom) {
  FilasTabla out;
  // The nómina result supplies only an ISR total, so the percepciones and exentas totals are
  // summed here from the unrounded values and can differ by a cent from the sum of the rows as
  // displayed.
  double percepciones = 0.0, exentas = 0.0;
  for (const auto& e : nom.empleados) {
    out.push_back({e.rfc_empleado, e.nombre_empleado, texto_importe(e.total_percepciones),
                   texto_importe(e.percepciones_exentas), texto_importe(e.isr_retenido)});
    percepciones += e.total_percepciones;
    exentas += e.percepciones_exentas;
  }
  out.push_back({"Total", "", texto_importe(percepciones), texto_importe(exentas),
                 texto_importe(nom.total_isr_retenido)});
  return out;
}

FilasTabla filas_prevision(const fiscal_service::PrevisionSocial& ps) {
  return {
      {"Percepciones exentas del ejercicio", texto_importe(ps.percepciones_exentas_actual)},
      {"Percepciones exentas del ejercicio anterior", texto_importe(ps.percepciones_exentas_anterior)},
      {"Proporción (actual/anterior)", ps.proporcion ? numfmt::format_float(*ps.proporcion) : "N/D"},
      {"Deducibilidad máxima (47%)", texto_importe(ps.deducibilidad_maxima)},
      {"Deducibilidad aplicable", texto_importe(ps.deducibilidad_aplicable)},
  };
}

// Unlike retenciones and nómina, this table has no totals row.
FilasTabla filas_diot(const diot_service::DiotReport& diot) {
  FilasTabla out;
  for (const auto& p : diot.proveedores)
    out.push_back({p.rfc_proveedor, p.nombre_proveedor, p.tipo_operacion, texto_importe(p.total),
                   texto_importe(p.base16), texto_importe(p.iva16), texto_importe(p.iva08),
                   texto_importe(p.iva_retenido), texto_importe(p.isr_retenido),
                   std::to_string(p.num_operaciones)});
  return out;
}

// The ISR and previsión models share the same two-column concepto/importe layout.
table_model::TableModel* tabla_isr(QObject* parent) {
  return modelo({"concepto", "importe"}, {texto("Concepto", "concepto"), importe("Importe", "importe")},
                parent);
}

table_model::TableModel* tabla_iva(QObject* parent) {
  return modelo({"concepto", "trasladado", "acreditable"},
                {texto("Concepto", "concepto"), importe("Trasladado", "trasladado"),
                 importe("Acreditable", "acreditable")},
                parent);
}

table_model::TableModel* tabla_retenciones(QObject* parent) {
  return modelo({"rfc", "nombre", "isr", "iva", "cfdi"},
                {rfc("rfc"),
                 texto("Proveedor", "nombre"),
                 importe("ISR retenido", "isr"),
                 importe("IVA retenido", "iva"),
                 {.titulo = "CFDI", .rol = "cfdi"}},
                parent);
}

table_model::TableModel* tabla_nomina(QObject* parent) {
  return modelo({"rfc", "nombre", "percepciones", "exentas", "isr"},
                {rfc("rfc"), texto("Empleado", "nombre"), importe("Percepciones", "percepciones"),
                 importe("Exentas", "exentas"), importe("ISR retenido", "isr")},
                parent);
}

table_model::TableModel* tabla_prevision(QObject* parent) {
  return modelo({"concepto", "importe"}, {texto("Concepto", "concepto"), importe("Importe", "importe")},
                parent);
}

table_model::TableModel* tabla_diot(QObject* parent) {
  return modelo({"rfc", "nombre", "tipo", "total", "base16", "iva16", "iva08", "ivaRetenido", "isrRetenido",
                 "operaciones"},
                {rfc("rfc"),
                 texto("Proveedor", "nombre"),
                 {.titulo = "Tipo op.", .rol = "tipo"},
                 importe("Total", "total"),
                 importe("Base 16%", "base16"),
                 importe("IVA 16%", "iva16"),
                 importe("IVA 8%", "iva08"),
                 importe("IVA retenido", "ivaRetenido"),
                 importe("ISR retenido", "isrRetenido"),
                 {.titulo = "Ops.", .rol = "operaciones"}},
                parent);
}

// The rows are built in full before set_filas is called once; each row should have as many texts
// as the model has fields.
void llenar(table_model::TableModel* tabla, const FilasTabla& filas) {
  std::vector<QVariantList> out;
  for (const auto& f : filas) {
    QVariantList fila;
    for (const auto& c : f) fila.push_back(QString::fromStdString(c));
    out.push_back(std::move(fila));
  }
  tabla->set_filas(std::move(out));
}

}  // namespace orvanta::reports_view
