/*
 * Builds the monthly payroll report for the firm's issuing RFCs. Each payroll CFDI of the month
 * not marked rojo is read through one Lector and its amounts are taken by extract_nomina. When its
 * XML cannot be read, only its stored total is used, as perceptions. The amounts are added into
 * one row per employee RFC, kept in first-seen order through an index map. A later pass over two
 * whole years of payroll CFDIs sums exempt perceptions, reusing the same Lector so files already
 * parsed are not read again.
 */
#include <algorithm>
#include <unordered_map>

#include "app/core/cfdi/catalogos.h"
#include "app/core/reports/fiscal_service.h"
#include "app/core/reports/reports_internal.h"

namespace orvanta::fiscal_service {

using catalogos::round2;
using models::CfdiDocument;
using models::PagoRelacion;
using namespace extraccion;

// Payroll: each employee's perceptions and ISR withheld in the month, and the exempt perceptions of the
// year against the year before that the social welfare deduction is limited by.

NominaMontos extract_nomina(const XmlLeido& xml) {
  // Perceptions are the sum of the CFDI's concepts, not a complement total. Each amount carries a
  // text naming the CFDI's UUID for the message shown when it is not a number.
  NominaMontos m;
  double percepciones = 0.0;
  for (const auto& c : xml.full.conceptos)
    percepciones += numero(c.importe, "El importe de un concepto del CFDI " + xml.full.uuid);
  m.total_percepciones = round2(percepciones);
  const std::string que = "Un importe del complemento de nómina del CFDI " + xml.full.uuid;
  double exentas = 0.0, isr = 0.0;
  // Each complement is rounded before it is added. Its ISR comes from its ISR deduction entries
  // when there are any, otherwise from its total withheld taxes. For example, deductions 300 and
  // 200 in one complement and none with 120 withheld in another give isr 620.
  for (const auto& n : xml.nominas) {
    exentas += round2(numero(n.total_exento, que));
    if (!n.isr_deducciones.empty()) {
      double s = 0.0;
      for (const auto& i : n.isr_deducciones) s += numero(i, que);
      isr += round2(s);
    } else {
      isr += round2(numero(n.total_impuestos_retenidos, que));
    }
  }
  m.exentas = round2(exentas);
  m.isr = round2(isr);
  return m;
}

NominaResult generate_nomina_report(int mes, int anio, const std::optional<std::string>& rfc) {
  const Periodo p = periodo_mes(mes, anio);
  const auto emisores = get_rfcs("emisor", rfc);
  Lector lector;

  NominaResult out;
  std::unordered_map<std::string, std::size_t> por_rfc;
  for (const auto& d : documentos_del_periodo(p.desde, p.hasta, std::string("N"))) {
    if (d.semaforo == "rojo" || !en(emisores, d.rfc_emisor)) continue;
    NominaMontos m;
    // An unreadable file leaves exentas and isr as NominaMontos starts them and uses the
    // document's stored total.
    if (const XmlLeido* x = lector.leer(d))
      m = extract_nomina(*x);
    else
      m.total_percepciones = numero(d.total, [&] { return que_total(d); });
    // The first CFDI of an employee fixes the row's name and issue date; later ones only add
    // amounts. An index is stored instead of a reference because push_back can reallocate the
    // vector.
    auto it = por_rfc.find(d.rfc_receptor);
    if (it == por_rfc.end()) {
      NominaEmpleadoRow row;
      row.rfc_empleado = d.rfc_receptor;
      row.nombre_empleado = d.nombre_receptor.value_or("");
      row.fecha_emision = d.fecha_emision.value_or("");
      out.empleados.push_back(std::move(row));
      it = por_rfc.emplace(d.rfc_receptor, out.empleados.size() - 1).first;
    }
    NominaEmpleadoRow& row = out.empleados[it->second];
    // Every addition is rounded to cents.
    row.total_percepciones = round2(row.total_percepciones + m.total_percepciones);
    row.percepciones_exentas = round2(row.percepciones_exentas + m.exentas);
    row.isr_retenido = round2(row.isr_retenido + m.isr);
  }
  double isr = 0.0;
  // The total adds the already-rounded rows.
  for (const auto& e : out.empleados) isr += e.isr_retenido;
  out.total_isr_retenido = round2(isr);

  // Sums exempt perceptions of a whole calendar year, January's start to December's end. Years
  // below 1 give 0, and unreadable files add nothing because no stored fallback exists for
  // exemptions.
  auto exentas_del_anio = [&](int a) {
    double s = 0.0;
    if (a < 1) return 0.0;
    const Periodo anio_p{periodo_mes(1, a).desde, periodo_mes(12, a).hasta};
    for (const auto& d : documentos_del_periodo(anio_p.desde, anio_p.hasta, std::string("N"))) {
      if (!en(emisores, d.rfc_emisor)) continue;
      if (const XmlLeido* x = lector.leer(d)) s += extract_nomina(*x).exentas;
    }
    return round2(s);
  };
  PrevisionSocial& ps = out.prevision_social;
  ps.percepciones_exentas_actual = exentas_del_anio(anio);
  ps.percepciones_exentas_anterior = exentas_del_anio(anio - 1);
  // Set only when last year's exemptions are positive, otherwise left as it was and written
  // through json::or_null. For example, 47,000 this year over 50,000 last year gives 0.94.
  if (ps.percepciones_exentas_anterior > 0)
    ps.proporcion = round2(ps.percepciones_exentas_actual / ps.percepciones_exentas_anterior);
  ps.deducibilidad_maxima = round2(ps.percepciones_exentas_actual * 0.47);
  ps.deducibilidad_aplicable = std::min(ps.percepciones_exentas_actual, ps.deducibilidad_maxima);
  out.xml_no_leidos = lector.no_leidos();
  return out;
}

json::Json to_json(const NominaResult& r) {
  json::Json empleados = json::Json::array();
  for (const auto& e : r.empleados) {
    empleados.push_back(json::Json{{"rfc_empleado", e.rfc_empleado},
                                   {"nombre_empleado", e.nombre_empleado},
                                   {"total_percepciones", e.total_percepciones},
                                   {"percepciones_exentas", e.percepciones_exentas},
                                   {"isr_retenido", e.isr_retenido},
                                   {"fecha_emision", e.fecha_emision}});
  }
  const auto& ps = r.prevision_social;
  json::Json j{
      {"empleados", empleados},
      {"total_isr_retenido", r.total_isr_retenido},
      {"prevision_social", json::Json{{"percepciones_exentas_actual", ps.percepciones_exentas_actual},
                                      {"percepciones_exentas_anterior", ps.percepciones_exentas_anterior},
                                      {"proporcion", json::or_null(ps.proporcion)},
                                      {"deducibilidad_maxima", ps.deducibilidad_maxima},
                                      {"deducibilidad_aplicable", ps.deducibilidad_aplicable}}}};
  con_no_leidos(j, r.xml_no_leidos);
  return j;
}

}  // namespace orvanta::fiscal_service
