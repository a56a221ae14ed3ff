// The polling of a request until SAT has finished it, and the run over its packages that follows.
#include <charconv>

#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/download/download_internal.h"
#include "app/core/sat/verificar_descarga.h"

namespace orvanta::download_service::internal {
namespace {

namespace vd = verificar_descarga;

// NumeroCFDIs as a count: absent, empty or not a whole number counts 0.
std::int64_t como_entero(const std::optional<std::string>& v, const std::string& id_solicitud) {
  if (!v || v->empty()) return 0;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n < 0) {
    logger()->warn("NumeroCFDIs no numérico para la solicitud {}: {}", id_solicitud, *v);
    return 0;
  }
  return n;
}

bool cerrada_por_sat(const std::optional<std::string>& estado) {
  return estado == vd::ESTADO_ERROR || estado == vd::ESTADO_RECHAZADA || estado == vd::ESTADO_VENCIDA;
}

// The stored state of a request SAT closed (error, rechazada or vencida).
EstadoSolicitud estado_cerrado(const std::string& estado_sat) {
  if (estado_sat == vd::ESTADO_RECHAZADA) return EstadoSolicitud::rechazada;
  if (estado_sat == vd::ESTADO_VENCIDA) return EstadoSolicitud::vencida;
  return EstadoSolicitud::error;
}

// How the polling ended; sin_informacion: SAT found nothing in the range (5004), for metadata.
enum class Fin { terminada, cerrada, agotada, cancelada, sin_informacion };

bool sin_informacion(const vd::ResultadoVerificacion& v) {
  return v.cod_estatus == COD_SIN_INFORMACION || v.codigo_estado_solicitud == COD_SIN_INFORMACION;
}

struct Sondeo {
  Fin fin = Fin::agotada;
  std::optional<std::string> estado;  // SAT's last EstadoSolicitud
  std::vector<std::string> paquetes;
};

// One verification's line, logged, shown and kept in the row (written with the next change).
void anotar(int intento, int max_intentos, const vd::ResultadoVerificacion& v, const Conexion& conexion,
            Registro* reg) {
  const std::string linea = "Verificación " + std::to_string(intento) + "/" + std::to_string(max_intentos) +
                            ": estado=" + v.estado_solicitud.value_or("") +
                            " cfdis=" + v.numero_cfdis.value_or("");
  logger()->info(linea);
  avisar(conexion, linea);
  if (!reg) return;
  auto& f = reg->fila();
  ++f.intentos;
  f.estado_sat = v.estado_solicitud;
  f.mensaje = linea;
}

// SAT finished the request: its count and packages, and the row marked lista.
void marcar_terminada(const vd::ResultadoVerificacion& v, const std::string& id_solicitud,
                      DownloadResult& result, Registro* reg) {
  result.numero_cfdis = como_entero(v.numero_cfdis, id_solicitud);
  result.estado_final = std::string(vd::ESTADO_TERMINADA);
  result.paquetes_ids = v.paquetes;
  if (!reg) return;
  auto& f = reg->fila();
  reg->poner_estado(EstadoSolicitud::lista);
  f.numero_cfdis = result.numero_cfdis;
  f.paquetes_json = lista_json(v.paquetes);
  if (!f.lista_at) f.lista_at = instante(timeutil::now());
  reg->escribir();
}

// SAT closed the request without packages: its reason, or the state it ended in.
void marcar_cerrada(const vd::ResultadoVerificacion& v, DownloadResult& result, Registro* reg) {
  const std::string& estado = *v.estado_solicitud;
  result.estado_final = estado;
  result.mensaje = v.mensaje && !v.mensaje->empty() ? *v.mensaje : "Solicitud terminó en estado " + estado;
  if (reg) reg->cerrar(estado_cerrado(estado), *result.mensaje);
}

Sondeo sondear(Sesion& sesion, const std::string& id_solicitud, const OpcionesVerificacion& opciones,
               const Conexion& conexion, DownloadResult& result, Registro* reg, Contenido contenido) {
  vd::VerificaSolicitudDescarga cliente(sesion.fiel(), opciones_cliente(conexion));
  Sondeo s;
  for (int intento = 1; intento <= opciones.max_intentos; ++intento) {
    if (cancelada(conexion)) {
      s.fin = Fin::cancelada;
      return s;
    }
    avanzar(conexion, Avance{.paso = Avance::Paso::verificando,
                             .verificacion = intento,
                             .max_verificaciones = opciones.max_intentos});
    const auto v = cliente.verificar(sesion.vigente(), sesion.rfc(), id_solicitud);
    s.estado = v.estado_solicitud;
    anotar(intento, opciones.max_intentos, v, conexion, reg);
    if (contenido == Contenido::metadata && sin_informacion(v)) {
      result.estado_final = s.estado;
      s.fin = Fin::sin_informacion;
      return s;
    }
    if (s.estado == vd::ESTADO_TERMINADA) {
      marcar_terminada(v, id_solicitud, result, reg);
      s.paquetes = v.paquetes;
      s.fin = Fin::terminada;
      return s;
    }
    if (cerrada_por_sat(s.estado)) {
      marcar_cerrada(v, result, reg);
      s.fin = Fin::cerrada;
      return s;
    }
    if (reg) reg->escribir();
    if (intento < opciones.max_intentos || opciones.pausa_tras_ultima)
      pausar(conexion, opciones.intervalo_segundos);
  }
  // A stop during the last pause is still a stop, not a time-out.
  if (cancelada(conexion)) s.fin = Fin::cancelada;
  return s;
}

// Stopped while SAT was still preparing the request: it stays pendiente, and the run's hold on it
// ends with the run, so that a resume may take it.
void marcar_cancelada(const Sondeo& s, DownloadResult& result, Registro* reg) {
  result.estado_final = s.estado;
  result.cancelada = true;
  result.mensaje = texto_cancelada_en_espera();
  if (!reg) return;
  reg->fila().mensaje = result.mensaje;
  reg->escribir();
}

void marcar_agotada(const Sondeo& s, int max_intentos, DownloadResult& result, Registro* reg) {
  result.estado_final = s.estado;
  result.mensaje = "Timeout tras " + std::to_string(max_intentos) + " verificaciones (estado " +
                   s.estado.value_or("desconocido") + ")";
  if (!reg) return;
  reg->fila().mensaje = result.mensaje;
  reg->escribir();
}

}  // namespace

