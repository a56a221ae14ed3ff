#pragma once

// Reads CFDI documents (3.3 and 4.0, with the TimbreFiscalDigital stamp and, for payments, the Pagos 1.0
// or 2.0 complement) from their XML bytes. Three views of one document: the minimal record stored on
// import, the full-document map the reports re-read, and the tax summary. No state is kept between calls;
// every free function parses its input anew. A caller that needs several views of one file parses it
// once into a CfdiXml and reads each view from that tree.
//
// Elements are found by local name (any namespace prefix, or none); attributes by exact name, then by
// name ignoring letter case; attributes that carry a namespace never match. Amounts stay as written.
//
// Every document is outside input: entities are never loaded from outside nor substituted by the
// parser, nothing is fetched from the network, no DTD is loaded, nothing is recovered from a broken
// document, libxml2's default size limits stay in force, and the tree is bounded in nodes (all of it
// through the xml module).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/base/json.h"
#include "app/core/base/xml.h"

namespace orvanta::xml_parser {

// The largest document read, in bytes. CFDIs with thousands of concepts stay well below it; the cap
// keeps a stray huge file from taking the memory of the whole machine (the tree costs a few times the
// text).
inline constexpr std::size_t MAX_XML_BYTES = std::size_t{64} << 20;

// Internal entities that a document declares for itself are expanded in the attributes read, up to
// this many bytes per view of one document; beyond it the document is refused (an expansion bomb).
inline constexpr std::size_t MAX_ENTITY_EXPANSION = xml::MAX_ENTITY_EXPANSION;

// Host of SAT's public CFDI verification page, which starts every status-query expression.
inline constexpr const char* VERIFICACION_URL =
    "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx";

// The minimal record of a stamped CFDI.
struct ParsedCfdi {
  std::string uuid;
  std::string serie;
  std::string folio;
  std::string rfc_emisor;
  std::string rfc_receptor;
  std::string nombre_emisor;
  std::string nombre_receptor;
  std::string total = "0";
  std::string sello;
  std::string fecha;
  std::string tipo_comprobante;
  std::string expresion_impresa;
  std::string version = "3.3";
  std::string forma_pago;
  std::string metodo_pago;
};

// One Traslado or Retencion element.
struct TaxEntry {
  std::string base = "0";
  std::string impuesto;
  std::string tipoFactor;
  std::string tasaOCuota;
  std::string importe = "0";
};

// One Concepto element with its own taxes (its transfers when it has any, otherwise its withholdings).
struct ConceptoEntry {
  std::string claveProdServ;
  std::string cantidad;
  std::string claveUnidad;
  std::string descripcion;
  std::string valorUnitario;
  std::string importe;
  std::string descuento;
  std::vector<TaxEntry> impuestos;
};

// One DoctoRelacionado of a payment complement: an invoice that the payment covers.
struct DoctoRelacionado {
  std::string idDocumento;
  std::string serie;
  std::string folio;
  std::string moneda;
  std::string impPagado = "0";
  std::string impSaldoAnt = "0";
  std::string impSaldoInsoluto = "0";
  std::string numParcialidad = "1";
};

// The full-document map. `traslados` and `retenciones` hold only the Comprobante's own taxes.
struct CfdiFull {
  std::string version = "3.3";
  std::string serie;
  std::string folio;
  std::string uuid;
  std::string fecha;
  std::string tipoComprobante;
  std::string moneda = "MXN";
  std::string tipoCambio = "1";
  std::string formaPago;
  std::string metodoPago;
  std::string rfcEmisor;
  std::string nombreEmisor;
  std::string regimenFiscalEmisor;
  std::string rfcReceptor;
  std::string nombreReceptor;
  std::string regimenFiscalReceptor;
  std::string usoCfdi;
  std::string total = "0";
  std::string subtotal = "0";
  std::string descuento = "0";
  std::string impuestosTrasladados = "0";
  std::string impuestosRetenidos = "0";
  std::vector<ConceptoEntry> conceptos;
  std::vector<TaxEntry> traslados;
  std::vector<TaxEntry> retenciones;
  std::string selloCfd;
  std::string selloSat;
  std::string expresionImpresa;
  std::vector<DoctoRelacionado> doctosRelacionados;
  std::string montoTotalPagos = "0";
};

// Sums of the Comprobante-level taxes, not rounded.
struct ImpuestosSummary {
  double base_gravable = 0.0;
  double impuesto_trasladado = 0.0;
  double iva_trasladado = 0.0;
  double impuesto_retenido = 0.0;
  double isr_retenido = 0.0;
  double total_impuestos = 0.0;
  double monto_total_pagos = 0.0;
};

// The minimal record. Throws XmlSyntaxError on malformed XML, ValueError when the Comprobante or the
// TimbreFiscalDigital is missing or the UUID is not 36 characters long (and, like every reading, when
// the document is larger than MAX_XML_BYTES, holds more than xml::MAX_NODES nodes, or its entities
// expand beyond MAX_ENTITY_EXPANSION).
ParsedCfdi parse_cfdi(std::string_view xml);

// The full-document map. Throws XmlSyntaxError on malformed XML, ValueError without a Comprobante; a
// missing stamp only leaves its fields empty.
CfdiFull parse_cfdi_full(std::string_view xml);

// The tax summary. Malformed XML, a document larger than MAX_XML_BYTES or of more than xml::MAX_NODES
// nodes, or a missing Comprobante give
// seven zeros; throws ValueError when an amount it adds up is not a number (or its entities expand
// beyond MAX_ENTITY_EXPANSION).
ImpuestosSummary extract_impuestos_summary(std::string_view xml);

// True for a plain decimal number (optional sign, digits, optional fraction; no exponent) of at most
// MAX_INTEGER_DIGITS digits before the point.
inline constexpr std::size_t MAX_INTEGER_DIGITS = 18;
bool is_plain_decimal(std::string_view text);

// True for "YYYY-MM-DDTHH:MM:SS" naming a day that exists and a time of that day, optionally followed
// by fractions of a second and a zone ("Z", "+HH:MM" or "-HH:MM").
bool is_real_datetime(std::string_view text);

// True for 8-4-4-4-12 hexadecimal digits (either letter case) joined by hyphens.
bool is_valid_uuid(std::string_view text);

// The address of SAT's verification page for one CFDI: values as given, not URL-encoded; `fe` is the
// last 8 characters of the seal (the whole seal when shorter).
std::string build_expresion_impresa(std::string_view uuid, std::string_view rfc_emisor,
                                    std::string_view rfc_receptor, std::string_view total,
                                    std::string_view sello);

// One document parsed once. Each view gives exactly what the free function of the same meaning gives
// for the same bytes, failures included (parsed() as parse_cfdi, full() as parse_cfdi_full, summary()
// as extract_impuestos_summary), so one file costs one parse however many views are read. Not for use
// from two threads at once.
class CfdiXml {
 public:
  // Throws XmlSyntaxError with libxml2's message when the bytes are not a well-formed document, and
  // ValueError when they exceed MAX_XML_BYTES or would build more than xml::MAX_NODES nodes.
  explicit CfdiXml(std::string_view xml);
  ~CfdiXml();
  CfdiXml(CfdiXml&&) noexcept;
  CfdiXml& operator=(CfdiXml&&) noexcept;

