/*
 * Backs the download destination: free functions turn download results, automatic configurations
 * and stored requests into message lines, colours and rows, and DownloadViewModel lists RFCs,
 * configurations and past requests and starts manual downloads and resumes as window jobs. A
 * process-wide counter, raised before a job is launched and lowered by the job or when it could
 * not start, allows one manual run at a time across builds of the view. Each run gets its
 * connection from conexion_con_avance, whose progress callback posts every step back through the
 * window's job poster and whose cancel token follows the bar's "Cancelar". Configuration changes
 * are stored, then the list is read again and the window repainted.
 */
#include "app/ui/download_view.h"

#include <QVariantMap>
#include <chrono>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"
#include "app/core/custody/rfc_service.h"

namespace orvanta::download_view {
namespace {

using view_model::qs;
namespace ds = download_scheduler;

log::Logger logger() { return log::get("app.ui.download_view"); }

// Shared by every instance of the view and lowered from the worker that ran the job, hence atomic.
std::atomic<int> g_en_curso{0};

// A failure the view does not show in its own message (a configuration deleted meanwhile, a database
// error): the log with its trace, and a notice of the window.
void fallo_general(main_window::MainWindowModel* ventana, std::string_view contexto,
                   const std::exception& e) {
  log::exception(logger(), contexto, e);
  if (ventana) ventana->mostrarAviso(qs(common::texto_error(e.what())));
}

}  // namespace

Mensaje mensaje_sin_rfc() { return {TEXTO_SELECCIONA_RFC, COLOR_ERROR}; }
Mensaje mensaje_error(const std::string& error) { return {"❌ " + error, COLOR_ERROR}; }
Mensaje mensaje_en_curso() { return {TEXTO_SOLICITANDO, COLOR_EN_CURSO}; }
Mensaje mensaje_configurada() { return {TEXTO_CONFIGURADA, COLOR_EXITO}; }

Mensaje mensaje_resultado(const download_service::DownloadResult& r) {
  // The order matters: a cancelled run is a warning even if incomplete, an incomplete one an
  // error, and only the rest a success.
  if (r.cancelada) return {"⚠️ " + r.mensaje.value_or("Descarga cancelada."), COLOR_AVISO};
  // A run that left something behind (SAT refused or never finished the request, a package or a file
  // failed, fewer documents than announced) is not shown as a success.
  if (!r.completa) return {"❌ " + r.mensaje.value_or("La descarga no se completó."), COLOR_ERROR};
  // A success without its own message shows the bare "✅ ".
  return {"✅ " + r.mensaje.value_or(""), COLOR_EXITO};
}

std::string texto_paso(const download_service::Avance& a) {
  using Paso = download_service::Avance::Paso;
  switch (a.paso) {
    case Paso::solicitada:
      return "Solicitud enviada al SAT; esperando a que la prepare...";
    case Paso::verificando:
      return "El SAT prepara la solicitud (verificación " + std::to_string(a.verificacion) + " de " +
             std::to_string(a.max_verificaciones) + ")...";
    case Paso::paquetes:
      // Package steps fall through to the download line after the switch.
      break;
  }
  return "Descargando los paquetes del SAT...";
}

std::string texto_confirmar_eliminar_config(const ds::DownloadConfig& c) {
  return "¿Eliminar la descarga automática de " + c.rfc + " · " + tipo_titulo(c.tipo) + "?";
}

std::string etiqueta_rfc_programable(const std::string& rfc, bool programable) {
  return programable ? rfc : rfc + " · sin e.firma vigente";
}

Mensaje mensaje_planificador(bool activo) {
  if (activo) return {"Planificador de descargas: ACTIVO", COLOR_EXITO};
  return {"Planificador de descargas: DETENIDO", COLOR_ERROR};
}

std::string tipo_titulo(const std::string& tipo) {
  // Upper-cases only the first byte and keeps the rest: "recibidos" becomes "Recibidos"; an empty
  // type stays empty.
  if (tipo.empty()) return tipo;
  return text::upper(tipo.substr(0, 1)) + tipo.substr(1);
}

std::pair<std::string, std::string> fechas_iniciales(ds::Fecha hoy) {
  using namespace std::chrono;
  // The range starts seven days before `hoy` and ends on it; the subtraction goes through
  // sys_days, so it crosses month and year ends correctly.
  return {ds::texto_fecha(year_month_day(sys_days(hoy) - days(7))), ds::texto_fecha(hoy)};
}

std::pair<ds::Fecha, ds::Fecha> leer_rango(const std::string& desde, const std::string& hasta) {
  // Both fields are trimmed before parsing; descargarManual shows a ValueError raised here as its
  // message and lets any other exception leave.
  ds::Fecha d = ds::leer_fecha_o_error(text::trim(desde));
  ds::Fecha h = ds::leer_fecha_o_error(text::trim(hasta));
  ds::validar_rango(d, h);
  return {d, h};
}

EntradaConfig entrada_config(const ds::DownloadConfig& c) {
  EntradaConfig e;
  e.id = c.id;
  e.titulo = c.rfc + " · " + tipo_titulo(c.tipo);
  const std::string ultima = c.ultima_ejecucion.value_or("");
  e.detalle = "Frecuencia: " + c.frecuencia + " · Última: " + (ultima.empty() ? "nunca" : ultima);
  e.resultado = c.ultimo_resultado.value_or("");
  // rfind with position 0 is a prefix test: a result starting "Error: " or "Incompleta: " is red,
  // any other one, including none, is green.
  e.color_resultado = e.resultado.rfind("Error: ", 0) == 0 || e.resultado.rfind("Incompleta: ", 0) == 0
                          ? COLOR_ERROR
                          : COLOR_EXITO;
  e.activo = c.activo;
  e.metadatos = c.metadatos;
  e.confirmacion = texto_confirmar_eliminar_config(c);
  return e;
}

FilaSolicitud fila_solicitud(const models::SatSolicitud& s) {
  FilaSolicitud f;
  f.id = s.id;
  f.rfc = s.rfc;
  // A metadata request and an XML request of the same range are different requests; the row says which.
  f.tipo = tipo_titulo(s.tipo) + (s.tipo_solicitud == "Metadata" ? " · metadatos" : "");
  // Only the first ten characters of each end are kept, the date part of a stamp.
  f.rango = s.fecha_inicial.substr(0, 10) + " a " + s.fecha_final.substr(0, 10);
  f.estado = s.estado;
  f.cfdis = s.numero_cfdis;
  // Packages already downloaded over those announced, e.g. "2/5".
  f.paquetes = std::to_string(s.descargados().size()) + "/" + std::to_string(s.paquetes().size());
  f.mensaje = s.mensaje.value_or("");
  f.reanudable = download_service::reanudable(s);
  return f;
}

int descargas_en_curso() { return g_en_curso.load(); }

namespace {

table_model::TableModel* tabla_solicitudes(QObject* parent) {
  using table_model::Columna;
  std::vector<Columna> columnas = {
      {.titulo = "RFC", .rol = "rfc", .muestra = "XXXX000000XXX", .objeto = "celdaRfc", .resaltada = true},
      {.titulo = "Tipo", .rol = "tipo", .muestra = "Recibidos · metadatos", .objeto = "celdaTipo"},
      {.titulo = "Periodo", .rol = "rango", .muestra = "0000-00-00 a 0000-00-00", .objeto = "celdaRango"},
      {.titulo = "Estado", .rol = "estado", .muestra = "descargada", .objeto = "celdaEstado"},
      {.titulo = "CFDI", .rol = "cfdis", .muestra = "000000", .objeto = "celdaCfdis"},
      {.titulo = "Paquetes", .rol = "paquetes", .muestra = "Paquetes", .objeto = "celdaPaquetes"},
      {.titulo = "Último mensaje",
       .rol = "mensaje",
       .relleno = true,
       .recortable = true,
       .objeto = "celdaMensaje"},
      {.titulo = "", .rol = "id", .tipo = "reanudar", .ancho = 120},
  };
  // The field names follow the order in which recargarSolicitudes pushes each row; "reanudable"
  // has no column of its own.
  return new table_model::TableModel(
      {"id", "rfc", "tipo", "rango", "estado", "cfdis", "paquetes", "mensaje", "reanudable"},
      std::move(columnas), parent);
}

}  // namespace

DownloadViewModel::DownloadViewModel(QObject* parent)
    : ViewModel(parent),
      descargar_(download_service::descargar_cfdi),
      planificador_(&ds::scheduler),
      reanudar_(download_service::reanudar_solicitud),
      solicitudes_(tabla_solicitudes(this)),
      color_solicitudes_(QString::fromUtf8(COLOR_EN_CURSO)) {
  // An empty line still has its colour, that of work in progress, as the first message will.
  set_mensaje(QString(), QString::fromUtf8(COLOR_EN_CURSO));
  // "Cancelar" stops the reporter's token; the run watches its own.
  connect(this, &ViewModel::progresoChanged, this, [this] {
    if (reporte_.cancelado()) token_trabajo_.pedir();
  });
}

void DownloadViewModel::set_mensaje_solicitudes(const Mensaje& m) {
  mensaje_solicitudes_ = qs(m.texto);
  color_solicitudes_ = qs(m.color);
  emit mensajeSolicitudesChanged();
}

void DownloadViewModel::recargarSolicitudes() {
  std::vector<QVariantList> filas;
  try {
    for (const auto& s : download_service::listar_solicitudes()) {
      FilaSolicitud f = fila_solicitud(s);
      filas.push_back({qs(f.id), qs(f.rfc), qs(f.tipo), qs(f.rango), qs(f.estado),
                       QVariant::fromValue<qlonglong>(f.cfdis), qs(f.paquetes), qs(f.mensaje), f.reanudable});
    }
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo leer la lista de solicitudes de descarga.", e);
    // The failure is kept in fallo_ and the table is emptied rather than left half filled.
    fallo_ = true;
    filas.clear();
  }
  solicitudes_->set_filas(std::move(filas));
}

void DownloadViewModel::reanudar(const QString& id_solicitud) {
  // Does nothing for an empty id, while any manual run is under way, or without a window to run
  // the job.
  if (id_solicitud.isEmpty() || descargas_en_curso() > 0 || !ventana_) return;
  set_descargando(true);
  set_mensaje_solicitudes({TEXTO_REANUDANDO, COLOR_EN_CURSO});
  const std::string id = id_solicitud.toStdString();
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  ++g_en_curso;
  const bool iniciado = run_job(
      this,
      [reanudar = reanudar_, conexion = conexion_con_avance(), id] {
        Mensaje m;
        try {
          m = mensaje_resultado(reanudar(id, conexion));
        } catch (const std::exception& e) {
          // A ValueError is a refusal already explained by its message, so only other failures go
          // to the log; both are shown.
          if (!dynamic_cast<const ValueError*>(&e))
            log::exception(logger(), "No se pudo reanudar la solicitud.", e);
          m = mensaje_error(e.what());
        }
        // Lowered on the worker before the result is returned, so the count is free by the time
        // the completion runs.
        --g_en_curso;
        return m;
      },
      [ventana](const Mensaje& m, DownloadViewModel* vista) {
        if (vista) vista->fin_reanudacion(m);
        if (ventana) {
          ventana->mostrarAviso(qs(m.texto));
          ventana->refrescar();
        }
      });
  if (!iniciado) {
    --g_en_curso;
    set_descargando(false);
    set_progreso(false);
  }
}

void DownloadViewModel::fin_reanudacion(const Mensaje& m) {
  mostrar({"", COLOR_EN_CURSO});  // the resume's step lines used the status line
  set_mensaje_solicitudes(m);
  set_descargando(false);
  set_progreso(false);
  recargarSolicitudes();
}

QStringList DownloadViewModel::tipos() {
  QStringList out;
  for (const char* t : TIPOS) out.push_back(QString::fromUtf8(t));
  return out;
}

QStringList DownloadViewModel::frecuencias() {
  QStringList out;
  for (const auto& f : ds::FREQUENCIAS)
    out.push_back(QString::fromUtf8(f.nombre.data(), static_cast<int>(f.nombre.size())));
  return out;
}

void DownloadViewModel::mostrar(const Mensaje& m) { set_mensaje(qs(m.texto), qs(m.color)); }

void DownloadViewModel::set_descargando(bool v) {
  if (descargando_ == v) return;
  descargando_ = v;
  emit descargandoChanged();
}

void DownloadViewModel::cargar() {
  fallo_ = false;
  rfcs_.clear();
  try {
    for (const auto& r : rfc_service::listar_rfcs(true)) {
      // An RFC is programmable when motivo_no_programable gives no reason; its label then is the
      // bare RFC.
      const bool programable = !ds::motivo_no_programable(r.id).has_value();
      rfcs_.push_back(QVariantMap{{"id", qs(r.id)},
                                  {"rfc", qs(r.rfc)},
                                  {"etiqueta", qs(etiqueta_rfc_programable(r.rfc, programable))},
                                  {"programable", programable}});
    }
    auto [desde, hasta] = fechas_iniciales(ds::hoy());
    desde_inicial_ = qs(desde);
    hasta_inicial_ = qs(hasta);
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo leer la lista de RFC.", e);
    fallo_ = true;
    rfcs_.clear();
  }
  // Without a scheduler the switch shows it as stopped.
  planificador_activo_ = planificador_ && planificador_->running();
  emit planificadorChanged();
  if (ventana_) {
    // Qt::UniqueConnection keeps repeated cargar calls from connecting the automatic run more than
    // once.
    connect(ventana_.data(), &main_window::MainWindowModel::descargaAutomatica, this,
            &DownloadViewModel::ejecucion_automatica, Qt::UniqueConnection);
  }
  recargarConfigs();
  recargarSolicitudes();
  // A manual download started from an earlier build of this view is still under way: its bar moves,
  // but its count and its "Cancelar" stayed with the view that started it.
  if (descargas_en_curso() > 0) {
    set_descargando(true);
    set_progreso(true);
    mostrar(mensaje_en_curso());
  }
  emit cargado();
}

void DownloadViewModel::recargarConfigs() {
  QVariantList list;
  try {
    for (const auto& c : ds::listar_configs()) {
      EntradaConfig e = entrada_config(c);
      list.push_back(QVariantMap{{"id", qs(e.id)},
                                 {"titulo", qs(e.titulo)},
                                 {"detalle", qs(e.detalle)},
                                 {"resultado", qs(e.resultado)},
                                 {"colorResultado", qs(e.color_resultado)},
                                 {"activo", e.activo},
                                 {"metadatos", e.metadatos},
                                 {"confirmacion", qs(e.confirmacion)}});
    }
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo leer la lista de descargas automáticas.", e);
    fallo_ = true;
    list.clear();
  }
  configs_ = list;
  emit configsChanged();
  // recargarConfigs can run alone, so it announces a failure itself for the view to show fallo_.
  if (fallo_) emit cargado();
}

void DownloadViewModel::agregarAuto(const QString& rfc_id, const QString& tipo, const QString& frecuencia,
                                    bool metadatos) {
  if (rfc_id.isEmpty()) {
    mostrar(mensaje_sin_rfc());
    return;
  }
  try {
    // Said before asking: the service refuses it the same way.
    if (auto motivo = ds::motivo_no_programable(rfc_id.toStdString())) {
      mostrar(mensaje_error(*motivo));
      return;
    }
    ds::crear_config(rfc_id.toStdString(), tipo.toStdString(), frecuencia.toStdString(), true, metadatos);
  } catch (const std::exception& e) {
    if (!dynamic_cast<const ValueError*>(&e))
      log::exception(logger(), "No se pudo agregar la descarga automática.", e);
    mostrar(mensaje_error(e.what()));
    return;
  }
  Mensaje m = mensaje_configurada();
  mostrar(m);
  recargarConfigs();
  // The repaint replaces this view and its message: the notice keeps it in sight.
  if (ventana_) {
    ventana_->mostrarAviso(qs(m.texto));
    ventana_->refrescar();
  }
}

void DownloadViewModel::descargarManual(const QString& rfc_id, const QString& tipo, const QString& desde,
                                        const QString& hasta) {
  if (rfc_id.isEmpty()) {
    mostrar(mensaje_sin_rfc());
    return;
  }
  // A second manual download while one is under way is ignored without a message.
  if (descargas_en_curso() > 0) return;
  std::pair<ds::Fecha, ds::Fecha> rango;
  try {
    rango = leer_rango(desde.toStdString(), hasta.toStdString());
  } catch (const ValueError& e) {
    mostrar(mensaje_error(e.what()));
    return;
  }
  if (!ventana_) return;
  set_descargando(true);
  mostrar(mensaje_en_curso());
  // The parsed dates become the request's start and end through ds::rango_de_fechas before they
  // are captured by the job.
  auto [inicio, fin] = ds::rango_de_fechas(rango.first, rango.second);
  const std::string id = rfc_id.toStdString();
  const std::string t = tipo.toStdString();
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  ++g_en_curso;
  const bool iniciado = run_job(
      this,
      [descargar = descargar_, conexion = conexion_con_avance(), id, t, inicio, fin] {
        Mensaje m;
        try {
          m = mensaje_resultado(descargar(id, t, inicio, fin, std::nullopt, id, conexion));
        } catch (const std::exception& e) {
          log::exception(logger(), "No se pudo completar la descarga manual.", e);
          m = mensaje_error(e.what());
        }
        --g_en_curso;
        return m;
      },
      [ventana](const Mensaje& m, DownloadViewModel* vista) {
        if (vista) vista->fin_descarga(m);
        // The repaint replaces this view and its message: the notice keeps the outcome in sight.
        if (ventana) {
          ventana->mostrarAviso(qs(m.texto));
          ventana->refrescar();
        }
      });
  if (!iniciado) {
    --g_en_curso;
    set_descargando(false);
    set_progreso(false);
  }
}

download_service::Conexion DownloadViewModel::conexion_con_avance() {
  // The reporter of an earlier run, cancelled maybe, must not stop this one as the bar starts.
  reporte_ = avance::Reporte();
  // A fresh token per run, so a stop asked of an earlier run cannot reach this one.
  token_trabajo_ = cancel::Token();
  // Starts the shared bar for this run; its "Cancelar" is relayed to token_trabajo_ by the
  // progresoChanged handler set up in the constructor.
  reporte_ = empezar_avance(true);
  // The bar switches to a package count at the first package step, see paso.
  contando_paquetes_ = false;
  download_service::Conexion c = conexion_;
  // The service watches this token, not whatever cancel token conexion_ carried.
  c.cancelar = token_trabajo_;
  // The callback already in conexion_ keeps being called first, on the worker, before the step is
  // posted.
  const auto anterior = c.avance;
  jobs::Poster poster = ventana_ ? ventana_->jobs().poster() : jobs::Poster();
  // The posted step is dropped if the view has been destroyed meanwhile.
  QPointer<DownloadViewModel> guard(this);
  c.avance = [anterior, poster, guard](const download_service::Avance& a) {
    if (anterior) anterior(a);
    poster.post([guard, a] {
      // Only while its run is under way: a step that arrives after the end must not cover the outcome.
      if (guard && guard->descargando_) guard->paso(a);
    });
  };
  return c;
}

void DownloadViewModel::paso(const download_service::Avance& a) {
  mostrar({texto_paso(a), COLOR_EN_CURSO});
  if (a.paso != download_service::Avance::Paso::paquetes) return;
  // The first package step restarts the bar once as a counted one; the later ones only move it,
  // e.g. 3 of 8 packages.
  if (!contando_paquetes_) {
    contando_paquetes_ = true;
    // A stop asked for before survives the new count: it is already in token_trabajo_.
    reporte_ = empezar_avance(true);
  }
  reporte_(a.paquetes_hechos, a.paquetes_total);
}

void DownloadViewModel::fin_descarga(const Mensaje& m) {
  mostrar(m);
  set_descargando(false);
  set_progreso(false);
  recargarSolicitudes();
}

void DownloadViewModel::ejecucion_automatica() {
  recargarConfigs();
  recargarSolicitudes();
}

void DownloadViewModel::toggleScheduler(bool activo) {
  if (!planificador_) return;
  try {
    if (activo)
      planificador_->start();
    else
      planificador_->stop();
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo cambiar el estado del planificador de descargas.", e);
    mostrar(mensaje_error(e.what()));
    // After a failure the switch shows what the scheduler actually reports, not what was asked.
    planificador_activo_ = planificador_->running();
    emit planificadorChanged();
    return;
  }
  // On success the asked state is taken as the new one without asking the scheduler again.
  planificador_activo_ = activo;
  emit planificadorChanged();
  mostrar(mensaje_planificador(activo));
}

void DownloadViewModel::toggle(const QString& cfg_id, bool activo) {
  try {
    // Only the active flag is changed; the other settings stay as stored.
    ds::actualizar_config(cfg_id.toStdString(), activo);
  } catch (const std::exception& e) {
    fallo_general(ventana_, "No se pudo cambiar la descarga automática.", e);
  }
  // Also after a failure: the switch has already moved and must show what is stored again.
  recargarConfigs();
  if (ventana_) ventana_->refrescar();
}

void DownloadViewModel::toggleMetadatos(const QString& cfg_id, bool metadatos) {
  try {
    // The two nullopt arguments leave those settings untouched, so only the metadata flag changes.
    ds::actualizar_config(cfg_id.toStdString(), std::nullopt, std::nullopt, metadatos);
  } catch (const std::exception& e) {
    fallo_general(ventana_, "No se pudo cambiar la descarga automática.", e);
  }
  recargarConfigs();
  if (ventana_) ventana_->refrescar();
}

void DownloadViewModel::eliminar(const QString& cfg_id) {
  try {
    ds::eliminar_config(cfg_id.toStdString());
  } catch (const std::exception& e) {
    fallo_general(ventana_, "No se pudo eliminar la descarga automática.", e);
  }
  // Read again after a failure too, so the list shows what is still stored.
  recargarConfigs();
  if (ventana_) ventana_->refrescar();
}

}  // namespace orvanta::download_view
