// The five monthly reports over a generated month, timed side by side with a literal form of their
// loops: every payment relation scanned for every payment document, one database lookup per relation,
// every document's file read again by each extraction.
//
//   reports_bench WORK_DIR [--docs N] [--relations N] [--seed S] [--skip-literal]
//
// WORK_DIR gets the database and the month's XML files (made once; an existing database is reused).
// Prints one line per report and a total for each form, and whether both gave the same results.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/core/base/json.h"
#include "app/core/base/numfmt.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/reports/diot_service.h"
#include "app/core/reports/fiscal_service.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using catalogos::round2;
using models::CfdiDocument;
using models::PagoRelacion;

// The firm whose five reports are built. Each generated document is issued or received by it.
constexpr const char* FIRMA = "FIR010101AA1";
constexpr int MES = 3, ANIO = 2024;

// Deterministic generator: next adds a fixed step to the state and mixes the sum with shifts and
// multiplications, so a seed always yields the same month.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Inclusive at both ends: range(1, 100) yields 1 to 100, so chance(30) is true for 30 of the 100
  // values.
  long range(long lo, long hi) {
    return lo + static_cast<long>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(int percent) { return range(1, 100) <= percent; }

 private:
  std::uint64_t state_;
};

// Two-decimal text, the form amounts take both in the XML and in CfdiDocument::total.
std::string money(double v) {
  std::array<char, 48> b{};
  std::snprintf(b.data(), b.size(), "%.2f", v);
  return b.data();
}

// Both groups carry n: n=26 gives 0000001A-0000-4000-8000-00000000001A. The UUID, the file name
// and the relations therefore all derive from the document number.
std::string uuid_n(long n) {
  std::array<char, 64> b{};
  std::snprintf(b.data(), b.size(), "%08lX-0000-4000-8000-%012lX", n, n);
  return b.data();
}

// Yields the attribute with a leading space, as in ' Moneda="MXN"', so calls can be chained
// directly.
std::string attr(const char* k, const std::string& v) { return std::string(" ") + k + "=\"" + v + "\""; }

// One generated document. tasa, the two retentions and the payroll amounts matter only to the
// types whose branches read them.
struct Gen {
  std::string tipo, metodo, emisor, nombre_emisor, receptor, fecha, descripcion;
  double base = 0, tasa = 0.16, isr_ret = 0, iva_ret = 0;
  bool nomina = false;
  double exento = 0, isr_nomina = 0;
};

