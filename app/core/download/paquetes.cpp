// The packages of a finished request: its folder, each package fetched, saved and imported into the
// request's one batch, and the balance of what came in against what SAT announced.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/core/base/errors.h"
#include "app/core/base/utf8.h"
#include "app/core/base/zipio.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/download/download_internal.h"
#include "app/core/sat/descargar_paquete.h"

namespace orvanta::download_service {
namespace {

// mkdir of each missing folder down to `dir`, private to the user like the database's folder: the
// packages hold the firm's invoices. Folders that exist keep their mode.
void crear_carpetas_privadas(const std::filesystem::path& dir) {
  if (dir.empty() || std::filesystem::is_directory(dir)) return;
  if (dir.has_relative_path() && dir.parent_path() != dir) crear_carpetas_privadas(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);  // whatever the umask says
    return;
  }
  const int err = errno;
  if (err == EEXIST && std::filesystem::is_directory(dir)) return;
  throw IOError("No se pudo crear la carpeta de la descarga " + dir.string() + ": " + std::strerror(err));
}

// The XML files a request's folder holds, at any depth (links not followed).
std::int64_t contar_xml(const std::filesystem::path& carpeta) {
  std::int64_t n = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin;
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (zipio::is_cfdi_file_name(it->path().filename().string())) ++n;
  }
  return n;
}

// Moves the documents of a batch just imported into the request's batch, adds its counts there and
// removes it. False when the request's batch is gone (the user deleted it): the new one stays.
bool unir_lotes(const std::string& destino, const std::string& origen) {
  return db::with_write_retry(db::engine(), [&](db::Session& s) {
    auto d = store::get<models::ValidationBatch>(s.db(), destino);
    auto o = store::get<models::ValidationBatch>(s.db(), origen);
    if (!d || !o) return false;
    store::Query(s.db(), "UPDATE cfdi_documents SET batch_id = ? WHERE batch_id = ?").exec(destino, origen);
    d->total_documents += o->total_documents;
    d->processed_documents += o->processed_documents;
    d->success_count += o->success_count;
    d->error_count += o->error_count;
    if (o->status == "partial") d->status = "partial";
    d->completed_at = o->completed_at;
    store::update(s.db(), *d);
    store::remove<models::ValidationBatch>(s.db(), origen);
    return true;
  });
}

bool ya_descargado(const internal::Descarga& d, const std::string& id_paquete) {
  return std::find(d.descargados.begin(), d.descargados.end(), id_paquete) != d.descargados.end();
}

// Each package is imported as soon as it is saved, into the request's one batch, so that a package
// recorded as fetched is never left unimported by a run cut off later. The import takes a limited
// number of files per call; a package may hold thousands.
void importar(const std::vector<std::filesystem::path>& rutas, const std::string& nombre_lote,
              const OpcionesVerificacion& opciones, internal::Descarga& d, DownloadResult& result) {
  for (std::size_t desde = 0; desde < rutas.size(); desde += import_service::MAX_FILES_PER_BATCH) {
    const std::size_t hasta = std::min(rutas.size(), desde + import_service::MAX_FILES_PER_BATCH);
    std::vector<import_service::Archivo> archivos;
    archivos.reserve(hasta - desde);
    for (std::size_t i = desde; i < hasta; ++i) archivos.emplace_back(rutas[i].string());
    import_service::ImportOptions io;
    io.replace = false;
    io.rfc_owner_id = opciones.rfc_owner_id;
    io.batch_name = nombre_lote;
    const auto imp = import_service::importar_xml(archivos, io);
    result.xml_importados += imp.insertados;
    result.duplicados += imp.duplicados;
    result.errores += imp.errores;
    d.archivos_con_error += imp.errores;
    if (imp.batch_id) {
      if (!d.lote || !unir_lotes(*d.lote, *imp.batch_id)) d.lote = imp.batch_id;
    }
  }
}

