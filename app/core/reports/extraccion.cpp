/*
 * Loads CFDI documents, payment relations, RFCs and profit coefficients from the SQLite database
 * and reads each document's XML file for the fiscal reports. When a file cannot be read, amounts
 * come from the tax summary stored at import (`impuestos_json`), and `XmlNoLeidos` counts those
 * documents for a warning. `Lector` caches one read per document id and records each failure once;
 * `Relaciones` indexes the payment relations by payment and by invoice. Rate breakdowns are merged
 * by rate label and ordered 16%, 8%, 0%, Exento. Amount text that does not parse throws ValueError
 * naming what was being read.
 */
#include "app/core/reports/extraccion.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <unordered_set>
#include <utility>

#include "app/core/base/errors.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/timeutil.h"
#include "app/core/base/xml.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/reports/reports_internal.h"

namespace orvanta::extraccion {

using catalogos::round2;
using models::CfdiDocument;
using models::PagoRelacion;
using xml_parser::TaxEntry;

// Absent or empty text counts as 0; other text must parse as a decimal, or a ValueError quotes
// `que` and the text.
double numero(const std::optional<std::string>& texto, const std::string& que) {
  if (!texto || texto->empty()) return 0.0;
  if (auto v = numfmt::parse_decimal(*texto)) return *v;
  throw ValueError(que + " no es un número: \"" + *texto + "\"");
}

namespace {

// The columns the reports read of a document; the others stay empty in the records they load.
constexpr const char* COLUMNAS_REPORTE =
    "id, uuid_cfdi, rfc_emisor, rfc_receptor, nombre_emisor, nombre_receptor, total, fecha_emision, "
    "tipo_comprobante, metodo_pago, moneda, tipo_cambio, impuestos_json, file_path, semaforo";

// Reads columns by position in the order of COLUMNAS_REPORTE, so the list and these indexes must
// change together. A NULL id, UUID, RFC, tax summary or semaforo becomes an empty string; the
// other fields stay absent.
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
  // An empty list opens no session.
  if (uuids.empty()) return out;
  auto s = db::get_session();
  // One prepared statement serves every UUID; it is reset and rebound on each pass.
  SQLite::Statement st(
      s.db(), std::string("SELECT ") + COLUMNAS_REPORTE + " FROM cfdi_documents WHERE uuid_cfdi = ?");
  for (const auto& u : uuids) {
    // Repeated UUIDs are looked up once.
    if (out.count(u)) continue;
    st.tryReset();
    st.bind(1, u);
    // A UUID not stored gets no entry; if several rows share a UUID, the first row returned is
    // kept.
    if (st.executeStep()) out.emplace(u, fila_reporte(st));
  }
  return out;
}

// Pads a month to two digits for messages: 3 gives "03".
std::string dos_digitos(int n) {
  std::array<char, 8> b{};
  std::snprintf(b.data(), b.size(), "%02d", n);
  return b.data();
}

// An amount of the stored tax summary: a number, or text that reads as one; anything else counts as 0.
double de_resumen(const json::Json& resumen, const char* clave) {
  if (!resumen.is_object()) return 0.0;
  auto it = resumen.find(clave);
  if (it == resumen.end() || it->is_null()) return 0.0;
  if (it->is_number()) return it->get<double>();
  // An empty string counts as 0, but text that does not parse throws ValueError through `numero`
  // instead of counting as 0.
  if (it->is_string())
    return numero(it->get<std::string>(), std::string("El importe ") + clave + " guardado");
  return 0.0;
}

// Whether the namespace of an element is the payroll complement's.
bool es_nomina12(xml::Node n) {
  // An element without a namespace, or whose namespace URI is not exactly the payroll
  // complement's, does not match.
  return n && n->ns && n->ns->href &&
         std::string_view(reinterpret_cast<const char*>(n->ns->href)) == "http://www.sat.gob.mx/nomina12";
}

std::vector<NominaComplemento> leer_nominas(const xml::Document& doc) {
  std::vector<NominaComplemento> out;
  xml::ExpansionScope budget(doc);
  // Every element named Nomina anywhere under the root is visited by local name; those in another
  // namespace are skipped.
  for (xml::Node n : xml::local_all(doc.root(), "Nomina")) {
    if (!es_nomina12(n)) continue;
    NominaComplemento c;
    // A missing Percepciones or Deducciones leaves the matching fields at their defaults.
    if (xml::Node p = xml::local_child(n, "Percepciones")) c.total_exento = xml::find_attr(p, "TotalExento");
    if (xml::Node d = xml::local_child(n, "Deducciones")) {
      c.total_impuestos_retenidos = xml::find_attr(d, "TotalImpuestosRetenidos");
      // Only direct children of Deducciones are scanned, and non-element nodes are skipped.
      for (xml::Node line = d->children; line; line = line->next) {
        if (line->type != XML_ELEMENT_NODE || xml::local_name(line) != "Deduccion") continue;
        // Only amounts of Deduccion lines whose TipoDeduccion is "002" are kept, as raw text.
        if (xml::attr(line, "TipoDeduccion") == "002")
          c.isr_deducciones.push_back(xml::attr(line, "Importe"));
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Clears the seals, printed expression, related documents and each concept's description and taxes
// so a cached read holds less memory; code reading those fields from a cached read sees them
// empty.
void aligerar(xml_parser::CfdiFull& f) {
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

}  // namespace

// ---- internal pieces of the fiscal reports --------------------------------------------------------

bool en(const std::vector<std::string>& lista, const std::string& v) {
  // Linear search; fine for short lists.
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// These build the names used in ValueError messages when an amount of the document does not parse.
std::string que_total(const CfdiDocument& d) { return "El total del CFDI " + d.uuid_cfdi; }
std::string que_impuesto(const CfdiDocument& d) {
  return "El importe de un impuesto del CFDI " + d.uuid_cfdi;
}
std::string que_monto(const PagoRelacion& r) {
  return "El monto pagado a la factura " + r.uuid_factura + " por el pago " + r.uuid_pago.value_or("");
}

// Indexes hold positions in `lista`, which must not be reordered afterwards; relations with no
// payment UUID appear only in `por_factura`.
Relaciones::Relaciones(std::vector<PagoRelacion> l) : lista(std::move(l)) {
  for (std::size_t i = 0; i < lista.size(); ++i) {
    if (lista[i].uuid_pago) por_pago[*lista[i].uuid_pago].push_back(i);
    por_factura[lista[i].uuid_factura].push_back(i);
  }
}

const std::vector<std::size_t>& Relaciones::de_pago(const std::string& uuid) const {
  // A UUID with no relations gets a shared static empty vector, so the returned reference is
  // always valid.
  static const std::vector<std::size_t> ninguna;
  auto it = por_pago.find(uuid);
  return it == por_pago.end() ? ninguna : it->second;
}

const std::vector<std::size_t>& Relaciones::de_factura(const std::string& uuid) const {
  static const std::vector<std::size_t> ninguna;
  auto it = por_factura.find(uuid);
  return it == por_factura.end() ? ninguna : it->second;
}

// The IVA transfers of a document given what reading its file gave.
std::vector<TaxEntry> traslados_iva_de(const CfdiDocument& doc, const XmlLeido* xml) {
  std::vector<TaxEntry> out;
  if (xml) {
    // With the XML read, every transfer whose impuesto is "002" is returned as written in the
    // file.
    for (const auto& t : xml->full.traslados)
      if (t.impuesto == "002") out.push_back(t);
    return out;
  }
  const json::Json resumen = doc.impuestos();
  const double iva = de_resumen(resumen, "iva_trasladado");
  // Zero transferred IVA yields no entry, whatever the stored base.
  if (iva != 0.0) {
    TaxEntry e;
    e.base = numfmt::format_float(de_resumen(resumen, "base_gravable"));
    e.impuesto.clear();
    // The summary gives no rate, so the synthesized entry takes "0.160000", which `tasa_label`
    // shows as "16%"; its impuesto is left empty.
    e.tasaOCuota = "0.160000";
    e.importe = numfmt::format_float(iva);
    out.push_back(std::move(e));
  }
  return out;
}

Retenciones retenciones_de(const CfdiDocument& doc, const XmlLeido* xml) {
  double isr = 0.0, iva = 0.0;
  if (xml) {
    for (const auto& r : xml->full.retenciones) {
      // Withholdings with impuesto "001" add to ISR and "002" to IVA; any other is ignored. Text
      // that does not parse throws.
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
  // Each sum is rounded once, after all lines are added.
  return {round2(isr), round2(iva)};
}

const XmlLeido* Lector::leer(const CfdiDocument& doc) {
  // Reads are cached by document id; a failed read is cached as absent, so a bad file is read once
  // and counted once in `no_leidos_`.
  auto it = cache_.find(doc.id);
  if (it == cache_.end()) {
    std::optional<XmlLeido> x = leer_xml(doc);
    if (x)
      aligerar(x->full);
    else
      no_leidos_.agregar(doc.uuid_cfdi);
    it = cache_.emplace(doc.id, std::move(x)).first;
  }
  return it->second ? &*it->second : nullptr;
}

// The invoices that the relations of the given payment documents name, looked up in one session.
std::unordered_map<std::string, CfdiDocument> facturas_de(const Relaciones& rel,
                                                          const std::vector<const CfdiDocument*>& pagos) {
  // Each invoice UUID is collected once, in order of first appearance, before the single lookup;
  // invoices not stored are missing from the map.
  std::vector<std::string> uuids;
  std::unordered_set<std::string> vistos;
  for (const auto* p : pagos)
    for (std::size_t i : rel.de_pago(p->uuid_cfdi))
      if (vistos.insert(rel.lista[i].uuid_factura).second) uuids.push_back(rel.lista[i].uuid_factura);
  return documentos_por_uuid(uuids);
}

json::Json desglose_json(const Desglose& d) {
  json::Json a = json::Json::array();
  // The entries keep the order the breakdown has.
  for (const auto& e : d) a.push_back(to_json(e));
  return a;
}

void con_no_leidos(json::Json& j, const XmlNoLeidos& x) {
  // The key is added only when at least one document could not be read.
  if (x.cantidad > 0) j["xml_no_leidos"] = to_json(x);
}

// ---- periods --------------------------------------------------------------------------------------

Periodo periodo_mes(int mes, int anio) {
  // The month must be 1 to 12 and the year 1 to 9999; either failure throws ValueError.
  switch (timeutil::check_month(anio, mes)) {
    case timeutil::MonthCheck::bad_month:
      throw ValueError("Mes inválido: " + std::to_string(mes) + ". Debe estar entre 1 y 12.");
    case timeutil::MonthCheck::bad_year:
      throw ValueError("Año inválido: " + std::to_string(anio) + ". Debe estar entre 1 y 9999.");
    case timeutil::MonthCheck::ok:
      break;
  }
  timeutil::MonthPeriod p = timeutil::month_period(anio, mes);
  return {std::move(p.first), std::move(p.last)};
}

// ---- data access ----------------------------------------------------------------------------------

std::vector<std::string> get_rfcs(const std::string& tipo, const std::optional<std::string>& rfc) {
  // An unknown type returns nothing without touching the database.
  if (tipo != "emisor" && tipo != "receptor" && tipo != "ambos") return {};
  auto s = db::get_session();
  std::vector<std::string> out;
  const auto filas =
      rfc ? store::select<models::Rfc>(s.db(), "WHERE is_active = 1 AND rfc = ? ORDER BY rowid",
                                       rfc_service::normalizar(*rfc))
          : store::select<models::Rfc>(s.db(), "WHERE is_active = 1 ORDER BY rowid");
  for (const auto& r : filas) {
    // Asking for "ambos" takes every RFC; otherwise an RFC of that type or of type "ambos"
    // qualifies.
    if (tipo == "ambos" || r.tipo == tipo || r.tipo == "ambos") out.push_back(r.rfc);
  }
  return out;
}

// Both date bounds are inclusive; rows are ordered by emission date, then insertion order.
std::vector<CfdiDocument> docs_periodo(const std::string& fecha_desde, const std::string& fecha_hasta,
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

// Same filter and order as `docs_periodo`, but only the COLUMNAS_REPORTE fields are loaded,
// through `fila_reporte`.
std::vector<CfdiDocument> documentos_del_periodo(const std::string& desde, const std::string& hasta,
                                                 const std::optional<std::string>& tipo) {
  auto s = db::get_session();
  std::string sql = std::string("SELECT ") + COLUMNAS_REPORTE +
                    " FROM cfdi_documents WHERE fecha_emision >= ? AND fecha_emision <= ?";
  if (tipo) sql += " AND tipo_comprobante = ?";
  sql += " ORDER BY fecha_emision, rowid";
  SQLite::Statement st(s.db(), sql);
  st.bind(1, desde);
  st.bind(2, hasta);
  // Parameter 3 is bound only when the type clause was added above.
  if (tipo) st.bind(3, *tipo);
  std::vector<CfdiDocument> out;
  while (st.executeStep()) out.push_back(fila_reporte(st));
  return out;
}

std::vector<PagoRelacion> pagos_relaciones() {
  auto s = db::get_session();
  return store::select<PagoRelacion>(s.db(), "ORDER BY rowid");
}

// No row gives nullopt. Example message: "El coeficiente de utilidad de 2024-03".
std::optional<double> get_coeficiente(const std::string& rfc_id, int anio, int mes) {
  auto s = db::get_session();
  auto row = store::find_one<models::RfcCoeficiente>(s.db(), "WHERE rfc_id = ? AND anio = ? AND mes = ?",
                                                     rfc_id, anio, mes);
  if (!row) return std::nullopt;
  const std::string que = "El coeficiente de utilidad de " + std::to_string(anio) + "-" + dos_digitos(mes);
  // An empty value is rejected here because `numero` would read it as 0.
  if (row->coeficiente.empty()) throw ValueError(que + " no es un número: \"\"");
  return numero(row->coeficiente, que);
}

std::optional<std::string> rfc_id_por_texto(const std::string& rfc_texto) {
  auto s = db::get_session();
  // Exact match on the stored text, with no normalization; the first matching row wins.
  return store::value<std::string>(s.db(), "SELECT id FROM rfcs WHERE rfc = ? LIMIT 1", rfc_texto);
}

std::optional<XmlLeido> leer_xml(const CfdiDocument& doc) {
  // A missing path, a missing file, or any std::exception while reading or parsing gives nullopt;
  // an error from `exists` counts as a missing file.
  try {
    if (!doc.file_path || doc.file_path->empty()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::exists(*doc.file_path, ec)) return std::nullopt;
    const std::string bytes = import_service::read_xml_file(*doc.file_path);
    const xml_parser::CfdiXml parsed(bytes);
    XmlLeido out;
    out.full = parsed.full();
    // The payroll complements come from the parsed tree, alongside the full document data.
    out.nominas = leer_nominas(parsed.tree());
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Same guards as `leer_xml`, but only the full parse: no payroll data and no lightening.
std::optional<xml_parser::CfdiFull> leer_cfdi(const CfdiDocument& doc) {
  try {
    if (!doc.file_path || doc.file_path->empty()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::exists(*doc.file_path, ec)) return std::nullopt;
    return xml_parser::parse_cfdi_full(import_service::read_xml_file(*doc.file_path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double get_subtotal(const CfdiDocument& doc) {
  const double total = numero(doc.total, [&] { return que_total(doc); });
  const json::Json resumen = doc.impuestos();
  // Total minus transferred tax plus withheld tax, from the stored summary: total 1160 with 160
  // transferred and 0 withheld gives 1000.
  return round2(total - de_resumen(resumen, "impuesto_trasladado") +
                de_resumen(resumen, "impuesto_retenido"));
}

std::vector<TaxEntry> extract_traslados_iva(const CfdiDocument& doc) {
  // Reads the file on every call, with no cache and nothing recorded when it cannot be read.
  const auto xml = leer_xml(doc);
  return traslados_iva_de(doc, xml ? &*xml : nullptr);
}

Retenciones extract_retenciones(const CfdiDocument& doc) {
  const auto xml = leer_xml(doc);
  return retenciones_de(doc, xml ? &*xml : nullptr);
}

std::string tasa_label(const std::optional<std::string>& tasa_raw) {
  // An absent rate is shown as "Exento".
  if (!tasa_raw) return "Exento";
  if (*tasa_raw == "0.160000") return "16%";
  if (*tasa_raw == "0.080000") return "8%";
  if (*tasa_raw == "0.000000") return "0%";
  // Other rates are parsed and shown as a percentage with two decimals: "0.106667" gives "10.67%";
  // text that does not parse shows as "Exento".
  const auto r = numfmt::parse_decimal(*tasa_raw);
  if (!r) return "Exento";
  std::array<char, 64> b{};
  std::snprintf(b.data(), b.size(), "%.2f", *r * 100);
  return std::string(b.data()) + "%";
}

void merge_desglose(Desglose& desglose, const std::string& tasa, double base, double importe) {
  // Entries are matched by rate label; a new label starts at zero and goes at the end.
  auto it =
      std::find_if(desglose.begin(), desglose.end(), [&](const DesgloseEntry& e) { return e.tasa == tasa; });
  if (it == desglose.end()) {
    desglose.push_back({tasa, 0.0, 0.0});
    it = desglose.end() - 1;
  }
  // Rounding after each addition keeps the running totals in cents.
  it->base = round2(it->base + base);
  it->importe = round2(it->importe + importe);
}

Desglose orden_desglose(const Desglose& desglose) {
  // A label missing from `orden` sorts after "Exento", and the stable sort keeps such labels in
  // first-seen order; the input is left as it was.
  static const std::array<std::string_view, 4> orden{"16%", "8%", "0%", "Exento"};
  auto pos = [](const DesgloseEntry& e) {
    auto it = std::find(orden.begin(), orden.end(), e.tasa);
    return static_cast<int>(it - orden.begin());
  };
  Desglose out = desglose;
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return pos(a) < pos(b); });
  return out;
}

json::Json to_json(const DesgloseEntry& e) {
  return json::Json{{"tasa", e.tasa}, {"base", e.base}, {"importe", e.importe}};
}

// ---- documents read from their summary -----------------------------------------------------------

void XmlNoLeidos::agregar(const std::string& uuid) {
  // The count always grows, but only the first MAX_UUIDS_NO_LEIDOS UUIDs are kept.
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
  // Example: this side keeps 3 UUIDs with count 3, and the other keeps {one already here, one new}
  // with count 10: one is new, so the count is max(4, 10) = 10.
  cantidad = std::max(cantidad + nuevos, otro.cantidad);
  // The count never falls below the number of UUIDs listed.
  cantidad = std::max<std::int64_t>(cantidad, static_cast<std::int64_t>(uuids.size()));
}

std::string aviso(const XmlNoLeidos& x) {
  // No unread documents means no warning text.
  if (x.cantidad == 0) return "";
  std::string out =
      "No se pudo leer el XML de " + std::to_string(x.cantidad) + " CFDI; " +
      (x.omitidos ? "quedaron fuera del reporte: " : "se usó el resumen guardado en la importación: ");
  for (std::size_t i = 0; i < x.uuids.size(); ++i) out += (i ? ", " : "") + x.uuids[i];
  // "…" marks that more documents were counted than are listed.
  if (x.cantidad > static_cast<std::int64_t>(x.uuids.size())) out += ", …";
  return out;
}

json::Json to_json(const XmlNoLeidos& x) {
  return json::Json{{"cantidad", x.cantidad}, {"uuids", x.uuids}, {"mensaje", aviso(x)}};
}

}  // namespace orvanta::extraccion