std::string xml_of(const Gen& g, const std::string& uuid, double total) {
  const double iva = round2(g.base * g.tasa);
  // Only 0.16 and 0.08 get their own TasaOCuota; any other tasa is written as zero.
  std::string tasa = g.tasa == 0.16 ? "0.160000" : g.tasa == 0.08 ? "0.080000" : "0.000000";
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante "
      "xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\""
      " xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\""
      " xmlns:nomina12=\"http://www.sat.gob.mx/nomina12\" Version=\"4.0\"" +
      attr("Fecha", g.fecha + "T10:00:00") + attr("SubTotal", money(g.base)) + attr("Moneda", "MXN") +
      attr("Total", money(total)) + attr("TipoDeComprobante", g.tipo) +
      (g.metodo.empty() ? "" : attr("MetodoPago", g.metodo)) + ">";
  x += "<cfdi:Emisor" + attr("Rfc", g.emisor) + attr("Nombre", g.nombre_emisor) +
       attr("RegimenFiscal", "601") + "/>";
  x +=
      "<cfdi:Receptor" + attr("Rfc", g.receptor) + attr("Nombre", "RECEPTOR") + attr("UsoCFDI", "G03") + "/>";
  // Only ingreso and egreso documents carry taxes; payments and payroll get neither the
  // concept-level nor the document-level Impuestos.
  const bool impuestos = g.tipo == "I" || g.tipo == "E";
  x += "<cfdi:Conceptos><cfdi:Concepto" + attr("ClaveProdServ", "84111506") + attr("Cantidad", "1") +
       attr("Descripcion", g.descripcion) + attr("ValorUnitario", money(g.base)) +
       attr("Importe", money(g.base)) + ">";
  std::string traslado = "<cfdi:Traslado" + attr("Base", money(g.base)) + attr("Impuesto", "002") +
                         attr("TipoFactor", "Tasa") + attr("TasaOCuota", tasa) + attr("Importe", money(iva)) +
                         "/>";
  std::string ret;
  if (g.isr_ret > 0)
    ret += "<cfdi:Retencion" + attr("Base", money(g.base)) + attr("Impuesto", "001") +
           attr("TipoFactor", "Tasa") + attr("TasaOCuota", "0.100000") + attr("Importe", money(g.isr_ret)) +
           "/>";
  if (g.iva_ret > 0)
    ret += "<cfdi:Retencion" + attr("Base", money(g.base)) + attr("Impuesto", "002") +
           attr("TipoFactor", "Tasa") + attr("TasaOCuota", "0.106667") + attr("Importe", money(g.iva_ret)) +
           "/>";
  // At concept level Traslados come before Retenciones, while the document-level block below puts
  // Retenciones first.
  if (impuestos)
    x += "<cfdi:Impuestos><cfdi:Traslados>" + traslado + "</cfdi:Traslados>" +
         (ret.empty() ? "" : "<cfdi:Retenciones>" + ret + "</cfdi:Retenciones>") + "</cfdi:Impuestos>";
  x += "</cfdi:Concepto></cfdi:Conceptos>";
  if (impuestos) {
    x += "<cfdi:Impuestos" + attr("TotalImpuestosTrasladados", money(iva)) +
         (ret.empty() ? "" : attr("TotalImpuestosRetenidos", money(g.isr_ret + g.iva_ret))) + ">" +
         (ret.empty() ? "" : "<cfdi:Retenciones>" + ret + "</cfdi:Retenciones>") + "<cfdi:Traslados>" +
         traslado + "</cfdi:Traslados></cfdi:Impuestos>";
  }
  x += "<cfdi:Complemento>";
  // Payroll adds exempt perceptions and one ISR deduction, TipoDeduccion 002, equal to isr_nomina.
  if (g.nomina) {
    x += "<nomina12:Nomina Version=\"1.2\"><nomina12:Percepciones" + attr("TotalExento", money(g.exento)) +
         "/><nomina12:Deducciones" + attr("TotalImpuestosRetenidos", money(g.isr_nomina)) +
         "><nomina12:Deduccion TipoDeduccion=\"002\"" + attr("Importe", money(g.isr_nomina)) +
         "/></nomina12:Deducciones></nomina12:Nomina>";
  }
  x += "<tfd:TimbreFiscalDigital Version=\"1.1\"" + attr("UUID", uuid) +
       "/></cfdi:Complemento></cfdi:Comprobante>\n";
  return x;
}

