#include "app/core/reports/diot_service.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "app/core/base/errors.h"
#include "app/core/base/text.h"
#include "app/core/base/timeutil.h"
#include "app/core/base/utf8.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/reports/extraccion.h"

namespace orvanta::diot_service {

using catalogos::round2;
using models::CfdiDocument;
using models::PagoRelacion;

// Matched as plain substrings of normalize()d descriptions, so entries must be lower case and
// without accents to ever match; type 3 is tried over all concepts before type 6.
const std::vector<std::string> OPERATION_03_KEYWORDS = {
    "honorarios",
    "consultoria",
    "asesoria",
    "dictamen",
    "auditoria",
    "profesional",
    "servicios profesionales",
    "medicos",
    "abogados",
    "arquitectos",
    "ingenieros",
    "contables",
    "contabilidad",
    "administrativos",
    "capacitacion",
};

// Tried only when no concept held a type 3 keyword; being substrings, "renta" also matches any
// longer word that contains it.
const std::vector<std::string> OPERATION_06_KEYWORDS = {
    "renta", "arrendamiento", "alquiler", "renta de", "arrendamiento de", "alquiler de",
};

namespace {

using Clasificaciones = std::map<std::pair<std::string, std::string>, std::string>;

// `que` describes the amount for extraccion::numero, which reads the text as a number.
double numero(const std::string& texto, const std::string& que) { return extraccion::numero(texto, que); }

// Whether the first ten characters of a date text are a calendar date of that month and year.
bool en_mes(const std::string& fecha, int mes, int anio) {
  // Only the shape YYYY-MM-DD is accepted, then the date must exist: "2024-02-30T10:00" passes the
  // shape but fails because day 30 exceeds the 29 days of February 2024, while "2024-03-05T09:00"
  // with mes 3 and anio 2024 is true.
  if (fecha.size() < 10) return false;
  const std::string d = fecha.substr(0, 10);
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (d[i] != '-') return false;
    } else if (d[i] < '0' || d[i] > '9') {
      return false;
    }
  }
  const int y = std::atoi(d.substr(0, 4).c_str());
  const int m = std::atoi(d.substr(5, 2).c_str());
  const int day = std::atoi(d.substr(8, 2).c_str());
  if (timeutil::check_month(y, m) != timeutil::MonthCheck::ok || day < 1) return false;
  if (static_cast<unsigned>(day) > timeutil::days_in_month(y, static_cast<unsigned>(m))) return false;
  return m == mes && y == anio;
}

// The first relation of each invoice, in the order stored.
std::unordered_map<std::string, const PagoRelacion*> primeras_relaciones(
    const std::vector<PagoRelacion>& pagos) {
  std::unordered_map<std::string, const PagoRelacion*> out;
  // emplace never overwrites, so the first relation in stored order wins for each invoice. The map
  // holds pointers into `pagos`, which must outlive it unchanged; in generate_diot_report both are
  // const locals.
  for (const auto& r : pagos) out.emplace(r.uuid_factura, &r);
  return out;
}

// A missing relation, a relation without a payment date or a date outside the month all give the
// default {false, nullopt}.
PpdResolucion resolver(const PagoRelacion* r, int mes, int anio) {
  if (!r || !r->fecha_pago || !en_mes(*r->fecha_pago, mes, anio)) return {};
  return {true, r->fecha_pago};
}

// localtime_r gives the machine's local time; the 16-character format fits the 32-byte buffer.
std::string ahora_local() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::array<char, 32> b{};
  std::strftime(b.data(), b.size(), "%Y-%m-%d %H:%M", &tm);
  return b.data();
}

bool contiene_alguna(const std::string& texto, const std::vector<std::string>& claves) {
  return std::any_of(claves.begin(), claves.end(),
                     [&](const std::string& k) { return texto.find(k) != std::string::npos; });
}

// Every stored override, by (receptor, emisor); empty types left out as absent.
Clasificaciones todas_las_clasificaciones() {
  // Reading in rowid order with emplace keeps the first stored row of a repeated pair. Empty types
  // are skipped so classify_operation decides, as get_override also treats them as absent.
  auto s = db::get_session();
  Clasificaciones out;
  for (const auto& c : store::select<models::DiotClasificacion>(s.db(), "ORDER BY rowid"))
    if (!c.tipo_operacion.empty())
      out.emplace(std::make_pair(c.rfc_receptor, c.rfc_emisor), c.tipo_operacion);
  return out;
}