  ParsedCfdi parsed() const;
  CfdiFull full() const;
  ImpuestosSummary summary() const;
  // The `doctosRelacionados` of full(), without building the rest of the map.
  std::vector<DoctoRelacionado> doctos_relacionados() const;
  // The Comprobante's Moneda and TipoCambio exactly as written; absent when the attribute is (or when
  // there is no Comprobante).
  std::optional<std::string> moneda() const;
  std::optional<std::string> tipo_cambio() const;
  // Refuses, with ValueError and the reason, a document that no SAT stamp would allow and that the
  // reports could not use: an amount that is not a plain decimal number of at most 18 integer digits
  // (SAT's own bound, which also keeps every product of two amounts finite), or a Fecha that is not a
  // real date and time. Empty amounts pass: the reports read them as 0.
  void check_importable() const;
  // The parsed tree, for readers of parts the views above do not cover (payroll complements).
  const xml::Document& tree() const { return doc_; }

 private:
  xml::Document doc_;
};

// JSON objects with the field names as keys, in field order (for storage and the command line).
json::Json to_json(const ParsedCfdi& p);
json::Json to_json(const TaxEntry& t);
json::Json to_json(const ConceptoEntry& c);
json::Json to_json(const DoctoRelacionado& d);
json::Json to_json(const CfdiFull& f);
json::Json to_json(const ImpuestosSummary& s);

// The same objects as to_json, written straight into a JSON text (for output in bulk).
void write_json(json::Writer& w, const ParsedCfdi& p);
void write_json(json::Writer& w, const CfdiFull& f);
void write_json(json::Writer& w, const ImpuestosSummary& s);

// One read file as an object: `file`, then its `parsed`, `full` and `summary` views. The views are all
// derived before anything is written, so a document that fails leaves `w` untouched.
void write_file_record(json::Writer& w, std::string_view file, const CfdiXml& doc);

}  // namespace orvanta::xml_parser
