/*
 * Turns CfdiFields into the text of a stamped CFDI by plain string concatenation, with no XML
 * library and no escaping. cfdi_xml writes the root with its namespaces and attributes, then
 * Emisor, Receptor, the concepts and the document's taxes, and finally a Complemento holding
 * payments, the payroll element from nomina12_xml and the stamp, in that order. The nomina12 and
 * pago factories fill CfdiFields for those document types. The payroll amounts come from the same
 * per-line sums that nomina12_xml and cfdi_xml use for their totals and Descuento, so all three
 * agree. Amounts given as strings go out verbatim; only derived sums pass through money.
 */
#include "tests/support/cfdi_builder.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace orvanta::test {
namespace {

// Returns the attribute with its leading space, so calls chain straight after an element name; the
// value is inserted verbatim.
std::string attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

// Writes a Traslados or Retenciones group, or nothing at all for an empty list, so callers can
// concatenate both groups unconditionally. with_factor false drops TipoFactor and TasaOCuota,
// which the document-level Retenciones need; Base is written whenever the tax has one, at either
// level.
std::string taxes(const std::vector<CfdiTax>& items, const char* group, const char* element,
                  bool with_factor) {
  if (items.empty()) return "";
  std::string out = std::string("<cfdi:") + group + ">";
  for (const auto& t : items) {
    out += std::string("<cfdi:") + element;
    if (t.base) out += attr("Base", *t.base);
    out += attr("Impuesto", t.impuesto);
    if (with_factor) out += attr("TipoFactor", t.tipo_factor) + attr("TasaOCuota", t.tasa);
    out += attr("Importe", t.importe) + "/>";
  }
  return out + "</cfdi:" + group + ">";
}

double sum(const std::vector<CfdiTax>& items) {
  double s = 0;
  for (const auto& t : items) s += std::strtod(t.importe.c_str(), nullptr);  // 0 for text that is no number
  return s;
}

// Two decimals, for example 7600 becomes "7600.00"; a negative value keeps its minus sign.
std::string money(double v) {
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%.2f", v);
  return buf.data();
}

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }  // 0 for no number

// Everything paid (gravado plus exento of each line) is the payroll CFDI's SubTotal; deducido adds
// every deduction regardless of its type.
double percibido(const CfdiNomina& n) {
  double s = 0;
  for (const auto& p : n.percepciones) s += number(p.gravado) + number(p.exento);
  return s;
}

double deducido(const CfdiNomina& n) {
  double s = 0;
  for (const auto& d : n.deducciones) s += number(d.importe);
  return s;
}

}  // namespace