// The payment date a received invoice counts with in the month ("" for one not paid in parts); absent
// when it does not count: a PPD invoice whose first relation did not pay it in the month, once any
// relation is stored at all.
std::optional<std::string> fecha_de_pago(const CfdiDocument& d, bool hay_pagos,
                                         const std::unordered_map<std::string, const PagoRelacion*>& primera,
                                         int mes, int anio) {
  // Non-PPD invoices count with an empty payment date, and so does every PPD invoice while no
  // relation is stored at all. For example, a PPD invoice whose first relation paid on 2024-04-02
  // gives nullopt for March 2024, and the invoice is left out.
  if (d.metodo_pago != "PPD" || !hay_pagos) return std::string();
  auto it = primera.find(d.uuid_cfdi);
  const PpdResolucion r = resolver(it == primera.end() ? nullptr : it->second, mes, anio);
  if (!r.incluido) return std::nullopt;
  return r.fecha_pago.value_or("");
}

// How one invoice counts: its type of operation, its taxes, and the withholdings it states or, stating
// none, the ones its type implies.
struct Operacion {
  TaxBreakdown b;
  std::string tipo;
  Withholdings w;
};

Operacion operacion_de(const CfdiDocument& d, const xml_parser::CfdiFull& xml,
                       const Clasificaciones& manual) {
  // The manual override for (receptor, emisor) wins over keyword classification. Withholdings the
  // XML states are kept when either is non-zero; only when both are zero are they derived from the
  // type. For example, type "3" with base16 1000 and iva16 160 gives IVA 106.67 and ISR 100. All
  // of these amounts stay in the invoice's currency.
  Operacion o;
  o.b = extract_tax_breakdown(xml);
  const auto override_tipo = manual.find(std::make_pair(d.rfc_receptor, d.rfc_emisor));
  o.tipo = override_tipo != manual.end() ? override_tipo->second : classify_operation(xml.conceptos);
  o.w = {o.b.iva_retenido, o.b.isr_retenido};
  if (o.b.iva_retenido == 0.0 && o.b.isr_retenido == 0.0)
    o.w = calculate_withholdings(o.b.base16, o.b.iva16, o.tipo);
  return o;
}

// An amount of the invoice in pesos, at the exchange rate it states.
double pesos(const CfdiDocument& d, double v) {
  return catalogos::convert_currency(v, d.moneda, d.tipo_cambio);
}

// `total` arrives already in pesos, while the breakdown amounts are converted here; each is
// rounded to cents on its own. A missing currency is shown as MXN.
DiotDetalleRow fila_detalle(const CfdiDocument& d, const Operacion& o, double total, std::string fecha_pago) {
  DiotDetalleRow row;
  row.uuid = d.uuid_cfdi;
  row.rfc_proveedor = d.rfc_emisor;
  row.nombre_proveedor = d.nombre_emisor.value_or("");
  row.tipo_operacion = o.tipo;
  row.total = round2(total);
  row.base16 = round2(pesos(d, o.b.base16));
  row.iva16 = round2(pesos(d, o.b.iva16));
  row.iva_retenido = round2(pesos(d, o.w.iva_retenido));
  row.isr_retenido = round2(pesos(d, o.w.isr_retenido));
  row.metodo_pago = d.metodo_pago.value_or("");
  row.fecha_emision = d.fecha_emision.value_or("");
  row.fecha_pago = std::move(fecha_pago);
  row.moneda = d.moneda.value_or("MXN");
  return row;
}