// Writes the month: files and rows in one transaction.
void generar(const fs::path& dir, long docs, long relaciones, std::uint64_t seed) {
  // Every draw in the month comes from this one generator in a fixed order, so adding or moving an
  // rng call changes every later document for a given seed.
  Rng rng(seed);
  fs::create_directories(dir / "xml");
  // One write session holds every row until the commit at the end, while the XML files are written
  // as the loop goes.
  auto s = db::get_session(db::Intent::Write);
  SQLite::Database& d = s.db();
  store::Inserter<models::Rfc> ins_rfc(d);
  store::Inserter<CfdiDocument> ins_doc(d);
  store::Inserter<PagoRelacion> ins_rel(d);
  models::Rfc firma;
  firma.rfc = FIRMA;
  // firma.id is read after this insert to link the March 2024 coefficient of 0.2 to the firm.
  ins_rfc(firma);
  models::RfcCoeficiente c;
  c.rfc_id = firma.id;
  c.anio = ANIO;
  c.mes = MES;
  c.coeficiente = "0.2";
  store::insert(d, c);
  const std::vector<std::string> descripciones = {"Honorarios por asesoría fiscal", "Renta de oficina",
                                                  "Papelería y consumibles", "Flete terrestre"};
  // Shares of the month: 40 % issued invoices, 20 % received, 5 % credit notes, 25 % payments, 10 % payroll.
  const long n_pagos = docs / 4;
  std::vector<std::string> ppd_emitidas, ppd_recibidas;
  std::vector<std::pair<long, bool>> pagos;  // number, issued
  for (long n = 1; n <= docs; ++n) {
    Gen g;
    const long dia = rng.range(1, 31);
    std::array<char, 16> f{};
    std::snprintf(f.data(), f.size(), "%04d-%02d-%02ld", ANIO, MES, dia);
    g.fecha = f.data();
    // The type comes from position. With 20,000 documents, n 1–7,999 are issued invoices,
    // 8,000–11,999 received, 12,000–12,999 credit notes, 13,000–17,999 payments (exactly n_pagos =
    // 5,000) and 18,000–20,000 payroll.
    const long roll = (n * 100) / docs;
    g.base = static_cast<double>(rng.range(100, 100000));
    g.descripcion = descripciones[static_cast<std::size_t>(rng.range(0, 3))];
    // 200 possible suppliers, P1000101AB1 to P2990101AB1.
    const std::string proveedor = "P" + std::to_string(100 + rng.range(0, 199)) + "0101AB1";
    bool pago = false, emitido = false;
    if (roll < 40) {
      g.tipo = "I", g.emisor = FIRMA, g.receptor = "CLI010101AB1", g.metodo = rng.chance(50) ? "PUE" : "PPD";
      if (rng.chance(10)) g.tasa = 0.08;
    } else if (roll < 60) {
      g.tipo = "I", g.emisor = proveedor, g.receptor = FIRMA, g.metodo = rng.chance(50) ? "PUE" : "PPD";
      // 30 % of received invoices withhold 10 % ISR and two thirds of the 16 % IVA: base 1,000
      // gives 100.00 and 106.67.
      if (rng.chance(30)) g.isr_ret = round2(g.base * 0.1), g.iva_ret = round2(g.base * 0.16 * 2 / 3);
    } else if (roll < 65) {
      g.tipo = "E", g.emisor = FIRMA, g.receptor = "CLI010101AB1", g.metodo = "PUE";
    } else if (roll < 90 && static_cast<long>(pagos.size()) < n_pagos) {
      pago = true;
      emitido = rng.chance(50);
      // Payments carry no base and no taxes, so their total is 0.00.
      g.tipo = "P", g.base = 0, g.emisor = emitido ? FIRMA : proveedor,
      g.receptor = emitido ? "CLI010101AB1" : FIRMA;
    } else {
      g.tipo = "N", g.emisor = FIRMA,
      g.receptor = "EMP" + std::to_string(100 + rng.range(0, 499)) + "0101AB1", g.nomina = true,
      g.exento = static_cast<double>(rng.range(0, 2000)), g.isr_nomina = round2(g.base * 0.1);
    }
    g.nombre_emisor = g.emisor == FIRMA ? "FIRMA" : "PROVEEDOR " + g.emisor;
    // For payroll, base 5,000 gives isr_nomina 500.00 and total 4,500.00, with no IVA.
    const double iva = g.tipo == "I" || g.tipo == "E" ? round2(g.base * g.tasa) : 0.0;
    const double total = g.nomina ? g.base - g.isr_nomina : round2(g.base + iva - g.isr_ret - g.iva_ret);
    const std::string u = uuid_n(n);
    const std::string xml = xml_of(g, u, total);
    const fs::path path = dir / "xml" / (u + ".xml");
    std::ofstream(path, std::ios::binary) << xml;
    CfdiDocument doc;
    doc.uuid_cfdi = u;
    doc.rfc_emisor = g.emisor;
    doc.rfc_receptor = g.receptor;
    doc.nombre_emisor = g.nombre_emisor;
    doc.nombre_receptor = "RECEPTOR";
    doc.total = money(total);
    doc.fecha_emision = g.fecha;
    doc.tipo_comprobante = g.tipo;
    if (!g.metodo.empty()) doc.metodo_pago = g.metodo;
    doc.moneda = "MXN";
    doc.impuestos_json.clear();
    json::Writer w(doc.impuestos_json);
    // impuestos_json is parsed from the XML just built, so the row and the file agree.
    xml_parser::write_json(w, xml_parser::extract_impuestos_summary(xml));
    doc.file_path = path.string();
    // About 3 % of documents are rojo, which several reports skip.
    doc.semaforo = rng.chance(3) ? "rojo" : "verde";
    ins_doc(doc);
    // Only PPD invoices are kept for later payment, in one list per side.
    if (g.tipo == "I" && g.metodo == "PPD") (g.emisor == FIRMA ? ppd_emitidas : ppd_recibidas).push_back(u);
    if (pago) pagos.push_back({n, emitido});
  }
  // Each payment pays a few invoices of its side; the relations are spread over the payments.
  long hechas = 0;
  // Payments are taken in turn (i modulo their count) until relaciones are made. Each one pays a
  // random PPD invoice of its own side, issued or received.
  for (std::size_t i = 0; hechas < relaciones && !pagos.empty(); ++i) {
    const auto& [n, emitido] = pagos[i % pagos.size()];
    const auto& facturas = emitido ? ppd_emitidas : ppd_recibidas;
    if (facturas.empty()) continue;
    PagoRelacion r;
    r.uuid_factura = facturas[static_cast<std::size_t>(rng.range(0, static_cast<long>(facturas.size()) - 1))];
    r.uuid_pago = uuid_n(n);
    r.monto_pagado = money(static_cast<double>(rng.range(1, 5000)));
    r.num_parcialidad = std::to_string(hechas + 1);  // unique with the invoice
    // 80 % of payments are dated in March and the rest in February.
    r.fecha_pago = rng.chance(80) ? "2024-03-15" : "2024-02-15";
    ins_rel(r);
    ++hechas;
  }
  s.commit();
  std::cerr << "month written: " << docs << " documents, " << hechas << " relations\n";
}