// One package: fetched, saved, imported and recorded as fetched. A package SAT sends empty is left
// for a later run.
void traer_paquete(descargar_paquete::DescargaMasiva& cliente, internal::Sesion& sesion,
                   const std::string& id_paquete, const std::string& nombre_lote,
                   const OpcionesVerificacion& opciones, const Conexion& conexion, internal::Descarga& d,
                   DownloadResult& result, internal::Registro* reg) {
  using internal::avisar;
  using internal::logger;
  auto paquete = cliente.descargar(sesion.vigente(), sesion.rfc(), id_paquete);
  if (!paquete.paquete_b64 || paquete.paquete_b64->empty()) {
    // Not recorded as fetched: the request stays open and a resume asks for it again.
    logger()->warn("Paquete {} sin contenido (CodEstatus={} Mensaje={})", id_paquete,
                   internal::o_sin_dato(paquete.cod_estatus), internal::o_sin_dato(paquete.mensaje));
    avisar(conexion, "Paquete " + id_paquete + " sin contenido");
    return;
  }
  // The Base64 text is not needed once decoded.
  if (paquete.contenido) paquete.paquete_b64.reset();
  const auto extraccion = descargar_paquete::DescargaMasiva::guardar_paquete(paquete, d.destino);
  const auto& rutas = extraccion.written;
  ++result.paquetes_descargados;
  const std::string guardados =
      "Paquete " + id_paquete + ": " + std::to_string(rutas.size()) + " XMLs guardados";
  logger()->info(guardados);
  avisar(conexion, guardados);
  for (const auto& error : extraccion.errors) {
    logger()->warn("Paquete {}: {}", id_paquete, error);
    avisar(conexion, "Paquete " + id_paquete + ": " + error);
  }
  result.errores += static_cast<std::int64_t>(extraccion.errors.size());
  d.archivos_con_error += static_cast<std::int64_t>(extraccion.errors.size());
  importar(rutas, nombre_lote, opciones, d, result);
  d.descargados.push_back(id_paquete);
  if (reg) {
    auto& f = reg->fila();
    f.descargados_json = internal::lista_json(d.descargados);
    f.batch_id = d.lote;
    f.mensaje = guardados;
    reg->escribir();
  }
}

}  // namespace

std::filesystem::path carpeta_descargas() { return db::DB_PATH().parent_path() / CARPETA_DESCARGAS; }

