// The packages of a metadata request: each one kept as a ZIP in the request's folder and stored as
// metadata rows, and the balance of the records stored against what SAT announced.
#include <algorithm>

#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/download/download_internal.h"
#include "app/core/metadatos/metadatos_service.h"

namespace orvanta::download_service::internal {
namespace {

bool ya_guardado(const Descarga& d, const std::string& id_paquete) {
  return std::find(d.descargados.begin(), d.descargados.end(), id_paquete) != d.descargados.end();
}

std::string texto_aviso(const std::string& id_paquete, const paquete_metadatos::Aviso& a) {
  std::string t = "Paquete " + id_paquete + ", " + a.archivo;
  if (a.linea > 0) t += " línea " + std::to_string(a.linea);
  return t + ": " + a.mensaje;
}

// What the reader reported and the counts of one stored package, added to the run's result.
void sumar(const std::string& id_paquete, const metadatos::ResultadoGuardado& g, const Conexion& conexion,
           Descarga& d, DownloadResult& result) {
  result.metadatos_registros += g.registros;
  result.metadatos_cancelaciones += g.cancelaciones;
  result.semaforos_actualizados += g.semaforos;
  for (const auto& a : g.avisos) {
    const std::string t = texto_aviso(id_paquete, a);
    logger()->warn(t);
    result.avisos.push_back(t);
  }
  // A text that could not be read leaves the package's other texts, and the other packages, counted.
  for (const auto& e : g.errores) {
    const std::string t = "Paquete " + id_paquete + ": " + e;
    logger()->error(t);
    avisar(conexion, t);
    result.avisos.push_back(t);
  }
  result.errores += static_cast<std::int64_t>(g.errores.size());
  d.archivos_con_error += static_cast<std::int64_t>(g.errores.size());
}

// Distinct records stored from this request, this run's and an earlier run's alike.
std::int64_t registros_guardados(const std::string& id_solicitud) {
  try {
    auto s = db::get_session();
    return store::value<std::int64_t>(s.db(), "SELECT COUNT(*) FROM sat_metadatos WHERE id_solicitud = ?",
                                      id_solicitud)
        .value_or(0);
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudieron contar los metadatos de la solicitud " + id_solicitud + ".", e);
    return 0;
  }
}

}  // namespace

void traer_metadatos(descargar_paquete::DescargaMasiva& cliente, Sesion& sesion,
                     const std::string& id_paquete, const Conexion& conexion, Descarga& d,
                     DownloadResult& result, Registro* reg) {
  auto paquete = cliente.descargar(sesion.vigente(), sesion.rfc(), id_paquete);
  if (!paquete.paquete_b64 || paquete.paquete_b64->empty()) {
    // Not recorded as fetched: the request stays open and a resume asks for it again.
    logger()->warn("Paquete {} sin contenido (CodEstatus={} Mensaje={})", id_paquete,
                   o_sin_dato(paquete.cod_estatus), o_sin_dato(paquete.mensaje));
    avisar(conexion, "Paquete " + id_paquete + " sin contenido");
    return;
  }
  if (!paquete.contenido)
    throw ValueError("El contenido del paquete no es Base64 válido (está truncado o dañado).");
  paquete.paquete_b64.reset();
  const auto zip = d.destino / (componente(id_paquete) + ".zip");
  const auto& bytes = *paquete.contenido;
  files::write_atomic(zip, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
  const auto g = metadatos::guardar_paquete(zip, result.id_solicitud.value_or(""));
  ++result.paquetes_descargados;
  sumar(id_paquete, g, conexion, d, result);
  const std::string guardados =
      "Paquete " + id_paquete + ": " + std::to_string(g.registros) + " registros de metadatos guardados";
  logger()->info(guardados);
  avisar(conexion, guardados);
  // Only now: a run cut off before the rows were stored fetches the package again, and storing a row
  // twice only updates it.
  d.descargados.push_back(id_paquete);
  if (reg) {
    auto& f = reg->fila();
    f.descargados_json = lista_json(d.descargados);
    f.mensaje = guardados;
    reg->escribir();
  }
}

void cerrar_sin_informacion(DownloadResult& result, Registro* reg) {
  result.completa = true;
  result.mensaje = "El SAT no tiene información de este periodo: 0 registros de metadatos.";
  logger()->info("{} ({})", *result.mensaje, result.id_solicitud.value_or("sin IdSolicitud"));
  if (reg) reg->cerrar(EstadoSolicitud::descargada, *result.mensaje);
}

void cerrar_metadatos(const std::vector<std::string>& paquetes, const Descarga& d, DownloadResult& result,
                      Registro* reg) {
  if (paquetes.empty() && !d.cancelada) {
    cerrar_sin_informacion(result, reg);
    return;
  }
  std::size_t faltan = 0;
  for (const auto& id_paquete : paquetes)
    if (!ya_guardado(d, id_paquete)) ++faltan;
  const std::int64_t guardados = faltan == 0 ? std::max(result.metadatos_registros,
                                                        registros_guardados(result.id_solicitud.value_or("")))
                                             : 0;
  const bool corta = faltan == 0 && guardados < result.numero_cfdis;

  std::vector<std::string> motivos;
  if (faltan > 0)
    motivos.push_back(std::to_string(faltan) + " de " + std::to_string(paquetes.size()) +
                      " paquetes no se guardaron");
  if (corta)
    motivos.push_back("el SAT anunció " + std::to_string(result.numero_cfdis) +
                      " CFDI y los paquetes traen " + std::to_string(guardados) + " registros");
  if (d.archivos_con_error > 0) motivos.push_back(std::to_string(d.archivos_con_error) + " textos con error");
  result.completa = motivos.empty();
  result.cancelada = d.cancelada;
  std::string texto = (result.completa ? "Metadatos completos: " : "Metadatos incompletos: ") +
                      std::to_string(result.paquetes_descargados) + " paquetes, " +
                      std::to_string(result.metadatos_registros) + " registros guardados, " +
                      std::to_string(result.metadatos_cancelaciones) + " cancelaciones nuevas";
  for (const auto& m : motivos) texto += "; " + m;
  if (d.cancelada) {
    const auto total = static_cast<std::int64_t>(paquetes.size());
    texto = texto_cancelada(total - static_cast<std::int64_t>(faltan), total);
  }
  result.mensaje = texto;
  if (!reg) return;
  // Every package stored closes the request: fetching the same packages again would bring the same
  // records, so a short list is said in the message rather than asked for again.
  if (faltan == 0) reg->poner_estado(EstadoSolicitud::descargada);
  reg->fila().mensaje = texto;
  reg->escribir();
}

}  // namespace orvanta::download_service::internal
