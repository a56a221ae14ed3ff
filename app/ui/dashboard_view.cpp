/*
 * Builds the figures of the first view: cargar_kpis reads the summary counts, tarjetas and
 * distribucion turn them into the counter cards and the per-semáforo rows, and
 * documentos_recientes shapes the latest documents for the table. DashboardViewModel runs cargar
 * when QML finishes creating it, converts each result into QVariantMaps or table rows, and on any
 * exception logs it, sets fallo_ and publishes empty lists. Every property is announced by the
 * single cargado signal, emitted whether the reading worked or not.
 */
#include "app/ui/dashboard_view.h"

#include <QVariantMap>

#include "app/core/base/log.h"
#include "app/core/base/utf8.h"
#include "app/core/cfdi/consultas.h"
#include "app/core/metadatos/metadatos_service.h"
#include "app/ui/common.h"

namespace orvanta::dashboard_view {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

Kpis cargar_kpis() {
  Kpis k;
  // Seeding each value of SEMAFORO_ORDER with zero keeps the map complete even when the summary
  // has no documents of some value.
  for (const char* s : common::SEMAFORO_ORDER) k.por_semaforo[s] = 0;
  const auto r = consultas::resumen_tablero();
  k.total_docs = r.total_docs;
  k.total_rfcs = r.total_rfcs;
  k.total_lotes = r.total_lotes;
  k.en_69b = metadatos::documentos_en_69b();
  // Only values already seeded are copied: a semáforo the summary returns that is not in
  // SEMAFORO_ORDER is dropped, so the map never grows past the seeded keys.
  for (const auto& [semaforo, n] : r.por_semaforo) {
    auto it = k.por_semaforo.find(semaforo);
    if (it != k.por_semaforo.end()) it->second = n;
  }
  return k;
}

std::int64_t validados(const Kpis& kpis) {
  std::int64_t n = 0;
  // Everything but "pendiente" counts as validated, e.g. verde 4, amarillo 2, pendiente 3 gives 6.
  for (const auto& [value, c] : kpis.por_semaforo)
    if (value != "pendiente") n += c;
  return n;
}

std::vector<Tarjeta> tarjetas(const Kpis& kpis) {
  return {
      {"CFDI importados", kpis.total_docs, common::theme::PRIMARY, "description_outlined"},
      {"RFC activos", kpis.total_rfcs, common::theme::INFO, "badge"},
      {"Lotes", kpis.total_lotes, common::theme::TERTIARY, "folder"},
      {"Validados", validados(kpis), common::theme::SUCCESS, "verified"},
      {"Emisor en lista 69-B", kpis.en_69b, common::theme::WARNING, "gpp_maybe"},
  };
}

std::vector<FilaDistribucion> distribucion(const Kpis& kpis) {
  std::int64_t total = 0;
  for (const char* s : common::SEMAFORO_ORDER)
    total += kpis.por_semaforo.count(s) ? kpis.por_semaforo.at(s) : 0;
  // A zero total becomes 1 so the division below cannot divide by zero; with no documents every
  // row then reads "0 CFDI · 0%".
  if (total == 0) total = 1;
  std::vector<FilaDistribucion> out;
  for (const char* s : common::SEMAFORO_ORDER) {
    FilaDistribucion f;
    f.semaforo = s;
    f.nombre = s;
    // Capitalises the first byte by ASCII arithmetic, which gives the intended letter for a
    // lowercase ASCII first letter: "verde" becomes "Verde".
    f.nombre[0] = static_cast<char>(f.nombre[0] - 'a' + 'A');
    f.cantidad = kpis.por_semaforo.count(s) ? kpis.por_semaforo.at(s) : 0;
    // Integer division rounds down, e.g. 7 of 30 gives 700 / 30 = 23, so the rows can add up to
    // less than 100.
    f.porcentaje = f.cantidad * 100 / total;
    f.detalle = std::to_string(f.cantidad) + " CFDI · " + std::to_string(f.porcentaje) + "%";
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<FilaReciente> documentos_recientes() {
  std::vector<FilaReciente> out;
  for (const auto& d : consultas::documentos_recientes(DOCUMENTOS_RECIENTES)) {
    FilaReciente f;
    f.semaforo = d.semaforo;
    f.origen = common::texto_origen_semaforo(d.semaforo_origen);
    // The ellipsis is appended whatever the UUID's length, so even a short one shows "…".
    f.uuid = utf8::prefix(d.uuid_cfdi, 13) + "…";
    f.emisor = d.rfc_emisor;
    f.receptor = d.rfc_receptor;
    f.total = d.total.value_or("0");
    f.fecha = d.fecha_emision ? utf8::prefix(*d.fecha_emision, 10) : "";
    out.push_back(std::move(f));
  }
  return out;
}

namespace {

// The recent-documents table: the badge, then texts; the three identifiers give width back first
// when the card is narrow, so the total and the date always show whole.
table_model::TableModel* tabla_recientes(QObject* parent) {
  using table_model::Columna;
  std::vector<Columna> columnas;
  Columna estado{.titulo = "Estado", .rol = "semaforo", .tipo = "semaforo", .ancho = 32};
  Columna origen{.titulo = "Origen", .rol = "origen", .muestra = "Metadatos SAT", .recortable = true};
  Columna uuid{.titulo = "UUID", .rol = "uuid", .recortable = true};
  Columna emisor{.titulo = "Emisor", .rol = "emisor", .recortable = true};
  Columna receptor{.titulo = "Receptor", .rol = "receptor", .recortable = true};
  Columna total{.titulo = "Total", .rol = "total"};
  Columna fecha{.titulo = "Fecha", .rol = "fecha"};
  columnas = {estado, origen, uuid, emisor, receptor, total, fecha};
  // The first list names each row's fields in the order cargar pushes the seven values; the
  // columns find their data through these names by rol.
  return new table_model::TableModel({"semaforo", "origen", "uuid", "emisor", "receptor", "total", "fecha"},
                                     std::move(columnas), parent);
}

}  // namespace

DashboardViewModel::DashboardViewModel(QObject* parent)
    : QObject(parent), recientes_(tabla_recientes(this)) {}

// Called once QML has created the object and set its properties, so the figures are read once per
// build of the view.
void DashboardViewModel::componentComplete() { cargar(); }

void DashboardViewModel::cargar() {
  QVariantList t, d;
  std::vector<QVariantList> r;
  // Cleared first so a later successful cargar drops the failure a previous one showed.
  fallo_ = false;
  try {
    Kpis k = cargar_kpis();
    for (const auto& c : tarjetas(k)) {
      t.push_back(QVariantMap{{"titulo", qs(c.titulo)},
                              {"valor", QString::number(c.valor)},
                              {"color", qs(c.color)},
                              {"icono", qs(c.icono)}});
    }
    for (const auto& f : distribucion(k)) {
      d.push_back(
          QVariantMap{{"semaforo", qs(f.semaforo)}, {"nombre", qs(f.nombre)}, {"detalle", qs(f.detalle)}});
    }
    for (const auto& f : documentos_recientes()) {
      r.push_back(
          {qs(f.semaforo), qs(f.origen), qs(f.uuid), qs(f.emisor), qs(f.receptor), qs(f.total), qs(f.fecha)});
    }
  } catch (const std::exception& e) {
    // Nothing half-drawn: the content area stays empty until the next navigation or repaint.
    log::exception(log::get("app.ui.dashboard_view"), "No se pudo construir el dashboard.", e);
    fallo_ = true;
    t.clear();
    d.clear();
    r.clear();
  }
  // Assigned after the try so a failure publishes the cleared lists, never a mix of old and new
  // figures.
  tarjetas_ = t;
  distribucion_ = d;
  recientes_->set_filas(std::move(r));
  emit cargado();
}

}  // namespace orvanta::dashboard_view