namespace internal {

// A name usable as one folder: an RFC holds letters, digits, "&" and "Ñ", a request identifier is a
// UUID; anything that could leave the folder is replaced.
std::string componente(const std::string& texto) {
  std::string out = texto;
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

std::filesystem::path carpeta_solicitud(const std::optional<std::string>& base, const std::string& rfc,
                                        const std::string& id_solicitud) {
  const std::filesystem::path raiz = base ? std::filesystem::absolute(*base) : carpeta_descargas();
  return raiz / componente(rfc) / componente(id_solicitud);
}

Descarga preparar_descarga(const std::string& rfc, const std::string& id_solicitud,
                           const OpcionesVerificacion& opciones, Registro* reg) {
  Descarga d;
  // A resumed request goes on in the folder its first run used.
  if (reg && reg->fila().directorio)
    d.destino = *reg->fila().directorio;
  else
    d.destino = carpeta_solicitud(opciones.directorio_destino, rfc, id_solicitud);
  crear_carpetas_privadas(d.destino);
  if (reg) {
    if (!reg->fila().directorio) reg->fila().directorio = d.destino.string();
    d.descargados = reg->fila().descargados();
    d.lote = reg->fila().batch_id;
  }
  return d;
}

void descargar_paquetes(Sesion& sesion, const std::vector<std::string>& paquetes,
                        const OpcionesVerificacion& opciones, const Conexion& conexion, Descarga& d,
                        DownloadResult& result, Registro* reg) {
  const std::string nombre_lote =
      "Descarga SAT " + result.rfc + " (" + utf8::prefix(result.id_solicitud.value_or(""), 8) + ")";
  descargar_paquete::DescargaMasiva cliente(sesion.fiel(), opciones_cliente(conexion));
  const auto total = static_cast<std::int64_t>(paquetes.size());
  std::int64_t hechos = 0;
  for (const auto& id_paquete : paquetes)
    if (ya_descargado(d, id_paquete)) ++hechos;
  const auto contar = [&] {
    avanzar(conexion,
            Avance{.paso = Avance::Paso::paquetes, .paquetes_hechos = hechos, .paquetes_total = total});
  };
  contar();
  for (const auto& id_paquete : paquetes) {
    if (ya_descargado(d, id_paquete)) {
      logger()->info("Paquete {} ya descargado antes", id_paquete);
      continue;
    }
    // Between packages only: a package is either imported and recorded whole, or left for a resume.
    if (cancelada(conexion)) {
      logger()->info("Descarga de la solicitud {} cancelada por el usuario",
                     result.id_solicitud.value_or(""));
      d.cancelada = true;
      return;
    }
    logger()->info("Descargando paquete {} ...", id_paquete);
    avisar(conexion, "Descargando paquete " + id_paquete + " ...");
    try {
      if (d.contenido == Contenido::metadata)
        traer_metadatos(cliente, sesion, id_paquete, conexion, d, result, reg);
      else
        traer_paquete(cliente, sesion, id_paquete, nombre_lote, opciones, conexion, d, result, reg);
    } catch (const std::exception& e) {
      ++result.errores;
      logger()->error("Error descargando paquete {}: {}", id_paquete, e.what());
      avisar(conexion, "Error descargando paquete " + id_paquete + ": " + e.what());
    }
    ++hechos;
    contar();
  }
}

void cerrar_descarga(const std::vector<std::string>& paquetes, const Descarga& d, bool corta_antes,
                     DownloadResult& result, Registro* reg) {
  std::size_t faltan = 0;
  for (const auto& id_paquete : paquetes)
    if (!ya_descargado(d, id_paquete)) ++faltan;
  // What the request's folder holds against what SAT announced: a package can be a sound ZIP and
  // still lack documents.
  const std::int64_t en_carpeta = faltan == 0 ? contar_xml(d.destino) : 0;
  const bool corta = faltan == 0 && en_carpeta < result.numero_cfdis;

  std::vector<std::string> motivos;
  if (faltan > 0)
    motivos.push_back(std::to_string(faltan) + " de " + std::to_string(paquetes.size()) +
                      " paquetes no se descargaron");
  if (corta)
    motivos.push_back("el SAT anunció " + std::to_string(result.numero_cfdis) + " CFDI" + MARCA_CORTA +
                      std::to_string(en_carpeta) + " XML" +
                      (corta_antes ? " también al descargarlos de nuevo; la solicitud se cierra" : ""));
  if (d.archivos_con_error > 0)
    motivos.push_back(std::to_string(d.archivos_con_error) + " archivos con error");
  result.completa = motivos.empty();
  result.cancelada = d.cancelada;
  const std::string cuentas = std::to_string(result.paquetes_descargados) + " paquetes, " +
                              std::to_string(result.xml_importados) + " XML importados";
  std::string texto = (result.completa ? "Descarga completada: " : "Descarga incompleta: ") + cuentas;
  for (const auto& m : motivos) texto += "; " + m;
  if (d.cancelada) {
    const auto total = static_cast<std::int64_t>(paquetes.size());
    texto = texto_cancelada(total - static_cast<std::int64_t>(faltan), total);
  }
  result.mensaje = texto;
  if (!reg) return;
  auto& f = reg->fila();
  // Only a request whose every package and every announced document came in is closed as fetched.
  // A short one is fetched whole once more by the next resume (its documents then count as
  // duplicates); short again, SAT has nothing more to give, and asking every minute until the
  // packages expire would only spend SAT's limit on downloads per package: it is closed as an error.
  if (faltan == 0 && !corta) reg->poner_estado(EstadoSolicitud::descargada);
  if (corta && corta_antes)
    reg->poner_estado(EstadoSolicitud::error);
  else if (corta)
    f.descargados_json = lista_json({});
  f.batch_id = d.lote;
  f.mensaje = *result.mensaje;
  reg->escribir();
}

}  // namespace internal
}  // namespace orvanta::download_service
