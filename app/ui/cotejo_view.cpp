/*
 * Runs the Cotejo SAT screen: reading a month, acting on a chosen row, and keeping the 69-B list.
 * leer_mes reads the month's summary on a job and hands back rows for mostrar_filas. Those rows
 * carry their own period (anio_filas_/mes_filas_), which every action uses instead of the
 * selector's anio_/mes_. Selection is an index into filas_, re-anchored by row id after each
 * reading; each choice starts its own detail reading. Actions go through lanzar, which holds
 * ocupado_ for the run and then usually reads the month again. Export waits on pedirArchivo for
 * guardarEn or cancelarGuardado, and the 69-B list runs under its own flag, actualizando_lista_.
 */
#include "app/ui/cotejo_view.h"

#include <QFileInfo>
#include <chrono>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/download/download_scheduler.h"
#include "app/core/download/download_service.h"
#include "app/core/metadatos/lista_69b.h"
#include "app/core/metadatos/metadatos_service.h"
#include "app/ui/common.h"
#include "app/ui/download_view.h"
#include "app/ui/reports_view.h"

namespace orvanta::cotejo_view {
namespace {

using view_model::qs;
namespace theme = common::theme;

log::Logger logger() { return log::get("app.ui.cotejo_view"); }

table_model::TableModel* tabla_cotejo(QObject* parent) {
  using table_model::Columna;
  std::vector<Columna> columnas = {
      // The widest an RFC gets in the bold face of the key column.
      {.titulo = "RFC", .rol = "rfc", .muestra = "WWWW000000WWW", .objeto = "celdaRfc", .resaltada = true},
      {.titulo = "Razón social", .rol = "razon", .relleno = true, .recortable = true, .objeto = "celdaRazon"},
      {.titulo = "Tipo", .rol = "tipo", .muestra = "Recibidos", .objeto = "celdaTipo"},
      {.titulo = "SAT", .rol = "sat", .muestra = "Sin metadatos", .objeto = "celdaSat"},
      {.titulo = "Tenidos", .rol = "tenidos", .muestra = "Tenidos", .objeto = "celdaTenidos"},
      {.titulo = "Faltantes", .rol = "faltantes", .muestra = "Faltantes", .objeto = "celdaFaltantes"},
      {.titulo = "Cancelados", .rol = "cancelados", .muestra = "Cancelados", .objeto = "celdaCancelados"},
      {.titulo = "En 69-B", .rol = "en69b", .muestra = "En 69-B", .objeto = "celdaEn69b"},
      {.titulo = "No listados", .rol = "noListados", .muestra = "No listados", .objeto = "celdaNoListados"},
      {.titulo = "Diferencias", .rol = "diferencias", .muestra = "Diferencias", .objeto = "celdaDiferencias"},
  };
  // The eleven role names match, position by position, the eleven values mostrar_filas builds for
  // each row; "id" is the only name without a Columna.
  return new table_model::TableModel({"id", "rfc", "razon", "tipo", "sat", "tenidos", "faltantes",
                                      "cancelados", "en69b", "noListados", "diferencias"},
                                     std::move(columnas), parent);
}

// Counts travel as qlonglong so 64-bit values keep their width in the QVariant.
QVariant numero(std::int64_t n) { return QVariant::fromValue<qlonglong>(n); }

// The first and last instant of the month, as a run asks SAT for them.
std::pair<download_service::FechaHora, download_service::FechaHora> rango_mes(int anio, int mes) {
  using namespace std::chrono;
  const year_month ym{year{anio}, month{static_cast<unsigned>(mes)}};
  // ym / 1 is the month's first day and ym / last its last, so (2024, 2) gives February 1 and
  // February 29.
  return download_scheduler::rango_de_fechas(ym / 1, ym / last);
}

// A line and its colour, as a job hands them back.
struct Linea {
  std::string texto;
  const char* color = nullptr;
  std::string carpeta;  // a workbook's folder, for "Abrir carpeta"
};

Linea linea_error(const std::exception& e, std::string_view contexto) {
  // A refusal the user can act on is not a fault of the program; anything else goes to the log.
  if (!dynamic_cast<const ValueError*>(&e)) log::exception(logger(), contexto, e);
  return {common::texto_error(e.what()), theme::ERROR, {}};
}

}  // namespace

// What a reading of the month brings back to the UI thread.
struct CotejoViewModel::Lectura {
  std::vector<Fila> filas;
  std::string linea;
  const char* color = nullptr;
  bool cancelada = false;
  bool fallo = false;  // nothing could be read: the rows shown stay
};

// Both parts of the starting period come from mes_anterior: on 2025-01-15 the screen opens on
// December 2024, while anio_actual_ stays 2025 for the year options.
CotejoViewModel::CotejoViewModel(QDate hoy, QObject* parent)
    : ViewModel(parent),
      anio_actual_(hoy.year()),
      mes_(mes_anterior(hoy.year(), hoy.month()).second),
      anio_(mes_anterior(hoy.year(), hoy.month()).first),
      tabla_(tabla_cotejo(this)),
      texto_sin_filas_(qs(TEXTO_SIN_FILAS)) {}

// The same periods the reports offer.
QVariantList CotejoViewModel::meses() const {
  QVariantList out;
  for (int m : reports_view::opciones_mes()) out.push_back(QString::number(m));
  return out;
}

QVariantList CotejoViewModel::anios() const {
  QVariantList out;
  for (int a : reports_view::opciones_anio(anio_actual_)) out.push_back(QString::number(a));
  // A starting year outside the offered range is put first, so the selector can still show it.
  if (!out.contains(QString::number(anio_))) out.push_front(QString::number(anio_));
  return out;
}

void CotejoViewModel::setMes(int m) {
  // Months outside 1 to 12 and the same month are ignored, so periodoChanged only fires on a real
  // change.
  if (m == mes_ || m < 1 || m > 12) return;
  mes_ = m;
  emit periodoChanged();
}

void CotejoViewModel::setAnio(int a) {
  if (a == anio_) return;
  anio_ = a;
  emit periodoChanged();
}

std::optional<Fila> CotejoViewModel::fila_elegida() const {
  // -1 stands for no selection. The row is returned as a copy, so it stays valid after filas_ is
  // replaced.
  if (seleccionada_ < 0 || seleccionada_ >= static_cast<int>(filas_.size())) return std::nullopt;
  return filas_[static_cast<std::size_t>(seleccionada_)];
}

Acciones CotejoViewModel::acciones_actuales() const { return acciones(fila_elegida(), ocupado_); }

QString CotejoViewModel::textoSeleccion() const {
  const auto f = fila_elegida();
  // The period shown is that of the rows on screen, not the selector's, which may have moved since
  // the last reading.
  return f ? qs(texto_seleccion(*f, anio_filas_, mes_filas_)) : QString();
}

void CotejoViewModel::set_ocupado(bool v) {
  if (ocupado_ == v) return;
  // seleccionChanged also carries the buttons' state, since acciones depends on ocupado_.
  ocupado_ = v;
  emit seleccionChanged();
}

void CotejoViewModel::set_linea(const std::string& texto, const char* color) {
  // Any new line drops the folder link; lanzar sets carpeta_ again after its own line, so the link
  // only goes with the line that saved a file.
  carpeta_.clear();
  set_mensaje(qs(texto), color ? QString::fromUtf8(color) : QString());
}

void CotejoViewModel::mostrar_filas(std::vector<Fila> filas, int anio, int mes,
                                    const std::string& mensaje_sin_filas) {
  // The selection follows its row when it is still there and of the same month.
  auto antes = fila_elegida();
  // A reading of another month never keeps the old selection, even if a row with the same id
  // exists.
  if (anio != anio_filas_ || mes != mes_filas_) antes.reset();
  anio_filas_ = anio;
  mes_filas_ = mes;
  filas_ = std::move(filas);
  seleccionada_ = -1;
  std::vector<QVariantList> tabla;
  for (std::size_t i = 0; i < filas_.size(); ++i) {
    const Fila& f = filas_[i];
    if (antes && antes->id == f.id) seleccionada_ = static_cast<int>(i);
    tabla.push_back({qs(f.id), qs(f.rfc), qs(f.razon_social), qs(f.tipo_titulo), qs(f.sat), numero(f.tenidos),
                     numero(f.faltantes), numero(f.cancelados), numero(f.en_69b), numero(f.no_listados),
                     numero(f.diferencias)});
  }
  tabla_->set_filas(std::move(tabla));
  texto_sin_filas_ = qs(mensaje_sin_filas);
  emit tablaChanged();
  emit seleccionChanged();
  // Detail belongs to the chosen row, so it is cleared when no row is chosen any more.
  if (seleccionada_ < 0 && (!detalle_.isEmpty() || !error_detalle_.isEmpty())) {
    detalle_.clear();
    error_detalle_.clear();
    emit detalleChanged();
  }
}

// A plain reading uses the selector's period and ends with no line of its own.
void CotejoViewModel::consultar() { leer_mes(anio_, mes_, {}, nullptr); }

void CotejoViewModel::leer_mes(int anio, int mes, const std::string& linea_final, const char* color_final) {
  // A second reading while anything runs, or before there is a window, is dropped silently.
  if (ocupado_ || !ventana_) return;
  set_ocupado(true);
  set_linea(linea_final.empty() ? TEXTO_CONSULTANDO : linea_final,
            linea_final.empty() ? theme::EN_CURSO : color_final);
  avance::Reporte reporte = empezar_avance(true);
  const bool corre = run_job(
      this,
      [anio, mes, reporte]() -> Lectura {
        Lectura l;
        try {
          std::map<std::string, std::string> razones;
          // Only active RFCs are listed; their names fill the rows, and an RFC missing here gets
          // an empty name.
          for (const auto& r : rfc_service::listar_rfcs(true)) razones[r.id] = r.razon_social.value_or("");
          const auto resumen = metadatos::resumen_mes(anio, mes, reporte.token());
          const auto total = static_cast<std::int64_t>(resumen.size());
          // The summary carries every row's counts; a row's lists are read only when it is chosen.
          for (const auto& c : resumen) {
            const auto it = razones.find(c.rfc_id);
            l.filas.push_back(
                fila_cotejo(c, it == razones.end() ? std::nullopt : std::optional<std::string>(it->second)));
          }
          // resumen_mes stops between RFCs when asked: fewer rows than the active RFCs' two kinds.
          const auto esperadas = static_cast<std::int64_t>(razones.size()) * 2;
          // Both conditions are needed: with 3 active RFCs 6 rows are expected, and a stop after 4
          // reads "se muestran 4 de 6 filas". A cancel that arrives after every row was read is
          // not reported.
          l.cancelada = reporte.cancelado() && total < esperadas;
          if (l.cancelada) {
            l.linea = "⚠️ Consulta cancelada: se muestran " + std::to_string(total) + " de " +
                      std::to_string(esperadas) + " filas.";
            l.color = theme::WARNING;
          }
          // Equal done and total close the progress bar at its end.
          reporte(total, total);
        } catch (const std::exception& e) {
          const Linea err = linea_error(e, "No se pudo comparar el mes con lo que el SAT tiene.");
          // Rows read before the failure are dropped; with fallo set, the rows on screen stay
          // instead.
          l.filas.clear();
          l.linea = err.texto;
          l.color = err.color;
          l.fallo = true;
        }
        return l;
      },
      [linea_final, color_final, anio, mes](Lectura l, CotejoViewModel* vista) {
        if (!vista) return;
        vista->set_progreso(false);
        vista->set_ocupado(false);
        const bool error = l.fallo;
        if (!error) {
          // An empty result means there are no active RFCs for the month, so that message replaces
          // the prompt to pick a month.
          const char* vacio = l.filas.empty() ? TEXTO_MES_SIN_RFC : TEXTO_SIN_FILAS;
          vista->mostrar_filas(std::move(l.filas), anio, mes, vacio);
        }
        // The outcome of the action that asked for this reading stays in sight, above any problem of
        // the reading itself.
        if (linea_final.empty())
          vista->set_linea(l.linea, l.color);
        else if (!l.linea.empty())
          vista->set_linea(linea_final + "\n" + l.linea, l.color);
        // The month's detail is read again for the selection mostrar_filas kept, or cleared when
        // none is left. After a failure the rows and detail on screen stay untouched.
        if (!error) vista->leer_detalle();
      });
  // When the job cannot start, busy and progress are undone here, since the finishing callback
  // will never run.
  if (!corre) {
    set_progreso(false);
    set_ocupado(false);
  }
}

void CotejoViewModel::seleccionar(int fila) {
  // Choosing the row already chosen starts no new detail reading.
  if (fila < 0 || fila >= static_cast<int>(filas_.size()) || fila == seleccionada_) return;
  seleccionada_ = fila;
  emit seleccionChanged();
  leer_detalle();
}

void CotejoViewModel::leer_detalle() {
  const auto f = fila_elegida();
  detalle_.clear();
  error_detalle_.clear();
  emit detalleChanged();
  if (!f) return;
  // The detail is read for the period of the rows on screen, and the id is kept to match the
  // answer to the row still chosen.
  const int anio = anio_filas_, mes = mes_filas_;
  const std::string id = f->id;
  run_job(
      this,
      [rfc_id = f->rfc_id, tipo = f->tipo, anio, mes]() -> std::pair<QStringList, Linea> {
        try {
          QStringList lineas;
          for (const auto& l : lineas_detalle(metadatos::completitud(rfc_id, tipo, anio, mes)))
            lineas.push_back(qs(l));
          // A reading that succeeds returns an empty Linea, which clears any detail error left
          // from before.
          return {lineas, {}};
        } catch (const std::exception& e) {
          return {{}, linea_error(e, "No se pudo leer el detalle del cotejo.")};
        }
      },
      [id](std::pair<QStringList, Linea> r, CotejoViewModel* vista) {
        // A later click chose another row meanwhile: its own reading shows.
        if (!vista || !vista->fila_elegida() || vista->fila_elegida()->id != id) return;
        // Its own line, beside the list it could not fill: the status line keeps the outcome of the
        // action that led here.
        vista->detalle_ = std::move(r.first);
        vista->error_detalle_ = qs(r.second.texto);
        emit vista->detalleChanged();
      });
}

template <class Work>
bool CotejoViewModel::lanzar(const char* inicio, bool cancelable, Work work, bool releer) {
  // Returns false without side effects when busy or without a window, and also when run_job
  // refuses to start.
  if (ocupado_ || !ventana_) return false;
  set_ocupado(true);
  set_linea(inicio, theme::EN_CURSO);
  avance::Reporte reporte = empezar_avance(cancelable);
  // Built here, on the UI thread: its steps are posted back to this view.
  download_service::Conexion conexion = conexion_con_avance(reporte);
  const bool corre = run_job(
      this,
      [work = std::move(work), reporte, conexion]() -> Linea {
        try {
          // Work receives the progress report and the prepared connection and returns the final
          // line; any exception becomes an error line instead.
          return work(reporte, conexion);
        } catch (const std::exception& e) {
          return linea_error(e, "No se pudo completar la acción del cotejo.");
        }
      },
      [releer](const Linea& l, CotejoViewModel* vista) {
        if (!vista) return;
        vista->set_progreso(false);
        vista->set_ocupado(false);
        // With releer, the outcome line becomes the final line of a new month reading, so the row
        // counts show what the action stored.
        if (releer)
          vista->terminar_y_releer(l.texto, l.color);
        else
          vista->set_linea(l.texto, l.color);
        // carpeta_ is set after set_linea, which clears it, and mensajeChanged tells the screen
        // the folder link appeared.
        if (!l.carpeta.empty()) {
          vista->carpeta_ = QUrl::fromLocalFile(QString::fromStdString(l.carpeta));
          emit vista->mensajeChanged();
        }
      });
  if (!corre) {
    set_progreso(false);
    set_ocupado(false);
  }
  return corre;
}

void CotejoViewModel::terminar_y_releer(const std::string& texto, const char* color) {
  // The rows of the month acted on change with what was stored.
  leer_mes(anio_filas_, mes_filas_, texto, color);
}

download_service::Conexion CotejoViewModel::conexion_con_avance(const avance::Reporte& reporte) {
  // A copy of conexion_ with this run's cancel token, so cancelling the report stops the download.
  download_service::Conexion c = conexion_;
  c.cancelar = reporte.token();
  const auto anterior = c.avance;
  jobs::Poster poster = ventana_ ? ventana_->jobs().poster() : jobs::Poster();
  QPointer<CotejoViewModel> guard(this);
  c.avance = [anterior, poster, guard, reporte](const download_service::Avance& a) {
    // Any progress callback already in conexion_ still receives every step first.
    if (anterior) anterior(a);
    // Only package steps move the progress bar; the other steps just change the line.
    if (a.paso == download_service::Avance::Paso::paquetes) reporte(a.paquetes_hechos, a.paquetes_total);
    poster.post([guard, a] {
      // A step that arrives after the end must not cover the outcome.
      if (guard && guard->ocupado_) guard->set_linea(download_view::texto_paso(a), theme::EN_CURSO);
    });
  };
  return c;
}

namespace {

// Cancellation is checked before completeness, so a stopped run shows the warning colour even when
// complete is also set.
const char* color_de(const download_service::DownloadResult& r) {
  if (r.cancelada) return theme::WARNING;
  return r.completa ? theme::SUCCESS : theme::ERROR;
}

}  // namespace

void CotejoViewModel::solicitarMetadatos() {
  const auto f = fila_elegida();
  // The action is checked again here, since the screen may call it while busy or with the button
  // off.
  if (!f || !acciones_actuales().solicitar_metadatos) return;
  const auto [inicio, fin] = rango_mes(anio_filas_, mes_filas_);
  lanzar(
      TEXTO_SOLICITANDO_METADATOS, true,
      [rfc_id = f->rfc_id, tipo = f->tipo, inicio, fin](const avance::Reporte&,
                                                        const download_service::Conexion& conexion) -> Linea {
        const auto r =
            download_service::descargar_metadatos(rfc_id, tipo, inicio, fin, std::nullopt, conexion);
        return {texto_metadatos(r), color_de(r), {}};
      },
      true);
}

void CotejoViewModel::descargarFaltantes() {
  const auto f = fila_elegida();
  if (!f || !acciones_actuales().descargar_faltantes) return;
  const auto [inicio, fin] = rango_mes(anio_filas_, mes_filas_);
  // SAT serves received XML only while vigente, which is what an XML request asks for; a stored
  // request of the same month is reused by the run.
  lanzar(
      TEXTO_DESCARGANDO_FALTANTES, true,
      [rfc_id = f->rfc_id, tipo = f->tipo, inicio, fin](const avance::Reporte&,
                                                        const download_service::Conexion& conexion) -> Linea {
        const auto r =
            download_service::descargar_cfdi(rfc_id, tipo, inicio, fin, std::nullopt, rfc_id, conexion);
        const auto m = download_view::mensaje_resultado(r);
        return {m.texto, color_de(r), {}};
      },
      true);
}

void CotejoViewModel::exportar() {
  const auto f = fila_elegida();
  if (!f || !acciones_actuales().exportar) return;
  // The chosen row is remembered until the file dialog answers through guardarEn or
  // cancelarGuardado.
  pendiente_rfc_id_ = f->rfc_id;
  pendiente_tipo_ = f->tipo;
  emit pedirArchivo(qs(nombre_archivo(f->rfc, f->tipo, anio_filas_, mes_filas_)));
}

void CotejoViewModel::guardarEn(const QUrl& archivo) {
  // A save without a pending export is ignored, and the pending export is cleared first so one
  // request allows one save.
  if (!pendiente_rfc_id_) return;
  const std::string rfc_id = *pendiente_rfc_id_, tipo = pendiente_tipo_;
  pendiente_rfc_id_.reset();
  const QString local = archivo.toLocalFile();
  // A URL that is not a local file ends the export with an error line and starts no job.
  if (local.isEmpty()) {
    set_linea(common::texto_error("No se pudo guardar el archivo " + archivo.toString().toStdString() +
                                  ": no es un archivo local"),
              theme::ERROR);
    return;
  }
  const int anio = anio_filas_, mes = mes_filas_;
  const std::string ruta = local.toStdString();
  // Export cannot be cancelled and does not read the month again; its line carries the workbook's
  // folder for "Abrir carpeta".
  lanzar(
      TEXTO_EXPORTANDO, false,
      [rfc_id, tipo, anio, mes, ruta](const avance::Reporte&, const download_service::Conexion&) -> Linea {
        metadatos::exportar_xlsx(metadatos::completitud(rfc_id, tipo, anio, mes), ruta);
        return {texto_guardado(ruta), theme::SUCCESS,
                QFileInfo(QString::fromStdString(ruta)).absolutePath().toStdString()};
      },
      false);
}

void CotejoViewModel::cancelarGuardado() {
  if (!pendiente_rfc_id_) return;
  pendiente_rfc_id_.reset();
  set_linea(TEXTO_GUARDADO_CANCELADO, nullptr);
}

// --- The 69-B list ---

void CotejoViewModel::cargarEstadoLista() {
  // The list's state is read directly on the calling thread; a failure shows as the status text
  // instead of the counts.
  try {
    estado_lista_ = qs(texto_estado_lista(lista_69b::estado()));
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo leer el estado de la lista 69-B.", e);
    estado_lista_ = qs(common::texto_error(e.what()));
  }
  emit listaChanged();
}

void CotejoViewModel::fin_lista(const std::string& texto, const char* color) {
  // Clearing the flag before cargarEstadoLista lets its listaChanged carry the end of the update
  // together with the new status.
  actualizando_lista_ = false;
  mensaje_lista_ = qs(texto);
  color_lista_ = QString::fromUtf8(color);
  cargarEstadoLista();
}

void CotejoViewModel::correr_lista(std::function<lista_69b::Resultado()> leer, const char* contexto) {
  // This flag is separate from ocupado_, so the list can be updated while a month action runs.
  actualizando_lista_ = true;
  mensaje_lista_ = qs(TEXTO_ACTUALIZANDO_LISTA);
  color_lista_ = QString::fromUtf8(theme::EN_CURSO);
  emit listaChanged();
  const bool corre = run_job(
      this,
      [leer = std::move(leer), contexto] {
        try {
          return leer();
        } catch (const std::exception& e) {
          lista_69b::Resultado r;
          // The error text becomes the result's message.
          r.mensaje = linea_error(e, contexto).texto;
          return r;
        }
      },
      [](const lista_69b::Resultado& r, CotejoViewModel* vista) {
        // A refused list keeps the previous one; its reason shows in the error colour.
        if (vista) vista->fin_lista(r.mensaje, r.aceptada ? theme::SUCCESS : theme::ERROR);
      });
  // When the job cannot start, the flag is released so the list can be tried again.
  if (!corre) {
    actualizando_lista_ = false;
    emit listaChanged();
  }
}

void CotejoViewModel::actualizarLista() {
  // A second update while one runs, or before there is a window, is dropped.
  if (actualizando_lista_ || !ventana_) return;
  correr_lista([] { return lista_69b::actualizar_desde_url(lista_69b::url_configurada()); },
               "No se pudo actualizar la lista 69-B.");
}

void CotejoViewModel::cargarListaDesde(const QUrl& archivo) {
  if (actualizando_lista_ || !ventana_) return;
  const QString local = archivo.toLocalFile();
  // A URL that is not a local file ends at once with an error through fin_lista, with no job
  // started.
  if (local.isEmpty()) {
    fin_lista(common::texto_error("No se pudo leer el archivo " + archivo.toString().toStdString() +
                                  ": no es un archivo local"),
              theme::ERROR);
    return;
  }
  correr_lista([ruta = local.toStdString()] { return lista_69b::actualizar_desde_archivo(ruta); },
               "No se pudo cargar la lista 69-B.");
}

}  // namespace orvanta::cotejo_view