std::string nomina12_xml(const CfdiNomina& n) {
  // These four sums drive every total below unless CfdiNomina supplies an override. Lines of
  // 7000/0 and 600/400 give gravado 7600 and exento 400; deductions of 850 typed "002" and 150
  // typed "001" give isr 850 and otras 150.
  double gravado = 0, exento = 0, isr = 0, otras = 0;
  for (const auto& p : n.percepciones) {
    gravado += number(p.gravado);
    exento += number(p.exento);
  }
  // The conditional picks the accumulator: only TipoDeduccion exactly "002" counts as ISR, and any
  // other code goes to otras.
  for (const auto& d : n.deducciones) (d.tipo == "002" ? isr : otras) += number(d.importe);

  std::string x = "<nomina12:Nomina" + attr("Version", "1.2") + attr("TipoNomina", n.tipo_nomina) +
                  attr("FechaPago", n.fecha_pago) + attr("FechaInicialPago", n.fecha_inicial_pago) +
                  attr("FechaFinalPago", n.fecha_final_pago) + attr("NumDiasPagados", n.num_dias_pagados);
  // TotalPercepciones and TotalDeducciones are always the line sums (8000.00 and 1000.00 in the
  // example), even when overrides change the group attributes, and they are left out when their
  // list is empty.
  if (!n.percepciones.empty()) x += attr("TotalPercepciones", money(gravado + exento));
  if (!n.deducciones.empty()) x += attr("TotalDeducciones", money(isr + otras));
  x += ">";
  x += "<nomina12:Emisor" + attr("RegistroPatronal", "Y5012345107") + "/>";
  x += "<nomina12:Receptor" + attr("Curp", n.curp) + attr("NumSeguridadSocial", "12345678901") +
       attr("FechaInicioRelLaboral", "2019-03-01") + attr("Antigüedad", "P262W") +
       attr("TipoContrato", "01") + attr("TipoJornada", "01") + attr("TipoRegimen", "02") +
       attr("NumEmpleado", n.num_empleado) + attr("RiesgoPuesto", "1") + attr("PeriodicidadPago", "04") +
       attr("ClaveEntFed", "CMX") + "/>";
  if (!n.percepciones.empty()) {
    // TotalSueldos is always the full line sum, while TotalGravado and TotalExento take the given
    // strings when present, so overrides can disagree with it.
    x += "<nomina12:Percepciones" + attr("TotalSueldos", money(gravado + exento)) +
         attr("TotalGravado", n.total_gravado.value_or(money(gravado))) +
         attr("TotalExento", n.total_exento.value_or(money(exento))) + ">";
    for (const auto& p : n.percepciones) {
      x += "<nomina12:Percepcion" + attr("TipoPercepcion", p.tipo) + attr("Clave", p.clave) +
           attr("Concepto", p.concepto) + attr("ImporteGravado", p.gravado) +
           attr("ImporteExento", p.exento) + "/>";
    }
    x += "</nomina12:Percepciones>";
  }
  if (!n.deducciones.empty()) {
    x += "<nomina12:Deducciones";
    // The summed double is compared with zero, so deductions that are all "002", or whose other
    // amounts add up to 0, omit TotalOtrasDeducciones.
    if (otras != 0) x += attr("TotalOtrasDeducciones", money(otras));
    // Written whenever Deducciones exists, as "0.00" when no line is "002" and nothing overrides
    // it.
    x += attr("TotalImpuestosRetenidos", n.total_impuestos_retenidos.value_or(money(isr))) + ">";
    for (const auto& d : n.deducciones) {
      x += "<nomina12:Deduccion" + attr("TipoDeduccion", d.tipo) + attr("Clave", d.clave) +
           attr("Concepto", d.concepto) + attr("Importe", d.importe) + "/>";
    }
    x += "</nomina12:Deducciones>";
  }
  return x + "</nomina12:Nomina>";
}

CfdiFields CfdiFields::nomina12(CfdiNomina nomina, std::string uuid) {
  CfdiFields s;
  s.uuid = std::move(uuid);
  s.tipo = "N";
  s.serie = "NOM";
  s.forma_pago = "99";
  s.metodo_pago = "PUE";
  // Lines paying 7000.00 and 600.00 + 400.00, with deductions of 850.00 and 150.00, give SubTotal
  // 8000.00 and Total 7000.00; cfdi_xml writes the same 1000.00 as Descuento.
  s.subtotal = money(percibido(nomina));
  s.total = money(percibido(nomina) - deducido(nomina));
  s.nombre_receptor = "MARÍA FERNANDA LÓPEZ GARCÍA";
  s.rfc_receptor = "LOGM800101AB1";
  // Clearing the default traslado keeps a payroll CFDI without Impuestos, both at document level
  // and on its synthesized concept.
  s.traslados.clear();
  s.nomina = std::move(nomina);
  return s;
}

CfdiFields CfdiFields::pago(std::vector<CfdiPago> pagos, std::string uuid) {
  CfdiFields s;
  s.uuid = std::move(uuid);
  s.tipo = "P";
  s.moneda = "XXX";
  // Empty strings make cfdi_xml omit FormaPago and MetodoPago, because it writes them only when
  // they are non-empty.
  s.forma_pago = "";
  s.metodo_pago = "";
  s.subtotal = "0";
  s.total = "0";
  s.traslados.clear();
  s.pagos = std::move(pagos);
  return s;
}

