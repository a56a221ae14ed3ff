/*
 * Turns CFDI XML bytes into one libxml2 tree held by CfdiXml and reads each view (minimal record,
 * full map, tax summary, payment documents, currency fields) from that tree through helpers in an
 * anonymous namespace. Every view opens an xml::ExpansionScope before reading, so the
 * entity-expansion budget applies to each view separately. The free functions build a temporary
 * CfdiXml and read one view from it. check_importable walks the whole tree to refuse amounts that
 * are not plain decimal numbers and a Fecha that is not a real date and time.
 */
#include "app/core/cfdi/xml_parser.h"

#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <optional>

#include "app/core/base/errors.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/timeutil.h"
#include "app/core/base/utf8.h"

namespace orvanta::xml_parser {
namespace {

using Node = xml::Node;

// Only elements and their attributes are ever read, so white space between elements is dropped: a
// lighter tree, built faster, read the same. A DOCTYPE is kept but never expanded by the parser.
xml::Document parse(std::string_view bytes) {
  // Checked before parsing, so an oversized text never reaches libxml2; MAX_XML_BYTES >> 20 gives
  // the cap in MB for the message, 64 with the current value.
  if (bytes.size() > MAX_XML_BYTES) {
    throw ValueError("El XML excede el tamaño máximo de " + std::to_string(MAX_XML_BYTES >> 20) + " MB");
  }
  xml::ParseOptions options;
  // A document that carries a DOCTYPE is parsed rather than refused; its internal entities are
  // only expanded by attribute reads inside an ExpansionScope.
  options.doctype = xml::Doctype::accept;
  options.drop_blanks = true;
  return xml::parse(bytes, options);
}

// The lookups under the names this reader has always used.
Node _local(Node n, const char* local) { return xml::local(n, local); }
std::vector<Node> _local_all(Node n, const char* local) { return xml::local_all(n, local); }
Node _local_child(Node n, const char* local) { return xml::local_child(n, local); }
std::optional<std::string> find_attr(Node e, const char* name) { return xml::find_attr(e, name); }
std::string _attr(Node e, const char* name, const char* def = "") { return xml::attr(e, name, def); }

// The Comprobante wherever the document puts it (normally the root).
Node comprobante_of(const xml::Document& doc) { return _local(doc.root(), "Comprobante"); }

// Views that cannot work without a Comprobante throw here; read_summary and comprobante_attr use
// comprobante_of instead and treat a missing one as empty.
Node require_comprobante(const xml::Document& doc) {
  Node c = comprobante_of(doc);
  if (!c) throw ValueError("No se encontró el nodo Comprobante en el XML");
  return c;
}

// Searched from the root like the Comprobante, so a stamp anywhere in the document is found, not
// only one under Complemento.
Node timbre_of(const xml::Document& doc) { return _local(doc.root(), "TimbreFiscalDigital"); }

// Base and Importe fall back to "0" when absent and the other fields to empty, the same defaults
// TaxEntry declares.
TaxEntry tax_entry(Node e) {
  return TaxEntry{_attr(e, "Base", "0"), _attr(e, "Impuesto"), _attr(e, "TipoFactor"), _attr(e, "TasaOCuota"),
                  _attr(e, "Importe", "0")};
}

std::vector<TaxEntry> tax_entries(const std::vector<Node>& nodes) {
  std::vector<TaxEntry> out;
  out.reserve(nodes.size());
  for (Node n : nodes) out.push_back(tax_entry(n));
  return out;
}

// A concept's transfers when it has any, otherwise its withholdings; looked for first under its
// Traslados, then under its Retenciones.
std::vector<Node> concept_taxes(Node concepto) {
  Node impuestos = _local(concepto, "Impuestos");
  // Within each group Traslado is tried before Retencion. A concept with only Retenciones finds
  // nothing under Traslados and moves on to the second group; one with both groups gets only its
  // transfers.
  for (const char* group : {"Traslados", "Retenciones"}) {
    Node g = _local(impuestos, group);
    auto nodes = _local_all(g, "Traslado");
    if (nodes.empty()) nodes = _local_all(g, "Retencion");
    if (!nodes.empty()) return nodes;
  }
  return {};
}

ConceptoEntry concepto_entry(Node c) {
  return ConceptoEntry{_attr(c, "ClaveProdServ"), _attr(c, "Cantidad"),         _attr(c, "ClaveUnidad"),
                       _attr(c, "Descripcion"),   _attr(c, "ValorUnitario"),    _attr(c, "Importe"),
                       _attr(c, "Descuento"),     tax_entries(concept_taxes(c))};
}

DoctoRelacionado docto_entry(Node r) {
  return DoctoRelacionado{_attr(r, "IdDocumento"),
                          _attr(r, "Serie"),
                          _attr(r, "Folio"),
                          _attr(r, "MonedaDR"),
                          _attr(r, "ImpPagado", "0"),
                          _attr(r, "ImpSaldoAnt", "0"),
                          _attr(r, "ImpSaldoInsoluto", "0"),
                          _attr(r, "NumParcialidad", "1")};
}

// The Comprobante's own Pagos complement, or nothing.
Node pagos_of(Node comprobante) { return _local(_local_child(comprobante, "Complemento"), "Pagos"); }

// Flattens every DoctoRelacionado of every Pago in document order; a document without the
// complement gives an empty list.
std::vector<DoctoRelacionado> doctos_of(Node pagos) {
  std::vector<DoctoRelacionado> out;
  for (Node pago : _local_all(pagos, "Pago"))
    for (Node r : _local_all(pago, "DoctoRelacionado")) out.push_back(docto_entry(r));
  return out;
}

// An amount of the tax summary: empty counts as 0; anything else must be a decimal number.
double amount(Node e, const char* name) {
  // The "0" default covers an absent attribute and the empty check covers one written as empty;
  // Importe="16.00" gives 16.0, while Importe="abc" throws naming the attribute and its text.
  std::string text = _attr(e, name, "0");
  if (text.empty()) return 0.0;
  auto v = numfmt::parse_decimal(text);
  if (!v) throw ValueError("Importe no numérico en el XML: " + std::string(name) + "=\"" + text + "\"");
  return *v;
}

ParsedCfdi read_parsed(const xml::Document& doc) {
  Node comprobante = require_comprobante(doc);
  Node timbre = timbre_of(doc);
  if (!timbre) throw ValueError("No se encontró el TimbreFiscalDigital en el XML");
  ParsedCfdi p;
  p.uuid = _attr(timbre, "UUID");
  // utf8::length counts characters, not bytes, so the 36 is a character count.
  if (p.uuid.empty() || utf8::length(p.uuid) != 36) throw ValueError("UUID inválido: " + p.uuid);

  Node emisor = _local_child(comprobante, "Emisor");
  Node receptor = _local_child(comprobante, "Receptor");
  p.serie = _attr(comprobante, "Serie");
  p.folio = _attr(comprobante, "Folio");
  p.rfc_emisor = _attr(emisor, "Rfc");
  p.rfc_receptor = _attr(receptor, "Rfc");
  p.nombre_emisor = _attr(emisor, "Nombre");
  p.nombre_receptor = _attr(receptor, "Nombre");
  p.total = _attr(comprobante, "Total", "0");
  // The seal comes from the stamp's SelloCFD, then its SelloCFDI, then the Comprobante's own
  // Sello; the first non-empty one feeds the fe part of the expression.
  p.sello = _attr(timbre, "SelloCFD");
  if (p.sello.empty()) p.sello = _attr(timbre, "SelloCFDI");
  if (p.sello.empty()) p.sello = _attr(comprobante, "Sello");
  p.fecha = _attr(comprobante, "Fecha");
  p.tipo_comprobante = _attr(comprobante, "TipoDeComprobante");
  // Built from the values exactly as written, so total appears with the same digits as the Total
  // attribute.
  p.expresion_impresa = build_expresion_impresa(p.uuid, p.rfc_emisor, p.rfc_receptor, p.total, p.sello);
  p.version = _attr(comprobante, "Version", "3.3");
  p.forma_pago = _attr(comprobante, "FormaPago");
  p.metodo_pago = _attr(comprobante, "MetodoPago");
  return p;
}

// A missing stamp does not throw here: reads on the absent node return their defaults, leaving
// uuid, selloSat and the id part of the expression empty.
CfdiFull read_full(const xml::Document& doc) {
  Node c = require_comprobante(doc);
  Node timbre = timbre_of(doc);
  Node emisor = _local_child(c, "Emisor");
  Node receptor = _local_child(c, "Receptor");
  Node conceptos = _local_child(c, "Conceptos");
  Node impuestos = _local_child(c, "Impuestos");

  CfdiFull f;
  f.version = _attr(c, "Version", "3.3");
  f.serie = _attr(c, "Serie");
  f.folio = _attr(c, "Folio");
  f.uuid = _attr(timbre, "UUID");
  f.fecha = _attr(c, "Fecha");
  f.tipoComprobante = _attr(c, "TipoDeComprobante");
  f.moneda = _attr(c, "Moneda", "MXN");
  f.tipoCambio = _attr(c, "TipoCambio", "1");
  f.formaPago = _attr(c, "FormaPago");
  f.metodoPago = _attr(c, "MetodoPago");
  f.rfcEmisor = _attr(emisor, "Rfc");
  f.nombreEmisor = _attr(emisor, "Nombre");
  f.regimenFiscalEmisor = _attr(emisor, "RegimenFiscal");
  f.rfcReceptor = _attr(receptor, "Rfc");
  f.nombreReceptor = _attr(receptor, "Nombre");
  f.regimenFiscalReceptor = _attr(receptor, "RegimenFiscalReceptor");
  f.usoCfdi = _attr(receptor, "UsoCFDI");
  f.total = _attr(c, "Total", "0");
  f.subtotal = _attr(c, "SubTotal", "0");
  f.descuento = _attr(c, "Descuento", "0");
  f.impuestosTrasladados = _attr(impuestos, "TotalImpuestosTrasladados", "0");
  f.impuestosRetenidos = _attr(impuestos, "TotalImpuestosRetenidos", "0");
  for (Node concepto : _local_all(conceptos, "Concepto")) f.conceptos.push_back(concepto_entry(concepto));
  f.traslados = tax_entries(_local_all(_local(impuestos, "Traslados"), "Traslado"));
  f.retenciones = tax_entries(_local_all(_local(impuestos, "Retenciones"), "Retencion"));
  f.selloCfd = _attr(c, "Sello");
  f.selloSat = _attr(timbre, "SelloSAT");
  // The expression's seal prefers the stamp's SelloCFD and falls back to the Comprobante's Sello
  // read just above.
  std::string sello = _attr(timbre, "SelloCFD");
  if (sello.empty()) sello = f.selloCfd;
  f.expresionImpresa = build_expresion_impresa(f.uuid, f.rfcEmisor, f.rfcReceptor, f.total, sello);
  Node pagos = pagos_of(c);
  f.doctosRelacionados = doctos_of(pagos);
  // With no Pagos complement the lookup finds nothing and the default "0" is kept.
  f.montoTotalPagos = _attr(_local(pagos, "Totales"), "MontoTotalPagos", "0");
  return f;
}

ImpuestosSummary read_summary(const xml::Document& doc) {
  ImpuestosSummary s;
  Node c = comprobante_of(doc);
  if (!c) return s;

  // Only the Comprobante's direct Impuestos child is summed, so a Concepto's own Impuestos, deeper
  // in the tree, add nothing.
  if (Node impuestos = _local_child(c, "Impuestos")) {
    for (Node t : _local_all(_local(impuestos, "Traslados"), "Traslado")) {
      s.base_gravable += amount(t, "Base");
      double importe = amount(t, "Importe");
      s.impuesto_trasladado += importe;
      // Every transfer adds to impuesto_trasladado and only Impuesto "002" also to iva_trasladado:
      // transfers of 16 with "002" and 3 with another code give 19 and 16.
      if (_attr(t, "Impuesto") == "002") s.iva_trasladado += importe;
    }
    for (Node r : _local_all(_local(impuestos, "Retenciones"), "Retencion")) {
      double importe = amount(r, "Importe");
      s.impuesto_retenido += importe;
      if (_attr(r, "Impuesto") == "001") s.isr_retenido += importe;
    }
  }
  // Withholdings are added, not subtracted: 19 transferred and 4 withheld give total_impuestos 23.
  s.total_impuestos = s.impuesto_trasladado + s.impuesto_retenido;
  // Any Complemento of the Comprobante counts here, not only a direct child.
  Node totales = _local(_local(_local(c, "Complemento"), "Pagos"), "Totales");
  if (totales) s.monto_total_pagos = amount(totales, "MontoTotalPagos");
  return s;
}

// find_attr keeps an absent attribute (nullopt) apart from one written as empty ("").
std::optional<std::string> comprobante_attr(const xml::Document& doc, const char* name) {
  return find_attr(comprobante_of(doc), name);
}

}  // namespace

// Parsing runs in the member initializer, so a failed parse throws before any CfdiXml exists.
CfdiXml::CfdiXml(std::string_view xml) : doc_(parse(xml)) {}
CfdiXml::~CfdiXml() = default;
CfdiXml::CfdiXml(CfdiXml&&) noexcept = default;
CfdiXml& CfdiXml::operator=(CfdiXml&&) noexcept = default;

ParsedCfdi CfdiXml::parsed() const {
  // A fresh budget per call: reading parsed() and then full() on one object gives each view the
  // whole MAX_ENTITY_EXPANSION allowance.
  xml::ExpansionScope budget(doc_);
  return read_parsed(doc_);
}

CfdiFull CfdiXml::full() const {
  xml::ExpansionScope budget(doc_);
  return read_full(doc_);
}

ImpuestosSummary CfdiXml::summary() const {
  xml::ExpansionScope budget(doc_);
  return read_summary(doc_);
}

std::vector<DoctoRelacionado> CfdiXml::doctos_relacionados() const {
  xml::ExpansionScope budget(doc_);
  // Throws like full() when there is no Comprobante, but skips building the rest of the map.
  return doctos_of(pagos_of(require_comprobante(doc_)));
}

std::optional<std::string> CfdiXml::moneda() const {
  xml::ExpansionScope budget(doc_);
  return comprobante_attr(doc_, "Moneda");
}

std::optional<std::string> CfdiXml::tipo_cambio() const {
  xml::ExpansionScope budget(doc_);
  return comprobante_attr(doc_, "TipoCambio");
}

namespace {

// The attributes that hold amounts, rates or counts in the Comprobante, its concepts and taxes, and
// the payment and payroll complements the reports read. Sorted, for a binary search.
constexpr std::array<std::string_view, 38> ATRIBUTOS_NUMERICOS = {
    "Base",
    "Cantidad",
    "Descuento",
    "EquivalenciaDR",
    "ImpPagado",
    "ImpSaldoAnt",
    "ImpSaldoInsoluto",
    "Importe",
    "ImporteDR",
    "ImporteExento",
    "ImporteGravado",
    "ImporteP",
    "Monto",
    "MontoTotalPagos",
    "SubTotal",
    "TasaOCuota",
    "TipoCambio",
    "TipoCambioP",
    "Total",
    "TotalDeducciones",
    "TotalExento",
    "TotalGravado",
    "TotalImpuestosRetenidos",
    "TotalImpuestosTrasladados",
    "TotalOtrasDeducciones",
    "TotalOtrosPagos",
    "TotalPercepciones",
    "TotalRetencionesIEPS",
    "TotalRetencionesISR",
    "TotalRetencionesIVA",
    "TotalSueldos",
    "TotalTrasladosBaseIVA0",
    "TotalTrasladosBaseIVA16",
    "TotalTrasladosBaseIVA8",
    "TotalTrasladosImpuestoIVA0",
    "TotalTrasladosImpuestoIVA16",
    "TotalTrasladosImpuestoIVA8",
    "ValorUnitario",
};

// binary_search needs ATRIBUTOS_NUMERICOS sorted in std::string_view byte order; a name added out
// of place is silently never found.
bool es_numerico(std::string_view nombre) {
  return std::binary_search(ATRIBUTOS_NUMERICOS.begin(), ATRIBUTOS_NUMERICOS.end(), nombre);
}

// Long values are cut in messages: the reason must stay readable.
std::string muestra(const std::string& valor) {
  // A value over 40 bytes is shown as utf8::prefix(valor, 40) followed by an ellipsis; shorter
  // values are shown whole.
  return valor.size() > 40 ? utf8::prefix(valor, 40) + "…" : valor;
}

// Looks at every element's attributes, not only those the views read, and throws on the first bad
// amount.
void revisar_montos(Node raiz) {
  // Iterative walk: a deep tree must not exhaust the stack.
  std::vector<const xmlNode*> pendientes{raiz};
  while (!pendientes.empty()) {
    const xmlNode* e = pendientes.back();
    pendientes.pop_back();
    for (const xmlAttr* a = e->properties; a; a = a->next) {
      // Namespaced attributes are skipped, in line with the lookup rule that they never match.
      if (a->ns || !a->name) continue;
      const std::string_view nombre(reinterpret_cast<const char*>(a->name));
      if (!es_numerico(nombre)) continue;
      // The value is re-read through xml::find_attr, so it is checked as the views would read it
      // for that name.
      const auto valor = xml::find_attr(e, nombre);
      // "1.5" and "" pass; "1e3" or "1,000" throw with the element and attribute named.
      if (!valor || valor->empty() || is_plain_decimal(*valor)) continue;
      throw ValueError("Monto inválido en " + std::string(xml::local_name(e)) + "/@" + std::string(nombre) +
                       ": \"" + muestra(*valor) + "\" no es un número decimal de hasta " +
                       std::to_string(MAX_INTEGER_DIGITS) + " dígitos enteros");
    }
    // Children are pushed last to first so the stack pops them in document order, and the first
    // bad amount reported is the first in the file.
    for (const xmlNode* c = e->last; c; c = c->prev)
      if (c->type == XML_ELEMENT_NODE) pendientes.push_back(c);
  }
}

}  // namespace

void CfdiXml::check_importable() const {
  xml::ExpansionScope budget(doc_);
  const Node c = require_comprobante(doc_);
  // An absent Fecha reads as "" and fails the date check below.
  const std::string fecha = _attr(c, "Fecha");
  if (!is_real_datetime(fecha))
    throw ValueError("Fecha inválida del CFDI: \"" + muestra(fecha) + "\" no es una fecha y hora real");
  // Starts at the root, not the Comprobante, so amounts in the stamp and in every complement are
  // checked too.
  revisar_montos(doc_.root());
}

bool is_plain_decimal(std::string_view t) {
  // At most one sign is removed: "+5" passes, "--5" fails on the digit check.
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  const auto punto = t.find('.');
  const std::string_view entera = t.substr(0, punto);
  const std::string_view fraccion =
      punto == std::string_view::npos ? std::string_view() : t.substr(punto + 1);
  // Refuses "", "+", "." and "-."; one empty side is allowed, so "5." and ".5" both pass.
  if (entera.empty() && fraccion.empty()) return false;
  // The sign is not counted: 18 integer digits pass, 19 fail.
  if (entera.size() > MAX_INTEGER_DIGITS) return false;
  const auto digitos = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  return digitos(entera) && digitos(fraccion);
}

bool is_real_datetime(std::string_view t) {
  const auto num = [&](std::size_t at, std::size_t n, unsigned& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + static_cast<unsigned>(t[i] - '0');
    }
    return true;
  };
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Fixed positions for the first 19 characters; the separator may be 'T' or 't', and shorter text
  // fails before any index is read.
  if (t.size() < 19 || !num(0, 4, y) || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' || !num(8, 2, d) ||
      (t[10] != 'T' && t[10] != 't') || !num(11, 2, h) || t[13] != ':' || !num(14, 2, mi) || t[16] != ':' ||
      !num(17, 2, s))
    return false;
  // The year goes to days_in_month, so the year decides whether day 29 of month 2 exists; year 0
  // and day 31 in a 30-day month fail.
  if (y == 0 || mo < 1 || mo > 12 || d < 1 || d > timeutil::days_in_month(y, mo)) return false;
  // A seconds value of 60 is refused.
  if (h > 23 || mi > 59 || s > 59) return false;
  std::size_t i = 19;
  // A point must be followed by at least one digit: a seconds field ending in "." fails.
  if (i < t.size() && t[i] == '.') {
    const std::size_t desde = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == desde) return false;
  }
  if (i == t.size()) return true;
  if ((t[i] == 'Z' || t[i] == 'z') && i + 1 == t.size()) return true;
  unsigned zh = 0, zm = 0;
  // An offset must be exactly "+HH:MM" or "-HH:MM" at the very end, hours up to 14 and minutes up
  // to 59; any other trailing text fails.
  return (t[i] == '+' || t[i] == '-') && t.size() == i + 6 && num(i + 1, 2, zh) && t[i + 3] == ':' &&
         num(i + 4, 2, zm) && zh <= 14 && zm <= 59;
}