// The supplier rows: one per supplier and type, in the order first met, each amount summed in cents.
class Proveedores {
 public:
  // Groups are keyed by (emisor RFC, type), and the first invoice of a group fixes its supplier
  // name. An index rather than a pointer is stored because push_back may move filas_. Each amount
  // is converted and rounded before being added and the sum rounded again, so two iva16 of 0.004
  // add 0.00, not 0.01.
  void sumar(const CfdiDocument& d, const Operacion& o, double total) {
    const auto clave = std::make_pair(d.rfc_emisor, o.tipo);
    auto g = por_clave_.find(clave);
    if (g == por_clave_.end()) {
      DiotProveedorRow nueva;
      nueva.rfc_proveedor = d.rfc_emisor;
      nueva.nombre_proveedor = d.nombre_emisor.value_or("");
      nueva.tipo_operacion = o.tipo;
      filas_.push_back(std::move(nueva));
      g = por_clave_.emplace(clave, filas_.size() - 1).first;
    }
    DiotProveedorRow& f = filas_[g->second];
    auto sumar = [&](double& campo, double v) { campo = round2(campo + round2(pesos(d, v))); };
    // The total is not passed through pesos here: the caller has already converted it.
    f.total = round2(f.total + round2(total));
    sumar(f.base16, o.b.base16);
    sumar(f.iva16, o.b.iva16);
    sumar(f.base08, o.b.base08);
    sumar(f.iva08, o.b.iva08);
    sumar(f.base0, o.b.base0);
    sumar(f.base_exento, o.b.base_exento);
    sumar(f.iva_retenido, o.w.iva_retenido);
    sumar(f.isr_retenido, o.w.isr_retenido);
    f.num_operaciones += 1;
  }

  // The rows by supplier RFC and type, with the report's totals.
  void cerrar(DiotReport& out) {
    // cerrar must be the last call: it moves filas_ out, and the sort leaves por_clave_'s indexes
    // pointing at other rows.
    std::stable_sort(filas_.begin(), filas_.end(), [](const auto& a, const auto& b) {
      return std::tie(a.rfc_proveedor, a.tipo_operacion) < std::tie(b.rfc_proveedor, b.tipo_operacion);
    });
    // Totals come from the already-rounded group rows; acreditable adds the 16% and 8% IVA.
    double iva = 0.0, iva_ret = 0.0, isr_ret = 0.0;
    for (const auto& f : filas_) {
      iva += f.iva16 + f.iva08;
      iva_ret += f.iva_retenido;
      isr_ret += f.isr_retenido;
    }
    out.total_iva_acreditable = round2(iva);
    out.total_iva_retenido = round2(iva_ret);
    out.total_isr_retenido = round2(isr_ret);
    out.proveedores = std::move(filas_);
    // The count is the number of detail rows, which equals the sum of every group's
    // num_operaciones.
    out.total_operaciones = static_cast<std::int64_t>(out.detalle.size());
    out.sin_operaciones = out.detalle.empty();
  }

 private:
  std::vector<DiotProveedorRow> filas_;
  std::map<std::pair<std::string, std::string>, std::size_t> por_clave_;
};

}  // namespace

std::string normalize(const std::string& texto) {
  // Lower case first, one code point at a time; bytes that are not UTF-8 are kept.
  const std::string bajo = utf8::lower(texto);
  utf8proc_uint8_t* nfd = nullptr;
  const utf8proc_ssize_t len =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(bajo.data()),
                   static_cast<utf8proc_ssize_t>(bajo.size()), &nfd, UTF8PROC_DECOMPOSE);
  // A negative length is utf8proc's error; the fallback works from the original text, not from
  // `bajo`.
  if (len < 0) return text::lower(texto);  // not UTF-8: only ASCII letters fold
  // utf8proc allocates the mapped buffer with malloc, so the guard frees it with std::free on
  // every return.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> guard(nfd, &std::free);
  std::string out;
  out.reserve(static_cast<std::size_t>(len));
  const utf8proc_uint8_t* q = nfd;
  utf8proc_ssize_t rest = len;
  while (rest > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(q, rest, &cp);
    // A sequence utf8proc cannot read ends the output at that point.
    if (n <= 0) break;
    if (cp < 0x0300 || cp > 0x036F) out.append(reinterpret_cast<const char*>(q), static_cast<std::size_t>(n));
    q += n;
    rest -= n;
  }
  return out;
}

std::string classify_operation(const std::vector<xml_parser::ConceptoEntry>& conceptos) {
  // An invoice without concepts falls in the catch-all "85".
  if (conceptos.empty()) return "85";
  std::vector<std::string> textos;
  for (const auto& c : conceptos) textos.push_back(normalize(c.descripcion));
  // One concept with a type 3 keyword decides "3" even when the other concepts are rents.
  for (const auto& t : textos)
    if (contiene_alguna(t, OPERATION_03_KEYWORDS)) return "3";
  for (const auto& t : textos)
    if (contiene_alguna(t, OPERATION_06_KEYWORDS)) return "6";
  return "85";
}