std::string cfdi_xml(const CfdiFields& s) {
  // Only the exact string "4.0" selects version 4; any other value gets the version 3 namespace
  // and no Exportacion, ObjetoImp, DomicilioFiscalReceptor or RegimenFiscalReceptor. Any
  // pagos_version other than "2.0" likewise falls back to pago10.
  const bool v4 = s.version == "4.0";
  const std::string cfdi_ns = v4 ? "http://www.sat.gob.mx/cfd/4" : "http://www.sat.gob.mx/cfd/3";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<cfdi:Comprobante xmlns:cfdi=\"" + cfdi_ns + "\"";
  x += " xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\"";
  x += " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  if (s.nomina) x += " xmlns:nomina12=\"http://www.sat.gob.mx/nomina12\"";
  if (!s.pagos.empty()) {
    x += s.pagos_version == "2.0" ? " xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\""
                                  : " xmlns:pago10=\"http://www.sat.gob.mx/Pagos\"";
  }
  x += " xsi:schemaLocation=\"" + cfdi_ns + " cfdv.xsd\"";
  x += attr("Version", s.version) + attr("Serie", s.serie) + attr("Folio", s.folio) + attr("Fecha", s.fecha);
  x += attr("Sello", s.sello);
  if (!s.forma_pago.empty()) x += attr("FormaPago", s.forma_pago);
  x += attr("NoCertificado", "30001000000500003416") + attr("Certificado", "MIIF");
  x += attr("SubTotal", s.subtotal);
  if (s.nomina) x += attr("Descuento", money(deducido(*s.nomina)));
  if (s.moneda) x += attr("Moneda", *s.moneda);
  if (s.tipo_cambio) x += attr("TipoCambio", *s.tipo_cambio);
  x += attr("Total", s.total);
  x += attr("TipoDeComprobante", s.tipo);
  if (v4) x += attr("Exportacion", "01");
  if (!s.metodo_pago.empty()) x += attr("MetodoPago", s.metodo_pago);
  x += attr("LugarExpedicion", "20000") + ">";

  x += "<cfdi:Emisor" + attr("Rfc", s.rfc_emisor) + attr("Nombre", s.nombre_emisor) +
       attr("RegimenFiscal", "601") + "/>";
  x += "<cfdi:Receptor" + attr("Rfc", s.rfc_receptor) + attr("Nombre", s.nombre_receptor);
  if (v4)
    x += attr("DomicilioFiscalReceptor", "65000") + attr("RegimenFiscalReceptor", s.nomina ? "605" : "601");
  // UsoCFDI by document kind: payroll first, with a code that depends on the version, then
  // documents without payments, then payment documents.
  x += attr("UsoCFDI", s.nomina ? (v4 ? "CN01" : "P01") : s.pagos.empty() ? "G03" : "CP01") + "/>";

  const bool servicio = s.pagos.empty() && !s.nomina;
  if (!s.conceptos.empty()) {
    x += "<cfdi:Conceptos>";
    for (const auto& c : s.conceptos) {
      const bool con_impuestos = !c.traslados.empty() || !c.retenciones.empty();
      x += "<cfdi:Concepto" + attr("ClaveProdServ", "80101500") + attr("Cantidad", "1") +
           attr("ClaveUnidad", "E48") + attr("Descripcion", c.descripcion) +
           attr("ValorUnitario", c.importe) + attr("Importe", c.importe) +
           (v4 ? attr("ObjetoImp", con_impuestos ? "02" : "01") : "") + ">";
      if (con_impuestos) {
        x += "<cfdi:Impuestos>" + taxes(c.traslados, "Traslados", "Traslado", true) +
             taxes(c.retenciones, "Retenciones", "Retencion", true) + "</cfdi:Impuestos>";
      }
      x += "</cfdi:Concepto>";
    }
    x += "</cfdi:Conceptos>";
  } else {
    // With no concepts given, one is synthesized whose ValorUnitario and Importe equal the
    // document SubTotal. It carries the document-level taxes with their Base, and for payroll it
    // repeats the Descuento.
    x += "<cfdi:Conceptos><cfdi:Concepto" +
         attr("ClaveProdServ", servicio   ? "01010101"
                               : s.nomina ? "84111505"
                                          : "84111506") +
         attr("Cantidad", "1") + attr("ClaveUnidad", servicio ? "H87" : "ACT") +
         attr("Descripcion", servicio   ? "Servicio"
                             : s.nomina ? "Pago de nómina"
                                        : "Pago") +
         attr("ValorUnitario", s.subtotal) + attr("Importe", s.subtotal) +
         (s.nomina ? attr("Descuento", money(deducido(*s.nomina))) : "") +
         (v4 ? attr("ObjetoImp", servicio ? "02" : "01") : "") + ">";
    if (!s.traslados.empty() || !s.retenciones.empty()) {
      x += "<cfdi:Impuestos>" + taxes(s.traslados, "Traslados", "Traslado", true) +
           taxes(s.retenciones, "Retenciones", "Retencion", true) + "</cfdi:Impuestos>";
    }
    x += "</cfdi:Concepto></cfdi:Conceptos>";
  }

  // Totals come from summing the Importe strings: the default single traslado of "160.00" gives
  // TotalImpuestosTrasladados "160.00". Retentions are written first and without TipoFactor or
  // TasaOCuota.
  if (!s.traslados.empty() || !s.retenciones.empty()) {
    x += "<cfdi:Impuestos";
    if (!s.retenciones.empty()) x += attr("TotalImpuestosRetenidos", money(sum(s.retenciones)));
    if (!s.traslados.empty()) x += attr("TotalImpuestosTrasladados", money(sum(s.traslados)));
    x += ">" + taxes(s.retenciones, "Retenciones", "Retencion", false) +
         taxes(s.traslados, "Traslados", "Traslado", true) + "</cfdi:Impuestos>";
  }

  // The wrapper appears when at least one of stamp, payments or payroll does; its children keep
  // the order payments, payroll, stamp.
  const bool any_complement = s.timbre || !s.pagos.empty() || s.nomina;
  if (any_complement) x += "<cfdi:Complemento>";
  if (!s.pagos.empty()) {
    const std::string p = s.pagos_version == "2.0" ? "pago20" : "pago10";
    x += "<" + p + ":Pagos" + attr("Version", s.pagos_version) + ">";
    if (s.pagos_version == "2.0")
      x += "<pago20:Totales" + attr("MontoTotalPagos", s.monto_total_pagos) + "/>";
    for (const auto& pago : s.pagos) {
      x += "<" + p + ":Pago" + attr("FechaPago", s.fecha) + attr("FormaDePagoP", "03") +
           attr("MonedaP", "MXN") + attr("Monto", pago.monto) + ">";
      for (const auto& d : pago.doctos) {
        x += "<" + p + ":DoctoRelacionado";
        if (d.id_documento) x += attr("IdDocumento", *d.id_documento);
        // ImpSaldoAnt and ImpSaldoInsoluto are fixed strings whatever ImpPagado is, and every
        // payment reuses the document's Fecha as FechaPago.
        x += attr("MonedaDR", d.moneda) + attr("NumParcialidad", d.num_parcialidad) +
             attr("ImpSaldoAnt", "1160.00") + attr("ImpPagado", d.imp_pagado) +
             attr("ImpSaldoInsoluto", "580.00") + "/>";
      }
      x += "</" + p + ":Pago>";
    }
    x += "</" + p + ":Pagos>";
  }
  if (s.nomina) x += nomina12_xml(*s.nomina);
  if (s.timbre) {
    x += "<tfd:TimbreFiscalDigital" + attr("Version", "1.1") + attr("UUID", s.uuid) +
         attr("FechaTimbrado", s.fecha) + attr("RfcProvCertif", "SAT970701NN3") + attr("SelloCFD", s.sello) +
         attr("NoCertificadoSAT", "30001000000500003456") + attr("SelloSAT", s.sello_sat) + "/>";
  }
  if (any_complement) x += "</cfdi:Complemento>";
  x += "</cfdi:Comprobante>\n";
  return x;
}

}  // namespace orvanta::test
