// The JSON form of the records a CFDI yields: one field list per record, used both to build a value and
// to stream it straight into a writer.
#include "app/core/base/json.h"
#include "app/core/cfdi/xml_parser.h"

namespace orvanta::xml_parser {

namespace {

// The fields of each record with their names, in order: the one list that both the Json values and the
// streamed text are made from.
template <class F>
void each_field(const ParsedCfdi& p, F&& f) {
  // The order of these calls is the order in which `stream` writes the keys, and a key renamed
  // here changes the built value and the streamed text alike. Each member must be a string, a
  // double or a vector of records with an `each_field` of their own, or convert to one of these.
  f("uuid", p.uuid);
  f("serie", p.serie);
  f("folio", p.folio);
  f("rfc_emisor", p.rfc_emisor);
  f("rfc_receptor", p.rfc_receptor);
  f("nombre_emisor", p.nombre_emisor);
  f("nombre_receptor", p.nombre_receptor);
  f("total", p.total);
  f("sello", p.sello);
  f("fecha", p.fecha);
  f("tipo_comprobante", p.tipo_comprobante);
  f("expresion_impresa", p.expresion_impresa);
  f("version", p.version);
  f("forma_pago", p.forma_pago);
  f("metodo_pago", p.metodo_pago);
}

template <class F>
void each_field(const TaxEntry& t, F&& f) {
  f("base", t.base);
  f("impuesto", t.impuesto);
  f("tipoFactor", t.tipoFactor);
  f("tasaOCuota", t.tasaOCuota);
  f("importe", t.importe);
}

template <class F>
void each_field(const ConceptoEntry& c, F&& f) {
  f("claveProdServ", c.claveProdServ);
  f("cantidad", c.cantidad);
  f("claveUnidad", c.claveUnidad);
  f("descripcion", c.descripcion);
  f("valorUnitario", c.valorUnitario);
  f("importe", c.importe);
  f("descuento", c.descuento);
  // A list field becomes an array of nested objects, each built or streamed through the
  // `each_field` of its element type.
  f("impuestos", c.impuestos);
}

template <class F>
void each_field(const DoctoRelacionado& d, F&& f) {
  f("idDocumento", d.idDocumento);
  f("serie", d.serie);
  f("folio", d.folio);
  f("moneda", d.moneda);
  f("impPagado", d.impPagado);
  f("impSaldoAnt", d.impSaldoAnt);
  f("impSaldoInsoluto", d.impSaldoInsoluto);
  f("numParcialidad", d.numParcialidad);
}

template <class F>
void each_field(const CfdiFull& x, F&& f) {
  f("version", x.version);
  f("serie", x.serie);
  f("folio", x.folio);
  f("uuid", x.uuid);
  f("fecha", x.fecha);
  f("tipoComprobante", x.tipoComprobante);
  f("moneda", x.moneda);
  f("tipoCambio", x.tipoCambio);
  f("formaPago", x.formaPago);
  f("metodoPago", x.metodoPago);
  f("rfcEmisor", x.rfcEmisor);
  f("nombreEmisor", x.nombreEmisor);
  f("regimenFiscalEmisor", x.regimenFiscalEmisor);
  f("rfcReceptor", x.rfcReceptor);
  f("nombreReceptor", x.nombreReceptor);
  f("regimenFiscalReceptor", x.regimenFiscalReceptor);
  f("usoCfdi", x.usoCfdi);
  f("total", x.total);
  f("subtotal", x.subtotal);
  f("descuento", x.descuento);
  f("impuestosTrasladados", x.impuestosTrasladados);
  f("impuestosRetenidos", x.impuestosRetenidos);
  f("conceptos", x.conceptos);
  f("traslados", x.traslados);
  f("retenciones", x.retenciones);
  f("selloCfd", x.selloCfd);
  f("selloSat", x.selloSat);
  f("expresionImpresa", x.expresionImpresa);
  f("doctosRelacionados", x.doctosRelacionados);
  f("montoTotalPagos", x.montoTotalPagos);
}

template <class F>
void each_field(const ImpuestosSummary& s, F&& f) {
  f("base_gravable", s.base_gravable);
  f("impuesto_trasladado", s.impuesto_trasladado);
  f("iva_trasladado", s.iva_trasladado);
  f("impuesto_retenido", s.impuesto_retenido);
  f("isr_retenido", s.isr_retenido);
  f("total_impuestos", s.total_impuestos);
  f("monto_total_pagos", s.monto_total_pagos);
}

// Declared ahead so that the vector overload of `AddField` can call `build` for each element,
// which nests records to any depth.
template <class T>
json::Json build(const T& record);

// Sets one key of `object` per field. A name given twice keeps the later value.
struct AddField {
  json::Json& object;
  void operator()(const char* name, const std::string& v) const { object[name] = v; }
  void operator()(const char* name, double v) const { object[name] = v; }
  template <class T>
  void operator()(const char* name, const std::vector<T>& items) const {
    // An empty vector still gives the key, holding an empty array.
    json::Json list = json::Json::array();
    for (const auto& item : items) list.push_back(build(item));
    object[name] = std::move(list);
  }
};

template <class T>
json::Json build(const T& record) {
  json::Json object = json::Json::object();
  each_field(record, AddField{object});
  return object;
}

// Declared ahead for the same reason as `build`: `StreamField` streams each element of a list
// through it.
template <class T>
void stream(json::Writer& w, const T& record);

// Writes each field as a key followed by its value. It is only valid between the `begin_object`
// and `end_object` that `stream` writes around it.
struct StreamField {
  json::Writer& w;
  void operator()(const char* name, const std::string& v) const {
    w.key(name);
    w.string(v);
  }
  void operator()(const char* name, double v) const {
    w.key(name);
    w.number(v);
  }
  template <class T>
  void operator()(const char* name, const std::vector<T>& items) const {
    w.key(name);
    w.begin_array();
    for (const auto& item : items) stream(w, item);
    w.end_array();
  }
};

template <class T>
void stream(json::Writer& w, const T& record) {
  w.begin_object();
  each_field(record, StreamField{w});
  w.end_object();
}

}  // namespace

// The record types, nested ones included, that get a built Json value from outside this file.
json::Json to_json(const ParsedCfdi& p) { return build(p); }
json::Json to_json(const TaxEntry& t) { return build(t); }
json::Json to_json(const ConceptoEntry& c) { return build(c); }
json::Json to_json(const DoctoRelacionado& d) { return build(d); }
json::Json to_json(const CfdiFull& f) { return build(f); }
json::Json to_json(const ImpuestosSummary& s) { return build(s); }

// Only the three top-level records are streamed from outside. Nested records reach the writer
// through `stream` alone.
void write_json(json::Writer& w, const ParsedCfdi& p) { stream(w, p); }
void write_json(json::Writer& w, const CfdiFull& f) { stream(w, f); }
void write_json(json::Writer& w, const ImpuestosSummary& s) { stream(w, s); }

// Writes one object with the keys "file", "parsed", "full" and "summary", in that order.
void write_file_record(json::Writer& w, std::string_view file, const CfdiXml& doc) {
  // All three records are taken before the first write, so a document that fails to yield one
  // throws before any text is written and leaves no open object behind.
  const ParsedCfdi parsed = doc.parsed();
  const CfdiFull full = doc.full();
  const ImpuestosSummary summary = doc.summary();
  w.begin_object();
  w.key("file");
  w.string(file);
  w.key("parsed");
  write_json(w, parsed);
  w.key("full");
  write_json(w, full);
  w.key("summary");
  write_json(w, summary);
  w.end_object();
}

}  // namespace orvanta::xml_parser