// ---- the literal form ------------------------------------------------------------------------------

using namespace fiscal_service;
using namespace extraccion;

std::vector<std::string> rfcs_de(const std::string& r) { return get_rfcs(r); }
// Linear search, repeated once per document by the literal forms.
bool en(const std::vector<std::string>& l, const std::string& v) {
  return std::find(l.begin(), l.end(), v) != l.end();
}
double num(const std::optional<std::string>& t) { return extraccion::numero(t, "x"); }

// Computes ISR with every step written as a plain loop over fresh queries.
IsrResult isr_literal(int mes, int anio) {
  const auto p = periodo_mes(mes, anio);
  const auto emisores = rfcs_de("emisor");
  std::vector<CfdiDocument> ingresos;
  for (auto& d : docs_periodo(p.desde, p.hasta, std::string("I")))
    if (d.semaforo != "rojo" && en(emisores, d.rfc_emisor)) ingresos.push_back(d);
  IsrResult r;
  double s = 0;
  for (auto& d : ingresos) s += get_subtotal(d);
  r.ingresos_nominales = round2(s);
  for (auto& d : ingresos) {
    // The coefficient is that of the first income document whose issuer resolves to an RFC id with
    // one for the month. Income 1,000,000 at 0.2 gives estimated profit 200,000 and ISR 60,000 at
    // 30 %.
    auto id = rfc_id_por_texto(d.rfc_emisor);
    if (!id) continue;
    if (auto c = get_coeficiente(*id, anio, mes)) {
      r.coeficiente_utilidad = c;
      break;
    }
  }
  if (r.coeficiente_utilidad) {
    r.utilidad_fiscal_estimada = round2(r.ingresos_nominales * *r.coeficiente_utilidad);
    r.isr_pagar_pm = round2(*r.utilidad_fiscal_estimada * 0.30);
  }
  double pue = 0;
  for (auto& d : ingresos)
    if (d.metodo_pago == "PUE") pue += get_subtotal(d);
  r.ingresos_resico.pue = round2(pue);
  const auto pagos = pagos_relaciones();
  double cobros = 0;
  // Every relation is scanned for each PPD invoice, so the work grows with invoices times
  // relations. A relation counts whatever its fecha_pago.
  for (auto& d : ingresos)
    if (d.metodo_pago == "PPD")
      for (auto& rel : pagos)
        if (rel.uuid_factura == d.uuid_cfdi) cobros += num(rel.monto_pagado);
  r.ingresos_resico.cobros_ppd = round2(cobros);
  double eg = 0;
  for (auto& d : docs_periodo(p.desde, p.hasta, std::string("E")))
    if (en(emisores, d.rfc_emisor)) eg += get_subtotal(d);
  r.ingresos_resico.egresos = round2(eg);
  r.ingresos_resico.ingreso_neto =
      round2(r.ingresos_resico.pue + r.ingresos_resico.cobros_ppd - r.ingresos_resico.egresos);
  r.isr_resico = calculate_resico_isr(r.ingresos_resico.ingreso_neto);
  // Without a coefficient the persona moral part adds zero.
  r.total_isr = round2(r.isr_pagar_pm.value_or(0) + r.isr_resico);
  return r;
}

