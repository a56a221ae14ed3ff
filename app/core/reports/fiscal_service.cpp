/*
 * Computes the monthly fiscal reports (ISR, IVA, withholdings, payroll) from the stored documents,
 * their payment relations and their XML files, and stores profit coefficients. Each report first
 * fixes the month with periodo_mes, loads the month's documents with only the report columns, and
 * filters them by the active RFCs of the relevant role. It builds one Relaciones index over all
 * stored payment relations, so payments and invoices can be matched in both directions. It also
 * uses one Lector, so every file is parsed at most once per report and each unreadable one is
 * counted in xml_no_leidos. Amounts go through round2 at each partial sum, and the to_json
 * functions at the end shape each result for output.
 */
#include "app/core/reports/fiscal_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/core/base/errors.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/text.h"
#include "app/core/base/xml.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::fiscal_service {

using catalogos::round2;
using models::CfdiDocument;
using models::PagoRelacion;
using xml_parser::TaxEntry;

namespace detail {

// Empty or absent text counts as 0 so that optional amounts need no check at the caller; text that
// parse_decimal rejects always throws.
double numero(const std::optional<std::string>& texto, const std::string& que) {
  if (!texto || texto->empty()) return 0.0;
  if (auto v = numfmt::parse_decimal(*texto)) return *v;
  throw ValueError(que + " no es un número: \"" + *texto + "\"");
}

}  // namespace detail