// RFCs are compared as passed, while guardar_clasificacion stores them normalized, so callers need
// normalized RFCs to find a row. An empty stored type counts as none.
std::optional<std::string> get_override(const std::string& rfc_receptor, const std::string& rfc_emisor) {
  auto s = db::get_session();
  auto tipo = store::value<std::string>(
      s.db(),
      "SELECT tipo_operacion FROM diot_clasificacion WHERE rfc_receptor = ? AND rfc_emisor = ? LIMIT 1",
      rfc_receptor, rfc_emisor);
  if (tipo && tipo->empty()) return std::nullopt;
  return tipo;
}
// Rates are matched by their exact text, so a rate written as "0.16" is not counted under any
// column. base_exento sums the concepts that carry no taxes at all. The amounts stay unrounded in
// the invoice's currency, and a bad number throws with the UUID in `que`.
TaxBreakdown extract_tax_breakdown(const xml_parser::CfdiFull& xml) {
  const std::string que = "Un importe de impuestos del CFDI " + xml.uuid;
  TaxBreakdown b;
  for (const auto& t : xml.traslados) {
    if (t.tasaOCuota == "0.160000") {
      b.base16 += numero(t.base, que);
      b.iva16 += numero(t.importe, que);
    } else if (t.tasaOCuota == "0.080000") {
      b.base08 += numero(t.base, que);
      b.iva08 += numero(t.importe, que);
    } else if (t.tasaOCuota == "0.000000") {
      b.base0 += numero(t.base, que);
    }
  }
  for (const auto& r : xml.retenciones) {
    if (r.impuesto == "002")
      b.iva_retenido += numero(r.importe, que);
    else if (r.impuesto == "001")
      b.isr_retenido += numero(r.importe, que);
  }
  for (const auto& c : xml.conceptos)
    if (c.impuestos.empty()) b.base_exento += numero(c.importe, que);
  return b;
}

// Every type other than "3" and "6", including "85" and manual ones, withholds nothing.
Withholdings calculate_withholdings(double base16, double iva16, const std::string& tipo_op) {
  if (tipo_op == "3" || tipo_op == "6")
    return {round2(iva16 * FACTOR_RETENCION_IVA), round2(base16 * FACTOR_RETENCION_ISR)};
  return {0.0, 0.0};
}

// Uses a linear search for the first relation in stored order; the report applies the same rule
// through its precomputed map.
PpdResolucion resolve_ppd(const std::string& uuid_factura, const std::vector<PagoRelacion>& pagos, int mes,
                          int anio) {
  auto it =
      std::find_if(pagos.begin(), pagos.end(), [&](const auto& r) { return r.uuid_factura == uuid_factura; });
  return resolver(it == pagos.end() ? nullptr : &*it, mes, anio);
}

DiotReport generate_diot_report(int mes, int anio, const std::string& cliente,
                                const std::optional<std::string>& rfc) {
  const extraccion::Periodo p = extraccion::periodo_mes(mes, anio);
  DiotReport out;
  out.cliente = cliente;
  out.rfcs = extraccion::get_rfcs("receptor", rfc);
  out.periodo = {mes, anio};
  out.fecha_generacion = ahora_local();
  const auto pagos = extraccion::pagos_relaciones();
  const auto primera = primeras_relaciones(pagos);
  const auto clasificaciones = todas_las_clasificaciones();

  Proveedores proveedores;
  for (const auto& d : extraccion::documentos_del_periodo(p.desde, p.hasta, std::string("I"))) {
    // Leaves out invoices whose receiver is not among out.rfcs, which is empty when `rfc` is not
    // an active receiver.
    if (std::find(out.rfcs.begin(), out.rfcs.end(), d.rfc_receptor) == out.rfcs.end()) continue;
    // Rojo documents, cancelled ones, are left out of the DIOT.
    if (d.semaforo == "rojo") continue;
    auto fecha_pago = fecha_de_pago(d, !pagos.empty(), primera, mes, anio);
    if (!fecha_pago) continue;
    const auto xml = extraccion::leer_cfdi(d);
    // An unreadable XML has no per-rate bases, so the invoice is named in xml_no_leidos and
    // counted nowhere else.
    if (!xml) {
      out.xml_no_leidos.agregar(d.uuid_cfdi);
      continue;
    }
    const Operacion o = operacion_de(d, *xml, clasificaciones);
    // The total is converted once here and reused in the same pesos by both the detail row and the
    // group.
    const double total = pesos(d, extraccion::numero(d.total, "El total del CFDI " + d.uuid_cfdi));
    out.detalle.push_back(fila_detalle(d, o, total, std::move(*fecha_pago)));
    proveedores.sumar(d, o, total);
  }
  proveedores.cerrar(out);
  return out;
}