// Opens a session and runs one query per call. iva_ppd_literal and ret_literal call it for every
// matching relation.
std::optional<CfdiDocument> factura(const std::string& uuid) {
  auto s = db::get_session();
  return store::find_one<CfdiDocument>(s.db(), "WHERE uuid_cfdi = ?", uuid);
}

// Prorates each paid invoice's IVA by the share paid. Paying 580 of a 1,160 invoice with IVA 160
// on base 1,000 adds IVA 80 and base 500 at that invoice's rate.
IvaPpd iva_ppd_literal(const std::vector<CfdiDocument>& docs, const std::vector<PagoRelacion>& pagos) {
  double total = 0;
  Desglose d;
  for (auto& doc : docs)
    for (auto& r : pagos) {
      if (r.uuid_pago != doc.uuid_cfdi) continue;
      auto f = factura(r.uuid_factura);
      if (!f) continue;
      double t = num(f->total);
      // A zero total becomes 1 so the paid share stays finite.
      if (t == 0) t = 1;
      const double pagado = num(r.monto_pagado);
      if (pagado <= 0) continue;
      for (auto& e : extract_traslados_iva(*f)) {
        const double iva = round2((pagado / t) * num(e.importe));
        const double base = round2((pagado / t) * num(e.base));
        total += iva;
        merge_desglose(d, tasa_label(e.tasaOCuota), base, iva);
      }
    }
  return {round2(total), orden_desglose(d)};
}

IvaResult iva_literal(int mes, int anio) {
  const auto p = periodo_mes(mes, anio);
  const auto emisores = rfcs_de("emisor"), receptores = rfcs_de("receptor");
  const auto pagos = pagos_relaciones();
  // Runs once for issued documents, matched by emitter (trasladado), and once for received ones,
  // matched by receptor (acreditable).
  auto lado = [&](bool emitido) {
    const auto& rfcs = emitido ? emisores : receptores;
    Desglose d;
    double pue = 0;
    // Only non-rojo PUE invoices count in full here; PPD IVA arrives through the payments.
    for (auto& doc : docs_periodo(p.desde, p.hasta, std::string("I"))) {
      if (doc.semaforo == "rojo" || doc.metodo_pago != "PUE" ||
          !en(rfcs, emitido ? doc.rfc_emisor : doc.rfc_receptor))
        continue;
      for (auto& e : extract_traslados_iva(doc)) {
        pue += num(e.importe);
        merge_desglose(d, tasa_label(e.tasaOCuota), num(e.base), num(e.importe));
      }
    }
    std::vector<CfdiDocument> docs_pago;
    // Payment documents are taken whatever their semáforo.
    for (auto& doc : docs_periodo(p.desde, p.hasta, std::string("P")))
      if (en(rfcs, emitido ? doc.rfc_emisor : doc.rfc_receptor)) docs_pago.push_back(doc);
    auto ppd = iva_ppd_literal(docs_pago, pagos);
    for (auto& e : ppd.desglose) merge_desglose(d, e.tasa, e.base, e.importe);
    IvaLado l;
    l.pue = round2(pue);
    l.ppd = round2(ppd.iva);
    l.total = round2(pue + ppd.iva);
    l.desglose = orden_desglose(d);
    return l;
  };
  IvaResult r;
  r.trasladado = lado(true);
  r.acreditable = lado(false);
  // Retentions come from the previous month, which for January is December of the year before.
  const auto pa = periodo_mes(mes == 1 ? 12 : mes - 1, mes == 1 ? anio - 1 : anio);
  double ret = 0;
  for (auto& doc : docs_periodo(pa.desde, pa.hasta, std::string("I")))
    if (doc.metodo_pago == "PUE" && en(receptores, doc.rfc_receptor)) ret += extract_retenciones(doc).iva;
  r.retenido_mes_anterior = round2(ret);
  // For example, trasladado 500, acreditable 700 and retenido 0 give neto -200, so neto_pagar is 0
  // and saldo_favor is 200.
  const double neto = round2(r.trasladado.total - r.acreditable.total - r.retenido_mes_anterior);
  r.neto_pagar = neto >= 0 ? neto : 0.0;
  r.saldo_favor = neto >= 0 ? 0.0 : -neto;
  return r;
}