namespace {

using detail::numero;

// The same, with the name of the amount made only when the text is not a number.
template <class Que, class = std::enable_if_t<std::is_invocable_r_v<std::string, Que>>>
double numero(const std::optional<std::string>& texto, Que&& que) {
  if (!texto || texto->empty()) return 0.0;
  if (auto v = numfmt::parse_decimal(*texto)) return *v;
  // Reached only when parse_decimal has already failed on non-empty text, so detail::numero always
  // throws here. The message is built only on this path, which spares the string work for each
  // amount that parses.
  return detail::numero(texto, que());
}

// The payment relations of one report, with their positions by payment and by invoice UUID (in the
// order stored, so that walking an index visits them as a scan of the whole list would).
struct Relaciones {
  explicit Relaciones(std::vector<PagoRelacion> l);
  const std::vector<std::size_t>& de_pago(const std::string& uuid) const;
  const std::vector<std::size_t>& de_factura(const std::string& uuid) const;
  std::vector<PagoRelacion> lista;
  std::unordered_map<std::string, std::vector<std::size_t>> por_pago;
  std::unordered_map<std::string, std::vector<std::size_t>> por_factura;
};

// The columns the reports read of a document; the others stay empty in the records they load.
constexpr const char* COLUMNAS_REPORTE =
    "id, uuid_cfdi, rfc_emisor, rfc_receptor, nombre_emisor, nombre_receptor, total, fecha_emision, "
    "tipo_comprobante, metodo_pago, moneda, tipo_cambio, impuestos_json, file_path, semaforo";

// Column indices follow the order of COLUMNAS_REPORTE, so adding or moving a column there means
// changing these indices as well. NULL identifiers and text fields become empty strings, while the
// optional fields stay absent.
CfdiDocument fila_reporte(SQLite::Statement& st) {
  auto texto = [&](int i) -> models::Text {
    SQLite::Column c = st.getColumn(i);
    if (c.isNull()) return std::nullopt;
    return c.getString();
  };
  CfdiDocument d;
  d.id = texto(0).value_or("");
  d.uuid_cfdi = texto(1).value_or("");
  d.rfc_emisor = texto(2).value_or("");
  d.rfc_receptor = texto(3).value_or("");
  d.nombre_emisor = texto(4);
  d.nombre_receptor = texto(5);
  d.total = texto(6);
  d.fecha_emision = texto(7);
  d.tipo_comprobante = texto(8);
  d.metodo_pago = texto(9);
  d.moneda = texto(10);
  d.tipo_cambio = texto(11);
  d.impuestos_json = texto(12).value_or("");
  d.file_path = texto(13);
  d.semaforo = texto(14).value_or("");
  return d;
}

// The stored documents with the given UUIDs, looked up in one session.
std::unordered_map<std::string, CfdiDocument> documentos_por_uuid(const std::vector<std::string>& uuids) {
  std::unordered_map<std::string, CfdiDocument> out;
  // An empty list returns without opening a session.
  if (uuids.empty()) return out;
  auto s = db::get_session();
  SQLite::Statement st(
      s.db(), std::string("SELECT ") + COLUMNAS_REPORTE + " FROM cfdi_documents WHERE uuid_cfdi = ?");
  for (const auto& u : uuids) {
    // A UUID that repeats in the input is looked up only once.
    if (out.count(u)) continue;
    // One prepared statement is reused for every UUID, so it must be reset before the next bind.
    st.tryReset();
    st.bind(1, u);
    // Only the first row the query yields is taken. A UUID with no stored document is left out of
    // the map, and the callers then skip its relations.
    if (st.executeStep()) out.emplace(u, fila_reporte(st));
  }
  return out;
}

Relaciones::Relaciones(std::vector<PagoRelacion> l) : lista(std::move(l)) {
  // Positions index into lista, so lista must not change after construction. Each vector is filled
  // in stored order because i only grows.
  for (std::size_t i = 0; i < lista.size(); ++i) {
    // A relation without uuid_pago can be found only through its invoice.
    if (lista[i].uuid_pago) por_pago[*lista[i].uuid_pago].push_back(i);
    por_factura[lista[i].uuid_factura].push_back(i);
  }
}

const std::vector<std::size_t>& Relaciones::de_pago(const std::string& uuid) const {
  // A shared empty vector lets callers loop over the result without checking for a missing key.
  static const std::vector<std::size_t> ninguna;
  auto it = por_pago.find(uuid);
  return it == por_pago.end() ? ninguna : it->second;
}

const std::vector<std::size_t>& Relaciones::de_factura(const std::string& uuid) const {
  static const std::vector<std::size_t> ninguna;
  auto it = por_factura.find(uuid);
  return it == por_factura.end() ? ninguna : it->second;
}

// Zero-pads to two digits, giving "03" for 3; months and days never need more.
std::string dos_digitos(int n) {
  std::array<char, 8> b{};
  std::snprintf(b.data(), b.size(), "%02d", n);
  return b.data();
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool bisiesto(int anio) { return (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0; }

// An amount of the stored tax summary: a number, or text that reads as one; anything else counts as 0.
double de_resumen(const json::Json& resumen, const char* clave) {
  // A summary that is not an object, or a key that is absent or null, gives 0. A string goes
  // through numero, so text that is not a number throws ValueError naming the key.
  if (!resumen.is_object()) return 0.0;
  auto it = resumen.find(clave);
  if (it == resumen.end() || it->is_null()) return 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string())
    return numero(it->get<std::string>(), std::string("El importe ") + clave + " guardado");
  return 0.0;
}

// Linear search; the RFC lists are the few registered active RFCs.
bool en(const std::vector<std::string>& lista, const std::string& v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// These build error messages only, and the numero template calls them only when an amount fails to
// parse.
std::string que_total(const CfdiDocument& d) { return "El total del CFDI " + d.uuid_cfdi; }
std::string que_impuesto(const CfdiDocument& d) {
  return "El importe de un impuesto del CFDI " + d.uuid_cfdi;
}
std::string que_monto(const PagoRelacion& r) {
  return "El monto pagado a la factura " + r.uuid_factura + " por el pago " + r.uuid_pago.value_or("");
}

// Whether the namespace of an element is the payroll complement's.
bool es_nomina12(xml::Node n) {
  // Each pointer on the path is checked, because elements without a namespace have a null ns.
  return n && n->ns && n->ns->href &&
         std::string_view(reinterpret_cast<const char*>(n->ns->href)) == "http://www.sat.gob.mx/nomina12";
}

std::vector<NominaComplemento> leer_nominas(const xml::Document& doc) {
  std::vector<NominaComplemento> out;
  xml::ExpansionScope budget(doc);
  // Every element named Nomina anywhere in the tree is visited, and only those in the payroll
  // namespace are kept, one entry per complement in document order.
  for (xml::Node n : xml::local_all(doc.root(), "Nomina")) {
    if (!es_nomina12(n)) continue;
    NominaComplemento c;
    if (xml::Node p = xml::local_child(n, "Percepciones")) c.total_exento = xml::find_attr(p, "TotalExento");
    if (xml::Node d = xml::local_child(n, "Deducciones")) {
      c.total_impuestos_retenidos = xml::find_attr(d, "TotalImpuestosRetenidos");
      // Only direct element children of Deducciones are examined, and text or comment nodes are
      // skipped.
      for (xml::Node line = d->children; line; line = line->next) {
        if (line->type != XML_ELEMENT_NODE || xml::local_name(line) != "Deduccion") continue;
        if (xml::attr(line, "TipoDeduccion") == "002")
          c.isr_deducciones.push_back(xml::attr(line, "Importe"));
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The IVA transfers of a document given what reading its file gave.
std::vector<TaxEntry> traslados_iva_de(const CfdiDocument& doc, const XmlLeido* xml) {
  std::vector<TaxEntry> out;
  // With a parsed file, only transfers of tax 002 are kept, with their rates as written, and the
  // summary is ignored even when the file has none.
  if (xml) {
    for (const auto& t : xml->full.traslados)
      if (t.impuesto == "002") out.push_back(t);
    return out;
  }
  const json::Json resumen = doc.impuestos();
  const double iva = de_resumen(resumen, "iva_trasladado");
  // The summary has no rate, so all of its IVA is shown at the 16% rate. A summary IVA of 0
  // produces no entry, and an empty result follows.
  if (iva != 0.0) {
    TaxEntry e;
    e.base = numfmt::format_float(de_resumen(resumen, "base_gravable"));
    e.impuesto.clear();
    e.tasaOCuota = "0.160000";
    e.importe = numfmt::format_float(iva);
    out.push_back(std::move(e));
  }
  return out;
}

Retenciones retenciones_de(const CfdiDocument& doc, const XmlLeido* xml) {
  double isr = 0.0, iva = 0.0;
  if (xml) {
    // Taxes other than 001 and 002 are ignored. The sums are taken unrounded and rounded once at
    // the end.
    for (const auto& r : xml->full.retenciones) {
      if (r.impuesto == "001")
        isr += numero(r.importe, [&] { return que_impuesto(doc); });
      else if (r.impuesto == "002")
        iva += numero(r.importe, [&] { return que_impuesto(doc); });
    }
  } else {
    const json::Json resumen = doc.impuestos();
    isr = de_resumen(resumen, "isr_retenido");
    iva = de_resumen(resumen, "iva_retenido");
  }
  return {round2(isr), round2(iva)};
}

// The files of one report: each read and parsed once, kept without the parts no report looks at.
class Lector {
 public:
  // Keyed by document id, so a document reached both as a month document and as a paid invoice is
  // parsed once. A failure is cached too, so the same document is counted as unread only once.
  const XmlLeido* leer(const CfdiDocument& doc) {
    auto it = cache_.find(doc.id);
    if (it == cache_.end()) {
      std::optional<XmlLeido> x = _leer_xml(doc);
      // aligerar runs before caching, so the stored copy holds only what the reports read.
      if (x)
        aligerar(x->full);
      else
        no_leidos_.agregar(doc.uuid_cfdi);
      it = cache_.emplace(doc.id, std::move(x)).first;
    }
    // The pointer stays valid for the Lector's lifetime, since a node-based map does not move its
    // values when it grows.
    return it->second ? &*it->second : nullptr;
  }

  const XmlNoLeidos& no_leidos() const { return no_leidos_; }

 private:
  // Drops the seals, the printed expression, related documents, and each concept's description and
  // taxes. Concept importe is kept because _extract_nomina sums it.
  static void aligerar(xml_parser::CfdiFull& f) {
    f.selloCfd.clear();
    f.selloSat.clear();
    f.expresionImpresa.clear();
    f.doctosRelacionados.clear();
    f.doctosRelacionados.shrink_to_fit();
    for (auto& c : f.conceptos) {
      c.descripcion.clear();
      c.impuestos.clear();
      c.impuestos.shrink_to_fit();
    }
  }
  std::unordered_map<std::string, std::optional<XmlLeido>> cache_;
  XmlNoLeidos no_leidos_;
};

// The invoices that the relations of the given payment documents name, looked up in one session.
std::unordered_map<std::string, CfdiDocument> facturas_de(const Relaciones& rel,
                                                          const std::vector<const CfdiDocument*>& pagos) {
  // Invoice UUIDs are collected without repeats, in the order first met, so one query session
  // serves every payment document.
  std::vector<std::string> uuids;
  std::unordered_set<std::string> vistos;
  for (const auto* p : pagos)
    for (std::size_t i : rel.de_pago(p->uuid_cfdi))
      if (vistos.insert(rel.lista[i].uuid_factura).second) uuids.push_back(rel.lista[i].uuid_factura);
  return documentos_por_uuid(uuids);
}

// Calls fn(factura, pagado, proporcion) for each positive payment the payment documents apply to an
// invoice on hand; proporcion is the share of the invoice's total it settles (a total of zero counts as
// one, so a broken invoice still shows its payment instead of dividing by zero).
template <class Fn>
void por_pago_aplicado(const std::vector<const CfdiDocument*>& docs_pago, const Relaciones& rel,
                       const std::unordered_map<std::string, CfdiDocument>& facturas, Fn&& fn) {
  // Relations whose invoice is not in facturas are skipped, as are payments of zero or less.
  for (const auto* pago : docs_pago) {
    for (std::size_t i : rel.de_pago(pago->uuid_cfdi)) {
      const PagoRelacion& r = rel.lista[i];
      auto f = facturas.find(r.uuid_factura);
      if (f == facturas.end()) continue;
      const CfdiDocument& factura = f->second;
      double total_factura = numero(factura.total, [&] { return que_total(factura); });
      // Example: an invoice totalling 1160 with 580 paid gives proporcion 0.5. With a total of 0,
      // proporcion equals the amount paid.
      if (total_factura == 0.0) total_factura = 1.0;
      const double pagado = numero(r.monto_pagado, [&] { return que_monto(r); });
      if (pagado <= 0) continue;
      fn(factura, pagado, pagado / total_factura);
    }
  }
}

// Each transfer is prorated and rounded per entry before summing, so the total and the breakdown
// are built from the same rounded figures. For example, 0.5 × 160 IVA on a base of 1000 adds 80 on
// a base of 500.
IvaPpd iva_ppd(const std::vector<const CfdiDocument*>& docs_pago, const Relaciones& rel,
               const std::unordered_map<std::string, CfdiDocument>& facturas, Lector& lector) {
  double total = 0.0;
  Desglose desglose;
  por_pago_aplicado(docs_pago, rel, facturas, [&](const CfdiDocument& factura, double, double proporcion) {
    for (const auto& t : traslados_iva_de(factura, lector.leer(factura))) {
      const double iva = round2(proporcion * numero(t.importe, [&] { return que_impuesto(factura); }));
      const double base = round2(proporcion * numero(t.base, [&] { return que_impuesto(factura); }));
      total += iva;
      _merge_desglose(desglose, _tasa_label(t.tasaOCuota), base, iva);
    }
  });
  return {round2(total), _orden_desglose(desglose)};
}

}  // namespace

// ---- periods --------------------------------------------------------------------------------------

Periodo periodo_mes(int mes, int anio) {
  // Both checks run before any other work, and guardar_coeficiente relies on them for validation
  // alone.
  if (mes < 1 || mes > 12)
    throw ValueError("Mes inválido: " + std::to_string(mes) + ". Debe estar entre 1 y 12.");
  if (anio < 1 || anio > 9999)
    throw ValueError("Año inválido: " + std::to_string(anio) + ". Debe estar entre 1 y 9999.");
  static constexpr std::array<int, 12> dias{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int ultimo = dias[static_cast<std::size_t>(mes - 1)];
  // Example: periodo_mes(2, 2024) gives 2024-02-01 and 2024-02-29; for 2023 the last day is 28.
  if (mes == 2 && bisiesto(anio)) ultimo = 29;
  std::array<char, 8> a{};
  // The year is zero-padded to four digits, so year 999 gives "0999" and the dates stay comparable
  // as text.
  std::snprintf(a.data(), a.size(), "%04d", anio);
  const std::string prefijo = std::string(a.data()) + "-" + dos_digitos(mes) + "-";
  return {prefijo + "01", prefijo + dos_digitos(ultimo)};
}

// ---- data access ----------------------------------------------------------------------------------

std::vector<std::string> _get_rfcs(const std::string& tipo) {
  // An unknown role returns before any database access.
  if (tipo != "emisor" && tipo != "receptor" && tipo != "ambos") return {};
  auto s = db::get_session();
  std::vector<std::string> out;
  // "ambos" matches every active RFC, and an RFC of type ambos counts for both roles. Order is by
  // rowid.
  for (const auto& r : store::select<models::Rfc>(s.db(), "WHERE is_active = 1 ORDER BY rowid")) {
    if (tipo == "ambos" || r.tipo == tipo || r.tipo == "ambos") out.push_back(r.rfc);
  }
  return out;
}

// The bounds are compared against fecha_emision as text. Ties on the same date keep the order of
// insertion through rowid.
std::vector<CfdiDocument> _docs_periodo(const std::string& fecha_desde, const std::string& fecha_hasta,
                                        const std::optional<std::string>& tipo_comprobante) {
  auto s = db::get_session();
  if (tipo_comprobante) {
    return store::select<CfdiDocument>(s.db(),
                                       "WHERE fecha_emision >= ? AND fecha_emision <= ? AND tipo_comprobante "
                                       "= ? ORDER BY fecha_emision, rowid",
                                       fecha_desde, fecha_hasta, *tipo_comprobante);
  }
  return store::select<CfdiDocument>(
      s.db(), "WHERE fecha_emision >= ? AND fecha_emision <= ? ORDER BY fecha_emision, rowid", fecha_desde,
      fecha_hasta);
}

std::vector<CfdiDocument> detail::documentos_del_periodo(const std::string& desde, const std::string& hasta,
                                                         const std::optional<std::string>& tipo) {
  // The SQL is assembled so that the optional type filter shifts nothing: positions 1 and 2 are
  // always the dates.
  auto s = db::get_session();
  std::string sql = std::string("SELECT ") + COLUMNAS_REPORTE +
                    " FROM cfdi_documents WHERE fecha_emision >= ? AND fecha_emision <= ?";
  if (tipo) sql += " AND tipo_comprobante = ?";
  sql += " ORDER BY fecha_emision, rowid";
  SQLite::Statement st(s.db(), sql);
  st.bind(1, desde);
  st.bind(2, hasta);
  if (tipo) st.bind(3, *tipo);
  std::vector<CfdiDocument> out;
  while (st.executeStep()) out.push_back(fila_reporte(st));
  return out;
}

// All relations are loaded, whatever the date of their payment. The reports narrow them down
// through Relaciones.
std::vector<PagoRelacion> _pagos_relaciones() {
  auto s = db::get_session();
  return store::select<PagoRelacion>(s.db(), "ORDER BY rowid");
}

// Looks only at the exact year and month, with no search of earlier months.
std::optional<double> _get_coeficiente(const std::string& rfc_id, int anio, int mes) {
  auto s = db::get_session();
  auto row = store::find_one<models::RfcCoeficiente>(s.db(), "WHERE rfc_id = ? AND anio = ? AND mes = ?",
                                                     rfc_id, anio, mes);
  if (!row) return std::nullopt;
  const std::string que = "El coeficiente de utilidad de " + std::to_string(anio) + "-" + dos_digitos(mes);
  // Unlike numero, empty stored text is rejected here, because a stored coefficient of "" would
  // otherwise count as 0. The message names the period, for example "El coeficiente de utilidad de
  // 2024-03".
  if (row->coeficiente.empty()) throw ValueError(que + " no es un número: \"\"");
  return numero(row->coeficiente, que);
}

std::optional<std::string> _rfc_id_por_texto(const std::string& rfc_texto) {
  auto s = db::get_session();
  return store::value<std::string>(s.db(), "SELECT id FROM rfcs WHERE rfc = ? LIMIT 1", rfc_texto);
}

// Every failure leads to absence: no path, a path that does not exist, or any exception from
// reading or parsing.
std::optional<XmlLeido> _leer_xml(const CfdiDocument& doc) {
  try {
    if (!doc.file_path || doc.file_path->empty()) return std::nullopt;
    std::error_code ec;
    // The error_code overload makes a filesystem error count as a missing file instead of
    // throwing.
    if (!std::filesystem::exists(*doc.file_path, ec)) return std::nullopt;
    const std::string bytes = import_service::read_xml_file(*doc.file_path);
    const xml_parser::CfdiXml parsed(bytes);
    XmlLeido out;
    out.full = parsed.full();
    out.nominas = leer_nominas(parsed.tree());
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Example: total 1160, stored impuesto_trasladado 160 and impuesto_retenido 0 give 1000.
double _get_subtotal(const CfdiDocument& doc) {
  const double total = numero(doc.total, [&] { return que_total(doc); });
  const json::Json resumen = doc.impuestos();
  return round2(total - de_resumen(resumen, "impuesto_trasladado") +
                de_resumen(resumen, "impuesto_retenido"));
}

// Reads the file on every call with no cache and no unread count; the reports use Lector instead.
std::vector<TaxEntry> _extract_traslados_iva(const CfdiDocument& doc) {
  const auto xml = _leer_xml(doc);
  return traslados_iva_de(doc, xml ? &*xml : nullptr);
}

Retenciones _extract_retenciones(const CfdiDocument& doc) {
  const auto xml = _leer_xml(doc);
  return retenciones_de(doc, xml ? &*xml : nullptr);
}

// Absent text, or text that is not a number, gives "Exento". The three common rates match their
// exact six-decimal text.
std::string _tasa_label(const std::optional<std::string>& tasa_raw) {
  if (!tasa_raw) return "Exento";
  if (*tasa_raw == "0.160000") return "16%";
  if (*tasa_raw == "0.080000") return "8%";
  if (*tasa_raw == "0.000000") return "0%";
  const auto r = numfmt::parse_decimal(*tasa_raw);
  if (!r) return "Exento";
  std::array<char, 64> b{};
  // Other rates are shown as percent with two decimals, so "0.106667" gives "10.67%".
  std::snprintf(b.data(), b.size(), "%.2f", *r * 100);
  return std::string(b.data()) + "%";
}

// Entries are matched by label only. A new label is appended with zero amounts and then merged
// like the rest.
void _merge_desglose(Desglose& desglose, const std::string& tasa, double base, double importe) {
  auto it =
      std::find_if(desglose.begin(), desglose.end(), [&](const DesgloseEntry& e) { return e.tasa == tasa; });
  if (it == desglose.end()) {
    desglose.push_back({tasa, 0.0, 0.0});
    it = desglose.end() - 1;
  }
  // The running totals are rounded at every merge, so the order of merging can shift a cent.
  it->base = round2(it->base + base);
  it->importe = round2(it->importe + importe);
}

Desglose _orden_desglose(const Desglose& desglose) {
  static const std::array<std::string_view, 4> orden{"16%", "8%", "0%", "Exento"};
  auto pos = [](const DesgloseEntry& e) {
    auto it = std::find(orden.begin(), orden.end(), e.tasa);
    // Labels outside the list get position 4, after "Exento". The stable sort keeps them in the
    // order they were first added.
    return static_cast<int>(it - orden.begin());
  };
  Desglose out = desglose;
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return pos(a) < pos(b); });
  return out;
}

// ---- ISR ------------------------------------------------------------------------------------------

const std::vector<TarifaResico> RESICO_TARIFF = {
    {25000.00, 0.01}, {50000.00, 0.011}, {83333.33, 0.015}, {208333.33, 0.02}, {std::nullopt, 0.025},
};

// The first row whose limit is at least the income, or the row without a limit, sets the rate on
// the whole income. Example: 30000 falls in the 50000 row, giving 330.00, and 55000 falls in the
// 83333.33 row at 0.015, giving 825.00.
double calculate_resico_isr(double ingreso_neto) {
  for (const auto& fila : RESICO_TARIFF)
    if (!fila.limite || ingreso_neto <= *fila.limite) return round2(ingreso_neto * fila.tasa);
  return round2(ingreso_neto * RESICO_TARIFF.back().tasa);
}

IsrResult generate_isr_report(int mes, int anio, std::optional<double> coeficiente_utilidad) {
  const Periodo p = periodo_mes(mes, anio);
  const auto emisores = _get_rfcs("emisor");
  const auto docs = detail::documentos_del_periodo(p.desde, p.hasta);

  std::vector<const CfdiDocument*> ingresos, egresos;
  for (const auto& d : docs) {
    // Only documents issued by an active emitter RFC count. Income in rojo is left out, but
    // egresos are taken whatever their semáforo.
    if (!en(emisores, d.rfc_emisor)) continue;
    if (d.tipo_comprobante == "I" && d.semaforo != "rojo")
      ingresos.push_back(&d);
    else if (d.tipo_comprobante == "E")
      egresos.push_back(&d);
  }

  IsrResult r;
  // Each income document's subtotal, read once for both sums.
  std::vector<double> subtotales;
  // Subtotals are kept per document, so the PUE sum below reuses them without reading the summary
  // again.
  double suma = 0.0;
  for (const auto* d : ingresos) {
    subtotales.push_back(_get_subtotal(*d));
    suma += subtotales.back();
  }
  r.ingresos_nominales = round2(suma);

  // A coefficient passed in takes precedence. Otherwise the first income document's emitter, in
  // date order, that has a coefficient stored for this exact month supplies it.
  if (coeficiente_utilidad) {
    r.coeficiente_utilidad = coeficiente_utilidad;
  } else {
    // An RFC already looked up gives the same answer again.
    std::unordered_set<std::string> buscados;
    for (const auto* d : ingresos) {
      if (!buscados.insert(d->rfc_emisor).second) continue;
      const auto rfc_id = _rfc_id_por_texto(d->rfc_emisor);
      if (!rfc_id) continue;
      if (auto c = _get_coeficiente(*rfc_id, anio, mes)) {
        r.coeficiente_utilidad = c;
        break;
      }
    }
  }
  if (r.coeficiente_utilidad) {
    // Without a coefficient, utilidad_fiscal_estimada and isr_pagar_pm stay absent, and total_isr
    // then counts RESICO alone.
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
  if (hay_ppd) {
    // Relations are loaded only when some income is PPD.
    const Relaciones rel(_pagos_relaciones());
    for (const auto* d : ingresos) {
      if (d->metodo_pago != "PPD") continue;
      // Counts every stored payment toward each PPD invoice of the month, using monto_pagado as
      // stored, without rounding each payment.
      for (std::size_t i : rel.de_factura(d->uuid_cfdi))
        cobros += numero(rel.lista[i].monto_pagado, [&] { return que_monto(rel.lista[i]); });
    }
  }
  r.ingresos_resico.cobros_ppd = round2(cobros);

  double eg = 0.0;
  for (const auto* d : egresos) eg += _get_subtotal(*d);
  r.ingresos_resico.egresos = round2(eg);
  // Example: PUE 50000 plus cobros 10000 minus egresos 5000 gives an ingreso_neto of 55000.
  r.ingresos_resico.ingreso_neto =
      round2(r.ingresos_resico.pue + r.ingresos_resico.cobros_ppd - r.ingresos_resico.egresos);
  r.isr_resico = calculate_resico_isr(r.ingresos_resico.ingreso_neto);
  r.total_isr = round2(r.isr_pagar_pm.value_or(0.0) + r.isr_resico);
  return r;
}

// ---- IVA ------------------------------------------------------------------------------------------

IvaPpd _iva_ppd(const std::vector<CfdiDocument>& docs_pago, const std::vector<PagoRelacion>& pagos) {
  // Builds its own index and Lector, so this entry point reads the files independently of any
  // report in progress.
  const Relaciones rel(pagos);
  std::vector<const CfdiDocument*> lista;
  for (const auto& d : docs_pago) lista.push_back(&d);
  Lector lector;
  return iva_ppd(lista, rel, facturas_de(rel, lista), lector);
}

IvaResult generate_iva_report(int mes, int anio) {
  const Periodo p = periodo_mes(mes, anio);
  const auto emisores = _get_rfcs("emisor");
  const auto receptores = _get_rfcs("receptor");
  const Relaciones rel(_pagos_relaciones());
  const auto docs = detail::documentos_del_periodo(p.desde, p.hasta);
  // January looks back to December of the year before.
  const int mes_ant = mes == 1 ? 12 : mes - 1;
  const int anio_ant = mes == 1 ? anio - 1 : anio;
  const Periodo pa = periodo_mes(mes_ant, anio_ant);

  // One Lector serves both sides and the previous month, so each file is parsed once and counted
  // as unread once.
  Lector lector;
  std::vector<const CfdiDocument*> pagos_emitidos, pagos_recibidos;
  // A payment document whose emitter and receiver are both registered goes into both lists.
  for (const auto& d : docs) {
    if (d.tipo_comprobante != "P") continue;
    if (en(emisores, d.rfc_emisor)) pagos_emitidos.push_back(&d);
  }
  for (const auto& d : docs) {
    if (d.tipo_comprobante != "P") continue;
    if (en(receptores, d.rfc_receptor)) pagos_recibidos.push_back(&d);
  }
  std::vector<const CfdiDocument*> todos_los_pagos = pagos_emitidos;
  todos_los_pagos.insert(todos_los_pagos.end(), pagos_recibidos.begin(), pagos_recibidos.end());
  // The invoices for both sides are loaded in one lookup.
  const auto facturas = facturas_de(rel, todos_los_pagos);

  // Builds one side: true uses issued documents and emitter RFCs for the IVA transferred, false
  // uses received documents and receiver RFCs for the creditable IVA.
  auto lado = [&](bool emitido) {
    const auto& rfcs = emitido ? emisores : receptores;
    Desglose desglose;
    double pue = 0.0;
    for (const auto& d : docs) {
      // Only PUE income not in rojo counts at face value. PPD income enters only through the
      // payments that settle it.
      if (d.tipo_comprobante != "I" || d.semaforo == "rojo" || d.metodo_pago != "PUE") continue;
      if (!en(rfcs, emitido ? d.rfc_emisor : d.rfc_receptor)) continue;
      for (const auto& t : traslados_iva_de(d, lector.leer(d))) {
        // PUE amounts are summed unrounded, unlike the PPD ones, which come already prorated and
        // rounded.
        const double importe = numero(t.importe, [&] { return que_impuesto(d); });
        pue += importe;
        _merge_desglose(desglose, _tasa_label(t.tasaOCuota), numero(t.base, [&] { return que_impuesto(d); }),
                        importe);
      }
    }
    const IvaPpd ppd = iva_ppd(emitido ? pagos_emitidos : pagos_recibidos, rel, facturas, lector);
    // The PPD breakdown is merged into the PUE one, so a rate appears once with both amounts
    // combined.
    for (const auto& e : ppd.desglose) _merge_desglose(desglose, e.tasa, e.base, e.importe);
    IvaLado l;
    l.pue = round2(pue);
    l.ppd = round2(ppd.iva);
    l.total = round2(pue + ppd.iva);
    l.desglose = _orden_desglose(desglose);
    return l;
  };

  IvaResult r;
  r.trasladado = lado(true);
  r.acreditable = lado(false);

  double retenido = 0.0;
  // IVA withheld comes from the previous month's PUE income received, and not from the month being
  // reported.
  for (const auto& d : detail::documentos_del_periodo(pa.desde, pa.hasta, std::string("I"))) {
    if (d.metodo_pago != "PUE" || !en(receptores, d.rfc_receptor)) continue;
    retenido += retenciones_de(d, lector.leer(d)).iva;
  }
  r.retenido_mes_anterior = round2(retenido);

  const double neto = round2(r.trasladado.total - r.acreditable.total - r.retenido_mes_anterior);
  // Example: 1000 transferred, 1200 creditable and 0 withheld give a neto of −200, so neto_pagar
  // is 0 and saldo_favor is 200.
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

// ---- withholdings ---------------------------------------------------------------------------------

RetencionesResult generate_retenciones_report(int mes, int anio) {
  const Periodo p = periodo_mes(mes, anio);
  const auto receptores = _get_rfcs("receptor");
  const Relaciones rel(_pagos_relaciones());
  const auto docs = detail::documentos_del_periodo(p.desde, p.hasta);
  Lector lector;

  std::vector<RetencionRow> filas;
  // Maps a provider RFC to its position in filas. A provider keeps the name seen on its first
  // document.
  std::unordered_map<std::string, std::size_t> por_rfc;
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

  // PUE income received counts with its full total as base, and only when something was withheld.
  for (const auto& d : docs) {
    if (d.tipo_comprobante != "I" || d.metodo_pago != "PUE" || !en(receptores, d.rfc_receptor)) continue;
    const Retenciones ret = retenciones_de(d, lector.leer(d));
    // Exact comparison with 0 is enough here, since both values come out of round2.
    if (ret.isr != 0.0 || ret.iva != 0.0)
      agregar(d.rfc_emisor, d.nombre_emisor, numero(d.total, [&] { return que_total(d); }), ret.isr, ret.iva);
  }

  std::vector<const CfdiDocument*> pagos;
  for (const auto& d : docs)
    if (d.tipo_comprobante == "P" && en(receptores, d.rfc_receptor)) pagos.push_back(&d);
  const auto facturas = facturas_de(rel, pagos);
  // Payments add the amount paid as base and the invoice's withholdings in proportion. Each
  // payment adds one operation, even when it withholds nothing.
  por_pago_aplicado(pagos, rel, facturas, [&](const CfdiDocument& factura, double pagado, double proporcion) {
    const Retenciones ret = retenciones_de(factura, lector.leer(factura));
    agregar(factura.rfc_emisor, factura.nombre_emisor, pagado, round2(proporcion * ret.isr),
            round2(proporcion * ret.iva));
  });

  // RFCs are unique in filas, so sorting gives one row per provider in RFC order.
  std::stable_sort(filas.begin(), filas.end(),
                   [](const auto& a, const auto& b) { return a.rfc_proveedor < b.rfc_proveedor; });
  RetencionesResult out;
  double isr = 0.0, iva = 0.0;
  // The totals are sums of the already rounded rows, so they match the rows shown.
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

// ---- payroll --------------------------------------------------------------------------------------

NominaMontos _extract_nomina(const XmlLeido& xml) {
  NominaMontos m;
  double percepciones = 0.0;
  // Total perceptions are the sum of the concept amounts; an unparsable amount throws with the
  // document's UUID.
  for (const auto& c : xml.full.conceptos)
    percepciones += numero(c.importe, "El importe de un concepto del CFDI " + xml.full.uuid);
  m.total_percepciones = round2(percepciones);
  const std::string que = "Un importe del complemento de nómina del CFDI " + xml.full.uuid;
  double exentas = 0.0, isr = 0.0;
  for (const auto& n : xml.nominas) {
    exentas += round2(numero(n.total_exento, que));
    // Per complement, ISR is taken from the 002 deduction lines when there are any, otherwise from
    // TotalImpuestosRetenidos. Each complement is rounded before it is added.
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

NominaResult generate_nomina_report(int mes, int anio) {
  const Periodo p = periodo_mes(mes, anio);
  const auto emisores = _get_rfcs("emisor");
  Lector lector;

  NominaResult out;
  std::unordered_map<std::string, std::size_t> por_rfc;
  // Only payroll documents of active emitters count, and documents in rojo are skipped.
  for (const auto& d : detail::documentos_del_periodo(p.desde, p.hasta, std::string("N"))) {
    if (d.semaforo == "rojo" || !en(emisores, d.rfc_emisor)) continue;
    NominaMontos m;
    // Without a readable file, only the total is known: it counts as perceptions, with no exempt
    // amount and no ISR.
    if (const XmlLeido* x = lector.leer(d))
      m = _extract_nomina(*x);
    else
      m.total_percepciones = numero(d.total, [&] { return que_total(d); });
    auto it = por_rfc.find(d.rfc_receptor);
    if (it == por_rfc.end()) {
      NominaEmpleadoRow row;
      row.rfc_empleado = d.rfc_receptor;
      row.nombre_empleado = d.nombre_receptor.value_or("");
      // The row keeps the name and date of the employee's first document in date order.
      row.fecha_emision = d.fecha_emision.value_or("");
      out.empleados.push_back(std::move(row));
      it = por_rfc.emplace(d.rfc_receptor, out.empleados.size() - 1).first;
    }
    NominaEmpleadoRow& row = out.empleados[it->second];
    row.total_percepciones = round2(row.total_percepciones + m.total_percepciones);
    row.percepciones_exentas = round2(row.percepciones_exentas + m.exentas);
    row.isr_retenido = round2(row.isr_retenido + m.isr);
  }
  double isr = 0.0;
  for (const auto& e : out.empleados) isr += e.isr_retenido;
  out.total_isr_retenido = round2(isr);

  // Sums the exempt perceptions of a whole year. Here the semáforo is not checked, and documents
  // whose file cannot be read add nothing.
  auto exentas_del_anio = [&](int a) {
    double s = 0.0;
    // Year 0 would make periodo_mes throw, so a report of year 1 gets 0 for the previous year.
    if (a < 1) return 0.0;
    // Runs from January 1 to December 31 of year a.
    const Periodo anio_p{periodo_mes(1, a).desde, periodo_mes(12, a).hasta};
    for (const auto& d : detail::documentos_del_periodo(anio_p.desde, anio_p.hasta, std::string("N"))) {
      if (!en(emisores, d.rfc_emisor)) continue;
      if (const XmlLeido* x = lector.leer(d)) s += _extract_nomina(*x).exentas;
    }
    return round2(s);
  };
  PrevisionSocial& ps = out.prevision_social;
  ps.percepciones_exentas_actual = exentas_del_anio(anio);
  ps.percepciones_exentas_anterior = exentas_del_anio(anio - 1);
  // The proportion is set only when the previous year had exempt perceptions, so it is never
  // divided by 0; otherwise it stays absent.
  if (ps.percepciones_exentas_anterior > 0)
    ps.proporcion = round2(ps.percepciones_exentas_actual / ps.percepciones_exentas_anterior);
  // Example: 100000 exempt this year gives 47000 for both the maximum and the applicable amount.
  ps.deducibilidad_maxima = round2(ps.percepciones_exentas_actual * 0.47);
  ps.deducibilidad_aplicable = std::min(ps.percepciones_exentas_actual, ps.deducibilidad_maxima);
  out.xml_no_leidos = lector.no_leidos();
  return out;
}

// ---- profit coefficients ------------------------------------------------------------------------

models::RfcCoeficiente guardar_coeficiente(const std::string& rfc_id, int anio, int mes,
                                           const std::string& valor) {
  // The result is discarded; the call only validates mes and anio.
  periodo_mes(mes, anio);  // the same checks as a report of that month
  const std::string texto = text::trim(valor);
  const auto v = numfmt::parse_decimal(texto);
  // Accepts 0 through 1 inclusive after trimming. The error quotes the value as given, untrimmed.
  if (!v || *v < 0 || *v > 1)
    throw ValueError("El coeficiente de utilidad debe ser un número entre 0 y 1, no \"" + valor + "\".");
  // The work sits inside a retry wrapper, so it holds only database steps and may run again after
  // a failed write.
  return db::with_write_retry([&](db::Session& s) {
    if (!store::exists<models::Rfc>(s.db(), "WHERE id = ?", rfc_id)) throw ValueError("RFC no encontrado.");
    auto row = store::find_one<models::RfcCoeficiente>(s.db(), "WHERE rfc_id = ? AND anio = ? AND mes = ?",
                                                       rfc_id, anio, mes);
    // One row per RFC, year and month: an existing row is overwritten, otherwise a new one is
    // inserted. The trimmed text is what gets stored.
    if (row) {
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

// ---- JSON -----------------------------------------------------------------------------------------

namespace {
json::Json desglose_json(const Desglose& d) {
  json::Json a = json::Json::array();
  for (const auto& e : d) a.push_back(to_json(e));
  return a;
}
void con_no_leidos(json::Json& j, const XmlNoLeidos& x) {
  // The key is added only when a document was read from its summary, so a clean report has no
  // xml_no_leidos.
  if (x.cantidad > 0) j["xml_no_leidos"] = to_json(x);
}
json::Json lado_json(const IvaLado& l) {
  return json::Json{
      {"pue", l.pue}, {"ppd", l.ppd}, {"total", l.total}, {"desglose", desglose_json(l.desglose)}};
}
}  // namespace

// Every call counts, but only the first MAX_UUIDS_NO_LEIDOS UUIDs are kept.
void XmlNoLeidos::agregar(const std::string& uuid) {
  ++cantidad;
  if (uuids.size() < MAX_UUIDS_NO_LEIDOS) uuids.push_back(uuid);
}

void XmlNoLeidos::unir(const XmlNoLeidos& otro) {
  // The same document read by several reports counts once; beyond the kept UUIDs that cannot be told,
  // so the larger count stands for the rest.
  std::int64_t nuevos = 0;
  for (const auto& u : otro.uuids) {
    if (std::find(uuids.begin(), uuids.end(), u) != uuids.end()) continue;
    ++nuevos;
    if (uuids.size() < MAX_UUIDS_NO_LEIDOS) uuids.push_back(u);
  }
  // Example: 3 kept here, and otro has 60 with 50 kept, 2 of them already present. That gives
  // max(3 + 48, 60) = 60, with 50 UUIDs kept.
  cantidad = std::max(cantidad + nuevos, otro.cantidad);
  cantidad = std::max<std::int64_t>(cantidad, static_cast<std::int64_t>(uuids.size()));
}

std::string aviso(const XmlNoLeidos& x) {
  if (x.cantidad == 0) return "";
  std::string out =
      "No se pudo leer el XML de " + std::to_string(x.cantidad) + " CFDI; " +
      (x.omitidos ? "quedaron fuera del reporte: " : "se usó el resumen guardado en la importación: ");
  for (std::size_t i = 0; i < x.uuids.size(); ++i) out += (i ? ", " : "") + x.uuids[i];
  // Example: 52 unread with 50 UUIDs kept ends the list with ", …".
  if (x.cantidad > static_cast<std::int64_t>(x.uuids.size())) out += ", …";
  return out;
}

json::Json to_json(const XmlNoLeidos& x) {
  return json::Json{{"cantidad", x.cantidad}, {"uuids", x.uuids}, {"mensaje", aviso(x)}};
}

json::Json to_json(const DesgloseEntry& e) {
  return json::Json{{"tasa", e.tasa}, {"base", e.base}, {"importe", e.importe}};
}

json::Json to_json(const IsrResult& r) {
  const auto& i = r.ingresos_resico;
  // Absent optionals become JSON null rather than 0, so a report without a coefficient shows that
  // none applied.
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

json::Json to_json(const IvaResult& r) {
  json::Json j{{"trasladado", lado_json(r.trasladado)},
               {"acreditable", lado_json(r.acreditable)},
               {"retenido_mes_anterior", r.retenido_mes_anterior},
               {"neto_pagar", r.neto_pagar},
               {"saldo_favor", r.saldo_favor}};
  con_no_leidos(j, r.xml_no_leidos);
  return j;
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
  // Rows are serialized in the order of the result, which is RFC order as sorted by
  // generate_retenciones_report.
  json::Json j{{"retenciones", filas}, {"total_isr", r.total_isr}, {"total_iva", r.total_iva}};
  con_no_leidos(j, r.xml_no_leidos);
  return j;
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