bool is_valid_uuid(std::string_view text) {
  // Hyphens are required at indexes 8, 13, 18 and 23; every other character must be a hexadecimal
  // digit.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::string build_expresion_impresa(std::string_view uuid, std::string_view rfc_emisor,
                                    std::string_view rfc_receptor, std::string_view total,
                                    std::string_view sello) {
  // Values are appended in the fixed order id, re, rr, tt, fe, each without URL encoding.
  std::string out = VERIFICACION_URL;
  out += "?id=";
  out += uuid;
  out += "&re=";
  out += rfc_emisor;
  out += "&rr=";
  out += rfc_receptor;
  out += "&tt=";
  out += total;
  out += "&fe=";
  out += utf8::suffix(sello, 8);
  return out;
}

// Each free function parses anew, so calling parse_cfdi and then parse_cfdi_full on the same bytes
// parses them twice.
ParsedCfdi parse_cfdi(std::string_view xml) { return CfdiXml(xml).parsed(); }

CfdiFull parse_cfdi_full(std::string_view xml) { return CfdiXml(xml).full(); }

ImpuestosSummary extract_impuestos_summary(std::string_view xml) {
  // A document too large to read is as unreadable here as a malformed one.
  if (xml.size() > MAX_XML_BYTES) return {};
  // Held in an optional so that only construction sits inside the try: parse failures give zeros,
  // while a ValueError raised by summary() for a bad amount still reaches the caller.
  std::optional<CfdiXml> doc;
  try {
    doc.emplace(xml);
  } catch (const XmlSyntaxError&) {
    return {};
  } catch (const xml::TooManyNodes&) {
    return {};
  }
  return doc->summary();
}

}  // namespace orvanta::xml_parser