RetencionesResult ret_literal(int mes, int anio) {
  const auto p = periodo_mes(mes, anio);
  const auto receptores = rfcs_de("receptor");
  const auto pagos = pagos_relaciones();
  // Rows are keyed by the issuer's RFC, so the output comes out in RFC order.
  std::map<std::string, RetencionRow> filas;
  // Each call counts one operation and rounds every running sum to cents.
  auto add = [&](const std::string& rfc, const models::Text& nombre, double base, double isr, double iva) {
    auto it = filas.find(rfc);
    if (it == filas.end()) it = filas.emplace(rfc, RetencionRow{rfc, nombre.value_or(""), 0, 0, 0, 0}).first;
    it->second.base_total = round2(it->second.base_total + base);
    it->second.isr_retenido = round2(it->second.isr_retenido + isr);
    it->second.iva_retenido = round2(it->second.iva_retenido + iva);
    it->second.num_operaciones++;
  };
  for (auto& d : docs_periodo(p.desde, p.hasta, std::string("I"))) {
    if (d.metodo_pago != "PUE" || !en(receptores, d.rfc_receptor)) continue;
    auto r = extract_retenciones(d);
    // A PUE invoice that withholds anything reports its full total as the base.
    if (r.isr != 0 || r.iva != 0) add(d.rfc_emisor, d.nombre_emisor, num(d.total), r.isr, r.iva);
  }
  for (auto& d : docs_periodo(p.desde, p.hasta, std::string("P"))) {
    if (!en(receptores, d.rfc_receptor)) continue;
    for (auto& rel : pagos) {
      if (rel.uuid_pago != d.uuid_cfdi) continue;
      auto f = factura(rel.uuid_factura);
      if (!f) continue;
      double t = num(f->total);
      if (t == 0) t = 1;
      const double pagado = num(rel.monto_pagado);
      if (pagado <= 0) continue;
      auto r = extract_retenciones(*f);
      // A payment prorates the invoice's retentions by the share paid, the same way
      // iva_ppd_literal does.
      add(f->rfc_emisor, f->nombre_emisor, pagado, round2((pagado / t) * r.isr),
          round2((pagado / t) * r.iva));
    }
  }
  RetencionesResult out;
  double isr = 0, iva = 0;
  for (auto& [k, v] : filas) {
    out.retenciones.push_back(v);
    isr += v.isr_retenido;
    iva += v.iva_retenido;
  }
  out.total_isr = round2(isr);
  out.total_iva = round2(iva);
  return out;
}

NominaResult nomina_literal(int mes, int anio) {
  const auto p = periodo_mes(mes, anio);
  const auto emisores = rfcs_de("emisor");
  NominaResult out;
  // Maps an employee RFC to its index in empleados, which keeps employees in the order they first
  // appear.
  std::map<std::string, std::size_t> idx;
  for (auto& d : docs_periodo(p.desde, p.hasta, std::string("N"))) {
    if (d.semaforo == "rojo" || !en(emisores, d.rfc_emisor)) continue;
    NominaMontos m;
    // When the XML cannot be read, the document total becomes total_percepciones and the other
    // amounts keep their defaults.
    if (auto x = leer_xml(d))
      m = extract_nomina(*x);
    else
      m.total_percepciones = num(d.total);
    auto it = idx.find(d.rfc_receptor);
    if (it == idx.end()) {
      out.empleados.push_back(
          {d.rfc_receptor, d.nombre_receptor.value_or(""), 0, 0, 0, d.fecha_emision.value_or("")});
      it = idx.emplace(d.rfc_receptor, out.empleados.size() - 1).first;
    }
    auto& e = out.empleados[it->second];
    e.total_percepciones = round2(e.total_percepciones + m.total_percepciones);
    e.percepciones_exentas = round2(e.percepciones_exentas + m.exentas);
    e.isr_retenido = round2(e.isr_retenido + m.isr);
  }
  double isr = 0;
  for (auto& e : out.empleados) isr += e.isr_retenido;
  out.total_isr_retenido = round2(isr);
  // Rereads the XML of every payroll document the firm issued in year a and sums the exempt part.
  // Unlike the monthly loop, it does not skip rojo.
  auto anual = [&](int a) {
    double s = 0;
    for (auto& d : docs_periodo(std::to_string(a) + "-01-01", std::to_string(a) + "-12-31", std::string("N")))
      if (en(emisores, d.rfc_emisor))
        if (auto x = leer_xml(d)) s += extract_nomina(*x).exentas;
    return round2(s);
  };
  auto& ps = out.prevision_social;
  ps.percepciones_exentas_actual = anual(anio);
  ps.percepciones_exentas_anterior = anual(anio - 1);
  // The proportion stays unset when the previous year had nothing exempt.
  if (ps.percepciones_exentas_anterior > 0)
    ps.proporcion = round2(ps.percepciones_exentas_actual / ps.percepciones_exentas_anterior);
  // For example, 10,000 exempt gives a maximum of 4,700. For non-negative sums the 47 % figure is
  // the smaller one, so min returns it.
  ps.deducibilidad_maxima = round2(ps.percepciones_exentas_actual * 0.47);
  ps.deducibilidad_aplicable = std::min(ps.percepciones_exentas_actual, ps.deducibilidad_maxima);
  return out;
}