DownloadResult verificar(Sesion& sesion, const std::string& rfc_id, const std::string& id_solicitud,
                         const OpcionesVerificacion& opciones, const Conexion& conexion, Registro* reg,
                         Contenido contenido) {
  DownloadResult result;
  result.contenido = std::string(texto(contenido));
  {
    auto session = db::get_session();
    auto row = store::get<models::Rfc>(session.db(), rfc_id);
    result.rfc = row ? row->rfc : sesion.rfc();
  }
  result.tipo = "descarga";
  result.id_solicitud = id_solicitud;
  // Whether an earlier run found the packages short and this one fetches them all again; the stored
  // message is the only trace of it, and it is replaced as soon as SAT is asked.
  const bool corta_antes =
      reg && reg->fila().mensaje && reg->fila().mensaje->find(MARCA_CORTA) != std::string::npos;

  const Sondeo s = sondear(sesion, id_solicitud, opciones, conexion, result, reg, contenido);
  if (s.fin == Fin::cerrada) return result;
  if (s.fin == Fin::sin_informacion) {
    cerrar_sin_informacion(result, reg);
    return result;
  }
  if (s.fin == Fin::cancelada) {
    marcar_cancelada(s, result, reg);
    return result;
  }
  if (s.fin == Fin::agotada) {
    marcar_agotada(s, opciones.max_intentos, result, reg);
    return result;
  }
  Descarga d = preparar_descarga(result.rfc, id_solicitud, opciones, reg);
  d.contenido = contenido;
  descargar_paquetes(sesion, s.paquetes, opciones, conexion, d, result, reg);
  if (contenido == Contenido::metadata)
    cerrar_metadatos(s.paquetes, d, result, reg);
  else
    cerrar_descarga(s.paquetes, d, corta_antes, result, reg);
  return result;
}

}  // namespace orvanta::download_service::internal