models::DiotClasificacion guardar_clasificacion(const std::string& rfc_receptor,
                                                const std::string& rfc_emisor, const std::string& tipo) {
  // RFCs are validated as typed, before normalizing, so the error shows the user's text.
  for (const auto* rfc : {&rfc_receptor, &rfc_emisor})
    if (!rfc_service::validar_rfc(*rfc)) throw ValueError("Formato de RFC inválido: " + *rfc);
  const std::string t = text::trim(tipo);
  // The length is counted in characters by utf8::length, not bytes, after trimming; the message
  // quotes the untrimmed `tipo`.
  if (t.empty() || utf8::length(t) > 2)
    throw ValueError("El tipo de operación debe tener 1 o 2 caracteres, no \"" + tipo + "\".");
  const std::string receptor = rfc_service::normalizar(rfc_receptor);
  const std::string emisor = rfc_service::normalizar(rfc_emisor);
  return db::with_write_retry([&](db::Session& s) {
    // The pair is looked up inside the write, so an existing row is updated rather than a second
    // one inserted.
    auto row = store::find_one<models::DiotClasificacion>(s.db(), "WHERE rfc_receptor = ? AND rfc_emisor = ?",
                                                          receptor, emisor);
    if (row) {
      row->tipo_operacion = t;
      store::update(s.db(), *row);
      return *row;
    }
    models::DiotClasificacion nueva;
    nueva.rfc_receptor = receptor;
    nueva.rfc_emisor = emisor;
    nueva.tipo_operacion = t;
    store::insert(s.db(), nueva);
    return nueva;
  });
}

json::Json to_json(const DiotReport& r) {
  json::Json proveedores = json::Json::array();
  for (const auto& f : r.proveedores) {
    proveedores.push_back(json::Json{{"rfc_proveedor", f.rfc_proveedor},
                                     {"nombre_proveedor", f.nombre_proveedor},
                                     {"tipo_operacion", f.tipo_operacion},
                                     {"total", f.total},
                                     {"base16", f.base16},
                                     {"iva16", f.iva16},
                                     {"base08", f.base08},
                                     {"iva08", f.iva08},
                                     {"base0", f.base0},
                                     {"base_exento", f.base_exento},
                                     {"iva_retenido", f.iva_retenido},
                                     {"isr_retenido", f.isr_retenido},
                                     {"num_operaciones", f.num_operaciones}});
  }
  json::Json detalle = json::Json::array();
  for (const auto& d : r.detalle) {
    // Detail rows carry only the 16% amounts; the 8%, 0% and exempt columns appear only on
    // supplier rows.
    detalle.push_back(json::Json{{"uuid", d.uuid},
                                 {"rfc_proveedor", d.rfc_proveedor},
                                 {"nombre_proveedor", d.nombre_proveedor},
                                 {"tipo_operacion", d.tipo_operacion},
                                 {"total", d.total},
                                 {"base16", d.base16},
                                 {"iva16", d.iva16},
                                 {"iva_retenido", d.iva_retenido},
                                 {"isr_retenido", d.isr_retenido},
                                 {"metodo_pago", d.metodo_pago},
                                 {"fecha_emision", d.fecha_emision},
                                 {"fecha_pago", d.fecha_pago},
                                 {"moneda", d.moneda}});
  }
  json::Json j{{"cliente", r.cliente},
               {"rfcs", r.rfcs},
               {"periodo", json::Json{{"mes", r.periodo.mes}, {"anio", r.periodo.anio}}},
               {"fecha_generacion", r.fecha_generacion},
               {"total_operaciones", r.total_operaciones},
               {"total_iva_acreditable", r.total_iva_acreditable},
               {"total_iva_retenido", r.total_iva_retenido},
               {"total_isr_retenido", r.total_isr_retenido},
               {"proveedores", proveedores},
               {"detalle", detalle},
               {"sin_operaciones", r.sin_operaciones}};
  // The key appears only when at least one XML could not be read.
  if (r.xml_no_leidos.cantidad > 0) j["xml_no_leidos"] = extraccion::to_json(r.xml_no_leidos);
  return j;
}

}  // namespace orvanta::diot_service