diot_service::DiotReport diot_literal(int mes, int anio) {
  using namespace diot_service;
  const auto p = periodo_mes(mes, anio);
  DiotReport out;
  out.rfcs = extraccion::get_rfcs("receptor");
  out.periodo = {mes, anio};
  const auto pagos = extraccion::pagos_relaciones();
  std::vector<DiotProveedorRow> filas;
  for (auto& d : extraccion::docs_periodo(p.desde, p.hasta, "I")) {
    if (!en(out.rfcs, d.rfc_receptor) || d.semaforo == "rojo") continue;
    std::string fecha;
    // PPD invoices are checked against the payments only when some relation exists. With none,
    // they are included with an empty payment date.
    if (d.metodo_pago == "PPD" && !pagos.empty()) {
      auto r = resolve_ppd(d.uuid_cfdi, pagos, mes, anio);
      // resolve_ppd decides whether the invoice belongs to this month; invoices it excludes are
      // skipped.
      if (!r.incluido) continue;
      fecha = r.fecha_pago.value_or("");
    }
    // Each invoice's file is read and parsed again, and invoices whose file fails to parse are
    // dropped.
    auto x = extraccion::leer_cfdi(d);
    if (!x) continue;
    auto b = extract_tax_breakdown(*x);
    // An override for the (receptor, emitter) pair wins over classifying by concepts.
    auto o = get_override(d.rfc_receptor, d.rfc_emisor);
    std::string tipo = o ? *o : classify_operation(x->conceptos);
    Withholdings w{b.iva_retenido, b.isr_retenido};
    // Withholdings are estimated from base16, iva16 and the operation type only when the XML shows
    // none.
    if (b.iva_retenido == 0 && b.isr_retenido == 0) w = calculate_withholdings(b.base16, b.iva16, tipo);
    // Amounts are converted with the document's currency and exchange rate before rounding.
    auto pesos = [&](double v) { return catalogos::convert_currency(v, d.moneda, d.tipo_cambio); };
    const double total = pesos(num(d.total));
    out.detalle.push_back({d.uuid_cfdi, d.rfc_emisor, d.nombre_emisor.value_or(""), tipo, round2(total),
                           round2(pesos(b.base16)), round2(pesos(b.iva16)), round2(pesos(w.iva_retenido)),
                           round2(pesos(w.isr_retenido)), d.metodo_pago.value_or(""),
                           d.fecha_emision.value_or(""), fecha, d.moneda.value_or("MXN")});
    // Linear search for the (supplier, type) row, with one row per distinct pair.
    auto it = std::find_if(filas.begin(), filas.end(), [&](auto& f) {
      return f.rfc_proveedor == d.rfc_emisor && f.tipo_operacion == tipo;
    });
    if (it == filas.end()) {
      DiotProveedorRow f;
      f.rfc_proveedor = d.rfc_emisor;
      f.nombre_proveedor = d.nombre_emisor.value_or("");
      f.tipo_operacion = tipo;
      filas.push_back(f);
      it = filas.end() - 1;
    }
    auto sumar = [&](double& c, double v) { c = round2(c + round2(pesos(v))); };
    it->total = round2(it->total + round2(total));
    sumar(it->base16, b.base16);
    sumar(it->iva16, b.iva16);
    sumar(it->base08, b.base08);
    sumar(it->iva08, b.iva08);
    sumar(it->base0, b.base0);
    sumar(it->base_exento, b.base_exento);
    sumar(it->iva_retenido, w.iva_retenido);
    sumar(it->isr_retenido, w.isr_retenido);
    it->num_operaciones++;
  }
  // Keys are unique per row, so this orders rows by RFC and then by type.
  std::stable_sort(filas.begin(), filas.end(), [](auto& a, auto& b) {
    return std::tie(a.rfc_proveedor, a.tipo_operacion) < std::tie(b.rfc_proveedor, b.tipo_operacion);
  });
  double iva = 0, ir = 0, is = 0;
  for (auto& f : filas) iva += f.iva16 + f.iva08, ir += f.iva_retenido, is += f.isr_retenido;
  out.total_iva_acreditable = round2(iva);
  out.total_iva_retenido = round2(ir);
  out.total_isr_retenido = round2(is);
  out.proveedores = std::move(filas);
  out.total_operaciones = static_cast<std::int64_t>(out.detalle.size());
  out.sin_operaciones = out.detalle.empty();
  return out;
}

