#include "tests/support/cfdi_builder.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace orvanta::test {
namespace {

std::string attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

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

std::string money(double v) {
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%.2f", v);
  return buf.data();
}

}  // namespace

CfdiFields CfdiFields::pago(std::vector<CfdiPago> pagos, std::string uuid) {
  CfdiFields s;
  s.uuid = std::move(uuid);
  s.tipo = "P";
  s.moneda = "XXX";
  s.forma_pago = "";
  s.metodo_pago = "";
  s.subtotal = "0";
  s.total = "0";
  s.traslados.clear();
  s.pagos = std::move(pagos);
  return s;
}

std::string cfdi_xml(const CfdiFields& s) {
  const bool v4 = s.version == "4.0";
  const std::string cfdi_ns = v4 ? "http://www.sat.gob.mx/cfd/4" : "http://www.sat.gob.mx/cfd/3";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<cfdi:Comprobante xmlns:cfdi=\"" + cfdi_ns + "\"";
  x += " xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\"";
  x += " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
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
  if (v4) x += attr("DomicilioFiscalReceptor", "65000") + attr("RegimenFiscalReceptor", "601");
  x += attr("UsoCFDI", s.pagos.empty() ? "G03" : "CP01") + "/>";

  x += "<cfdi:Conceptos><cfdi:Concepto" + attr("ClaveProdServ", s.pagos.empty() ? "01010101" : "84111506") +
       attr("Cantidad", "1") + attr("ClaveUnidad", s.pagos.empty() ? "H87" : "ACT") +
       attr("Descripcion", s.pagos.empty() ? "Servicio" : "Pago") + attr("ValorUnitario", s.subtotal) +
       attr("Importe", s.subtotal) + (v4 ? attr("ObjetoImp", s.pagos.empty() ? "02" : "01") : "") + ">";
  if (!s.traslados.empty() || !s.retenciones.empty()) {
    x += "<cfdi:Impuestos>" + taxes(s.traslados, "Traslados", "Traslado", true) +
         taxes(s.retenciones, "Retenciones", "Retencion", true) + "</cfdi:Impuestos>";
  }
  x += "</cfdi:Concepto></cfdi:Conceptos>";

  if (!s.traslados.empty() || !s.retenciones.empty()) {
    x += "<cfdi:Impuestos";
    if (!s.retenciones.empty()) x += attr("TotalImpuestosRetenidos", money(sum(s.retenciones)));
    if (!s.traslados.empty()) x += attr("TotalImpuestosTrasladados", money(sum(s.traslados)));
    x += ">" + taxes(s.retenciones, "Retenciones", "Retencion", false) +
         taxes(s.traslados, "Traslados", "Traslado", true) + "</cfdi:Impuestos>";
  }

  const bool any_complement = s.timbre || !s.pagos.empty();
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
        x += attr("MonedaDR", d.moneda) + attr("NumParcialidad", d.num_parcialidad) +
             attr("ImpSaldoAnt", "1160.00") + attr("ImpPagado", d.imp_pagado) +
             attr("ImpSaldoInsoluto", "580.00") + "/>";
      }
      x += "</" + p + ":Pago>";
    }
    x += "</" + p + ":Pagos>";
  }
  if (s.timbre) {
    x += "<tfd:TimbreFiscalDigital" + attr("Version", "1.1") + attr("UUID", s.uuid) +
         attr("FechaTimbrado", s.fecha) + attr("RfcProvCertif", "SAT970701NN3") + attr("SelloCFD", s.sello) +
         attr("NoCertificadoSAT", "30001000000500003456") + attr("SelloSAT", s.sello_sat) + "/>";
  }
  if (any_complement) x += "</cfdi:Complemento>";
  x += "</cfdi:Comprobante>\n";
  return x;
}

std::string numbered_uuid(int n) {
  std::array<char, 40> buf{};
  std::snprintf(buf.data(), buf.size(), "%08X-0000-4000-8000-%012X", n, n);
  return buf.data();
}

}  // namespace orvanta::test