// Wall time of one call, measured on the steady clock.
double segundos(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "uso: reports_bench WORK_DIR [--docs N] [--relations N] [--seed S] [--skip-literal]\n";
    return 2;
  }
  const fs::path dir = argv[1];
  long docs = 20000, relations = 30000;
  std::uint64_t seed = 42;
  bool literal = true;
  // Unknown arguments are ignored, and a flag left without its value at the end is skipped.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--docs" && i + 1 < argc)
      docs = std::atol(argv[++i]);
    else if (a == "--relations" && i + 1 < argc)
      relations = std::atol(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--skip-literal")
      literal = false;
  }
  fs::create_directories(dir);
  // An existing bench.db is reused untouched, so --docs, --relations and --seed matter only on the
  // first run in a directory.
  const bool nueva = !fs::exists(dir / "bench.db");
  db::configure((dir / "bench.db").string());
  db::init_db();
  if (nueva) generar(dir, docs, relations, seed);

  std::string a_isr, a_iva, a_ret, a_nom, a_diot, b_isr, b_iva, b_ret, b_nom, b_diot;
  double total_indexado = 0, total_literal = 0;
  auto fila = [](const char* n, double a, double b) {
    std::printf("%-12s indexed %8.3f s   literal %8.3f s\n", n, a, b);
  };
  // Clears fecha_generacion before the DIOT is dumped to JSON, so the generation time cannot make
  // the two texts differ.
  auto sin_hora = [](diot_service::DiotReport r) {
    r.fecha_generacion.clear();
    return json::dump(diot_service::to_json(r));
  };
  struct Paso {
    const char* nombre;
    std::function<std::string()> indexado, literal;
  };
  // Each step pairs the indexed report with its literal form, and both return the JSON dump, which
  // is compared as text.
  const std::vector<Paso> pasos = {
      {"isr", [] { return json::dump(to_json(generate_isr_report(MES, ANIO))); },
       [] { return json::dump(to_json(isr_literal(MES, ANIO))); }},
      {"iva", [] { return json::dump(to_json(generate_iva_report(MES, ANIO))); },
       [] { return json::dump(to_json(iva_literal(MES, ANIO))); }},
      {"retenciones", [] { return json::dump(to_json(generate_retenciones_report(MES, ANIO))); },
       [] { return json::dump(to_json(ret_literal(MES, ANIO))); }},
      {"nomina", [] { return json::dump(to_json(generate_nomina_report(MES, ANIO))); },
       [] { return json::dump(to_json(nomina_literal(MES, ANIO))); }},
      {"diot", [&] { return sin_hora(diot_service::generate_diot_report(MES, ANIO, "Bench")); },
       [&] {
         auto r = diot_literal(MES, ANIO);
         // The indexed call receives "Bench" as client, so the literal result gets the same value
         // before comparing.
         r.cliente = "Bench";
         return sin_hora(r);
       }},
  };
  bool iguales = true;
  for (const auto& p : pasos) {
    std::string x, y;
    // Only the report and its JSON dump are timed. b stays 0 with --skip-literal.
    const double a = segundos([&] { x = p.indexado(); });
    double b = 0;
    if (literal) {
      b = segundos([&] { y = p.literal(); });
      if (x != y) {
        iguales = false;
        std::printf("%s: results differ\n", p.nombre);
      }
    }
    total_indexado += a;
    total_literal += b;
    fila(p.nombre, a, b);
  }
  fila("total", total_indexado, total_literal);
  if (literal) std::printf("same results: %s\n", iguales ? "yes" : "NO");
  // Exits 1 when any report differs. With --skip-literal nothing is compared, so the exit is 0.
  return iguales ? 0 : 1;
}
